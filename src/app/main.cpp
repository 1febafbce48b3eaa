#include <QApplication>

#include "SkervoApp.h"

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // Where QSettings keeps the appearance preference.
    QApplication::setOrganizationName(u"Tarvik Skervo"_s);
    QApplication::setApplicationName(u"Tarvik Skervo"_s);
    skervo::SkervoApp app;
    return app.run();
}
