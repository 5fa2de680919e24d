// Data leaving the program and coming back: CSV with absolute times, measurement files read
// back, raw memory dumps decoded without a logger.
#include <charconv>
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "Brevix_API.h"
#include "CsvExport.h"
#include "KelvaneVersion.h"
#include "MeasurementFile.h"
#include "MeasurementFileReader.h"
#include "RawDump.h"
#include "RawDumpReader.h"
#include "Recorder.h"
#include "SampleTable.h"
#include "ScopedTimeZone.h"

namespace api = Brevix_API;
using Stamp = kelvane::platform::LoggerTimeStamp;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

/// One CSV record per line as RFC 4180 reads it (quoted fields may hold commas, quotes and
/// line ends); comment lines ("#...") are returned as they are, unsplit, in `comments`.
std::vector<std::vector<std::string>> ReadCsv(const QByteArray& text, std::vector<std::string>* comments = nullptr)
{
    // A small state machine over the bytes: characters collect in field, fields in row, finished
    // records in rows. Inside quotes a comma or line end is data; outside, it ends the field. An
    // empty field between commas is kept as an empty string, and a lone CR or LF is not a line end
    // but goes into the field.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    bool atLineStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (atLineStart && !quoted && c == '#') {
            const qsizetype end = text.indexOf("\r\n", i);
            if (comments)
                comments->push_back(text.mid(i, end - i).toStdString());
            // Lands on the LF; the loop's own increment then moves to the first character of the
            // next line. atLineStart is still true there, so several comment lines may follow one
            // another.
            i = end + 1;
            continue;
        }
        atLineStart = false;
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote, so the second is
            // skipped. This has to be tested before the closing quote below, or "a""b" would end
            // its quoting after the a.
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n') {
            // The last field of a record has no comma behind it, so it is stored here: 1,,2 and CR
            // LF give the fields 1, empty and 2.
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
            ++i;
            atLineStart = true;
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(row.empty() && field.empty()) << "the CSV does not end with CR LF";
    return rows;
}

double Number(const std::string& text)
{
    // from_chars ignores the locale and stops at the first character it cannot use. The check on
    // end makes the whole text count: "3,5" would give 3 and stop at the comma, which is how a
    // decimal comma is caught under CommaLocale.
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << "not a number: " << text;
    return value;
}

/// A generated recording decoded as a download would deliver it (no calibration).
api::RecordingSamples DecodedRecording(std::int64_t bytes, std::uint64_t seed, const Stamp& start, double ts)
{
    kelvane::sim::GeneratorOptions options;
    options.seed = seed;
    options.targetBytes = bytes;
    options.keepSamples = false;
    const kelvane::sim::GeneratedRecording rec = kelvane::sim::generateRecording(options);
    api::RecordingSamples recording;
    recording.start = start;
    recording.ts = ts;
    (void)api::DecodeMemory(rec.bytes, api::Calibration{}, [&](const api::DecodedSample& s) {
        // The time comes from the sample's tick and not from its position in the table: tick 25 at
        // 0.08 s is 2.0 s, however many samples came before it.
        recording.samples.append({static_cast<std::uint32_t>(s.Tick), s.AccX, s.AccY, s.AccZ, s.Temp, s.Roll, s.Pitch,
                                  s.VBat},
                                 static_cast<std::uint32_t>(s.Tick) * ts);
        return true;
    });
    return recording;
}

QByteArray CsvOf(const api::RecordingSamples& recording, const QTimeZone& zone)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    EXPECT_TRUE(api::WriteCsv(buffer, recording, &error, zone)) << error.toStdString();
    return buffer.data();
}

/// A locale that writes decimal commas, for as long as the object lives.
class CommaLocale
{
public:
    CommaLocale()
    {
        // Qt and the C library keep separate locales, so both are switched. setlocale returns null
        // for a name that is not installed, and the loop takes the first that works; with none of
        // them the C locale stays as it was and only Qt's default writes commas. Both settings
        // belong to the whole process.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_ALL, name))
                break;
        }
    }
    ~CommaLocale()
    {
        // Goes back to fixed locales, not to those found by the constructor, so two of these
        // objects must not be nested: the inner one would end the commas for the outer.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }
};

// ---------------------------------------------------------------------------------------------
// CSV

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    // A comma, a quote or a line end calls for quotes around the field; blanks, brackets and '^'
    // do not. Quotes inside are doubled, so say "hi" becomes "say ""hi""". An empty text stays
    // empty, without quotes.
    const struct
    {
        const char* text;
        const char* field;
    } cases[] = {
        {"AccX [m/s^2]", "AccX [m/s^2]"},     {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api::CsvField(QString::fromUtf8(c.text)).toStdString(), c.field) << c.text;
}

