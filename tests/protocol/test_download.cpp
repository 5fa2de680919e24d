// The download through the port: InitDownload and GetNextSample against a scripted logger.
#include <cmath>
#include <map>

#include "LinkFixture.h"
#include "ScopedTimeZone.h"

using namespace kelvane::test;
namespace api = Brevix_API;
using Stamp = kelvane::platform::LoggerTimeStamp;

namespace {

// The year goes out low byte first, followed by five single bytes, seven in all. 2024 is 0x07E8
// and becomes E8 07; a stamp of 0xFFFF and five times 0xFF becomes seven FF bytes.
QByteArray StampBytes(const Stamp& s)
{
    QByteArray bytes;
    bytes.append(static_cast<char>(s.year & 0xFF));
    bytes.append(static_cast<char>(s.year >> 8));
    for (const std::uint8_t b : {s.month, s.day, s.hour, s.minute, s.second})
        bytes.append(static_cast<char>(b));
    return bytes;
}

// The lowest byte is shifted out first, so 7500 (0x1D4C) becomes 4C 1D 00 00.
QByteArray Le32(std::uint32_t v)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    return bytes;
}

/// Just enough of a logger for a download: counts, memory blocks and the two stamps.
struct LoggerModel
{
    QByteArray memory;
    std::uint32_t samples = 0;
    // Reported to the port as it stands and not derived from `memory`, so a test has to set both.
    std::int32_t bytes = 0;
    Stamp start{2024, 3, 1, 12, 0, 0};
    Stamp stop{2024, 3, 1, 12, 10, 0};
    // Counts over the life of the model; a rewind to the first block does not reset it.
    int blocksServed = 0;
    int answerBlocks = 1 << 30; ///< blocks answered before the logger falls silent

    // The frame starts at its start byte: command at 1, length at 2, data from 3, checksum last,
    // which leaves size - 4 bytes of data. An empty result leaves the request unanswered.
    std::optional<PtyPeer::Reply> operator()(const QByteArray& frame)
    {
        const auto cmd = static_cast<std::uint8_t>(frame.at(1));
        const QByteArray payload = frame.mid(3, frame.size() - 4);
        switch (cmd) {
        case 2: return PtyPeer::Reply{{0, Frame(2, Le32(samples) + Le32(static_cast<std::uint32_t>(bytes)))}};
        case 3: {
            if (blocksServed >= answerBlocks)
                return std::nullopt;
            // Kind 1 rewinds, the other kinds read on from where the last block ended. A download
            // of one block asks with kind 2 alone, so it gets the start of the memory because a
            // fresh model stands at 0.
            if (payload.at(0) == 1)
                position = 0;
            // mid() gives what is left, or nothing once the position is past the end, and the
            // padding makes up 64 bytes. With 40 bytes in memory the reply is those 40 and 24
            // times FF.
            QByteArray block = memory.mid(position, 64);
            block.append(QByteArray(64 - block.size(), '\xFF'));
            position += 64;
            ++blocksServed;
            return PtyPeer::Reply{{0, Frame(3, block)}};
        }
        case 8: {
            // The address comes low byte first; the shift binds tighter than the bitwise or.
            const int address = static_cast<std::uint8_t>(payload.at(0)) | static_cast<std::uint8_t>(payload.at(1)) << 8;
            if (address == 54)
                return PtyPeer::Reply{{0, Frame(8, StampBytes(start))}};
            if (address == 62)
                return PtyPeer::Reply{{0, Frame(8, StampBytes(stop))}};
            // Other addresses read as zeros, as many as the third data byte asks for.
            return PtyPeer::Reply{{0, Frame(8, QByteArray(payload.at(2), '\0'))}};
        }
        default: return std::nullopt;
        }
    }

    qsizetype position = 0;
};

