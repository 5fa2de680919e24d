// The maintenance, calibration, help, view and file menus of the real main window, offscreen,
// against the simulated logger: the raw dump file, the external-memory test, status and
// reset items, the dialogs they open, the View check marks, and what is refused while
// another operation uses the logger.
#include <functional>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QImage>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include "Brevix_API.h"
#include "KelvaneVersion.h"
#include "MainWindowFixture.h"
#include "SettingsFile.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_Calibrate.h"
#include "UF_Manual.h"
#include "UF_StatusMsg.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

namespace kelvane::mainwindow::testing {
namespace {

// Runs the main window's menu items against a simulated logger and compares what they leave
// behind: log lines, message boxes, requests the simulator received, memory contents and the raw
// dump file. MenusTest adds to the fixture the lookup of items by object name and a timer that
// closes modal dialogs. An item's work may run its own event loop inside trigger(), so whatever
// must happen meanwhile is armed on a timer beforehand. Settings that a window takes up at its
// start are written before createWindow() or connectWindow(). Log checks take a mark first and
// compare only the lines added after it.
constexpr std::uint8_t ReadMemoryBlockCmd = 3;
constexpr std::uint8_t ResetCmd = 6;
constexpr std::uint8_t WriteEepromCmd = 9;
constexpr std::uint8_t WriteExtMemoryCmd = 12;
constexpr std::uint8_t GetStatusCmd = 15;
// One block fills four lines of the dump, 64 / 16, on which the expected sizes below rest.
constexpr int BlockBytes = 64;

// A relative name, so the tests and the program meet in the current directory.
const QString RawDump = QStringLiteral("RawData.txt");

// The dump text of `bytes` written independently of the program: 16 bytes a line, each as two
// upper-case hex digits and a blank, CR LF.
QByteArray dumpLines(const QByteArray& bytes)
{
    QByteArray text;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Without the cast a byte such as 0xFF could be negative as a char and not print as FF;
        // the padding turns 5 into "05".
        text += QByteArray::number(static_cast<unsigned char>(bytes[i]), 16).rightJustified(2, '0').toUpper() + ' ';
        // A line ends after its sixteenth byte (i = 15, 31, ...), so whole blocks always finish
        // with a line end.
        if (i % 16 == 15)
            text += "\r\n";
    }
    return text;
}

// Receives what the program hands to the system's web browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this by its name, given as a string, so it has to stay a slot with
    // this name and a QUrl argument.
    void openUrl(const QUrl& url) { urls.append(url); }
};

class MenusTest : public MainWindowFixture
{
protected:
    explicit MenusTest(sim::Scenario scenario = sim::Scenario::Empty)
        : MainWindowFixture(scenario)
    {
    }

    void TearDown() override
    {
        // The closer goes before the fixture is taken down, so that no late tick can run its
        // callback. Deleting null is harmless when no dialog was awaited.
        delete m_modalCloser;
        MainWindowFixture::TearDown();
    }

    QAction* action(const char* name) const { return control<QAction>(QLatin1String(name)); }
    // The tests look at the results right after this call, so they count on the item's work being
    // over when it returns. A failed assertion here ends only this helper; the test itself goes
    // on.
    void trigger(const char* name) const
    {
        QAction* item = action(name);
        ASSERT_NE(item, nullptr);
        item->trigger();
    }
    QMenu* menu(const char* name) const { return control<QMenu>(QLatin1String(name)); }

    /// Lines logged from `mark` (a loggedLines().size() taken earlier) on.
    QStringList loggedSince(qsizetype mark) const { return loggedLines().mid(mark); }

    QByteArray rawDump() const
    {
        // A file that cannot be opened gives a marker text, so it is not mistaken for an empty
        // dump.
        QFile file(RawDump);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    /// Closes the next modal dialog as soon as it is up and `ready` says so (its show sequence
    /// talks to the logger and lets timers in), after `inspect` has seen it; `inspect` may close
    /// it itself.
    void closeNextModal(std::function<void(QDialog&)> inspect = {}, std::function<bool(QDialog&)> ready = {})
    {
        // Only one closer exists at a time; one still waiting from an earlier call is dropped.
        delete m_modalCloser;
        // Must be armed before the item is triggered: a modal dialog keeps trigger() from
        // returning, and only a timer inside its event loop can then reach it.
        m_modalCloser = new QTimer;
        m_modalCloser->setInterval(10);
        QObject::connect(m_modalCloser, &QTimer::timeout, [this, inspect, ready] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Not up or not ready yet: the timer keeps running and looks again at the next tick.
            if (!dialog || !dialog->isVisible() || (ready && !ready(*dialog)))
                return;
            // Stopped before `inspect` runs, since that may let events in and a further tick would
            // count the same dialog twice.
            m_modalCloser->stop();
            ++modalsSeen;
            if (inspect)
                inspect(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        m_modalCloser->start();
    }

    // Adds up over the whole test and is not reset by closeNextModal().
    int modalsSeen = 0;

private:
    QTimer* m_modalCloser = nullptr;
};

// ---------------------------------------------------------------- what is shown when

TEST_F(MenusTest, DebugItemsFollowTheFlagAndTheConnection)
{
    const char* const debugOnly[] = {"Menu_Reset",         "Menu_DebugStatus",  "Menu_ResetStatus", "Menu_CheckExtMem",
                                     "Menu_TestExtMemory", "Menu_EraseExtChip", "Menu_SetDeviceID", "Menu_VBatTest"};
    // "yes" leaves the debug items off while "1 and more" turns them on, so the value is neither
    // read as a plain word for true nor compared as a whole with "1".
    const struct
    {
        const char* flag; // nullptr: no key
        bool debug;
    } cases[] = {{nullptr, false}, {"0", false}, {"yes", false}, {"1", true}, {"1 and more", true}};
    // Each pass changes the key first and then builds a window of its own, which is closed again
    // so that the next value meets a fresh one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag ? c.flag : "absent");
        if (c.flag)
            setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QLatin1String(c.flag));
        else
            removeIni(QStringLiteral("TALVO"), QStringLiteral("Debug"));
        createWindow();
        EXPECT_EQ(form().debugMode(), c.debug);
        for (const char* name : debugOnly)
            EXPECT_EQ(action(name)->isVisible(), c.debug) << name;
        // The raw dump is no debug-only item: it and the menu around it show whatever the flag
        // says.
        EXPECT_TRUE(action("MenuItem_DownLoadRAW")->isVisible());
        EXPECT_TRUE(menu("Menu_Debug")->menuAction()->isVisible());
        // Never having connected leaves the menu enabled; only a lost connection turns it off, as
        // the next test shows.
        EXPECT_TRUE(menu("Menu_Debug")->menuAction()->isEnabled());
        EXPECT_FALSE(action("MenuItem_Calibration")->isEnabled());
        EXPECT_FALSE(action("MenuItem_OnlineHelp")->isVisible());
        EXPECT_FALSE(action("MenuItem_OnlineHelp")->isEnabled());
        EXPECT_FALSE(action("MenuItem_Contact")->isVisible());
        EXPECT_FALSE(action("MenuItem_OnlineUpdate")->isVisible());
        closeWindow();
    }
}

TEST_F(MenusTest, LostConnectionDisablesDebugAndCalibration)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    connectWindow();
    EXPECT_TRUE(action("MenuItem_Calibration")->isEnabled());
    EXPECT_TRUE(menu("Menu_Debug")->menuAction()->isEnabled());

