// The program's entry: number formatting first, then the application, the main window and
// the event loop. Everything else happens in the main window's creation and close.
#include <QApplication>
#include <QLocale>

#include "UF_Brevix.h"

int main(int argc, char** argv)
{
    // Settings, log lines and measurement files are written with "." whatever the user's locale.
    QLocale::setDefault(QLocale::c());

    QApplication app(argc, argv);
    kelvane::mainwindow::TLoggerForm form;
    form.show();
    return QApplication::exec();
}
