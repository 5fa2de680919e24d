// Recording control: starting and stopping a recording with the words and stamps the logger
// receives, the refusal while data is in memory, the erase with and without Abort, the limits
// of the three setting edits and the output-file options.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "Brevix_API.h"
#include "FileNameEdit.h"
#include "MainWindowFixture.h"
#include "ModeSelectGroup.h"
#include "UF_EraseWait.h"

namespace kelvane::mainwindow::testing {
namespace {

const QString kDeviceId = QString::fromLatin1(sim::ScenarioDeviceId);

// The payload is one byte with the mode: 1 for idle, 2 for recording. Radio item 0 goes with mode
// 1 and item 1 with mode 2.
constexpr std::uint8_t kSetMode = 1;
constexpr std::uint8_t kEraseMemory = 5;
// The payload opens with the address in two bytes, low byte first, and the data follows from byte
// 2.
constexpr std::uint8_t kWriteEeprom = 9;
constexpr std::uint8_t kSettingsChanged = 10;

// Reads seven bytes, so the caller must pass at least that many. The year comes low byte first: E9
// 07 gives 0x07E9, 2025. The cast to an unsigned byte comes before the shift and the OR because
// char may be signed, and a negative low byte would set all the upper bits.
platform::LoggerTimeStamp stampFrom(const QByteArray& bytes)
{
    platform::LoggerTimeStamp s;
    s.year = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8));
    s.month = static_cast<std::uint8_t>(bytes[2]);
    s.day = static_cast<std::uint8_t>(bytes[3]);
    s.hour = static_cast<std::uint8_t>(bytes[4]);
    s.minute = static_cast<std::uint8_t>(bytes[5]);
    s.second = static_cast<std::uint8_t>(bytes[6]);
    return s;
}

int eepromAddress(const sim::ReceivedRequest& r)
{
    return static_cast<std::uint8_t>(r.payload[0]) | (static_cast<std::uint8_t>(r.payload[1]) << 8);
}

// Valid only for a write that carries a 16-bit value after its address, so not for the time
// stamps; the payload needs four bytes.
int word(const sim::ReceivedRequest& r)
{
    return static_cast<std::uint8_t>(r.payload[2]) | (static_cast<std::uint8_t>(r.payload[3]) << 8);
}

// ---- start ----

struct StartCase
{
    const char* name;
    const char* acc; // typed into the edits (nullptr: left as restored)
    const char* temp;
    const char* wait;
    int accWord;
    // About 246.15 per degree, rounded: 1.5 gives 369 and 100 gives 24615.
    int tempWord;
    // The wait time counts 750 per minute: 30 minutes give 22500 and 87 give 65250, while 88 would
    // give 66000 and no longer fit in 16 bits. A wait of 0 is sent as 16.
    int waitWord;
};

// The fixture already is a googletest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base. The leading :: is needed because the enclosing
// namespace is itself called testing.
class StartRecordingTest : public MainWindowFixture, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(StartRecordingTest, SettingsStampAndModeReachTheLoggerInOrder)
{
    const StartCase& c = GetParam();
    connectWindow();
    if (c.acc)
        typeInto(QStringLiteral("AccThresholdEdit"), QString::fromLatin1(c.acc));
    if (c.temp)
        typeInto(QStringLiteral("TempThresholdEdit"), QString::fromLatin1(c.temp));
    if (c.wait)
        typeInto(QStringLiteral("SkipCountEdit"), QString::fromLatin1(c.wait));
    // Forgets the traffic of connecting, so the list starts with the click on the second radio
    // item.
    sim.clearRequests();

    clickMode(1);

