/*
 * Checks the D-Bus call built to ask the desktop file manager, through the freedesktop
 * FileManager1 interface, to show and select one file, and checks the folder URL that
 * containingFolder derives from a file URL. Both are plain functions, so nothing is sent on the
 * bus and no GUI is needed.
 */
#include "Reveal.h"

#include <QTest>

using namespace Qt::StringLiterals;

class RevealTest : public QObject
{
    Q_OBJECT

private slots:
    void asksFileManagerToSelectTheFile()
    {
        const QUrl file = QUrl::fromLocalFile(u"/home/ana/Tax 2024/return-compressed.pdf"_s);
        const QDBusMessage call = skervo::showItemsMessage(file);
        QCOMPARE(call.type(), QDBusMessage::MethodCallMessage);
        QCOMPARE(call.service(), u"org.freedesktop.FileManager1"_s);
        QCOMPARE(call.path(), u"/org/freedesktop/FileManager1"_s);
        QCOMPARE(call.interface(), u"org.freedesktop.FileManager1"_s);
        QCOMPARE(call.member(), u"ShowItems"_s);
        QCOMPARE(call.arguments().size(), 2);
        // The first argument carries the file as a percent-encoded URI inside a list; the second,
        // the startup id, is empty.
        QCOMPARE(
            call.arguments()[0].toStringList(),
            QStringList{u"file:///home/ana/Tax%202024/return-compressed.pdf"_s});
        QCOMPARE(call.arguments()[1].toString(), QString());
    }

    void fallsBackToTheFolder()
    {
        QCOMPARE(
            skervo::containingFolder(QUrl::fromLocalFile(u"/home/ana/Tax 2024/a.pdf"_s)),
            QUrl::fromLocalFile(u"/home/ana/Tax 2024"_s));
    }
};

QTEST_GUILESS_MAIN(RevealTest)
#include "RevealTest.moc"
