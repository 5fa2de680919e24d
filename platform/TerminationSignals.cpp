#include "TerminationSignals.h"

#include <csignal>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <windows.h>
#else
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kelvane::platform {

namespace {

TerminationSignals* Instance = nullptr;

// Set by the handlers themselves, so that code blocked outside the event loop (a reception on
// a line that never stops talking) can see the request at once.
volatile std::sig_atomic_t Requested = 0;

#ifdef Q_OS_WIN

BOOL WINAPI consoleHandler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Runs on a thread of its own: hand the request to the GUI thread's event loop.
        Requested = 1;
        if (Instance) {
            QMetaObject::invokeMethod(
                Instance, [event] { emit Instance->terminationRequested(static_cast<int>(event)); },
                Qt::QueuedConnection);
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

// A session that ends (log-off, shutdown) ends the program the close button's way. Left to
// itself the toolkit would leave the event loop on WM_ENDSESSION, past a running download
// and the program's own shutdown.
struct SessionEndFilter : QAbstractNativeEventFilter
{
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            // While an operation runs (a download writing its file) the shutdown cannot finish
            // inside WM_ENDSESSION, after which Windows may end the process at any moment: the
            // program asks Windows to wait, with the reason, and ends the operation the close
            // button's way; once it has closed, the session can end. Otherwise the work is done
            // on WM_ENDSESSION.
            if (Instance && Instance->busy()) {
                Requested = 1;
                ShutdownBlockReasonCreate(msg->hwnd, L"Kelvane is finishing a download and its file");
                QMetaObject::invokeMethod(
                    Instance, [] { emit Instance->terminationRequested(WM_QUERYENDSESSION); }, Qt::QueuedConnection);
                *result = FALSE;
                return true;
            }
            *result = TRUE;
            return true;
        }
        if (msg->message == WM_ENDSESSION) {
            if (msg->wParam && Instance) {
                // Windows may end the process once this message returns: the shutdown runs
                // now, on this (the GUI) thread, not queued behind it.
                Requested = 1;
                emit Instance->terminationRequested(WM_ENDSESSION);
            }
            *result = 0;
            return true;
        }
        return false;
    }
};

SessionEndFilter SessionEnd;

#else

// The handler may only do async-signal-safe work: it writes the signal number into one end of
// a socket pair, and a notifier on the other end picks it up in the event loop.
int SignalSockets[2] = {-1, -1};
constexpr int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction PreviousActions[std::size(HandledSignals)];

void signalHandler(int signalNumber)
{
    const int savedErrno = errno;
    Requested = 1;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(SignalSockets[0], &byte, 1);
    errno = savedErrno;
}

#endif

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (Instance)
        return;
#ifdef Q_OS_WIN
    Instance = this;
    m_installed = SetConsoleCtrlHandler(consoleHandler, TRUE) != 0;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(&SessionEnd);
#else
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, SignalSockets) != 0)
        return;
    for (const int fd : SignalSockets) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // A burst of signals must never block the handler; extra bytes are simply dropped.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    Instance = this;
    m_notifier = new QSocketNotifier(SignalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action = {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = true;
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i)
        if (::sigaction(HandledSignals[i], &action, &PreviousActions[i]) != 0)
            m_installed = false;
#endif
}

TerminationSignals::~TerminationSignals()
{
    if (Instance != this)
        return;
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(consoleHandler, FALSE);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(&SessionEnd);
#else
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i)
        ::sigaction(HandledSignals[i], &PreviousActions[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : SignalSockets) {
        ::close(fd);
        fd = -1;
    }
#endif
    Instance = nullptr;
}

void TerminationSignals::readPending()
{
#ifndef Q_OS_WIN
    unsigned char byte = 0;
    while (::read(SignalSockets[1], &byte, 1) == 1)
        emit terminationRequested(byte);
#endif
}

bool TerminationSignals::requested()
{
    return Requested != 0;
}

} // namespace kelvane::platform
