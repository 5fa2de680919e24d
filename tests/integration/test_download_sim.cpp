// The protocol's download against the simulated logger over a real pseudo-terminal: generated
// recordings decoded field by field, the worked example, rescue, the block kinds the logger
// sees, and every fault the simulator can inject ending the download cleanly.
#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "Brevix_API.h"
#include "RecordFormat.h"
#include "Recorder.h"
#include "Scenarios.h"
#include "Simulator.h"

namespace {

namespace api = Brevix_API;
namespace sim = kelvane::sim;

constexpr double Exact = 1e-9; // decoder and expectation compute the same formulas

void ResetCalibration()
{
    api::AccScaleX = api::AccScaleY = api::AccScaleZ = 1.0;
    api::AccOffsetX = api::AccOffsetY = api::AccOffsetZ = 0.0;
    api::TempOffset = 0.0;
}

/// One call of GetNextSample as the caller saw it.
struct Call
{
    int result = 0;
    api::DecodedSample sample; ///< the caller's variables after the call
};

struct Download
{
    int init = 0;
    std::vector<Call> calls;
    api::DownloadEnd end = api::DownloadEnd::NotStarted;
    qint64 elapsedMs = 0;
    qsizetype largestBuffer = 0;
};

class DownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetCalibration();
        const QString path = m_sim.start();
        ASSERT_FALSE(path.isEmpty()) << m_sim.errorString().toStdString();
        connectLogger();
    }

    void TearDown() override
    {
        api::DisconnectLogger();
        m_sim.stop();
        ResetCalibration();
    }

    void connectLogger()
    {
        api::ComPort = m_sim.portName();
        ASSERT_EQ(api::ConnectLogger(), 0);
        m_sim.clearRequests();
    }

    /// InitDownload, then GetNextSample with the same variables until it returns 0 or less
    /// (at most `maxCalls` times, so a decoder that never ends fails instead of hanging).
    Download download(bool rescue, std::size_t maxCalls)
    {
        Download d;
        QElapsedTimer clock;
        clock.start();
        d.init = api::InitDownload(rescue);
        api::DecodedSample sample;
        for (std::size_t i = 0; i < maxCalls; ++i) {
            const int r = api::GetNextSample(sample);
            d.largestBuffer = std::max(d.largestBuffer, api::DownloadBuffer.size());
            d.calls.push_back({r, sample});
            if (r <= 0)
                break;
        }
        d.end = api::DownloadEndReason();
        d.elapsedMs = clock.elapsed();
        return d;
    }

    /// Kind bytes of the block reads the logger received.
    std::vector<int> blockKinds() const
    {
        std::vector<int> kinds;
        for (const sim::ReceivedRequest& r : m_sim.requests())
            if (r.cmd == 3)
                kinds.push_back(r.payload.isEmpty() ? -1 : static_cast<unsigned char>(r.payload.at(0)));
        return kinds;
    }

    sim::GeneratedRecording load(const sim::GeneratorOptions& options)
    {
        sim::GeneratedRecording rec = sim::generateRecording(options);
        m_sim.loadRecording(rec.bytes, rec.samplesTaken);
        return rec;
    }

    sim::Simulator m_sim{sim::Scenario::Empty};
};

/// The calls match the expected records one for one, all complete samples. With `lastEnds` the
/// last of them uses up the byte count: its call returns 0, and it is complete all the same.
void ExpectRecords(const Download& d, const std::vector<sim::ExpectedSample>& expected, std::size_t count, bool lastEnds)
{
    ASSERT_GE(d.calls.size(), count);
    double vbat = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(::testing::Message() << "record " << i << " of " << expected.size());
        const sim::ExpectedSample& e = expected[i];
        const api::DecodedSample& s = d.calls[i].sample;
        if (lastEnds && i + 1 == count)
            EXPECT_EQ(d.calls[i].result, 0);
        else
            EXPECT_GT(d.calls[i].result, 0);
        ASSERT_EQ(s.Tick, e.tick);
        EXPECT_NEAR(s.AccX, e.accX, Exact);
        EXPECT_NEAR(s.AccY, e.accY, Exact);
        EXPECT_NEAR(s.AccZ, e.accZ, Exact);
        EXPECT_NEAR(s.Temp, e.temp, Exact);
        if (e.vbat)
            vbat = *e.vbat;
        EXPECT_NEAR(s.VBat, vbat, Exact);
        EXPECT_NEAR(s.Roll, e.roll, Exact);
        EXPECT_NEAR(s.Pitch, e.pitch, Exact);
    }
}

