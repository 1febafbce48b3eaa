// Drives the real application to the moment its last window closes in the middle of a run:
// it queues the PDF named by its one argument in the first window, starts the run and, once
// the engine has reported progress, closes the window through its File menu. The program must
// then end at once. Exit status 2 means the file finished before the window could be closed.

#include <cstdlib>
#include <variant>

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include "CompressionQueue.h"
#include "ContentView.h"
#include "SkervoApp.h"

using namespace Qt::StringLiterals;
using skervo::CompressionQueue;

namespace
{

void closeOnceCompressing(skervo::SkervoWindow& window)
{
    CompressionQueue& queue = window.contentView()->queue();
    QObject::connect(&queue, &CompressionQueue::itemsChanged, &window, [&window, &queue] {
        const CompressionQueue::Item::Status& status = queue.items().constFirst().status;
        if (const auto* compressing = std::get_if<CompressionQueue::Item::Compressing>(&status)) {
            if (compressing->fraction > 0) {
                window.closeWindowAction()->trigger();
            }
        } else if (!std::holds_alternative<CompressionQueue::Item::Waiting>(status)) {
            std::exit(2);
        }
    });
    queue.add({QUrl::fromLocalFile(QApplication::arguments().at(1))});
    queue.compressAll();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (QApplication::arguments().size() != 2) {
        return 64;
    }
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QApplication::setOrganizationName(u"SkervoTests"_s);
    QApplication::setApplicationName(u"QuitDuringRun"_s);

    skervo::SkervoApp app;
    QTimer::singleShot(0, &app, [&app] { closeOnceCompressing(*app.windows().constFirst()); });
    return app.run();
}
