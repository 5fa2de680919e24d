// Start-up and shutdown of the main window: its controls and menus as created, the Debug
// flag, the port list, the settings written at shutdown, window placement and visibility,
// and the session-log block of each run.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "Brevix_API.h"
#include "ChartGroup.h"
#include "FileNameEdit.h"
#include "MainWindowFixture.h"
#include "ModeSelectGroup.h"
#include "PortDiscovery.h"
#include "SettingsFile.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_StatusMsg.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

namespace kelvane::mainwindow::testing {
namespace {

// Builds the main window through the fixture, then compares what the window shows and what it
// leaves on disk with expected tables and values. A test that needs stored settings writes them
// with setIni before createWindow, because they are meant to act while the window is being built.
// Tests of saved state call closeWindow first and then read the ini file or the session log, and
// some build a second window to see the state come back. The fixture supplies the working folder,
// the simulated logger and its port, and lookup of controls by object name.
class StartupTest : public MainWindowFixture
{
};

// These names serve as section names in the ini file. The main window's LoggerForm is left out on
// purpose: it stores a placement but no View key, so the tests treat it separately.
const QStringList kSecondaryWindows = {QStringLiteral("StatusMsgForm"), QStringLiteral("VBatChartForm"),
                                       QStringLiteral("TempChartForm"), QStringLiteral("AccChartForm"),
                                       QStringLiteral("AnglesChartForm")};

// ---- controls as created ----

struct ControlCase
{
    // Object name used for the lookup, so renaming a control in the window breaks its row here.
    const char* name;
    const char* text;    // caption or initial text; nullptr: not checked
    // Kept apart from the effective state, since a control inside a disabled group box reports
    // itself disabled whatever its own setting is.
    bool ownEnabled;     // enabled as far as the control itself is concerned
    const char* toolTip; // nullptr: not checked
};

// One row per control. An empty text is still checked, unlike nullptr: LoggerIDvalue must start
// with "", while a null tool tip skips that comparison. Strings are read as UTF-8 because the
// temperature tool tip holds a degree sign.
const ControlCase kControls[] = {
    {"ConnectButton", "Connect", true,
     "Use this button to connect to the logger, \nusing the COM-port number specified. \n"
     "If connection is successfull, \nthe unique Device ID will be displayed."},
    {"DeviceIDLabel", "Device ID", true, nullptr},
    {"LoggerIDvalue", "", true, "This field shows the Unique Logger ID \nstored in the device."},
    {"SamplesTakenLabel", "Samples taken", true, nullptr},
    {"SampleCountStatus", "0", true,
     "This shows the number of samples taken \nfrom the sensor. \nNot all samples are stored."},
    {"BytesStoredLabel", "Bytes stored", true, nullptr},
    {"StoredBytesStatus", "0", true, "Total number of bytes stored in memory. "},
    {"WaitTimelabel", "Wait time [min]", true, nullptr},
    {"SkipCountEdit", "0", true, nullptr},
    {"AccThresholdlabel", "Acc. threshold", true, nullptr},
    {"AccThresholdEdit", "0", true,
     "This specifies how much an acceleration axis must change \nbefore a sample is stored in memory.\n"
     "Large values decrease the memory consumption, but make \nthe result more coarse.\n"
     "The value entered is in [m/s^2]"},
    {"TempThresholdLabel", "Temp. threshold", true, nullptr},
    {"TempThresholdEdit", "0", true,
     "This specifies how much the temperature must change \nbefore a sample is stored in memory.\n"
     "Large values decrease the memory consumption, but make \nthe result more coarse.\n"
     "The value entered is in [\u00B0C]"},
    {"Label1", "Start date/time", true, nullptr},
    {"StartDTEdit", "---", true, "The start date/time of the current recording stored in the logger"},
    {"Label2", "Stop date/time", true, nullptr},
    {"StopDTEdit", "---", true, "The stop date/time of the current recording stored in the logger"},
    {"EraseButton", "Erase", false,
     "Press this button to erase the memory of the logger. \nThis deletes all recorded data."},
    {"DownloadButton", "Download", false, "Press this button to download \nall data and present in a graph."},
    {"RescueDownloadCheckBox", "Rescue download", true,
     "Select this option if the battery was depleted during recording. A recording may be stored in memory, "
     "but no info is available."},
    {"Output2FileCheckBox", "Output to file", true,
     "Select this option to output the recorded \nmeasurements to a file.\n"
     "The filename can be entered in the edit box below."},
    {"FileNameEdit", "", false, "Here you can enter the filename where downloaded data is stored."},
};

// Reads the text of a control whose concrete class the table does not know, by trying one cast
// after another.
QString textOf(QWidget* w)
{
    // The common button base covers push buttons and check boxes in one cast.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    // FileNameEdit needs its own branch because it wraps a line edit, reachable through
    // lineEdit(), and so is not caught by the cast above.
    if (auto* f = qobject_cast<FileNameEdit*>(w))
        return f->text();
    // A marker rather than an empty string: a control of an unhandled class then fails even in
    // rows that expect "", instead of passing by accident.
    return QStringLiteral("<no text>");
}

TEST_F(StartupTest, ControlsStartAsDesigned)
{
    createWindow();
    EXPECT_EQ(form().objectName(), QStringLiteral("LoggerForm"));
    EXPECT_EQ(form().windowTitle(), QStringLiteral("Brevix control"));

    for (const ControlCase& c : kControls) {
        // Adds the control's name to failure messages, which otherwise would point to the same
        // line for each row.
        SCOPED_TRACE(c.name);
        auto* w = control<QWidget>(QString::fromLatin1(c.name));
        // Ends the test at a missing control, since the lines below dereference the pointer.
        ASSERT_NE(w, nullptr);
        if (c.text) {
            EXPECT_EQ(textOf(w), QString::fromUtf8(c.text));
        }
        // isEnabledTo() stops below the given ancestor, so a disabled group box does not count.
        // EraseButton must be disabled by itself, while DownloadButton's row would also fail if
        // only its surroundings were disabled.
        EXPECT_EQ(w->isEnabledTo(w->parentWidget()), c.ownEnabled);
        if (c.toolTip) {
            EXPECT_EQ(w->toolTip(), QString::fromUtf8(c.toolTip));
        }
    }

    // The boxes carry the effective state: before a connection only the connection box is usable,
    // and disabling the other two blocks whatever they contain.
    const std::pair<const char*, const char*> groups[] = {{"ConnectionBox", "Connection"},
                                                          {"LoggerBox", "Logger control"},
                                                          {"DataBox", "Output data"}};
    for (const auto& [name, title] : groups) {
        auto* box = control<QGroupBox>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->title(), QString::fromLatin1(title));
    }
    EXPECT_TRUE(control<QGroupBox>(QStringLiteral("ConnectionBox"))->isEnabled());
    EXPECT_FALSE(control<QGroupBox>(QStringLiteral("LoggerBox"))->isEnabled());
    EXPECT_FALSE(control<QGroupBox>(QStringLiteral("DataBox"))->isEnabled());

