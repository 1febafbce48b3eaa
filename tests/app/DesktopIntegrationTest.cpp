// The program as the desktop sees it: the icon every window carries, and an install into a
// scratch prefix (with a space in its path) whose launcher entry, icons and metainfo name one
// another and the installed binary, and pass the freedesktop validators.

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include "SkervoApp.h"

using namespace Qt::StringLiterals;
using skervo::SkervoApp;

namespace
{

// The hicolor sizes the install places. installsEveryFileAndNothingElse expects one PNG per side,
// and installedIconsAreTheDrawing_data makes one row per side, so a size added here needs a
// matching installed file.
constexpr int installedIconSides[] = {16, 32, 48, 64, 128, 256, 512};

// Outcome of one child process. started stays false when it never began, exitCode is -1 when it
// did not exit normally, and output holds both channels.
struct Finished
{
    bool started = false;
    int exitCode = -1;
    QString output;
};

// Runs a program to its end. A program that cannot start gives a default Finished, which callers
// read as missing.
Finished runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Merged so that failure messages carry both channels and the validators' errors and warnings
    // are searched on either.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        return {};
    }
    // -1 waits without a timeout, so an install or validator that hangs makes the test hang.
    process.waitForFinished(-1);
    // A crash reports -1 rather than the leftover exit code, so it never passes as 0.
    const bool normal = process.exitStatus() == QProcess::NormalExit;
    return {true, normal ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

// Relative to the prefix: side 48 gives share/icons/hicolor/48x48/apps/<desktop file name>.png.
QString iconPath(int side)
{
    return u"share/icons/hicolor/%1x%1/apps/%2.png"_s.arg(side).arg(SkervoApp::desktopFileName());
}

QString entryPath()
{
    return u"share/applications/"_s + SkervoApp::desktopFileName() + u".desktop"_s;
}

QString metainfoPath()
{
    return u"share/metainfo/"_s + SkervoApp::desktopFileName() + u".metainfo.xml"_s;
}

// The keys of the entry's [Desktop Entry] group, values as written.
QHash<QString, QString> readDesktopEntry(const QString& path)
{
    QFile file(path);
    QHash<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return keys;
    }
    // Keys before any group header, and keys in any other group, are skipped.
    bool inMainGroup = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // Any line that starts with '[' switches the group, so the group ends at the next header.
        if (line.startsWith(u'[')) {
            inMainGroup = line == u"[Desktop Entry]"_s;
        } else if (inMainGroup && line.contains(u'=')) {
            // Splits at the first '=', so a value may itself contain '='. Spaces around it stay in
            // the key and the value, and a key seen twice keeps its later value.
            const qsizetype equals = line.indexOf(u'=');
            keys.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    return keys;
}

// The program an Exec value starts when it has no arguments: quotes removed, the string
// escaping and then the quoting escapes undone.
QString execProgram(QString exec)
{
    exec.replace(u"\\\\"_s, u"\\"_s);
    if (!exec.startsWith(u'"') || !exec.endsWith(u'"')) {
        return exec;
    }
    QString program;
    // Walks between the quotes, where a backslash drops itself and keeps the next character:
    // "/a\"b" gives /a"b. The i + 2 test keeps a backslash just before the closing quote as a
    // literal character.
    for (qsizetype i = 1; i + 1 < exec.size(); ++i) {
        if (exec[i] == u'\\' && i + 2 < exec.size()) {
            ++i;
        }
        program += exec[i];
    }
    return program;
}

struct Metainfo
{
    QString id;
    QString launchable;
    QString binary;
};

// Reads elements by name wherever they stand, so the last id, launchable or binary in the document
// wins. A missing file or element leaves that field empty, and the tests' comparisons then fail.
Metainfo readMetainfo(const QString& path)
{
    QFile file(path);
    Metainfo metainfo;
    if (!file.open(QIODevice::ReadOnly)) {
        return metainfo;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == u"id"_s) {
            metainfo.id = xml.readElementText();
        } else if (xml.name() == u"launchable"_s) {
            metainfo.launchable = xml.readElementText();
        } else if (xml.name() == u"binary"_s) {
            metainfo.binary = xml.readElementText();
        }
    }
    return metainfo;
}

// A validator must start, exit with 0 and print neither "error" nor "warning" in any case, so even
// a warning fails. Its whole output becomes the failure message.
void verifyValidatorPasses(const QString& validator, const QStringList& arguments)
{
    const Finished run = runProgram(validator, arguments);
    QVERIFY2(
        run.started, qPrintable(validator + u" is missing: scripts/install-deps installs it"_s));
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(!run.output.contains(u"error"_s, Qt::CaseInsensitive), qPrintable(run.output));
    QVERIFY2(!run.output.contains(u"warning"_s, Qt::CaseInsensitive), qPrintable(run.output));
}

} // namespace