    // With a short interval the poll soon runs into the hang-up, and the loss is noticed within
    // the wait.
    setPollInterval(20);
    sim.hangUp();
    ASSERT_TRUE(WaitUntil([this] { return form().connectionLost(); }));
    EXPECT_FALSE(menu("Menu_Debug")->menuAction()->isEnabled());
    EXPECT_FALSE(menu("Menu_Debug")->isEnabled());
    EXPECT_FALSE(action("MenuItem_Calibration")->isEnabled());
    // Help, View and File stay.
    EXPECT_TRUE(menu("MenuView")->menuAction()->isEnabled());
    EXPECT_TRUE(action("MenuItem_About")->isEnabled());
}

// ---------------------------------------------------------------- Download RAW

// 1101 blocks of data, then erased memory; blocks 1050 and 1100 begin with four and eight 0xFF
// bytes, which records may hold: only the wholly erased block 1101 ends the dump.
QByteArray longRecording()
{
    QByteArray recording;
    for (int block = 0; block < 1101; ++block) {
        QByteArray bytes(BlockBytes, '\0');
        // The mask keeps the data bytes at 0x7F or below, so 0xFF occurs only where it is put in
        // below. The factor 7 shifts the pattern from block to block (block 0 starts with 0, block
        // 1 with 7), so a skipped or repeated block shows in the comparison.
        for (int i = 0; i < BlockBytes; ++i)
            bytes[i] = char((block * 7 + i) & 0x7F);
        if (block == 1050)
            bytes.replace(0, 4, QByteArray(4, '\xFF'));
        if (block == 1100)
            bytes.replace(0, 8, QByteArray(8, '\xFF'));
        recording += bytes;
    }
    return recording;
}