// ---------------------------------------------------------------------------------------------

struct LongCase
{
    const char* name;
    std::uint64_t seed;
    std::int64_t bytes;
    int format;
};

void PrintTo(const LongCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongRecording : public DownloadTest, public ::testing::WithParamInterface<LongCase>
{
};

TEST_P(LongRecording, DecodesEveryRecordAsGenerated)
{
    const LongCase& c = GetParam();
    sim::GeneratorOptions options;
    options.seed = c.seed;
    options.targetBytes = c.bytes;
    options.settings.format = c.format;
    const sim::GeneratedRecording rec = load(options);
    ASSERT_GT(rec.records.size(), 100u);

    const Download d = download(false, rec.records.size() + 10);
    EXPECT_EQ(d.init, 1);
    // The logger's count is exact: the last record ends the download as it is read.
    ASSERT_EQ(d.calls.size(), rec.records.size());
    ExpectRecords(d, rec.expected, rec.records.size(), true);
    EXPECT_EQ(d.end, api::DownloadEnd::EndOfRecording);
    EXPECT_LE(d.largestBuffer, 67) << "the decoder holds at most one block and a field";

    // Each byte was fetched once, in order.
    const auto blocks = static_cast<std::size_t>((rec.bytes.size() + 63) / 64);
    EXPECT_EQ(blockKinds().size(), blocks);
}

INSTANTIATE_TEST_SUITE_P(Recordings, LongRecording,
                         ::testing::Values(LongCase{"format1_32KiB", 11, 32 * 1024, 1},
                                           LongCase{"format0_8KiB", 5, 8 * 1024, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

struct WorkedCase
{
    const char* name;
    std::int32_t bytes; ///< the logger's byte count
    bool calibrated;    ///< a calibration block in the logger's EEPROM
    double accX, accY, accZ, temp1, temp2, roll, pitch;
};

void PrintTo(const WorkedCase& c, std::ostream* os)
{
    *os << c.name;
}

class WorkedExample : public DownloadTest, public ::testing::WithParamInterface<WorkedCase>
{
};

TEST_P(WorkedExample, GivesItsValues)
{
    const WorkedCase& c = GetParam();
    m_sim.setScenario(sim::Scenario::WorkedExample);
    m_sim.setCounts(26, c.bytes);
    if (c.calibrated) {
        m_sim.writeEeprom(sim::eeprom::Calibration, sim::calibrationBytes(1.1, 1.0, 0.9, 0.5, -0.25, 0.1, 1.5));
        connectLogger(); // calibration is loaded at connect
    }

    const Download d = download(false, 5);
    EXPECT_EQ(d.init, 1);
    ASSERT_GE(d.calls.size(), 2u);
    const api::DecodedSample& first = d.calls[0].sample;
    EXPECT_GT(d.calls[0].result, 0);
    EXPECT_EQ(first.Tick, 0);
    EXPECT_NEAR(first.AccX, c.accX, 1e-9);
    EXPECT_NEAR(first.AccY, c.accY, 1e-9);
    EXPECT_NEAR(first.AccZ, c.accZ, 1e-9);
    EXPECT_NEAR(first.Temp, c.temp1, 1e-9);
    EXPECT_NEAR(first.VBat, 200 / 255.0 * 4.096, 1e-9);
    EXPECT_NEAR(first.Roll, c.roll, 1e-7);
    EXPECT_NEAR(first.Pitch, c.pitch, 1e-7);

    // The second record carries only a temperature change: everything else repeats.
    const api::DecodedSample& second = d.calls[1].sample;
    EXPECT_EQ(second.Tick, 25);
    EXPECT_NEAR(second.Temp, c.temp2, 1e-9);
    EXPECT_EQ(second.AccX, first.AccX);
    EXPECT_EQ(second.VBat, first.VBat);
    EXPECT_EQ(second.Roll, first.Roll);
    EXPECT_EQ(second.Pitch, first.Pitch);
    if (c.bytes == 15) {
        EXPECT_EQ(d.calls[1].result, 0) << "the count ends on the second record";
        EXPECT_EQ(d.calls.size(), 2u);
    } else {
        EXPECT_GT(d.calls[1].result, 0);
        ASSERT_EQ(d.calls.size(), 3u);
        EXPECT_EQ(d.calls[2].result, 0);
    }
    EXPECT_EQ(d.end, api::DownloadEnd::EndOfRecording);
    EXPECT_EQ(blockKinds(), std::vector<int>{2}) << "a recording under 64 bytes is one short block";
    EXPECT_EQ(api::SamplePeriod, api::DefaultSamplePeriod) << "26 samples are too few for an estimate";
}

INSTANTIATE_TEST_SUITE_P(Counts, WorkedExample,
                         ::testing::Values(WorkedCase{"exact_count", 15, false, 1.25568, -1.25568, 10.04544, 24.96,
                                                      25.025, -7.1250163489018, 7.0705551169658},
                                           WorkedCase{"one_byte_more", 16, false, 1.25568, -1.25568, 10.04544, 24.96,
                                                      25.025, -7.1250163489018, 7.0705551169658},
                                           WorkedCase{"calibrated", 16, true, 0.831248, -1.00568, 8.950896, 23.46,
                                                      23.525, -6.4105956905322, 5.2727147201315}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(DownloadTest, RescueReadsTheMemoryOfALoggerThatLostItsCounts)
{
    m_sim.setScenario(sim::Scenario::BatteryDied);
    const sim::GeneratedRecording rec = sim::generateRecording(*sim::scenarioRecording(sim::Scenario::BatteryDied));
    std::uint32_t samples = 1;
    std::int32_t bytes = 1;
    ASSERT_EQ(api::GetSampleCount(samples, bytes), 0);
    ASSERT_EQ(samples, 0u);
    ASSERT_EQ(bytes, 0);

    // Without rescue there is nothing to read.
    const Download plain = download(false, 5);
    ASSERT_EQ(plain.calls.size(), 1u);
    EXPECT_EQ(plain.calls[0].result, 0);

    m_sim.clearRequests();
    const Download d = download(true, rec.records.size() + 10);
    EXPECT_EQ(d.init, 1) << "the stop stamp (erased) is not read in rescue";
    ASSERT_EQ(d.calls.size(), rec.records.size() + 1);
    ExpectRecords(d, rec.expected, rec.records.size(), false);
    EXPECT_EQ(d.calls.back().result, 0);
    EXPECT_EQ(d.end, api::DownloadEnd::EndOfData);
    EXPECT_EQ(api::SamplePeriod, api::DefaultSamplePeriod);
    for (const sim::ReceivedRequest& r : m_sim.requests())
        EXPECT_FALSE(r.cmd == 8 && r.payload.startsWith(QByteArray("\x3E\x00", 2))) << "stop stamp read";

    const std::vector<int> kinds = blockKinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), 1);
    EXPECT_EQ(std::count(kinds.begin() + 1, kinds.end(), 0), static_cast<long>(kinds.size() - 1));
    // Up to the block where erased memory begins, or the next one when the record that reads
    // as erased reaches into it; never further.
    const auto used = static_cast<std::size_t>((rec.bytes.size() + 63) / 64);
    EXPECT_GE(kinds.size(), used);
    EXPECT_LE(kinds.size(), used + 1);
}

// ---------------------------------------------------------------------------------------------

struct KindsCase
{
    std::int32_t bytes;
    std::vector<int> kinds;
};

void PrintTo(const KindsCase& c, std::ostream* os)
{
    *os << c.bytes << " bytes";
}

class BlockKinds : public DownloadTest, public ::testing::WithParamInterface<KindsCase>
{
};

TEST_P(BlockKinds, AsTheLoggerSeesThem)
{
    const KindsCase& c = GetParam();
    m_sim.setScenario(sim::Scenario::Stored);
    m_sim.setCounts(50, c.bytes);
    const Download d = download(false, 1000);
    ASSERT_FALSE(d.calls.empty());
    EXPECT_EQ(d.calls.back().result, 0);
    EXPECT_EQ(d.end, api::DownloadEnd::EndOfRecording);
    EXPECT_EQ(blockKinds(), c.kinds) << c.bytes << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Counts, BlockKinds,
                         ::testing::Values(KindsCase{40, {2}}, KindsCase{63, {2}}, KindsCase{64, {1}},
                                           KindsCase{100, {1, 2}}, KindsCase{128, {1, 0}}, KindsCase{129, {1, 0, 2}},
                                           KindsCase{200, {1, 0, 0, 2}}),
                         [](const auto& info) { return std::to_string(info.param.bytes) + "_bytes"; });

// ---------------------------------------------------------------------------------------------

struct FaultCase
{
    const char* name;
    sim::FaultOptions faults;
    bool completes; ///< the whole recording still comes through
    api::DownloadEnd end;
    std::size_t blocksBefore; ///< blocks received before the fault (when it does not complete)
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

sim::FaultOptions Faults(int noise, std::set<int> drop, int silentAfter, int hangUpAfter)
{
    sim::FaultOptions f;
    f.noiseBytes = noise;
    f.dropReplies = std::move(drop);
    f.silentAfter = silentAfter;
    f.hangUpAfter = hangUpAfter;
    return f;
}

class Fault : public DownloadTest, public ::testing::WithParamInterface<FaultCase>
{
};

// Requests of InitDownload: the count, the first block, the two stamps; then one a block.
constexpr int InitRequests = 4;

TEST_P(Fault, EndsTheDownloadCleanlyWithinItsTimeOuts)
{
    const FaultCase& c = GetParam();
    sim::GeneratorOptions options;
    options.seed = 3;
    options.targetBytes = 2048;
    const sim::GeneratedRecording rec = load(options);
    m_sim.clearRequests(); // request numbers count from the download's first
    m_sim.setFaults(c.faults);

    const Download d = download(false, rec.records.size() + 10);
    ASSERT_FALSE(d.calls.empty());
    EXPECT_EQ(d.calls.back().result, 0);
    EXPECT_EQ(d.end, c.end);
    // The failed fetch and its three repeats wait 1000 ms each, with 600 ms of quiet before
    // each repeat, plus the exchanges themselves.
    EXPECT_LT(d.elapsedMs, 10000);
    if (c.completes) {
        ExpectRecords(d, rec.expected, rec.records.size(), true);
        return;
    }
    // Every record wholly in the blocks received came out complete; the one cut off did not.
    const auto completeRecordsIn = [&](std::size_t blocks) {
        sim::RecordEncoder encoder;
        std::size_t complete = 0;
        for (const sim::EncodedSample& record : rec.records) {
            if (!encoder.append(record) || static_cast<std::size_t>(encoder.bytes().size()) > blocks * 64)
                break;
            ++complete;
        }
        return complete;
    };
    std::size_t complete = completeRecordsIn(c.blocksBefore);
    // Pulling the plug may also lose the last reply still on its way: the pseudo-terminal drops
    // what was not read yet.
    if (c.faults.hangUpAfter >= 0 && d.calls.size() != complete + 1)
        complete = completeRecordsIn(c.blocksBefore - 1);
    ASSERT_GT(complete, 0u);
    ASSERT_EQ(d.calls.size(), complete + 1);
    ExpectRecords(d, rec.expected, complete, false);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Fault,
    ::testing::Values(
        FaultCase{"noise", Faults(7, {}, -1, -1), true, api::DownloadEnd::EndOfRecording, 0},
        // The fifth block's reply is lost: the blocks are read again from the first.
        FaultCase{"dropped_reply", Faults(0, {InitRequests + 5}, -1, -1), true, api::DownloadEnd::EndOfRecording, 0},
        FaultCase{"silent_after", Faults(0, {}, InitRequests + 3, -1), false, api::DownloadEnd::NoReply, 4},
        FaultCase{"hang_up_after", Faults(0, {}, -1, InitRequests + 3), false, api::DownloadEnd::PortLost, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, RefusedBlockReadEndsTheDownloadWithinItsTimeOuts)
{
    m_sim.setScenario(sim::Scenario::WorkedExample);
    sim::FaultOptions faults;
    faults.nackCommand = 3;
    m_sim.setFaults(faults);
    const Download d = download(false, 100);
    ASSERT_FALSE(d.calls.empty());
    EXPECT_EQ(d.calls.back().result, 0);
    EXPECT_LT(d.elapsedMs, 5000);
    EXPECT_LE(blockKinds().size(), 15u) << "never more reads than the recording has bytes";
}

// A NACK reply to a block read carries the logger's error number as its only data byte; read
// as recording data it turns into made-up samples.
TEST_F(DownloadTest, RefusedBlockReadGivesNoSamples)
{
    m_sim.setScenario(sim::Scenario::WorkedExample);
    sim::FaultOptions faults;
    faults.nackCommand = 3;
    m_sim.setFaults(faults);
    const Download d = download(false, 100);
    EXPECT_NE(d.init, 1);
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0].result, 0);
    EXPECT_EQ(d.end, api::DownloadEnd::NoReply);
}

} // namespace
