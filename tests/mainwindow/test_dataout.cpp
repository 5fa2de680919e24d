// The File menu's "Open measurement file..." and "Export CSV...": a file the program wrote comes
// back into the four charts, a damaged one changes nothing, and what the charts show leaves as
// CSV with its facts beside it.
#include <charconv>
#include <string>
#include <vector>

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "Brevix_API.h"
#include "MainWindowFixture.h"
#include "MeasurementFile.h"
#include "Recorder.h"
#include "SampleTable.h"
#include "Scenarios.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

namespace kelvane::mainwindow::testing {
namespace {

// The ID the simulator reports, used both as the settings section and as the expected "deviceId"
// of an export.
const QString kDevice = QString::fromLatin1(sim::ScenarioDeviceId);

// Reads a CSV field independently of the locale and insists that the whole field is used: "3,00"
// would stop at the comma and fail the test. The failure is not fatal, so a value is returned in
// any case, 0.0 if nothing could be read.
double number(const QByteArray& text)
{
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), value);
    EXPECT_TRUE(error == std::errc() && end == text.constData() + text.size()) << text.toStdString();
    return value;
}

/// Every point of every series of the four charts, to see whether anything changed.
std::vector<double> chartPoints(TLoggerForm& form)
{
    std::vector<double> all;
    // The fixed order of windows and series makes two results comparable element by element.
    const charts::TChartForm* windows[] = {form.vbatChart(), form.tempChart(), form.accChart(), form.anglesChart()};
    for (const charts::TChartForm* window : windows) {
        for (int s = 0; s < window->seriesCount(); ++s) {
            const auto data = window->series(s)->data();
            for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
                // Time and value go in as neighbours, so a moved point shows up just like a
                // changed value.
                all.push_back(it->key);
                all.push_back(it->value);
            }
        }
    }
    return all;
}

// Stands in for the user in the file dialogs: the answer is set first, then the menu item is
// triggered, and what the program asked is kept for the checks afterwards.
class DataOutTest : public MainWindowFixture
{
protected:
    /// Answers the next file dialog with `path` (empty: Cancel) and notes what it was asked.
    void answerFileDialog(const QString& path)
    {
        // The path is captured by value, because the dialog is opened only after this function has
        // returned.
        form().setFileChooser([this, path](QWidget*, const QString& caption, const QString& suggested,
                                           const QString& filter, bool save) {
            asked.push_back({caption, suggested, filter, save});
            return path;
        });
    }
    void trigger(const char* name)
    {
        QAction* item = control<QAction>(QString::fromLatin1(name));
        // A missing item ends only this helper, not the calling test, but it keeps the null
        // pointer from being used.
        ASSERT_NE(item, nullptr);
        item->trigger();
    }
    // Writes with the program's own writer, so the tests read the real format. Ticks go up by 3
    // and a tick lasts 0.08 s, which puts the samples 0.24 s apart.
    QString writeMeasurementFile(const QString& name, int samples)
    {
        Brevix_API::MeasurementFile file;
        EXPECT_TRUE(file.open(name));
        for (int i = 0; i < samples; ++i) {
            // The values are chosen to be recomputed from the index. The last one uses an integer
            // division and drops by 0.001 every 100 samples, so it still rounds to 3.00 throughout
            // a file of 300 samples, a fact the damaged-file test relies on.
            const Brevix_API::MeasurementSample s{static_cast<std::uint32_t>(i * 3),
                                                  0.01 * i,
                                                  -0.02 * i,
                                                  9.81 - 0.001 * (i % 7),
                                                  20.0 + 0.05 * (i % 40),
                                                  -179.0 + i * 0.1,
                                                  12.3,
                                                  3.0 - 0.001 * (i / 100)};
            EXPECT_TRUE(file.writeSample(s, 0.08));
        }
        EXPECT_TRUE(file.close());
        // The file was opened by its bare name; the full path to the same file is returned, as a
        // file dialog would give it.
        return workDir.filePath(name);
    }

    struct Asked
    {
        QString caption, suggested, filter;
        // False when a file is to be opened, true when one is to be written.
        bool save;
    };
    // Grows with every dialog and is not cleared by answerFileDialog, so its size is the number of
    // dialogs in the whole test.
    std::vector<Asked> asked;
};

