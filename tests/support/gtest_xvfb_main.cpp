// Test main of the "_xcb" test programs: a private Xvfb (its display number chosen by Xvfb
// itself, so parallel test runs never collide), Qt's xcb platform on it, GoogleTest inside.
// Where Xvfb is missing or does not start, the tests run offscreen and skip themselves.
//
// KELVANE_XVFB_SCREEN sets the screen ("1366x768x24"; 1600x1000x24 without it).
// KELVANE_XVFB_WM names a window manager to run on it ("openbox"), so that windows get the
// frames and placement of a desktop; without one installed the tests run unmanaged and say so.
#include <csignal>

#include <QApplication>
#include <QByteArray>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <xcb/xcb.h>

#include "XvfbDisplay.h"

namespace {

QString g_skipReason;

// Returns the display number, or -1 with g_skipReason set.
int startXvfb(QProcess& xvfb)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        g_skipReason = QStringLiteral("Xvfb is not installed (Debian package xvfb): no X display to test on");
        return -1;
    }
    // The server goes with this process, however it ends.
    xvfb.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QString screen = qEnvironmentVariable("KELVANE_XVFB_SCREEN");
    if (screen.isEmpty())
        screen = QStringLiteral("1600x1000x24");
    xvfb.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000)) {
        g_skipReason = QStringLiteral("Xvfb did not start: ") + xvfb.errorString();
        return -1;
    }
    // Xvfb writes the display number it took once it accepts connections.
    QByteArray out;
    while (!out.contains('\n') && xvfb.waitForReadyRead(20000))
        out += xvfb.readAllStandardOutput();
    bool ok = false;
    const int display = out.trimmed().toInt(&ok);
    if (!ok) {
        g_skipReason = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(xvfb.readAllStandardError());
        xvfb.kill();
        xvfb.waitForFinished(5000);
        return -1;
    }
    return display;
}

// True once a window manager announces itself on the display's root window (as EWMH asks of
// every one), so that the first window the tests map is already managed.
bool windowManagerRunning(int display)
{
    xcb_connection_t* connection = xcb_connect(QByteArray(":" + QByteArray::number(display)).constData(), nullptr);
    bool running = false;
    if (!xcb_connection_has_error(connection)) {
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            running = property && xcb_get_property_value_length(property) > 0;
            free(property);
        }
        free(atom);
    }
    xcb_disconnect(connection);
    return running;
}

// Starts the window manager KELVANE_XVFB_WM names, if any, and waits until it runs.
void startWindowManager(QProcess& manager, int display)
{
    const QString name = qEnvironmentVariable("KELVANE_XVFB_WM");
    if (name.isEmpty())
        return;
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        qWarning("%s is not installed: the windows are tested without a window manager", qPrintable(name));
        return;
    }
    manager.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager.start(program,
                  name == QLatin1String("openbox") ? QStringList{QStringLiteral("--sm-disable")} : QStringList{});
    if (!manager.waitForStarted(10000)) {
        qWarning("%s did not start: the windows are tested without a window manager", qPrintable(name));
        return;
    }
    for (int tries = 0; tries < 200 && !windowManagerRunning(display); ++tries)
        manager.waitForFinished(50); // a pause that ends early if the manager quits
    if (!windowManagerRunning(display))
        qWarning("%s did not take the display: the windows are tested without a window manager", qPrintable(name));
}

} // namespace

namespace kelvane::testsupport {

QString xvfbSkipReason()
{
    return g_skipReason;
}

} // namespace kelvane::testsupport

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QLocale::setDefault(QLocale::c());

    QProcess xvfb;
    QProcess manager;
    // Listing the tests (CTest's discovery) needs no display.
    const int display = ::testing::GTEST_FLAG(list_tests) ? -1 : startXvfb(xvfb);
    if (display >= 0) {
        qputenv("DISPLAY", ":" + QByteArray::number(display));
        startWindowManager(manager, display);
        qputenv("QT_QPA_PLATFORM", "xcb");
        // A desktop's scaling must not change the sizes measured here.
        qunsetenv("QT_SCALE_FACTOR");
        qunsetenv("QT_SCREEN_SCALE_FACTORS");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    for (QProcess* process : {&manager, &xvfb}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(5000);
    }
    return result;
}
