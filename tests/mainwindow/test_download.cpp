// The download: recordings out of the simulated logger into the measurement file and the four
// charts, the sample period estimate, the file-name questions, rescue downloads, downloads that
// end early, Cancel and the progress in the status bar.
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTimer>

#include "Brevix_API.h"
#include "FileNameEdit.h"
#include "MainWindowFixture.h"
#include "RecordFormat.h"
#include "Recorder.h"
#include "Scenarios.h"
#include "UF_AccChart.h"
#include "UF_VBatChart.h"

// Readable failure messages for the many QString comparisons below.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kelvane::mainwindow::testing {
namespace {

const QString kDevice = QString::fromLatin1(sim::ScenarioDeviceId);
const QString kStart = QStringLiteral("Start downloading data");
const QString kStop = QStringLiteral("Stop downloading data");
const QString kMeasurements = QStringLiteral("Measurements.txt");

/// The stamp bytes of the simulated logger as seconds; empty when they are no date and time.
std::optional<qint64> stampSeconds(const QByteArray& b)
{
    const auto byte = [&b](int i) { return static_cast<std::uint8_t>(b.at(i)); };
    const QDate date(byte(0) | byte(1) << 8, byte(2), byte(3));
    const QTime time(byte(4), byte(5), byte(6));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
}

QByteArray stampBytes(int year, int month, int day, int hour, int minute, int second)
{
    QByteArray b;
    b.append(char(year & 0xFF)).append(char(year >> 8));
    for (int v : {month, day, hour, minute, second})
        b.append(char(v));
    return b;
}

/// The lines the file must hold for a recording's records: one complete sample per record, the
/// one that uses up the logger's exact byte count included.
QStringList expectedLines(const std::vector<sim::ExpectedSample>& expected, double ts)
{
    QStringList lines;
    double vbat = 0.0;
    for (const sim::ExpectedSample& e : expected) {
        vbat = e.vbat.value_or(vbat);
        const Brevix_API::MeasurementSample s{
            static_cast<std::uint32_t>(e.tick), e.accX, e.accY, e.accZ, e.temp, e.roll, e.pitch, vbat};
        lines << Brevix_API::FormatMeasurementLine(s, ts);
    }
    return lines;
}

/// Records of a recording that lie wholly in its first `blocks` blocks.
std::size_t recordsWithin(const sim::GeneratedRecording& rec, int blocks)
{
    sim::RecordEncoder encoder;
    std::size_t complete = 0;
    for (const sim::EncodedSample& record : rec.records) {
        if (!encoder.append(record) || encoder.bytes().size() > blocks * 64)
            break;
        ++complete;
    }
    return complete;
}

QStringList headerLines()
{
    return {Brevix_API::MeasurementHeaderLine1(), Brevix_API::MeasurementHeaderLine2()};
}

class DownloadTest : public MainWindowFixture
{
protected:
    /// Connects with the device's file settings as given; `debug` shows the rescue option.
    void connectWith(const QString& fileName, bool toFile, bool debug = false)
    {
        setIni(kDevice, QStringLiteral("FileName"), fileName);
        setIni(kDevice, QStringLiteral("Output2File"), toFile ? QStringLiteral("1") : QStringLiteral("0"));
        if (debug)
            setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
        connectWindow();
    }

    /// Clicks "Download"; the whole download runs inside the click.
    void download()
    {
        QPushButton* button = control<QPushButton>(QStringLiteral("DownloadButton"));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        ASSERT_FALSE(form().downloadRunning());
    }

    /// The file's lines without their CR LF; the file must end with one.
    QStringList fileLines(const QString& name = kMeasurements) const
    {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << name.toStdString();
            return {};
        }
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }

    /// The Ts the window must use for the logger's own stamps and sample count.
    double stampPeriod() const
    {
        const auto start = stampSeconds(sim.readEeprom(sim::eeprom::StartStamp, 7));
        const auto stop = stampSeconds(sim.readEeprom(sim::eeprom::StopStamp, 7));
        EXPECT_TRUE(start && stop);
        return static_cast<double>(*stop - *start) / sim.samplesTaken();
    }

    bool logged(const QString& line) const { return loggedLines().contains(line); }

    /// The boxes that say a download is incomplete.
    std::vector<platform::MessageRequest> incompleteBoxes() const
    {
        std::vector<platform::MessageRequest> found;
        for (const platform::MessageRequest& box : boxes)
            if (box.text.startsWith(QStringLiteral("The download is incomplete")))
                found.push_back(box);
        return found;
    }

    /// The one box of an incomplete download: a warning with the bytes read and what the file
    /// (or, without one, the charts) holds.
    void expectIncompleteBox(const QString& reason, std::int64_t bytesRead, std::int64_t bytesExpected,
                             bool noSamples = false, const QString& file = kMeasurements, const QString& after = {})
    {
        const auto found = incompleteBoxes();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].caption, QStringLiteral("Warning"));
        EXPECT_EQ(found[0].icon, QMessageBox::Warning);
        const QString holds = noSamples ? QStringLiteral("no samples.") : QStringLiteral("the samples up to that point.");
        const QString where = file.isEmpty() ? QStringLiteral("The charts hold ") + holds
                                             : QStringLiteral("The file \"%1\" holds ").arg(file) + holds;
        EXPECT_EQ(found[0].text,
                  QStringLiteral("The download is incomplete (%1): %2 of the logger's %3 bytes were read. %4")
                          .arg(reason)
                          .arg(bytesRead)
                          .arg(bytesExpected)
                          .arg(where)
                      + after);
    }

    /// The log line that gives the bytes of an incomplete download; -1 when there is none.
    std::int64_t loggedBytesRead(const QString& reason, std::int64_t bytesExpected) const
    {
        const QRegularExpression pattern(QStringLiteral("^Download incomplete: (\\d+) of %1 bytes \\(%2\\)$")
                                             .arg(bytesExpected)
                                             .arg(QRegularExpression::escape(reason)));
        for (const QString& line : loggedLines()) {
            const QRegularExpressionMatch m = pattern.match(line);
            if (m.hasMatch())
                return m.captured(1).toLongLong();
        }
        return -1;
    }

    /// The buttons the download disables are back (as far as they themselves are concerned:
    /// their group is disabled in the lost state).
    void expectButtonsBack()
    {
        for (const char* name : {"DownloadButton", "RescueDownloadCheckBox"}) {
            QWidget* w = control<QWidget>(QString::fromLatin1(name));
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(w->isEnabledTo(w->parentWidget())) << name;
        }
        for (const char* name : {"DownloadProgress", "DownloadProgressLabel", "CancelDownloadButton"}) {
            QWidget* w = control<QWidget>(QString::fromLatin1(name));
            ASSERT_NE(w, nullptr);
            EXPECT_FALSE(w->isVisible()) << name;
        }
    }
};