struct RawDumpCase
{
    const char* name;
    QByteArray (*flash)(); // written from address 0 over the erased memory; null: none
    // Blocks read and written to the file, with the erased block that ends the dump included: 1101
    // recorded blocks make 1102.
    int blocks;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// RawDumpCase; failures then name the case instead of printing its bytes.
void PrintTo(const RawDumpCase& c, std::ostream* os)
{
    *os << c.name;
}

class RawDumpTest : public MenusTest, public ::testing::WithParamInterface<RawDumpCase>
{
};

TEST_P(RawDumpTest, Covers1024BlocksThenStopsAtTheFirstErasedOne)
{
    const RawDumpCase& c = GetParam();
    connectWindow();
    if (c.flash)
        sim.writeFlash(0, c.flash());
    // Leaves out what connecting sent, so that the reads counted below belong to the dump.
    sim.clearRequests();
    const qsizetype mark = loggedLines().size();

    // While the dump runs nothing else may talk to the logger.
    bool sawDump = false;
    // Both start as true, so the checks at the end fail unless the probe really saw them off.
    bool downloadEnabled = true;
    bool debugEnabled = true;
    QTimer probe;
    probe.setInterval(5);
    // The ticks arrive while trigger() below is still at work. The item going disabled is the sign
    // that the dump has begun.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sawDump || action("MenuItem_DownLoadRAW")->isEnabled())
            return;
        // Set before the item is triggered, so that "Status" is tried once however many ticks
        // follow.
        sawDump = true;
        downloadEnabled = control<QPushButton>(QStringLiteral("DownloadButton"))->isEnabled();
        debugEnabled = menu("Menu_Debug")->menuAction()->isEnabled();
        trigger("Menu_DebugStatus");
    });
    probe.start();
    trigger("MenuItem_DownLoadRAW");
    probe.stop();

    // The additional empty line at the end marks a dump that ran to its proper end; the tests of
    // broken-off dumps expect it to be absent.
    const QByteArray expected = dumpLines(sim.readFlash(0, c.blocks * BlockBytes)) + "\r\n";
    const QByteArray dump = rawDump();
    // A line takes 16 * 3 + 2 = 50 bytes and a block four lines; with the closing line end, 1024
    // blocks make 204802 bytes.
    EXPECT_EQ(dump.size(), qsizetype(c.blocks) * 4 * 50 + 2);
    EXPECT_TRUE(dump == expected) << "the dump differs from the memory";
    EXPECT_EQ(dump.count("\r\n"), c.blocks * 4 + 1);

    const auto reads = requestsWith(ReadMemoryBlockCmd);
    ASSERT_EQ(int(reads.size()), c.blocks);
    // Only the first request may carry 1; the loop after it starts at index 1 and expects 0 in the
    // rest.
    EXPECT_EQ(reads.front().payload, QByteArray(1, '\x01'));
    for (std::size_t i = 1; i < reads.size(); ++i)
        ASSERT_EQ(reads[i].payload, QByteArray(1, '\0')) << i;
    // The refused "Status" item sent nothing to the logger.
    EXPECT_TRUE(requestsWith(GetStatusCmd).empty());

    EXPECT_TRUE(sawDump);
    EXPECT_FALSE(downloadEnabled);
    EXPECT_FALSE(debugEnabled);
    // The refusal is the one new line, so a dump that succeeds logs nothing itself.
    EXPECT_EQ(loggedSince(mark), QStringList({"\"Status\" not started: the logger is busy"}));
    EXPECT_TRUE(action("MenuItem_DownLoadRAW")->isEnabled());
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("DownloadButton"))->isEnabled());
    EXPECT_TRUE(menu("Menu_Debug")->menuAction()->isEnabled());
    EXPECT_FALSE(form().linkHeld());
    EXPECT_TRUE(boxes.empty());
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores. longRecording is passed as a function, so its data is built when the case runs.
INSTANTIATE_TEST_SUITE_P(Memories, RawDumpTest,
                         ::testing::Values(
                             // Erased blocks inside the first 1024 do not end the dump.
                             RawDumpCase{"erased", nullptr, 1024}, RawDumpCase{"long", &longRecording, 1102}),
                         [](const ::testing::TestParamInfo<RawDumpCase>& info) { return std::string(info.param.name); });

TEST_F(MenusTest, ARawDumpThatStopsOnAFailedReadIsLoggedShownAndNotClosed)
{
    // A complete one-block dump of 0x5A bytes, 64 * 3 + 4 * 2 + 2 = 202 bytes long, easily told
    // from anything the simulated logger returns here.
    const QByteArray old = dumpLines(QByteArray(BlockBytes, '\x5A')) + "\r\n";
    const struct
    {
        int blocks; // read before the logger falls silent
        const char* where;
    } cases[] = {
        {10, "The file \"RawData.txt\" holds the blocks up to that point."},
        // Nothing read: the last dump, perhaps the last copy of a recording, stays.
        {0, "The file \"RawData.txt\" is left as it was."},
    };
    connectWindow();
    // No poll may take a request number from the dump.
    control<QTimer>(QStringLiteral("UpdateTimer"))->stop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        {
            // Written anew for each case, since a dump that read some blocks has replaced it.
            QFile file(RawDump);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(old);
        }
        sim.clearRequests();
        sim::FaultOptions faults;
        // With 10, the first ten reads are answered and the eleventh is not; with 0, the very
        // first gets no answer.
        faults.silentAfter = c.blocks;
        sim.setFaults(faults);
        boxes.clear();
        const qsizetype mark = loggedLines().size();
        trigger("MenuItem_DownLoadRAW");

        // No closing empty line: the file must not pass for a dump that reached erased memory.
        EXPECT_EQ(rawDump(), c.blocks ? dumpLines(sim.readFlash(0, c.blocks * BlockBytes)) : old);
        const QString why = QStringLiteral("No data received (TimeOut in receiving STX byte)");
        // The silent block is tried again three times, each said, before the dump gives up.
        QStringList said;
        // The message names the block being tried, counted from 1: after 10 blocks read it is
        // block 11, after none block 1.
        for (int k = 1; k <= 3; ++k)
            said << QStringLiteral("Download RAW: re-reading to block %1 (recovery %2 of 3)").arg(c.blocks + 1).arg(k);
        // The two texts go into one arg() call, which fills %2 and %3 together, so nothing inside
        // them can be taken for a place marker.
        said << QStringLiteral("Download RAW ended early after %1 blocks: %2. %3")
                    .arg(c.blocks)
                    .arg(why, QLatin1String(c.where));
        EXPECT_EQ(loggedSince(mark), said);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Warning");
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes[0].text, QStringLiteral("The raw dump is incomplete (%1): %2 blocks were read. %3")
                                     .arg(why)
                                     .arg(c.blocks)
                                     .arg(QLatin1String(c.where)));
        // The filter keeps names that contain the dump's name, hidden files included, so a
        // leftover temporary file named after it would show up here.
        EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden).filter(RawDump), QStringList(RawDump));
        EXPECT_TRUE(action("MenuItem_DownLoadRAW")->isEnabled());
        // The logger answers again for the next case and for the end of the test.
        sim.setFaults({});
    }
}

