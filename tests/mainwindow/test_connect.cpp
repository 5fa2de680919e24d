// Connecting and status polling: each result of the connect attempt with its box and the
// state it leaves, the per-device settings restored into the edits, the status fields, and
// the lost connection after three failed polls.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>

#include "Brevix_API.h"
#include "FileNameEdit.h"
#include "MainWindowFixture.h"
#include "ModeSelectGroup.h"


namespace kelvane::mainwindow::testing {
namespace {

// Also the name of the device's section in the settings file: the per-device tests below write
// their keys under it before connecting.
const QString kDeviceId = QString::fromLatin1(sim::ScenarioDeviceId);

// ---- the connect results ----

enum class PortChoice
{
    // The entry the new window has selected already: the test leaves the list untouched for this
    // choice.
    Simulator,
    Nothing, // no entry selected
    // The path of an ordinary temporary file. It exists and can be read, but it is no terminal, so
    // opening it as a port has to fail.
    NotASerialPort,
};

// One connect attempt and what it must leave behind. linkOpen and idShown are separate because an
// attempt can fail after the port has opened: with a silent logger the port stays open and no ID
// is shown, with an unreadable calibration both are there in spite of the error box.
struct ConnectCase
{
    const char* name;
    PortChoice port;
    // May be empty. It is run on the simulator after the window is built and right before the
    // click, so the faults are in place for the attempt.
    std::function<void(sim::Simulator&)> prepare;
    const char* boxText; // nullptr: no box
    bool linkOpen;
    bool idShown;
    QStringList logged; // lines expected among the session log, in this order
};

class ConnectResultTest : public MainWindowFixture, public ::testing::WithParamInterface<ConnectCase>
{
};

// Lists both the simulator's port and a plain file in the window, selects one of them or neither,
// clicks Connect once, and then compares the box, the link, the enabled controls, the stored port
// and the log with the case.
TEST_P(ConnectResultTest, BoxAndStateFollowTheResult)
{
    const ConnectCase& c = GetParam();
    QTemporaryFile plainFile(QStringLiteral("/tmp/kvXXXXXX")); // short: port names are cut at 25
    ASSERT_TRUE(plainFile.open());
    const QString notATty = plainFile.fileName();
    // Has to be written before createWindow, since the case looks the plain file up in the list of
    // the finished window. The semicolon separates the two ports.
    setIni(QStringLiteral("General"), QStringLiteral("ExtraPorts"), simPort + QLatin1Char(';') + notATty);
    createWindow();
    auto* list = control<QComboBox>(QStringLiteral("ComPortEdit"));
    if (c.port == PortChoice::Nothing)
        list->setCurrentIndex(-1);
    else if (c.port == PortChoice::NotASerialPort)
        list->setCurrentIndex(list->findText(notATty));
    if (c.prepare)
        c.prepare(sim);
    // Taken before the click, so that the stored port is compared with what was selected when the
    // attempt began.
    const QString chosen = list->currentText();

    clickConnect();

    if (c.boxText) {
        // ASSERT rather than EXPECT, because the next lines index boxes[0], which must not be
        // reached with an empty list.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(boxes[0].text, QString::fromLatin1(c.boxText));
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    // From here on the controls follow the port, not the logger: with the port open the logger and
    // data boxes are enabled and the poll timer runs even when the logger never answered, and the
    // Connect button is the one control that goes the other way.
    EXPECT_EQ(Brevix_API::PortOpen, c.linkOpen);
    EXPECT_EQ(control<QPushButton>(QStringLiteral("ConnectButton"))->isEnabled(), !c.linkOpen);
    EXPECT_EQ(control<QGroupBox>(QStringLiteral("LoggerBox"))->isEnabled(), c.linkOpen);
    EXPECT_EQ(control<QGroupBox>(QStringLiteral("DataBox"))->isEnabled(), c.linkOpen);
    EXPECT_EQ(control<QTimer>(QStringLiteral("UpdateTimer"))->isActive(), c.linkOpen);
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("LoggerIDvalue"))->text(), c.idShown ? kDeviceId : QString());
    // The port is remembered only when it opened.
    EXPECT_EQ(iniValue(QStringLiteral("General"), QStringLiteral("COM-port")), c.linkOpen ? chosen : simPort);

