// Downloads through a line that misbehaves: replies that come late, frames nobody asked for,
// noise holding start bytes and cut-off frames. The simulated logger sits at the far end of an
// in-memory line, so time-outs cost no real time. Whatever the line does, the samples are the
// recording or an exact prefix of it, and a prefix is never reported as the recording's end.
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "Brevix_API.h"
#include "MemoryLine.h"
#include "MemoryLogger.h"
#include "Recorder.h"
#include "Scenarios.h"

namespace {

namespace api = Brevix_API;
namespace sim = kelvane::sim;

constexpr double Exact = 1e-9;

void ResetCalibration()
{
    api::AccScaleX = api::AccScaleY = api::AccScaleZ = 1.0;
    api::AccOffsetX = api::AccOffsetY = api::AccOffsetZ = 0.0;
    api::TempOffset = 0.0;
}

struct Download
{
    int init = 0;
    std::vector<int> results;
    std::vector<api::DecodedSample> samples;
    api::DownloadEnd end = api::DownloadEnd::NotStarted;
};

class MemoryDownload : public ::testing::Test
{
protected:
    static constexpr const char* Port = "memory-logger-downloads";

    void SetUp() override
    {
        ResetCalibration();
        m_logger = std::make_shared<sim::MemoryLogger>(sim::Scenario::Empty);
        kelvane::platform::MemoryLine::attach(QString::fromLatin1(Port), m_logger);
        sim::GeneratorOptions options;
        options.seed = 7;
        options.targetBytes = 2048;
        m_rec = sim::generateRecording(options);
        m_logger->device().loadRecording(m_rec.bytes, m_rec.samplesTaken);
    }

    void TearDown() override
    {
        (void)api::DisconnectLogger();
        kelvane::platform::MemoryLine::detach(QString::fromLatin1(Port));
        ResetCalibration();
    }

    void connectLogger()
    {
        api::ComPort = QString::fromLatin1(Port);
        ASSERT_EQ(api::ConnectLogger(), 0);
        m_logger->line().clearRequests();
    }

    Download download()
    {
        Download d;
        d.init = api::InitDownload(false);
        api::DecodedSample sample;
        for (std::size_t i = 0; i < m_rec.records.size() + 10; ++i) {
            const int r = api::GetNextSample(sample);
            d.results.push_back(r);
            d.samples.push_back(sample);
            if (r <= 0)
                break;
        }
        d.end = api::DownloadEndReason();
        return d;
    }

    /// Request numbers (counted from the download's first) of the block reads a clean
    /// download makes.
    std::vector<int> blockReadNumbers()
    {
        connectLogger();
        (void)download();
        std::vector<int> numbers;
        for (const sim::ReceivedRequest& r : m_logger->requests())
            if (r.cmd == api::Command::ReadMemoryBlock)
                numbers.push_back(r.number);
        (void)api::DisconnectLogger();
        return numbers;
    }

    /// Every complete sample delivered is the recording's sample of that place; the download
    /// is either the whole recording or says that it is not.
    void expectRecordingOrPrefix(const Download& d, bool mustComplete)
    {
        std::size_t complete = 0;
        double vbat = 0.0;
        for (std::size_t i = 0; i < d.results.size() && d.results[i] > 0; ++i, ++complete) {
            SCOPED_TRACE(::testing::Message() << "record " << i);
            ASSERT_LT(i, m_rec.expected.size());
            const sim::ExpectedSample& e = m_rec.expected[i];
            const api::DecodedSample& s = d.samples[i];
            ASSERT_EQ(s.Tick, e.tick);
            EXPECT_NEAR(s.AccX, e.accX, Exact);
            EXPECT_NEAR(s.AccY, e.accY, Exact);
            EXPECT_NEAR(s.AccZ, e.accZ, Exact);
            EXPECT_NEAR(s.Temp, e.temp, Exact);
            if (e.vbat)
                vbat = *e.vbat;
            EXPECT_NEAR(s.VBat, vbat, Exact);
        }
        // The logger's byte count is exact: the last record ends the download as it is read.
        const bool whole = complete + 1 == m_rec.records.size() && d.end == api::DownloadEnd::EndOfRecording;
        if (mustComplete) {
            EXPECT_TRUE(whole) << complete << " of " << m_rec.records.size() << " records";
        }
        if (!whole) {
            EXPECT_NE(d.end, api::DownloadEnd::EndOfRecording) << "a prefix must not end as the whole recording";
            EXPECT_NE(d.end, api::DownloadEnd::EndOfData) << "a prefix must not end as erased memory";
        }
    }

