#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace kelvane::platform {

/// Turns the system's requests to end the program (SIGTERM, SIGINT, SIGHUP; on Windows the
/// console's Ctrl+C, close and shutdown events and the session's end, WM_ENDSESSION) into a Qt
/// signal on the GUI thread, so the
/// program can shut down the way its close button does instead of dying mid-run.
///
/// One instance per process; the handlers are installed by the constructor and the previous
/// ones put back by the destructor.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    /// False when the handlers could not be installed (the default handling then stays).
    bool installed() const { return m_installed; }

    /// True once the system has asked the program to end; safe to poll from anywhere,
    /// also while the event loop cannot run.
    static bool requested();

    /// Tells whether an operation is running that the end of a Windows session must wait for
    /// (asked on WM_QUERYENDSESSION; elsewhere unused).
    void setBusyCheck(std::function<bool()> busy) { m_busy = std::move(busy); }
    bool busy() const { return m_busy && m_busy(); }

signals:
    /// The system asked the program to end; `signalNumber` is the POSIX signal (on Windows the
    /// console event, or WM_ENDSESSION).
    void terminationRequested(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
    std::function<bool()> m_busy;
};

} // namespace kelvane::platform
