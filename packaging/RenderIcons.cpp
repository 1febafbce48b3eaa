// Writes the application's icon as PNG files for the install: one per side given, each at
// OUTDIR/<side>x<side>/apps/<id>.png, the layout of an icon theme's folder. Runs during the
// build, so it draws on Qt's offscreen platform and needs no display.

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QStringList>

#include "SkervoApp.h"

using namespace Qt::StringLiterals;

namespace
{

bool writeIcon(const QDir& out, int side)
{
    const QString folder = u"%1x%1/apps"_s.arg(side);
    if (!out.mkpath(folder)) {
        return false;
    }
    const QString file =
        out.filePath(folder + u'/' + skervo::SkervoApp::desktopFileName() + u".png"_s);
    return skervo::SkervoApp::iconImage(side).save(file, "PNG");
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    if (arguments.size() < 2) {
        std::fputs("usage: skervo-render-icons OUTDIR SIDE...\n", stderr);
        return EXIT_FAILURE;
    }
    const QDir out(arguments.first());
    for (const QString& argument : arguments.mid(1)) {
        bool isNumber = false;
        const int side = argument.toInt(&isNumber);
        if (!isNumber || side <= 0 || !writeIcon(out, side)) {
            std::fprintf(
                stderr, "skervo-render-icons: cannot write the %s icon\n", qPrintable(argument));
            return EXIT_FAILURE;
        }
    }
    return EXIT_SUCCESS;
}