    // SettingsChanged, then each setting written and confirmed, the start stamp, SetMode 2.
    std::vector<std::pair<int, int>> writes; // address, 16-bit word
    // One number per request, so that the order can be compared in one go: a write is 1000 plus
    // its address, SetMode is 100 plus the mode, and SettingsChanged stays 10. Other commands,
    // such as a status poll in between, are left out.
    std::vector<int> sequence;
    platform::LoggerTimeStamp sent;
    for (const auto& r : sim.requests()) {
        if (r.cmd == kWriteEeprom) {
            sequence.push_back(1000 + eepromAddress(r));
            // The stamp is seven bytes long and depends on the clock, so it is decoded for later
            // comparison instead of joining the fixed words. mid(2) skips the address.
            if (eepromAddress(r) == sim::eeprom::StartStamp)
                sent = stampFrom(r.payload.mid(2));
            else
                writes.emplace_back(eepromAddress(r), word(r));
        } else if (r.cmd == kSettingsChanged || r.cmd == kSetMode) {
            sequence.push_back(r.cmd == kSetMode ? 100 + r.payload[0] : r.cmd);
        }
    }
    // SettingsChanged opens the series and follows each of the three settings, four times in all.
    // The stamp has none after it: 102, SetMode with mode 2, must come directly next.
    const std::vector<int> expectedSequence = {kSettingsChanged,
                                               1000 + sim::eeprom::AccThreshold,
                                               kSettingsChanged,
                                               1000 + sim::eeprom::TempThreshold,
                                               kSettingsChanged,
                                               1000 + sim::eeprom::WaitTime,
                                               kSettingsChanged,
                                               1000 + sim::eeprom::StartStamp,
                                               102};
    EXPECT_EQ(sequence, expectedSequence);
    const std::vector<std::pair<int, int>> expectedWrites = {{sim::eeprom::AccThreshold, c.accWord},
                                                             {sim::eeprom::TempThreshold, c.tempWord},
                                                             {sim::eeprom::WaitTime, c.waitWord}};
    EXPECT_EQ(writes, expectedWrites);

