// Every window of the program on a real X server (a private Xvfb, platform xcb): each opens at
// least at the size its layout needs, including the dialogs that talk to the logger while they
// open, and a first start leaves the main window in front and active.
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "Brevix_API.h"
#include "MainWindowFixture.h"
#include "UF_EraseWait.h"
#include "UF_StatusMsg.h"
#include "XvfbDisplay.h"

namespace kelvane::mainwindow::testing {
namespace {

// Readable sizes in failure messages.
std::string text(const QSize& s)
{
    return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

// The size the window's layout asks for at least; what a user must see to use the window.
QSize layoutMinimum(const QWidget& window)
{
    QSize needed = window.minimumSizeHint();
    if (window.layout())
        needed = needed.expandedTo(window.layout()->minimumSize());
    return needed;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// What a window manager sends when the user clicks a window's close button.
void closeFromTitleBar(QWidget& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* connection = x11->connection();
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window.winId());
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// True once the window is mapped on the X server and at least as big as its layout needs.
bool shownAtLayoutSize(const QWidget& window)
{
    return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed()
           && window.width() >= layoutMinimum(window).width() && window.height() >= layoutMinimum(window).height();
}

class WindowsOnX : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        KELVANE_REQUIRE_XVFB();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        MainWindowFixture::SetUp();
        setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    }

    // Triggers a menu item that opens a modal dialog, waits until the dialog is on screen,
    // measures it (giving it a few seconds to reach its size) and closes it.
    void openAndMeasure(const QString& item)
    {
        QDialog* seen = nullptr;
        bool bigEnough = false;
        QSize size;
        QSize needed;
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
                return;
            probe.stop();
            seen = dialog;
            bigEnough = WaitUntil([dialog] { return shownAtLayoutSize(*dialog); }, 3000);
            size = dialog->size();
            needed = layoutMinimum(*dialog);
            dialog->reject();
        });
        probe.start();
        auto* action = window->findChild<QAction*>(item);
        ASSERT_NE(action, nullptr) << item.toStdString();
        action->trigger();
        probe.stop();
        ASSERT_NE(seen, nullptr) << item.toStdString() << ": no dialog came up";
        EXPECT_TRUE(bigEnough) << item.toStdString() << ": window " << text(size) << ", its layout needs "
                               << text(needed);
    }
};

class DialogsOnX : public WindowsOnX, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(DialogsOnX, OpenAtLeastAtTheirLayoutSize)
{
    connectWindow();
    openAndMeasure(QString::fromLatin1(GetParam()));
    EXPECT_FALSE(Brevix_API::CommBusy);
}

INSTANTIATE_TEST_SUITE_P(MaintenanceMenu, DialogsOnX,
                         ::testing::Values("MenuItem_Calibration", "Menu_SetDeviceID", "Menu_CheckExtMem",
                                           "Menu_EraseExtChip", "Menu_VBatTest"));

TEST_F(WindowsOnX, EraseProgressWindowOpensAtItsLayoutSize)
{
    sim::DeviceTiming timing = sim.timing();
    timing.eraseMs = 20000;
    sim.setTiming(timing);
    connectWindow();
    setAnswerer([](const platform::MessageRequest& r) {
        return r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
    bool measured = false;
    bool bigEnough = false;
    QSize size;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        auto* wait = window->findChild<dialogs::TEraseWaitForm*>();
        if (measured || !wait || !wait->isVisible() || !wait->windowHandle() || !wait->windowHandle()->isExposed())
            return;
        measured = true;
        probe.stop();
        bigEnough = WaitUntil([wait] { return shownAtLayoutSize(*wait); }, 3000);
        size = wait->size();
        wait->findChild<QPushButton*>(QStringLiteral("AbortButton"))->click(); // answered OK
    });
    probe.start();
    window->findChild<QPushButton*>(QStringLiteral("EraseButton"))->click();
    probe.stop();
    ASSERT_TRUE(measured);
    EXPECT_TRUE(bigEnough) << "window " << text(size);
}