TEST_F(MenusTest, ClosingTheWindowEndsARawDumpEarly)
{
    const QByteArray old = dumpLines(QByteArray(BlockBytes, '\x5A')) + "\r\n";
    {
        QFile file(RawDump);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    connectWindow();
    bool closeAsked = false;
    QTimer closer;
    closer.setInterval(5);
    // Waits for the item to go disabled, so the window is asked to close in the middle of the
    // dump, and only once.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (closeAsked || action("MenuItem_DownLoadRAW")->isEnabled())
            return;
        closeAsked = true;
        form().close();
    });
    closer.start();
    trigger("MenuItem_DownLoadRAW");
    closer.stop();

    ASSERT_TRUE(closeAsked);
    // The dump stopped at the next block with the blocks it had, not closed as a finished one
    // (or left the old file when it had none); then the window closed.
    const auto blocks = requestsWith(ReadMemoryBlockCmd).size();
    // A finished dump of this erased memory would have taken 1024 reads.
    EXPECT_LT(blocks, 1024u);
    EXPECT_EQ(rawDump(), blocks ? dumpLines(sim.readFlash(0, qsizetype(blocks) * BlockBytes)) : old);
    // Ending the dump by closing the window is no failure, so it is not reported like a silent
    // logger.
    EXPECT_TRUE(boxesWithCaption(QStringLiteral("Warning")).empty());
    // Waited for, because close() was called from inside the running dump, which has to end first.
    EXPECT_TRUE(WaitUntil([this] { return !form().isVisible(); }));
    EXPECT_FALSE(Brevix_API::PortOpen);
}

TEST_F(MenusTest, RawDumpFileThatCannotBeWrittenIsReportedAndTheItemStaysOff)
{
    struct Case
    {
        const char* name;
        std::function<bool()> prepare;
        // Tells a failure at opening the file, before a read is sent, from one that shows only
        // when data is written.
        bool readsBlocks;
    };
    // A directory of the same name keeps the file from being created. The device /dev/full can be
    // opened but refuses writes as if the disk were full, so there the reading has already begun.
    const Case cases[] = {
        {"cannot be created", [] { return QDir().mkdir(RawDump); }, false},
#ifndef Q_OS_WIN
        // Windows has no full device to link the file to.
        {"disk full",
         [] { return QFile::exists(QStringLiteral("/dev/full")) && QFile::link(QStringLiteral("/dev/full"), RawDump); },
         true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away what the case before left, a directory or a link; the call that does not fit
        // simply fails. Removing the link does not touch the device behind it.
        QDir().rmdir(RawDump);
        QFile::remove(RawDump);
        ASSERT_TRUE(c.prepare());
        connectWindow();
        boxes.clear();
        trigger("MenuItem_DownLoadRAW");

        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(boxes[0].text.contains(RawDump)) << boxes[0].text.toStdString();
        EXPECT_EQ(!requestsWith(ReadMemoryBlockCmd).empty(), c.readsBlocks);
        EXPECT_FALSE(action("MenuItem_DownLoadRAW")->isEnabled());
        EXPECT_FALSE(form().linkHeld());

        // For the rest of the run.
        sim.clearRequests();
        // The item is disabled now and ignores the trigger, so there is neither a second box nor a
        // read.
        trigger("MenuItem_DownLoadRAW");
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(requestsWith(ReadMemoryBlockCmd).empty());
        closeWindow();
        ResetProtocolState();
    }
}

// ---------------------------------------------------------------- the other Debug items

TEST_F(MenusTest, TestExtMemoryWritesAndReadsBackEvery64KiBBlock)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    connectWindow();
    const qsizetype mark = loggedLines().size();
    trigger("Menu_TestExtMemory");

    QStringList expected = {QStringLiteral("Testing external memory"),
                            QStringLiteral("Writing \"TEST\" to all 128 blocks")};
    // One line for each block, even though the 128 lines are all alike; a block left out would
    // shorten the list.
    for (int block = 0; block < 128; ++block)
        expected.append(QStringLiteral("Data read back:TEST (54 45 53 54 )"));
    EXPECT_EQ(loggedSince(mark), expected);
    for (int block = 0; block < 128; ++block) {
        // Blocks start at multiples of 0x10000, the last at 0x7F0000. Reading eight bytes shows
        // that nothing was written past the four letters.
        ASSERT_EQ(sim.readFlash(std::int64_t(block) << 16, 8), QByteArray("TEST\xFF\xFF\xFF\xFF", 8)) << block;
        // The last four bytes of the same block, 0xFFFC to 0xFFFF for block 0, are still erased.
        ASSERT_EQ(sim.readFlash((std::int64_t(block) << 16) - 4 + 0x10000, 4), QByteArray(4, '\xFF')) << block;
    }
    EXPECT_EQ(requestsWith(WriteExtMemoryCmd).size(), 128u);
    EXPECT_FALSE(form().linkHeld());
}

TEST_F(MenusTest, StatusIsLoggedAsTwoHexDigits)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    connectWindow();
    // 0x01 and 0x00 pin down the leading zero, 0x3C and 0xA5 the upper-case letters.
    const struct
    {
        std::uint8_t status;
        const char* line;
    } cases[] = {{0x3C, "Status=3C"}, {0x01, "Status=01"}, {0x00, "Status=00"}, {0xA5, "Status=A5"}};
    for (const auto& c : cases) {
        sim.setStatusByte(c.status);
        const qsizetype mark = loggedLines().size();
        trigger("Menu_DebugStatus");
        EXPECT_EQ(loggedSince(mark), QStringList({QLatin1String(c.line)}));
    }
}

