#include "PreviewWindow.h"

#include <filesystem>

#include <QFile>
#include <QPdfView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "QueueFixtures.h"

using namespace Qt::StringLiterals;
using namespace skervo;

class PreviewWindowTest : public QObject
{
    Q_OBJECT

    QUrl writePDF(const QString& name, int pages = 1)
    {
        const QString path = m_dir.filePath(name);
        queue_fixtures::writeTextPDF(std::filesystem::path(path.toStdU16String()), pages);
        return QUrl::fromLocalFile(path);
    }

    QTemporaryDir m_dir;
    QUrl m_compressed;
    QUrl m_original;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_compressed = writePDF(u"report-compressed.pdf"_s);
        m_original = writePDF(u"report.pdf"_s, 3);
    }

    void arrowsMoveThroughTheCollection()
    {
        PreviewWindow window;
        QSignalSpy moved(&window, &PreviewWindow::currentURLChanged);
        window.showFile({m_compressed, m_original}, m_compressed);
        QVERIFY(window.isVisible());
        QVERIFY(!window.showsMessage());
        QCOMPARE(window.windowTitle(), u"report-compressed.pdf (1 of 2)"_s);

        QTest::keyClick(&window, Qt::Key_Right);
        QCOMPARE(window.currentURL(), m_original);
        QCOMPARE(window.windowTitle(), u"report.pdf (2 of 2)"_s);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.at(0).at(0).toUrl(), m_original);

        // The ends of the collection stay where they are.
        QTest::keyClick(&window, Qt::Key_Right);
        QCOMPARE(window.currentURL(), m_original);
        QCOMPARE(moved.count(), 1);

        // Keys reach the window also while the page view holds the focus.
        auto* view = window.findChild<QPdfView*>();
        QVERIFY(view != nullptr);
        QTest::keyClick(view, Qt::Key_Left);
        QCOMPARE(window.currentURL(), m_compressed);
        QCOMPARE(moved.count(), 2);
    }

    void aSingleFileHasItsNameAsTitle()
    {
        PreviewWindow window;
        window.showFile({m_original}, m_original);
        QCOMPARE(window.windowTitle(), u"report.pdf"_s);
        QTest::keyClick(&window, Qt::Key_Left);
        QCOMPARE(window.currentURL(), m_original);
    }

    void closingKeysClearTheShownFile_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Esc") << int(Qt::Key_Escape);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void closingKeysClearTheShownFile()
    {
        QFETCH(int, key);
        PreviewWindow window;
        QSignalSpy closed(&window, &PreviewWindow::closed);
        window.showFile({m_compressed, m_original}, m_compressed);
        QTest::keyClick(window.findChild<QPdfView*>(), Qt::Key(key));
        QVERIFY(!window.isVisible());
        QVERIFY(window.currentURL().isEmpty());
        QCOMPARE(closed.count(), 1);

        // Showing again after a close works as the first time.
        window.showFile({m_original}, m_original);
        QVERIFY(window.isVisible());
        QCOMPARE(window.currentURL(), m_original);
    }

    void aFileOutsideTheCollectionShowsNothing()
    {
        PreviewWindow window;
        window.showFile({m_original}, m_original);
        window.showFile({m_original}, m_compressed);
        QVERIFY(!window.isVisible());
        QVERIFY(window.currentURL().isEmpty());
    }

    void anUnreadableFileShowsAMessage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not a PDF") << u"damaged.pdf"_s << QByteArray("%PDF-1.7 nothing else");
        QTest::newRow("empty") << u"empty.pdf"_s << QByteArray();
        QTest::newRow("missing") << u"missing.pdf"_s << QByteArray("-");
    }

    void anUnreadableFileShowsAMessage()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        const QString path = m_dir.filePath(name);
        if (contents != "-") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        const QUrl broken = QUrl::fromLocalFile(path);

        PreviewWindow window;
        window.showFile({broken, m_original}, broken);
        QVERIFY(window.isVisible());
        QVERIFY(window.showsMessage());
        QVERIFY(window.message().contains(name));

        // The next member still renders, and the keys still work on the message.
        QTest::keyClick(&window, Qt::Key_Right);
        QVERIFY(!window.showsMessage());
        QTest::keyClick(&window, Qt::Key_Left);
        QVERIFY(window.showsMessage());
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }
};

QTEST_MAIN(PreviewWindowTest)
#include "PreviewWindowTest.moc"
