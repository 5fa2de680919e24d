// The real kelvane-cli binary against the simulated logger on a pseudo-terminal.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "CliProcess.h"
#include "PortDiscovery.h"
#include "RecordFormat.h"
#include "Recorder.h"
#include "Scenarios.h"
#include "Simulator.h"
#include "BuiltProgram.h"

namespace {

using kelvane::cli::testing::CliResult;
using kelvane::cli::testing::CrLfLines;
using kelvane::cli::testing::MeasurementLine;
using kelvane::cli::testing::ParseMeasurementLine;
using kelvane::cli::testing::RoundsTo;
using kelvane::cli::testing::RunCliBinary;
namespace sim = kelvane::sim;

const QByteArray Header1 = "  SampleNo       Time     AccX     AccY     AccZ     Temp     Roll    Pitch   Vbat";
const QByteArray Header2 = QByteArray("        []        [s]  [m/s^2]  [m/s^2]  [m/s^2]     [") + "\xC2\xB0"
                           + "C]    [deg]    [deg]    [V]";
constexpr double DefaultTs = static_cast<double>(0.08f);

/// Start stamp of the recordings the tests load; the stop stamp sets the sample period.
const QDateTime RecordingStart(QDate(2024, 3, 1), QTime(8, 0, 0));

class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_port = m_sim.start();
        ASSERT_FALSE(m_port.isEmpty()) << m_sim.errorString().toStdString();
    }
    void TearDown() override { m_sim.stop(); }

    /// Loads a generated recording with its stamps `seconds` apart; returns it.
    sim::GeneratedRecording loadRecording(std::int64_t bytes, std::optional<qint64> seconds, std::uint64_t seed = 7)
    {
        sim::GeneratorOptions options;
        options.seed = seed;
        options.targetBytes = bytes;
        sim::GeneratedRecording rec = sim::generateRecording(options);
        m_sim.loadRecording(rec.bytes, rec.samplesTaken);
        m_sim.writeEeprom(sim::eeprom::StartStamp, sim::timeStampBytes(RecordingStart));
        m_sim.writeEeprom(sim::eeprom::StopStamp,
                          seconds ? sim::timeStampBytes(RecordingStart.addSecs(*seconds)) : QByteArray(7, char(0xFF)));
        return rec;
    }

    QStringList args(std::initializer_list<QString> rest) const
    {
        QStringList a{QStringLiteral("--port"), m_port};
        a.append(QStringList(rest));
        return a;
    }

    sim::Simulator m_sim{sim::Scenario::Empty};
    QString m_port;
};

/// Checks sample lines against what the decoder must deliver: the first `count` records, each
/// complete (the one that uses up the recording's byte count too). The battery column holds the
/// last voltage seen (0 before the first).
void ExpectSamples(const QList<QByteArray>& lines, const std::vector<sim::ExpectedSample>& expected, std::size_t count,
                   double ts)
{
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), count);
    double vbat = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const sim::ExpectedSample& e = expected[i];
        const MeasurementLine m = ParseMeasurementLine(lines[static_cast<qsizetype>(i)]);
        if (e.vbat)
            vbat = *e.vbat;
        SCOPED_TRACE(::testing::Message() << "line " << i << ": " << lines[static_cast<qsizetype>(i)].toStdString());
        ASSERT_EQ(m.tick, e.tick);
        EXPECT_TRUE(RoundsTo(m.time, e.tick * ts, 2));
        EXPECT_TRUE(RoundsTo(m.accX, e.accX, 2));
        EXPECT_TRUE(RoundsTo(m.accY, e.accY, 2));
        EXPECT_TRUE(RoundsTo(m.accZ, e.accZ, 2));
        EXPECT_TRUE(RoundsTo(m.temp, e.temp, 2));
        EXPECT_TRUE(RoundsTo(m.roll, e.roll, 1));
        EXPECT_TRUE(RoundsTo(m.pitch, e.pitch, 1));
        EXPECT_TRUE(RoundsTo(m.vbat, vbat, 2));
    }
}

/// The sample lines of a measurement file after checking its two header lines.
QList<QByteArray> SampleLines(const QByteArray& text)
{
    QList<QByteArray> lines = CrLfLines(text);
    EXPECT_GE(lines.size(), 2);
    if (lines.size() < 2)
        return {};
    EXPECT_EQ(lines[0], Header1);
    EXPECT_EQ(lines[1], Header2);
    return lines.mid(2);
}

// ---------------------------------------------------------------------------------------------
// info

struct InfoCase
{
    const char* name;
    sim::Scenario scenario;
    std::uint8_t status;
    std::uint8_t battery;
    const char* mode;
    bool stamps;    ///< start stamp shown
    bool stopStamp; ///< stop stamp shown
};