TEST_F(DataOutTest, FileMenuOffersOpenAndExportBeforeExit)
{
    createWindow();
    QStringList captions;
    // Separators have no text of their own here, so they are written as a dash. One joined string
    // then checks captions, order and number together.
    for (QAction* action : control<QMenu>(QStringLiteral("MenuItem_File"))->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(captions.join(QLatin1Char('|')).toStdString(), "Open measurement file...|Export CSV...|-|Exit");
}

// Opens a file of 2000 samples and checks the last one in the charts. Its index is 1999, so the
// expected values follow from the formulas in writeMeasurementFile.
TEST_F(DataOutTest, OpenedMeasurementFileFillsTheFourCharts)
{
    createWindow();
    const QString path = writeMeasurementFile(QStringLiteral("Old.txt"), 2000);
    answerFileDialog(path);
    trigger("MenuItem_OpenMeasurementFile");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].save);
    EXPECT_TRUE(boxes.empty());

    // The times are those of the file's time column: the last sample at tick 5997 x 0.08 s.
    EXPECT_DOUBLE_EQ(form().accChart()->PrevTime(), 479.76);
    EXPECT_DOUBLE_EQ(form().anglesChart()->PrevTime(), 479.76);
    EXPECT_DOUBLE_EQ(form().accChart()->MaxTime(), 479.76);
    EXPECT_EQ(form().accChart()->TimeUnit(), 2) << "the automatic unit follows the file";
    // The value written was 3.0 - 0.001 * 19 = 2.981. The chart gets 2.98 because it is filled
    // from the two decimals in the file.
    EXPECT_DOUBLE_EQ(form().vbatChart()->previousValue(0), 2.98);
    EXPECT_DOUBLE_EQ(form().tempChart()->previousValue(0), 20.0 + 0.05 * (1999 % 40));
    // -179.0 + 1999 * 0.1 = 20.9, the angle of the last sample.
    EXPECT_DOUBLE_EQ(form().anglesChart()->previousValue(0), 20.9);
    EXPECT_DOUBLE_EQ(form().anglesChart()->previousValue(1), 12.3);
    // The angles change at every sample: two points a sample, as a download draws them.
    EXPECT_EQ(form().anglesChart()->series(0)->data()->size(), 4000);
    EXPECT_TRUE(loggedLines().contains(
        QStringLiteral("Measurement file opened: \"%1\" (2000 samples)").arg(QDir::toNativeSeparators(path))));

    // Cancel in the file dialog changes nothing.
    const std::vector<double> before = chartPoints(form());
    // An empty path is how the file chooser reports Cancel.
    answerFileDialog(QString());
    trigger("MenuItem_OpenMeasurementFile");
    EXPECT_EQ(chartPoints(form()), before);
}