class DownloadTest : public LinkTest
{
protected:
    // Installs a copy, which the responder keeps alive through its captured pointer. Changes to
    // the caller's model after this call have no effect, and each call starts again with the
    // position and block count of the model passed in.
    void serve(const LoggerModel& model)
    {
        m_model = std::make_shared<LoggerModel>(model);
        auto shared = m_model;
        m_peer.setResponder([shared](const QByteArray& frame) { return (*shared)(frame); });
    }

    /// Kinds of the ReadMemoryBlock requests so far.
    std::vector<int> blockKinds() const
    {
        std::vector<int> kinds;
        // Requests pile up until clearReceived(), so a test that loops over cases has to clear
        // them or it sees the kinds of earlier cases too.
        for (const QByteArray& frame : m_peer.requests()) {
            if (frame.at(1) == 3)
                kinds.push_back(frame.at(3));
        }
        return kinds;
    }

    // Compares the low address byte only, which is enough for the stamp addresses 54 and 62.
    bool stampRead(int address) const
    {
        for (const QByteArray& frame : m_peer.requests()) {
            if (frame.at(1) == 8 && static_cast<std::uint8_t>(frame.at(3)) == address)
                return true;
        }
        return false;
    }

    std::shared_ptr<LoggerModel> m_model;
};

// Fifteen bytes, while the tests report 16: the last byte counted is the model's FF padding.
const QByteArray WorkedExample = Hex("01 BF 00 00 00 00 04 FC 20 00 18 C8 08 19 10");

TEST_F(DownloadTest, WorkedExampleThroughThePort)
{
    LoggerModel model;
    model.memory = WorkedExample;
    model.bytes = 16;
    serve(model);
    ASSERT_EQ(api::InitDownload(false), 1);
    EXPECT_EQ(api::RecordFormat, 1);

    // Starts at -1 so that the 0 expected below proves the call has written it.
    std::int32_t tick = -1;
    // These variables must outlive both calls. The second sample leaves vBat untouched, and the
    // test checks that the first value is still there.
    double dateTime = 0, accX = 0, accY = 0, accZ = 0, temp = 0, vBat = 0, roll = 0, pitch = 0;
    EXPECT_EQ(api::GetNextSample(tick, dateTime, accX, accY, accZ, temp, vBat, roll, pitch), 4);
    EXPECT_EQ(tick, 0);
    EXPECT_NEAR(accZ, 10.04544, 1e-12);
    EXPECT_NEAR(vBat, 3.2125490, 1e-7);
    EXPECT_NEAR(roll, -7.1250163, 1e-7);
    EXPECT_NEAR(pitch, 7.0705551, 1e-7);
    const double start = *api::TimeStampToDays(model.start);
    EXPECT_DOUBLE_EQ(dateTime, start);

    EXPECT_EQ(api::GetNextSample(tick, dateTime, accX, accY, accZ, temp, vBat, roll, pitch), 1);
    EXPECT_EQ(tick, 25);
    EXPECT_NEAR(temp, 25.025, 1e-12);
    EXPECT_NEAR(vBat, 3.2125490, 1e-7) << "held by the caller's variable";
    // 25 ticks of about 0.08 s are 2 s; dividing by 86400 turns them into the days that the
    // date-time counts in.
    EXPECT_DOUBLE_EQ(dateTime, start + 25 * api::SamplePeriod / 86400);

    EXPECT_EQ(api::GetNextSample(tick, dateTime, accX, accY, accZ, temp, vBat, roll, pitch), 0);
    EXPECT_EQ(api::DownloadEndReason(), api::DownloadEnd::EndOfRecording);
    // The 16 bytes fit in one block, which is asked for as first and last at once with kind 2.
    EXPECT_EQ(blockKinds(), std::vector<int>{2});
}