TEST_F(MenusTest, ResetStatusClearsTheOvFlagAndResetResetsTheLogger)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    connectWindow();
    // The flag is set first, so that its clearing can be seen.
    sim.writeEeprom(sim::eeprom::OvFlag, QByteArray(1, '\x01'));
    const qsizetype mark = loggedLines().size();

    trigger("Menu_ResetStatus");
    EXPECT_EQ(sim.readEeprom(sim::eeprom::OvFlag, 1), QByteArray(1, '\0'));
    const auto writes = requestsWith(WriteEepromCmd);
    ASSERT_EQ(writes.size(), 1u);
    // The length is given because the payload ends in a zero byte, which a plain C string would
    // lose.
    EXPECT_EQ(writes[0].payload, QByteArray("\x30\x02\x00", 3));

    // Put into another mode beforehand, so that the return to idle below proves the reset took
    // effect.
    sim.setMode(Brevix_API::ModeRecord);
    trigger("Menu_Reset");
    EXPECT_EQ(requestsWith(ResetCmd).size(), 1u);
    EXPECT_FALSE(Brevix_API::CommBusy);
    EXPECT_TRUE(WaitUntil([this] { return sim.mode() == Brevix_API::ModeIdle; }));
    // Neither item writes to the log when it succeeds.
    EXPECT_EQ(loggedSince(mark), QStringList());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MenusTest, WithoutAConnectionTheItemsFailQuietlyButTheRawDumpKeepsTheOldFile)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    const QByteArray old = dumpLines(QByteArray(BlockBytes, '\x5A')) + "\r\n";
    {
        QFile file(RawDump);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    // The window is created but not connected, so the items run with the serial port not
    // initialized.
    createWindow();
    auto* id = control<QLineEdit>(QStringLiteral("LoggerIDvalue"));
    id->setText(QStringLiteral("kept"));
    const qsizetype mark = loggedLines().size();

    trigger("Menu_Reset");
    trigger("Menu_ResetStatus");
    trigger("Menu_DebugStatus");
    trigger("Menu_TestExtMemory");
    trigger("MenuItem_DownLoadRAW");
    // Armed only now: the items before this one open no dialog, and the count at the end has to be
    // 1.
    closeNextModal();
    trigger("Menu_SetDeviceID");

    // The two reset items add no line; the first one here comes from "Status".
    QStringList expected = {QStringLiteral("Error receiving Logger status"), QStringLiteral("Testing external memory"),
                            QStringLiteral("Writing \"TEST\" to all 128 blocks")};
    // The test does not give up at the first failure but goes through all 128 blocks, each with
    // nothing read back.
    for (int block = 0; block < 128; ++block)
        expected.append(QStringLiteral("Data read back: ()"));
    // No recovery lines come before this one: a port that is not open is not tried again, unlike a
    // logger that falls silent.
    expected.append(QStringLiteral("Download RAW ended early after 0 blocks: The serial COM-port is not initialized. "
                                   "The file \"RawData.txt\" is left as it was."));
    EXPECT_EQ(loggedSince(mark), expected);
    EXPECT_EQ(rawDump(), old);
    // Of all these items only the raw dump brings up a message box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_EQ(modalsSeen, 1);
    EXPECT_EQ(id->text(), "kept");
    // Nothing reached the simulated logger at all.
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(action("MenuItem_DownLoadRAW")->isEnabled());
}

// ---------------------------------------------------------------- dialogs

TEST_F(MenusTest, SetDeviceIdShowsTheIdReadAfterwards)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    connectWindow();
    auto* id = control<QLineEdit>(QStringLiteral("LoggerIDvalue"));
    EXPECT_EQ(id->text(), QLatin1String(sim::ScenarioDeviceId));

    QString inDialog;
    // The second function holds the closer back until the dialog has filled in its ID. Only then
    // does the first one note that ID and change the memory, so the two readings are bound to
    // differ.
    closeNextModal(
        [&](QDialog& dialog) {
            EXPECT_EQ(dialog.objectName(), "SetIDForm");
            inDialog = dialog.findChild<QLineEdit*>(QStringLiteral("UniqueID"))->text();
            // Programmed meanwhile, as the dialog would.
            sim.writeEeprom(sim::eeprom::DeviceId, QByteArray("  0B27051D      "));
        },
        [](QDialog& dialog) { return !dialog.findChild<QLineEdit*>(QStringLiteral("UniqueID"))->text().isEmpty(); });
    trigger("Menu_SetDeviceID");
    EXPECT_EQ(modalsSeen, 1);
    EXPECT_EQ(inDialog, QLatin1String(sim::ScenarioDeviceId));
    // Shown without the blanks around it in the memory, where the ID is padded to 16 characters.
    EXPECT_EQ(id->text(), "0B27051D");

    // A failed read leaves the field as it was.
    closeNextModal([&](QDialog&) {
        // The logger falls silent only once the dialog is up, so the read made after it closes
        // gets no answer.
        auto faults = sim.faults();
        faults.silentAfter = 0;
        sim.clearRequests();
        sim.setFaults(faults);
    });
    trigger("Menu_SetDeviceID");
    EXPECT_EQ(id->text(), "0B27051D");
}

TEST_F(MenusTest, BatteryTestStopsThePollOnlyWhileItIsOpen)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "not connected");
        if (connected)
            connectWindow();
        else
            createWindow();
        auto* poll = control<QTimer>(QStringLiteral("UpdateTimer"));
        ASSERT_EQ(poll->isActive(), connected);

        // Starts as true, so the check fails if the dialog never came up.
        bool pollDuringTest = true;
        closeNextModal([&](QDialog& dialog) {
            EXPECT_EQ(dialog.objectName(), "VBatTestForm");
            pollDuringTest = poll->isActive();
        });
        trigger("Menu_VBatTest");
        // The counter runs on through both passes: 1 after the first, 2 after the second.
        EXPECT_EQ(modalsSeen, connected ? 2 : 1);
        EXPECT_FALSE(pollDuringTest);
        // The poll returns to what it was before the test: running with a connection, still
        // stopped without one.
        EXPECT_EQ(poll->isActive(), connected);
        closeWindow();
        ResetProtocolState();
    }
}