TEST_F(WindowsOnX, MainChartAndStatusWindowsOpenAtLeastAtTheirLayoutSize)
{
    createWindow();
    QWidgetList windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            windows.append(w);
    ASSERT_EQ(windows.size(), 6); // the main window, four charts, the status window
    for (QWidget* w : windows) {
        EXPECT_TRUE(WaitUntil([w] { return shownAtLayoutSize(*w); }, 3000))
            << w->objectName().toStdString() << ": window " << text(w->size()) << ", its layout needs "
            << text(layoutMinimum(*w));
    }
}

// The title-bar close of the erase progress window is its Abort: it asks, and on OK the wait
// ends; it never just hides the window while the program goes on waiting unseen.
TEST_F(WindowsOnX, TitleBarCloseOfTheEraseWindowIsItsAbort)
{
    for (const QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Ok}) {
        SCOPED_TRACE(answer == QMessageBox::Ok ? "OK" : "Cancel");
        sim::DeviceTiming timing = sim.timing();
        timing.eraseMs = answer == QMessageBox::Ok ? 20000 : 3000;
        sim.setTiming(timing);
        if (!window)
            connectWindow();
        int asked = 0;
        setAnswerer([&](const platform::MessageRequest& r) {
            if (r.buttons.testFlag(QMessageBox::Yes))
                return QMessageBox::Yes; // the erase question
            ++asked;
            return answer; // the Abort confirmation
        });
        bool closed = false;
        bool stillShown = false;
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
            auto* wait = window->findChild<dialogs::TEraseWaitForm*>();
            if (closed || !wait || !wait->windowHandle() || !wait->windowHandle()->isExposed())
                return;
            closed = true;
            closeFromTitleBar(*wait);
            stillShown = WaitUntil([&] { return asked == 1; }, 3000) && wait->isVisible();
        });
        probe.start();
        QElapsedTimer clock;
        clock.start();
        window->findChild<QPushButton*>(QStringLiteral("EraseButton"))->click();
        probe.stop();
        ASSERT_TRUE(closed);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(stillShown); // answered or not, the window stays until the wait ends
        if (answer == QMessageBox::Ok)
            EXPECT_LT(clock.elapsed(), 10000); // the logger would acknowledge after 20 s
        else
            EXPECT_GE(clock.elapsed(), 2500); // Cancel: the wait goes on until the logger is done
        EXPECT_FALSE(Brevix_API::CommBusy);
        EXPECT_TRUE(window->findChild<QGroupBox*>(QStringLiteral("LoggerBox"))->isEnabled());
        EXPECT_EQ(window->findChild<dialogs::TEraseWaitForm*>(), nullptr);
    }
}

// On a first start every window opens at the same place; the main window must end up on top
// of the charts and the status window, and active, so that a new user sees its controls.
TEST_F(WindowsOnX, FirstStartLeavesTheMainWindowInFrontAndActive)
{
    // As main() does it: the window is created (making the others), then shown.
    window = std::make_unique<TLoggerForm>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w != window.get()) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w)) << w->objectName().toStdString();
        }
    }
    EXPECT_TRUE(WaitUntil([this] { return QApplication::activeWindow() == window.get(); }, 3000))
        << "active: "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    // Which window the X server shows at these points, in its stacking order.
    const QRect frame = window->geometry();
    for (const QPoint& p : {frame.center(), frame.topLeft() + QPoint(20, 20), frame.bottomRight() - QPoint(20, 20)}) {
        EXPECT_TRUE(WaitUntil([&] { return QApplication::topLevelAt(p) == window.get(); }, 3000))
            << "at " << p.x() << "," << p.y() << ": "
            << (QApplication::topLevelAt(p) ? QApplication::topLevelAt(p)->objectName().toStdString() : "nothing");
    }
}

} // namespace
} // namespace kelvane::mainwindow::testing