TEST(Csv, NumbersAreShortestAndReadBackAtTheLoggersPrecision)
{
    CommaLocale locale;
    // Measured values keep seven significant digits (single precision): far finer than the
    // logger's 16-bit counts, and none of the noise of the arithmetic that scaled them.
    const struct
    {
        // The text is the shortest that gives the same single-precision number. 43.164 * 0.08
        // needs six digits, 219 / 255.0 * 4.096 = 3.517741176... needs eight, and zero is written
        // without a decimal point.
        double value;
        const char* text;
    } measured[] = {
        {43.164 * 0.08, "3.45312"},
        {800 * 0.00981 * 0.125, "0.981"},
        {3000 * 0.065 * 0.0625, "12.1875"},
        {219 / 255.0 * 2.048 * 2, "3.5177412"},
        {0.1, "0.1"},
        {24.96, "24.96"},
        {-1600.75, "-1600.75"},
        {0.0, "0"},
    };
    for (const auto& m : measured) {
        const QByteArray text = api::CsvNumber(m.value);
        EXPECT_EQ(text.toStdString(), m.text);
        EXPECT_EQ(static_cast<float>(Number(text.toStdString())), static_cast<float>(m.value)) << m.text;
    }
    // Seconds to the microsecond: a default period of 0.08 s as the logger's single-precision
    // value is 0.0799999982 s.
    const struct
    {
        // Seconds do not go through single precision: near 187685 neighbouring floats lie 1/64 s
        // apart, too coarse to place a sample. Six decimals are written and zeros at the end
        // dropped, so 187685.4375174 becomes 187685.437517 and 3453.120000 becomes 3453.12.
        double seconds;
        const char* text;
    } times[] = {
        {1000 * api::DefaultSamplePeriod, "79.999998"},
        {43164 * 0.08, "3453.12"},
        {2345678 * 0.0800133, "187685.437517"},
        {0.0, "0"},
    };
    for (const auto& t : times) {
        const QByteArray text = api::CsvSeconds(t.seconds);
        EXPECT_EQ(text.toStdString(), t.text);
        // Rounding to six decimals moves a time by 5e-7 at most; the rest allows for the binary
        // arithmetic.
        EXPECT_NEAR(Number(text.toStdString()), t.seconds, 5.1e-7) << t.text;
    }
    for (const double v : {1.0 / 3.0, -1.25568, 3.2125490196078431, 1e-30, -7.1250163, 123456.125}) {
        const QByteArray text = api::CsvNumber(v);
        EXPECT_FALSE(text.contains(',')) << text.toStdString();
        EXPECT_EQ(static_cast<float>(Number(text.toStdString())), static_cast<float>(v)) << text.toStdString();
        // Text at full double precision would fail here: 0.3333333333333333 alone has 18
        // characters.
        EXPECT_LE(text.size(), 15) << text.toStdString();
    }
}

TEST(Csv, IsoTimesCarryTheOffsetOfTheirInstant)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    struct Case
    {
        const char* name;
        Stamp start;
        double seconds;
        const char* iso;
    };
    // Seconds are added to the instant of the start, not to its wall clock. In "out of summer
    // time" 01:59:00 plus 3720 s is 62 minutes later, 03:01 by the old offset, which the clocks
    // show as 02:01 at +01:00. "A tick" checks the rounding to milliseconds: 0.0799999982 s must
    // give .080, where cutting off would give .079.
    const Case cases[] = {
        {"winter", {2026, 12, 15, 8, 30, 0}, 0.0, "2026-12-15T08:30:00.000+01:00"},
        {"milliseconds", {2026, 12, 15, 8, 30, 0}, 0.08 * 25, "2026-12-15T08:30:02.000+01:00"},
        {"a tick", {2026, 12, 15, 8, 30, 0}, api::DefaultSamplePeriod, "2026-12-15T08:30:00.080+01:00"},
        {"next day", {2026, 12, 31, 23, 59, 59}, 1.5, "2027-01-01T00:00:00.500+01:00"},
        {"summer", {2026, 7, 1, 12, 0, 0}, 0.0, "2026-07-01T12:00:00.000+02:00"},
        // The clocks go forward at 02:00 local time: ten seconds after 01:59:55 it is 03:00:05.
        {"into summer time", {2026, 3, 29, 1, 59, 55}, 10.0, "2026-03-29T03:00:05.000+02:00"},
        {"before the change", {2026, 3, 29, 1, 59, 55}, 4.0, "2026-03-29T01:59:59.000+01:00"},
        // And back at 03:00 summer time: the same local hour comes twice, told apart by the offset.
        {"last summer hour", {2026, 10, 25, 1, 59, 0}, 1800.0, "2026-10-25T02:29:00.000+02:00"},
        {"out of summer time", {2026, 10, 25, 1, 59, 0}, 3720.0, "2026-10-25T02:01:00.000+01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api::CsvWriter writer(c.start, 0.08, berlin);
        ASSERT_TRUE(writer.hasStart());
        EXPECT_EQ(writer.isoTime(c.seconds).toStdString(), c.iso);
    }

    // A zero offset is written as +00:00 and not as Z, so the text keeps one form.
    api::CsvWriter utc({2026, 12, 15, 8, 30, 0}, 0.08, QTimeZone::utc());
    EXPECT_EQ(utc.isoTime(0.0).toStdString(), "2026-12-15T08:30:00.000+00:00");
    api::CsvWriter newYork({2026, 12, 15, 8, 30, 0}, 0.08, QTimeZone("America/New_York"));
    EXPECT_EQ(newYork.isoTime(0.0).toStdString(), "2026-12-15T08:30:00.000-05:00");
}

