// Test main of the "_xcb" test programs: a private Xvfb (its display number chosen by Xvfb
// itself, so parallel test runs never collide), Qt's xcb platform on it, GoogleTest inside.
// Where Xvfb is missing or does not start, the tests run offscreen and skip themselves.
#include <csignal>

#include <QApplication>
#include <QByteArray>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/prctl.h>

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
    xvfb.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")});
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
    // Listing the tests (CTest's discovery) needs no display.
    const int display = ::testing::GTEST_FLAG(list_tests) ? -1 : startXvfb(xvfb);
    if (display >= 0) {
        qputenv("DISPLAY", ":" + QByteArray::number(display));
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
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        if (!xvfb.waitForFinished(5000))
            xvfb.kill();
        xvfb.waitForFinished(5000);
    }
    return result;
}
