// The program's entry: number formatting and the test-station settings first, then the
// application, the main window and the event loop. Everything else happens in the main
// window's creation and close.
#include <QApplication>

#include "TestSettings.h"
#include "UF_Brevix.h"

int main(int argc, char** argv)
{
    // Before anything formats or parses a number: "." whatever the user's locale.
    kelvane::dialogs::InitTestSettings();

    QApplication app(argc, argv);
    kelvane::mainwindow::TLoggerForm form;
    form.show();
    return QApplication::exec();
}
