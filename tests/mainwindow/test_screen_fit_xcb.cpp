// The program's six windows on a real X server with a window manager, at the screen size the
// run gives (KELVANE_XVFB_SCREEN, see CMakeLists.txt): every window lies wholly on the available
// desktop, frame included, a position that fits is kept, and every control of the main window
// can be seen.
#include <algorithm>
#include <ostream>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "MainWindowFixture.h"
#include "XvfbDisplay.h"

namespace kelvane::mainwindow::testing {
namespace {

const QStringList kWindowNames{QStringLiteral("LoggerForm"),    QStringLiteral("StatusMsgForm"),
                               QStringLiteral("VBatChartForm"), QStringLiteral("TempChartForm"),
                               QStringLiteral("AccChartForm"),  QStringLiteral("AnglesChartForm")};

std::string text(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+"
           + std::to_string(r.y());
}

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The window with its frame, once the window manager has framed it (when one runs).
bool whollyOnScreen(const QWidget& w)
{
    return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed() && available().contains(w.frameGeometry());
}

class ScreenFit : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        KELVANE_REQUIRE_XVFB();
        MainWindowFixture::SetUp();
    }

    // As main() does it: the window is created (making the others), then shown.
    QList<QWidget*> startProgram()
    {
        window = std::make_unique<TLoggerForm>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QList<QWidget*> windows;
        for (const QString& name : kWindowNames) {
            QWidget* w = name == window->objectName() ? window.get() : nullptr;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (!w && top->objectName() == name)
                    w = top;
            }
            EXPECT_NE(w, nullptr) << name.toStdString();
            if (w)
                windows.append(w);
        }
        return windows;
    }

    void expectWhollyOnScreen(const QList<QWidget*>& windows)
    {
        for (QWidget* w : windows) {
            EXPECT_TRUE(WaitUntil([w] { return whollyOnScreen(*w); }, 5000))
                << w->objectName().toStdString() << ": frame " << text(w->frameGeometry()) << ", screen "
                << text(available());
        }
    }
};

TEST_F(ScreenFit, FirstStartPutsEveryWindowWhollyOnTheScreenAndKeepsWhatFits)
{
    const QList<QWidget*> windows = startProgram();
    ASSERT_EQ(windows.size(), kWindowNames.size());
    expectWhollyOnScreen(windows);
    for (QWidget* w : windows) {
        // Where the window fits at the place every window is created at, it stays there.
        const QRect atCreation(QPoint(300, 250), w->frameGeometry().size());
        if (available().contains(atCreation)) {
            EXPECT_EQ(w->pos(), QPoint(300, 250)) << w->objectName().toStdString();
        }
    }
}

struct StoredCase
{
    const char* name;
    // Position and size stored for every window, from the available desktop.
    QRect (*stored)(const QRect& desktop);
    bool kept; ///< the stored placement fits and is kept as it is
};

void PrintTo(const StoredCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoredPlacement : public ScreenFit, public ::testing::WithParamInterface<StoredCase>
{
};

TEST_P(StoredPlacement, EndsWhollyOnTheScreen)
{
    const StoredCase& c = GetParam();
    const QRect stored = c.stored(available());
    for (const QString& name : kWindowNames) {
        setIni(name, QStringLiteral("PosX"), QString::number(stored.x()));
        setIni(name, QStringLiteral("PosY"), QString::number(stored.y()));
        setIni(name, QStringLiteral("SizeX"), QString::number(stored.width()));
        setIni(name, QStringLiteral("SizeY"), QString::number(stored.height()));
    }
    const QList<QWidget*> windows = startProgram();
    ASSERT_EQ(windows.size(), kWindowNames.size());
    expectWhollyOnScreen(windows);
    if (c.kept) {
        // The place is kept; no window is made smaller than its own minimum (the main window's
        // controls need more height than the stored one, and its layout may grow once shown).
        for (QWidget* w : windows) {
            EXPECT_EQ(w->pos(), stored.topLeft()) << w->objectName().toStdString();
            EXPECT_EQ(w->width(), std::max(stored.width(), w->minimumWidth())) << w->objectName().toStdString();
            EXPECT_GE(w->height(), std::max(stored.height(), w->minimumHeight())) << w->objectName().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredPlacement,
    ::testing::Values(
        StoredCase{"FitsAndIsKept", [](const QRect& d) { return QRect(d.topLeft() + QPoint(40, 30), QSize(560, 420)); },
                   true},
        // Inside the Part's 100 by 80 pixels from the edges, so not pulled back, yet mostly off.
        StoredCase{"HangsOffTheRightAndBottom",
                   [](const QRect& d) { return QRect(d.right() - 150, d.bottom() - 120, 560, 420); }, false},
        // Saved on a bigger screen.
        StoredCase{"BiggerThanTheScreen",
                   [](const QRect& d) { return QRect(d.topLeft() + QPoint(20, 20), d.size() + QSize(300, 200)); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every control of the main window can be seen and reached: on the screen and not cut off by the
// window's own edges (a control outside the window's visible area cannot be clicked).
TEST_F(ScreenFit, EveryControlOfTheMainWindowIsOnTheScreen)
{
    const QList<QWidget*> windows = startProgram();
    ASSERT_FALSE(windows.isEmpty());
    expectWhollyOnScreen({window.get()});
    QList<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if ((qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w))
            && w->isVisibleTo(window.get()) && w->window() == window.get()
            && !qobject_cast<QLineEdit*>(w->parentWidget()))
            controls.append(w);
    }
    ASSERT_GE(controls.size(), 10);
    for (QWidget* w : controls) {
        const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
        EXPECT_TRUE(available().contains(global)) << w->objectName().toStdString() << " at " << text(global);
        EXPECT_EQ(w->visibleRegion().boundingRect(), w->rect())
            << w->objectName().toStdString() << ": only " << text(w->visibleRegion().boundingRect()) << " of "
            << text(w->rect()) << " shown";
    }
}

} // namespace
} // namespace kelvane::mainwindow::testing
