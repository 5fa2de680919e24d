// The download pipeline that the window, the command-line tool and the benchmarks share,
// against the simulated logger at the far end of an in-memory line: which records become
// samples, how each kind of end is reported with its byte counts, progress, cancel, the period
// estimate, and downloads through a line that misbehaves (late replies, stray frames, noise).
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

#include <QDateTime>

#include <gtest/gtest.h>

#include "Brevix_API.h"
#include "MeasurementFile.h"
#include "MemoryLine.h"
#include "MemoryLogger.h"
#include "RecordFormat.h"
#include "Recorder.h"
#include "Scenarios.h"
#include "ScopedTimeZone.h"

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

namespace api = Brevix_API;
namespace sim = kelvane::sim;

// After connecting, InitDownload asks for the count, the first block and the two stamps.
constexpr int InitRequests = 4;

void ResetCalibration()
{
    api::AccScaleX = api::AccScaleY = api::AccScaleZ = 1.0;
    api::AccOffsetX = api::AccOffsetY = api::AccOffsetZ = 0.0;
    api::TempOffset = 0.0;
}

/// The measurement lines a download must give for the first `count` records: complete samples,
/// the record that uses up the logger's exact byte count included.
QStringList ExpectedLines(const std::vector<sim::ExpectedSample>& expected, std::size_t count, double ts)
{
    QStringList lines;
    double vbat = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const sim::ExpectedSample& e = expected[i];
        vbat = e.vbat.value_or(vbat);
        const api::MeasurementSample s{
            static_cast<std::uint32_t>(e.tick), e.accX, e.accY, e.accZ, e.temp, e.roll, e.pitch, vbat};
        lines << api::FormatMeasurementLine(s, ts);
    }
    return lines;
}

/// Records that lie wholly in the first `blocks` blocks of the recording.
std::size_t RecordsWithin(const sim::GeneratedRecording& rec, int blocks)
{
    sim::RecordEncoder encoder;
    std::size_t complete = 0;
    for (const sim::EncodedSample& record : rec.records) {
        if (!encoder.append(record))
            return complete;
        if (encoder.bytes().size() > blocks * 64)
            break;
        ++complete;
    }
    return complete;
}

struct PipelineRun
{
    api::DownloadReport report;
    QStringList lines;
    QStringList log;
    std::vector<api::DownloadProgress> progress;
};

class PipelineTest : public ::testing::Test
{
protected:
    static constexpr const char* Port = "memory-logger-pipeline";

    void SetUp() override
    {
        ResetCalibration();
        useLogger(sim::Scenario::Empty);
    }

    void TearDown() override
    {
        (void)api::DisconnectLogger();
        kelvane::platform::MemoryLine::detach(QString::fromLatin1(Port));
        ResetCalibration();
    }

    /// A fresh logger in `scenario` on the line, connected; its request log starts empty.
    void useLogger(sim::Scenario scenario)
    {
        if (api::PortOpen)
            (void)api::DisconnectLogger();
        m_logger = std::make_shared<sim::MemoryLogger>(scenario);
        kelvane::platform::MemoryLine::attach(QString::fromLatin1(Port), m_logger);
        reconnect();
    }

    void reconnect()
    {
        if (api::PortOpen)
            (void)api::DisconnectLogger();
        api::ComPort = QString::fromLatin1(Port);
        ASSERT_EQ(api::ConnectLogger(), 0);
        m_logger->line().clearRequests();
    }

    sim::LoggerDevice& device() { return m_logger->device(); }

    sim::GeneratedRecording load(std::int64_t bytes, std::uint64_t seed = 3)
    {
        sim::GeneratorOptions options;
        options.seed = seed;
        options.targetBytes = bytes;
        sim::GeneratedRecording rec = sim::generateRecording(options);
        device().loadRecording(rec.bytes, rec.samplesTaken);
        return rec;
    }