// The period and the CSV read the stamps as the same instants in the PC's zone: the sample at
// the end of the recording is at the stop stamp, whichever clock change lies between.
TEST(Csv, LastSampleMeetsTheStopStampAcrossClockChanges)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << kelvane::test::ScopedTimeZone::WhyNotOnWindows;
#endif
    // Set before the stamps are turned into instants, since neither EstimateSamplePeriod nor the
    // CsvWriter below is given a zone.
    const kelvane::test::ScopedTimeZone zone("Europe/Amsterdam");
    struct Case
    {
        const char* name;
        Stamp start;
        Stamp stop;
        std::uint32_t samples; ///< taken at 0.08 s
        const char* first;
        const char* last;
    };
    // The counts follow from the real time between the stamps at 12.5 samples a second. From 22:00
    // to 10:00 is 12 h or 540000 samples in summer, 13 h or 585000 when the clocks go back, 11 h
    // or 495000 when they go forward. 02:30 in the repeated hour is taken as the first of the two,
    // at +02:00, which makes 8.5 h and 382500 samples.
    const Case cases[] = {
        {"summer",
         {2025, 6, 1, 22, 0, 0},
         {2025, 6, 2, 10, 0, 0},
         540000,
         "2025-06-01T22:00:00.000+02:00",
         "2025-06-02T10:00:00.000+02:00"},
        {"autumn change",
         {2025, 10, 25, 22, 0, 0},
         {2025, 10, 26, 10, 0, 0},
         585000,
         "2025-10-25T22:00:00.000+02:00",
         "2025-10-26T10:00:00.000+01:00"},
        {"spring change",
         {2025, 3, 29, 22, 0, 0},
         {2025, 3, 30, 10, 0, 0},
         495000,
         "2025-03-29T22:00:00.000+01:00",
         "2025-03-30T10:00:00.000+02:00"},
        {"start in the repeated hour",
         {2025, 10, 26, 2, 30, 0},
         {2025, 10, 26, 10, 0, 0},
         382500,
         "2025-10-26T02:30:00.000+02:00",
         "2025-10-26T10:00:00.000+01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The period must come out as 0.08 s. Had it been worked out from the wall clock
        // difference, the autumn case would give 43200 / 585000, about 0.0738 s, and the last
        // sample would land an hour early.
        const double ts = api::EstimateSamplePeriod(c.start, c.stop, c.samples).Ts;
        api::CsvWriter writer(c.start, ts);
        EXPECT_EQ(writer.isoTime(0.0).toStdString(), c.first);
        EXPECT_EQ(writer.isoTime(c.samples * ts).toStdString(), c.last);
    }
}

TEST(Csv, FirstLineIsTheColumnHeader)
{
    api::RecordingSamples recording;
    recording.start = {2026, 12, 15, 8, 30, 0};
    recording.samples.append({1, 1, 2, 3, 4, 5, 6, 7}, 0.08);
    std::vector<std::string> comments;
    const QByteArray csv = CsvOf(recording, QTimeZone("Europe/Berlin"));
    const auto rows = ReadCsv(csv, &comments);
    EXPECT_TRUE(comments.empty());
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> columns{"SampleNo",     "Time",        "Seconds",    "AccX [m/s^2]", "AccY [m/s^2]",
                                           "AccZ [m/s^2]", "Temp [degC]", "Roll [deg]", "Pitch [deg]",  "Vbat [V]"};
    EXPECT_EQ(rows[0], columns);
    // Checked on the bytes themselves: nothing, not even a byte order mark, comes before the
    // header.
    EXPECT_TRUE(csv.startsWith("SampleNo,Time,Seconds,"));
}

