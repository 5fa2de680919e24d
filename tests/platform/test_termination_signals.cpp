// The system's requests to end the program arrive as one Qt signal on the GUI thread: on Linux
// the termination signals, on Windows the end of the session as well.
#include <csignal>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "TerminationSignals.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kelvane::platform {
namespace {

#ifdef Q_OS_WIN
// The message as the toolkit's event dispatcher hands it to the program's filters.
bool Deliver(UINT message, WPARAM wParam, qintptr* result)
{
    MSG msg{};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = ENDSESSION_LOGOFF;
    return QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &msg, result);
}

TEST(TerminationSignalsTest, SessionEndRunsTheShutdownBeforeTheMessageReturns)
{
    TerminationSignals termination;
    QSignalSpy spy(&termination, &TerminationSignals::terminationRequested);

    // Asked whether the session may end: yes, and nothing is shut down yet.
    qintptr result = -1;
    EXPECT_TRUE(Deliver(WM_QUERYENDSESSION, 0, &result));
    EXPECT_EQ(result, TRUE);
    // The session does not end after all: nothing happens.
    EXPECT_TRUE(Deliver(WM_ENDSESSION, FALSE, &result));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(TerminationSignals::requested());

    // It ends: the request is out, synchronously, before the message returns.
    EXPECT_TRUE(Deliver(WM_ENDSESSION, TRUE, &result));
    EXPECT_EQ(result, 0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), int(WM_ENDSESSION));
    EXPECT_TRUE(TerminationSignals::requested());
}

TEST(TerminationSignalsTest, SessionWaitsForARunningOperationWhichEndsTheCloseWay)
{
    TerminationSignals termination;
    bool busy = true;
    termination.setBusyCheck([&] { return busy; });
    QSignalSpy spy(&termination, &TerminationSignals::terminationRequested);

    // Busy: Windows is asked to wait, and the program starts its own shutdown at once.
    qintptr result = -1;
    EXPECT_TRUE(Deliver(WM_QUERYENDSESSION, 0, &result));
    EXPECT_EQ(result, FALSE);
    EXPECT_TRUE(TerminationSignals::requested());
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 5000));
    EXPECT_EQ(spy.at(0).at(0).toInt(), int(WM_QUERYENDSESSION));

    // Nothing running any more: the session may end.
    busy = false;
    EXPECT_TRUE(Deliver(WM_QUERYENDSESSION, 0, &result));
    EXPECT_EQ(result, TRUE);
}
#else
TEST(TerminationSignalsTest, EachSignalBecomesOneRequestOnTheEventLoop)
{
    TerminationSignals termination;
    ASSERT_TRUE(termination.installed());
    QSignalSpy spy(&termination, &TerminationSignals::terminationRequested);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        const int before = spy.count();
        ASSERT_EQ(std::raise(number), 0);
        EXPECT_TRUE(TerminationSignals::requested());
        ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() > before; }, 5000));
        EXPECT_EQ(spy.last().at(0).toInt(), number);
    }
}
#endif

} // namespace
} // namespace kelvane::platform
