/*
 * Checks how a window's position, size and visibility are stored in an ini section named after its
 * object name, and how they are applied again. The Restore cases write a section by hand, give a
 * window known starting geometry and compare the geometry after RestoreWindowPlacement. The
 * RoundTrip cases save one window, check the exact bytes of the file and restore them into a
 * second window. Expected places are computed from the actual desktop size, so the cases do not
 * depend on one resolution.
 */
#include <functional>
#include <ostream>

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "SettingsFile.h"
#include "WindowPlacement.h"

using kelvane::platform::SettingsFile;
namespace charts = kelvane::charts;

namespace {

// Size and position given to a window before restoring. A case that expects exactly these values
// expects the stored ones to be ignored.
const QSize kDesign(400, 300);
const QPoint kCreated(300, 250);

// One screen without panels: the virtual desktop and the available area are the same.
QRect desktop()
{
    return QGuiApplication::primaryScreen()->virtualGeometry();
}

struct RestoreCase
{
    const char* name;
    // The section's lines, given the virtual desktop's size.
    std::function<QString(QSize)> section;
    // Functions rather than values, because the table is built before main runs, when no screen
    // can be asked for its size yet.
    std::function<QRect(QSize)> expected;
};

void PrintTo(const RestoreCase& c, std::ostream* os)
{
    *os << c.name;
}

QRect created()
{
    return QRect(kCreated, kDesign);
}

// The position decides first: if PosX or PosY is missing, -1 or not a number, the stored size is
// ignored too. Zero is a valid position. Once the position counts, each size is judged alone, and
// 0 or -1 keeps the window's own width or height.
const RestoreCase kRestoreCases[] = {
    {"NoKeys", [](QSize) { return QString(); }, [](QSize) { return created(); }},
    {"PosXMissingKeepsSizeToo", [](QSize) { return QString("PosY=10\nSizeX=500\nSizeY=350\n"); },
     [](QSize) { return created(); }},
    {"PosXMinusOne", [](QSize) { return QString("PosX=-1\nPosY=10\nSizeX=500\nSizeY=350\n"); },
     [](QSize) { return created(); }},
    {"PosYMinusOne", [](QSize) { return QString("PosX=10\nPosY=-1\nSizeX=500\nSizeY=350\n"); },
     [](QSize) { return created(); }},
    {"PosXNotANumber", [](QSize) { return QString("PosX=left\nPosY=10\nSizeX=500\n"); }, [](QSize) { return created(); }},
    {"ZeroZeroIsAPosition", [](QSize) { return QString("PosX=0\nPosY=0\n"); },
     [](QSize) { return QRect(QPoint(0, 0), kDesign); }},
    {"PositionAndSize", [](QSize) { return QString("PosX=20\nPosY=30\nSizeX=500\nSizeY=350\n"); },
     [](QSize) { return QRect(20, 30, 500, 350); }},
    {"SizeXZeroKeepsWidth", [](QSize) { return QString("PosX=20\nPosY=30\nSizeX=0\nSizeY=350\n"); },
     [](QSize) { return QRect(20, 30, kDesign.width(), 350); }},
    {"SizeYMinusOneKeepsHeight", [](QSize) { return QString("PosX=20\nPosY=30\nSizeX=500\nSizeY=-1\n"); },
     [](QSize) { return QRect(20, 30, 500, kDesign.height()); }},
    // Not pulled back to 100, but not left hanging off the screen either.
    {"NearRightEdgeMovedInWhole", [](QSize d) { return QString("PosX=%1\nPosY=30\n").arg(d.width() - 100); },
     [](QSize d) { return QRect(QPoint(d.width() - kDesign.width(), 30), kDesign); }},
    {"AtRightEdgeStays", [](QSize d) { return QString("PosX=%1\nPosY=30\n").arg(d.width() - kDesign.width()); },
     [](QSize d) { return QRect(QPoint(d.width() - kDesign.width(), 30), kDesign); }},
    {"OnePastRightEdgePulledBack", [](QSize d) { return QString("PosX=%1\nPosY=30\n").arg(d.width() - 99); },
     [](QSize) { return QRect(QPoint(100, 30), kDesign); }},
    {"SecondMonitorGonePulledBack", [](QSize d) { return QString("PosX=%1\nPosY=30\nSizeX=500\n").arg(d.width() + 580); },
     [](QSize) { return QRect(100, 30, 500, kDesign.height()); }},
    {"NearBottomMovedInWhole", [](QSize d) { return QString("PosX=20\nPosY=%1\n").arg(d.height() - 80); },
     [](QSize d) { return QRect(QPoint(20, d.height() - kDesign.height()), kDesign); }},
    {"AtBottomStays", [](QSize d) { return QString("PosX=20\nPosY=%1\n").arg(d.height() - kDesign.height()); },
     [](QSize d) { return QRect(QPoint(20, d.height() - kDesign.height()), kDesign); }},
    {"BiggerThanTheScreenMadeToFit",
     [](QSize d) { return QString("PosX=10\nPosY=10\nSizeX=%1\nSizeY=%2\n").arg(d.width() + 300).arg(d.height() + 200); },
     [](QSize d) { return QRect(QPoint(0, 0), d); }},
    {"OnePastBottomPulledBack", [](QSize d) { return QString("PosX=20\nPosY=%1\n").arg(d.height() - 79); },
     [](QSize) { return QRect(QPoint(20, 80), kDesign); }},
    {"BothPulledBack", [](QSize d) { return QString("PosX=%1\nPosY=%2\n").arg(d.width() * 2).arg(d.height() * 2); },
     [](QSize) { return QRect(QPoint(100, 80), kDesign); }},
};

class Restore : public ::testing::TestWithParam<RestoreCase>
{
};

// Example for a desktop of 800 x 600 and a window of 400 x 300. PosX up to 700 (width - 100) is
// accepted, but the window is moved in whole, so 700 becomes 400; 701 counts as off the desktop
// and becomes 100. Vertically the limit is 520 (height - 80): 520 becomes 300 and 521 becomes 80.
// A window larger than the desktop is cut to its size and placed at 0, 0.
TEST_P(Restore, AppliesStoredPlacement)
{
    const RestoreCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("Brevix.ini");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The foreign section comes first with valid values, so a lookup that ignored section
        // names would place the window at 5, 5.
        f.write(("[Other]\nPosX=5\nPosY=5\n[TempChartForm]\n" + c.section(desktop().size())).toUtf8());
    }
    SettingsFile settings(path);
    QWidget window;
    // The object name selects the section, so it must be set before restoring.
    window.setObjectName("TempChartForm");
    window.resize(kDesign);
    window.move(kCreated);
    charts::RestoreWindowPlacement(window, settings);
    EXPECT_EQ(QRect(window.pos(), window.size()), c.expected(desktop().size()));
}