// ---- a stored recording ----

TEST_F(DownloadTest, StoredRecordingGivesEveryRecordAsTheGeneratorMadeIt)
{
    sim.setScenario(sim::Scenario::Stored);
    const sim::GeneratedRecording recording = sim::generateRecording(*sim::scenarioRecording(sim::Scenario::Stored));
    connectWith(kMeasurements, true);
    download();

    const double ts = stampPeriod();
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(recording.expected.size()) + 2);
    EXPECT_EQ(lines.mid(0, 2), headerLines());
    const QStringList expected = expectedLines(recording.expected, ts);
    for (qsizetype i = 0; i < expected.size(); ++i)
        ASSERT_EQ(lines.at(i + 2), expected.at(i)) << "sample line " << i;

    const QStringList log = loggedLines();
    const qsizetype start = log.indexOf(kStart);
    ASSERT_GE(start, 1);
    EXPECT_EQ(log.at(start - 1), QStringLiteral("Datafile opened"));
    EXPECT_EQ(log.at(start + 1), QStringLiteral("Ts calculated at : 0.0800 [s]"));
    EXPECT_EQ(log.last(), kStop);
    EXPECT_FALSE(log.join(QLatin1Char('\n')).contains(QStringLiteral("ended early")));
    EXPECT_FALSE(log.join(QLatin1Char('\n')).contains(QStringLiteral("incomplete")));
    EXPECT_TRUE(boxes.empty());

    // The charts got every sample and were redrawn at the end.
    EXPECT_DOUBLE_EQ(form().accChart()->PrevTime(), static_cast<std::uint32_t>(recording.expected.back().tick) * ts);
    EXPECT_DOUBLE_EQ(form().vbatChart()->PrevTime(), form().accChart()->PrevTime());
    expectButtonsBack();
    EXPECT_FALSE(form().linkHeld());
    EXPECT_FALSE(Brevix_API::CommBusy);
}

// ---- the sample period ----

struct PeriodCase
{
    const char* name;
    std::uint32_t samples;
    int seconds;          // stop - start
    bool validStop;       // false: a stop stamp with month 0
    int stopYear;         // 0: a stamp never written
    QStringList logLines; // what follows "Start downloading data"
    const char* time1000; // time column of the sample at tick 1000
};

void PrintTo(const PeriodCase& c, std::ostream* out)
{
    *out << c.name;
}

class PeriodTest : public DownloadTest, public ::testing::WithParamInterface<PeriodCase>
{
};

TEST_P(PeriodTest, LogsTheEstimateAndUsesItForTheTimeColumn)
{
    const PeriodCase& c = GetParam();
    std::vector<sim::EncodedSample> records(3);
    records[0].tick = 0;
    records[0].accX = 1;
    records[0].accY = 2;
    records[0].accZ = 30;
    records[0].temperature = sim::TemperatureField{sim::TemperatureField::Kind::Absolute, 0x1800};
    records[0].battery = 200;
    records[1].tick = 1000;
    records[1].accX = 5;
    records[2].tick = 1001;
    records[2].accX = 6;
    sim.loadRecording(sim::encodeRecording(records), c.samples);
    const QDateTime start(QDate(2024, 3, 1), QTime(8, 0, 0));
    sim.writeEeprom(sim::eeprom::StartStamp, sim::timeStampBytes(start));
    const QDateTime stop = start.addSecs(c.seconds);
    sim.writeEeprom(sim::eeprom::StopStamp,
                    stampBytes(c.stopYear, c.validStop ? stop.date().month() : 0, stop.date().day(), stop.time().hour(),
                               stop.time().minute(), stop.time().second()));

    connectWith(kMeasurements, true);
    download();

    const QStringList log = loggedLines();
    const qsizetype at = log.indexOf(kStart);
    ASSERT_GE(at, 0);
    EXPECT_EQ(log.mid(at + 1, c.logLines.size() + 1), c.logLines + QStringList{kStop});
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(3).left(10).trimmed(), QStringLiteral("1000"));
    EXPECT_EQ(lines.at(3).mid(10, 11).trimmed(), QString::fromLatin1(c.time1000));
}

const QString kTsDefault = QStringLiteral("Ts out of bounds; set at default value : 0.08 [s]");