void PrintTo(const InfoCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliInfo : public CliTest, public ::testing::WithParamInterface<InfoCase>
{
};

QString StampFromEeprom(const QByteArray& b)
{
    const auto byte = [&](int i) { return static_cast<unsigned char>(b.at(i)); };
    return QString::asprintf("%4u-%02u-%02u %02u:%02u:%02u", byte(0) | byte(1) << 8, byte(2), byte(3), byte(4), byte(5),
                             byte(6));
}

TEST_P(CliInfo, ShowsTheLoggersState)
{
    const InfoCase& c = GetParam();
    m_sim.setScenario(c.scenario);
    sim::DeviceTiming frozen = m_sim.timing();
    frozen.tickRateHz = 0; // a recording logger keeps its counts still while the test compares
    m_sim.setTiming(frozen);
    m_sim.setStatusByte(c.status);
    m_sim.setBatteryRaw(c.battery);

    const CliResult r = RunCliBinary(args({QStringLiteral("info")}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    const QString start = c.stamps ? StampFromEeprom(m_sim.readEeprom(sim::eeprom::StartStamp, 7))
                                   : QStringLiteral("---");
    const QString stop = c.stopStamp ? StampFromEeprom(m_sim.readEeprom(sim::eeprom::StopStamp, 7))
                                     : QStringLiteral("---");
    const QStringList expected{
        QStringLiteral("device-id: ") + QLatin1String(sim::ScenarioDeviceId),
        QStringLiteral("external-memory: ") + ((c.status & 1) ? QStringLiteral("yes") : QStringLiteral("no")),
        QStringLiteral("mode: ") + QLatin1String(c.mode),
        QStringLiteral("samples: %1").arg(m_sim.samplesTaken()),
        QStringLiteral("bytes: %1").arg(m_sim.bytesStored()),
        QStringLiteral("start: ") + start,
        QStringLiteral("stop: ") + stop,
        QStringLiteral("battery: ") + QString::number(c.battery / 255.0 * 4.096, 'f', 3),
    };
    EXPECT_EQ(QString::fromUtf8(r.out), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CliInfo,
    ::testing::Values(InfoCase{"stored", sim::Scenario::Stored, 0x01, 208, "idle", true, true},
                      InfoCase{"empty", sim::Scenario::Empty, 0x00, 255, "idle", false, false},
                      InfoCase{"recording", sim::Scenario::Recording, 0x03, 190, "recording", true, false},
                      // Counts lost with the battery; no stamps are shown without samples.
                      InfoCase{"battery_died", sim::Scenario::BatteryDied, 0x01, 0, "idle", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// download

TEST_F(CliTest, DownloadToFileAndToStandardOutputAreTheSameBytes)
{
    const sim::GeneratedRecording rec = loadRecording(6 * 1024, std::nullopt);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Measurements.txt"));

    const CliResult toFile = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--output"), path}));
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err.toStdString();
    EXPECT_TRUE(toFile.out.isEmpty());
    const CliResult toStdout = RunCliBinary(args({QStringLiteral("download")}));
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_EQ(written, toStdout.out);
    // The stop stamp is erased: the default period, and every record.
    ExpectSamples(SampleLines(written), rec.expected, rec.expected.size(), DefaultTs);
}

TEST_F(CliTest, DownloadThroughASlowAdapterGivesTheSameBytes)
{
    // The adapter hands each block's reply over in two packets and holds the second 16 ms:
    // every reception has to wait across the gap, and nothing may come out differently.
    loadRecording(4 * 1024, std::nullopt);
    const CliResult direct = RunCliBinary(args({QStringLiteral("download")}));
    ASSERT_EQ(direct.exitCode, 0) << direct.err.toStdString();
    m_sim.setLine(sim::LineOptions{0, 0, 16});
    const CliResult adapted = RunCliBinary(args({QStringLiteral("download")}));
    ASSERT_EQ(adapted.exitCode, 0) << adapted.err.toStdString();
    EXPECT_EQ(adapted.out, direct.out);
}

struct PeriodCase
{
    const char* name;
    double period;      ///< stamps this many seconds a sample apart (0: stop stamp erased)
    bool used;          ///< the estimate becomes the period
    const char* logged; ///< what the estimate logs on standard error
};

void PrintTo(const PeriodCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliPeriod : public CliTest, public ::testing::WithParamInterface<PeriodCase>
{
};

TEST_P(CliPeriod, TimeColumnUsesTheEstimatedPeriod)
{
    const PeriodCase& c = GetParam();
    const sim::GeneratedRecording probe = [] {
        sim::GeneratorOptions o;
        o.seed = 7;
        o.targetBytes = 4 * 1024;
        o.keepSamples = false;
        return sim::generateRecording(o);
    }();
    std::optional<qint64> seconds;
    if (c.period > 0)
        seconds = std::llround(probe.samplesTaken * c.period);
    const sim::GeneratedRecording rec = loadRecording(4 * 1024, seconds);
    ASSERT_EQ(rec.samplesTaken, probe.samplesTaken);
    ASSERT_GT(rec.samplesTaken, 20000u) << "the period must show to four decimals";

    const CliResult r = RunCliBinary(args({QStringLiteral("download")}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.err), QString::fromUtf8(c.logged));
    const double ts = c.used ? double(*seconds) / rec.samplesTaken : DefaultTs;
    ExpectSamples(SampleLines(r.out), rec.expected, rec.expected.size(), ts);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, CliPeriod,
    ::testing::Values(PeriodCase{"estimated", 0.09, true, "Ts calculated at : 0.0900 [s]\n"},
                      PeriodCase{"too_long", 0.12, false,
                                 "Ts calculated at : 0.1200 [s]\nTs out of bounds; set at default value : 0.08 [s]\n"},
                      PeriodCase{"too_short", 0.05, false,
                                 "Ts calculated at : 0.0500 [s]\nTs out of bounds; set at default value : 0.08 [s]\n"},
                      PeriodCase{"no_stop_stamp", 0, false,
                                 "Invalid start or stop time stamp; Ts set at default value : 0.08 [s]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, WorkedExampleGivesItsTwoLines)
{
    m_sim.setScenario(sim::Scenario::WorkedExample);
    const CliResult r = RunCliBinary(args({QStringLiteral("download")}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // 26 samples taken: too few for an estimate, so 0.08 s. The second record ends the
    // recording: its temperature is written (24.96 + 0.065 is 25.025000000000002 in double
    // precision), its angles are those of the first.
    const QByteArray expected = Header1 + "\r\n" + Header2 + "\r\n"
                                + "         0       0.00     1.26    -1.26    10.05    24.96     -7.1      7.1   3.21\r\n"
                                + "        25       2.00     1.26    -1.26    10.05    25.03     -7.1      7.1   3.21\r\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(CliTest, RescueReadsALoggerWhoseCountsWereLost)
{
    m_sim.setScenario(sim::Scenario::BatteryDied);
    const sim::GeneratedRecording rec = sim::generateRecording(*sim::scenarioRecording(sim::Scenario::BatteryDied));

    const CliResult plain = RunCliBinary(args({QStringLiteral("download")}));
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.err, "kelvane-cli: No data to download\n");
    EXPECT_TRUE(plain.out.isEmpty());

    const CliResult rescue = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--rescue")}));
    ASSERT_EQ(rescue.exitCode, 0) << rescue.err.toStdString();
    // Erased memory ends it after the last record, which is complete: nothing is cut.
    ExpectSamples(SampleLines(rescue.out), rec.expected, rec.expected.size(), DefaultTs);
}

struct EarlyEndCase
{
    const char* name;
    bool hangUp; ///< the port goes away instead of the logger falling silent
    const char* reason;
};

void PrintTo(const EarlyEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliEarlyEnd : public CliTest, public ::testing::WithParamInterface<EarlyEndCase>
{
};

TEST_P(CliEarlyEnd, KeepsEverySampleBeforeTheFailure)
{
    const EarlyEndCase& c = GetParam();
    const sim::GeneratedRecording rec = loadRecording(4 * 1024, std::nullopt);
    // Requests before the blocks: 2 to connect, 4 for the counts and stamps, then the count,
    // the first block and the two stamps of the download's start. Five blocks get through.
    constexpr int blocksDelivered = 5;
    constexpr int requestsServed = 2 + 4 + 4 + blocksDelivered - 1;
    sim::FaultOptions faults;
    (c.hangUp ? faults.hangUpAfter : faults.silentAfter) = requestsServed;
    m_sim.setFaults(faults);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("partial.txt"));
    const CliResult r = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--output"), path}));
    EXPECT_EQ(r.exitCode, 1);

    // The records that lie wholly in the blocks received, and no more.
    sim::RecordEncoder encoder;
    std::size_t complete = 0;
    for (const sim::EncodedSample& record : rec.records) {
        ASSERT_TRUE(encoder.append(record));
        if (encoder.bytes().size() > blocksDelivered * 64)
            break;
        ++complete;
    }
    ASSERT_GT(complete, 0u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = SampleLines(file.readAll());
    // Pulling the plug may also lose the last reply still on its way (the pseudo-terminal
    // drops what was not read yet), so a hang-up may keep a block less.
    std::size_t kept = complete;
    if (c.hangUp) {
        kept = static_cast<std::size_t>(lines.size());
        EXPECT_GT(kept, 0u);
        EXPECT_LE(kept, complete);
    }
    ExpectSamples(lines, rec.expected, kept, DefaultTs);

    // Said loudly, with the bytes read of the logger's count: everything buffered was decoded
    // but at most the three bytes of a time field that the missing block would have completed.
    const QString err = QString::fromUtf8(r.err);
    const QString period = QStringLiteral("Invalid start or stop time stamp; Ts set at default value : 0.08 [s]\n");
    ASSERT_TRUE(err.startsWith(period)) << err.toStdString();
    // The missing block is tried again three times, each said, before the download gives up.
    QString recoveries;
    if (!c.hangUp) {
        for (int k = 1; k <= 3; ++k)
            recoveries += QStringLiteral("re-reading to block %1 (recovery %2 of 3)\n").arg(blocksDelivered + 1).arg(k);
    }
    ASSERT_TRUE(err.mid(period.size()).startsWith(recoveries)) << err.toStdString();
    const QRegularExpression pattern(QStringLiteral("^kelvane-cli: incomplete: (\\d+) of (\\d+) bytes \\((.*)\\)\n$"));
    const QRegularExpressionMatch m = pattern.match(err.mid(period.size() + recoveries.size()));
    ASSERT_TRUE(m.hasMatch()) << err.toStdString();
    EXPECT_EQ(m.captured(2).toLongLong(), m_sim.bytesStored());
    EXPECT_EQ(m.captured(3), QLatin1String(c.reason));
    const qint64 read = m.captured(1).toLongLong();
    EXPECT_LE(read, blocksDelivered * 64);
    if (!c.hangUp) {
        EXPECT_GE(read, blocksDelivered * 64 - 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CliEarlyEnd,
                         ::testing::Values(EarlyEndCase{"silent", false, "logger silent"},
                                           EarlyEndCase{"hang_up", true, "port lost"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LineFaultCase
{
    const char* name;
    std::function<void(sim::FaultOptions&)> apply;
    bool completes;
};

void PrintTo(const LineFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliLineFault : public CliTest, public ::testing::WithParamInterface<LineFaultCase>
{
};

// Requests: 2 to connect, 4 for the counts and stamps, then the count (7), the first block (8),
// the two stamps (9, 10) and the other blocks from 11 on. Whatever the line does, the file is
// the recording, or an exact prefix of it with exit code 1 and the reason on standard error.
TEST_P(CliLineFault, WritesTheRecordingOrAPrefixSaidToBeIncomplete)
{
    const LineFaultCase& c = GetParam();
    const sim::GeneratedRecording rec = loadRecording(4 * 1024, std::nullopt);
    sim::FaultOptions faults;
    c.apply(faults);
    m_sim.setFaults(faults);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("faulty.txt"));
    const CliResult r = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--output"), path}));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = SampleLines(file.readAll());
    const QString err = QString::fromUtf8(r.err);
    if (c.completes) {
        EXPECT_EQ(r.exitCode, 0) << err.toStdString();
        ExpectSamples(lines, rec.expected, rec.expected.size(), DefaultTs);
        // A whole download that needed recoveries says how many, on a line of its own.
        EXPECT_FALSE(err.contains(QStringLiteral("incomplete"))) << err.toStdString();
        return;
    }
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_LT(static_cast<std::size_t>(lines.size()), rec.expected.size());
    ExpectSamples(lines, rec.expected, static_cast<std::size_t>(lines.size()), DefaultTs);
    EXPECT_TRUE(err.contains(QRegularExpression(
        QStringLiteral("\nkelvane-cli: incomplete: \\d+ of %1 bytes \\([a-z ]+\\)\n$").arg(m_sim.bytesStored()))))
        << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliLineFault,
    ::testing::Values(
        // A late battery reply in front of the second block: once the cause of a silently
        // garbled file.
        LineFaultCase{"stray_data_frame", [](sim::FaultOptions& f) { f.strayDataBefore = {11}; }, true},
        LineFaultCase{"stray_ack_frame", [](sim::FaultOptions& f) { f.strayAckBefore = {14}; }, true},
        // Recovered: the blocks are read again from the first.
        LineFaultCase{"late_block", [](sim::FaultOptions& f) { f.lateReplies = {12}; }, true},
        LineFaultCase{"lost_block", [](sim::FaultOptions& f) { f.dropReplies = {15}; }, true},
        LineFaultCase{"more_faults_than_recoveries",
                      [](sim::FaultOptions& f) {
                          f.dropReplies = {12, 15, 18, 21};
                      },
                      false},
        LineFaultCase{"noise_with_start_bytes",
                      [](sim::FaultOptions& f) {
                          f.garbleBefore = {11, 12, 20};
                      },
                      true},
        LineFaultCase{"noise_before_every_reply", [](sim::FaultOptions& f) { f.noiseBytes = 9; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The logger's byte count reaches past its last record: the erased memory met first is an
// early end, never a complete download.
TEST_F(CliTest, ErasedMemoryBeforeTheByteCountIsIncomplete)
{
    const sim::GeneratedRecording rec = loadRecording(2 * 1024, std::nullopt);
    const std::int32_t claimed = m_sim.bytesStored() + 300;
    m_sim.setCounts(rec.samplesTaken, claimed);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("short.txt"));
    const CliResult r = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--output"), path}));
    EXPECT_EQ(r.exitCode, 1);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains(QRegularExpression(
        QStringLiteral("\nkelvane-cli: incomplete: \\d+ of %1 bytes \\(erased memory before the byte count\\)\n$")
            .arg(claimed))))
        << err.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ExpectSamples(SampleLines(file.readAll()), rec.expected, rec.expected.size(), DefaultTs);
}

// A battery reply in front of the mode's reply was printed as "mode: 208"; it is no reply
// to GetMode and is skipped.
TEST_F(CliTest, InfoSkipsAFrameOfAnotherCommand)
{
    m_sim.setScenario(sim::Scenario::Stored);
    // The request number of GetMode in a clean run.
    m_sim.clearRequests();
    ASSERT_EQ(RunCliBinary(args({QStringLiteral("info")})).exitCode, 0);
    int getMode = 0;
    for (const sim::ReceivedRequest& request : m_sim.requests()) {
        if (request.cmd == 4 && getMode == 0)
            getMode = request.number;
    }
    ASSERT_GT(getMode, 0);
    m_sim.clearRequests();
    sim::FaultOptions faults;
    faults.strayDataBefore = {getMode};
    m_sim.setFaults(faults);
    const CliResult r = RunCliBinary(args({QStringLiteral("info")}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("\nmode: idle\n")) << r.out.toStdString();
}

// The identity lines sent to a full disk were lost with exit 0: the buffered standard output
// failed only when the program ended, and nobody looked.
TEST_F(CliTest, InfoToAFullDiskFails)
{
    m_sim.setScenario(sim::Scenario::Stored);
    const CliResult r = RunCliBinary(args({QStringLiteral("info")}), {}, 60000, QStringLiteral("/dev/full"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "kelvane-cli: Cannot write standard output: No space left on device\n");
}

// A port where a device prints without end once held the tool past SIGINT and SIGTERM; now
// every reception ends by its deadline and byte budget, and a stop request ends it at once.
TEST(CliCeaselessLine, EndsWithoutHelpAndOnAStopRequest)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    std::atomic<bool> stop{false};
    std::thread talker([&] {
        const QByteArray text(256, 'U');
        // A device printing text: slower than the byte budget, so each reception runs to its
        // deadline, and a stop request meets one waiting.
        while (!stop) {
            (void)::write(master, text.constData(), static_cast<std::size_t>(text.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Something must read the slave side, or the talker blocks on a full buffer; the tool is
    // that reader once it runs.
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "alone");
        QProcess process;
        process.start(BuiltProgram(KELVANE_CLI_PATH), {QStringLiteral("--port"), slave, QStringLiteral("info")});
        ASSERT_TRUE(process.waitForStarted());
        if (signal) {
            QTest::qWait(300);
            process.terminate();
        }
        // Already ended is as good: waitForFinished says false for a process that has.
        (void)process.waitForFinished(15000);
        const bool ended = process.state() == QProcess::NotRunning;
        if (!ended) {
            process.kill();
            process.waitForFinished(3000);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
    }
    stop = true;
    talker.join();
    ::close(master);
}

TEST_F(CliTest, StopSignalEndsTheDownloadKeepingItsLines)
{
    const sim::GeneratedRecording rec = loadRecording(8 * 1024, std::nullopt);
    m_sim.setLine(sim::LineOptions{115200, 0}); // a real line's pace: about a second for 8 KiB
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("stopped.txt"));

    QProcess process;
    process.start(BuiltProgram(KELVANE_CLI_PATH), args({QStringLiteral("download"), QStringLiteral("--output"), path}));
    ASSERT_TRUE(process.waitForStarted());
    // Connection, counts, stamps and the download's start take ten requests; then blocks.
    ASSERT_TRUE(m_sim.waitForRequests(10 + 20, 10000));
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = SampleLines(file.readAll());
    ASSERT_GT(lines.size(), 0);
    ASSERT_LT(static_cast<std::size_t>(lines.size()), rec.expected.size());
    ExpectSamples(lines, rec.expected, static_cast<std::size_t>(lines.size()), DefaultTs);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QRegularExpression(
        QStringLiteral("\nkelvane-cli: incomplete: \\d+ of %1 bytes \\(cancelled\\)\n$").arg(m_sim.bytesStored()))))
        << err.toStdString();
}

TEST_F(CliTest, ProgressBarOnlyOnATerminal)
{
    loadRecording(4 * 1024, std::nullopt);
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    const CliResult onTerminal = RunCliBinary(args({QStringLiteral("download")}), QString::fromLatin1(name));
    EXPECT_EQ(onTerminal.exitCode, 0);
    QByteArray shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, n);
    ::close(slave);
    ::close(master);
    // The period estimate's line first, then the bar drawn in place.
    EXPECT_TRUE(shown.startsWith("Invalid start or stop time stamp")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\n\r")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(" of 4.0 KiB [")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(" left")) << shown.toStdString();

    const CliResult onPipe = RunCliBinary(args({QStringLiteral("download")}));
    EXPECT_EQ(onPipe.exitCode, 0);
    EXPECT_FALSE(onPipe.err.contains('\r')) << onPipe.err.toStdString();
    EXPECT_EQ(onPipe.out, onTerminal.out);
}

// ---------------------------------------------------------------------------------------------
// dump

/// The dump format written out independently: 16 bytes a line, each as two hex digits and a
/// blank, CR LF; an empty line at the end of a dump that finished.
QByteArray DumpText(const QByteArray& memory, bool finished = true)
{
    QByteArray text;
    for (qsizetype at = 0; at < memory.size(); at += 16)
        text += memory.mid(at, 16).toHex(' ').toUpper() + " \r\n";
    return finished ? text + "\r\n" : text;
}

TEST_F(CliTest, DumpGoesOnPastTheFirst64KiBUntilErasedMemory)
{
    m_sim.setScenario(sim::Scenario::Stored);
    // Data in the last block of the first 64 KiB and beyond: blocks 1023 to 1025 full, block
    // 1026 beginning with two data bytes, block 1027 erased (written, then the dump stops).
    QByteArray extra(3 * 64 + 2, '\0');
    for (int i = 0; i < extra.size(); ++i)
        extra[i] = char(i * 7 + 1);
    m_sim.writeFlash(1023 * 64, extra);

    const CliResult r = RunCliBinary(args({QStringLiteral("dump")}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray expected = DumpText(m_sim.readFlash(0, 1028 * 64));
    ASSERT_EQ(r.out.size(), expected.size());
    EXPECT_EQ(r.out, expected);
}

// A download that cannot start (the first block never comes) leaves the output file as it
// was: it may hold the last recording. One that starts replaces it.
TEST_F(CliTest, ADownloadThatCannotStartKeepsTheOldFile)
{
    loadRecording(2 * 1024, std::nullopt);
    for (const QString& format : {QStringLiteral("txt"), QStringLiteral("csv")}) {
        SCOPED_TRACE(format.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("old.") + format);
        const QByteArray old = "the last recording\r\n";
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        // Two requests to connect, four for the counts and stamps, the count; then the first
        // block and its three repeats get no reply.
        sim::FaultOptions faults;
        faults.dropReplies = {8, 9, 10, 11};
        m_sim.clearRequests();
        m_sim.setFaults(faults);
        const CliResult r = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--format"), format,
                                               QStringLiteral("--output"), path}));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("(cannot start)")) << r.err.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), old);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("old.") + format}));

        m_sim.setFaults({});
        const CliResult again = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--format"), format,
                                                   QStringLiteral("--output"), path}));
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        QFile replaced(path);
        ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
        EXPECT_NE(replaced.readAll(), old);
    }
}

TEST_F(CliTest, DumpOfASilencedLoggerKeepsTheBlocksReadOrTheOldFile)
{
    m_sim.setScenario(sim::Scenario::Stored);
    const QByteArray old = DumpText(QByteArray(64, '\x5A'));
    const struct
    {
        int blocks; // read before the logger falls silent
        const char* err;
    } cases[] = {
        // No closing empty line: the file must not pass for a dump that reached erased memory.
        // The silent block is tried again three times first, each said.
        {10, "re-reading to block 11 (recovery 1 of 3)\nre-reading to block 11 (recovery 2 of 3)\n"
             "re-reading to block 11 (recovery 3 of 3)\n"
             "kelvane-cli: dump ended after 10 blocks: No data received (TimeOut in receiving STX byte)\n"},
        // Nothing read: the last dump, perhaps the last copy of a recording, stays.
        {0, "re-reading to block 1 (recovery 1 of 3)\nre-reading to block 1 (recovery 2 of 3)\n"
            "re-reading to block 1 (recovery 3 of 3)\n"
            "kelvane-cli: dump ended after 0 blocks: No data received (TimeOut in receiving STX byte)\n"
            "kelvane-cli: \"PATH\" is left as it was: no block was read\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        sim::FaultOptions faults;
        faults.silentAfter = 2 + c.blocks; // connection start, then the blocks
        m_sim.clearRequests();
        m_sim.setFaults(faults);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("RawData.txt"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(old);
        }

        const CliResult r = RunCliBinary(args({QStringLiteral("dump"), QStringLiteral("--output"), path}));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, QString::fromLatin1(c.err).replace(QStringLiteral("PATH"), path).toUtf8())
            << r.err.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.blocks ? DumpText(m_sim.readFlash(0, c.blocks * 64), false) : old);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("RawData.txt")}));
    }
}

// ---------------------------------------------------------------------------------------------
// failures and usage

struct FailureCase
{
    const char* name;
    std::vector<const char*> args; ///< "PORT" stands for the simulator's port, "DIR" for a temporary folder
    int silentAfter;               ///< -1: the logger answers
    const char* err;               ///< all of standard error ("PORT"/"DIR" replaced)
    const char* out = "";          ///< all of standard output
    bool errPattern = false;       ///< err is a regular expression for all of standard error
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliFailure : public CliTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(CliFailure, ExitsWithTheReason)
{
    const FailureCase& c = GetParam();
    m_sim.setScenario(sim::Scenario::Stored);
    sim::FaultOptions faults;
    faults.silentAfter = c.silentAfter;
    m_sim.setFaults(faults);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto fill = [&](const char* text) {
        return QString::fromUtf8(text).replace(QStringLiteral("PORT"), m_port).replace(QStringLiteral("DIR"), dir.path());
    };
    QStringList arguments;
    for (const char* a : c.args)
        arguments << fill(a);

    const CliResult r = RunCliBinary(arguments);
    EXPECT_EQ(r.exitCode, 1);
    if (c.errPattern) {
        const QRegularExpression pattern(QLatin1Char('^') + fill(c.err) + QLatin1Char('$'));
        EXPECT_TRUE(pattern.match(QString::fromUtf8(r.err)).hasMatch()) << r.err.toStdString();
    } else {
        EXPECT_EQ(QString::fromUtf8(r.err), fill(c.err));
    }
    EXPECT_EQ(r.out, QByteArray(c.out));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out.txt"))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailure,
    ::testing::Values(
        FailureCase{"silent_logger",
                    {"--port", "PORT", "info"},
                    0,
                    "kelvane-cli: Cannot connect to the COM-port specified (PORT)\n"},
        FailureCase{"silent_logger_download",
                    {"--port", "PORT", "download", "--output", "DIR/out.txt"},
                    0,
                    "kelvane-cli: Cannot connect to the COM-port specified (PORT)\n"},
        FailureCase{"no_such_port",
                    {"--port", "/dev/kelvane-no-port", "info"},
                    -1,
                    "kelvane-cli: Error opening COM port (/dev/kelvane-no-port)\n"
                    "kelvane-cli: COM-port /dev/kelvane-no-port could not be opened: No such file or directory\n"},
        // Falls silent after the connection start and three commands: what it answered is shown.
        FailureCase{"logger_stops_answering",
                    {"--port", "PORT", "info"},
                    5,
                    "kelvane-cli: GetSampleCount failed: Error retreiving the number of samples (TimeOut in receiving STX "
                    "byte)\n",
                    "device-id: BRX-2417\nexternal-memory: yes\nmode: idle\n"},
        // A full disk: the lines that do not fit are reported, not silently lost.
        FailureCase{"download_to_full_disk",
                    {"--port", "PORT", "download", "--output", "/dev/full"},
                    -1,
                    "Ts calculated at : 0\\.0800 \\[s\\]\n"
                    "kelvane-cli: Cannot write \"/dev/full\": No space left on device\n"
                    "kelvane-cli: incomplete: [1-9]\\d* of 24576 bytes \\(output failed\\)\n",
                    "",
                    true},
        FailureCase{"dump_to_full_disk",
                    {"--port", "PORT", "dump", "--output", "/dev/full"},
                    -1,
                    "kelvane-cli: Cannot write \"/dev/full\": No space left on device\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output that cannot be written is refused before the logger is asked anything (a download
// or dump would be read for nothing), and the check itself creates and empties nothing.
struct OutputRefusedCase
{
    const char* name;
    const char* output; ///< "DIR" stands for a temporary folder holding the plain file "plain"
    const char* reason; ///< "DIR" as in output
};

struct OutputCommand
{
    const char* name;
    std::vector<const char*> args;
};

void PrintTo(const OutputRefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo(const OutputCommand& c, std::ostream* os)
{
    *os << c.name;
}

class CliOutputRefused : public CliTest,
                         public ::testing::WithParamInterface<std::tuple<OutputCommand, OutputRefusedCase>>
{
};

TEST_P(CliOutputRefused, SaysWhyAndAsksTheLoggerNothing)
{
    const auto& [command, c] = GetParam();
    m_sim.setScenario(sim::Scenario::Stored);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("kept\n");
    plain.close();
    const auto fill = [&](const char* text) {
        return QString::fromUtf8(text).replace(QStringLiteral("DIR"), dir.path());
    };
    QStringList arguments{QStringLiteral("--port"), m_port};
    for (const char* a : command.args)
        arguments << QString::fromUtf8(a);
    arguments << QStringLiteral("--output") << fill(c.output);

    const CliResult r = RunCliBinary(arguments);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(r.err),
              QStringLiteral("kelvane-cli: output failed: \"%1\": %2\n").arg(fill(c.output), fill(c.reason)));
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(m_sim.requests().empty()) << m_sim.requests().size() << " requests";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("plain")});
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), QByteArray("kept\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliOutputRefused,
    ::testing::Combine(
        ::testing::Values(OutputCommand{"download", {"download"}},
                          OutputCommand{"download_csv", {"download", "--format", "csv"}}, OutputCommand{"dump", {"dump"}}),
        ::testing::Values(
            OutputRefusedCase{"a_folder", "DIR", "it is a folder"},
            OutputRefusedCase{"in_a_missing_folder", "DIR/missing/m.txt", "the folder \"DIR/missing\" does not exist"},
            OutputRefusedCase{"under_a_plain_file", "DIR/plain/m.txt", "\"DIR/plain\" is a file, not a folder"},
            OutputRefusedCase{"deep_under_a_plain_file", "DIR/plain/sub/m.txt", "\"DIR/plain\" is a file, not a folder"})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_to_" + std::get<1>(info.param).name; });

// A logger that refuses a command, or a port that goes away, during info: the tool says which
// operation failed and why, and never prints the refusal as a value.
struct InfoFailureCase
{
    const char* name;
    int nackCommand; ///< -1: none
    int hangUpAfter; ///< -1: never
    const char* err; ///< "PORT" stands for the simulator's port
    const char* out;
};

void PrintTo(const InfoFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliInfoFailure : public CliTest, public ::testing::WithParamInterface<InfoFailureCase>
{
};

TEST_P(CliInfoFailure, SaysWhichOperationFailedAndWhy)
{
    const InfoFailureCase& c = GetParam();
    m_sim.setScenario(sim::Scenario::Stored);
    sim::FaultOptions faults;
    faults.nackCommand = c.nackCommand;
    faults.nackError = 3;
    faults.hangUpAfter = c.hangUpAfter;
    m_sim.setFaults(faults);
    const CliResult r = RunCliBinary(args({QStringLiteral("info")}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(r.err), QString::fromUtf8(c.err).replace(QStringLiteral("PORT"), m_port));
    EXPECT_EQ(r.out, QByteArray(c.out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliInfoFailure,
    ::testing::Values(
        InfoFailureCase{"status_refused", 15, -1,
                        "kelvane-cli: GetStatus failed: the logger refused the command (error 3)\n",
                        "device-id: BRX-2417\n"},
        InfoFailureCase{"mode_refused", 4, -1, "kelvane-cli: GetMode failed: the logger refused the command (error 3)\n",
                        "device-id: BRX-2417\nexternal-memory: yes\n"},
        InfoFailureCase{"count_refused", 2, -1,
                        "kelvane-cli: GetSampleCount failed: Error retreiving the number of samples (the logger "
                        "refused the command (error 3))\n",
                        "device-id: BRX-2417\nexternal-memory: yes\nmode: idle\n"},
        // The connection start takes two requests; the port goes away after the mode.
        InfoFailureCase{"port_lost", -1, 5, "kelvane-cli: the port went away during GetSampleCount (PORT)\n",
                        "device-id: BRX-2417\nexternal-memory: yes\nmode: idle\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class CliUsage : public CliTest, public ::testing::WithParamInterface<std::vector<const char*>>
{
};

TEST_P(CliUsage, WrongCommandLinesExitWith2AndTouchNoLogger)
{
    QStringList arguments;
    for (const char* a : GetParam())
        arguments << QString::fromUtf8(a).replace(QStringLiteral("PORT"), m_port);
    const CliResult r = RunCliBinary(arguments);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("kelvane-cli: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("--help")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(m_sim.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, CliUsage,
    ::testing::Values(std::vector<const char*>{}, std::vector<const char*>{"frobnicate"}, std::vector<const char*>{"info"},
                      std::vector<const char*>{"--port"}, std::vector<const char*>{"--port", "PORT", "info", "extra"},
                      std::vector<const char*>{"--port", "PORT", "info", "--rescue"},
                      std::vector<const char*>{"--port", "PORT", "info", "--output", "x.txt"},
                      std::vector<const char*>{"--port", "PORT", "dump", "--rescue"},
                      std::vector<const char*>{"--port", "PORT", "download", "--output="},
                      std::vector<const char*>{"--port", "PORT", "ports"}, std::vector<const char*>{"--bogus", "ports"},
                      std::vector<const char*>{"--port", "PORT", "download", "--format", "xml"},
                      std::vector<const char*>{"--port", "PORT", "info", "--format", "csv"},
                      std::vector<const char*>{"--port", "PORT", "dump", "--format", "csv"},
                      std::vector<const char*>{"decode"}, std::vector<const char*>{"decode", "a.txt", "b.txt"},
                      std::vector<const char*>{"--port", "PORT", "decode", "a.txt"},
                      std::vector<const char*>{"decode", "a.txt", "--rescue"},
                      std::vector<const char*>{"decode", "a.txt", "--format", "TXT"}));

TEST_F(CliTest, PortsListsWhatTheSystemReports)
{
    const CliResult r = RunCliBinary({QStringLiteral("ports")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto ports = kelvane::platform::PortDiscovery::systemPorts();
    ASSERT_TRUE(ports.has_value());
    QString expected;
    for (const QString& p : *ports)
        expected += p + QLatin1Char('\n');
    EXPECT_EQ(QString::fromUtf8(r.out), expected);
}

TEST_F(CliTest, LongLinkToThePortIsFollowed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("brevix-logger-on-the-bench"));
    ASSERT_GT(link.size(), 25);
    ASSERT_TRUE(QFile::link(m_port, link));
    const CliResult r = RunCliBinary({QStringLiteral("--port"), link, QStringLiteral("info")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("device-id: BRX-2417\n")) << r.out.toStdString();
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// CSV and decoding dumps

/// The data rows of a CSV export (the column names, its first line, dropped), split at commas
/// (the rows hold numbers and times only).
QList<QList<QByteArray>> CsvRows(const QByteArray& text)
{
    QList<QList<QByteArray>> rows;
    bool columnsSeen = false;
    for (const QByteArray& line : CrLfLines(text)) {
        if (!columnsSeen) {
            EXPECT_TRUE(line.startsWith("SampleNo,Time,Seconds,")) << line.toStdString();
            columnsSeen = true;
            continue;
        }
        rows.append(line.split(','));
    }
    return rows;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

TEST_F(CliTest, DownloadAsCsvHasAbsoluteTimesAndTheSameSamples)
{
    const sim::GeneratedRecording rec = loadRecording(6 * 1024, std::nullopt);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    const CliResult toFile = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--format"),
                                                QStringLiteral("csv"), QStringLiteral("--output"), path}));
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err.toStdString();
    const CliResult toStdout = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--format=csv")}));
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err.toStdString();
    const QByteArray csv = ReadAll(path);
    EXPECT_EQ(csv, toStdout.out);
    EXPECT_TRUE(csv.startsWith("SampleNo,Time,Seconds,")) << "the first line is the column header";

    // The recording's facts lie beside the file, not in it; standard output has none.
    const QJsonObject facts = QJsonDocument::fromJson(ReadAll(dir.filePath(QStringLiteral("out.json")))).object();
    EXPECT_EQ(facts.value(QStringLiteral("deviceId")).toString(), QString::fromLatin1(sim::ScenarioDeviceId));
    EXPECT_EQ(facts.value(QStringLiteral("start")).toString(), RecordingStart.toString(Qt::ISODate));
    EXPECT_TRUE(facts.value(QStringLiteral("timeStamps")).toString().contains(QStringLiteral("local time of the PC")));
    EXPECT_TRUE(facts.value(QStringLiteral("complete")).toBool());
    EXPECT_EQ(facts.value(QStringLiteral("samplePeriodSeconds")).toDouble(), 0.08);
    EXPECT_EQ(facts.value(QStringLiteral("calibration")).toObject().value(QStringLiteral("AccScaleX")).toDouble(), 1.0);
    EXPECT_FALSE(facts.value(QStringLiteral("kelvaneVersion")).toString().isEmpty());
    EXPECT_EQ(facts.value(QStringLiteral("samples")).toInt(), static_cast<int>(rec.expected.size()));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    const CliResult text = RunCliBinary(args({QStringLiteral("download")}));
    ASSERT_EQ(text.exitCode, 0);
    const QList<QByteArray> lines = SampleLines(text.out);
    const QList<QList<QByteArray>> rows = CsvRows(csv);
    ASSERT_EQ(rows.size(), lines.size());
    ASSERT_EQ(static_cast<std::size_t>(rows.size()), rec.expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "row " << i);
        const QList<QByteArray>& row = rows[i];
        ASSERT_EQ(row.size(), 10);
        const MeasurementLine m = ParseMeasurementLine(lines[i]);
        EXPECT_EQ(row[0].toLongLong(), m.tick);
        const double seconds = row[2].toDouble();
        EXPECT_NEAR(seconds, m.tick * DefaultTs, 5.1e-7) << "seconds are rounded to the microsecond";
        // The start stamp is the PC's local time; the offset makes the instant unambiguous.
        const QDateTime time = QDateTime::fromString(QString::fromLatin1(row[1]), Qt::ISODateWithMs);
        ASSERT_TRUE(time.isValid()) << row[1].toStdString();
        EXPECT_EQ(time.toMSecsSinceEpoch(), RecordingStart.toMSecsSinceEpoch() + std::llround(seconds * 1000));
        // The text file rounds what the CSV holds in full.
        EXPECT_TRUE(RoundsTo(m.accX, row[3].toDouble(), 2));
        EXPECT_TRUE(RoundsTo(m.temp, row[6].toDouble(), 2));
        EXPECT_TRUE(RoundsTo(m.roll, row[7].toDouble(), 1));
        EXPECT_TRUE(RoundsTo(m.vbat, row[9].toDouble(), 2));
    }
}

TEST_F(CliTest, DecodingADumpGivesWhatARescueDownloadGives)
{
    m_sim.setScenario(sim::Scenario::Stored);
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("RawData.txt"));
    const CliResult dumped = RunCliBinary(args({QStringLiteral("dump"), QStringLiteral("--output"), dump}));
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err.toStdString();
    const CliResult rescue = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--rescue")}));
    ASSERT_EQ(rescue.exitCode, 0) << rescue.err.toStdString();
    ASSERT_GT(SampleLines(rescue.out).size(), 100);

    // No logger needed: the simulator is stopped.
    m_sim.stop();
    const QString out = dir.filePath(QStringLiteral("decoded.txt"));
    const CliResult decoded = RunCliBinary({QStringLiteral("decode"), dump, QStringLiteral("--output"), out});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
    EXPECT_TRUE(decoded.out.isEmpty());
    EXPECT_TRUE(decoded.err.isEmpty()) << decoded.err.toStdString();
    EXPECT_EQ(ReadAll(out), rescue.out);

    const CliResult toStdout = RunCliBinary({QStringLiteral("decode"), dump});
    ASSERT_EQ(toStdout.exitCode, 0);
    EXPECT_EQ(toStdout.out, rescue.out);

    const CliResult csv = RunCliBinary({QStringLiteral("decode"), dump, QStringLiteral("--format"),
                                        QStringLiteral("csv")});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    EXPECT_TRUE(csv.out.startsWith("SampleNo,Time,Seconds,"));
    const QList<QList<QByteArray>> rows = CsvRows(csv.out);
    const QList<QByteArray> lines = SampleLines(rescue.out);
    ASSERT_EQ(rows.size(), lines.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0].toLongLong(), ParseMeasurementLine(lines[i]).tick);
        EXPECT_TRUE(rows[i][1].isEmpty());
    }
}

TEST_F(CliTest, DecodingADumpThatStoppedOnAFailedReadSaysIncomplete)
{
    m_sim.setScenario(sim::Scenario::Stored);
    const CliResult rescue = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--rescue")}));
    ASSERT_EQ(rescue.exitCode, 0) << rescue.err.toStdString();
    const QList<QByteArray> all = SampleLines(rescue.out);

    // The logger falls silent after the 25th block: the dump holds 25 blocks of the recording.
    sim::FaultOptions faults;
    faults.silentAfter = 2 + 25;
    m_sim.clearRequests();
    m_sim.setFaults(faults);
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("RawData.txt"));
    const CliResult dumped = RunCliBinary(args({QStringLiteral("dump"), QStringLiteral("--output"), dump}));
    ASSERT_EQ(dumped.exitCode, 1);
    EXPECT_TRUE(dumped.err.contains("\nkelvane-cli: dump ended after 25 blocks")) << dumped.err.toStdString();
    m_sim.stop();

    const CliResult r = RunCliBinary({QStringLiteral("decode"), dump});
    EXPECT_EQ(r.exitCode, 1);
    const QList<QByteArray> lines = SampleLines(r.out);
    EXPECT_EQ(r.err, QStringLiteral("kelvane-cli: \"%1\": incomplete: 1600 bytes dumped, the dump ends before erased "
                                    "memory (the dump is cut short: it does not end with its closing empty line); "
                                    "%2 samples decoded from what it holds\n")
                         .arg(dump)
                         .arg(lines.size())
                         .toUtf8());
    ASSERT_GT(lines.size(), 10);
    ASSERT_LT(lines.size(), all.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], all[i]);

    // A dump closed by an older program after a failed read looks finished, but ends before
    // erased memory all the same.
    QFile file(dump);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\r\n");
    file.close();
    const CliResult closed = RunCliBinary({QStringLiteral("decode"), dump});
    EXPECT_EQ(closed.exitCode, 1);
    EXPECT_TRUE(closed.err.contains("incomplete: 1600 bytes dumped, the dump ends before erased memory (it closes "
                                    "without erased memory)"))
        << closed.err.toStdString();
    EXPECT_EQ(closed.out, r.out);
}

TEST_F(CliTest, DecodingDamagedDumps)
{
    m_sim.setScenario(sim::Scenario::Stored);
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("RawData.txt"));
    ASSERT_EQ(RunCliBinary(args({QStringLiteral("dump"), QStringLiteral("--output"), dump})).exitCode, 0);
    const CliResult rescue = RunCliBinary(args({QStringLiteral("download"), QStringLiteral("--rescue")}));
    const QList<QByteArray> all = SampleLines(rescue.out);
    m_sim.stop();
    const QByteArray text = ReadAll(dump);

    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };

    // Cut short after 100 lines (25 blocks): the samples that it holds, and a failure status.
    const QString cut = write(QStringLiteral("cut.txt"), text.left(100 * 50 + 10));
    const CliResult r = RunCliBinary({QStringLiteral("decode"), cut});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("kelvane-cli: \"" + cut.toUtf8() + "\": incomplete: 1603 bytes dumped"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("(the dump is cut short: its last block is incomplete)")) << r.err.toStdString();
    const QList<QByteArray> lines = SampleLines(r.out);
    ASSERT_GT(lines.size(), 10);
    ASSERT_LT(lines.size(), all.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], all[i]);

    // Cut short after the recording's end in erased memory: every sample, and a note.
    const QString unclosed = write(QStringLiteral("unclosed.txt"), text.left(text.size() - 2));
    const CliResult whole = RunCliBinary({QStringLiteral("decode"), unclosed});
    EXPECT_EQ(whole.exitCode, 0);
    EXPECT_EQ(whole.out, rescue.out);
    EXPECT_EQ(whole.err, "kelvane-cli: \"" + unclosed.toUtf8()
                             + "\": the dump is cut short: it does not end with its closing empty line; the recording "
                               "ends in erased memory before that, so it was decoded whole\n");

    // Not a dump: a message, and no output file.
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* message;
    } refused[] = {
        {"measurement.txt", rescue.out, "Line 1: \"SampleNo\" is not a byte"},
        {"binary.bin",
         QByteArray("\x7F"
                    "ELF\x02\x01\x01\x00\x00\x00",
                    10),
         "is not a byte"},
        {"empty.txt", QByteArray(), "holds no byte"},
        // A line lost inside a closed dump: every sample after it would be shifted.
        {"line-lost.txt", text.left(99 * 50) + text.mid(100 * 50), "not whole blocks of 64"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const QString path = write(QString::fromLatin1(c.name), c.bytes);
        const QString out = dir.filePath(QStringLiteral("never.txt"));
        const CliResult bad = RunCliBinary({QStringLiteral("decode"), path, QStringLiteral("--output"), out});
        EXPECT_EQ(bad.exitCode, 1);
        EXPECT_TRUE(bad.err.contains(c.message)) << bad.err.toStdString();
        EXPECT_TRUE(bad.out.isEmpty());
        EXPECT_FALSE(QFile::exists(out));
    }

    const CliResult missing = RunCliBinary({QStringLiteral("decode"), dir.filePath(QStringLiteral("nope.txt"))});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("Cannot open the file")) << missing.err.toStdString();
}

} // namespace