    const QStringList lines = loggedLines();
    // Start of the next search. It moves to just behind each line found, so the expected lines
    // must appear in their given order while other lines may stand between them.
    qsizetype from = 0;
    for (const QString& expected : c.logged) {
        const qsizetype at = lines.indexOf(expected, from);
        EXPECT_GE(at, 0) << "missing or out of order: " << expected.toStdString() << "\nlog:\n"
                         << lines.join(QLatin1Char('\n')).toStdString();
        // After a miss indexOf has returned -1, and the start stays where it was, so the remaining
        // lines are still looked for from the last good place.
        if (at >= 0)
            from = at + 1;
    }
}

// The cases run from the earliest point of failure to none: no entry, a port that does not open, a
// port without answers, a logger whose calibration reply is lost, and success. In the last two the
// log holds the same lines, so only the box tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Results, ConnectResultTest,
    ::testing::Values(
        ConnectCase{"NoPort", PortChoice::Nothing, {}, "No COM-port is specified", false, false, {}},
        ConnectCase{"NotASerialPort",
                    PortChoice::NotASerialPort,
                    {},
                    "Cannot open COM-port. Please check the COM-port settings and try again",
                    false,
                    false,
                    {}},
        ConnectCase{"NoLoggerAnswering",
                    PortChoice::Simulator,
                    [](sim::Simulator& s) {
                        sim::FaultOptions f;
                        // No request is answered at all. The ID is then logged as an empty text
                        // and both status reads fail too, which gives the three log lines expected
                        // below.
                        f.silentAfter = 0;
                        s.setFaults(f);
                    },
                    "Cannot connect to Brevix. Please reconnect and try again",
                    true,
                    false,
                    {QStringLiteral("Logger deviceID = "), QStringLiteral("Error receiving Logger status"),
                     QStringLiteral("Error receiving Logger OVstatus")}},
        ConnectCase{"CalibrationUnreadable",
                    PortChoice::Simulator,
                    [](sim::Simulator& s) {
                        // The second request of the attempt is the calibration read.
                        sim::FaultOptions f;
                        // Only the reply to request 2 is lost. The ID read before it still
                        // succeeds, which is why the ID is shown although the box reports an
                        // error.
                        f.dropReplies = {2};
                        s.setFaults(f);
                    },
                    "Error reading calibration values",
                    true,
                    true,
                    {QStringLiteral("Logger deviceID = BRX-2417"), QStringLiteral("External memory installed")}},
        ConnectCase{"Success",
                    PortChoice::Simulator,
                    {},
                    nullptr,
                    true,
                    true,
                    {QStringLiteral("Logger deviceID = BRX-2417"), QStringLiteral("External memory installed")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain fixture for the tests without parameters. It is used again further down for the device
// settings and the lost connection.
class ConnectTest : public MainWindowFixture
{
};

// The temporary file is both offered as an extra port and stored as the last one used, so the
// window comes up with it selected and the test need not touch the list.
TEST_F(ConnectTest, PortThatCannotBeOpenedLogsTheSystemsReason)
{
    QTemporaryFile plainFile(QStringLiteral("/tmp/kvXXXXXX"));
    ASSERT_TRUE(plainFile.open());
    const QString notATty = plainFile.fileName();
    setIni(QStringLiteral("General"), QStringLiteral("ExtraPorts"), notATty);
    setIni(QStringLiteral("General"), QStringLiteral("COM-port"), notATty);
    createWindow();
    clickConnect();
    const QStringList lines = loggedLines();
    const QString prefix = QStringLiteral("COM-port %1 could not be opened: ").arg(notATty);
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
    ASSERT_NE(found, lines.end()) << lines.join(QLatin1Char('\n')).toStdString();
    // The prefix alone would satisfy the search above. A longer line proves that a reason follows
    // it.
    EXPECT_GT(found->size(), prefix.size());
    // The box says it too, under its own text, where the user is looking.
    const auto errors = boxesWithCaption(QStringLiteral("Error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QStringLiteral("Cannot open COM-port. Please check the COM-port settings and try again"));
    // The box carries the complete log line, prefix included, and not just the reason.
    EXPECT_EQ(errors[0].informativeText, *found);
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("ConnectButton"))->isEnabled());
    EXPECT_FALSE(Brevix_API::PortOpen);
}

// A failed attempt must leave the window usable: the same window connects after another entry is
// picked. The box count stays at 1, which is the box of the first click, so the second click added
// none.
TEST_F(ConnectTest, NoLoggerThenAnotherPortConnects)
{
    createWindow();
    auto* list = control<QComboBox>(QStringLiteral("ComPortEdit"));
    list->setCurrentIndex(-1);
    clickConnect();
    ASSERT_EQ(boxes.size(), 1u);
    list->setCurrentIndex(list->findText(simPort));
    clickConnect();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(Brevix_API::PortOpen);
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("LoggerIDvalue"))->text(), kDeviceId);
}

TEST_F(ConnectTest, ConnectingToAnIdleLoggerSelectsIdleAndSendsIdleAgain)
{
    createWindow();
    // Drops what was sent before the click, so that the single mode request counted below belongs
    // to the connect attempt.
    sim.clearRequests();
    clickConnect();
    EXPECT_EQ(control<ModeSelectGroup>(QStringLiteral("ModeSelect"))->itemIndex(), 0);
    // The mode number is one above the index in the group: index 0 is mode 1 here, and after a
    // lost connection the pair is -1 and 0.
    EXPECT_EQ(form().loggerMode(), 1);
    const auto setModes = requestsWith(1);
    ASSERT_EQ(setModes.size(), 1u);
    // One byte holding the mode number 1, the same value loggerMode() reports.
    EXPECT_EQ(setModes[0].payload, QByteArray(1, '\x01'));
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("EraseButton"))->isEnabled());
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("DownloadButton"))->isEnabled());
    EXPECT_TRUE(control<QAction>(QStringLiteral("MenuItem_Calibration"))->isEnabled());
    // Nothing logged for the program's own selection of Idle.
    for (const QString& line : loggedLines())
        EXPECT_FALSE(line.startsWith(QStringLiteral("Logger stopped at"))) << line.toStdString();
}

