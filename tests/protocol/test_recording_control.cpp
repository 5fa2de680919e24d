// Starting and stopping a recording over the in-memory line: the exchanges in their order,
// which step a refusal is reported against, that nothing after it goes out, and the log lines.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QStringList>

#include "LinkFixture.h"

using namespace kelvane::test;
namespace api = Brevix_API;
using api::RecordingStep;

namespace {

// Three different values, so a setting written to the wrong address shows up in the request list:
// 815 is expected at address 18, 25 at 20 and 22500 at 16. Two of them need more than one byte, so
// a lost high byte shows up too.
const api::RecordingSettings Settings{815, 25, 22500};

/// The start stamp the logger holds: 2026-05-06 07:08:09.
const QByteArray StoredStartStamp = Hex("EA 07 05 06 07 08 09");

// Must name the same moment as StoredStartStamp, whose year is sent low byte first: EA 07 is
// 0x07EA, or 2026. Change both together, or the stop cases fail on their first log line.
QString StoredStartText()
{
    kelvane::platform::LoggerTimeStamp stamp;
    stamp.year = 2026;
    stamp.month = 5;
    stamp.day = 6;
    stamp.hour = 7;
    stamp.minute = 8;
    stamp.second = 9;
    return kelvane::platform::FormatTimeStamp(stamp);
}

/// A request frame in a few words: the command, and the address or mode it carries.
QString Describe(const QByteArray& frame)
{
    // The cast comes before any shift or OR: where char is signed, a byte from 0x80 up would turn
    // negative and spoil the address or value built from it.
    const auto byte = [&frame](int i) { return static_cast<std::uint8_t>(frame.at(i)); };
    switch (byte(1)) {
    case api::Command::SetMode: return QStringLiteral("SetMode %1").arg(byte(3));
    case api::Command::SettingsChanged: return QStringLiteral("SettingsChanged");
    case api::Command::ReadEEPROM: return QStringLiteral("ReadEEPROM %1").arg(byte(3) | (byte(4) << 8));
    case api::Command::WriteEEPROM:
        if (frame.size() == 8) // AA cmd LEN, address and a 16-bit setting, checksum: the value too
            return QStringLiteral("WriteEEPROM %1 = %2").arg(byte(3) | (byte(4) << 8)).arg(byte(5) | (byte(6) << 8));
        // Longer writes carry a time stamp. Its value is left out because the fixed request lists
        // cannot know it.
        return QStringLiteral("WriteEEPROM %1").arg(byte(3) | (byte(4) << 8));
    // An unexpected command still gets a text, so it appears as a mismatch in the comparison.
    default: return QStringLiteral("command %1").arg(byte(1));
    }
}

enum class Sequence
{
    Start,
    Stop
};

struct RefusalCase
{
    const char* name;
    Sequence sequence;
    int refusedRequest; ///< counted from 1; 0: the logger takes every request
    RecordingStep reported;
    // The whole traffic expected, in Describe's words and including the refused request itself.
    QStringList sent;
    QStringList logPrefixes; ///< each line logged starts with its prefix; a failure's reason follows
};

// The cases below cut prefixes from this list and count refusals by its positions, so the order
// matters. It must also stay above Cases: namespace-scope objects in one source file are
// initialized in order of definition.
const QStringList StartRequests = {
    QStringLiteral("SettingsChanged"), QStringLiteral("WriteEEPROM 18 = 815"),
    QStringLiteral("SettingsChanged"), QStringLiteral("WriteEEPROM 20 = 25"),
    QStringLiteral("SettingsChanged"), QStringLiteral("WriteEEPROM 16 = 22500"),
    QStringLiteral("SettingsChanged"), QStringLiteral("WriteEEPROM 54"),
    QStringLiteral("SetMode 2"),
};
// StopRecording sends the first two requests, StampRecordingStop the third.
const QStringList StopRequests = {QStringLiteral("SetMode 1"), QStringLiteral("ReadEEPROM 54"),
                                  QStringLiteral("WriteEEPROM 62")};

// The first three lines are expected with their full values; 120 and 4096 are the numbers stop()
// passes to StampRecordingStop.
QStringList StopLines(const QString& last)
{
    return {QStringLiteral("Recording was started at :") + StoredStartText(),
            QStringLiteral("Number of samples taken by logger = 120"),
            QStringLiteral("Number of bytes stored in logger = 4096"), last};
}

// The trailing blank matters: it makes the test demand a reason after the prefix.
QString NotStarted(const char* step)
{
    return QStringLiteral("Logger not started: %1 failed: ").arg(QString::fromLatin1(step));
}

// The prefix length is not always the refused position. Refusing request 4, the write to address
// 20, still leaves five requests on the line, while refusing request 8, the start stamp, leaves
// exactly eight.
const std::vector<RefusalCase> Cases = {
    {"StartTaken", Sequence::Start, 0, RecordingStep::None, StartRequests, {QStringLiteral("Logger started at: ")}},
    {"SettingsChangedRefused",
     Sequence::Start,
     1,
     RecordingStep::SettingsChanged,
     StartRequests.mid(0, 1),
     {NotStarted("SettingsChanged")}},
    // A setting's write is followed by its SettingsChanged, taken or not.
    {"AccThresholdRefused",
     Sequence::Start,
     2,
     RecordingStep::WriteAccThreshold,
     StartRequests.mid(0, 3),
     {NotStarted("WriteAccThreshold")}},
    {"TempThresholdRefused",
     Sequence::Start,
     4,
     RecordingStep::WriteTempThreshold,
     StartRequests.mid(0, 5),
     {NotStarted("WriteTempThreshold")}},
    {"WaitTimeRefused",
     Sequence::Start,
     6,
     RecordingStep::WriteWaitTime,
     StartRequests.mid(0, 7),
     {NotStarted("WriteWaitTime")}},
    {"StartStampRefused",
     Sequence::Start,
     8,
     RecordingStep::WriteTimeStamp,
     StartRequests.mid(0, 8),
     {NotStarted("WriteTimeStamp")}},
    {"RecordModeRefused", Sequence::Start, 9, RecordingStep::SetMode, StartRequests, {NotStarted("SetMode")}},
    {"StopTaken", Sequence::Stop, 0, RecordingStep::None, StopRequests, StopLines(QStringLiteral("Logger stopped at: "))},
    // The start stamp is still read for the window; no stop stamp is written.
    {"IdleModeRefused",
     Sequence::Stop,
     1,
     RecordingStep::SetMode,
     StopRequests.mid(0, 2),
     {QStringLiteral("Logger not stopped: SetMode failed: ")}},
    {"StopStampRefused", Sequence::Stop, 3, RecordingStep::WriteTimeStamp, StopRequests,
     StopLines(QStringLiteral("Logger stopped, but its stop time was not stored: WriteTimeStamp failed: "))},
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of a
// dump of the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordingRefusalTest : public LinkTest, public ::testing::WithParamInterface<RefusalCase>
{
protected:
    /// ACKs every request and answers the start stamp's read, except the refused request: a NACK.
    void refuseRequest(int number)
    {
        // The responder runs after this method has returned, so the counter is shared rather than
        // a local held by reference.
        auto count = std::make_shared<int>(0);
        m_peer.setResponder([count, number](const QByteArray& frame) -> std::optional<MemoryPeer::Reply> {
            ++*count;
            // The count has already gone up, so the first request is 1 and a number of 0 never
            // matches. This test comes before the read's answer, so a read could be refused as
            // well.
            if (*count == number)
                return MemoryPeer::Reply{{0, NackFrame(3)}};
            if (static_cast<std::uint8_t>(frame.at(1)) == api::Command::ReadEEPROM)
                return MemoryPeer::Reply{{0, Frame(api::Command::ReadEEPROM, StoredStartStamp)}};
            return MemoryPeer::Reply{{0, AckFrame()}};
        });
    }

    /// The stop as the window runs it: the stop stamp only after a stop the logger took.
    static api::RecordingOutcome stop(const api::RecordingLog& log)
    {
        kelvane::platform::LoggerTimeStamp start;
        kelvane::platform::LoggerTimeStamp stopStamp;
        const api::RecordingOutcome stopped = api::StopRecording(start);
        // StopRecording is given no log, so the refusal is logged here. Returning early keeps the
        // third request off the line.
        if (!stopped.ok()) {
            log(api::RefusedStopText(stopped));
            return stopped;
        }
        // The start stamp read by StopRecording is passed on here and ends up in the first stop
        // line.
        return api::StampRecordingStop(start, 120, 4096, stopStamp, log);
    }
};

TEST_P(RecordingRefusalTest, ReportsTheRefusedStepAndSendsNothingAfterIt)
{
    const RefusalCase& c = GetParam();
    refuseRequest(c.refusedRequest);
    QStringList lines;
    const api::RecordingLog log = [&lines](const QString& line) { lines.append(line); };

    const api::RecordingOutcome outcome = c.sequence == Sequence::Start ? api::StartRecording(Settings, log) : stop(log);

    EXPECT_EQ(outcome.failedStep, c.reported) << api::RecordingStepName(outcome.failedStep).toStdString();
    EXPECT_EQ(outcome.ok(), c.reported == RecordingStep::None);
    // The result code and the failed step must agree: zero exactly when no step failed.
    EXPECT_EQ(outcome.result == 0, outcome.ok());
    std::vector<std::string> sent;
    for (const QByteArray& frame : m_peer.requests())
        sent.push_back(Describe(frame).toStdString());
    std::vector<std::string> expected;
    for (const QString& request : c.sent)
        expected.push_back(request.toStdString());
    EXPECT_EQ(sent, expected);
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), c.logPrefixes.size()) << lines.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith(c.logPrefixes[i])) << lines[i].toStdString();
        // A stamp or a failure's reason follows every prefix that ends in a blank.
        if (c.logPrefixes[i].endsWith(QLatin1Char(' '))) {
            EXPECT_GT(lines[i].size(), c.logPrefixes[i].size()) << lines[i].toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RecordingRefusalTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, StartStampLoggedIsTheStampSent)
{
    m_peer.setResponder([](const QByteArray&) { return std::optional<MemoryPeer::Reply>{{{0, AckFrame()}}}; });
    QStringList lines;
    const api::RecordingOutcome outcome = api::StartRecording(Settings,
                                                              [&lines](const QString& line) { lines.append(line); });
    ASSERT_TRUE(outcome.ok());
    // Index 7 is the eighth request, the stamp's write to address 54. The assertion above stops
    // the test first if the start failed and the list may be shorter.
    const QByteArray stampFrame = m_peer.requests().at(7);
    // Skips AA, the command, the length and the two address bytes; the seven stamp bytes follow.
    const QByteArray b = stampFrame.mid(5, 7);
    kelvane::platform::LoggerTimeStamp sent;
    sent.year = static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[0]) | (static_cast<std::uint8_t>(b[1]) << 8));
    sent.month = static_cast<std::uint8_t>(b[2]);
    sent.day = static_cast<std::uint8_t>(b[3]);
    sent.hour = static_cast<std::uint8_t>(b[4]);
    sent.minute = static_cast<std::uint8_t>(b[5]);
    sent.second = static_cast<std::uint8_t>(b[6]);
    // Compares the whole list, so an extra line fails as well as a stamp that differs from the one
    // sent.
    EXPECT_EQ(lines, QStringList{QStringLiteral("Logger started at: ") + kelvane::platform::FormatTimeStamp(sent)});
}

} // namespace
