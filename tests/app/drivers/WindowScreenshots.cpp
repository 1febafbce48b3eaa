// Makes the README's pictures of the real window: a queue with a done, a failed, a compressing
// and a waiting file, grabbed once in the light and once in the dark appearance. Writes
// window-light.png and window-dark.png into the folder named by its one argument. Run it on
// the offscreen platform or under a display.

#include <cstdlib>
#include <filesystem>
#include <variant>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "AppFixtures.h"
#include "CompressionQueue.h"
#include "ContentView.h"
#include "QueueFixtures.h"
#include "SkervoApp.h"

using namespace Qt::StringLiterals;
using skervo::CompressionQueue;
namespace fs = std::filesystem;

namespace
{

constexpr double grabAtFraction = 0.3;

QList<QUrl> writeFixtures(const QDir& folder)
{
    const auto path = [&folder](const QString& name) {
        return fs::path(folder.filePath(name).toStdU16String());
    };
    queue_fixtures::writeTextPDF(path(u"Annual report.pdf"_s), 6, 12'000);
    queue_fixtures::writeDamagedPDF(path(u"Broken download.pdf"_s));
    app_fixtures::writeSlowPDF(path(u"Scanned contract.pdf"_s));
    app_fixtures::writeSlowPDF(path(u"Holiday photos.pdf"_s), 4, 1200);
    QList<QUrl> urls;
    for (const QString& name :
         {u"Annual report.pdf"_s,
          u"Broken download.pdf"_s,
          u"Scanned contract.pdf"_s,
          u"Holiday photos.pdf"_s}) {
        urls.append(QUrl::fromLocalFile(folder.filePath(name)));
    }
    return urls;
}

bool isWellUnderWay(const CompressionQueue::Item& item)
{
    const auto* compressing = std::get_if<CompressionQueue::Item::Compressing>(&item.status);
    return compressing != nullptr && compressing->fraction >= grabAtFraction;
}

void grab(skervo::SkervoApp& app, skervo::AppearanceMode mode, const QString& file)
{
    app.appearance().setMode(mode);
    // Palette changes reach the widgets as posted events. The few progress reports handled
    // with them move the compressing row on a little; its file is far from done.
    QCoreApplication::processEvents();
    app.windows().constFirst()->grab().save(file);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (QApplication::arguments().size() != 2) {
        return 64;
    }
    const QDir output(QApplication::arguments().at(1));
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QApplication::setOrganizationName(u"SkervoTests"_s);
    QApplication::setApplicationName(u"WindowScreenshots"_s);
    QTemporaryDir fixtures(QDir::tempPath() + u"/Documents-XXXXXX"_s);
    if (!fixtures.isValid()) {
        return 1;
    }

    skervo::SkervoApp app;
    app.start();
    skervo::SkervoWindow* window = app.windows().constFirst();
    CompressionQueue& queue = window->contentView()->queue();
    queue.add(writeFixtures(QDir(fixtures.path())));
    bool grabbed = false;
    QObject::connect(&queue, &CompressionQueue::itemsChanged, window, [&] {
        if (grabbed || !isWellUnderWay(queue.items().at(2))) {
            return;
        }
        grabbed = true;
        grab(app, skervo::AppearanceMode::Light, output.filePath(u"window-light.png"_s));
        grab(app, skervo::AppearanceMode::Dark, output.filePath(u"window-dark.png"_s));
        fixtures.remove();
        window->close();
    });
    queue.compressAll();
    QApplication::exec();
    // The run is abandoned, as the application itself does when its last window closes.
    std::_Exit(grabbed ? 0 : 1);
}