// ---- per-device settings ----

struct DeviceSettingsCase
{
    const char* name;
    // An empty list means that the section is not written at all.
    std::vector<std::pair<const char*, const char*>> keys; // in the device's section
    const char* acc;
    const char* temp;
    const char* wait;
    const char* fileName;
    // Checked twice: as the state of the check box and as the enabled state of the file name edit,
    // which follows it.
    bool toFile;
};

class DeviceSettingsTest : public MainWindowFixture, public ::testing::WithParamInterface<DeviceSettingsCase>
{
};

// The keys are written before connecting because the section is chosen by the device ID, which the
// window learns only from the logger. The expected texts are in the format of the edits: "2.5"
// comes back as "2.50".
TEST_P(DeviceSettingsTest, EditsShowTheStoredValuesAsRead)
{
    const DeviceSettingsCase& c = GetParam();
    for (const auto& [key, value] : c.keys)
        setIni(kDeviceId, QString::fromLatin1(key), QString::fromLatin1(value));
    connectWindow();
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("AccThresholdEdit"))->text(), QString::fromLatin1(c.acc));
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("TempThresholdEdit"))->text(), QString::fromLatin1(c.temp));
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("SkipCountEdit"))->text(), QString::fromLatin1(c.wait));
    EXPECT_EQ(control<FileNameEdit>(QStringLiteral("FileNameEdit"))->text(), QString::fromLatin1(c.fileName));
    EXPECT_EQ(control<QCheckBox>(QStringLiteral("Output2FileCheckBox"))->isChecked(), c.toFile);
    EXPECT_EQ(control<FileNameEdit>(QStringLiteral("FileNameEdit"))->isEnabled(), c.toFile);
}