    // The stamp logged is the stamp sent, taken from the PC clock.
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("Logger started at: ") + platform::FormatTimeStamp(sent)));
    const QDateTime sentTime(QDate(sent.year, sent.month, sent.day), QTime(sent.hour, sent.minute, sent.second));
    EXPECT_LE(std::abs(sentTime.secsTo(QDateTime::currentDateTime())), 5);

    EXPECT_EQ(sim.mode(), 2);
    EXPECT_EQ(form().loggerMode(), 2);
    EXPECT_EQ(control<ModeSelectGroup>(QStringLiteral("ModeSelect"))->itemIndex(), 1);
    for (const char* name : {"DownloadButton", "EraseButton"})
        EXPECT_FALSE(control<QPushButton>(QString::fromLatin1(name))->isEnabled()) << name;
    for (const char* name : {"SkipCountEdit", "AccThresholdEdit", "TempThresholdEdit"})
        EXPECT_FALSE(control<QLineEdit>(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_FALSE(control<QAction>(QStringLiteral("MenuItem_Calibration"))->isEnabled());
    EXPECT_TRUE(boxes.empty());
}

// UpperLimits types 250 for the acceleration, which the edit cuts to 100.00 before the value is
// converted. Defaults types nothing and so checks the values the window restored.
INSTANTIATE_TEST_SUITE_P(Settings, StartRecordingTest,
                         ::testing::Values(StartCase{"Defaults", nullptr, nullptr, nullptr, 815, 25, 22500},
                                           StartCase{"LowerLimits", "0", "0", "0", 8, 0, 16},
                                           StartCase{"UpperLimits", "250", "100", "87", 16013, 24615, 65250},
                                           StartCase{"HalfwayValues", "2.5", "1.5", "5", 2039, 369, 3750}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a start or stop the logger did not take ----

struct RefusedStartCase
{
    const char* name;
    int refusedCommand;
    // The step's name as the log line gives it. It is not always the command's: a refused EEPROM
    // write is reported under the setting being written.
    const char* step;
    bool settingsSent; // any setting reached the logger before the refusal
};

class RefusedStartTest : public MainWindowFixture, public ::testing::WithParamInterface<RefusedStartCase>
{
};

// Refuses one command at a time and follows it through: the log names the step, no SetMode 2 goes
// out after an earlier failure, and the radio group falls back to idle.
TEST_P(RefusedStartTest, SaysWhichStepFailedAndDoesNotClaimTheStart)
{
    const RefusedStartCase& c = GetParam();
    connectWindow();
    sim.clearRequests();
    sim::FaultOptions faults;
    faults.nackCommand = c.refusedCommand;
    // Set only after connecting, so that the refusal meets the start and not the commands of the
    // connection.
    sim.setFaults(faults);

    clickMode(1);

    const QStringList lines = loggedLines();
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("Logger started at: "))) << line.toStdString();
    const QString prefix = QStringLiteral("Logger not started: %1 failed: ").arg(QString::fromLatin1(c.step));
    const auto failed = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
    ASSERT_NE(failed, lines.end()) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(failed->size(), prefix.size()) << "the error text follows";
    // Nothing after the failed step went out: no recording with settings the logger lacks.
    bool modeTwo = false;
    // The simulator also lists requests it refused. When SetMode itself is the refused command, a
    // SetMode 2 is therefore rightly in the list, and the last condition leaves that case out.
    for (const auto& r : sim.requests())
        modeTwo = modeTwo || (r.cmd == kSetMode && r.payload == QByteArray(1, '\x02') && c.refusedCommand != kSetMode);
    EXPECT_FALSE(modeTwo);
    EXPECT_EQ(!requestsWith(kWriteEeprom).empty(), c.settingsSent);
    EXPECT_EQ(sim.mode(), 1);
    sim.setFaults({});
    EXPECT_TRUE(WaitUntil([&] { return control<ModeSelectGroup>(QStringLiteral("ModeSelect"))->itemIndex() == 0; }, 3000));
}

// The cases stop the start at its beginning, at the first setting and at the end. The refused
// write names WriteAccThreshold because that setting is written first.
INSTANTIATE_TEST_SUITE_P(Steps, RefusedStartTest,
                         ::testing::Values(RefusedStartCase{"SettingsChanged", kSettingsChanged, "SettingsChanged", false},
                                           RefusedStartCase{"SettingWrite", kWriteEeprom, "WriteAccThreshold", true},
                                           RefusedStartCase{"ModeChange", kSetMode, "SetMode", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class StartStampTest : public MainWindowFixture
{
};

TEST_F(StartStampTest, StartStampIsTakenAfterTheSettingsWentOut)
{
    connectWindow();
    sim.clearRequests();
    // Slow acknowledgements: once the wait time is in the logger, hold everything up for 2 s
    // before the stamp goes out.
    QDateTime heldUntil;
    // With interval 0 this fires on each pass of the event loop. It relies on the start handling
    // events while it waits for acknowledgements; otherwise the slot would not run before the
    // stamp goes out.
    QTimer stall;
    stall.setInterval(0);
    QObject::connect(&stall, &QTimer::timeout, [&] {
        bool waitWritten = false;
        for (const auto& r : requestsWith(kWriteEeprom)) {
            // Once the stamp is out, holding up comes too late; a heldUntil still invalid then
            // fails the assertion after the click.
            if (eepromAddress(r) == sim::eeprom::StartStamp)
                return;
            waitWritten = waitWritten || eepromAddress(r) == sim::eeprom::WaitTime;
        }
        if (!waitWritten || heldUntil.isValid())
            return;
        // Blocks the thread the window runs in, so the program cannot go on. 2.1 s is more than
        // the second of tolerance below: a stamp taken before the hold would be at least 2 s old
        // at its end.
        QThread::msleep(2100);
        heldUntil = QDateTime::currentDateTime();
        stall.stop();
    });
    stall.start();
    clickMode(1);
    stall.stop();
    ASSERT_TRUE(heldUntil.isValid());

    platform::LoggerTimeStamp sent;
    for (const auto& r : requestsWith(kWriteEeprom))
        if (eepromAddress(r) == sim::eeprom::StartStamp)
            sent = stampFrom(r.payload.mid(2));
    ASSERT_NE(sent.year, 0);
    const QDateTime sentTime(QDate(sent.year, sent.month, sent.day), QTime(sent.hour, sent.minute, sent.second));
    // The stamp has whole seconds: it may be up to one second before the moment it was read.
    EXPECT_GE(sentTime.secsTo(heldUntil), -5);
    // Example: the hold ends at 12:00:10.4. A stamp read right afterwards is 12:00:10 and passes
    // with 0; one read before the hold, at 12:00:08.3, is 12:00:08 and fails with 2.
    EXPECT_LE(sentTime.secsTo(heldUntil), 1)
        << "stamp " << sentTime.toString().toStdString() << ", settings done " << heldUntil.toString().toStdString();
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("Logger started at: ") + platform::FormatTimeStamp(sent)));
}

// ---- stop ----

class StopRecordingTest : public MainWindowFixture
{
protected:
    StopRecordingTest()
        : MainWindowFixture(sim::Scenario::Recording)
    {
    }
};

TEST_F(StopRecordingTest, StopLogsStartStampCountsAndTheStopStampWritten)
{
    connectWindow();
    ASSERT_EQ(control<ModeSelectGroup>(QStringLiteral("ModeSelect"))->itemIndex(), 1);
    const platform::LoggerTimeStamp start = stampFrom(sim.readEeprom(sim::eeprom::StartStamp, 7));

    clickMode(0);

    EXPECT_EQ(sim.mode(), 1);
    const auto modes = requestsWith(kSetMode);
    ASSERT_FALSE(modes.empty());
    // The requests were not cleared after connecting, so this also requires that no SetMode with
    // another mode went out before.
    EXPECT_EQ(modes.front().payload, QByteArray(1, '\x01'));
    std::vector<sim::ReceivedRequest> stopWrites;
    for (const auto& r : requestsWith(kWriteEeprom)) {
        if (eepromAddress(r) == sim::eeprom::StopStamp)
            stopWrites.push_back(r);
    }
    ASSERT_EQ(stopWrites.size(), 1u);
    const platform::LoggerTimeStamp stop = stampFrom(stopWrites[0].payload.mid(2));

    const QStringList lines = loggedLines();
    const QStringList expected = {
        QStringLiteral("Recording was started at :") + platform::FormatTimeStamp(start),
        QStringLiteral("Number of samples taken by logger = ") + QString::number(sim.samplesTaken()),
        QStringLiteral("Number of bytes stored in logger = ") + QString::number(sim.bytesStored()),
        QStringLiteral("Logger stopped at: ") + platform::FormatTimeStamp(stop),
    };
    const qsizetype at = lines.indexOf(expected[0]);
    ASSERT_GE(at, 0) << lines.join(QLatin1Char('\n')).toStdString();
    // Takes four lines from the place of the first, so the order counts and no other line may come
    // between them.
    EXPECT_EQ(lines.mid(at, 4), expected);
    EXPECT_EQ(form().loggerMode(), 1);
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("EraseButton"))->isEnabled());
    EXPECT_TRUE(control<QAction>(QStringLiteral("MenuItem_Calibration"))->isEnabled());
}