INSTANTIATE_TEST_SUITE_P(
    Download, PeriodTest,
    ::testing::Values(
        PeriodCase{"Exact", 7500, 600, true, 2024, {QStringLiteral("Ts calculated at : 0.0800 [s]")}, "80.00"},
        PeriodCase{"Slower", 7000, 600, true, 2024, {QStringLiteral("Ts calculated at : 0.0857 [s]")}, "85.71"},
        PeriodCase{"TooSlow", 5000, 600, true, 2024, {QStringLiteral("Ts calculated at : 0.1200 [s]"), kTsDefault}, "80.00"},
        PeriodCase{"TooFast", 10000, 600, true, 2024, {QStringLiteral("Ts calculated at : 0.0600 [s]"), kTsDefault}, "80.00"},
        // 0.09 s would be a valid estimate: it must not be made from so few samples.
        PeriodCase{"FewSamples", 100, 9, true, 2024, {}, "80.00"},
        // The default period is never taken without a word.
        PeriodCase{"StopNeverWritten",
                   7500,
                   600,
                   true,
                   0,
                   {QStringLiteral("No period from the time stamps: the last status poll read no start and stop time "
                                   "stamps; Ts set at default value : 0.08 [s]")},
                   "80.00"},
        PeriodCase{"StopNoDate",
                   7500,
                   600,
                   false,
                   2024,
                   {QStringLiteral("Invalid start or stop time stamp; Ts set at default value : 0.08 [s]")},
                   "80.00"}),
    [](const ::testing::TestParamInfo<PeriodCase>& info) { return std::string(info.param.name); });

// ---- recordings without battery voltages ----

struct NoBatteryCase
{
    const char* name;
    std::optional<std::uint8_t> formatByte;
    bool batteryFields; // records ask for a battery byte (a format-0 recording has none)
};

void PrintTo(const NoBatteryCase& c, std::ostream* out)
{
    *out << c.name;
}

class NoBatteryTest : public DownloadTest, public ::testing::WithParamInterface<NoBatteryCase>
{
};

TEST_P(NoBatteryTest, WritesZeroVoltsAndDrawsAFlatLine)
{
    const NoBatteryCase& c = GetParam();
    std::vector<sim::EncodedSample> records;
    for (int i = 0; i < 6; ++i) {
        sim::EncodedSample r;
        r.tick = i * 40;
        r.accX = static_cast<std::int8_t>(i * 3);
        r.accY = static_cast<std::int8_t>(-i);
        r.accZ = 31;
        r.temperature = sim::TemperatureField{sim::TemperatureField::Kind::Absolute,
                                              static_cast<std::int16_t>(0x1700 + i)};
        if (c.batteryFields)
            r.battery = 190;
        records.push_back(r);
    }
    QString error;
    const QByteArray bytes = sim::encodeRecording(records, c.formatByte, &error);
    ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
    sim.loadRecording(bytes, 50);
    connectWith(kMeasurements, true);
    download();

    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 2 + 6);
    for (const QString& line : lines.mid(2))
        EXPECT_EQ(line.right(7), QStringLiteral("   0.00")) << line.toStdString();
    // The chart's own points (the graph's base class keeps none: the chart draws from its store).
    const auto points = form().vbatChart()->series(0)->data();
    ASSERT_FALSE(points->isEmpty());
    for (auto it = points->constBegin(); it != points->constEnd(); ++it)
        EXPECT_EQ(it->value, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Download, NoBatteryTest,
                         ::testing::Values(NoBatteryCase{"Format0", std::nullopt, true},
                                           NoBatteryCase{"Format1WithoutBatteryBytes", std::uint8_t{1}, false}),
                         [](const ::testing::TestParamInfo<NoBatteryCase>& info) { return std::string(info.param.name); });

// ---- the file-name questions ----

struct QuestionCase
{
    const char* name;
    const char* fileName;
    QMessageBox::StandardButton answer;
    const char* logLine;
    const char* question;
    bool downloads;
};

void PrintTo(const QuestionCase& c, std::ostream* out)
{
    *out << c.name;
}

class FileQuestionTest : public DownloadTest, public ::testing::WithParamInterface<QuestionCase>
{
};