// InitDownload's period and the date-times it delivers read the stamps as instants in the
// PC's zone, as the window's estimate does.
TEST_F(DownloadTest, PeriodAndDateTimesFollowThePcsClockChanges)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << ScopedTimeZone::WhyNotOnWindows;
#endif
    const ScopedTimeZone zone("Europe/Amsterdam");
    struct Case
    {
        const char* name;
        Stamp start;
        Stamp stop;
        std::uint32_t samples; ///< taken at 0.08 s
        double hourLater;      ///< the local time of day, in hours, 45000 ticks (1 h) after the start
    };
    // The counts follow from the time that really passed. The autumn night lasts 13 h, 46800 s /
    // 0.08 s = 585000 samples, the spring night 11 h, 495000 samples, though the clocks show 12 h
    // between the stamps in both. Subtracting clock times would give another period than 0.08 s.
    const Case cases[] = {
        {"summer", {2025, 6, 1, 22, 0, 0}, {2025, 6, 2, 10, 0, 0}, 540000, 23.0},
        {"autumn change", {2025, 10, 25, 22, 0, 0}, {2025, 10, 26, 10, 0, 0}, 585000, 23.0},
        {"spring change", {2025, 3, 29, 22, 0, 0}, {2025, 3, 30, 10, 0, 0}, 495000, 23.0},
        // The earlier 02:30: an hour on, the clocks have gone back and read 02:30 again.
        {"start in the repeated hour", {2025, 10, 26, 2, 30, 0}, {2025, 10, 26, 10, 0, 0}, 382500, 2.5},
        // 01:30 in winter time: an hour on it is 03:30 summer time.
        {"start before the spring change", {2025, 3, 30, 1, 30, 0}, {2025, 3, 30, 10, 0, 0}, 337500, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_peer.clearReceived();
        LoggerModel model;
        // Absolute ticks 0 and 45000, then one byte more: both records are complete samples.
        model.memory = Hex("00  80 00 00 00 00  80 C8 AF 00 00  00");
        model.bytes = static_cast<std::int32_t>(model.memory.size());
        model.samples = c.samples;
        model.start = c.start;
        model.stop = c.stop;
        serve(model);
        ASSERT_EQ(api::InitDownload(false), 1);
        EXPECT_DOUBLE_EQ(api::SamplePeriod, 0.08);
        api::DecodedSample sample;
        ASSERT_GT(api::GetNextSample(sample), 0);
        const double startDays = *api::TimeStampToDays(c.start);
        EXPECT_NEAR(sample.DateTime, startDays, 1e-9);
        ASSERT_GT(api::GetNextSample(sample), 0);
        ASSERT_EQ(sample.Tick, 45000);
        // Midnight of the day the later sample falls on, found by adding the hour before rounding
        // down. 22:00 plus 1 h stays on the same day, and the difference times 24 is the local
        // hour, 23.0.
        const double day = std::floor(startDays + 1.0 / 24);
        EXPECT_NEAR((sample.DateTime - day) * 24, c.hourLater, 1e-6);
    }
}

