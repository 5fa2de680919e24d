// A station: the real kelvane-cli downloading several simulated loggers at once, each on its own
// pseudo-terminal, into one folder.
#include <csignal>
#include <string>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "CliProcess.h"
#include "Recorder.h"
#include "Scenarios.h"
#include "Simulator.h"
#include "BuiltProgram.h"

namespace {

using kelvane::cli::testing::CliResult;
using kelvane::cli::testing::CrLfLines;
using kelvane::cli::testing::RunCliBinary;
namespace sim = kelvane::sim;

// This moment and StartPart are one stamp in two forms: addLogger() writes it to the logger's
// EEPROM, and the tests expect it in file names, 2024-03-01 08:00:00 as "_20240301-080000". Change
// both together.
const QDateTime RecordingStart(QDate(2024, 3, 1), QTime(8, 0, 0));
const QString StartPart = QStringLiteral("_20240301-080000");

// A file that cannot be opened reads as empty, so a missing download shows up as a failed
// comparison. Workers() relies on this too: a process may end between the listing of /proc and the
// reading of its command line.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::set<QString> FilesIn(const QString& dir)
{
    // Without Hidden and System, dot files and links that lead nowhere would be left out, and a
    // stray one would pass unseen. A folder that does not exist gives an empty set.
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return {names.begin(), names.end()};
}

/// Process ids of the running workers whose command line holds `needle`.
std::vector<pid_t> Workers(const QString& needle)
{
    std::vector<pid_t> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        // /proc also holds entries such as "self" and "sys"; toInt() clears `number` for them and
        // they are skipped.
        const pid_t pid = entry.toInt(&number);
        if (!number || pid == ::getpid())
            continue;
        // The kernel separates the arguments with NUL bytes. Splitting there makes the test below
        // compare whole arguments, so a folder "/tmp/a" does not match a worker of "/tmp/ab".
        const QList<QByteArray> args = ReadAll(QStringLiteral("/proc/%1/cmdline").arg(entry)).split('\0');
        // The station itself also has the folder and the ports on its command line; the worker
        // flag is what tells its children from it.
        if (args.contains("--station-worker") && args.contains(needle.toLocal8Bit()))
            pids.push_back(pid);
    }
    return pids;
}

// One simulated logger with what the tests compare against: the port the station is given, the ID
// without its padding, and the recording whose byte and sample counts the reports must repeat.
struct SimLogger
{
    std::unique_ptr<sim::Simulator> sim;
    QString port;
    QByteArray id;
    sim::GeneratedRecording rec;
};