TEST(Csv, SidecarHoldsTheRecordingsFacts)
{
    api::RecordingFacts facts;
    facts.deviceId = QStringLiteral("BRX-2417");
    facts.start = {2026, 12, 15, 8, 30, 0};
    facts.stop = {2026, 12, 16, 9, 0, 5};
    facts.ts = 0.0800133;
    // The checks below pin the order: AccScaleX is first, AccOffsetZ sixth and TempOffset last.
    // 1.1f widened to double is 1.10000002384..., so the 1.1 expected in the JSON shows that the
    // calibration is written at single precision.
    facts.calibration = api::Calibration{double(1.1f), 1.0, 1.0, 0.5, 0.0, -0.25, 1.5};
    facts.complete = false;
    facts.partialReason = QStringLiteral("cancelled");
    const QJsonObject o =
        QJsonDocument::fromJson(api::RecordingFactsJson(facts, 1234, QTimeZone("Europe/Berlin"))).object();
    EXPECT_EQ(o.value(QStringLiteral("deviceId")).toString(), QStringLiteral("BRX-2417"));
    // The stamps keep the wall clock time without an offset; the zone stands under its own key.
    EXPECT_EQ(o.value(QStringLiteral("start")).toString(), QStringLiteral("2026-12-15T08:30:00"));
    EXPECT_EQ(o.value(QStringLiteral("stop")).toString(), QStringLiteral("2026-12-16T09:00:05"));
    EXPECT_TRUE(o.value(QStringLiteral("timeStamps")).toString().contains(QStringLiteral("local time of the PC")));
    EXPECT_EQ(o.value(QStringLiteral("timeZone")).toString(), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(o.value(QStringLiteral("samplePeriodSeconds")).toDouble(), 0.0800133);
    const QJsonObject cal = o.value(QStringLiteral("calibration")).toObject();
    EXPECT_EQ(cal.value(QStringLiteral("AccScaleX")).toDouble(), 1.1) << "no single-precision noise";
    EXPECT_EQ(cal.value(QStringLiteral("AccOffsetZ")).toDouble(), -0.25);
    EXPECT_EQ(cal.value(QStringLiteral("TempOffset")).toDouble(), 1.5);
    // The default of true makes a missing key fail as well, since it would then read as complete.
    EXPECT_FALSE(o.value(QStringLiteral("complete")).toBool(true));
    EXPECT_EQ(o.value(QStringLiteral("partialReason")).toString(), QStringLiteral("cancelled"));
    EXPECT_EQ(o.value(QStringLiteral("samples")).toInt(), 1234);
    EXPECT_EQ(o.value(QStringLiteral("kelvaneVersion")).toString(), QStringLiteral(KELVANE_VERSION));
    EXPECT_EQ(o.value(QStringLiteral("columns")).toArray().size(), 10);

    // What is not known is null.
    const QJsonObject unknown = QJsonDocument::fromJson(api::RecordingFactsJson(api::RecordingFacts{}, 0)).object();
    // The keys must be there with a null value: value() of a missing key is undefined, for which
    // isNull() is false. partialReason is treated the other way and is left out when there is
    // none.
    for (const char* key : {"deviceId", "start", "stop", "calibration"})
        EXPECT_TRUE(unknown.value(QString::fromLatin1(key)).isNull()) << key;
    EXPECT_TRUE(unknown.value(QStringLiteral("complete")).toBool());
    EXPECT_FALSE(unknown.contains(QStringLiteral("partialReason")));

    const struct
    {
        // Only a .csv at the very end is replaced; other names get .json added. So a table saved
        // as run.json has its facts in run.json.json and is not overwritten by them.
        const char* csv;
        const char* json;
    } names[] = {
        {"/data/run.csv", "/data/run.json"},
        {"/data/run", "/data/run.json"},
        {"/data/run.2.csv", "/data/run.2.json"},
        {"/data/run.json", "/data/run.json.json"},
    };
    for (const auto& n : names)
        EXPECT_EQ(api::CsvSidecarPath(QString::fromLatin1(n.csv)).toStdString(), n.json);
}

TEST(Csv, WithoutAStartStampTheTimeColumnIsEmpty)
{
    // Three ways for a stamp to be no time: all zeros, all bits set, and a date that the calendar
    // does not have.
    for (const Stamp& start : {Stamp{}, Stamp{0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Stamp{2026, 2, 30, 0, 0, 0}}) {
        api::CsvWriter writer(start, 0.08, QTimeZone::utc());
        EXPECT_FALSE(writer.hasStart());
        QByteArray row;
        writer.appendRow(row, {25, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0});
        // The Time column stays but is empty, so the row keeps its ten fields. Seconds are tick *
        // period, here 25 * 0.08 = 2.
        EXPECT_EQ(row.toStdString(), "25,,2,1,2,3,4,5,6,7\r\n");
    }
}

TEST(Csv, DecodedRecordingRoundTripsThroughTheCsv)
{
    CommaLocale locale;
    const QTimeZone zone("Europe/Berlin");
    const Stamp start{2026, 3, 29, 1, 50, 0}; // runs across the change to summer time
    // At this period the change, 600 s after the start, comes near tick 7499. The recording must
    // reach beyond it, or the search for +02:00 at the end finds nothing.
    const double ts = 0.0800133;
    const api::RecordingSamples recording = DecodedRecording(24 * 1024, 11, start, ts);
    ASSERT_GT(recording.samples.size(), 1000u);

    const QByteArray csv = CsvOf(recording, zone);
    const auto rows = ReadCsv(csv);
    ASSERT_EQ(rows.size(), recording.samples.size() + 1);
    const QDateTime startTime(QDate(2026, 3, 29), QTime(1, 50, 0), zone);
    for (std::size_t i = 0; i < recording.samples.size(); ++i) {
        const auto& row = rows[i + 1];
        const api::SampleTable::Row& s = recording.samples.row(i);
        SCOPED_TRACE(::testing::Message() << "sample " << i);
        ASSERT_EQ(row.size(), 10u);
        EXPECT_EQ(std::stoull(row[0]), s.tick);
        const QDateTime time = QDateTime::fromString(QString::fromStdString(row[1]), Qt::ISODateWithMs);
        ASSERT_TRUE(time.isValid()) << row[1];
        // Compares instants in milliseconds since the epoch, so the jump from 02:00 to 03:00 needs
        // no special case. The sample's time is rounded to the nearest millisecond, as the writer
        // must do.
        EXPECT_EQ(time.toMSecsSinceEpoch(), startTime.toMSecsSinceEpoch() + std::llround(s.time * 1000));
        // Every value reads back as itself at the precision it is written with.
        EXPECT_NEAR(Number(row[2]), s.time, 5.1e-7);
        const double values[] = {s.accX, s.accY, s.accZ, s.temp, s.roll, s.pitch, s.vbat};
        for (int v = 0; v < 7; ++v)
            EXPECT_EQ(static_cast<float>(Number(row[3 + v])), static_cast<float>(values[v])) << "column " << 3 + v;
    }
    // With the comma behind it, the offset is matched at the end of the Time field.
    EXPECT_NE(csv.indexOf("+01:00,"), -1);
    EXPECT_NE(csv.indexOf("+02:00,"), -1);
}

TEST(Csv, FileIsReplacedOnlyWhenComplete)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    api::RecordingSamples recording;
    // There is no start stamp, so the Time field of the row expected below is empty.
    recording.samples.append({1, 1, 2, 3, 4, 5, 6, 7}, 0.08);
    QString error;
    ASSERT_TRUE(api::WriteCsvFile(path, recording, &error, QTimeZone::utc())) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().endsWith("1,,0.08,1,2,3,4,5,6,7\r\n"));
    QFile sidecar(dir.filePath(QStringLiteral("out.json")));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(sidecar.readAll()).object().value(QStringLiteral("samples")).toInt(), 1);

    // Missing folders are not created: the write fails and says why.
    EXPECT_FALSE(api::WriteCsvFile(dir.filePath(QStringLiteral("no/such/folder/out.csv")), recording, &error));
    EXPECT_FALSE(error.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Sample table

TEST(SampleTable, KeepsEverySampleAcrossChunksAndGivesMemoryBack)
{
    api::SampleTable table;
    constexpr std::uint32_t count = 40000;
    for (std::uint32_t i = 0; i < count; ++i)
        table.append({i, i * 0.5, -1.0 * i, 2.0, 3.0, 4.0, 5.0, 6.0}, i * 0.08);
    ASSERT_EQ(table.size(), count);
    // Allows 20000 rows of spare room beside the 40000 in use. A table that grew by doubling to
    // 65536 rows would break this limit of 60000.
    EXPECT_LT(table.memoryBytes(), count * sizeof(api::SampleTable::Row) + 20000 * sizeof(api::SampleTable::Row));
    // The first, the last, and the pair on either side of 2^14, to catch a slip in moving from one
    // chunk to the next.
    for (const std::uint32_t i : {0u, 16383u, 16384u, 39999u}) {
        const api::MeasurementSample s = table.sample(i);
        EXPECT_EQ(s.Tick, i);
        EXPECT_EQ(s.AccX, i * 0.5);
        EXPECT_EQ(s.AccY, -1.0 * i);
        EXPECT_EQ(s.VBat, 6.0);
        EXPECT_EQ(table.time(i), i * 0.08);
    }
    table.clear();
    EXPECT_TRUE(table.empty());
    // clear must give the memory back and not just set the size to 0.
    EXPECT_EQ(table.memoryBytes(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Measurement files read back

QByteArray MeasurementText(const std::vector<api::MeasurementSample>& samples, double ts)
{
    QByteArray text = api::MeasurementHeaderLine1().toUtf8() + "\r\n" + api::MeasurementHeaderLine2().toUtf8() + "\r\n";
    for (const api::MeasurementSample& s : samples)
        text += api::FormatMeasurementLine(s, ts).toUtf8() + "\r\n";
    return text;
}

std::vector<api::MeasurementSample> SomeSamples()
{
    // Chosen for their written form at two decimals or one: -9.996 becomes -10.00, 359.96 becomes
    // 360.0, 9.994 becomes 9.99. 4294967295 is the largest 32-bit number and gives the time
    // 343597383.60 at 0.08 s. Tests below quote lines of these samples and count on five of them,
    // so a change here must be carried over there.
    return {
        {0, 1.25568, -1.25568, 10.04544, 24.96, -7.1250163, 7.0705551, 3.2125490},
        {25, 1.25568, -1.25568, 10.04544, 25.025, -7.1250163, 7.0705551, 3.2125490},
        {1234, -0.12, 9.81, 0.50, 21.37, -179.9, 12.3, 3.01},
        {4294967295u, 12345.678, -9.996, 9.994, -40.0, 359.96, -90, 12.345}, // wide fields shift the line
        {7, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    };
}

TEST(MeasurementReader, ReadsBackWhatTheProgramWrote)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Measurements.txt"));
    const std::vector<api::MeasurementSample> samples = SomeSamples();
    {
        api::MeasurementFile file;
        ASSERT_TRUE(file.open(path));
        for (const auto& s : samples)
            ASSERT_TRUE(file.writeSample(s, 0.08));
        ASSERT_TRUE(file.close());
    }
    api::SampleTable table;
    QString error;
    ASSERT_TRUE(api::ReadMeasurementFile(path, table, &error)) << error.toStdString();
    ASSERT_EQ(table.size(), samples.size());
    // The values themselves cannot be compared, since writing rounds them: 1.25568 is 1.26 in the
    // file.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // What is read back writes the very same line again.
        EXPECT_EQ(api::FormatMeasurementLine(table.sample(i), 0.08).toStdString(),
                  api::FormatMeasurementLine(samples[i], 0.08).toStdString());
        // The time is taken from the text of the line, where it has two decimals, and not worked
        // out again from the tick.
        EXPECT_EQ(table.time(i), Number(api::FormatFixed(samples[i].Tick * 0.08, 2, 0).toStdString()));
    }
}

TEST(MeasurementReader, AcceptsOtherLineEndsAndAnEmptyRecording)
{
    const std::vector<api::MeasurementSample> samples = SomeSamples();
    const QByteArray crlf = MeasurementText(samples, 0.08);
    QByteArray lf = crlf;
    lf.replace("\r\n", "\n");
    QByteArray latin1 = crlf;
    // In UTF-8 the degree sign is the two bytes C2 B0, in Latin-1 the single byte B0.
    latin1.replace("\xC2\xB0", "\xB0");
    QByteArray noLastLineEnd = crlf;
    noLastLineEnd.chop(2);
    QByteArray trailingEmpty = crlf + "\r\n\r\n";
    // Before a wide time kept a blank in front, it ran into the sample number.
    const QByteArray runTogether =
        MeasurementText({}, 0.08)
        + "4294967295343597383.60     1.00     2.00     3.00     4.00      5.0      6.0   7.00\r\n"
        + " 12500000010000000.00     1.00     2.00     3.00     4.00      5.0      6.0   7.00\r\n";
    // In the run-together lines the number fills the first ten characters and the time starts
    // right behind it: 4294967295 then 343597383.60, and 125000000 after one blank, then
    // 10000000.00. Only the fixed width tells where to split; looking for blanks is not enough.
    // The text with headers only is a valid file with no samples, not an error.
    const struct
    {
        const char* name;
        QByteArray text;
        std::size_t samples;
    } cases[] = {
        {"CR LF", crlf, samples.size()},
        {"LF", lf, samples.size()},
        {"degree sign in Latin-1", latin1, samples.size()},
        {"last line without line end", noLastLineEnd, samples.size()},
        {"empty lines at the end", trailingEmpty, samples.size()},
        {"headers only", MeasurementText({}, 0.08), 0},
        {"a time that fills its column", MeasurementText({{125000000, 1, 2, 3, 4, 5, 6, 7}}, 0.08), 1},
        {"a wide time without a blank before it", runTogether, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer buffer;
        buffer.setData(c.text);
        buffer.open(QIODevice::ReadOnly);
        api::SampleTable table;
        QString error;
        EXPECT_TRUE(api::ReadMeasurementFile(buffer, table, &error)) << error.toStdString();
        EXPECT_EQ(table.size(), c.samples);
    }
}

TEST(MeasurementReader, DamagedFilesAreRefusedWithTheLineAtFault)
{
    const QByteArray good = MeasurementText(SomeSamples(), 0.08);
    // Splitting at LF leaves the CR on each line and puts an empty entry behind the last one, so
    // joining with LF restores the text.
    const QList<QByteArray> lines = good.split('\n');
    const auto replaceLine = [&](int index, const QByteArray& line) {
        QList<QByteArray> copy = lines;
        copy[index] = line + "\r";
        return copy.join('\n');
    };
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 131 + 7) % 256);
    QByteArray longLine = good + QByteArray(5000, '1');

    const struct
    {
        const char* name;
        QByteArray text;
        const char* message;
    } cases[] = {
        {"empty", QByteArray(), "not a measurement file written by Kelvane: it is empty"},
        {"not text", binary, "its first line is not the measurement header"},
        {"other first line", replaceLine(0, "SampleNo;Time;AccX"), "its first line is not the measurement header"},
        {"other second line", replaceLine(1, "        []        [s]"), "its second line is not the line of units"},
        {"only the first line", lines[0] + "\n", "it ends after its first line"},
        {"a column missing", replaceLine(3, "        25       2.00     1.26    -1.26    10.05    25.03     -7.1      7.1"),
         "Line 4 is not a sample line"},
        {"a column too many",
         replaceLine(4, "      1234      98.72    -0.12     9.81     0.50    21.37   -179.9     12.3   3.01   1.00"),
         "Line 5 is not a sample line"},
        {"a letter in a value",
         replaceLine(4, "      1234      98.72    -0.12     9.8x     0.50    21.37   -179.9     12.3   3.01"),
         "Line 5 is not a sample line"},
        {"decimal commas",
         replaceLine(4, "      1234      98,72    -0,12     9,81     0,50    21,37   -179,9     12,3   3,01"),
         "Line 5 is not a sample line"},
        {"negative sample number",
         replaceLine(2, "        -1       0.00     1.26    -1.26    10.05    24.96     -7.1      7.1   3.21"),
         "Line 3 is not a sample line"},
        {"cut short in a line", good.left(good.size() - 30), "Line 7 is incomplete"},
        {"no line end for too long", longLine, "Line 8 is too long"},
        {"a CSV file", "SampleNo,Time,Seconds\r\n1,2,3\r\n", "its first line is not the measurement header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer buffer;
        buffer.setData(c.text);
        buffer.open(QIODevice::ReadOnly);
        api::SampleTable table;
        // A row from earlier use. A refused file must leave the table empty, so neither this row
        // nor the samples read before the damage may stay.
        table.append({1, 1, 1, 1, 1, 1, 1, 1}, 1.0);
        QString error;
        EXPECT_FALSE(api::ReadMeasurementFile(buffer, table, &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
        EXPECT_TRUE(table.empty());
    }
}

TEST(MeasurementReader, MissingFileIsReported)
{
    api::SampleTable table;
    QString error;
    EXPECT_FALSE(api::ReadMeasurementFile(QStringLiteral("/no/such/folder/Measurements.txt"), table, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot open the file"))) << error.toStdString();
}

// ---------------------------------------------------------------------------------------------
// Raw dumps

QByteArray DumpOf(const QByteArray& memory)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const api::RawDumpResult result = api::RunRawDump(buffer, api::MemoryBlockReader(memory));
    EXPECT_TRUE(result.WriteOk);
    return buffer.data();
}

TEST(RawDumpReader, ReadsBackTheDumpTheProgramWrites)
{
    kelvane::sim::GeneratorOptions options;
    options.seed = 5;
    options.targetBytes = 70 * 1024; // beyond the 64 KiB every dump covers
    const kelvane::sim::GeneratedRecording rec = kelvane::sim::generateRecording(options);
    const QByteArray text = DumpOf(rec.bytes);

    api::RawDumpContents dump;
    QString error;
    ASSERT_TRUE(api::ParseRawDump(text, dump, &error)) << error.toStdString();
    EXPECT_TRUE(dump.complete) << dump.problem.toStdString();
    // The dump is made of blocks of 64 bytes and may run past the recording; hence only its first
    // part is compared below.
    EXPECT_EQ(dump.memory.size() % 64, 0);
    ASSERT_GE(dump.memory.size(), rec.bytes.size());
    EXPECT_EQ(dump.memory.left(rec.bytes.size()), rec.bytes);

    // Decoded as a rescue download decodes the memory: every record of the recording.
    std::vector<api::DecodedSample> samples;
    const api::DownloadEnd end = api::DecodeMemory(dump.memory, api::Calibration{}, [&](const api::DecodedSample& s) {
        samples.push_back(s);
        return true;
    });
    EXPECT_EQ(end, api::DownloadEnd::EndOfData);
    ASSERT_EQ(samples.size(), rec.expected.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const kelvane::sim::ExpectedSample& e = rec.expected[i];
        SCOPED_TRACE(::testing::Message() << "record " << i);
        EXPECT_EQ(samples[i].Tick, e.tick);
        EXPECT_DOUBLE_EQ(samples[i].AccX, e.accX);
        EXPECT_DOUBLE_EQ(samples[i].AccZ, e.accZ);
        EXPECT_DOUBLE_EQ(samples[i].Temp, e.temp);
        EXPECT_NEAR(samples[i].Roll, e.roll, 1e-9);
        EXPECT_NEAR(samples[i].Pitch, e.pitch, 1e-9);
        // A record may have no expected voltage, and then the decoded one is not checked.
        if (e.vbat) {
            EXPECT_DOUBLE_EQ(samples[i].VBat, *e.vbat);
        }
    }
}

TEST(RawDumpReader, DamagedDumps)
{
    QByteArray memory(64 * 3, '\0');
    for (int i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<char>(i);
    const QByteArray good = DumpOf(memory); // 1024 blocks: the first three hold the bytes
    QByteArray lf = good;
    lf.replace("\r\n", "\n");
    // 300 characters are the first six lines, which hold the bytes 00 to 5F and so the letters A
    // to F.
    QByteArray lower = good.left(300).toLower() + good.mid(300);

    // A line of the dump has 50 characters: 16 times two digits and a blank, then CR LF. The cuts
    // go by that measure. 50 * 10 + 20 ends after the second digit of a seventh byte, so 167 bytes
    // remain; one character less leaves a lone digit, which does not count, and 166 bytes.
    const struct
    {
        const char* name;
        QByteArray text;
        // The expected return value. If it is true, message must be in dump.problem, and complete
        // and bytes describe what was kept; if it is false, message must be in the error and no
        // memory is handed back.
        bool parses;
        bool complete;
        qsizetype bytes;
        const char* message;
    } cases[] = {
        {"as written", good, true, true, 1024 * 64, ""},
        {"LF line ends", lf, true, true, 1024 * 64, ""},
        {"lower-case digits", lower, true, true, 1024 * 64, ""},
        {"no closing empty line", good.left(good.size() - 2), true, false, 1024 * 64, "closing empty line"},
        {"cut short in a line", good.left(50 * 10 + 20), true, false, 16 * 10 + 7, "last block is incomplete"},
        {"cut in the middle of a byte", good.left(50 * 10 + 19), true, false, 16 * 10 + 6, "last block is incomplete"},
        // Damage inside: only what comes before it is known to be in its place.
        {"a byte missing inside a line", good.left(50 * 2) + good.mid(50 * 2 + 3), true, false, 16 * 2,
         "line 3 holds 15 bytes where 16 were expected"},
        {"a byte missing, then no closing line", (good.left(50 * 5) + good.mid(50 * 5 + 3)).chopped(2), true, false,
         16 * 5, "line 6 holds 15 bytes"},
        {"a line missing inside", good.left(50 * 4) + good.mid(50 * 5), false, false, 0,
         "The dump holds 65520 bytes, not whole blocks of 64, though it ends with its closing empty line"},
        {"a line twice", good.left(50 * 5) + good.mid(50 * 4), false, false, 0, "not whole blocks of 64"},
        {"a byte missing in the first line", good.mid(3), false, false, 0,
         "Line 1 holds 15 bytes where 16 were expected: the dump is damaged before its first whole line"},
        {"a token that is no byte", "00 01 02 0G 04\r\n", false, false, 0, "Line 1: \"0G\" is not a byte"},
        {"a measurement file", MeasurementText(SomeSamples(), 0.08), false, false, 0, "Line 1: \"SampleNo\""},
        {"not text", QByteArray("\x01\x02\xFF\xFE garbage\r\n", 15), false, false, 0, "is not a byte"},
        {"17 bytes on a line", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 \r\n", false, false, 0,
         "Line 1 holds more than 16 bytes"},
        {"empty", QByteArray(), false, false, 0, "holds no byte"},
        {"only empty lines", "\r\n\r\n", false, false, 0, "holds no byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api::RawDumpContents dump;
        QString error;
        EXPECT_EQ(api::ParseRawDump(c.text, dump, &error), c.parses) << error.toStdString();
        if (c.parses) {
            EXPECT_EQ(dump.complete, c.complete);
            EXPECT_EQ(dump.memory.size(), c.bytes);
            EXPECT_EQ(dump.memory.left(16), memory.left(16));
            EXPECT_TRUE(dump.problem.contains(QString::fromUtf8(c.message))) << dump.problem.toStdString();
        } else {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
            EXPECT_TRUE(dump.memory.isEmpty());
        }
    }
}

TEST(RawDumpReader, MoreThanTheWholeMemoryIsNoDump)
{
    const QByteArray line = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n";
    QByteArray text;
    // 0x800000 / 16 = 524288 lines make up the 8 MiB; one more goes 16 bytes beyond. The text
    // grows to some 26 million characters, so its room is reserved at once.
    text.reserve(line.size() * (0x800000 / 16 + 1));
    for (int i = 0; i < 0x800000 / 16 + 1; ++i)
        text += line;
    api::RawDumpContents dump;
    QString error;
    EXPECT_FALSE(api::ParseRawDump(text, dump, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("beyond the 8 MiB"))) << error.toStdString();
}

TEST(RawDumpReader, AnImageThatEndsBeforeErasedMemoryIsNoWholeRecording)
{
    kelvane::sim::GeneratorOptions options;
    options.seed = 11;
    options.targetBytes = 40 * 64;
    const kelvane::sim::GeneratedRecording rec = kelvane::sim::generateRecording(options);
    // Makes sure that the cuts at 20 blocks, and 17 bytes further, fall inside the recording.
    ASSERT_GT(rec.bytes.size(), 30 * 64);
    // Fills up the last block of the recording and adds one whole erased block. For 2570 bytes,
    // 2570 % 64 = 10, so 54 + 64 = 118 bytes follow and the image has 42 blocks.
    const QByteArray erased(64 - rec.bytes.size() % 64 + 64, static_cast<char>(0xFF));

    const struct
    {
        const char* name;
        QByteArray image;
        // Tells the end of the data from the end of the image. Erased memory behind the last
        // record proves the first; an image that stops before it gives NoReply, even if it holds
        // the recording to its last byte.
        api::DownloadEnd end;
    } cases[] = {
        {"the recording, then erased memory", rec.bytes + erased, api::DownloadEnd::EndOfData},
        // What a dump that stopped on a failed read holds: the memory beyond was never read.
        {"cut at a block boundary", rec.bytes.left(20 * 64), api::DownloadEnd::NoReply},
        {"cut inside a block", rec.bytes.left(20 * 64 + 17), api::DownloadEnd::NoReply},
        {"the recording to its last byte, nothing after it", rec.bytes, api::DownloadEnd::NoReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<api::DecodedSample> samples;
        const api::DownloadEnd end = api::DecodeMemory(c.image, api::Calibration{}, [&](const api::DecodedSample& s) {
            samples.push_back(s);
            return true;
        });
        EXPECT_EQ(end, c.end);
        // Either way, only samples of the recording, in order.
        ASSERT_LE(samples.size(), rec.expected.size());
        // The count is checked only here. A cut image need not hold every sample, and for the
        // uncut one without erased memory the test leaves open how many are delivered.
        if (c.end == api::DownloadEnd::EndOfData) {
            EXPECT_EQ(samples.size(), rec.expected.size());
        }
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(samples[i].Tick, rec.expected[i].tick) << i;
    }
}

TEST(RawDumpReader, ErasedMemoryHoldsNoSample)
{
    int delivered = 0;
    const api::DownloadEnd end = api::DecodeMemory(QByteArray(64 * 1024, static_cast<char>(0xFF)), api::Calibration{},
                                                   [&](const api::DecodedSample&) {
                                                       ++delivered;
                                                       return true;
                                                   });
    // No sample together with EndOfData means an empty memory, as against NoReply for one that was
    // not read to its end.
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(end, api::DownloadEnd::EndOfData);
}

} // namespace

namespace {

// The measurement lines are written by a fast path; it must give exactly what to_chars gives.
TEST(MeasurementLine, FastFixedPointMatchesToChars)
{
    // The slow but exact model: to_chars rounds the exact binary value, whatever the locale. Width
    // 0 means no padding, and a text wider than its column is kept whole.
    const auto reference = [](double value, int decimals, int width) {
        char buffer[400];
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                                decimals);
        std::string text(buffer, end);
        // Takes the minus from a value that rounds to zero: -0.004 gives "-0.00" and becomes
        // "0.00", while "-0.01" has a digit other than zero and keeps its sign.
        if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
            text.erase(0, 1);
        if (static_cast<int>(text.size()) < width)
            text.insert(0, width - text.size(), ' ');
        return text;
    };
    // Values where rounding easily goes wrong. 0.125 lies exactly halfway between two results,
    // while 2.675 is stored slightly below its decimal value and must give 2.67. 21474836.47 is
    // 2^31 - 1 hundredths, and 1e300 fits no built-in integer, so a path that counts in integers
    // must know its limits.
    std::vector<double> values{0.0,          -0.0, 0.005, 0.015,       0.125,   -0.125, 2.675,  1.005,  -0.004,
                               -0.005,       0.05, 0.25,  0.35,        -179.95, 359.96, 12.345, 1e-300, 21474836.47,
                               21474836.475, 1e9,  4.3e9, 343597383.6, 1e300,   -1e300, 99.995, 9.995,  -9.995};
    // Every value a decoded sample can take lies on a grid of the device units; sweep them, and
    // random doubles besides.
    for (int count = -32768; count < 32768; count += 7) {
        // count runs over the signed 16-bit range in steps of 7, which gives 9363 values for each
        // of the three scales.
        values.push_back(count * 0.065 * 0.0625);
        values.push_back(count * 256 * 0.00981 * 0.125);
        values.push_back(count * 0.0799999982);
    }
    // An xorshift generator with a fixed start, so a failing value comes up again in the next run
    // and with another standard library. The state must not be 0, since shifts and exclusive or
    // would keep it there.
    std::uint64_t state = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // A whole number from -1e9 to 1e9 over a divisor from 1 to 100000, which spreads the
        // values over many magnitudes.
        values.push_back((static_cast<double>(state % 2000000001) - 1e9) / static_cast<double>(1 + state % 100000));
    }
    for (const double v : values) {
        for (const int decimals : {1, 2}) {
            const api::MeasurementSample sample{0, v, v, v, v, v, v, v};
            // Through the line, so the fast path is what is checked.
            const std::string line = api::FormatMeasurementLine(sample, 0.08).toStdString();
            // Nine blanks and a 0 are the sample number in ten places. Roll and Pitch have one
            // decimal, the other values two. The blanks between columns stand outside the widths,
            // so a wide value shifts the line but does not touch its neighbour.
            const std::string expected = std::string(10, ' ').replace(9, 1, "0") + reference(0.0, 2, 11) + " "
                                         + reference(v, 2, 8) + " " + reference(v, 2, 8) + " " + reference(v, 2, 8)
                                         + " " + reference(v, 2, 8) + " " + reference(v, 1, 8) + " "
                                         + reference(v, 1, 8) + "   " + reference(v, 2, 4);
            ASSERT_EQ(line, expected) << "value " << v;
            ASSERT_EQ(api::FormatFixed(v, decimals, 0).toStdString(), reference(v, decimals, 0)) << "value " << v;
        }
    }
}

} // namespace
