// The program's entry: number formatting and the test-station settings first, then the
// application, the main window and the event loop. Everything else happens in the main
// window's creation and close.
#include <cstdio>

#include <QApplication>
#include <QPointer>

#include "KelvaneVersion.h"
#include "ProgramOptions.h"
#include "Brevix_API.h"
#include "LinkActivity.h"
#include "MessageBox.h"
#include "ProgramClosing.h"
#include "TerminationSignals.h"
#include "TestSettings.h"
#include "UF_Brevix.h"
#include "UF_Manual.h"

namespace {

int finish(const kelvane::mainwindow::StartDecision& decision)
{
    using Action = kelvane::mainwindow::StartDecision::Action;
    const QByteArray text = decision.text.toLocal8Bit();
    std::fputs(text.constData(), decision.action == Action::ShowText ? stdout : stderr);
    return decision.action == Action::ShowText ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    using kelvane::mainwindow::StartDecision;

    // --help and --version must work on a terminal without a display, so they are answered
    // before QApplication tries to reach one.
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    if (const StartDecision d = kelvane::mainwindow::DecideBeforeStart(raw); d.action != StartDecision::Action::Run)
        return finish(d);

    // Before anything formats or parses a number: "." whatever the user's locale.
    kelvane::platform::InitTestSettings();

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kelvane.Kelvane"));
    // Every window of the program (main, charts, status, dialogs) shows the program's icon.
    QApplication::setWindowIcon(kelvane::mainwindow::ProgramIcon());
    if (const StartDecision d = kelvane::mainwindow::CheckRemainingArguments(QCoreApplication::arguments());
        d.action != StartDecision::Action::Run)
        return finish(d);

    // Asked to end by the system (kill, Ctrl+C, a console closing): the same shutdown as the
    // close button, with the session log's stop line and every window's placement saved, but
    // without asking anything first. Taken over before the window is built: a request that comes
    // meanwhile is seen as soon as an event loop runs, at the latest a question the window asks
    // while it starts (a settings file it cannot write). That question then ends without an
    // answer, no other is asked, and the shutdown follows once the window exists.
    kelvane::platform::TerminationSignals termination;
    // A reception blocks the event loop for up to its deadline; it sees the request at once.
    Brevix_API::SetLinkCancelCheck([] { return kelvane::platform::TerminationSignals::requested(); });
    QPointer<kelvane::mainwindow::TLoggerForm> built;
    bool requestedWhileBuilding = false;
    QObject::connect(&termination, &kelvane::platform::TerminationSignals::terminationRequested, &termination,
                     [&built, &requestedWhileBuilding] {
                         if (built) {
                             built->shutDown();
                             return;
                         }
                         requestedWhileBuilding = true;
                         kelvane::platform::SetProgramClosing(true);
                         kelvane::platform::RejectOpenDialogs();
                     });
    // The end of a Windows session waits for a running operation to end the close button's way,
    // and for the window to be built, so that its shutdown can run.
    termination.setBusyCheck([&built] { return !built || Brevix_API::LinkActivity::instance().anyRunning(); });
    kelvane::mainwindow::TLoggerForm form;
    built = &form;
    if (requestedWhileBuilding)
        QMetaObject::invokeMethod(&form, &kelvane::mainwindow::TLoggerForm::shutDown, Qt::QueuedConnection);
    form.show();
    return QApplication::exec();
}