// The rows cover defaults, stored values and odd input. A wait time of 70000 keeps its low 16
// bits: 70000 - 65536 = 4464. Large values such as 250 and 100 are shown as stored. Text that is
// no number gives the same default as a missing key, and "yes" does not count as switched on,
// while "1" does.
INSTANTIATE_TEST_SUITE_P(
    Sections, DeviceSettingsTest,
    ::testing::Values(
        DeviceSettingsCase{"MissingSection", {}, "1.00", "0.10", "30", "", false},
        DeviceSettingsCase{"StoredValues",
                           {{"AccThreshold", "2.5"},
                            {"TemperatureThreshold", "0.25"},
                            {"WaitTime", "12"},
                            {"FileName", "run1.txt"},
                            {"Output2File", "1"}},
                           "2.50",
                           "0.25",
                           "12",
                           "run1.txt",
                           true},
        DeviceSettingsCase{"WaitTimeWrapsAt16Bits", {{"WaitTime", "70000"}}, "1.00", "0.10", "4464", "", false},
        DeviceSettingsCase{
            "LimitsNotAppliedOnRead", {{"AccThreshold", "250"}, {"WaitTime", "100"}}, "250.00", "0.10", "100", "", false},
        DeviceSettingsCase{"UnreadableValuesGiveDefaults",
                           {{"AccThreshold", "abc"}, {"WaitTime", "x"}, {"Output2File", "yes"}},
                           "1.00",
                           "0.10",
                           "30",
                           "",
                           false}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the section named after the connected device counts: the 5 stored for OTHER-1 is ignored
// and the default 1.00 appears.
TEST_F(ConnectTest, SettingsOfAnotherDeviceAreNotUsed)
{
    setIni(QStringLiteral("OTHER-1"), QStringLiteral("AccThreshold"), QStringLiteral("5"));
    connectWindow();
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("AccThresholdEdit"))->text(), QStringLiteral("1.00"));
}

// ---- status fields ----

QString stampText(const QByteArray& bytes)
{
    platform::LoggerTimeStamp s;
    // The low byte of the year comes first: 0xE5 0x07 gives 229 + 7 * 256 = 2021. The casts to
    // unsigned matter where char is signed, as 0xE5 would otherwise become a negative number and
    // its sign bits would swamp the high byte.
    s.year = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8));
    s.month = static_cast<std::uint8_t>(bytes[2]);
    s.day = static_cast<std::uint8_t>(bytes[3]);
    s.hour = static_cast<std::uint8_t>(bytes[4]);
    s.minute = static_cast<std::uint8_t>(bytes[5]);
    s.second = static_cast<std::uint8_t>(bytes[6]);
    return platform::FormatTimeStamp(s);
}

struct StatusCase
{
    const char* name;
    sim::Scenario scenario;
    bool samples;   // counts shown as numbers, start stamp shown
    bool stopShown; // stop stamp shown (idle) or "---" (recording or no samples)
    // 0 for an idle logger, 1 for a recording one.
    int modeIndex;
};

class StatusFieldsTest : public MainWindowFixture, public ::testing::WithParamInterface<StatusCase>
{
protected:
    // The base class needs the scenario in its constructor, before the parameter base is built.
    // That works because GetParam() is static and the parameter is set before the fixture is
    // created.
    StatusFieldsTest()
        : MainWindowFixture(GetParam().scenario)
    {
    }
};

TEST_P(StatusFieldsTest, FieldsShowCountsAndStamps)
{
    const StatusCase& c = GetParam();
    // A recording logger's stop stamp is stored yet must not be shown.
    sim.writeEeprom(sim::eeprom::StopStamp, sim::timeStampBytes(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7))));
    connectWindow();
    EXPECT_EQ(control<ModeSelectGroup>(QStringLiteral("ModeSelect"))->itemIndex(), c.modeIndex);
    // The poll made while connecting runs before the mode is known; look after the next one.
    setPollInterval(20);
    // Waits for a request 18 on record and for the end of any running exchange, so that the fields
    // are not read in the middle of a poll.
    ASSERT_TRUE(WaitUntil([&] { return !requestsWith(18).empty() && !Brevix_API::CommBusy; }, 3000));
    const auto samples = sim.samplesTaken();
    const auto bytes = sim.bytesStored();
    const QString shownSamples = control<QLineEdit>(QStringLiteral("SampleCountStatus"))->text();
    const QString start = stampText(sim.readEeprom(sim::eeprom::StartStamp, 7));
    // Reads back the stamp written above, 4 March 2021 05:06:07, so the idle case compares the
    // field with a known time.
    const QString stop = stampText(sim.readEeprom(sim::eeprom::StopStamp, 7));

    if (c.samples) {
        EXPECT_NE(shownSamples, QStringLiteral("0"));
        // While the logger records, its counters can move on between the poll and the reading of
        // the simulator, so exact numbers are compared only for the stored recording. For a
        // running one it is enough that the count is not 0.
        if (c.scenario != sim::Scenario::Recording) {
            EXPECT_EQ(shownSamples, QString::number(samples));
            EXPECT_EQ(control<QLineEdit>(QStringLiteral("StoredBytesStatus"))->text(), QString::number(bytes));
        }
        EXPECT_EQ(control<QLineEdit>(QStringLiteral("StartDTEdit"))->text(), start);
    } else {
        EXPECT_EQ(shownSamples, QStringLiteral("0"));
        EXPECT_EQ(control<QLineEdit>(QStringLiteral("StoredBytesStatus"))->text(), QString::number(bytes));
        EXPECT_EQ(control<QLineEdit>(QStringLiteral("StartDTEdit"))->text(), QStringLiteral("---"));
    }
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("StopDTEdit"))->text(), c.stopShown ? stop : QStringLiteral("---"));
}