// The counterpart of a refused start: the recording runs on, so the mode must stay 2 in the logger
// and the form, and the radio group must be back on item 1 when the click returns.
TEST_F(StopRecordingTest, RefusedStopSaysSoAndWritesNoStopStamp)
{
    connectWindow();
    ASSERT_EQ(control<ModeSelectGroup>(QStringLiteral("ModeSelect"))->itemIndex(), 1);
    sim.clearRequests();
    sim::FaultOptions faults;
    faults.nackCommand = kSetMode;
    sim.setFaults(faults);

    clickMode(0);

    const QStringList lines = loggedLines();
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("Logger stopped at: "))) << line.toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("Logger not stopped: SetMode failed: "));
    })) << lines.join(QLatin1Char('\n')).toStdString();
    for (const auto& r : requestsWith(kWriteEeprom))
        EXPECT_NE(eepromAddress(r), sim::eeprom::StopStamp);
    EXPECT_EQ(sim.mode(), 2);
    EXPECT_EQ(form().loggerMode(), 2);
    EXPECT_EQ(control<ModeSelectGroup>(QStringLiteral("ModeSelect"))->itemIndex(), 1);
}

// ---- refusal ----

class StoredDataTest : public MainWindowFixture
{
protected:
    StoredDataTest()
        : MainWindowFixture(sim::Scenario::Stored)
    {
    }
};

// The click selects item 1 and its handler refuses, selecting item 0 from inside. That nested
// change is handled like a click on idle, so SetMode 1 reaches the logger although nothing was
// started.
TEST_F(StoredDataTest, StartWithDataInMemoryIsRefusedAndIdleStaysSelected)
{
    connectWindow();
    clickMode(1);

    const auto errors = boxesWithCaption(QStringLiteral("Error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QStringLiteral("Brevix memory is not empty. You must erase memory first before "
                                             "starting a new recording."));
    EXPECT_EQ(errors[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("Logger not empty: ")));
    EXPECT_EQ(control<ModeSelectGroup>(QStringLiteral("ModeSelect"))->itemIndex(), 0);
    EXPECT_EQ(form().loggerMode(), 1);
    EXPECT_EQ(sim.mode(), 1);
    // Neither a setting nor the start stamp may have gone out: the memory has to be checked before
    // the first write.
    EXPECT_TRUE(requestsWith(kWriteEeprom).empty());
    EXPECT_TRUE(requestsWith(kSettingsChanged).empty());
    for (const auto& r : requestsWith(kSetMode))
        EXPECT_EQ(r.payload, QByteArray(1, '\x01'));
    EXPECT_FALSE(requestsWith(kSetMode).empty()); // the nested idle branch
}