    std::shared_ptr<sim::MemoryLogger> m_logger;
    sim::GeneratedRecording m_rec;
};

TEST_F(MemoryDownload, CleanLineGivesTheWholeRecording)
{
    connectLogger();
    const Download d = download();
    EXPECT_EQ(d.init, 1);
    expectRecordingOrPrefix(d, true);
}

struct FaultCase
{
    const char* name;
    std::function<void(sim::FaultOptions&, int secondBlockRead)> apply;
    bool completes;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloadFault : public MemoryDownload, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(DownloadFault, GivesTheRecordingOrAPrefixSaidToBeIncomplete)
{
    const FaultCase& c = GetParam();
    const std::vector<int> reads = blockReadNumbers();
    ASSERT_GE(reads.size(), 3u);
    sim::FaultOptions faults;
    c.apply(faults, reads[1]);
    m_logger->setFaults(faults);
    connectLogger();
    const Download d = download();
    expectRecordingOrPrefix(d, c.completes);
}

INSTANTIATE_TEST_SUITE_P(
    Line, DownloadFault,
    ::testing::Values(
        // A battery reply that came too late for its poll, in front of the second block: it
        // is no block, and is skipped.
        FaultCase{"stray_data_frame", [](sim::FaultOptions& f, int n) { f.strayDataBefore = {n}; }, true},
        FaultCase{"stray_ack_frame", [](sim::FaultOptions& f, int n) { f.strayAckBefore = {n}; }, true},
        // The second block comes 1.5 s late: the fetch is given up and the blocks are read
        // again from the first; the late block is never taken for the third.
        FaultCase{"late_block", [](sim::FaultOptions& f, int n) { f.lateReplies = {n}; }, true},
        FaultCase{"late_sample_count", [](sim::FaultOptions& f, int) { f.lateReplies = {1}; }, false},
        FaultCase{"lost_block", [](sim::FaultOptions& f, int n) { f.dropReplies = {n}; }, true},
        // Start bytes and cut-off frames in front of a block: that fetch fails, the recovery
        // reads it again.
        FaultCase{"noise_with_start_bytes",
                  [](sim::FaultOptions& f, int n) {
                      f.garbleBefore = {n, n + 1, n + 3};
                  },
                  true},
        FaultCase{"noise_before_every_reply", [](sim::FaultOptions& f, int) { f.noiseBytes = 9; }, true},
        // More faults than recoveries: a prefix, said to be one.
        FaultCase{"four_lost_blocks",
                  [](sim::FaultOptions& f, int n) {
                      f.dropReplies = {n, n + 3, n + 6, n + 9};
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A block lost on the line is recovered: the download reads again from the first block, says
// so in its log and progress, and ends complete with the number of faults recovered.
TEST_F(MemoryDownload, ALostBlockIsRecoveredAndSaidSo)
{
    const std::vector<int> reads = blockReadNumbers();
    ASSERT_GE(reads.size(), 6u);
    sim::FaultOptions faults;
    // Reading the counts, the mode and the two stamps first takes four requests.
    faults.dropReplies = {reads[4] + 4};
    m_logger->setFaults(faults);
    connectLogger();

    api::RecordingInfo info;
    ASSERT_EQ(api::ReadRecordingInfo(info), 0);
    api::DownloadPipeline pipeline(false, info);
    QStringList log;
    QStringList notes;
    std::size_t samples = 0;
    pipeline.setLogHandler([&](const QString& line) { log << line; });
    pipeline.setProgressHandler(
        [&](const api::DownloadProgress& p) {
            if (!p.note.isEmpty())
                notes << p.note;
        },
        0);
    pipeline.setSampleHandler([&](const api::MeasurementSample&, double) { return ++samples, true; });
    const api::DownloadReport report = pipeline.run();

    EXPECT_EQ(report.result, api::DownloadResult::Complete);
    EXPECT_EQ(report.bytesRead, report.bytesExpected);
    EXPECT_EQ(report.recoveries, 1);
    EXPECT_EQ(report.recoveryText(), QStringLiteral("recovered from 1 fault on the line"));
    EXPECT_TRUE(log.contains(QStringLiteral("re-reading to block 5 (recovery 1 of 3)"))) << log.join('\n').toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("re-reading to block 5 (recovery 1 of 3)")));
    EXPECT_GE(samples, m_rec.records.size() - 1);
}

// A reply that came after its exchange gave up is not the answer to the next request: the
// recovery waits for the line to go quiet, and no later poll takes the late block.
TEST_F(MemoryDownload, LateBlockIsNotTakenAsTheNextReply)
{
    const std::vector<int> reads = blockReadNumbers();
    sim::FaultOptions faults;
    faults.lateReplies = {reads[1]};
    faults.lateByMs = 1500;
    m_logger->setFaults(faults);
    connectLogger();
    const Download d = download();
    expectRecordingOrPrefix(d, true);

    std::uint32_t samples = 0;
    std::int32_t bytes = 0;
    ASSERT_EQ(api::GetSampleCount(samples, bytes), 0);
    EXPECT_EQ(samples, m_rec.samplesTaken);
    EXPECT_EQ(bytes, m_rec.bytes.size());
}

// The mode and the stamps the period is estimated from are read a second time when the first
// read fails. A reply that came late arrived during that second read, right in front of its
// own reply, and failed it too: the period then fell back to its default.
TEST_F(MemoryDownload, StampsReadAgainAfterALostOrLateReply)
{
    connectLogger();
    api::RecordingInfo clean;
    ASSERT_EQ(api::ReadRecordingInfo(clean), 0);
    ASSERT_TRUE(clean.stampsUnread.isEmpty()) << clean.stampsUnread.toStdString();
    ASSERT_GT(clean.stop.year, 0);
    (void)api::DisconnectLogger();

    const struct
    {
        const char* name;
        int request; ///< counted from the counts' request: the mode, then the start and the stop stamp
        bool late;
    } cases[] = {
        {"lost mode", 2, false}, {"late mode", 2, true},  {"lost start", 3, false},
        {"late start", 3, true}, {"lost stop", 4, false}, {"late stop", 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FaultOptions faults;
        if (c.late)
            faults.lateReplies = {c.request};
        else
            faults.dropReplies = {c.request};
        m_logger->setFaults(faults);
        connectLogger();
        api::RecordingInfo info;
        EXPECT_EQ(api::ReadRecordingInfo(info), 0);
        EXPECT_TRUE(info.stampsUnread.isEmpty()) << info.stampsUnread.toStdString();
        EXPECT_EQ(info.start, clean.start);
        EXPECT_EQ(info.stop, clean.stop);
        (void)api::DisconnectLogger();
        m_logger->setFaults({});
    }
}

// A logger that refuses every data command never has its refusal read as a value.
TEST_F(MemoryDownload, RefusedDataCommandsGiveTheirOwnCodes)
{
    connectLogger();
    for (const std::uint8_t cmd :
         {api::Command::GetSampleCount, api::Command::GetMode, api::Command::GetStatus, api::Command::GetVBat,
          api::Command::ReadEEPROM, api::Command::GetExtMemoryStatus, api::Command::ReadMemoryBlock}) {
        SCOPED_TRACE(int(cmd));
        sim::FaultOptions faults;
        faults.nackCommand = cmd;
        faults.nackError = 1;
        m_logger->setFaults(faults);
        std::uint32_t samples = 77;
        std::int32_t bytes = 77;
        std::uint8_t value = 77;
        QString id = QStringLiteral("unchanged");
        QByteArray block = "unchanged";
        switch (cmd) {
        case api::Command::GetSampleCount:
            EXPECT_EQ(api::GetSampleCount(samples, bytes), api::Result::SampleCountFailed);
            EXPECT_EQ(samples, 77u);
            EXPECT_EQ(bytes, 77);
            break;
        case api::Command::GetMode:
            EXPECT_EQ(api::GetMode(value), api::Result::GetModeFailed);
            EXPECT_EQ(value, 77);
            break;
        case api::Command::GetStatus:
            EXPECT_EQ(api::GetStatus(value), api::Result::StatusFailed);
            EXPECT_EQ(value, 77);
            break;
        case api::Command::GetVBat:
            EXPECT_EQ(api::GetVBat(value, -1), api::Result::VBatFailed);
            EXPECT_EQ(value, 0);
            break;
        case api::Command::ReadEEPROM:
            EXPECT_EQ(api::ReadDeviceID(id), api::Result::EepromReadFailed);
            EXPECT_TRUE(id.isEmpty());
            break;
        case api::Command::GetExtMemoryStatus:
            EXPECT_EQ(api::GetExtMemoryStatus(value), api::Result::ExtMemoryStatusFailed);
            EXPECT_EQ(value, 77);
            break;
        default:
            EXPECT_EQ(api::ReadMemoryBlock(block, 1), api::Result::NoData);
            EXPECT_TRUE(block.isEmpty());
            break;
        }
        EXPECT_EQ(api::LastFailureReason(), QStringLiteral("the logger refused the command (error 1)"));
    }
}

} // namespace