TEST_P(FileQuestionTest, AsksAndFollowsTheAnswer)
{
    const QuestionCase& c = GetParam();
    sim.setScenario(sim::Scenario::WorkedExample);
    connectWith(QString::fromLatin1(c.fileName), true);
    queueAnswer(c.answer);
    download();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QString question = QString::fromLatin1(c.question);
#ifdef Q_OS_WIN
    // The second line is the system's reason, which Windows words its own way.
    QFile probe(QString::fromLatin1(c.fileName));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
        question.replace(QStringLiteral("\nNo such file or directory"), QLatin1Char('\n') + probe.errorString());
#endif
    EXPECT_EQ(boxes[0].text, question);
    EXPECT_TRUE(logged(QString::fromLatin1(c.logLine)));

    auto* toFile = control<QCheckBox>(QStringLiteral("Output2FileCheckBox"));
    auto* rescue = control<QCheckBox>(QStringLiteral("RescueDownloadCheckBox"));
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("DownloadButton"))->isEnabled());
    EXPECT_EQ(logged(kStart), c.downloads);
    if (c.downloads) {
        // Charts only.
        EXPECT_GT(form().accChart()->series(0)->dataCount(), 0);
        EXPECT_TRUE(logged(kStop));
        EXPECT_TRUE(rescue->isEnabled());
    } else {
        EXPECT_EQ(form().accChart()->series(0)->dataCount(), 0);
        EXPECT_EQ(requestsWith(3).size(), 0u);
        // Only a completed download gives the rescue option back.
        EXPECT_FALSE(rescue->isEnabled());
    }
    // Downloading without the file switches the option off for the device; an abort after a
    // blank name leaves it as it was.
    const bool stillToFile = QString::fromLatin1(c.fileName).isEmpty() && !c.downloads;
    EXPECT_EQ(toFile->isChecked(), stillToFile);
    EXPECT_EQ(iniValue(kDevice, QStringLiteral("Output2File")), stillToFile ? QStringLiteral("1") : QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(
    Download, FileQuestionTest,
    ::testing::Values(
        QuestionCase{"BlankAbort", "", QMessageBox::Yes, "Output file name not specified!",
                     "Output file name is blank; Abort download?", false},
        QuestionCase{"BlankChartsOnly", "", QMessageBox::No, "Output file name not specified!",
                     "Output file name is blank; Abort download?", true},
        QuestionCase{"NoFolderAbort", "no/such/folder/m.txt", QMessageBox::Yes, "Cannot open datafile!",
                     "Cannot open file: \"no/such/folder/m.txt\"; Abort download?\nNo such file or directory", false},
        QuestionCase{"NoFolderChartsOnly", "no/such/folder/m.txt", QMessageBox::No, "Cannot open datafile!",
                     "Cannot open file: \"no/such/folder/m.txt\"; Abort download?\nNo such file or directory", true}),
    [](const ::testing::TestParamInfo<QuestionCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, NothingStoredSaysSoAndSendsNoBlockRequest)
{
    connectWith(kMeasurements, true);
    download();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Info"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("No data to download"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_FALSE(logged(kStart));
    EXPECT_FALSE(QFile::exists(kMeasurements));
    EXPECT_EQ(requestsWith(3).size(), 0u);
}

// ---- rescue downloads ----

struct RescueCase
{
    const char* name;
    sim::Scenario scenario;
};

void PrintTo(const RescueCase& c, std::ostream* out)
{
    *out << c.name;
}

class RescueTest : public DownloadTest, public ::testing::WithParamInterface<RescueCase>
{
};

TEST_P(RescueTest, ReadsTheMemoryUpToItsErasedPart)
{
    const RescueCase& c = GetParam();
    sim.setScenario(c.scenario);
    connectWith(kMeasurements, true, true);
    control<QCheckBox>(QStringLiteral("RescueDownloadCheckBox"))->setChecked(true);
    download();

    EXPECT_TRUE(boxes.empty());
    const std::vector<sim::ReceivedRequest> blocks = requestsWith(3);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().payload, QByteArray(1, '\x01'));

    // The window's own default period: no estimate without a stop stamp.
    std::vector<sim::ExpectedSample> expected;
    if (const auto options = sim::scenarioRecording(c.scenario))
        expected = sim::generateRecording(*options).expected;
    const QStringList lines = fileLines();
    EXPECT_EQ(lines.mid(0, 2), headerLines());
    EXPECT_EQ(lines.mid(2), expectedLines(expected, Brevix_API::DefaultSamplePeriod));

    const QStringList log = loggedLines();
    const qsizetype at = log.indexOf(kStart);
    ASSERT_GE(at, 0);
    EXPECT_EQ(log.mid(at + 1), QStringList{kStop});
    expectButtonsBack();
}

INSTANTIATE_TEST_SUITE_P(Download, RescueTest,
                         ::testing::Values(RescueCase{"ErasedMemory", sim::Scenario::Empty},
                                           RescueCase{"CountsLost", sim::Scenario::BatteryDied}),
                         [](const ::testing::TestParamInfo<RescueCase>& info) { return std::string(info.param.name); });

// ---- downloads that end early ----

struct EarlyEndCase
{
    const char* name;
    bool hangUp; // else the logger falls silent
    const char* reason;
    const char* shortReason;
};

void PrintTo(const EarlyEndCase& c, std::ostream* out)
{
    *out << c.name;
}

class EarlyEndTest : public DownloadTest, public ::testing::WithParamInterface<EarlyEndCase>
{
};

TEST_P(EarlyEndTest, KeepsEverySampleDecodedAndGivesTheButtonsBack)
{
    const EarlyEndCase& c = GetParam();
    sim.setScenario(sim::Scenario::Stored);
    const sim::GeneratedRecording recording = sim::generateRecording(*sim::scenarioRecording(sim::Scenario::Stored));
    connectWith(kMeasurements, true);
    setPollInterval(50);
    const double ts = stampPeriod();
    sim::FaultOptions faults;
    (c.hangUp ? faults.hangUpAfter : faults.silentAfter) = 80;
    sim.setFaults(faults);
    download();

    // Every line is a complete sample of the recording, in order: the record being decoded
    // when the link went is not written.
    const QStringList lines = fileLines().mid(2);
    const QStringList expected = expectedLines(recording.expected, ts);
    ASSERT_GT(lines.size(), 1);
    ASSERT_LT(lines.size(), expected.size());
    EXPECT_EQ(lines, expected.mid(0, lines.size()));
    if (!c.hangUp) {
        // All the records the blocks received hold, and no more.
        int blocks = 0;
        for (const sim::ReceivedRequest& r : sim.requests())
            blocks += r.cmd == 3 && r.number <= 80;
        EXPECT_EQ(static_cast<std::size_t>(lines.size()), recordsWithin(recording, blocks));
    }

    const QStringList log = loggedLines();
    const qsizetype at = log.indexOf(kStop);
    ASSERT_GE(at, 2);
    EXPECT_EQ(
        log.at(at - 2),
        QStringLiteral("Download ended early after %1 samples: %2").arg(lines.size()).arg(QString::fromLatin1(c.reason)));
    const std::int64_t read = loggedBytesRead(QString::fromLatin1(c.shortReason), sim.bytesStored());
    EXPECT_EQ(log.at(at - 1), QStringLiteral("Download incomplete: %1 of %2 bytes (%3)")
                                  .arg(read)
                                  .arg(sim.bytesStored())
                                  .arg(QString::fromLatin1(c.shortReason)));
    EXPECT_GT(read, 0);
    EXPECT_LT(read, sim.bytesStored());
    // Unplugged: one warning says both what was read and that the connection is lost.
    expectIncompleteBox(QString::fromLatin1(c.shortReason), read, sim.bytesStored(), false, kMeasurements,
                        c.hangUp ? QStringLiteral("\nBrevix connection is lost. Restart the program if you "
                                                  "re-connect the logger")
                                 : QString());
    expectButtonsBack();

    if (c.hangUp) {
        EXPECT_TRUE(form().connectionLost());
        EXPECT_EQ(boxesWithCaption(QStringLiteral("Warning")).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Download, EarlyEndTest,
    ::testing::Values(EarlyEndCase{"Unplugged", true, "the connection to the logger was lost", "port lost"},
                      EarlyEndCase{"LoggerSilent", false, "the logger did not send the next memory block",
                                   "logger silent"}),
    [](const ::testing::TestParamInfo<EarlyEndCase>& info) { return std::string(info.param.name); });

// A block that does not come in the middle of a record: the record's fields read so far are
// no sample, so the file holds exactly the records before it (as kelvane-cli writes it).
TEST_F(DownloadTest, RecordCutOffByAMissingBlockIsNotWritten)
{
    sim.setScenario(sim::Scenario::Stored);
    const sim::GeneratedRecording recording = sim::generateRecording(*sim::scenarioRecording(sim::Scenario::Stored));
    connectWith(kMeasurements, true);
    const double ts = stampPeriod();
    // A block boundary that falls inside a record.
    int blocks = 6;
    for (;; ++blocks) {
        sim::RecordEncoder encoder;
        bool inside = false;
        for (const sim::EncodedSample& record : recording.records) {
            const qsizetype before = encoder.bytes().size();
            ASSERT_TRUE(encoder.append(record));
            if (before < blocks * 64 && encoder.bytes().size() > blocks * 64) {
                inside = true;
                break;
            }
        }
        if (inside)
            break;
    }
    // No poll in between: the click's own poll sends requests 1 to 4, the download asks for
    // the count (5), the first block (6) and the two stamps (7, 8); then the other blocks.
    setPollInterval(600000);
    sim.clearRequests();
    sim::FaultOptions faults;
    faults.silentAfter = 8 + blocks - 1;
    sim.setFaults(faults);
    download();

    // Three recoveries, each ended by the first block it reads again: the logger stays silent.
    ASSERT_EQ(requestsWith(3).size(), static_cast<std::size_t>(blocks + 1 + 3));
    const QStringList lines = fileLines();
    const QStringList expected = expectedLines(recording.expected, ts);
    const auto kept = static_cast<qsizetype>(recordsWithin(recording, blocks));
    EXPECT_EQ(lines, headerLines() + expected.mid(0, kept));
    EXPECT_DOUBLE_EQ(form().accChart()->PrevTime(),
                     static_cast<std::uint32_t>(recording.expected.at(kept - 1).tick) * ts);
}

// Events run during a download: the status poll falls between samples, never inside a block
// exchange, and the download is complete all the same.
TEST_F(DownloadTest, StatusPollRunsBetweenSamples)
{
    sim.setScenario(sim::Scenario::Stored);
    connectWith(kMeasurements, true);
    setPollInterval(50);
    sim.setLine(sim::LineOptions{0, 1});
    sim.clearRequests();
    download();

    const std::vector<sim::ReceivedRequest> requests = sim.requests();
    int firstBlock = -1;
    int lastBlock = -1;
    for (const sim::ReceivedRequest& r : requests) {
        if (r.cmd != 3)
            continue;
        if (firstBlock < 0)
            firstBlock = r.number;
        lastBlock = r.number;
    }
    ASSERT_GT(lastBlock, firstBlock);
    int pollsDuring = 0;
    for (const sim::ReceivedRequest& r : requests)
        pollsDuring += r.cmd == 2 && r.number > firstBlock && r.number < lastBlock;
    EXPECT_GT(pollsDuring, 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(logged(QStringLiteral("Download incomplete")));
    EXPECT_EQ(
        fileLines().size() - 2,
        static_cast<qsizetype>(sim::generateRecording(*sim::scenarioRecording(sim::Scenario::Stored)).expected.size()));
}

struct LineFaultCase
{
    const char* name;
    std::function<void(sim::FaultOptions&)> apply;
    bool completes;
};

void PrintTo(const LineFaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class LineFaultTest : public DownloadTest, public ::testing::WithParamInterface<LineFaultCase>
{
};

// With no poll in between: the click's own poll sends requests 1 to 4, the download asks for
// the count (5), the first block (6) and the two stamps (7, 8), then the other blocks. Whatever
// the line does, the file is the recording, or an exact prefix of it with the one warning.
TEST_P(LineFaultTest, FileIsTheRecordingOrAPrefixSaidToBeIncomplete)
{
    const LineFaultCase& c = GetParam();
    sim.setScenario(sim::Scenario::Stored);
    const sim::GeneratedRecording recording = sim::generateRecording(*sim::scenarioRecording(sim::Scenario::Stored));
    connectWith(kMeasurements, true);
    const double ts = stampPeriod();
    setPollInterval(600000);
    sim.clearRequests();
    sim::FaultOptions faults;
    c.apply(faults);
    sim.setFaults(faults);
    download();

    const QStringList lines = fileLines().mid(2);
    const QStringList expected = expectedLines(recording.expected, ts);
    if (c.completes) {
        EXPECT_EQ(lines, expected);
        EXPECT_TRUE(incompleteBoxes().empty());
        EXPECT_EQ(loggedBytesRead(QStringLiteral("logger silent"), sim.bytesStored()), -1);
        return;
    }
    ASSERT_LT(lines.size(), expected.size());
    EXPECT_EQ(lines, expected.mid(0, lines.size()));
    ASSERT_EQ(incompleteBoxes().size(), 1u);
    bool said = false;
    for (const QString& line : loggedLines())
        said = said || line.startsWith(QStringLiteral("Download incomplete: "));
    EXPECT_TRUE(said);
    expectButtonsBack();
}

INSTANTIATE_TEST_SUITE_P(
    Download, LineFaultTest,
    ::testing::Values(
        // A late battery reply in front of a block is no block: it is skipped.
        LineFaultCase{"StrayDataFrame", [](sim::FaultOptions& f) { f.strayDataBefore = {12}; }, true},
        LineFaultCase{"StrayAck", [](sim::FaultOptions& f) { f.strayAckBefore = {20}; }, true},
        // A block that comes too late is read again after the blocks before it.
        LineFaultCase{"LateBlock", [](sim::FaultOptions& f) { f.lateReplies = {10}; }, true},
        // More lost blocks than recoveries: the download stops there and says so.
        LineFaultCase{"FourLostBlocks",
                      [](sim::FaultOptions& f) {
                          f.dropReplies = {10, 13, 16, 19};
                      },
                      false},
        LineFaultCase{"NoiseWithStartBytes",
                      [](sim::FaultOptions& f) {
                          f.garbleBefore = {9, 10, 30};
                      },
                      true},
        LineFaultCase{"NoiseBeforeEveryReply", [](sim::FaultOptions& f) { f.noiseBytes = 9; }, true}),
    [](const ::testing::TestParamInfo<LineFaultCase>& info) { return std::string(info.param.name); });

// Without a file the warning names the charts.
TEST_F(DownloadTest, IncompleteChartsOnlyDownloadNamesTheCharts)
{
    sim.setScenario(sim::Scenario::Stored);
    connectWith(kMeasurements, false);
    setPollInterval(600000);
    sim.clearRequests();
    sim::FaultOptions faults;
    // The click's poll (4), the count, the first block and the two stamps, then 20 blocks.
    faults.silentAfter = 8 + 20;
    sim.setFaults(faults);
    download();

    EXPECT_FALSE(QFile::exists(kMeasurements));
    const QString reason = QStringLiteral("logger silent");
    const std::int64_t read = loggedBytesRead(reason, sim.bytesStored());
    EXPECT_GT(read, 20 * 64 - 4);
    EXPECT_LE(read, 21 * 64);
    expectIncompleteBox(reason, read, sim.bytesStored(), false, QString());
}

// The logger's byte count reaches past the records it holds: the erased memory after them is
// an early end, said in the log and in one warning.
TEST_F(DownloadTest, ErasedMemoryBeforeTheByteCountIsReported)
{
    std::vector<sim::EncodedSample> records(4);
    for (int i = 0; i < 4; ++i) {
        records[i].tick = i * 10;
        records[i].accX = static_cast<std::int8_t>(i);
        records[i].accZ = 30;
        records[i].temperature = sim::TemperatureField{sim::TemperatureField::Kind::Absolute, 0x1800};
    }
    const QByteArray bytes = sim::encodeRecording(records);
    sim.loadRecording(bytes, 40);
    const std::int32_t claimed = static_cast<std::int32_t>(bytes.size()) + 200;
    sim.setCounts(40, claimed);
    connectWith(kMeasurements, true);
    download();

    EXPECT_EQ(fileLines().size(), 2 + 4);
    const QString reason = QStringLiteral("erased memory before the byte count");
    const std::int64_t read = loggedBytesRead(reason, claimed);
    EXPECT_GE(read, bytes.size());
    EXPECT_LT(read, claimed);
    EXPECT_TRUE(logged(QStringLiteral("Download ended early after 4 samples: the memory reads as erased before the "
                                      "logger's byte count was reached")));
    expectIncompleteBox(reason, read, claimed);
    EXPECT_EQ(boxes.size(), 1u);
}

struct FirstBlockCase
{
    const char* name;
    bool refused; // else the reply is lost
};

void PrintTo(const FirstBlockCase& c, std::ostream* out)
{
    *out << c.name;
}

class FirstBlockTest : public DownloadTest, public ::testing::WithParamInterface<FirstBlockCase>
{
};

TEST_P(FirstBlockTest, MissingBlockStopsAndLeavesTheFileAsItWas)
{
    sim.setScenario(sim::Scenario::WorkedExample);
    // The last recording's file: a download that cannot start must not empty it.
    const QByteArray previous = QByteArrayLiteral("the last recording\r\n");
    {
        QFile old(kMeasurements);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(previous);
    }
    connectWith(kMeasurements, true);
    // No poll in between: the click's own poll sends requests 1 to 4 (count, two stamps,
    // battery), the download then asks for the count (5) and the first block (6).
    setPollInterval(600000);
    sim.clearRequests();
    sim::FaultOptions faults;
    // The first block's fetch and its three repeats all fail.
    if (GetParam().refused)
        faults.nackCommand = 3;
    else
        faults.dropReplies = {6, 7, 8, 9};
    sim.setFaults(faults);
    download();

    const std::vector<sim::ReceivedRequest> requests = sim.requests();
    ASSERT_GE(requests.size(), 6u);
    ASSERT_EQ(requests[5].cmd, 3);
    QFile kept(kMeasurements);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), previous);
    const QStringList log = loggedLines();
    const qsizetype at = log.indexOf(kStop);
    ASSERT_GE(at, 5);
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(log.at(at - 6 + k), QStringLiteral("re-reading to block 1 (recovery %1 of 3)").arg(k));
    EXPECT_EQ(log.at(at - 2), QStringLiteral("Cannot start the download: No data received"));
    EXPECT_EQ(log.at(at - 1), QStringLiteral("Download incomplete: 0 of %1 bytes (cannot start)").arg(sim.bytesStored()));
    // The file was left as it was: it holds none of this download.
    expectIncompleteBox(QStringLiteral("cannot start"), 0, sim.bytesStored(), true, QString());
    EXPECT_EQ(requestsWith(3).size(), 4u);
    EXPECT_EQ(form().accChart()->series(0)->dataCount(), 0);
    expectButtonsBack();
}

INSTANTIATE_TEST_SUITE_P(
    Download, FirstBlockTest, ::testing::Values(FirstBlockCase{"ReplyLost", false}, FirstBlockCase{"Refused", true}),
    [](const ::testing::TestParamInfo<FirstBlockCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, UnwritableFileEndsTheDownloadWithAnError)
{
    sim.setScenario(sim::Scenario::Stored);
    const QString full = QStringLiteral("/dev/full");
    if (!QFile::exists(full))
        GTEST_SKIP() << "no /dev/full";
    connectWith(full, true);
    download();

    const auto errors = boxesWithCaption(QStringLiteral("Error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QStringLiteral("Cannot write file: \"/dev/full\""));
    const QStringList log = loggedLines();
    const qsizetype at = log.indexOf(kStop);
    ASSERT_GE(at, 1);
    EXPECT_TRUE(log.at(at - 1).startsWith(QStringLiteral("Download stopped: cannot write file \"/dev/full\"")));
    // It stopped at the first failed write, long before the end of the recording.
    EXPECT_LT(requestsWith(3).size(), static_cast<std::size_t>(sim.bytesStored() / 64));
    expectButtonsBack();
}

// ---- Cancel and the progress display ----

TEST_F(DownloadTest, CancelKeepsTheSamplesSoFarAndShowedTheProgress)
{
    sim.setScenario(sim::Scenario::Stored);
    const sim::GeneratedRecording recording = sim::generateRecording(*sim::scenarioRecording(sim::Scenario::Stored));
    connectWith(kMeasurements, true);
    const double ts = stampPeriod();
    // Slow enough for the progress to show a rate before Cancel.
    sim.setLine(sim::LineOptions{0, 2});

    auto* bar = control<QProgressBar>(QStringLiteral("DownloadProgress"));
    auto* label = control<QLabel>(QStringLiteral("DownloadProgressLabel"));
    auto* cancel = control<QPushButton>(QStringLiteral("CancelDownloadButton"));
    ASSERT_TRUE(bar && label && cancel);
    bool barShown = false;
    QString progressText;
    int barValue = 0;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!bar->isVisible() || !cancel->isVisible())
            return;
        barShown = true;
        if (!label->text().contains(QStringLiteral("bytes/s")))
            return;
        progressText = label->text();
        barValue = bar->value();
        cancel->click();
        watcher.stop();
    });
    watcher.start();
    download();
    watcher.stop();

    EXPECT_TRUE(barShown);
    ASSERT_FALSE(progressText.isEmpty());
    EXPECT_TRUE(progressText.contains(QStringLiteral(" of %1 bytes, ").arg(sim.bytesStored())))
        << progressText.toStdString();
    EXPECT_TRUE(progressText.endsWith(QStringLiteral(" left"))) << progressText.toStdString();
    EXPECT_EQ(bar->maximum(), sim.bytesStored());
    EXPECT_GT(barValue, 0);
    EXPECT_LT(barValue, sim.bytesStored());

    const QStringList lines = fileLines().mid(2);
    const QStringList expected = expectedLines(recording.expected, ts);
    ASSERT_GT(lines.size(), 0);
    ASSERT_LT(lines.size(), expected.size());
    EXPECT_EQ(lines, expected.mid(0, lines.size()));
    EXPECT_DOUBLE_EQ(form().accChart()->PrevTime(),
                     static_cast<std::uint32_t>(recording.expected.at(lines.size() - 1).tick) * ts);

    const QStringList log = loggedLines();
    EXPECT_EQ(log.mid(log.size() - 2), (QStringList{QStringLiteral("Download cancelled by the user"), kStop}));
    // The user knows: no warning on top.
    EXPECT_TRUE(incompleteBoxes().empty());
    expectButtonsBack();
    EXPECT_FALSE(form().linkHeld());
    EXPECT_FALSE(form().connectionLost());

    // The logger is still there for the next download.
    boxes.clear();
    sim.setLine({});
    download();
    EXPECT_EQ(fileLines().size(), expected.size() + 2);
}

// At the size the window opens with, the progress shows its longest texts whole: a full memory
// with the rate of a 115200-baud line and hours left, and the last recovery at the last block.
TEST_F(DownloadTest, LongestProgressTextsAreShownWholeAtTheDefaultSize)
{
    sim.setScenario(sim::Scenario::Stored);
    connectWith(kMeasurements, true);
    sim.setLine(sim::LineOptions{0, 2});
    const QSize opened = form().size();
    auto* label = control<QLabel>(QStringLiteral("DownloadProgressLabel"));
    auto* cancel = control<QPushButton>(QStringLiteral("CancelDownloadButton"));
    ASSERT_TRUE(label && cancel);
    const QStringList longest{QStringLiteral("8388608 of 8388608 bytes, 11520 bytes/s, 99:59:59 left"),
                              QStringLiteral("re-reading to block 131072 (recovery 3 of 3)")};
    struct Shown
    {
        QString text;
        int needed;
        int room;
        QSize window;
    };
    std::vector<Shown> shown;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!label->isVisible())
            return;
        watcher.stop();
        for (const QString& text : longest) {
            label->setText(text);
            // The layouts take in the new text; nothing else runs meanwhile.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // What the label has for text, less what the status bar or the window cut off.
            const int room = label->contentsRect().intersected(label->visibleRegion().boundingRect()).width();
            shown.push_back({text, label->fontMetrics().horizontalAdvance(text), room, form().size()});
        }
        cancel->click();
    });
    watcher.start();
    download();
    watcher.stop();

    ASSERT_EQ(shown.size(), static_cast<std::size_t>(longest.size()));
    for (const Shown& s : shown) {
        EXPECT_LE(s.needed, s.room) << s.text.toStdString() << ": " << s.room << " px for " << s.needed << " px";
        EXPECT_EQ(s.window, opened) << s.text.toStdString() << ": the window changed its size";
    }
}