// Recording differs from Idle in the stop stamp and the mode index only: its start stamp is
// already shown.
INSTANTIATE_TEST_SUITE_P(Scenarios, StatusFieldsTest,
                         ::testing::Values(StatusCase{"NoSamples", sim::Scenario::Empty, false, false, 0},
                                           StatusCase{"Idle", sim::Scenario::Stored, true, true, 0},
                                           StatusCase{"Recording", sim::Scenario::Recording, true, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- lost connection ----

TEST_F(ConnectTest, ThreeFailedPollsAfterHangUpLeaveTheWindowLost)
{
    // Connects normally first, so the loss is seen by a running poll timer. The short interval
    // lets the failed polls follow each other quickly.
    connectWindow();
    setPollInterval(20);
    sim.hangUp();
    ASSERT_TRUE(WaitUntil([&] { return form().connectionLost(); }, 5000));
    // Later events change nothing: no second box, no new attempt.
    WaitUntil([] { return false; }, 200);

    const auto warnings = boxesWithCaption(QStringLiteral("Warning"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text,
              QStringLiteral("Brevix connection is lost. Restart the program if you re-connect the logger"));
    EXPECT_EQ(warnings[0].icon, QMessageBox::Warning);
    // Counts boxes of any caption, so an additional error box would be noticed as well.
    EXPECT_EQ(boxes.size(), 1u);

    EXPECT_FALSE(Brevix_API::PortOpen);
    EXPECT_FALSE(control<QTimer>(QStringLiteral("UpdateTimer"))->isActive());
    // Unlike after a failed attempt, the connection controls are disabled too: the window offers
    // no way to connect again, in line with the text of the warning.
    EXPECT_FALSE(control<QGroupBox>(QStringLiteral("ConnectionBox"))->isEnabled());
    EXPECT_FALSE(control<QGroupBox>(QStringLiteral("LoggerBox"))->isEnabled());
    EXPECT_FALSE(control<QGroupBox>(QStringLiteral("DataBox"))->isEnabled());
    EXPECT_FALSE(control<QAction>(QStringLiteral("MenuItem_Calibration"))->isEnabled());
    EXPECT_FALSE(control<QMenu>(QStringLiteral("Menu_Debug"))->menuAction()->isEnabled());
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("LoggerIDvalue"))->text(), QString());
    EXPECT_EQ(control<ModeSelectGroup>(QStringLiteral("ModeSelect"))->itemIndex(), -1);
    EXPECT_EQ(form().loggerMode(), 0);
    // Dashes, not "0", which is what a connected logger without samples shows.
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("SampleCountStatus"))->text(), QStringLiteral("-----"));
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("StoredBytesStatus"))->text(), QStringLiteral("-----"));
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("StartDTEdit"))->text(), QStringLiteral("---"));
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("StopDTEdit"))->text(), QStringLiteral("---"));
    const QStringList lines = loggedLines();
    // count() compares whole strings, so this is the complete line, and it must have been logged
    // exactly once.
    EXPECT_EQ(lines.count(QStringLiteral("Logger disconnected. COM-port will be closed: ")), 1);
}

} // namespace
} // namespace kelvane::mainwindow::testing