// ---- erase ----

struct EraseCase
{
    const char* name;
    QMessageBox::StandardButton answer; // to the erase question
    bool abort;                         // press Abort in the progress window and confirm
    bool sent;
    // Also true for an abort: the command had gone out by then, and the line is logged all the
    // same.
    bool logged;
};

class EraseTest : public MainWindowFixture, public ::testing::WithParamInterface<EraseCase>
{
protected:
    EraseTest()
        : MainWindowFixture(sim::Scenario::Stored)
    {
    }
};

TEST_P(EraseTest, EraseFollowsTheAnswers)
{
    const EraseCase& c = GetParam();
    sim::DeviceTiming timing = sim.timing();
    // 20 s is beyond the 10 s limit checked below, so an aborted case passes only if Abort ended
    // the wait. 300 ms is long enough for the probe, which looks every 20 ms, to see the window.
    timing.eraseMs = c.abort ? 20000 : 300;
    sim.setTiming(timing);
    connectWindow();
    ASSERT_GT(sim.bytesStored(), 0);

    setAnswerer([&c](const platform::MessageRequest& r) {
        // Only the erase question has a Yes button, which is how the two boxes are told apart.
        if (r.buttons.testFlag(QMessageBox::Yes))
            return c.answer;
        return QMessageBox::Ok; // the Abort confirmation
    });

    bool sawHeld = false;
    bool sawWindow = false;
    // The click on Erase returns only when the erase is over or given up, so a timer has to look
    // at the window from inside that wait.
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        auto* wait = form().findChild<dialogs::TEraseWaitForm*>();
        if (!wait || !wait->isVisible())
            return;
        sawWindow = true;
        // Assigned anew at each sight of the window, so the last look counts: link held, logger
        // box and debug menu disabled, CommBusy set.
        sawHeld = form().linkHeld() && !form().findChild<QGroupBox*>(QStringLiteral("LoggerBox"))->isEnabled()
                  && !form().findChild<QMenu*>(QStringLiteral("Menu_Debug"))->menuAction()->isEnabled()
                  && Brevix_API::CommBusy;
        if (c.abort)
            wait->findChild<QPushButton*>(QStringLiteral("AbortButton"))->click();
    });
    probe.start();
    QElapsedTimer clock;
    clock.start();
    control<QPushButton>(QStringLiteral("EraseButton"))->click();
    probe.stop();

    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(requestsWith(kEraseMemory).size(), c.sent ? 1u : 0u);
    EXPECT_EQ(sawWindow, c.sent);
    EXPECT_EQ(sawHeld, c.sent);
    EXPECT_EQ(loggedLines().contains(QStringLiteral("Logger memory erased")), c.logged);
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("EraseButton"))->isEnabled());
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("DownloadButton"))->isEnabled());
    EXPECT_TRUE(control<QGroupBox>(QStringLiteral("LoggerBox"))->isEnabled());
    EXPECT_FALSE(form().linkHeld());
    EXPECT_FALSE(Brevix_API::CommBusy);
    // findChild also finds hidden windows, so this asks for the window to be deleted and not only
    // closed.
    EXPECT_EQ(form().findChild<dialogs::TEraseWaitForm*>(), nullptr);

    // Left out for an abort, whose simulated erase is set to take 20 s and need not have finished.
    if (c.sent && !c.abort) {
        EXPECT_EQ(sim.bytesStored(), 0);
        // The next poll shows the empty memory.
        ASSERT_TRUE(WaitUntil(
            [&] { return control<QLineEdit>(QStringLiteral("StoredBytesStatus"))->text() == QStringLiteral("0"); }, 3000));
    }
    if (!c.sent) {
        EXPECT_GT(sim.bytesStored(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, EraseTest,
                         ::testing::Values(EraseCase{"Confirmed", QMessageBox::Yes, false, true, true},
                                           EraseCase{"Aborted", QMessageBox::Yes, true, true, true},
                                           EraseCase{"Declined", QMessageBox::No, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the logger erases, the window is shown; what happens when the cable goes or the
// program is closed in the meantime.
class EraseInterruptedTest : public MainWindowFixture
{
protected:
    EraseInterruptedTest()
        : MainWindowFixture(sim::Scenario::Stored)
    {
    }

    // Clicks "Erase" (answering Yes) and runs `whileWaiting` once the progress window is up.
    void eraseAnd(const std::function<void()>& whileWaiting)
    {
        sim::DeviceTiming timing = sim.timing();
        // Far longer than the limits the tests check, so only the interruption can end the wait in
        // time.
        timing.eraseMs = 20000;
        sim.setTiming(timing);
        connectWindow();
        bool done = false;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
            auto* wait = window ? window->findChild<dialogs::TEraseWaitForm*>() : nullptr;
            if (done || !wait || !wait->isVisible())
                return;
            // Set before the call, because the action may handle events itself and let this timer
            // fire again; the action must run once only.
            done = true;
            whileWaiting();
        });
        probe.start();
        clock.start();
        control<QPushButton>(QStringLiteral("EraseButton"))->click();
        probe.stop();
        EXPECT_TRUE(done);
    }

    QElapsedTimer clock;
};

TEST_F(EraseInterruptedTest, EscapeOnTheWaitWindowAsksAndEndsTheWaitLikeAbort)
{
    int asked = 0;
    setAnswerer([&asked](const platform::MessageRequest& r) {
        if (r.buttons.testFlag(QMessageBox::Yes))
            return QMessageBox::Yes; // the erase question
        ++asked;
        return QMessageBox::Ok; // the Abort confirmation
    });
    eraseAnd([this] { QTest::keyClick(window->findChild<dialogs::TEraseWaitForm*>(), Qt::Key_Escape); });
    EXPECT_LT(clock.elapsed(), 10000); // the logger would acknowledge after 20 s
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(Brevix_API::CommBusy);
    EXPECT_FALSE(form().linkHeld());
    EXPECT_TRUE(control<QGroupBox>(QStringLiteral("LoggerBox"))->isEnabled());
    EXPECT_EQ(form().findChild<dialogs::TEraseWaitForm*>(), nullptr);
}

TEST_F(EraseInterruptedTest, UnpluggedLoggerEndsTheWaitWithoutClaimingSuccess)
{
    // The link is cut from inside the wait. No acknowledgement can come any more, and the log must
    // say that the erase is unconfirmed.
    eraseAnd([this] { sim.hangUp(); });
    EXPECT_LT(clock.elapsed(), 5000);
    const QStringList lines = loggedLines();
    EXPECT_FALSE(lines.contains(QStringLiteral("Logger memory erased")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Logger memory erase not confirmed: the connection was lost")));
    EXPECT_FALSE(Brevix_API::CommBusy);
    // The polls then find the link gone, as for any unplugged logger.
    setPollInterval(20);
    // Polling every 20 ms, the window should notice the loss well inside 5 s, and it must warn
    // once only.
    ASSERT_TRUE(WaitUntil([&] { return form().connectionLost(); }, 5000));
    EXPECT_EQ(boxesWithCaption(QStringLiteral("Warning")).size(), 1u);
}

TEST_F(EraseInterruptedTest, ClosingTheProgramEndsTheWaitAndThenCloses)
{
    // Closes the window while its own click on Erase is still being handled and has to unwind;
    // hence the wait for it to disappear.
    eraseAnd([this] { form().close(); });
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_TRUE(WaitUntil([&] { return !form().isVisible(); }, 3000));
    EXPECT_EQ(form().statusForm(), nullptr);
    EXPECT_FALSE(Brevix_API::PortOpen);
    const QStringList log = logFileLines();
    const qsizetype erased = log.indexOf(QStringLiteral("Logger memory erased"));
    ASSERT_GE(erased, 0);
    // The session line must follow directly. value() gives an empty string past the end, so a
    // missing line fails the check instead of stopping the program.
    EXPECT_TRUE(log.value(erased + 1).startsWith(QStringLiteral("Kelvane session stopped at: ")));
    EXPECT_TRUE(iniHasKey(QStringLiteral("LoggerForm"), QStringLiteral("PosX")));
}

// ---- the three edits ----

struct EditCase
{
    const char* name;
    const char* edit;
    const char* typed;
    // Shown and logged texts are padded, the stored one is not: 5 minutes are shown as " 5",
    // stored as "5" and logged as " 5[min]".
    const char* shown;
    const char* key;
    const char* stored;
    const char* logged;
};

class SettingEditTest : public MainWindowFixture, public ::testing::WithParamInterface<EditCase>
{
};

TEST_P(SettingEditTest, ValueIsClampedShownStoredAndLogged)
{
    const EditCase& c = GetParam();
    connectWindow();
    typeInto(QString::fromLatin1(c.edit), QString::fromLatin1(c.typed));
    EXPECT_EQ(control<QLineEdit>(QString::fromLatin1(c.edit))->text(), QString::fromUtf8(c.shown));
    EXPECT_EQ(iniValue(kDeviceId, QString::fromLatin1(c.key)), QString::fromUtf8(c.stored));
    // fromUtf8 because the temperature lines contain a degree sign, two bytes in UTF-8 that
    // Latin-1 would read as two characters.
    EXPECT_TRUE(loggedLines().contains(QString::fromUtf8(c.logged)))
        << c.logged << "\nlog:\n"
        << loggedLines().join(QLatin1Char('\n')).toStdString();
    // Nothing goes to the logger for an edit.
    for (int code : commandCodes())
        EXPECT_TRUE(code == 2 || code == 18 || code == 8) << code; // only the status poll
}

// Text that is no number is treated per edit: the wait time keeps its old 30, the acceleration
// falls to its lower limit 0.01 and the temperature to 0.00. 1e40 is a number, though beyond a
// float, so it is cut to the upper limit 100.00, whereas inf counts as no number and gives 0.01.
INSTANTIATE_TEST_SUITE_P(
    Limits, SettingEditTest,
    ::testing::Values(
        EditCase{"WaitAboveMax", "SkipCountEdit", "100", "87", "WaitTime", "87", "Skip count set at : 87[min]"},
        EditCase{"WaitZero", "SkipCountEdit", "0", " 0", "WaitTime", "0", "Skip count set at :  0[min]"},
        EditCase{"WaitOneDigit", "SkipCountEdit", "5", " 5", "WaitTime", "5", "Skip count set at :  5[min]"},
        EditCase{"WaitLettersRefused", "SkipCountEdit", "ab", "30", "WaitTime", "30", "Skip count set at : 30[min]"},
        EditCase{"AccZero", "AccThresholdEdit", "0", "0.01", "AccThreshold", "0.01",
                 "New acceleration threshold value set at :   0.01[m/s^2]"},
        EditCase{"AccAboveMax", "AccThresholdEdit", "250", "100.00", "AccThreshold", "100.00",
                 "New acceleration threshold value set at : 100.00[m/s^2]"},
        EditCase{"AccNotANumber", "AccThresholdEdit", "x1", "0.01", "AccThreshold", "0.01",
                 "New acceleration threshold value set at :   0.01[m/s^2]"},
        EditCase{"AccInRange", "AccThresholdEdit", "2.5", "2.50", "AccThreshold", "2.50",
                 "New acceleration threshold value set at :   2.50[m/s^2]"},
        EditCase{"TempZeroShowsLowerLimitAsZero", "TempThresholdEdit", "0", "0.00", "TemperatureThreshold", "0.00",
                 "New temperature threshold value set at :  0.00[\u00B0C]"},
        EditCase{"TempAboveMax", "TempThresholdEdit", "250", "100.00", "TemperatureThreshold", "100.00",
                 "New temperature threshold value set at : 100.00[\u00B0C]"},
        EditCase{"TempInRange", "TempThresholdEdit", "0.25", "0.25", "TemperatureThreshold", "0.25",
                 "New temperature threshold value set at :  0.25[\u00B0C]"},
        // Words a number parser knows are no settings: they count as any other non-number.
        EditCase{"AccNan", "AccThresholdEdit", "nan", "0.01", "AccThreshold", "0.01",
                 "New acceleration threshold value set at :   0.01[m/s^2]"},
        EditCase{"AccInfinity", "AccThresholdEdit", "inf", "0.01", "AccThreshold", "0.01",
                 "New acceleration threshold value set at :   0.01[m/s^2]"},
        EditCase{"AccMinusInfinity", "AccThresholdEdit", "-infinity", "0.01", "AccThreshold", "0.01",
                 "New acceleration threshold value set at :   0.01[m/s^2]"},
        EditCase{"AccBeyondFloat", "AccThresholdEdit", "1e40", "100.00", "AccThreshold", "100.00",
                 "New acceleration threshold value set at : 100.00[m/s^2]"},
        EditCase{"TempNan", "TempThresholdEdit", "NaN", "0.00", "TemperatureThreshold", "0.00",
                 "New temperature threshold value set at :  0.00[\u00B0C]"},
        EditCase{"TempInfinity", "TempThresholdEdit", "+Inf", "0.00", "TemperatureThreshold", "0.00",
                 "New temperature threshold value set at :  0.00[\u00B0C]"}),
    [](const auto& info) { return std::string(info.param.name); });

class EditAtCloseTest : public MainWindowFixture
{
};

TEST_F(EditAtCloseTest, EditStillBeingTypedIsNotStoredAtClose)
{
    connectWindow();
    typeInto(QStringLiteral("AccThresholdEdit"), QStringLiteral("2.5"));
    // Makes sure a known value is in the ini file, so that the check after closing can tell an
    // unchanged entry from a rewritten one.
    ASSERT_EQ(iniValue(kDeviceId, QStringLiteral("AccThreshold")), QStringLiteral("2.50"));
    // "0." on the way to "0.5": leaving it now would store the lower limit, 0.01.
    auto* edit = control<QLineEdit>(QStringLiteral("AccThresholdEdit"));
    edit->setFocus();
    edit->selectAll();
    // Typed without Return, so the edit is still unfinished when the window closes. The selection
    // above makes the text replace 2.50 instead of adding to it.
    QTest::keyClicks(edit, QStringLiteral("0."));
    closeWindow();
    EXPECT_EQ(iniValue(kDeviceId, QStringLiteral("AccThreshold")), QStringLiteral("2.50"));
    EXPECT_FALSE(logFileLines().contains(QStringLiteral("New acceleration threshold value set at :   0.01[m/s^2]")));
}

// ---- output-file options ----

class OutputOptionsTest : public MainWindowFixture
{
};

TEST_F(OutputOptionsTest, CheckBoxesStoreTheFlagAndGateTheFileName)
{
    connectWindow();
    auto* toFile = control<QCheckBox>(QStringLiteral("Output2FileCheckBox"));
    auto* rescue = control<QCheckBox>(QStringLiteral("RescueDownloadCheckBox"));
    auto* name = control<FileNameEdit>(QStringLiteral("FileNameEdit"));

    toFile->setChecked(true); // by the program: the handler runs all the same
    EXPECT_EQ(iniValue(kDeviceId, QStringLiteral("Output2File")), QStringLiteral("1"));
    EXPECT_TRUE(name->isEnabled());

    // Removed so that the 1 found next can only come from the rescue box.
    removeIni(kDeviceId, QStringLiteral("Output2File"));
    rescue->setChecked(true); // the rescue box writes the output flag, not its own
    EXPECT_EQ(iniValue(kDeviceId, QStringLiteral("Output2File")), QStringLiteral("1"));

    toFile->click();
    EXPECT_FALSE(toFile->isChecked());
    EXPECT_EQ(iniValue(kDeviceId, QStringLiteral("Output2File")), QStringLiteral("0"));
    // The file name goes by the output box: clearing it is enough, with the rescue box not touched
    // since it was checked.
    EXPECT_FALSE(name->isEnabled());
}

TEST_F(OutputOptionsTest, FileNameTypedOrChosenIsStoredAndLogged)
{
    connectWindow();
    // The file name edit takes keys only while enabled, so the output option is switched on first.
    control<QCheckBox>(QStringLiteral("Output2FileCheckBox"))->setChecked(true);
    auto* name = control<FileNameEdit>(QStringLiteral("FileNameEdit"));

    name->lineEdit()->setFocus();
    QTest::keyClicks(name->lineEdit(), QStringLiteral("typed.txt"));
    QTest::keyClick(name->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(iniValue(kDeviceId, QStringLiteral("FileName")), QStringLiteral("typed.txt"));
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("Save downloaded data to: typed.txt")));

    const QString chosen = workDir.filePath(QStringLiteral("chosen.txt"));
    // Answers in place of a file dialog, so browse() can run without anyone at the screen.
    name->setChooser([&](QWidget*, const QString&) { return chosen; });
    name->browse();
    EXPECT_EQ(name->text(), chosen);
    EXPECT_EQ(iniValue(kDeviceId, QStringLiteral("FileName")), chosen);
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("Save downloaded data to: ") + chosen));
}

} // namespace
} // namespace kelvane::mainwindow::testing