// ---- the file the user named ----

QByteArray fileBytes(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(DownloadTest, FileHoldingDataIsEmptiedOnlyWhenTheUserSaysSo)
{
    sim.setScenario(sim::Scenario::Stored);
    const QByteArray previous = QByteArrayLiteral("the last recording\r\n");
    {
        QFile old(kMeasurements);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(previous);
    }
    connectWith(kMeasurements, true);
    sim.clearRequests();

    queueAnswer(QMessageBox::No);
    download();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Confirm"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_TRUE(boxes[0].text.contains(kMeasurements)) << boxes[0].text.toStdString();
    EXPECT_EQ(fileBytes(kMeasurements), previous);
    EXPECT_FALSE(logged(kStart));
    EXPECT_EQ(requestsWith(3).size(), 0u);
    EXPECT_TRUE(control<QCheckBox>(QStringLiteral("Output2FileCheckBox"))->isChecked());
    // Given up like the other file questions: "Download" is back, the rescue option once one ran.
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("DownloadButton"))->isEnabled());
    EXPECT_FALSE(control<QCheckBox>(QStringLiteral("RescueDownloadCheckBox"))->isEnabled());

    // Yes: the download goes ahead into the same file.
    boxes.clear();
    queueAnswer(QMessageBox::Yes);
    download();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Confirm"));
    EXPECT_EQ(fileLines().mid(0, 2), headerLines());
    EXPECT_GT(fileLines().size(), 2);
}

