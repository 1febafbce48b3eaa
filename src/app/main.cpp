#include <QApplication>

#include "Appearance.h"
#include "SkervoApp.h"

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // Where QSettings keeps the appearance preference, named as the binary and the launcher
    // entry are. The names it had before hold the choice of an earlier version.
    QApplication::setOrganizationName(u"tarvik-skervo"_s);
    QApplication::setApplicationName(u"tarvik-skervo"_s);
    skervo::AppearanceSettings::adoptFrom(u"Tarvik Skervo"_s, u"Tarvik Skervo"_s);
    skervo::SkervoApp app;
    return app.run();
}