TEST_F(MenusTest, CalibrationWorksForTheIdShown)
{
    connectWindow();
    ASSERT_TRUE(action("MenuItem_Calibration")->isEnabled());
    QString deviceId;
    bool live = false;
    // The ready function waits until the simulated logger is in live mode, so the dialog is not
    // closed before its start sequence has got that far.
    closeNextModal(
        [&](QDialog& dialog) {
            auto* calibrate = qobject_cast<dialogs::TCalibrateForm*>(&dialog);
            // A failed assertion leaves only this function; the closer then rejects the dialog, so
            // the test does not hang.
            ASSERT_NE(calibrate, nullptr);
            deviceId = calibrate->DeviceID;
            live = sim.mode() == Brevix_API::ModeLive;
        },
        [this](QDialog&) { return sim.mode() == Brevix_API::ModeLive; });
    trigger("MenuItem_Calibration");
    EXPECT_EQ(modalsSeen, 1);
    EXPECT_EQ(deviceId, QLatin1String(sim::ScenarioDeviceId));
    EXPECT_TRUE(live);
    EXPECT_FALSE(Brevix_API::CommBusy);
    // Closing the dialog has to bring the logger back to idle, which may take a moment after the
    // call returns.
    EXPECT_TRUE(WaitUntil([this] { return sim.mode() == Brevix_API::ModeIdle; }));
}

TEST_F(MenusTest, MemoryDialogsOpenAndCloseWithTheirLines)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    connectWindow();
    const qsizetype mark = loggedLines().size();

    // The dialog is left through its own Cancel button, so the closer finds it hidden and does not
    // reject it.
    closeNextModal([](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName(), "ExtEraseForm");
        dialog.findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    });
    trigger("Menu_EraseExtChip");
    // Closed without pressing Erase: nothing was erased, and the log must not claim it.
    EXPECT_EQ(loggedSince(mark), QStringList({"Chip-erase command given. Erase may take up to 4 minutes.",
                                              "Logger ext. memory not erased: the dialog was closed without erasing"}));

    closeNextModal([](QDialog& dialog) { EXPECT_EQ(dialog.objectName(), "CheckExtMemoryForm"); });
    trigger("Menu_CheckExtMem");
    EXPECT_EQ(modalsSeen, 2);
    EXPECT_FALSE(Brevix_API::CommBusy);
    // Still the two lines of the erase dialog: the memory check adds none.
    EXPECT_EQ(loggedSince(mark).size(), 2);
}

TEST_F(MenusTest, RefusedChipEraseIsLoggedWithItsReasonNotAsErased)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    connectWindow();
    auto faults = sim.faults();
    faults.nackCommand = 13; // EraseExtMemory
    sim.setFaults(faults);
    const qsizetype mark = loggedLines().size();

    QString shown;
    closeNextModal([&shown](QDialog& dialog) {
        // The status text is read between the two clicks, while the dialog is certain to exist.
        dialog.findChild<QPushButton*>(QStringLiteral("EraseButton"))->click();
        shown = dialog.findChild<QLineEdit*>(QStringLiteral("ExtStatus"))->text();
        dialog.findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    });
    trigger("Menu_EraseExtChip");
    // The text is fetched from the program, so the test fixes the code and the form of the message
    // but not its wording.
    const QString reason = Brevix_API::ErrorCodeToText(-964) + QStringLiteral(" (-964)");
    EXPECT_EQ(shown, QStringLiteral("Not erased: ") + reason);
    EXPECT_EQ(loggedSince(mark), QStringList({"Chip-erase command given. Erase may take up to 4 minutes.",
                                              QStringLiteral("Logger ext. memory not erased: ") + reason}));
    EXPECT_FALSE(Brevix_API::CommBusy);
}

// ---------------------------------------------------------------- View

TEST_F(MenusTest, ViewMarksFollowTheWindows)
{
    createWindow();
    const std::pair<const char*, QWidget*> items[] = {
        {"MenuView_VBat", form().vbatChart()},       {"MenuView_Temperature", form().tempChart()},
        {"MenuView_Acc", form().accChart()},         {"MenuView_Angles", form().anglesChart()},
        {"MenuView_StatusMsg", form().statusForm()},
    };
    QMenu* view = menu("MenuView");
    // Opening the menu is what brings its check marks up to date, so they are compared only after
    // this. popup() returns at once, unlike exec(), and hide() can follow directly.
    const auto openView = [view] {
        view->popup(QPoint(0, 0));
        view->hide();
    };

    openView();
    for (const auto& [name, window] : items)
        EXPECT_EQ(action(name)->isChecked(), window->isVisible()) << name;

    // The status window closed with its close button, lines logged meanwhile.
    charts::TStatusMsgForm* status = form().statusForm();
    // Shown first so that close() really closes something, whatever state the window started in.
    status->show();
    status->close();
    ASSERT_FALSE(status->isVisible());
    form().LogString(QStringLiteral("logged while hidden"));
    openView();
    EXPECT_FALSE(action("MenuView_StatusMsg")->isChecked());
    trigger("MenuView_StatusMsg");
    EXPECT_TRUE(status->isVisible());
    // Lines logged while the window was hidden are not lost; they appear when it is shown again.
    EXPECT_TRUE(status->shownText().contains(QLatin1String("logged while hidden")));
    openView();
    EXPECT_TRUE(action("MenuView_StatusMsg")->isChecked());

    // Every item hides a shown window and shows a hidden one.
    for (const auto& [name, window] : items) {
        SCOPED_TRACE(name);
        // Each window starts out shown, so the first trigger has to hide it and the second to
        // bring it back.
        window->show();
        for (const bool shown : {false, true}) {
            openView();
            ASSERT_EQ(action(name)->isChecked(), !shown);
            trigger(name);
            EXPECT_EQ(window->isVisible(), shown);
            openView();
            EXPECT_EQ(action(name)->isChecked(), shown);
        }
    }
}