    // These fields show values from the logger, so they are line edits the user can select from
    // but not type into.
    for (const char* name : {"LoggerIDvalue", "SampleCountStatus", "StoredBytesStatus", "StartDTEdit", "StopDTEdit"}) {
        EXPECT_TRUE(control<QLineEdit>(QString::fromLatin1(name))->isReadOnly()) << name;
    }
    // Not editable means the user can only pick a listed port, which is why the list must follow
    // the ports present.
    EXPECT_FALSE(control<QComboBox>(QStringLiteral("ComPortEdit"))->isEditable());
    EXPECT_FALSE(control<QCheckBox>(QStringLiteral("Output2FileCheckBox"))->isChecked());
    EXPECT_FALSE(control<QCheckBox>(QStringLiteral("RescueDownloadCheckBox"))->isChecked());
    EXPECT_EQ(control<FileNameEdit>(QStringLiteral("FileNameEdit"))->lineEdit()->placeholderText(),
              QStringLiteral("Filename"));

    // The radio buttons are reached by index through the group, not by object name, so their order
    // is part of what is checked.
    auto* mode = control<ModeSelectGroup>(QStringLiteral("ModeSelect"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->title(), QStringLiteral("Logging mode"));
    // Must hold before button(0) and button(1) are used below.
    ASSERT_EQ(mode->count(), 2);
    EXPECT_EQ(mode->button(0)->text(), QStringLiteral("Idle"));
    // The ampersand is Qt's mnemonic mark; text() returns it as written, so it belongs in the
    // expected string.
    EXPECT_EQ(mode->button(1)->text(), QStringLiteral("Sample&store"));
    // With buttons at 0 and 1, -1 means that no mode is selected: neither may look active before a
    // logger has reported one.
    EXPECT_EQ(mode->itemIndex(), -1);
    EXPECT_EQ(mode->toolTip(), QStringLiteral("Current mode of the logger. \nSelect to change the mode."));

    auto* timer = control<QTimer>(QStringLiteral("UpdateTimer"));
    ASSERT_NE(timer, nullptr);
    // In milliseconds, so two ticks a second once the timer runs. It must be idle here because no
    // port is open.
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_FALSE(timer->isActive());

    // The firmware window exists and is never shown.
    auto* firmware = control<QWidget>(QStringLiteral("FirmwareForm"));
    ASSERT_NE(firmware, nullptr);
    EXPECT_EQ(firmware->windowTitle(), QStringLiteral("Installnew firmware"));
    EXPECT_FALSE(firmware->isVisible());

    // No logger: the first show polls nothing.
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_FALSE(Brevix_API::PortOpen);
}

// ---- menus ----

struct MenuCase
{
    const char* name;
    const char* caption;
    // Expected visibility when the ini file has no Debug key, as in the menu test.
    bool visibleWithoutDebug;
    // The item's own enabled setting; the test combines it with the visibility before comparing.
    bool enabled;
};

// Download RAW is the one item of the Debug menu that shows without the flag. Rows are looked up
// by name, so their order here does not matter; the order of items is checked separately.
const MenuCase kMenuItems[] = {
    {"MenuItem_OpenMeasurementFile", "Open measurement file...", true, true},
    {"MenuItem_ExportCSV", "Export CSV...", true, true},
    {"MenuItem_FileExit", "Exit", true, true},
    {"MenuView_VBat", "Battery Voltage Chart", true, true},
    {"MenuView_Temperature", "Temperature Chart", true, true},
    {"MenuView_Acc", "Gravitation Chart", true, true},
    {"MenuView_Angles", "Tilt angles Chart", true, true},
    {"MenuView_StatusMsg", "Status msg window", true, true},
    {"MenuView_LinkTimeAxes", "Link time axes", true, true},
    {"MenuItem_Calibration", "Calibration", true, false},
    {"MenuItem_OnlineHelp", "Online Help", false, false},
    {"MenuItem_OnlineDoc", "Online documentation", true, true},
    {"MenuItem_Contact", "Contact", false, true},
    {"MenuItem_About", "About", true, true},
    {"MenuItem_OnlineUpdate", "Online updates", false, true},
    {"Menu_Reset", "Reset", false, true},
    {"Menu_DebugStatus", "Status", false, true},
    {"Menu_ResetStatus", "Reset status", false, true},
    {"MenuItem_DownLoadRAW", "Download RAW", true, true},
    {"Menu_CheckExtMem", "CheckExtMemEmpty", false, true},
    {"Menu_TestExtMemory", "TestExtMemory", false, true},
    {"Menu_EraseExtChip", "Erase memorychip", false, true},
    {"Menu_SetDeviceID", "SetDeviceID", false, true},
    {"Menu_VBatTest", "TestVBattery", false, true},
};

// Checks three things in turn: the titles on the menu bar, the state of single items, and the
// exact sequence of items in four of the menus.
TEST_F(StartupTest, MenusInOrderWithTheirItems)
{
    createWindow();
    QStringList titles;
    for (QAction* top : form().menuBar()->actions())
        titles << top->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("File"), QStringLiteral("View"), QStringLiteral("Calibration"),
                                   QStringLiteral("Help"), QStringLiteral("Debug")}));

    for (const MenuCase& c : kMenuItems) {
        SCOPED_TRACE(c.name);
        // Actions are QObjects but not widgets, so the lookup asks for QAction.
        auto* action = control<QAction>(QString::fromLatin1(c.name));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(action->isVisible(), c.visibleWithoutDebug);
        // Qt keeps hidden actions from being triggered by reporting them disabled.
        EXPECT_EQ(action->isEnabled(), c.enabled && c.visibleWithoutDebug);
    }
    // Lists object names in display order. An empty QString stands for a separator, so adding,
    // moving or dropping a separator also fails the comparison.
    const std::pair<const char*, QStringList> menus[] = {
        // The separator between the data items and "Exit" has no name.
        {"MenuItem_File",
         {QStringLiteral("MenuItem_OpenMeasurementFile"), QStringLiteral("MenuItem_ExportCSV"), QString(),
          QStringLiteral("MenuItem_FileExit")}},
        {"MenuView",
         {QStringLiteral("MenuView_VBat"), QStringLiteral("MenuView_Temperature"), QStringLiteral("MenuView_Acc"),
          QStringLiteral("MenuView_Angles"), QStringLiteral("MenuView_StatusMsg"), QString(),
          QStringLiteral("MenuView_LinkTimeAxes")}},
        {"MenuItem_Help",
         {QStringLiteral("MenuItem_OnlineHelp"), QStringLiteral("MenuItem_OnlineDoc"),
          QStringLiteral("MenuItem_Contact"), QStringLiteral("MenuItem_CheckPorts"), QStringLiteral("MenuItem_About"),
          QStringLiteral("MenuItem_OnlineUpdate")}},
        {"Menu_Debug",
         {QStringLiteral("Menu_Reset"), QStringLiteral("Menu_DebugStatus"), QStringLiteral("Menu_ResetStatus"),
          QStringLiteral("MenuItem_DownLoadRAW"), QStringLiteral("Menu_CheckExtMem"), QStringLiteral("Menu_TestExtMemory"),
          QStringLiteral("Menu_EraseExtChip"), QStringLiteral("Menu_SetDeviceID"), QStringLiteral("Menu_VBatTest")}},
    };
    for (const auto& [menuName, items] : menus) {
        auto* menu = control<QMenu>(QString::fromLatin1(menuName));
        ASSERT_NE(menu, nullptr);
        QStringList names;
        // actions() returns the items in menu order, hidden ones included, so the lists hold the
        // items that need the Debug flag as well.
        for (QAction* a : menu->actions())
            names << a->objectName();
        EXPECT_EQ(names, items) << menuName;
    }
    // The menu itself must stay reachable without the flag, since Download RAW inside it remains
    // available.
    EXPECT_TRUE(control<QMenu>(QStringLiteral("Menu_Debug"))->menuAction()->isVisible());
    EXPECT_TRUE(control<QMenu>(QStringLiteral("Menu_Debug"))->menuAction()->isEnabled());
}