// Loads a good file first, so there is something to lose, then tries the damaged ones one after
// another in the same window. The charts are compared with the good state after each of them.
TEST_F(DataOutTest, DamagedFileIsRefusedAndTheChartsKeepWhatTheyHad)
{
    createWindow();
    const QString good = writeMeasurementFile(QStringLiteral("Good.txt"), 300);
    answerFileDialog(good);
    trigger("MenuItem_OpenMeasurementFile");
    const std::vector<double> before = chartPoints(form());
    // With empty charts the comparisons below would pass without proving anything.
    ASSERT_FALSE(before.empty());

    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray text = source.readAll();
    QByteArray wrongColumns = text;
    wrongColumns.replace("   3.00\r\n", "   3,00\r\n");
    // Bytes from a simple multiplication: 37 is odd, so the low byte runs through all 256 values,
    // control characters included, before it repeats.
    QByteArray binary(2048, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 37);
    const struct
    {
        const char* name;
        QByteArray bytes;
        // Only a part of the message; the box must contain the file's name as well.
        const char* message;
    } cases[] = {
        {"cut.txt", text.left(text.size() - 40), "is incomplete"},
        {"columns.txt", wrongColumns, "Line 3 is not a sample line"},
        {"binary.bin", binary, "not a measurement file written by Kelvane"},
        {"RawData.txt", "00 01 02 03 \r\n\r\n", "not a measurement file written by Kelvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(workDir.filePath(QString::fromLatin1(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        // Makes the box count start afresh for each file.
        boxes.clear();
        answerFileDialog(file.fileName());
        trigger("MenuItem_OpenMeasurementFile");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(boxes[0].text.contains(QString::fromLatin1(c.name))) << boxes[0].text.toStdString();
        EXPECT_TRUE(boxes[0].text.contains(QString::fromLatin1(c.message))) << boxes[0].text.toStdString();
        EXPECT_EQ(chartPoints(form()), before);
    }
}

// The refusal comes before the file dialog: an answer is prepared, but nothing may ask for it and
// no file may appear.
TEST_F(DataOutTest, ExportWithEmptyChartsSaysSo)
{
    createWindow();
    answerFileDialog(workDir.filePath(QStringLiteral("x.csv")));
    trigger("MenuItem_ExportCSV");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Info"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("The charts hold no data to export."));
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(QFile::exists(workDir.filePath(QStringLiteral("x.csv"))));
}

// A file that was opened can be exported like a download, with the difference that it says nothing
// about the device. Those facts must be left open in the JSON file and not invented.
TEST_F(DataOutTest, ExportWritesTheOpenedMeasurementFile)
{
    createWindow();
    const QString path = writeMeasurementFile(QStringLiteral("Old.txt"), 300);
    answerFileDialog(path);
    trigger("MenuItem_OpenMeasurementFile");
    ASSERT_TRUE(boxes.empty());

    answerFileDialog(workDir.filePath(QStringLiteral("fromfile.csv")));
    trigger("MenuItem_ExportCSV");
    ASSERT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    QFile csv(workDir.filePath(QStringLiteral("fromfile.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    // Splitting at the line feeds gives the header, 300 samples and one empty piece, 302 in all.
    ASSERT_EQ(lines.size(), 300 + 2); // the header, the samples and the empty rest after the last CR LF
    EXPECT_TRUE(lines[0].startsWith("SampleNo,Time,Seconds,"));
    // The file's own times: tick 3 at 0.24 s; no start stamp, so no absolute time.
    EXPECT_EQ(lines[2].left(lines[2].indexOf(',', lines[2].indexOf(',', 2) + 1)).toStdString(), "3,,0.24");

    QFile json(workDir.filePath(QStringLiteral("fromfile.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject facts = QJsonDocument::fromJson(json.readAll()).object();
    EXPECT_EQ(facts.value(QStringLiteral("sourceFile")).toString(), QDir::toNativeSeparators(path));
    EXPECT_EQ(facts.value(QStringLiteral("samples")).toInt(), 300);
    // The keys must be present with the value null: for a missing key value() returns an undefined
    // value, for which isNull() is false.
    for (const char* unknown : {"deviceId", "start", "calibration", "samplePeriodSeconds"})
        EXPECT_TRUE(facts.value(QString::fromLatin1(unknown)).isNull()) << unknown;

    // A saved chart names where its samples came from.
    EXPECT_EQ(form().accChart()->recordingCaption(), QStringLiteral("Measurement file \"Old.txt\""));
}

// The file dialog was asked about the name as typed, while the export adds a suffix and writes a
// second file beside it. The program therefore has to ask on its own about whichever of the two
// exists, in a single box.
TEST_F(DataOutTest, ExportAsksBeforeReplacingWhatTheFileDialogDidNotAskAbout)
{
    createWindow();
    answerFileDialog(writeMeasurementFile(QStringLiteral("Old.txt"), 10));
    trigger("MenuItem_OpenMeasurementFile");
    const QString csvPath = workDir.filePath(QStringLiteral("kept.csv"));
    const QString jsonPath = workDir.filePath(QStringLiteral("kept.json"));
    // The file is closed when the lambda returns, so the bytes are on disk before the export looks
    // for them.
    const auto put = [](const QString& name, const QByteArray& bytes) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // A missing file reads as empty, which the check after No uses to see that no new JSON file
    // was made.
    const auto content = [](const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    struct Case
    {
        const char* name;
        bool csvExists;
        bool jsonExists;
        QMessageBox::StandardButton answer;
        const char* question; // nullptr: none asked
    };
    const Case cases[] = {
        {"csv, No keeps it", true, false, QMessageBox::No, "The file \"%1\" already exists. Replace it?"},
        {"both, No keeps them", true, true, QMessageBox::No, "The files \"%1\" and \"%2\" already exist. Replace them?"},
        {"sidecar only, Yes", false, true, QMessageBox::Yes, "The file \"%2\" already exists. Replace it?"},
        {"nothing there", false, false, QMessageBox::Yes, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first, since a round answered with Yes leaves them behind for the
        // next one.
        QFile::remove(csvPath);
        QFile::remove(jsonPath);
        if (c.csvExists)
            put(csvPath, "mine");
        if (c.jsonExists)
            put(jsonPath, "mine too");
        boxes.clear();
        queueAnswer(c.answer);
        // Typed without the suffix: the dialog asked about "kept", not about "kept.csv".
        answerFileDialog(workDir.filePath(QStringLiteral("kept")));
        trigger("MenuItem_ExportCSV");
        if (!c.question) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, QStringLiteral("Confirm"));
            EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
            // The markers are replaced by name and not with arg(), which fills the lowest number
            // present: in the question that has only "%2" it would put the CSV path where the JSON
            // path belongs.
            QString question = QString::fromUtf8(c.question);
            question.replace(QStringLiteral("%1"), QDir::toNativeSeparators(csvPath));
            question.replace(QStringLiteral("%2"), QDir::toNativeSeparators(jsonPath));
            EXPECT_EQ(boxes[0].text, question);
        }
        // No keeps the pair as it was: the CSV file, which exists in both of these cases, holds
        // its old bytes, and a JSON file that was not there is not created.
        if (c.answer == QMessageBox::No) {
            EXPECT_EQ(content(csvPath), QByteArray("mine"));
            EXPECT_EQ(content(jsonPath), c.jsonExists ? QByteArray("mine too") : QByteArray());
        } else {
            // The first characters are enough to tell the new content from the "mine" texts put
            // there before.
            EXPECT_TRUE(content(csvPath).startsWith("SampleNo,"));
            EXPECT_TRUE(content(jsonPath).startsWith("{"));
        }
    }
    // Nothing asked is left queued.
    boxes.clear();
}

// Offers the settings file, the session log and, where links exist, a link to the log as the
// export target. Each has to be refused with an error, and the content must survive.
TEST_F(DataOutTest, OwnFilesAreNeverAnExport)
{
    createWindow();
    answerFileDialog(writeMeasurementFile(QStringLiteral("Old.txt"), 10));
    trigger("MenuItem_OpenMeasurementFile");
    QStringList names{workDir.filePath(QStringLiteral("Brevix.ini")), workDir.filePath(QStringLiteral("LogFile.txt"))};
#ifndef Q_OS_WIN
    // Windows programs make no symbolic links: QFile::link makes a shortcut file there, which
    // file writes do not follow.
    QFile::link(workDir.filePath(QStringLiteral("LogFile.txt")), workDir.filePath(QStringLiteral("link.csv")));
    // The link has an innocent name ending in .csv, so comparing names would not catch it; the
    // check has to follow it to the log.
    names.insert(1, workDir.filePath(QStringLiteral("link.csv")));
#endif
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile own(name);
        ASSERT_TRUE(own.open(QIODevice::ReadOnly));
        // Read before the attempt and closed again, so the same QFile can be reopened for the
        // comparison. For the link these are the bytes of the log.
        const QByteArray before = own.readAll();
        own.close();
        boxes.clear();
        answerFileDialog(name);
        trigger("MenuItem_ExportCSV");
        // One box only: although the files exist, the question about replacing them must not come
        // up.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
        EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("is one of the program's own files")))
            << boxes[0].text.toStdString();
        // The session log only grows by the lines that say why.
        ASSERT_TRUE(own.open(QIODevice::ReadOnly));
        const QByteArray after = own.readAll();
        // A comparison for equality would fail on the log, which gains lines meanwhile. The old
        // content has to be intact at the front.
        EXPECT_TRUE(after.startsWith(before));
        EXPECT_FALSE(after.contains("SampleNo,"));
    }
}

TEST_F(DataOutTest, RawDumpNeverWritesThroughALinkToAnOwnFile)
{
#ifdef Q_OS_WIN
    // Ends the test here on Windows, so nothing below runs there.
    GTEST_SKIP()
        << "Windows programs make no symbolic links: QFile::link makes a shortcut file, which file writes do not follow.";
#endif
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    sim.setScenario(sim::Scenario::Stored);
    // The raw dump goes to a file of this fixed name. With the link in its place, writing the dump
    // would overwrite the session log.
    ASSERT_TRUE(QFile::link(workDir.filePath(QStringLiteral("LogFile.txt")), QStringLiteral("RawData.txt")));
    connectWindow();
    QFile log(workDir.filePath(QStringLiteral("LogFile.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray before = log.readAll();
    log.close();
    // Leaves only boxes raised by the raw download to be counted.
    boxes.clear();
    trigger("MenuItem_DownLoadRAW");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("Cannot create file: \"RawData.txt\" (\"LogFile.txt\" is one of the program's own files)"));
    // The target is checked before the logger is read, so a refusal costs no transfer.
    EXPECT_TRUE(requestsWith(3).empty()) << "no memory block was read";
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().startsWith(before));
}

// Lets the logger fall silent during a download and follows the mark of the incomplete recording
// through everything the export produces: the suggested name, the JSON facts, the log line and the
// chart caption.
TEST_F(DataOutTest, ExportOfADownloadThatEndedEarlyIsMarkedPartial)
{
    sim.setScenario(sim::Scenario::Stored);
    connectWindow();
    sim::FaultOptions faults;
    // High enough for the download to bring in some samples, low enough for it not to finish; both
    // are asserted below before the export starts.
    faults.silentAfter = 12;
    sim.setFaults(faults);
    control<QPushButton>(QStringLiteral("DownloadButton"))->click();
    // The event loop has to run here, because the download is given up only after the logger has
    // failed to answer. The limit is 20 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form().downloadRunning(); }, 20000));
    const Brevix_API::RecordingSamples& shown = form().shownRecording();
    ASSERT_FALSE(shown.complete);
    ASSERT_FALSE(shown.samples.empty());

    // The broken download may have raised boxes of its own.
    boxes.clear();
    answerFileDialog(workDir.filePath(QStringLiteral("part.csv")));
    trigger("MenuItem_ExportCSV");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].suggested.endsWith(QStringLiteral("Measurements-partial.csv")))
        << asked[0].suggested.toStdString();
    QFile json(workDir.filePath(QStringLiteral("part.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject facts = QJsonDocument::fromJson(json.readAll()).object();
    // The default of true makes a missing key fail the check as well, instead of passing as false.
    EXPECT_FALSE(facts.value(QStringLiteral("complete")).toBool(true));
    EXPECT_EQ(facts.value(QStringLiteral("partialReason")).toString(), shown.partialReason);
    // value(0) gives an empty string if no such line was logged, so the next check fails cleanly
    // instead of reading past the end.
    const QString logged = loggedLines().filter(QStringLiteral("CSV exported: ")).value(0);
    EXPECT_TRUE(logged.endsWith(QStringLiteral(", partial download (%1)").arg(shown.partialReason)))
        << logged.toStdString();
    EXPECT_TRUE(form().accChart()->recordingCaption().endsWith(QStringLiteral(" (partial download)")));
}

// Downloads once with the text output switched on and compares the same samples in three forms:
// the rows in memory, the CSV file and the rounded measurement file. Afterwards it tries a target
// that cannot be written.
TEST_F(DataOutTest, LastDownloadLeavesAsCsvWithEveryNumberIntact)
{
    sim.setScenario(sim::Scenario::Stored);
    setIni(kDevice, QStringLiteral("FileName"), QStringLiteral("Measurements.txt"));
    setIni(kDevice, QStringLiteral("Output2File"), QStringLiteral("1"));
    connectWindow();
    control<QPushButton>(QStringLiteral("DownloadButton"))->click();
    // The click returns only when the download is over, so there is no waiting here.
    ASSERT_FALSE(form().downloadRunning());
    const Brevix_API::RecordingSamples& last = form().shownRecording();
    const sim::GeneratedRecording rec = sim::generateRecording(*sim::scenarioRecording(sim::Scenario::Stored));
    // The generator gives the recording the simulator serves for this scenario, and its sample
    // count shows that nothing is missing from the download.
    ASSERT_EQ(last.samples.size(), rec.expected.size());

    // Name without suffix: ".csv" is added.
    answerFileDialog(workDir.filePath(QStringLiteral("export")));
    trigger("MenuItem_ExportCSV");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].save);
    EXPECT_TRUE(boxes.empty());
    QFile csv(workDir.filePath(QStringLiteral("export.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = csv.readAll().split('\n');
    // The text ends with a line feed, so the last piece is empty. It is removed to leave the
    // header and one line per sample.
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), last.samples.size() + 1);
    EXPECT_TRUE(lines[0].startsWith("SampleNo,Time,Seconds,"));
    // The recording's facts beside it.
    QFile sidecar(workDir.filePath(QStringLiteral("export.json")));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const QJsonObject facts = QJsonDocument::fromJson(sidecar.readAll()).object();
    EXPECT_EQ(facts.value(QStringLiteral("deviceId")).toString(), kDevice);
    EXPECT_TRUE(facts.value(QStringLiteral("complete")).toBool());
    EXPECT_TRUE(facts.value(QStringLiteral("calibration")).isObject());
    EXPECT_FALSE(facts.value(QStringLiteral("start")).isNull());
    EXPECT_EQ(form().accChart()->recordingCaption(), QStringLiteral("Device ID %1, recording started %2")
                                                         .arg(kDevice, platform::FormatTimeStamp(last.start).trimmed()));

    // The measurement file of the same download, for the rounded view of the same numbers.
    QFile text(QStringLiteral("Measurements.txt"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QList<QByteArray> textLines = text.readAll().split('\n');
    const auto startStamp = sim.readEeprom(sim::eeprom::StartStamp, 7);
    // The start time is taken from the simulator's memory and not from the program, so an error in
    // the program's own reading of the stamp would show. The year is stored low byte first.
    const QDateTime start(QDate(static_cast<std::uint8_t>(startStamp[0]) | static_cast<std::uint8_t>(startStamp[1]) << 8,
                                startStamp[2], startStamp[3]),
                          QTime(startStamp[4], startStamp[5], startStamp[6]));
    for (std::size_t i = 0; i < last.samples.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "sample " << i);
        QByteArray line = lines[static_cast<qsizetype>(i) + 1];
        // Splitting at the line feed leaves the carriage return on the line. It must be there, and
        // it is cut off before the fields are separated.
        ASSERT_TRUE(line.endsWith('\r'));
        line.chop(1);
        const QList<QByteArray> f = line.split(',');
        // Sample number, absolute time and seconds, followed by the seven measured values.
        ASSERT_EQ(f.size(), 10);
        const Brevix_API::SampleTable::Row& s = last.samples.row(i);
        EXPECT_EQ(f[0].toULongLong(), s.tick);
        // The absolute time is the start plus the sample's time rounded to whole milliseconds:
        // 0.24 s adds 240.
        EXPECT_EQ(QDateTime::fromString(QString::fromLatin1(f[1]), Qt::ISODateWithMs).toMSecsSinceEpoch(),
                  start.toMSecsSinceEpoch() + std::llround(s.time * 1000));
        // Half a unit in the sixth decimal is 5e-7. The little on top leaves room for the binary
        // representation.
        EXPECT_NEAR(number(f[2]), s.time, 5.1e-7);
        // In the order of the CSV columns from index 3 to 9.
        const double values[] = {s.accX, s.accY, s.accZ, s.temp, s.roll, s.pitch, s.vbat};
        // Compared as float without a tolerance: the text must carry enough digits to give back
        // the same float value.
        for (int v = 0; v < 7; ++v)
            EXPECT_EQ(static_cast<float>(number(f[3 + v])), static_cast<float>(values[v])) << "column " << 3 + v;
        // Two heading lines come before the samples, hence the + 2. Trimming takes away the
        // carriage return and the padding, and what remains must equal the program's own
        // formatting of the sample.
        EXPECT_EQ(QString::fromLatin1(textLines[static_cast<qsizetype>(i) + 2]).trimmed(),
                  Brevix_API::FormatMeasurementLine(last.samples.sample(i), last.ts).trimmed());
    }
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("CSV exported: \"%1\" (%2 samples)")
                                           .arg(QDir::toNativeSeparators(csv.fileName()))
                                           .arg(last.samples.size())));

    // A file that cannot be written is an error and leaves nothing.
    boxes.clear();
    // The folder "missing" does not exist, and opening a file for writing does not create folders,
    // so the export has to fail.
    const QString bad = workDir.filePath(QStringLiteral("missing/out.csv"));
    answerFileDialog(bad);
    trigger("MenuItem_ExportCSV");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
    // Only the beginning is compared, which leaves room for a reason behind the path.
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Cannot write file: \"%1\"").arg(QDir::toNativeSeparators(bad))));
}

} // namespace
} // namespace kelvane::mainwindow::testing