// ---------------------------------------------------------------- Help and File

TEST_F(MenusTest, HelpPagesOpenOnlyWebAddresses)
{
    UrlCatcher catcher;
    // Only https gets a handler; the last case below relies on plain http having none.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "openUrl");
    createWindow();

    struct Case
    {
        const char* item;
        const char* key;
        const char* setting; // nullptr: none set
        const char* opened;  // nullptr: nothing opened
        const char* logged;  // nullptr: nothing logged
    };
    const Case cases[] = {
        // No built-in addresses: without a setting nothing goes to a browser.
        {"MenuItem_Contact", "Contact", nullptr, nullptr,
         "Cannot open the contact page: no address is set (Contact in section [Help] of Brevix.ini)"},
        // Disabled as well as hidden: nothing at all.
        {"MenuItem_OnlineHelp", "OnlineHelp", nullptr, nullptr, nullptr},
        {"MenuItem_OnlineDoc", "OnlineDoc", "https://docs.example.org/manual.pdf",
         "https://docs.example.org/manual.pdf", nullptr},
        {"MenuItem_Contact", "Contact", "https://contact.example.org/kelvane", "https://contact.example.org/kelvane",
         nullptr},
        // Local files and programs are never handed to the system.
        {"MenuItem_OnlineDoc", "OnlineDoc", "file:///bin/sh", nullptr,
         "Cannot open the online documentation: \"file:///bin/sh\" is not a web address"},
        {"MenuItem_Contact", "Contact", "/usr/bin/xterm", nullptr,
         "Cannot open the contact page: \"/usr/bin/xterm\" is not a web address"},
        // No browser for plain http here (offscreen, no handler): said in the log.
        {"MenuItem_Contact", "Contact", "http://contact.example.org/", nullptr,
         "Cannot open the contact page: http://contact.example.org/"},
    };
    // One window serves all cases and what they write stays, so the order counts: the Contact case
    // without an address has to come before those that set one.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + (c.setting ? c.setting : "none set"));
        if (c.setting) {
            // Written through the open window's own settings, so the test also shows that an
            // address is looked up when the item is used.
            ASSERT_TRUE(form().settings().writeString(QStringLiteral("Help"), QLatin1String(c.key),
                                                      QLatin1String(c.setting)));
        }
        catcher.urls.clear();
        const qsizetype mark = loggedLines().size();
        // Hidden items are triggered as a shortcut would; a disabled one ignores that.
        trigger(c.item);
        EXPECT_EQ(catcher.urls, c.opened ? QList<QUrl>{QUrl(QLatin1String(c.opened))} : QList<QUrl>{});
        EXPECT_EQ(loggedSince(mark), c.logged ? QStringList{QLatin1String(c.logged)} : QStringList{});
        // An address in the settings never brings up the built-in manual.
        EXPECT_EQ(form().findChild<QWidget*>(QStringLiteral("ManualForm")), nullptr);
    }
    // The catcher is a local object, so its registration must not outlast this test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MenusTest, DocumentationWithoutAnAddressShowsTheManualInsideTheProgram)
{
    UrlCatcher catcher;
    // With three schemes caught, an address handed to the system by mistake would be recorded
    // instead of opened.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "openUrl");
    // A blank address counts as none.
    for (const char* setting : {static_cast<const char*>(nullptr), "", "   "}) {
        SCOPED_TRACE(setting ? setting : "none set");
        if (setting)
            setIni(QStringLiteral("Help"), QStringLiteral("OnlineDoc"), QLatin1String(setting));
        createWindow();
        trigger("MenuItem_OnlineDoc");
        auto* manual = form().findChild<QWidget*>(QStringLiteral("ManualForm"));
        ASSERT_NE(manual, nullptr);
        EXPECT_TRUE(manual->isVisible());
        auto* browser = manual->findChild<QTextBrowser*>(QStringLiteral("ManualBrowser"));
        ASSERT_NE(browser, nullptr);
        const QString text = browser->toPlainText();
        EXPECT_TRUE(text.contains(QLatin1String("Getting started"))) << text.left(200).toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("Troubleshooting")));
        // Rendered, not shown as Markdown source.
        EXPECT_FALSE(text.contains(QLatin1String("## ")));
        EXPECT_TRUE(catcher.urls.isEmpty());

        // Closed and asked for again: the same window comes back.
        manual->close();
        trigger("MenuItem_OnlineDoc");
        // The same pointer means that the closed window was kept and no second one was made.
        EXPECT_EQ(form().findChild<QWidget*>(QStringLiteral("ManualForm")), manual);
        EXPECT_TRUE(manual->isVisible());
        EXPECT_TRUE(boxes.empty());
        closeWindow();
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST_F(MenusTest, ManualPicturesAndIconAreInsideTheProgram)
{
    QTextBrowser browser;
    // The type is named so that the text is read as Markdown; the manual is loaded here without
    // its window.
    browser.setSource(ManualSource(), QTextDocument::MarkdownResource);
    QTextDocument* document = browser.document();
    // Every picture the manual names is found beside it.
    int pictures = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            ++pictures;
            const QString name = format.toImageFormat().name();
            const QUrl resolved = ManualSource().resolved(QUrl(name));
            // A relative name takes over the manual's own scheme, while a full web or file address
            // would keep its own and fail here.
            ASSERT_EQ(resolved.scheme(), QStringLiteral("qrc")) << name.toStdString();
            EXPECT_FALSE(QImage(QLatin1Char(':') + resolved.path()).isNull()) << name.toStdString();
        }
    }
    EXPECT_GT(pictures, 0);

    const QIcon icon = ProgramIcon();
    ASSERT_FALSE(icon.isNull());
    // QIcon does not enlarge its pictures, so a width of 256 needs one at least that large.
    for (const int size : {16, 32, 48, 256})
        EXPECT_EQ(icon.pixmap(size, size).width(), size);
}