// ---- the Debug flag ----

struct DebugCase
{
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    // nullptr and "" are different cases: the first leaves the key out, the second writes the key
    // with an empty value.
    const char* value; // nullptr: key absent
    bool debug;
};

// The parameter interface is added by hand because the fixture is an ordinary one; TestWithParam
// would bring a second test base class.
class DebugFlagTest : public MainWindowFixture, public ::testing::WithParamInterface<DebugCase>
{
};

TEST_P(DebugFlagTest, DebugItemsFollowTheFlag)
{
    const DebugCase& c = GetParam();
    // Has to come before createWindow, so that the flag is in the file when the window is built.
    if (c.value)
        setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QString::fromLatin1(c.value));
    createWindow();
    EXPECT_EQ(form().debugMode(), c.debug);
    // The items that must switch with the flag. isVisible() on an action reflects the action's own
    // setting, so the menu need not be open.
    for (const char* name : {"Menu_Reset", "Menu_DebugStatus", "Menu_ResetStatus", "Menu_CheckExtMem",
                             "Menu_TestExtMemory", "Menu_EraseExtChip", "Menu_SetDeviceID", "Menu_VBatTest"})
        EXPECT_EQ(control<QAction>(QString::fromLatin1(name))->isVisible(), c.debug) << name;
    // This item and the menu around it are expected visible for both values of the flag.
    EXPECT_TRUE(control<QAction>(QStringLiteral("MenuItem_DownLoadRAW"))->isVisible());
    EXPECT_TRUE(control<QMenu>(QStringLiteral("Menu_Debug"))->menuAction()->isVisible());
    // For a widget, isVisible() is true only if its parents are shown too, so the true cases also
    // rely on createWindow having shown the window.
    EXPECT_EQ(control<QCheckBox>(QStringLiteral("RescueDownloadCheckBox"))->isVisible(), c.debug);
}