    /// Runs the pipeline with the logger's own counts; `keep` decides whether the handler
    /// takes sample n (0-based), `cancelAfter` cancels once that many samples were taken.
    PipelineRun run(bool rescue, const std::function<bool(int)>& keep = {}, int cancelAfter = -1)
    {
        PipelineRun r;
        api::RecordingInfo info;
        info.samples = device().samplesTaken();
        info.bytes = device().bytesStored();
        api::DownloadPipeline pipeline(rescue, info);
        pipeline.setLogHandler([&r](const QString& line) { r.log << line; });
        pipeline.setSampleHandler([&](const api::MeasurementSample& sample, double ts) {
            if (keep && !keep(static_cast<int>(r.lines.size())))
                return false;
            r.lines << api::FormatMeasurementLine(sample, ts);
            if (cancelAfter >= 0 && r.lines.size() == cancelAfter)
                pipeline.cancel();
            return true;
        });
        pipeline.setProgressHandler([&r](const api::DownloadProgress& p) { r.progress.push_back(p); }, 0);
        r.report = pipeline.run();
        return r;
    }

    std::shared_ptr<sim::MemoryLogger> m_logger;
};

TEST_F(PipelineTest, WholeRecordingIsCompleteWithEveryRecord)
{
    const sim::GeneratedRecording rec = load(4 * 1024);
    const PipelineRun r = run(false);

    EXPECT_EQ(r.report.result, api::DownloadResult::Complete);
    EXPECT_TRUE(r.report.complete());
    EXPECT_TRUE(r.report.incompleteText().isEmpty());
    EXPECT_EQ(r.report.bytesExpected, device().bytesStored());
    EXPECT_EQ(r.report.bytesRead, device().bytesStored());
    EXPECT_EQ(r.report.samples, static_cast<std::int64_t>(rec.expected.size()));
    EXPECT_EQ(r.lines, ExpectedLines(rec.expected, rec.expected.size(), api::DefaultSamplePeriod));

    // Progress only grows, against one expected size, and ends where the report does.
    ASSERT_GE(r.progress.size(), 2u);
    for (std::size_t i = 1; i < r.progress.size(); ++i) {
        EXPECT_GE(r.progress[i].bytesRead, r.progress[i - 1].bytesRead);
        EXPECT_EQ(r.progress[i].bytesExpected, device().bytesStored());
    }
    EXPECT_EQ(r.progress.back().bytesRead, r.report.bytesRead);
}