// initTestCase installs once into m_prefix, and every later slot reads that install.
class DesktopIntegrationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The space in the prefix checks that paths with spaces survive both the install and the
        // Exec quoting.
        m_prefix = m_dir.filePath(u"a prefix"_s);
        // SKERVO_CMAKE_COMMAND and SKERVO_BUILD_DIR are macros given by the build. cmake --install
        // runs the build's install rules into the prefix.
        const Finished install = runProgram(
            QStringLiteral(SKERVO_CMAKE_COMMAND),
            {u"--install"_s, QStringLiteral(SKERVO_BUILD_DIR), u"--prefix"_s, m_prefix});
        QVERIFY(install.started);
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    }

    void everyWindowCarriesTheIcon()
    {
        // Test mode and an ini path inside the scratch directory keep the app's settings out of
        // the user's own config.
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(u"config"_s));
        SkervoApp app;
        app.start();
        // Each window's icon is taken at 32 and converted to the format of iconImage, so that only
        // the pixels are compared.
        for (const QWidget* window : app.windows()) {
            const QImage shown = window->windowIcon().pixmap(32).toImage();
            QCOMPARE(
                shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                SkervoApp::iconImage(32));
        }
        // Checked after the loop, so that an empty window list cannot pass unnoticed.
        QVERIFY(!app.windows().isEmpty());
        QCOMPARE(QGuiApplication::desktopFileName(), SkervoApp::desktopFileName());
    }

    void installsEveryFileAndNothingElse()
    {
        QStringList expected{u"bin/tarvik-skervo"_s, entryPath(), metainfoPath()};
        for (const int side : installedIconSides) {
            expected.append(iconPath(side));
        }
        QStringList installed;
        // Hidden files are listed too, so a stray dotfile fails the comparison.
        QDirIterator files(m_prefix, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            installed.append(QDir(m_prefix).relativeFilePath(files.next()));
        }
        // Both lists are sorted, so the order of directory iteration does not matter.
        expected.sort();
        installed.sort();
        QCOMPARE(installed, expected);
        QVERIFY(QFileInfo(m_prefix + u"/bin/tarvik-skervo"_s).isExecutable());
    }

    void installedIconsAreTheDrawing_data()
    {
        QTest::addColumn<int>("side");
        for (const int side : installedIconSides) {
            QTest::addRow("%d", side) << side;
        }
    }

    void installedIconsAreTheDrawing()
    {
        QFETCH(int, side);
        const QImage installed(m_prefix + u'/' + iconPath(side));
        QCOMPARE(installed.size(), QSize(side, side));
        QCOMPARE(
            installed.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            SkervoApp::iconImage(side));
    }

    void desktopEntryStartsTheInstalledProgram()
    {
        const QString path = m_prefix + u'/' + entryPath();
        const QHash<QString, QString> entry = readDesktopEntry(path);
        QCOMPARE(entry.value(u"Type"_s), u"Application"_s);
        QCOMPARE(entry.value(u"Name"_s), u"Tarvik Skervo"_s);
        QVERIFY(entry.value(u"GenericName"_s).contains(u"PDF"_s));
        QVERIFY(entry.value(u"Comment"_s).contains(u"PDF files smaller"_s));
        QCOMPARE(entry.value(u"Icon"_s), SkervoApp::desktopFileName());
        // Exec must start the binary under the scratch prefix, so the quoted path with its space
        // has to unquote to it exactly.
        QCOMPARE(execProgram(entry.value(u"Exec"_s)), m_prefix + u"/bin/tarvik-skervo"_s);
        const QStringList categories = entry.value(u"Categories"_s).split(u';');
        QVERIFY(categories.contains(u"Office"_s));
        QVERIFY(categories.contains(u"Graphics"_s));
        // The program opens no file handed to it, so it must not be offered in "Open With".
        QVERIFY(!entry.contains(u"MimeType"_s));
        verifyValidatorPasses(u"desktop-file-validate"_s, {path});
    }

    void metainfoNamesTheEntryAndTheBinary()
    {
        const QString path = m_prefix + u'/' + metainfoPath();
        const Metainfo metainfo = readMetainfo(path);
        QCOMPARE(metainfo.id, SkervoApp::desktopFileName());
        // The launchable names the entry by its file name alone, without share/applications/.
        QCOMPARE(metainfo.launchable, QFileInfo(entryPath()).fileName());
        QCOMPARE(metainfo.binary, u"tarvik-skervo"_s);
        // --no-net keeps the validator from any network check.
        verifyValidatorPasses(u"appstreamcli"_s, {u"validate"_s, u"--no-net"_s, path});
    }

private:
    // Deleted with the test object, which removes the install and the config it holds.
    QTemporaryDir m_dir;
    QString m_prefix;
};

QTEST_MAIN(DesktopIntegrationTest)
#include "DesktopIntegrationTest.moc"
