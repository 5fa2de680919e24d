/*
 * Runs the status message window against a log and a settings file in a temporary folder and
 * compares three things: the text shown, the bytes logged and the settings saved. The usual path
 * is SettingsFile, then TStatusMsgForm, which opens the log, then LogMessage and finally CloseLog,
 * which ends the session and stores the window's state. Where message boxes matter, a
 * MessageCatcher is set up before the form, because the constructor itself can report an error.
 * The parameterised tests cover session framing, logs that cannot be written and the limit on
 * shown text; the rest cover placement, closing and wrapping.
 */
#include <ostream>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "MessageBox.h"
#include "SettingsFile.h"
#include "UF_StatusMsg.h"

using kelvane::charts::TStatusMsgForm;
using kelvane::platform::LoggerTimeStamp;
using kelvane::platform::MessageRequest;
using kelvane::platform::SettingsFile;

namespace {

// A file that cannot be opened reads as empty. The first session relies on this, as its log does
// not exist yet.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each call is one second later than the one before, from 2020-12-01 09:05:07.
TStatusMsgForm::Clock steppingClock(int& calls)
{
    // The counter is held by reference, so it must outlive the form, and forms sharing it continue
    // one sequence. Call 0 gives 09:05:07; call 53 gives s = 60, which carries into the minute as
    // 09:06:00.
    return [&calls] {
        const int s = 7 + calls++;
        return LoggerTimeStamp{
            2020, 12, 1, 9, static_cast<std::uint8_t>(5 + s / 60), static_cast<std::uint8_t>(s % 60)};
    };
}

// Collects every message box instead of showing it.
class MessageCatcher
{
public:
    MessageCatcher()
    {
        // The answerer is global and captures this, so the catcher must stay where it was built
        // and outlive the code that may ask. The destructor puts an empty answerer back, or a
        // later message would reach a dead object.
        kelvane::platform::SetMessageAnswerer([this](const MessageRequest& r) {
            requests.push_back(r);
            return QMessageBox::Ok;
        });
    }
    ~MessageCatcher() { kelvane::platform::SetMessageAnswerer({}); }
    std::vector<MessageRequest> requests;
};

struct RunsCase
{
    const char* name;
    const char* before; // log content before the first run; nullptr: no file
    // One inner list per session, holding its messages in order.
    std::vector<std::vector<QString>> runs;
    const char* after;
};

// Found by argument-dependent lookup; without it GoogleTest would print the raw bytes of the case
// in its output.
void PrintTo(const RunsCase& c, std::ostream* os)
{
    *os << c.name;
}

// A macro rather than a constant, so that it joins the string literals next to it.
#define SEP "===================================================="

// Each session takes two clock readings, one for its start line and one for its stop line;
// messages take none. So the second session of SecondRunAppends starts at 09:05:09. In
// NothingLogged, {{}} is one session without messages, not zero sessions. OlderHistoryKept shows
// that the separator follows old text directly, even when that text lacks a line end.
const RunsCase kRunsCases[] = {
    {"FirstRunCreatesFile",
     nullptr,
     {{"Connecting to ttyUSB0", "Device ID: 1A2B3C"}},
     SEP "\r\n"
         "Kelvane session started at: 2020-12-01 09:05:07\r\n"
         "Connecting to ttyUSB0\r\n"
         "Device ID: 1A2B3C\r\n"
         "Kelvane session stopped at: 2020-12-01 09:05:08\r\n"
         "\r\n"},
    {"NothingLogged",
     nullptr,
     {{}},
     SEP "\r\n"
         "Kelvane session started at: 2020-12-01 09:05:07\r\n"
         "Kelvane session stopped at: 2020-12-01 09:05:08\r\n"
         "\r\n"},
    {"SecondRunAppends",
     nullptr,
     {{"first"}, {"second", ""}},
     SEP "\r\n"
         "Kelvane session started at: 2020-12-01 09:05:07\r\n"
         "first\r\n"
         "Kelvane session stopped at: 2020-12-01 09:05:08\r\n"
         "\r\n" SEP "\r\n"
         "Kelvane session started at: 2020-12-01 09:05:09\r\n"
         "second\r\n"
         "\r\n"
         "Kelvane session stopped at: 2020-12-01 09:05:10\r\n"
         "\r\n"},
    {"OlderHistoryKept",
     "old run\r\nwithout end",
     {{"  padded text  "}},
     "old run\r\nwithout end" SEP "\r\n"
     "Kelvane session started at: 2020-12-01 09:05:07\r\n"
     "  padded text  \r\n"
     "Kelvane session stopped at: 2020-12-01 09:05:08\r\n"
     "\r\n"},
};

class SessionLog : public ::testing::TestWithParam<RunsCase>
{
};

TEST_P(SessionLog, FramesEachRun)
{
    const RunsCase& c = GetParam();
    QTemporaryDir dir;
    const QString log = dir.filePath("LogFile.txt");
    if (c.before) {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.before);
    }
    MessageCatcher boxes;
    // Declared outside the loop so that the time goes on from one session to the next.
    int calls = 0;
    for (const auto& messages : c.runs) {
        // CloseLog saves into settings without being handed it, so settings is declared first and
        // destroyed after the form.
        SettingsFile settings(dir.filePath("Brevix.ini"));
        // Taken before the form exists: whatever follows this prefix later is the block of this
        // session alone.
        const QByteArray before = readAll(log);
        TStatusMsgForm form(settings, nullptr, log, steppingClock(calls));
        EXPECT_TRUE(form.logFileOpen());
        for (const QString& m : messages) {
            form.LogMessage(m);
            // Flushed per line: the file has it before the run ends.
            EXPECT_TRUE(readAll(log).endsWith((m + "\r\n").toUtf8()));
        }
        form.CloseLog();
        // The window shows this run's block without the separator and the empty line.
        const QByteArray after = readAll(log);
        ASSERT_TRUE(after.startsWith(before));
        QString block = QString::fromUtf8(after.mid(before.size()));
        ASSERT_TRUE(block.startsWith(SEP "\r\n"));
        ASSERT_TRUE(block.endsWith("\r\n\r\n"));
        // The first 54 characters are the separator's 52 and its CR LF; the last 4 are the CR LF
        // of the stop line and that of the empty line. The window joins its lines with a bare LF.
        block = block.mid(54).chopped(4).replace("\r\n", "\n");
        EXPECT_EQ(form.shownText(), block);
        EXPECT_FALSE(form.logFileOpen());
    }
    EXPECT_EQ(readAll(log), QByteArray(c.after));
    EXPECT_TRUE(boxes.requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Kelvane, SessionLog, ::testing::ValuesIn(kRunsCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase
{
    const char* name;
    const char* logPath; // relative to the temporary folder unless absolute
    // Also true where something was at the path beforehand: the folder LogDir and the device
    // /dev/full.
    bool created;        // the file exists afterwards
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cases fail at different steps. The first two paths cannot be opened as a file, while
// /dev/full opens on Linux and then refuses what is written to it.
const FailureCase kFailures[] = {
    {"FolderMissing", "no/such/folder/LogFile.txt", false},
    {"PathIsAFolder", "LogDir", true},
    {"DiskFull", "/dev/full", true},
};

class LogFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(LogFailure, WindowGoesOnAlone)
{
    const FailureCase& c = GetParam();
#ifdef Q_OS_WIN
    if (qstrcmp(c.logPath, "/dev/full") == 0)
        GTEST_SKIP() << "Windows has no device that reports a full disk.";
#endif
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("LogDir");
    // filePath leaves an absolute path as it is, so /dev/full is not moved into the temporary
    // folder.
    const QString log = QDir(dir.path()).filePath(c.logPath);
    MessageCatcher boxes;
    SettingsFile settings(dir.filePath("Brevix.ini"));
    // No clock is passed, so the stop line below can only be checked up to its time.
    TStatusMsgForm form(settings, nullptr, log);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].caption, "Error");
    EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.requests[0].text.contains(QFileInfo(log).fileName())) << qPrintable(boxes.requests[0].text);
    EXPECT_FALSE(form.logFileOpen());

    form.LogMessage("still shown");
    form.CloseLog();
    EXPECT_EQ(boxes.requests.size(), 1u) << "reported once";
    const QStringList shown = form.shownText().split('\n');
    // Just the message and the stop line: without a log the window shows no start line.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "still shown");
    EXPECT_TRUE(shown[1].startsWith("Kelvane session stopped at: "));
    EXPECT_EQ(QFileInfo::exists(log), c.created);
    // Its state is still saved.
    EXPECT_TRUE(settings.readBool("StatusMsgForm", "View", false));
}

INSTANTIATE_TEST_SUITE_P(Kelvane, LogFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

struct LimitCase
{
    const char* name;
    int lines;
    int lineLength;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

const LimitCase kLimits[] = {
    {"ManyShortLines", 3000, 20},
    {"FewLongLines", 5, 9000},
    {"OneHugeLine", 1, 40000},
};

class ShownTextLimit : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(ShownTextLimit, DropsOldestLinesFileKeepsAll)
{
    const LimitCase& c = GetParam();
    QTemporaryDir dir;
    const QString log = dir.filePath("LogFile.txt");
    SettingsFile settings(dir.filePath("Brevix.ini"));
    TStatusMsgForm form(settings, nullptr, log);
    QString last;
    for (int i = 0; i < c.lines; ++i) {
        // The leading number makes each line different: i = 12 at length 20 gives "12" and 18
        // times x.
        last = QString::number(i).leftJustified(c.lineLength, 'x');
        form.LogMessage(last);
    }
    const QString shown = form.shownText();
    EXPECT_LE(shown.size(), TStatusMsgForm::kMaxShownChars);
    // Dropping whole lines can leave nearly a line's length unused, so the least size is the limit
    // less one line, or 16384 / 2 = 8192 if that is smaller.
    EXPECT_GE(shown.size(), std::min<int>(TStatusMsgForm::kMaxShownChars - c.lineLength, 16384 / 2));
    // Whole lines go, newest kept.
    EXPECT_TRUE(last.startsWith(shown.split('\n').last()));
    if (c.lineLength < TStatusMsgForm::kMaxShownChars) {
        EXPECT_TRUE(shown.endsWith(last));
    }
    const QStringList fileLines = QString::fromUtf8(readAll(log)).split("\r\n");
    // separator, start line, every message, and the text after the last line end
    ASSERT_EQ(fileLines.size(), c.lines + 3);
    // Message i stands at index i + 2, after the separator and the start line. With 5 messages the
    // last is at index 6 of 8 parts.
    EXPECT_EQ(fileLines[c.lines + 1], last);
}

INSTANTIATE_TEST_SUITE_P(Kelvane, ShownTextLimit, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusWindow, ViewFlagAndPlacement)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("LogFile.txt");
    {
        // The inner scope closes the file, so its content is on disk before SettingsFile reads it.
        QFile f(dir.filePath("Brevix.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[StatusMsgForm]\r\nView=0\r\nPosX=40\r\nPosY=50\r\nSizeX=600\r\nSizeY=200\r\n");
    }
    {
        SettingsFile settings(dir.filePath("Brevix.ini"));
        TStatusMsgForm form(settings, nullptr, log);
        EXPECT_EQ(form.objectName(), "StatusMsgForm");
        EXPECT_EQ(form.windowTitle(), "Status messages");
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(QRect(form.pos(), form.size()), QRect(40, 50, 600, 200));
        auto* output = form.findChild<QPlainTextEdit*>("LogOutput");
        ASSERT_NE(output, nullptr);
        EXPECT_TRUE(output->isReadOnly());
        form.LogMessage("while hidden");
        form.show();
        EXPECT_TRUE(form.shownText().endsWith("while hidden"));
        form.move(70, 80);
        form.CloseLog();
    }
    // Opened after the first SettingsFile is gone, so the values must come from the file. Saved
    // are the state and position at CloseLog, not those loaded at the start.
    SettingsFile settings(dir.filePath("Brevix.ini"));
    EXPECT_TRUE(settings.readBool("StatusMsgForm", "View", false));
    EXPECT_EQ(settings.readInteger("StatusMsgForm", "PosX", -1), 70);
    EXPECT_EQ(settings.readInteger("StatusMsgForm", "PosY", -1), 80);
    EXPECT_TRUE(QString::fromUtf8(readAll(log)).contains("while hidden\r\n"));
}

TEST(StatusWindow, FreshStartAndCloseButtonOnlyHides)
{
    QTemporaryDir dir;
    SettingsFile settings(dir.filePath("Brevix.ini"));
    // A QPointer turns null when its object is destroyed, so the test can tell hiding from
    // deleting without touching a dead form. The form has no parent, hence the delete at the end.
    QPointer<TStatusMsgForm> form = new TStatusMsgForm(settings, nullptr, dir.filePath("LogFile.txt"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->pos(), QPoint(300, 250));
    EXPECT_EQ(form->size(), QSize(490, 349));
    form->close();
    QCoreApplication::processEvents();
    ASSERT_FALSE(form.isNull());
    EXPECT_FALSE(form->isVisible());
    form->CloseLog();
    form->CloseLog(); // a second call changes nothing
    // The default is the opposite of the expected value, so a missing key would fail here.
    EXPECT_FALSE(settings.readBool("StatusMsgForm", "View", true));
    EXPECT_EQ(readAll(dir.filePath("LogFile.txt")).count("stopped"), 1);
    delete form;
}

TEST(StatusWindow, LongLinesWrapAtTheDefaultWidth)
{
    QTemporaryDir dir;
    SettingsFile settings(dir.filePath("Brevix.ini"));
    TStatusMsgForm form(settings, nullptr, dir.filePath("LogFile.txt"));
    // The wrapping check only means something at this width; a wider window might hold the text on
    // one line.
    ASSERT_EQ(form.size(), QSize(490, 349));
    auto* output = form.findChild<QPlainTextEdit*>("LogOutput");
    ASSERT_NE(output, nullptr);
    const QString reason = QStringLiteral("COM-port /dev/ttyUSB0 could not be opened: Permission denied; add yourself to "
                                          "the group dialout (sudo usermod -aG dialout $USER) and log in again");
    form.LogMessage(reason);
    // Lets pending layout work finish before the scroll bar's range is read. A maximum of 0 means
    // there is nothing to scroll to.
    QCoreApplication::processEvents();
    // Read whole without scrolling sideways; the line itself is kept as it was logged.
    EXPECT_EQ(output->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(form.shownText().endsWith(reason));
    form.CloseLog();
}

} // namespace