struct EndCase
{
    const char* name;
    int blocksDelivered; ///< blocks the logger sends before the fault
    bool hangUp;         ///< the port goes away instead of the logger falling silent
    api::DownloadResult result;
    const char* reason;
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

class PipelineEndTest : public PipelineTest, public ::testing::WithParamInterface<EndCase>
{
};

// A block that does not come mid-record ends the download with every record before it and
// without the record it cut off: the output is an exact prefix, reported as incomplete.
TEST_P(PipelineEndTest, KeepsAnExactPrefixAndSaysWhy)
{
    const EndCase& c = GetParam();
    const sim::GeneratedRecording rec = load(4 * 1024);
    sim::FaultOptions faults;
    (c.hangUp ? faults.hangUpAfter : faults.silentAfter) = InitRequests + c.blocksDelivered - 1;
    m_logger->setFaults(faults);
    const PipelineRun r = run(false);

    EXPECT_EQ(r.report.result, c.result);
    EXPECT_EQ(r.report.bytesExpected, device().bytesStored());
    EXPECT_GT(r.report.bytesRead, 0);
    EXPECT_LT(r.report.bytesRead, r.report.bytesExpected);
    EXPECT_LE(r.report.bytesRead, c.blocksDelivered * 64);
    EXPECT_EQ(r.report.incompleteText(), QStringLiteral("incomplete: %1 of %2 bytes (%3)")
                                             .arg(r.report.bytesRead)
                                             .arg(r.report.bytesExpected)
                                             .arg(QLatin1String(c.reason)));
    const std::size_t complete = RecordsWithin(rec, c.blocksDelivered);
    ASSERT_GT(complete, 0u);
    // Pulling the plug may also lose the last reply still on its way.
    const std::size_t kept = c.hangUp ? static_cast<std::size_t>(r.lines.size()) : complete;
    EXPECT_LE(kept, complete);
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(r.lines, ExpectedLines(rec.expected, kept, api::DefaultSamplePeriod));
    EXPECT_EQ(r.report.samples, static_cast<std::int64_t>(kept));
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelineEndTest,
    ::testing::Values(EndCase{"Silent", 5, false, api::DownloadResult::LoggerSilent, "logger silent"},
                      EndCase{"SilentAfterFirstBlock", 1, false, api::DownloadResult::LoggerSilent, "logger silent"},
                      EndCase{"HangUp", 5, true, api::DownloadResult::PortLost, "port lost"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The logger's byte count promises more than its memory holds: the erased memory that follows
// the last record is an early end, not the end of the recording.
TEST_F(PipelineTest, ErasedMemoryBeforeTheByteCountIsIncomplete)
{
    const sim::GeneratedRecording rec = load(2 * 1024);
    device().setCounts(rec.samplesTaken, device().bytesStored() + 300);
    const PipelineRun r = run(false);

    EXPECT_EQ(r.report.result, api::DownloadResult::EndMarkerEarly);
    EXPECT_EQ(r.report.bytesExpected, rec.bytes.size() + 300);
    EXPECT_LT(r.report.bytesRead, r.report.bytesExpected);
    EXPECT_TRUE(r.report.incompleteText().endsWith(QStringLiteral(" bytes (erased memory before the byte count)")));
    EXPECT_EQ(r.lines, ExpectedLines(rec.expected, rec.expected.size(), api::DefaultSamplePeriod));
}

// A wholly erased block in the middle of the logger's byte count.
TEST_F(PipelineTest, ErasedBlockInsideTheRecordingIsIncomplete)
{
    const sim::GeneratedRecording rec = load(4 * 1024);
    device().writeFlash(10 * 64, QByteArray(64, static_cast<char>(0xFF)));
    const PipelineRun r = run(false);

    EXPECT_EQ(r.report.result, api::DownloadResult::EndMarkerEarly);
    EXPECT_EQ(r.report.bytesExpected, rec.bytes.size());
    EXPECT_LE(r.report.bytesRead, 11 * 64);
    // Nothing read from the erased block became a sample.
    EXPECT_EQ(r.lines, ExpectedLines(rec.expected, RecordsWithin(rec, 10), api::DefaultSamplePeriod));
}

// Records may put four 0xFF bytes at a block start (a 255-tick gap, then X = -1, Y = -1 and a
// temperature change of -1 count): data, not erased memory, whether it lies inside the
// recording or in its last, otherwise erased block.
TEST_F(PipelineTest, RecordOfFFBytesAtABlockStartIsData)
{
    // Format 0; bytes 1-60: 20 records of one tick; 61-62: one more; 63: flags 0B; 64-67 its fields.
    QByteArray gap = QByteArray(1, '\0');
    for (int i = 0; i < 20; ++i)
        gap += QByteArray::fromHex("080100");
    gap += QByteArray::fromHex("0001 0BFFFFFFFF");
    QByteArray inside = gap;
    for (int i = 0; i < 30; ++i)
        inside += QByteArray::fromHex("080100");
    for (const auto& [name, memory, samples] :
         {std::tuple{"last block", gap, 22}, std::tuple{"inside the recording", inside, 52}}) {
        SCOPED_TRACE(name);
        useLogger(sim::Scenario::Empty);
        device().loadRecording(memory, samples);
        const PipelineRun r = run(false);
        EXPECT_EQ(r.report.result, api::DownloadResult::Complete);
        EXPECT_EQ(r.report.bytesRead, memory.size());
        ASSERT_EQ(r.lines.size(), samples);
        EXPECT_EQ(r.lines[21].toStdString(),
                  "       276      22.08    -0.31    -0.31     0.00     0.00    -90.0    -45.0   0.00");
    }
}

TEST_F(PipelineTest, RescueEndsCompleteAtTheErasedMemory)
{
    useLogger(sim::Scenario::BatteryDied);
    const sim::GeneratedRecording rec = sim::generateRecording(*sim::scenarioRecording(sim::Scenario::BatteryDied));
    const PipelineRun r = run(true);

    EXPECT_EQ(r.report.result, api::DownloadResult::Complete);
    EXPECT_EQ(r.report.bytesExpected, api::ExternalMemoryBytes);
    EXPECT_GE(r.report.bytesRead, rec.bytes.size());
    EXPECT_TRUE(r.log.isEmpty());
    EXPECT_EQ(r.lines, ExpectedLines(rec.expected, rec.expected.size(), api::DefaultSamplePeriod));
}

// The estimate takes the stamps as instants in the PC's zone; a start in the hour the clocks
// went back over is read at its first occurrence, and the log says so.
TEST_F(PipelineTest, StartInTheRepeatedHourIsLoggedWithTheReadingTaken)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << kelvane::test::ScopedTimeZone::WhyNotOnWindows;
#endif
    const kelvane::test::ScopedTimeZone zone("Europe/Amsterdam");
    load(512);
    api::RecordingInfo info;
    info.samples = 382500; // 8.5 h at 0.08 s: 02:30 summer time to 10:00 winter time
    info.bytes = device().bytesStored();
    info.start = {2025, 10, 26, 2, 30, 0};
    info.stop = {2025, 10, 26, 10, 0, 0};
    api::DownloadPipeline pipeline(false, info);
    QStringList log;
    pipeline.setLogHandler([&log](const QString& line) { log << line; });
    const api::DownloadReport report = pipeline.run();
    EXPECT_EQ(report.result, api::DownloadResult::Complete);
    EXPECT_DOUBLE_EQ(report.ts, 0.08);
    EXPECT_EQ(log, QStringList({QStringLiteral("Start time stamp 2025-10-26 02:30:00 occurs twice (the clocks went "
                                               "back); taken as the earlier reading, UTC+02:00"),
                                QStringLiteral("Ts calculated at : 0.0800 [s]")}));
}

struct StartCase
{
    const char* name;
    bool refused; ///< the first block is refused, else its reply is lost
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

class PipelineStartTest : public PipelineTest, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(PipelineStartTest, NoFirstBlockCannotStart)
{
    load(1024);
    sim::FaultOptions faults;
    // The first fetch and its three repeats all fail.
    if (GetParam().refused)
        faults.nackCommand = 3;
    else
        faults.dropReplies = {2, 3, 4, 5};
    m_logger->setFaults(faults);
    const PipelineRun r = run(false);

    EXPECT_EQ(r.report.result, api::DownloadResult::CannotStart);
    EXPECT_EQ(r.report.startCode, api::Result::NoData);
    EXPECT_EQ(r.report.bytesRead, 0);
    EXPECT_EQ(r.report.bytesExpected, device().bytesStored());
    EXPECT_EQ(r.report.incompleteText(),
              QStringLiteral("incomplete: 0 of %1 bytes (cannot start)").arg(device().bytesStored()));
    EXPECT_TRUE(r.lines.isEmpty());
    // The progress only told of the recoveries.
    EXPECT_EQ(r.report.recoveries, 3);
    for (const api::DownloadProgress& p : r.progress)
        EXPECT_TRUE(p.note.startsWith(QStringLiteral("re-reading to block 1 ")));
}

INSTANTIATE_TEST_SUITE_P(Pipeline, PipelineStartTest,
                         ::testing::Values(StartCase{"ReplyLost", false}, StartCase{"Refused", true}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, CancelStopsBeforeTheNextSample)
{
    const sim::GeneratedRecording rec = load(4 * 1024);
    const PipelineRun r = run(false, {}, 7);

    EXPECT_EQ(r.report.result, api::DownloadResult::Cancelled);
    EXPECT_EQ(r.report.samples, 7);
    EXPECT_EQ(r.lines, ExpectedLines(rec.expected, 7, api::DefaultSamplePeriod));
    EXPECT_TRUE(r.report.incompleteText().endsWith(QStringLiteral(" bytes (cancelled)")));
}

TEST_F(PipelineTest, CancelCheckIsPolledBetweenSamples)
{
    load(4 * 1024);
    api::RecordingInfo info;
    info.samples = device().samplesTaken();
    info.bytes = device().bytesStored();
    api::DownloadPipeline pipeline(false, info);
    int samples = 0;
    int idle = 0;
    pipeline.setSampleHandler([&](const api::MeasurementSample&, double) { return ++samples > 0; });
    pipeline.setIdleHandler([&] { ++idle; }, 0);
    pipeline.setCancelCheck([&] { return samples == 3; });
    const api::DownloadReport report = pipeline.run();
    EXPECT_EQ(report.result, api::DownloadResult::Cancelled);
    EXPECT_EQ(samples, 3);
    // Idle before every sample and before the check that stopped it.
    EXPECT_EQ(idle, 4);
}

TEST_F(PipelineTest, OutputThatFailsStopsTheDownload)
{
    const sim::GeneratedRecording rec = load(4 * 1024);
    const PipelineRun r = run(false, [](int n) { return n < 5; });

    EXPECT_EQ(r.report.result, api::DownloadResult::OutputFailed);
    EXPECT_EQ(r.report.samples, 5);
    EXPECT_EQ(r.lines, ExpectedLines(rec.expected, 5, api::DefaultSamplePeriod));
    // It stopped at once, not at the end of the recording.
    EXPECT_LT(r.report.bytesRead, 256);
}

struct PeriodCase
{
    const char* name;
    std::uint32_t samples;
    int seconds;
    bool rescue;
    QStringList log;
    double ts;
};

void PrintTo(const PeriodCase& c, std::ostream* out)
{
    *out << c.name;
}

class PipelinePeriodTest : public PipelineTest, public ::testing::WithParamInterface<PeriodCase>
{
};

TEST_P(PipelinePeriodTest, EstimatesFromTheStampsAndLogs)
{
    const PeriodCase& c = GetParam();
    const sim::GeneratedRecording rec = load(512);
    const QDateTime start(QDate(2024, 3, 1), QTime(8, 0, 0));
    api::RecordingInfo info;
    info.samples = c.samples;
    info.bytes = device().bytesStored();
    info.start = {2024, 3, 1, 8, 0, 0};
    const QDateTime stop = start.addSecs(c.seconds);
    info.stop = {static_cast<std::uint16_t>(stop.date().year()),  static_cast<std::uint8_t>(stop.date().month()),
                 static_cast<std::uint8_t>(stop.date().day()),    static_cast<std::uint8_t>(stop.time().hour()),
                 static_cast<std::uint8_t>(stop.time().minute()), static_cast<std::uint8_t>(stop.time().second())};
    api::DownloadPipeline pipeline(c.rescue, info);
    QStringList log;
    pipeline.setLogHandler([&log](const QString& line) { log << line; });
    QStringList lines;
    pipeline.setSampleHandler([&lines](const api::MeasurementSample& s, double ts) {
        lines << api::FormatMeasurementLine(s, ts);
        return true;
    });
    EXPECT_DOUBLE_EQ(pipeline.samplePeriod(), c.ts);
    const api::DownloadReport report = pipeline.run();
    EXPECT_EQ(log, c.log);
    EXPECT_DOUBLE_EQ(report.ts, c.ts);
    if (!c.rescue) {
        EXPECT_EQ(report.result, api::DownloadResult::Complete);
        EXPECT_EQ(lines, ExpectedLines(rec.expected, rec.expected.size(), c.ts));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelinePeriodTest,
    ::testing::Values(PeriodCase{"Exact", 7500, 600, false, {QStringLiteral("Ts calculated at : 0.0800 [s]")}, 0.08},
                      PeriodCase{"Slower", 7000, 630, false, {QStringLiteral("Ts calculated at : 0.0900 [s]")}, 0.09},
                      PeriodCase{"OutOfBounds",
                                 5000,
                                 600,
                                 false,
                                 {QStringLiteral("Ts calculated at : 0.1200 [s]"),
                                  QStringLiteral("Ts out of bounds; set at default value : 0.08 [s]")},
                                 api::DefaultSamplePeriod},
                      PeriodCase{"FewSamples", 100, 9, false, {}, api::DefaultSamplePeriod},
                      PeriodCase{"RescueKeepsTheDefault", 7000, 630, true, {}, api::DefaultSamplePeriod}),
    [](const ::testing::TestParamInfo<PeriodCase>& info) { return std::string(info.param.name); });

// ---- a line that misbehaves ----

struct LineFaultCase
{
    const char* name;
    /// Sets the fault on the request numbers of a clean download's block reads.
    std::function<void(sim::FaultOptions&, const std::vector<int>& blockReads)> apply;
    bool completes; ///< the guarded link gets through it; else the download stops short
};

void PrintTo(const LineFaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class PipelineLineFaultTest : public PipelineTest, public ::testing::WithParamInterface<LineFaultCase>
{
};

// Whatever the line does, the samples are the recording or an exact prefix of it, and a
// prefix is always reported as incomplete with the bytes read.
TEST_P(PipelineLineFaultTest, GivesTheRecordingOrAPrefixSaidToBeIncomplete)
{
    const LineFaultCase& c = GetParam();
    const sim::GeneratedRecording rec = load(2048, 7);
    const QStringList all = ExpectedLines(rec.expected, rec.expected.size(), api::DefaultSamplePeriod);
    const PipelineRun clean = run(false);
    ASSERT_EQ(clean.report.result, api::DownloadResult::Complete);
    ASSERT_EQ(clean.lines, all);
    std::vector<int> blockReads;
    for (const sim::ReceivedRequest& r : m_logger->requests())
        if (r.cmd == api::Command::ReadMemoryBlock)
            blockReads.push_back(r.number);
    ASSERT_GE(blockReads.size(), 8u);

    sim::FaultOptions faults;
    c.apply(faults, blockReads);
    m_logger->setFaults(faults);
    reconnect();
    const PipelineRun r = run(false);

    if (c.completes) {
        EXPECT_EQ(r.report.result, api::DownloadResult::Complete);
        EXPECT_EQ(r.lines, all);
        return;
    }
    EXPECT_NE(r.report.result, api::DownloadResult::Complete);
    EXPECT_FALSE(r.report.incompleteText().isEmpty());
    EXPECT_LT(r.report.bytesRead, r.report.bytesExpected);
    ASSERT_LT(r.lines.size(), all.size());
    EXPECT_EQ(r.lines, all.mid(0, r.lines.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelineLineFaultTest,
    ::testing::Values(
        // A battery reply that came too late for its poll, in front of a block: no reply to
        // the fetch, and skipped.
        LineFaultCase{"StrayDataFrameBeforeSecondBlock",
                      [](sim::FaultOptions& f, const std::vector<int>& b) { f.strayDataBefore = {b[1]}; }, true},
        LineFaultCase{"StrayDataFrameBeforeFirstBlock",
                      [](sim::FaultOptions& f, const std::vector<int>& b) { f.strayDataBefore = {b[0]}; }, true},
        LineFaultCase{"StrayDataFrameBeforeLastBlock",
                      [](sim::FaultOptions& f, const std::vector<int>& b) { f.strayDataBefore = {b.back()}; }, true},
        LineFaultCase{"StrayAckBeforeABlock",
                      [](sim::FaultOptions& f, const std::vector<int>& b) { f.strayAckBefore = {b[4]}; }, true},
        // A block that comes after its exchange gave up: the blocks are read again from the
        // first, and that late block is never taken for the next one.
        LineFaultCase{"LateSecondBlock",
                      [](sim::FaultOptions& f, const std::vector<int>& b) { f.lateReplies = {b[1]}; }, true},
        LineFaultCase{"LateMiddleBlock",
                      [](sim::FaultOptions& f, const std::vector<int>& b) { f.lateReplies = {b[b.size() / 2]}; }, true},
        LineFaultCase{"LateFirstBlock", [](sim::FaultOptions& f, const std::vector<int>& b) { f.lateReplies = {b[0]}; },
                      true},
        // Late blocks one after another, more than the recoveries: a prefix said to be one.
        LineFaultCase{"FourLateBlocks",
                      [](sim::FaultOptions& f, const std::vector<int>& b) {
                          const int n = b[b.size() / 2];
                          f.lateReplies = {n, n + 3, n + 6, n + 9};
                      },
                      false},
        LineFaultCase{"LateSampleCount", [](sim::FaultOptions& f, const std::vector<int>&) { f.lateReplies = {1}; }, false},
        // Start bytes and cut-off frames in front of blocks: the blocks are still found.
        LineFaultCase{"NoiseWithStartBytes",
                      [](sim::FaultOptions& f, const std::vector<int>& b) {
                          f.garbleBefore = {b[1], b[2], b[5]};
                      },
                      true},
        LineFaultCase{"NoiseBeforeEveryReply", [](sim::FaultOptions& f, const std::vector<int>&) { f.noiseBytes = 9; },
                      true}),
    [](const ::testing::TestParamInfo<LineFaultCase>& info) { return std::string(info.param.name); });

struct CalibrationCase
{
    const char* name;
    // Sets up the logger's record and the values in memory; the logger is then connected.
    std::function<void(sim::LoggerDevice&)> before;
    std::function<void()> after;
    const char* line; // nullptr: nothing logged
};

void PrintTo(const CalibrationCase& c, std::ostream* os)
{
    *os << c.name;
}

class PipelineCalibrationTest : public PipelineTest, public ::testing::WithParamInterface<CalibrationCase>
{
};

TEST_P(PipelineCalibrationTest, LogsTheCalibrationItDecodesWithWhenItIsNotTheLoggers)
{
    const CalibrationCase& c = GetParam();
    load(512);
    c.before(device());
    reconnect();
    c.after();
    const api::Calibration inMemory = api::CurrentCalibration();
    const PipelineRun r = run(false);
    EXPECT_EQ(r.report.result, api::DownloadResult::Complete);
    const QStringList notes = r.log.filter(QStringLiteral("Decoding with calibration"));
    if (c.line) {
        ASSERT_EQ(notes.size(), 1) << r.log.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(notes[0], QString::fromUtf8(c.line));
    } else {
        EXPECT_TRUE(notes.isEmpty()) << notes.join(QLatin1Char('|')).toStdString();
    }
    EXPECT_EQ(r.report.calibration.AccOffsetX, inMemory.AccOffsetX);
    EXPECT_EQ(r.report.calibration.AccScaleY, inMemory.AccScaleY);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelineCalibrationTest,
    ::testing::Values(
        CalibrationCase{"TheLoggersOwn",
                        [](sim::LoggerDevice& d) {
                            d.writeEeprom(sim::eeprom::Calibration, sim::calibrationBytes(1.0, 1.02, 1.0, 0.5));
                        },
                        [] {}, nullptr},
        CalibrationCase{"SameAtTheLoggersPrecision",
                        [](sim::LoggerDevice& d) {
                            d.writeEeprom(sim::eeprom::Calibration, sim::calibrationBytes(1.0, 1.1, 1.0, 0.5));
                        },
                        [] { api::AccScaleY = double(1.1f); }, nullptr},
        CalibrationCase{"KeptAfterAFailedWrite",
                        [](sim::LoggerDevice& d) {
                            d.writeEeprom(sim::eeprom::Calibration, sim::calibrationBytes(1.0, 1.0, 1.0, 0.5));
                        },
                        [] { api::AccOffsetX = -5.0; },
                        "Decoding with calibration AccScale X/Y/Z 1.000/1.000/1.000, AccOffset X/Y/Z "
                        "-5.00/0.00/0.00 m/s^2, TempOffset 0.00 \u00B0C; the logger holds AccScale X/Y/Z "
                        "1.000/1.000/1.000, AccOffset X/Y/Z 0.50/0.00/0.00 m/s^2, TempOffset 0.00 \u00B0C"},
        CalibrationCase{"WrittenToTheLogger", [](sim::LoggerDevice&) {},
                        [] {
                            api::AccOffsetZ = 1.25;
                            ASSERT_EQ(api::WriteCalibration(), 0);
                        },
                        nullptr},
        CalibrationCase{"AnotherLoggersValuesOverNoValidRecord",
                        [](sim::LoggerDevice& d) {
                            d.writeEeprom(sim::eeprom::Calibration + 6, QByteArray::fromHex("FFFF"));
                            api::AccScaleX = 0.9;
                        },
                        [] {},
                        "Decoding with calibration AccScale X/Y/Z 0.900/1.000/1.000, AccOffset X/Y/Z "
                        "0.00/0.00/0.00 m/s^2, TempOffset 0.00 \u00B0C; the logger holds no valid calibration "
                        "record"},
        CalibrationCase{"NoValidRecordAndNoCalibration",
                        [](sim::LoggerDevice& d) {
                            d.writeEeprom(sim::eeprom::Calibration + 6, QByteArray::fromHex("FFFF"));
                        },
                        [] {}, nullptr}),
    [](const ::testing::TestParamInfo<CalibrationCase>& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, RecordingInfoReadsCountsAndStamps)
{
    useLogger(sim::Scenario::Stored);
    api::RecordingInfo info;
    ASSERT_EQ(api::ReadRecordingInfo(info), 0);
    EXPECT_EQ(info.samples, device().samplesTaken());
    EXPECT_EQ(info.bytes, device().bytesStored());
    EXPECT_GT(info.start.year, 0);
    EXPECT_GT(info.stop.year, 0);
}

} // namespace