struct AboutCase
{
    const char* name;
    const char* contact; // nullptr: none set
    const char* makerLine;
};

class AboutTest : public MenusTest, public ::testing::WithParamInterface<AboutCase>
{
};

TEST_P(AboutTest, NamesProgramVersionAndTheContactOfTheSettings)
{
    const AboutCase& c = GetParam();
    if (c.contact)
        setIni(QStringLiteral("Help"), QStringLiteral("Contact"), QLatin1String(c.contact));
    createWindow();
    trigger("MenuItem_About");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "About");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    const QStringList lines = boxes[0].text.split(QLatin1Char('\n'));
    // The count is asserted first, as the lines are then taken by index.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("Kelvane - Brevix control"));
    EXPECT_EQ(lines[1], QStringLiteral("Version " KELVANE_VERSION));
    EXPECT_EQ(lines[2], QStringLiteral("Control program for the Brevix data logger."));
    EXPECT_EQ(lines[3], QLatin1String(c.makerLine));
    EXPECT_FALSE(boxes[0].text.contains(QLatin1String("example.com")));
}

// A blank contact gives the same line as none, and the web address appears without the blanks
// around it.
INSTANTIATE_TEST_SUITE_P(Contacts, AboutTest,
                         ::testing::Values(AboutCase{"NoneSet", nullptr, "Made by the Kelvane developers"},
                                           AboutCase{"Blank", "  ", "Made by the Kelvane developers"},
                                           AboutCase{"Mail", "service@brevix-lab.test",
                                                     "Made by the Kelvane developers, service@brevix-lab.test"},
                                           AboutCase{"WebPage", " https://support.brevix-lab.test/ ",
                                                     "Made by the Kelvane developers, https://support.brevix-lab.test/"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenusTest, ExitClosesTheWindowThroughItsShutdown)
{
    createWindow();
    trigger("MenuItem_FileExit");
    EXPECT_FALSE(form().isVisible());
    const QStringList log = logFileLines();
    // Asserted, because the index below would be negative with fewer than two lines.
    ASSERT_GE(log.size(), 2);
    // The stop line and the empty line after it come from the window's shutdown.
    EXPECT_EQ(log[log.size() - 2], QString());
}

// ---------------------------------------------------------------- while a download runs

class MenusDuringDownloadTest : public MenusTest
{
protected:
    // Starts from the Stored scenario, so that the download has a recording to fetch and runs long
    // enough to be caught in progress.
    MenusDuringDownloadTest()
        : MenusTest(sim::Scenario::Stored)
    {
    }
};

TEST_F(MenusDuringDownloadTest, LoggerItemsAreRefused)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    connectWindow();
    // "Calibration" is disabled outright, so it cannot even be triggered.
    const char* const items[] = {"Menu_Reset",           "Menu_DebugStatus", "Menu_ResetStatus",
                                 "MenuItem_DownLoadRAW", "Menu_CheckExtMem", "Menu_TestExtMemory",
                                 "Menu_EraseExtChip",    "Menu_SetDeviceID", "Menu_VBatTest"};
    // The messages quote each item's visible text, so they are built from the actions, in the
    // order in which the items are tried.
    QStringList expected;
    for (const char* name : items)
        expected.append(QStringLiteral("\"%1\" not started: a download is running").arg(action(name)->text()));

    // Any dialog that opened would be closed and counted.
    closeNextModal();
    bool tried = false;
    bool debugEnabled = true;
    bool calibrationEnabled = true;
    QStringList logged;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // The first tick that finds the download running makes the attempts; `tried` is set at
        // once, so that they are not repeated.
        if (tried || !form().downloadRunning())
            return;
        tried = true;
        debugEnabled = menu("Menu_Debug")->menuAction()->isEnabled();
        calibrationEnabled = action("MenuItem_Calibration")->isEnabled();
        const qsizetype mark = loggedLines().size();
        // Cleared right before the attempts, so the check after them covers the refused items and
        // not the download's own requests.
        sim.clearRequests();
        for (const char* name : items)
            trigger(name);
        // Adds no line to the log, which is why it has no entry in the expected list.
        trigger("MenuItem_Calibration");
        logged = loggedSince(mark);
        EXPECT_TRUE(sim.requests().empty());
    });
    probe.start();
    // The click returns only when the download is over; the probe does its work meanwhile.
    control<QPushButton>(QStringLiteral("DownloadButton"))->click();
    probe.stop();

    ASSERT_TRUE(tried);
    EXPECT_EQ(logged, expected);
    EXPECT_FALSE(debugEnabled);
    EXPECT_FALSE(calibrationEnabled);
    EXPECT_EQ(modalsSeen, 0);
    // The refused raw dump did not even create its file.
    EXPECT_FALSE(QFile::exists(RawDump));
    // The download itself still came to its closing line after all the refusals.
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("Stop downloading data")));
}

} // namespace
} // namespace kelvane::mainwindow::testing

#include "test_menus.moc"