TEST_F(DownloadTest, EmptyOrNewFileIsNotAskedFor)
{
    sim.setScenario(sim::Scenario::Stored);
    QFile(kMeasurements).open(QIODevice::WriteOnly);
    connectWith(kMeasurements, true);
    download();
    EXPECT_TRUE(boxes.empty());
    EXPECT_GT(fileLines().size(), 2);
}

TEST_F(DownloadTest, NameConfirmedInTheBrowseDialogIsNotAskedForAgain)
{
    sim.setScenario(sim::Scenario::Stored);
    const QString chosen = QDir::current().absoluteFilePath(QStringLiteral("chosen.txt"));
    {
        QFile old(chosen);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old\r\n");
    }
    connectWith(QString(), true);
    auto* name = control<FileNameEdit>(QStringLiteral("FileNameEdit"));
    name->setChooser([&](QWidget*, const QString&) { return chosen; });
    name->browse();
    download();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(fileLines(chosen).mid(0, 2), headerLines());

    // That answer was for one download; the next one asks.
    download();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Confirm"));
}

struct OwnFileCase
{
    const char* name;
    const char* typed; // %1: the working folder
    const char* own;   // the program's file it reaches
    bool throughLink;
};

void PrintTo(const OwnFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class OwnFileTest : public DownloadTest, public ::testing::WithParamInterface<OwnFileCase>
{
};

TEST_P(OwnFileTest, ProgramsOwnFileIsRefusedAndKept)
{
    const OwnFileCase& c = GetParam();
#ifdef Q_OS_WIN
    if (c.throughLink) {
        GTEST_SKIP()
            << "Windows programs make no symbolic links: QFile::link makes a shortcut file, which file writes do not follow.";
    }
#endif
    sim.setScenario(sim::Scenario::Stored);
    const QString own = QString::fromLatin1(c.own);
    QString typed = QString::fromLatin1(c.typed).arg(QDir::currentPath());
    if (c.throughLink) {
        ASSERT_TRUE(QFile::link(QDir::current().absoluteFilePath(own), typed));
    }
    connectWith(typed, true);
    const QByteArray before = fileBytes(own);
    ASSERT_FALSE(before.isEmpty());

    queueAnswer(QMessageBox::Yes); // abort
    download();
    const auto errors = boxesWithCaption(QStringLiteral("Error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Cannot open file: \"%1\"; Abort download?").arg(typed)))
        << errors[0].text.toStdString();
    EXPECT_TRUE(errors[0].text.contains(QStringLiteral("one of the program's own files")));
    EXPECT_FALSE(logged(kStart));
    EXPECT_FALSE(fileBytes(own).contains("SampleNo"));
    EXPECT_TRUE(fileBytes(own).startsWith(before.left(8)));
    EXPECT_FALSE(control<QCheckBox>(QStringLiteral("Output2FileCheckBox"))->isChecked());

    // No: the download goes on to the charts only, and the file is still left alone.
    boxes.clear();
    control<QCheckBox>(QStringLiteral("Output2FileCheckBox"))->setChecked(true);
    queueAnswer(QMessageBox::No);
    download();
    EXPECT_TRUE(logged(kStart));
    EXPECT_FALSE(fileBytes(own).contains("SampleNo"));
    EXPECT_GT(form().accChart()->series(0)->dataCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Download, OwnFileTest,
                         ::testing::Values(OwnFileCase{"SessionLog", "LogFile.txt", "LogFile.txt", false},
                                           OwnFileCase{"Settings", "Brevix.ini", "Brevix.ini", false},
                                           OwnFileCase{"SettingsByPath", "%1/./Brevix.ini", "Brevix.ini", false},
                                           OwnFileCase{"SessionLogThroughALink", "%1/log-link.txt", "LogFile.txt", true}),
                         [](const ::testing::TestParamInfo<OwnFileCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvane::mainwindow::testing