// Fixture for runs against real pseudo-terminals. A test adds its loggers first, takes reference
// downloads one by one where it needs them, makes a folder, and then starts the CLI with
// stationArgs(), which names the loggers added so far. Files and final output are then compared
// with the recordings and references. The downloads of these tests go below m_dir, which is
// removed with the fixture.
class Station : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    /// A logger holding a recording of `bytes` that started at RecordingStart (stop stamp erased).
    SimLogger& addLogger(const QByteArray& id, std::uint64_t seed, std::int64_t bytes = 4 * 1024)
    {
        // Allocated on its own so that the returned reference stays valid when m_loggers grows:
        // the vector then moves pointers, not loggers. Tests hold such references while they add
        // more.
        auto logger = std::make_unique<SimLogger>();
        logger->sim = std::make_unique<sim::Simulator>(sim::Scenario::Empty);
        logger->id = id;
        sim::GeneratorOptions options;
        options.seed = seed;
        options.targetBytes = bytes;
        logger->rec = sim::generateRecording(options);
        sim::Simulator& s = *logger->sim;
        s.loadRecording(logger->rec.bytes, logger->rec.samplesTaken);
        s.writeEeprom(sim::eeprom::StartStamp, sim::timeStampBytes(RecordingStart));
        s.writeEeprom(sim::eeprom::StopStamp, QByteArray(7, char(0xFF)));
        // The ID field is filled to exactly 16 bytes, so "BRX-0001" gets eight spaces after it,
        // and a longer ID would be cut. logger->id keeps the short form, and the tests expect file
        // names and reports without the spaces.
        s.writeEeprom(sim::eeprom::DeviceId, id.leftJustified(16, ' ', true));
        logger->port = s.start();
        // An EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns a reference.
        EXPECT_FALSE(logger->port.isEmpty()) << s.errorString().toStdString();
        m_loggers.push_back(std::move(logger));
        return *m_loggers.back();
    }

    /// The logger downloaded alone, as the single download writes it.
    QByteArray singleDownload(const SimLogger& logger, const QString& format = QStringLiteral("txt"))
    {
        // Each call uses the same name, so the files are removed after reading; otherwise a failed
        // download could hand back the bytes of the logger before it. The run leaves its requests
        // on the simulator's count, so a test that counts or numbers requests must call
        // clearRequests() afterwards.
        const QString path = m_dir.filePath(QStringLiteral("single.") + format);
        const CliResult r = RunCliBinary({QStringLiteral("--port"), logger.port, QStringLiteral("download"),
                                          QStringLiteral("--format"), format, QStringLiteral("--output"), path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray bytes = ReadAll(path);
        QFile::remove(path);
        // A csv download leaves this facts file beside the data; for txt there is nothing to
        // remove and the call just returns false.
        QFile::remove(m_dir.filePath(QStringLiteral("single.json")));
        return bytes;
    }

    QString makeFolder(const QString& name)
    {
        // mkpath() also makes the parents, which the nested folder "in/station" needs.
        EXPECT_TRUE(QDir(m_dir.path()).mkpath(name));
        return m_dir.filePath(name);
    }

    QStringList stationArgs(const QString& folder, const QStringList& more = {}, const QStringList& extraPorts = {}) const
    {
        // Ports come in the order the loggers were added, then the extra ones, and `more` goes
        // last. The output folder is given even for a single logger, which makes that run a
        // station as well.
        QStringList args{QStringLiteral("download")};
        for (const auto& logger : m_loggers)
            args << QStringLiteral("--port") << logger->port;
        for (const QString& port : extraPorts)
            args << QStringLiteral("--port") << port;
        args << QStringLiteral("--output-dir") << folder << more;
        return args;
    }

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<SimLogger>> m_loggers;
};

/// The --json objects of a run by port.
std::map<QString, QJsonObject> JsonByPort(const QByteArray& out)
{
    // Workers finish in no fixed order, so reports are found by port and not by position. A second
    // object for a port would replace the first; the tests therefore check the map's size before
    // they use at().
    std::map<QString, QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        // A line that does not parse fails here and is stored under an empty port, since its
        // object has no fields.
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects[o.value(QStringLiteral("port")).toString()] = o;
    }
    return objects;
}

/// The final lines of a run by port ("PORT: ...").
std::map<QString, QString> LinesByPort(const QByteArray& out)
{
    std::map<QString, QString> lines;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromUtf8(line);
        // The key is the text before the first ": ", so "/dev/pts/3: BRX-0001: complete, ..." is
        // filed under "/dev/pts/3". A line without that separator becomes its own key, which at()
        // on a port then does not find.
        lines[text.section(QStringLiteral(": "), 0, 0)] = text;
    }
    return lines;
}

/// The sample lines of a file that ended early must be the first lines of the whole download.
void ExpectPrefix(const QByteArray& part, const QByteArray& whole, std::int64_t samples)
{
    // A file starts with two header lines, so one of 12 lines must be reported as 10 samples. It
    // must also be shorter than the whole download, which proves the run was really cut off, and a
    // last line torn in the middle would differ from the full line in its place.
    const QList<QByteArray> lines = CrLfLines(part);
    const QList<QByteArray> all = CrLfLines(whole);
    // This leaves the helper only; the calling test goes on.
    ASSERT_GE(lines.size(), 2) << "no header lines";
    EXPECT_EQ(lines.size() - 2, samples);
    EXPECT_LT(lines.size(), all.size());
    EXPECT_EQ(lines, all.mid(0, lines.size()));
}

// ---------------------------------------------------------------------------------------------

class StationFormats : public Station, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(StationFormats, EachLoggerGetsTheSingleDownloadsBytes)
{
    const QString format = QString::fromLatin1(GetParam());
    const bool csv = format == QLatin1String("csv");
    // The seeds differ so that the recordings do too, and a file written for the wrong logger
    // would not match.
    for (int i = 1; i <= 3; ++i)
        addLogger("BRX-000" + QByteArray::number(i), static_cast<std::uint64_t>(i));
    // single, singleFacts and m_loggers share one index; the comparison loop below depends on it.
    std::vector<QByteArray> single;
    std::vector<QByteArray> singleFacts;
    for (const auto& logger : m_loggers) {
        single.push_back(singleDownload(*logger, format));
        if (csv) {
            // The facts file goes with the download; read it before the next one replaces it.
            const QString path = m_dir.filePath(QStringLiteral("facts.csv"));
            // singleDownload() has already removed its own facts file, so a second download under
            // another name is made just to keep one for comparison.
            ASSERT_EQ(RunCliBinary({QStringLiteral("--port"), logger->port, QStringLiteral("download"),
                                    QStringLiteral("--format=csv"), QStringLiteral("--output"), path})
                          .exitCode,
                      0);
            singleFacts.push_back(ReadAll(m_dir.filePath(QStringLiteral("facts.json"))));
        }
    }