INSTANTIATE_TEST_SUITE_P(Kelvane, Restore, ::testing::ValuesIn(kRestoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

// There is no ini file here, so the window keeps its own position, and that position must pass the
// same limits as a stored one.
TEST(WindowPlacement, CreationPlaceOffDesktopIsPulledBackToo)
{
    QTemporaryDir dir;
    SettingsFile settings(dir.filePath("Brevix.ini"));
    QWidget window;
    window.setObjectName("AccChartForm");
    window.move(desktop().width(), desktop().height());
    charts::RestoreWindowPlacement(window, settings);
    EXPECT_EQ(window.pos(), QPoint(100, 80));
}

struct RoundTripCase
{
    const char* name;
    QRect placement;
    bool shown;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

// The hidden window sits at 0, 0, so the round trip also shows that zero is not taken for a
// missing value.
const RoundTripCase kRoundTrips[] = {
    {"ShownWindow", QRect(123, 45, 321, 234), true},
    {"HiddenWindow", QRect(0, 0, 480, 360), false},
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(RoundTrip, WhatIsSavedIsRestored)
{
    const RoundTripCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("Brevix.ini");
    {
        SettingsFile settings(path);
        QWidget window;
        window.setObjectName("AnglesChartForm");
        window.move(c.placement.topLeft());
        window.resize(c.placement.size());
        // The hidden case is shown first as well, so it is saved as a window that was on screen
        // and then closed.
        window.show();
        if (!c.shown)
            window.hide();
        // Writes the View flag together with the placement, whereas SaveWindowPlacement further
        // down is called for the placement alone.
        charts::SaveSecondaryWindowState(window, settings);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compares the whole file, which fixes the order of the keys and the CR LF line ends.
    // ShownWindow must give View=1, PosX=123, PosY=45, SizeX=321, SizeY=234.
    EXPECT_EQ(f.readAll(), QStringLiteral("[AnglesChartForm]\r\nView=%1\r\nPosX=%2\r\nPosY=%3\r\nSizeX=%4\r\nSizeY=%5\r\n")
                               .arg(c.shown ? 1 : 0)
                               .arg(c.placement.x())
                               .arg(c.placement.y())
                               .arg(c.placement.width())
                               .arg(c.placement.height())
                               .toUtf8());

    SettingsFile settings(path);
    QWidget again;
    again.setObjectName("AnglesChartForm");
    // Starts from a different size and place, so a match can only come from the file.
    again.resize(kDesign);
    again.move(kCreated);
    charts::RestoreWindowPlacement(again, settings);
    // Called after the placement, so the window is already in its place when it appears.
    charts::RestoreWindowVisibility(again, settings);
    EXPECT_EQ(again.isVisible(), c.shown);
    EXPECT_EQ(QRect(again.pos(), again.size()), c.placement);
    // Shown or not, saving again writes the same figures.
    charts::SaveWindowPlacement(again, settings);
    EXPECT_EQ(settings.readInteger("AnglesChartForm", "PosX", -1), c.placement.x());
    EXPECT_EQ(settings.readInteger("AnglesChartForm", "SizeY", -1), c.placement.height());
}

INSTANTIATE_TEST_SUITE_P(Kelvane, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a View key the window is shown; only a stored 0, as in the HiddenWindow case, keeps it
// hidden.
TEST(WindowPlacement, MissingViewShowsWindow)
{
    QTemporaryDir dir;
    SettingsFile settings(dir.filePath("Brevix.ini"));
    QWidget window;
    window.setObjectName("VBatChartForm");
    charts::RestoreWindowVisibility(window, settings);
    EXPECT_TRUE(window.isVisible());
}

} // namespace