// Pins the reading of the value: "1" and "10" switch the flag on, while "0", an empty value, a
// missing key and the word "yes" leave it off.
INSTANTIATE_TEST_SUITE_P(Values, DebugFlagTest,
                         ::testing::Values(DebugCase{"Absent", nullptr, false}, DebugCase{"One", "1", true},
                                           DebugCase{"Yes", "yes", false}, DebugCase{"Ten", "10", true},
                                           DebugCase{"Zero", "0", false}, DebugCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- port list ----

void touch(const QString& path)
{
    // Opening for writing creates the file, or empties an existing one, and the destructor closes
    // it. The file then stands in for a serial device. A failed ASSERT leaves only this helper,
    // not the calling test.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Returns the texts in display order, so that callers can check positions as well as membership.
QStringList entries(const QComboBox& list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.itemText(i);
    return out;
}

// View > "Link time axes" starts ticked, links the charts and keeps its state in Brevix.ini.
TEST_F(StartupTest, LinkTimeAxesIsOnByDefaultAndStored)
{
    createWindow();
    auto* item = control<QAction>(QStringLiteral("MenuView_LinkTimeAxes"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isCheckable());
    EXPECT_TRUE(item->isChecked());
    ASSERT_NE(form().chartGroup(), nullptr);
    EXPECT_TRUE(form().chartGroup()->linked());

    // Triggering a checkable action toggles it, as a click in the menu does; here it goes from
    // ticked to unticked.
    item->trigger();
    EXPECT_FALSE(form().chartGroup()->linked());
    // The default passed is true, so false can come only from a stored value. It is read before
    // closing, which shows that the change is stored at once and not at shutdown.
    EXPECT_FALSE(form().settings().readBool(QStringLiteral("General"), QStringLiteral("LinkTimeAxes"), true));

    // The second window starts from the file the first one left, which proves that the stored
    // state is applied to both the menu item and the chart group.
    closeWindow();
    createWindow();
    EXPECT_FALSE(control<QAction>(QStringLiteral("MenuView_LinkTimeAxes"))->isChecked());
    EXPECT_FALSE(form().chartGroup()->linked());
}

TEST_F(StartupTest, PortListInTextOrderWithStoredPortSelected)
{
#ifdef Q_OS_WIN
    // COM1 to COM9 name the serial devices in every Windows folder: no file takes such a name.
    const QString suffix = QStringLiteral("-port");
#else
    // Elsewhere no suffix is needed, and the files are named exactly COM3 and COM10.
    const QString suffix;
#endif
    const QString com3 = workDir.filePath(QStringLiteral("COM3") + suffix);
    const QString com10 = workDir.filePath(QStringLiteral("COM10") + suffix);
    touch(com3);
    touch(com10);
    // This path is configured but never created, so it must not reach the list.
    const QString missing = workDir.filePath(QStringLiteral("COM99") + suffix);
    // Given in an order that is neither sorted nor complete, so the order found later cannot
    // simply be the order of the setting.
    setIni(QStringLiteral("General"), QStringLiteral("ExtraPorts"),
           QStringList{com3, simPort, missing, com10}.join(QLatin1Char(';')));
    setIni(QStringLiteral("General"), QStringLiteral("COM-port"), com3);
    createWindow();

    auto* list = control<QComboBox>(QStringLiteral("ComPortEdit"));
    const QStringList shown = entries(*list);
    EXPECT_TRUE(shown.contains(simPort));
    EXPECT_FALSE(shown.contains(missing));
    ASSERT_TRUE(shown.contains(com10));
    // Text order, not numeric order: at the first difference '1' sorts before '3', so COM10
    // precedes COM3.
    EXPECT_LT(shown.indexOf(com10), shown.indexOf(com3));
    // Sorting a copy checks the whole list, including entries the test did not add, whose number
    // it does not assume.
    QStringList sorted = shown;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(shown, sorted);
    // COM3 is not the first of the two files in the list, so this shows selection by the stored
    // name rather than by position.
    EXPECT_EQ(list->currentText(), com3);
}

TEST_F(StartupTest, StoredPortMissingLeavesNoSelection)
{
    // Only the stored choice is changed; the simulated port stays on offer, so the list has an
    // entry that could be picked wrongly.
    setIni(QStringLiteral("General"), QStringLiteral("COM-port"), QStringLiteral("COM3"));
    createWindow();
    auto* list = control<QComboBox>(QStringLiteral("ComPortEdit"));
    EXPECT_TRUE(entries(*list).contains(simPort));
    // No fallback to another entry: the window must not silently choose a port the user did not.
    // The placeholder is then what the box shows.
    EXPECT_EQ(list->currentIndex(), -1);
    EXPECT_EQ(list->currentText(), QString());
    EXPECT_EQ(list->placeholderText(), QStringLiteral("Select port"));
}

TEST_F(StartupTest, PortListFollowsPortsComingAndGoingAndReturnsToStoredPort)
{
    const QString adapter = workDir.filePath(QStringLiteral("ttyUSB7"));
    // The adapter is configured from the start, but its file does not exist yet, so it is absent
    // from the first list.
    setIni(QStringLiteral("General"), QStringLiteral("ExtraPorts"), simPort + QLatin1Char(';') + adapter);
    createWindow();
    auto* list = control<QComboBox>(QStringLiteral("ComPortEdit"));
    ASSERT_NE(form().portDiscovery(), nullptr);
    EXPECT_FALSE(entries(*list).contains(adapter));
    EXPECT_EQ(list->currentText(), simPort);

    // The user picks another entry; the next change brings the stored port back.
    touch(adapter);
    // Called directly so that the list is updated at this point and the test need not wait for a
    // change to be noticed.
    form().portDiscovery()->refresh();
    ASSERT_TRUE(entries(*list).contains(adapter));
    list->setCurrentIndex(list->findText(adapter));
    ASSERT_EQ(list->currentText(), adapter);

    QFile::remove(adapter);
    form().portDiscovery()->refresh();
    EXPECT_FALSE(entries(*list).contains(adapter));
    // The picked entry has vanished, and the selection goes back to the stored port instead of
    // staying empty.
    EXPECT_EQ(list->currentText(), simPort);
}

// ---- shutdown: settings and placement ----

TEST_F(StartupTest, ShutdownWritesPlacementOfEveryWindowAndViewOfSecondaryOnes)
{
    createWindow();
    // The window is not moved in this test, so the same 300 and 250 are expected in the file after
    // closing.
    EXPECT_EQ(form().pos(), QPoint(300, 250));
    closeWindow();

    // The main window is joined with the secondary ones because the four placement keys are common
    // to them; View is checked apart.
    for (const QString& section : QStringList{QStringLiteral("LoggerForm")} + kSecondaryWindows) {
        for (const char* key : {"PosX", "PosY", "SizeX", "SizeY"}) {
            EXPECT_TRUE(iniHasKey(section, QString::fromLatin1(key))) << section.toStdString() << " " << key;
        }
    }
    EXPECT_EQ(iniValue(QStringLiteral("LoggerForm"), QStringLiteral("PosX")), QStringLiteral("300"));
    EXPECT_EQ(iniValue(QStringLiteral("LoggerForm"), QStringLiteral("PosY")), QStringLiteral("250"));
    // The main window has no stored visibility; a View key here would suggest that it could start
    // hidden.
    EXPECT_FALSE(iniHasKey(QStringLiteral("LoggerForm"), QStringLiteral("View")));
    for (const QString& section : kSecondaryWindows)
        EXPECT_EQ(iniValue(section, QStringLiteral("View")), QStringLiteral("1")) << section.toStdString();
    // Nothing goes to the logger at shutdown.
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(StartupTest, StoredPlacementAndVisibilityAreRestoredAndSavedAgain)
{
    // Differs from the 300, 250 seen without stored values, so a match below can come only from
    // the file.
    setIni(QStringLiteral("LoggerForm"), QStringLiteral("PosX"), QStringLiteral("40"));
    setIni(QStringLiteral("LoggerForm"), QStringLiteral("PosY"), QStringLiteral("60"));
    setIni(QStringLiteral("LoggerForm"), QStringLiteral("SizeX"), QStringLiteral("520"));
    setIni(QStringLiteral("LoggerForm"), QStringLiteral("SizeY"), QStringLiteral("700"));
    // Only two windows get a View key. The other three have none and must appear, which checks the
    // default together with the stored value.
    setIni(QStringLiteral("VBatChartForm"), QStringLiteral("View"), QStringLiteral("0"));
    setIni(QStringLiteral("StatusMsgForm"), QStringLiteral("View"), QStringLiteral("0"));
    createWindow();
    EXPECT_EQ(form().pos(), QPoint(40, 60));
#ifdef Q_OS_WIN
    // Wine's fonts are wider; no window is made smaller than its content needs.
    EXPECT_EQ(form().size(), QSize(520, 700).expandedTo(form().minimumSize()));
#else
    EXPECT_EQ(form().size(), QSize(520, 700));
#endif
    EXPECT_FALSE(form().vbatChart()->isVisible());
    EXPECT_FALSE(form().statusForm()->isVisible());
    EXPECT_TRUE(form().tempChart()->isVisible());
    EXPECT_TRUE(form().accChart()->isVisible());
    EXPECT_TRUE(form().anglesChart()->isVisible());

    // Changes both kinds of state after the restore, so that the values saved on closing must be
    // the current ones and not those read at the start.
    form().tempChart()->hide();
    form().move(70, 90);
    closeWindow();
    EXPECT_EQ(iniValue(QStringLiteral("LoggerForm"), QStringLiteral("PosX")), QStringLiteral("70"));
    EXPECT_EQ(iniValue(QStringLiteral("LoggerForm"), QStringLiteral("PosY")), QStringLiteral("90"));
    // A window hidden since the start keeps 0, the temperature chart goes to 0 because it was
    // hidden during the run, and the acceleration chart left open gets 1.
    EXPECT_EQ(iniValue(QStringLiteral("VBatChartForm"), QStringLiteral("View")), QStringLiteral("0"));
    EXPECT_EQ(iniValue(QStringLiteral("StatusMsgForm"), QStringLiteral("View")), QStringLiteral("0"));
    EXPECT_EQ(iniValue(QStringLiteral("TempChartForm"), QStringLiteral("View")), QStringLiteral("0"));
    EXPECT_EQ(iniValue(QStringLiteral("AccChartForm"), QStringLiteral("View")), QStringLiteral("1"));
}

TEST_F(StartupTest, ChartsAreEmptyAfterStartUp)
{
    createWindow();
    // Naming the element type gives the loop one base pointer type, whatever type each accessor
    // returns.
    for (charts::TChartForm* chart : std::initializer_list<charts::TChartForm*>{form().vbatChart(), form().tempChart(),
                                                                                form().accChart(), form().anglesChart()}) {
        ASSERT_NE(chart, nullptr);
        // -1.0 marks a chart without data; 0 would be unclear, as it could be the time of a first
        // sample.
        EXPECT_EQ(chart->MaxTime(), -1.0);
        for (int i = 0; i < chart->seriesCount(); ++i)
            EXPECT_EQ(chart->series(i)->dataCount(), 0);
    }
}

// ---- the session log block ----

TEST_F(StartupTest, EachRunAppendsOneFramedBlockToTheSessionLog)
{
    // Has to match the program's separator exactly, in both character and length of 52.
    const QString separator(52, QLatin1Char('='));
    createWindow();
    form().LogString(QStringLiteral("first run line"));
    closeWindow();

    const QStringList first = logFileLines();
    // Six parts: separator, start line, the logged line, stop line, blank line, and the empty
    // piece after the last line end. The check also guards the indexes used below.
    ASSERT_EQ(first.size(), 6) << first.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(first[0], separator);
    EXPECT_TRUE(first[1].startsWith(QStringLiteral("Kelvane session started at: ")));
    EXPECT_EQ(first[2], QStringLiteral("first run line"));
    EXPECT_TRUE(first[3].startsWith(QStringLiteral("Kelvane session stopped at: ")));
    EXPECT_EQ(first[4], QString());
    EXPECT_EQ(first[5], QString()); // the file ends with a line end

    createWindow();
    EXPECT_EQ(loggedLines().size(), 1); // only this run's start line is shown
    closeWindow();
    const QStringList second = logFileLines();
    // The new block adds a separator, a start line, a stop line and a blank line: 5 + 4 lines,
    // plus the empty piece at the end, makes 10.
    ASSERT_EQ(second.size(), 10) << second.join(QLatin1Char('|')).toStdString();
    // Only five entries are compared, because the empty sixth piece of the first reading is where
    // the second separator now begins. Equality shows that the log is appended to, not rewritten.
    EXPECT_EQ(second.mid(0, 5), first.mid(0, 5));
    EXPECT_EQ(second[5], separator);
    EXPECT_TRUE(second[6].startsWith(QStringLiteral("Kelvane session started at: ")));
    EXPECT_TRUE(second[7].startsWith(QStringLiteral("Kelvane session stopped at: ")));
    EXPECT_EQ(second[8], QString());
    EXPECT_EQ(second[9], QString());
}

} // namespace
} // namespace kelvane::mainwindow::testing