    const QString folder = makeFolder(QStringLiteral("station"));
    const CliResult r = RunCliBinary(stationArgs(folder, {QStringLiteral("--format"), format}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    std::set<QString> expectedFiles;
    const std::map<QString, QString> lines = LinesByPort(r.out);
    // Fatal, because lines.at() below throws for a port that has no line.
    ASSERT_EQ(lines.size(), m_loggers.size()) << r.out.toStdString();
    for (std::size_t i = 0; i < m_loggers.size(); ++i) {
        const SimLogger& logger = *m_loggers[i];
        const QString stem = QString::fromLatin1(logger.id) + StartPart;
        const QString file = QDir(folder).filePath(stem + QLatin1Char('.') + format);
        expectedFiles.insert(stem + QLatin1Char('.') + format);
        if (csv)
            expectedFiles.insert(stem + QStringLiteral(".json"));
        EXPECT_EQ(ReadAll(file), single[i]) << file.toStdString();
        if (csv) {
            EXPECT_EQ(ReadAll(QDir(folder).filePath(stem + QStringLiteral(".json"))), singleFacts[i]);
        }
        // The first arg() call fills %1 and %2 in one pass; the next one replaces both places of
        // %3, since bytes read and expected must be equal. Port and path are escaped because a dot
        // in them would match any character. Only the duration is left open.
        const QString pattern = QStringLiteral("^%1: %2: complete, %3 of %3 bytes, %4 samples in \\d+\\.\\d s, \"%5\"$")
                                    .arg(QRegularExpression::escape(logger.port), QString::fromLatin1(logger.id))
                                    .arg(logger.rec.bytes.size())
                                    .arg(logger.rec.expected.size())
                                    .arg(QRegularExpression::escape(file));
        EXPECT_TRUE(QRegularExpression(pattern).match(lines.at(logger.port)).hasMatch())
            << lines.at(logger.port).toStdString();
    }
    // Comparing the whole set also catches files nobody asked for, such as a leftover temporary
    // one.
    EXPECT_EQ(FilesIn(folder), expectedFiles);
}

INSTANTIATE_TEST_SUITE_P(Formats, StationFormats, ::testing::Values("txt", "csv"));

// ---------------------------------------------------------------------------------------------

struct NameCase
{
    const char* name;
    const char* format;
    std::vector<const char*> existing; ///< files in the folder before the run
    std::set<QString> made;            ///< the files the two loggers get
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class StationNames : public Station, public ::testing::WithParamInterface<NameCase>
{
};

// Two loggers with the same ID and start stamp race for one name: one gets it, the other the
// next; a name in use, even by a lone facts file, is never written.
TEST_P(StationNames, TakenNamesGetANumber)
{
    const NameCase& c = GetParam();
    // Same ID and same start stamp, but different seeds: the names collide while the contents do
    // not.
    addLogger("BRX-0007", 1);
    addLogger("BRX-0007", 2);
    const QString folder = makeFolder(QStringLiteral("station"));
    for (const char* name : c.existing) {
        // The file closes at the end of each round, so its text is on disk before the station
        // starts. The same text must still be there afterwards, which shows that a taken name was
        // neither truncated nor written.
        QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    const CliResult r = RunCliBinary(stationArgs(folder, {QStringLiteral("--format"), QString::fromLatin1(c.format)}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    std::set<QString> expected = c.made;
    for (const char* name : c.existing) {
        expected.insert(QString::fromLatin1(name));
        EXPECT_EQ(ReadAll(QDir(folder).filePath(QString::fromLatin1(name))), "kept\n") << name;
    }
    EXPECT_EQ(FilesIn(folder), expected);
    // Each final line names the file its logger got.
    std::set<QString> named;
    // The path stands between the first two quotes of the line. Names are collected in a set
    // because either logger may win the race.
    for (const auto& [port, line] : LinesByPort(r.out))
        named.insert(QFileInfo(line.section(QLatin1Char('"'), 1, 1)).fileName());
    // Final lines name the data file but not its facts file, so the .json names are left out of
    // the comparison.
    std::set<QString> dataFiles;
    for (const QString& name : c.made) {
        if (!name.endsWith(QStringLiteral(".json")))
            dataFiles.insert(name);
    }
    EXPECT_EQ(named, dataFiles);
}

// In the last case only the .json name is taken, yet the .csv without a number is skipped as well:
// data and facts must share one stem, so the two loggers get -2 and -3. The case names become
// parts of test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationNames,
    ::testing::Values(NameCase{"free", "txt", {}, {"BRX-0007_20240301-080000.txt", "BRX-0007_20240301-080000-2.txt"}},
                      NameCase{"taken",
                               "txt",
                               {"BRX-0007_20240301-080000.txt"},
                               {"BRX-0007_20240301-080000-2.txt", "BRX-0007_20240301-080000-3.txt"}},
                      NameCase{"facts_file_taken",
                               "csv",
                               {"BRX-0007_20240301-080000.json"},
                               {"BRX-0007_20240301-080000-2.csv", "BRX-0007_20240301-080000-2.json",
                                "BRX-0007_20240301-080000-3.csv", "BRX-0007_20240301-080000-3.json"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

struct FailureCase
{
    const char* name;
    sim::FaultOptions faults; ///< of the failing logger
    bool missingPort;         ///< no logger at all: a port that does not exist
    // Searched for within the reported result, so the text around it may vary.
    const char* result;       ///< what the failing logger's result says
    bool file;                ///< the failing logger got a file (it failed during the download)
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class StationFailure : public Station, public ::testing::WithParamInterface<FailureCase>
{
};

// Two healthy loggers run beside one that fails. The failing one is either a third simulator or a
// path without a device, so the station gets three ports in both forms.
TEST_P(StationFailure, OneLoggerFailingLeavesTheOthersComplete)
{
    const FailureCase& c = GetParam();
    addLogger("BRX-0001", 1);
    addLogger("BRX-0002", 2);
    QString badPort = QStringLiteral("/dev/kelvane-no-such-port");
    QByteArray whole;
    if (!c.missingPort) {
        // Larger than the 4 KiB of the others, so that a fault set at request 40 still falls
        // inside the download. The reference must be taken while the logger is healthy.
        SimLogger& bad = addLogger("BRX-0003", 3, 16 * 1024);
        whole = singleDownload(bad);
        // Numbering starts again before the fault is set: set first, it would count the
        // single download's requests.
        bad.sim->clearRequests();
        bad.sim->setFaults(c.faults);
        badPort = bad.port;
    }
    const QString folder = makeFolder(QStringLiteral("station"));
    // A simulated bad logger is already in m_loggers; the missing port has no entry there and must
    // be passed as an extra one.
    const CliResult r = RunCliBinary(stationArgs(folder, {QStringLiteral("--json")},
                                                 c.missingPort ? QStringList{badPort} : QStringList{}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.endsWith("kelvane-cli: 1 of 3 loggers not complete\n")) << r.err.toStdString();

    const std::map<QString, QJsonObject> reports = JsonByPort(r.out);
    ASSERT_EQ(reports.size(), 3U) << r.out.toStdString();
    for (const auto& logger : m_loggers) {
        // What follows holds for healthy loggers only; the failing one is checked after the loop.
        if (logger->port == badPort)
            continue;
        const QJsonObject o = reports.at(logger->port);
        EXPECT_EQ(o.value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
        EXPECT_EQ(o.value(QStringLiteral("device_id")).toString(), QString::fromLatin1(logger->id));
        EXPECT_EQ(o.value(QStringLiteral("bytes_read")).toInteger(), logger->rec.bytes.size());
        EXPECT_EQ(o.value(QStringLiteral("bytes_expected")).toInteger(), logger->rec.bytes.size());
        EXPECT_EQ(o.value(QStringLiteral("samples")).toInteger(), static_cast<qint64>(logger->rec.expected.size()));
        EXPECT_EQ(o.value(QStringLiteral("file")).toString(),
                  QDir(folder).filePath(QString::fromLatin1(logger->id) + StartPart + QStringLiteral(".txt")));
        EXPECT_GT(o.value(QStringLiteral("seconds")).toDouble(), 0.0);
        // The seven fields checked above and "port" make eight. A field added to the report fails
        // here until it gets a check of its own.
        EXPECT_EQ(o.size(), 8);
    }
    const QJsonObject o = reports.at(badPort);
    // Adds the failing logger's report and the error output to each failure message from here to
    // the end of the test.
    SCOPED_TRACE(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n" + r.err.toStdString());
    EXPECT_TRUE(o.value(QStringLiteral("result")).toString().contains(QLatin1String(c.result)));
    if (c.file) {
        const QString file = o.value(QStringLiteral("file")).toString();
        EXPECT_EQ(file, QDir(folder).filePath(QStringLiteral("BRX-0003") + StartPart + QStringLiteral(".txt")));
        // The sample count comes from the report itself, so file and report must agree on where
        // the download stopped.
        ExpectPrefix(ReadAll(file), whole, o.value(QStringLiteral("samples")).toInteger());
        EXPECT_LT(o.value(QStringLiteral("bytes_read")).toInteger(),
                  o.value(QStringLiteral("bytes_expected")).toInteger());
    } else {
        // isNull() is false for an absent key, so the report must hold "file" with an explicit
        // null. The folder then has just the files of the two healthy loggers.
        EXPECT_TRUE(o.value(QStringLiteral("file")).isNull());
        EXPECT_EQ(FilesIn(folder).size(), 2U);
    }
    // The failure is told with its port in front.
    EXPECT_TRUE(r.err.contains((badPort + QStringLiteral(": ")).toUtf8())) << r.err.toStdString();
}

// Sets the one field the pointer to member selects and leaves the others at their defaults, so
// each case has a single fault.
sim::FaultOptions Faults(int sim::FaultOptions::*field, int value)
{
    sim::FaultOptions faults;
    faults.*field = value;
    return faults;
}

// A logger silent from request 0 fails before there is a file. With about ten requests spent on
// the start, a fault after 40 comes some 30 requests into the data, when a file with lines exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationFailure,
    ::testing::Values(FailureCase{"missing_port", {}, true, "Error opening COM port", false},
                      FailureCase{"silent", Faults(&sim::FaultOptions::silentAfter, 0), false, "Cannot connect", false},
                      // The connection, the ID, the counts and the start take about ten requests.
                      FailureCase{"dies_mid_download", Faults(&sim::FaultOptions::hangUpAfter, 40), false, "port lost",
                                  true},
                      FailureCase{"garbage", Faults(&sim::FaultOptions::babbleAfter, 40), false, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(Station, StopSignalEndsEveryWorkerKeepingItsLines)
{
    std::vector<QByteArray> whole;
    for (int i = 1; i <= 3; ++i) {
        SimLogger& logger = addLogger("BRX-000" + QByteArray::number(i), static_cast<std::uint64_t>(i), 8 * 1024);
        // The order matters: the reference is read before the line is slowed, to save time, and
        // the count is cleared after it, so that waitForRequests() below sees the station's
        // requests alone.
        whole.push_back(singleDownload(logger));
        // Without the slow line the download could be over before the signal arrives.
        logger.sim->setLine(sim::LineOptions{115200, 0}); // about a second for 8 KiB
        logger.sim->clearRequests();
    }
    const QString folder = makeFolder(QStringLiteral("station"));
    QProcess station;
    // Started through QProcess and not RunCliBinary(), because the test has to act while the
    // station is running.
    station.start(BuiltProgram(KELVANE_CLI_PATH), stationArgs(folder));
    ASSERT_TRUE(station.waitForStarted());
    for (const auto& logger : m_loggers)
        ASSERT_TRUE(logger->sim->waitForRequests(10 + 20, 20000));
    // Sends SIGTERM, which a program can catch. Qt reports a process ended by a signal as
    // CrashExit, so NormalExit below shows that the station handled it and left on its own.
    station.terminate();
    ASSERT_TRUE(station.waitForFinished(20000));
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 1);

    const std::map<QString, QString> lines = LinesByPort(station.readAllStandardOutput());
    ASSERT_EQ(lines.size(), m_loggers.size());
    for (std::size_t i = 0; i < m_loggers.size(); ++i) {
        const SimLogger& logger = *m_loggers[i];
        const QString line = lines.at(logger.port);
        EXPECT_TRUE(line.contains(QStringLiteral(": incomplete (cancelled), "))) << line.toStdString();
        const QString file = QDir(folder).filePath(QString::fromLatin1(logger.id) + StartPart + QStringLiteral(".txt"));
        const QRegularExpressionMatch samples = QRegularExpression(QStringLiteral(", (\\d+) samples in ")).match(line);
        ASSERT_TRUE(samples.hasMatch()) << line.toStdString();
        // The number of samples in the final line must be the number of lines kept in the file.
        ExpectPrefix(ReadAll(file), whole[i], samples.captured(1).toLongLong());
    }
    // Every worker ended with its parent.
    EXPECT_TRUE(Workers(folder).empty());
}

// Killed outright, the station cannot stop its workers; they stop on their own, files whole.
TEST_F(Station, WorkersOfAKilledStationStopAndKeepTheirLines)
{
    std::vector<QByteArray> whole;
    for (int i = 1; i <= 2; ++i) {
        SimLogger& logger = addLogger("BRX-000" + QByteArray::number(i), static_cast<std::uint64_t>(i), 8 * 1024);
        // As in the test before: reference first, then the slow line, then the count starts again.
        whole.push_back(singleDownload(logger));
        logger.sim->setLine(sim::LineOptions{115200, 0});
        logger.sim->clearRequests();
    }
    const QString folder = makeFolder(QStringLiteral("station"));
    QProcess station;
    station.start(BuiltProgram(KELVANE_CLI_PATH), stationArgs(folder));
    ASSERT_TRUE(station.waitForStarted());
    for (const auto& logger : m_loggers)
        ASSERT_TRUE(logger->sim->waitForRequests(10 + 20, 20000));
    // Sends SIGKILL, which cannot be caught, so the station gets no chance to pass anything on to
    // its workers.
    station.kill();
    ASSERT_TRUE(station.waitForFinished(10000));

    QElapsedTimer waited;
    waited.start();
    // The workers are no longer children of a process the test can wait for, so /proc is polled
    // for up to 20 seconds. The files are read after this, when nobody writes to them any more.
    while (!Workers(folder).empty() && waited.elapsed() < 20000)
        QTest::qWait(50);
    EXPECT_TRUE(Workers(folder).empty());
    for (std::size_t i = 0; i < m_loggers.size(); ++i) {
        const QString file = QDir(folder).filePath(QString::fromLatin1(m_loggers[i]->id) + StartPart
                                                   + QStringLiteral(".txt"));
        const QByteArray part = ReadAll(file);
        // A killed station prints no final lines, so the count is taken from the file itself. What
        // is tested here is that its lines are whole, begin the full download and stop short of
        // its end.
        ExpectPrefix(part, whole[i], CrLfLines(part).size() - 2);
    }
}

TEST_F(Station, AWorkerThatDiesFailsOnlyItsLogger)
{
    addLogger("BRX-0001", 1, 8 * 1024);
    SimLogger& doomed = addLogger("BRX-0002", 2, 8 * 1024);
    // Slows both loggers so that the doomed worker is still downloading when it is looked up and
    // killed.
    for (const auto& logger : m_loggers)
        logger->sim->setLine(sim::LineOptions{115200, 0});
    const QString folder = makeFolder(QStringLiteral("station"));
    QProcess station;
    station.start(BuiltProgram(KELVANE_CLI_PATH), stationArgs(folder, {QStringLiteral("--json")}));
    ASSERT_TRUE(station.waitForStarted());
    ASSERT_TRUE(doomed.sim->waitForRequests(10 + 10, 20000));
    // Looked up by port, not by folder: the folder is common to both workers, the port belongs to
    // one. There must be exactly one match before anything is killed.
    const std::vector<pid_t> worker = Workers(doomed.port);
    ASSERT_EQ(worker.size(), 1U);
    ASSERT_EQ(::kill(worker.front(), SIGKILL), 0);
    ASSERT_TRUE(station.waitForFinished(30000));
    EXPECT_EQ(station.exitCode(), 1);

    const std::map<QString, QJsonObject> reports = JsonByPort(station.readAllStandardOutput());
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports.at(m_loggers[0]->port).value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
    EXPECT_EQ(reports.at(doomed.port).value(QStringLiteral("result")).toString(), QStringLiteral("worker process died"));
}

class StationFolderGone : public Station, public ::testing::WithParamInterface<const char*>
{
};

// Files written on after their folder was removed are lost with it: no logger is complete.
TEST_P(StationFolderGone, NoLoggerIsCompleteWhoseFileWasRemoved)
{
    const QString format = QString::fromLatin1(GetParam());
    for (int i = 1; i <= 2; ++i) {
        SimLogger& logger = addLogger("BRX-000" + QByteArray::number(i), static_cast<std::uint64_t>(i), 8 * 1024);
        logger.sim->setLine(sim::LineOptions{115200, 0}); // about a second for 8 KiB
    }
    const QString folder = makeFolder(QStringLiteral("station"));
    QProcess station;
    station.start(BuiltProgram(KELVANE_CLI_PATH),
                  stationArgs(folder, {QStringLiteral("--json"), QStringLiteral("--format"), format}));
    ASSERT_TRUE(station.waitForStarted());
    // Both downloads must have their files open before the folder goes; removed earlier, it would
    // test a failed creation instead.
    for (const auto& logger : m_loggers)
        ASSERT_TRUE(logger->sim->waitForRequests(10 + 20, 20000));
    // Unix lets a process go on writing to an open file whose name was removed, so the writes
    // themselves succeed. The loss is expected to be reported when the file is closed.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(station.waitForFinished(30000));
    EXPECT_EQ(station.exitCode(), 1);

    const std::map<QString, QJsonObject> reports = JsonByPort(station.readAllStandardOutput());
    ASSERT_EQ(reports.size(), m_loggers.size());
    for (const auto& [port, report] : reports) {
        const QString result = report.value(QStringLiteral("result")).toString();
        const QString file = report.value(QStringLiteral("file")).toString();
        EXPECT_TRUE(result.startsWith(QStringLiteral("Cannot close file: \"%1\": ").arg(file))) << result.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, StationFolderGone, ::testing::Values("txt", "csv"));

TEST_F(Station, DeviceIdsCannotLeaveTheFolderNorHide)
{
    // Each pair is the raw ID and its part of the file name. Separators and leading dots become
    // underscores, while inner dots stay: "../../etc/passwd", exactly 16 bytes long, becomes
    // "___.._etc_passwd".
    const std::vector<std::pair<QByteArray, QString>> ids{
        {"../../etc/passwd", QStringLiteral("___.._etc_passwd")},
        {"/tmp/x", QStringLiteral("_tmp_x")},
        {"..", QStringLiteral("__")},
        {".profile", QStringLiteral("_profile")},
        {"a\x1b[2J", QStringLiteral("a__2J")},
    };
    std::uint64_t seed = 1;
    for (const auto& [id, safe] : ids)
        addLogger(id, seed++, 1024);
    // One level deeper than usual, so that a file climbing out through ".." would land in "in",
    // which is checked below.
    const QString folder = makeFolder(QStringLiteral("in/station"));
    const CliResult r = RunCliBinary(stationArgs(folder));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    std::set<QString> expected;
    for (const auto& [id, safe] : ids)
        expected.insert(safe + StartPart + QStringLiteral(".txt"));
    EXPECT_EQ(FilesIn(folder), expected);
    EXPECT_EQ(FilesIn(m_dir.filePath(QStringLiteral("in"))), std::set<QString>{QStringLiteral("station")});
    // The ID is shown, but a control character in it does not reach the terminal.
    EXPECT_FALSE(r.out.contains('\x1b'));
    // On screen only the escape byte is replaced, giving "a?[2J"; in the file name the bracket is
    // replaced as well, giving "a__2J".
    EXPECT_TRUE(r.out.contains(": a?[2J: complete, ")) << r.out.toStdString();
}

TEST_F(Station, LiveLinesOnlyOnATerminal)
{
    addLogger("BRX-0001", 1);
    addLogger("BRX-0002", 2);
    int master = -1;
    int slave = -1;
    char name[256] = {};
    // The master is made non-blocking next, so that the read loop ends when the terminal has
    // nothing more to give instead of waiting for ever. The slave stays open until after that
    // loop, which keeps the terminal from hanging up before its output is read.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const CliResult onTerminal = RunCliBinary(stationArgs(makeFolder(QStringLiteral("a"))), QString::fromLatin1(name));
    EXPECT_EQ(onTerminal.exitCode, 0);
    QByteArray shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, n);
    ::close(slave);
    ::close(master);
    EXPECT_TRUE(shown.contains("\x1b[")) << shown.toStdString();
    // Live lines put two spaces between port and ID where final lines have ": ", so this text can
    // only come from a live line.
    for (const auto& logger : m_loggers)
        EXPECT_TRUE(shown.contains((logger->port + QStringLiteral("  BRX-000")).toUtf8())) << shown.toStdString();

    // A second folder keeps the files of the first run out of this one's way.
    const CliResult onPipe = RunCliBinary(stationArgs(makeFolder(QStringLiteral("b"))));
    EXPECT_EQ(onPipe.exitCode, 0);
    EXPECT_FALSE(onPipe.err.contains('\x1b')) << onPipe.err.toStdString();
    EXPECT_FALSE(onPipe.err.contains('\r')) << onPipe.err.toStdString();
    EXPECT_EQ(LinesByPort(onPipe.out).size(), 2U);
}

// ---------------------------------------------------------------------------------------------

class StationUsage : public Station, public ::testing::WithParamInterface<std::vector<const char*>>
{
};

TEST_P(StationUsage, WrongCommandLinesExitWith2AndTouchNoLogger)
{
    addLogger("BRX-0001", 1, 256);
    addLogger("BRX-0002", 2, 256);
    // L1 is another name of P1's port, as /dev/serial/by-id gives one.
    QTemporaryDir links;
    // The link lives in a folder of its own because m_dir must be empty at the end of the test.
    const QString link = links.filePath(QStringLiteral("logger-1"));
    ASSERT_TRUE(QFile::link(m_loggers[0]->port, link));
    QStringList arguments;
    // Ports and folder are known only at run time, so the cases use placeholders. The replacement
    // is case-sensitive: "DIR/x" becomes a path, while the option "--output-dir" is left as it is.
    for (const char* a : GetParam()) {
        arguments << QString::fromUtf8(a)
                         .replace(QStringLiteral("L1"), link)
                         .replace(QStringLiteral("P1"), m_loggers[0]->port)
                         .replace(QStringLiteral("P2"), m_loggers[1]->port)
                         .replace(QStringLiteral("DIR"), m_dir.path());
    }
    const CliResult r = RunCliBinary(arguments);
    // 2 stands for a wrong command line, unlike the 1 of a download that failed. Nothing may have
    // been sent or written by then.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("kelvane-cli: ")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    for (const auto& logger : m_loggers)
        EXPECT_TRUE(logger->sim->requests().empty());
    EXPECT_TRUE(FilesIn(m_dir.path()).empty());
}

// Covered are several ports without a folder or with a command other than download, a folder with
// info or together with --output, --json without a folder, an empty folder name, and one port
// given twice, by the same name or through a link. The cases have no names, so the index gives
// "line0" to "line8".
INSTANTIATE_TEST_SUITE_P(
    CommandLines, StationUsage,
    ::testing::Values(std::vector<const char*>{"--port", "P1", "--port", "P2", "download"},
                      std::vector<const char*>{"--port", "P1", "--port", "P2", "info"},
                      std::vector<const char*>{"--port", "P1", "--port", "P2", "dump", "--output", "DIR/x"},
                      std::vector<const char*>{"--port", "P1", "info", "--output-dir", "DIR"},
                      std::vector<const char*>{"--port", "P1", "download", "--output", "DIR/x", "--output-dir", "DIR"},
                      std::vector<const char*>{"--port", "P1", "download", "--json"},
                      std::vector<const char*>{"--port", "P1", "download", "--output-dir="},
                      std::vector<const char*>{"--port", "P1", "--port", "P1", "download", "--output-dir", "DIR"},
                      std::vector<const char*>{"--port", "P1", "--port", "L1", "download", "--output-dir", "DIR"}),
    [](const auto& info) { return "line" + std::to_string(info.index); });

TEST_F(Station, AFolderThatIsNotThereAsksNoLogger)
{
    addLogger("BRX-0001", 1, 256);
    const QString missing = m_dir.filePath(QStringLiteral("missing"));
    const CliResult r = RunCliBinary(stationArgs(missing));
    EXPECT_EQ(r.exitCode, 1);
    // The command line itself is well formed, hence exit code 1. The folder must be checked before
    // a port is used, or the logger would have seen requests.
    EXPECT_EQ(r.err, QStringLiteral("kelvane-cli: output failed: \"%1\" is not a folder\n").arg(missing).toUtf8());
    EXPECT_TRUE(m_loggers[0]->sim->requests().empty());
}

} // namespace