TEST_F(DownloadTest, BlockKindsOverThePort)
{
    struct Case
    {
        const char* name;
        std::int32_t bytes;
        bool rescue;
        std::vector<int> kinds;
    };
    // 200 bytes need four blocks: kind 1 starts, kind 0 goes on and kind 2 asks for the last. A
    // rescue has no count to tell which block is last, so it sends no kind 2 and stops after the
    // erased second block.
    const Case cases[] = {
        {"below one block", 40, false, {2}},
        {"several blocks", 200, false, {1, 0, 0, 2}},
        {"rescue with nothing stored", 0, true, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_peer.clearReceived();
        LoggerModel model;
        model.bytes = c.bytes;
        model.memory = QByteArray(1, '\0');
        // One byte and then records of three: 40 bytes give 13 records, 1 + 39. For 0 bytes, -1 /
        // 3 rounds to 0 and the loop does not run.
        for (int i = 0; i < (c.bytes - 1) / 3; ++i)
            model.memory += Hex("08 01 00");
        if (c.rescue)
            model.memory = QByteArray(64, '\0'); // one block of 8-bit deltas, then erased memory
        serve(model);
        ASSERT_EQ(api::InitDownload(c.rescue), 1);
        api::DecodedSample sample;
        // InitDownload fetches the first block only, so the list of kinds is complete once the
        // samples have been read to the end.
        while (api::GetNextSample(sample) > 0) {
        }
        EXPECT_EQ(blockKinds(), c.kinds);
    }
}

TEST_F(DownloadTest, SamplePeriodFromTheStampsAndTheSampleCount)
{
    struct Case
    {
        const char* name;
        std::uint32_t samples;
        bool rescue;
        double period;
    };
    // The model's stamps lie 600 s apart, so the period is 600 / samples. 0.1 s is still accepted
    // and 0.12 s is not; the default then takes its place.
    const Case cases[] = {
        {"100 samples or fewer", 100, false, api::DefaultSamplePeriod},
        {"10 minutes, 7500 samples", 7500, false, 0.08},
        {"10 minutes, 5000 samples: 0.12 s", 5000, false, api::DefaultSamplePeriod},
        {"10 minutes, 9000 samples: 1/15 s", 9000, false, 600.0 / 9000},
        {"10 minutes, 6000 samples: 0.1 s", 6000, false, 0.1},
        {"rescue", 7500, true, api::DefaultSamplePeriod},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, stampRead() in the rescue case would find the stop stamp requested by an
        // earlier case.
        m_peer.clearReceived();
        LoggerModel model;
        model.memory = WorkedExample;
        model.bytes = 16;
        model.samples = c.samples;
        serve(model);
        ASSERT_EQ(api::InitDownload(c.rescue), 1);
        // The default lies about 2e-9 below 0.08, far more than this comparison tolerates, so the
        // 7500 sample case tells a computed period from the default.
        EXPECT_DOUBLE_EQ(api::SamplePeriod, c.period);
        // The stop stamp is read even where the count is too small to use it; a rescue leaves it
        // alone.
        EXPECT_EQ(stampRead(62), !c.rescue);
    }
    EXPECT_EQ(api::DefaultSamplePeriod, 0.07999999821186066);
}

TEST_F(DownloadTest, StampThatIsNoDateGivesAClearResultAndTheDownloadStillWorks)
{
    struct Case
    {
        const char* name;
        Stamp start;
        Stamp stop;
    };
    const Case cases[] = {
        {"start month 0", {2024, 0, 1, 0, 0, 0}, {2024, 3, 1, 12, 10, 0}},
        {"stop erased", {2024, 3, 1, 12, 0, 0}, {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"stop 31 April", {2024, 3, 1, 12, 0, 0}, {2024, 4, 31, 12, 0, 0}},
        {"start hour 24", {2024, 3, 1, 24, 0, 0}, {2024, 3, 2, 12, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggerModel model;
        model.memory = WorkedExample;
        model.bytes = 16;
        model.samples = 7500;
        model.start = c.start;
        model.stop = c.stop;
        serve(model);
        // The negative result reports the stamp, yet the first block has been fetched by then and
        // the samples can be read as usual.
        const int result = api::InitDownload(false);
        EXPECT_EQ(result, api::InvalidTimeStamp);
        EXPECT_EQ(api::ErrorCodeToText(result), "Invalid time stamp in logger");
        // With valid stamps 7500 samples would give a computed period; the default shows that the
        // bad pair was not used.
        EXPECT_DOUBLE_EQ(api::SamplePeriod, api::DefaultSamplePeriod);
        api::DecodedSample sample;
        EXPECT_EQ(api::GetNextSample(sample), 4);
        EXPECT_NEAR(sample.AccZ, 10.04544, 1e-12);
    }
}

TEST_F(DownloadTest, LoggerFallingSilentEndsTheDownload)
{
    LoggerModel model;
    model.memory = QByteArray(1, '\0');
    for (int i = 0; i < 100; ++i)
        model.memory += Hex("08 01 00");
    model.bytes = model.memory.size();
    // The 301 bytes need five blocks, but the second request already meets silence.
    model.answerBlocks = 1;
    serve(model);
    ASSERT_EQ(api::InitDownload(false), 1);
    api::DecodedSample sample;
    int delivered = 0;
    while (api::GetNextSample(sample) > 0)
        ++delivered;
    // The one block received holds 1 + 21 * 3 = 64 bytes, so the 21st record ends exactly with it.
    EXPECT_EQ(delivered, 21);
    EXPECT_EQ(api::DownloadEndReason(), api::DownloadEnd::NoReply);
    const Stopwatch watch = stopwatch();
    EXPECT_EQ(api::GetNextSample(sample), 0);
    EXPECT_LT(watch.ms(), 100) << "an ended download asks for nothing more";
}

TEST_F(DownloadTest, HangUpDuringADownloadEndsItAtOnce)
{
    LoggerModel model;
    model.memory = QByteArray(1, '\0');
    for (int i = 0; i < 100; ++i)
        model.memory += Hex("08 01 00");
    model.bytes = model.memory.size();
    serve(model);
    ASSERT_EQ(api::InitDownload(false), 1);
    // The first block is already in memory at this point; the second request is the one that meets
    // the lost line.
    m_peer.hangUp();
    api::DecodedSample sample;
    const Stopwatch watch = stopwatch();
    int delivered = 0;
    while (api::GetNextSample(sample) > 0)
        ++delivered;
    EXPECT_LT(watch.ms(), 500);
    EXPECT_EQ(delivered, 21) << "what was received is decoded";
    EXPECT_EQ(api::DownloadEndReason(), api::DownloadEnd::PortLost);
    // A lost line does not close the port: PortOpen stays set beside PortBroken() until the port
    // is closed.
    EXPECT_TRUE(api::PortOpen);
    EXPECT_TRUE(api::PortBroken());
}

TEST_F(DownloadTest, FailuresOfThePreparation)
{
    struct Case
    {
        const char* name;
        std::vector<QByteArray> replies; // count, first block
        bool rescue;
        int expected;
    };
    // A normal download needs the count and fails with -999 without it. A rescue goes on without
    // the count, so its failure is that of the first block, -998. A block frame with no data
    // counts as missing.
    const Case cases[] = {
        {"no sample count", {NoReplyFrame()}, false, -999},
        {"first block missing", {Frame(2, Le32(0) + Le32(100)), NoReplyFrame()}, false, -998},
        {"first block empty", {Frame(2, Le32(0) + Le32(100)), Frame(3)}, false, -998},
        {"rescue without count, first block missing", {NoReplyFrame(), NoReplyFrame()}, true, -998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No model is installed here; the replies queued before the call answer its requests in
        // order.
        for (const QByteArray& reply : c.replies)
            m_peer.reply(reply);
        EXPECT_EQ(api::InitDownload(c.rescue), c.expected);
        EXPECT_EQ(api::DownloadEndReason(), api::DownloadEnd::NoReply);
        api::DecodedSample sample;
        const Stopwatch watch = stopwatch();
        EXPECT_EQ(api::GetNextSample(sample), 0);
        EXPECT_LT(watch.ms(), 100);
    }
}

TEST_F(DownloadTest, ClosingThePortEndsTheLoopWithMinus1000)
{
    LoggerModel model;
    model.memory = WorkedExample;
    model.bytes = 16;
    serve(model);
    ASSERT_EQ(api::InitDownload(false), 1);
    (void)api::DisconnectLogger();
    api::DecodedSample sample;
    // Unlike after a hang-up, the samples of the block already received are not delivered once the
    // port is closed.
    EXPECT_EQ(api::GetNextSample(sample), -1000);
    EXPECT_EQ(api::DownloadEndReason(), api::DownloadEnd::PortClosed);
}

} // namespace
