/*
 * Turns recordings into CSV text and a JSON sidecar with the facts the rows leave out.
 * WriteCsvFile drives the whole: WriteCsv passes each sample to a CsvWriter and sends the rows on
 * in chunks, then RecordingFactsJson and WriteCsvSidecar add the second file. The append helpers
 * write numbers straight into the caller's buffer, and the JSON reuses them so that both files
 * show the same digits. CsvWriter holds the start instant in UTC and works out the local offset
 * row by row, so one writer serves one recording.
 */
#include "CsvExport.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "Conversions.h"
#include "KelvaneVersion.h"

namespace Brevix_API {

namespace {

constexpr std::int64_t MsPerDay = 86400000;
// Rows are gathered up to about this many bytes before each write to the device.
constexpr qsizetype WriteChunk = 256 * 1024;

// Pads with leading zeros to at least `width` digits and never cuts: 7 at width 2 gives "07", 123
// stays "123". The buffer holds any 64-bit value, so the error result needs no check.
void appendDigits(QByteArray& out, long long value, int width)
{
    std::array<char, 24> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    const auto length = static_cast<int>(end - buffer.data());
    for (int i = length; i < width; ++i)
        out.append('0');
    out.append(buffer.data(), length);
}

void appendNumber(QByteArray& out, double value)
{
    std::array<char, 32> buffer{};
    // The cast to float matters: to_chars gives the shortest digits for the type it gets, and for
    // a double it would write out the noise of the scaling.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<float>(value));
    out.append(buffer.data(), end - buffer.data());
}

void appendSeconds(QByteArray& out, double seconds)
{
    // Rounding to the microsecond drops the noise of tick times period: 0.30000000000000004 is
    // written as 0.3. Values that are not finite or are very large are written as they are.
    if (std::isfinite(seconds) && std::abs(seconds) < 1e12)
        seconds = std::round(seconds * 1e6) / 1e6;
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds);
    out.append(buffer.data(), end - buffer.data());
}

/// A value as the CSV writes it, as a JSON number: the same digits, not the noise.
QJsonValue jsonNumber(double value)
{
    // Going through text is what removes the noise: a float widened directly to double would carry
    // its binary error into the JSON, while the parsed "3.45312" is the double that prints as
    // 3.45312. NaN and infinity have no JSON form and become null.
    QByteArray text;
    appendNumber(text, value);
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), parsed);
    if (error != std::errc() || !std::isfinite(parsed))
        return QJsonValue();
    return parsed;
}

// Gives the stamp as local time without an offset, such as "2024-03-05T14:07:09", or null when it
// is no real date and time.
QJsonValue stampValue(const kelvane::platform::LoggerTimeStamp& stamp)
{
    if (!IsValidTimeStamp(stamp))
        return QJsonValue();
    const QDateTime local(QDate(stamp.year, stamp.month, stamp.day), QTime(stamp.hour, stamp.minute, stamp.second));
    if (!local.isValid())
        return QJsonValue();
    return local.toString(Qt::ISODate);
}

} // namespace

QByteArray CsvField(const QString& text)
{
    // The search can run on the UTF-8 bytes, because the bytes of a multi-byte character never
    // equal an ASCII one.
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    // Inner quotes are doubled before the outer pair is added, or the outer ones would be doubled
    // too: a"b becomes "a""b".
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QByteArray CsvNumber(double value)
{
    QByteArray out;
    appendNumber(out, value);
    return out;
}

QByteArray CsvSeconds(double seconds)
{
    QByteArray out;
    appendSeconds(out, seconds);
    return out;
}

// An invalid zone falls back to the system's. m_clock is built from m_zone, which relies on m_zone
// being declared before it in the class. Without a readable start stamp m_hasStart stays false and
// isoTime returns empty text.
CsvWriter::CsvWriter(const kelvane::platform::LoggerTimeStamp& start, double ts, const QTimeZone& zone)
    : m_start(start)
    , m_ts(ts)
    , m_zone(zone.isValid() ? zone : QTimeZone::systemTimeZone())
    , m_clock(m_zone)
{
    // The same reading of the stamp as the sample period's, so the last row meets the stop stamp.
    if (const auto instant = StampToInstant(start, m_zone)) {
        m_startUtcMs = instant->utcMs;
        m_startOffset = instant->offsetSeconds;
        m_hasStart = true;
    }
}

QByteArray CsvWriter::header() const
{
    // Column names only: spreadsheets and CSV readers take the first line as the header.
    QByteArray out;
    const QString columns[] = {
        QStringLiteral("SampleNo"),     QStringLiteral("Time"),         QStringLiteral("Seconds"),
        QStringLiteral("AccX [m/s^2]"), QStringLiteral("AccY [m/s^2]"), QStringLiteral("AccZ [m/s^2]"),
        QStringLiteral("Temp [degC]"),  QStringLiteral("Roll [deg]"),   QStringLiteral("Pitch [deg]"),
        QStringLiteral("Vbat [V]"),
    };
    for (std::size_t i = 0; i < std::size(columns); ++i) {
        if (i > 0)
            out += ',';
        out += CsvField(columns[i]);
    }
    out += "\r\n";
    return out;
}

// Not const, because it keeps the offset text between calls.
QByteArray CsvWriter::isoTime(double seconds)
{
    QByteArray out;
    // The limit keeps the milliseconds well inside 64 bits, where llround has a defined result.
    if (!m_hasStart || !std::isfinite(seconds) || std::abs(seconds) > 1e12)
        return out;
    // Rounded to whole milliseconds before it is split into fields, so that a carry reaches all of
    // them: 59.9996 s becomes 60000 ms and shows as the next minute, not as second 59 with 1000
    // ms.
    const std::int64_t utcMs = m_startUtcMs + std::llround(seconds * 1000.0);
    const int offset = m_clock.offsetAt(utcMs);
    // The offset seldom changes within a recording, so its text is made again only when it does.
    if (!m_offsetTextValid || offset != m_offsetTextOf) {
        m_offsetText = UtcOffsetText(offset).toLatin1();
        m_offsetTextOf = offset;
        m_offsetTextValid = true;
    }
    const std::int64_t localMs = utcMs + std::int64_t{offset} * 1000;
    std::int64_t days = localMs / MsPerDay;
    std::int64_t msOfDay = localMs % MsPerDay;
    // Division truncates towards zero, so moments before 1970 need a step back: -1 ms gives day 0
    // and -1, corrected to day -1 and 86399999, which is 23:59:59.999 on 31 December 1969.
    if (msOfDay < 0) {
        msOfDay += MsPerDay;
        --days;
    }
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    // The date and time take 23 characters, which leaves six for the offset.
    out.reserve(29);
    appendDigits(out, static_cast<int>(date.year()), 4);
    out += '-';
    appendDigits(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    appendDigits(out, static_cast<unsigned>(date.day()), 2);
    out += 'T';
    appendDigits(out, msOfDay / 3600000, 2);
    out += ':';
    appendDigits(out, msOfDay / 60000 % 60, 2);
    out += ':';
    appendDigits(out, msOfDay / 1000 % 60, 2);
    out += '.';
    appendDigits(out, msOfDay % 1000, 3);
    out += m_offsetText;
    return out;
}

void CsvWriter::appendRow(QByteArray& out, const MeasurementSample& sample, double seconds)
{
    // NaN is the default argument and means "no time given"; the time then follows from the tick
    // and the sample period.
    if (std::isnan(seconds))
        seconds = sample.Tick * m_ts;
    appendDigits(out, sample.Tick, 1);
    out += ',';
    out += isoTime(seconds);
    out += ',';
    appendSeconds(out, seconds);
    // The order must match the column names in header(), which are listed separately.
    for (const double value :
         {sample.AccX, sample.AccY, sample.AccZ, sample.Temp, sample.Roll, sample.Pitch, sample.VBat}) {
        out += ',';
        appendNumber(out, value);
    }
    out += "\r\n";
}

bool WriteCsv(QIODevice& out, const RecordingSamples& recording, QString* error, const QTimeZone& zone)
{
    CsvWriter writer(recording.start, recording.ts, zone);
    QByteArray buffer = writer.header();
    // A row is added before the size is checked, so the buffer can run past the chunk size; the
    // spare bytes save it from growing for that.
    buffer.reserve(WriteChunk + 512);
    const auto flush = [&] {
        // A short write counts as a failure too, since the rest of the buffer would be lost.
        if (out.write(buffer) != buffer.size()) {
            if (error)
                *error = out.errorString();
            return false;
        }
        // resize(0) keeps the reserved memory for the next chunk, where clear() would release it.
        buffer.resize(0);
        return true;
    };
    const SampleTable& table = recording.samples;
    for (std::size_t i = 0; i < table.size(); ++i) {
        writer.appendRow(buffer, table.sample(i), table.time(i));
        if (buffer.size() >= WriteChunk && !flush())
            return false;
    }
    // Sends what the last full chunk left over; for a recording without samples that is the header
    // line alone.
    return flush();
}

QString CsvSidecarPath(const QString& csvPath)
{
    const QFileInfo info(csvPath);
    const QString suffix = info.suffix();
    // Only the last suffix is replaced, and the extra 1 takes off its dot: "run.v2.csv" gives
    // "run.v2.json".
    QString path = suffix.isEmpty() ? csvPath : csvPath.left(csvPath.size() - suffix.size() - 1);
    path += QStringLiteral(".json");
    // A CSV named "x.json" keeps its own name.
    if (path == csvPath)
        path += QStringLiteral(".json");
    return path;
}

QByteArray RecordingFactsJson(const RecordingFacts& facts, std::int64_t samples, const QTimeZone& zone)
{
    const QTimeZone tz = zone.isValid() ? zone : QTimeZone::systemTimeZone();
    // QJsonObject keeps its keys sorted, so the order of the inserts does not show in the file.
    QJsonObject o;
    o.insert(QStringLiteral("kelvaneVersion"), QStringLiteral(KELVANE_VERSION));
    o.insert(QStringLiteral("deviceId"), facts.deviceId.isEmpty() ? QJsonValue() : QJsonValue(facts.deviceId));
    o.insert(QStringLiteral("start"), stampValue(facts.start));
    o.insert(QStringLiteral("stop"), stampValue(facts.stop));
    o.insert(QStringLiteral("timeStamps"),
             QStringLiteral("start and stop are the local time of the PC that started the recording "
                            "(the logger's clock is set from it); the Time column takes them in the time zone %1")
                 .arg(QString::fromUtf8(tz.id())));
    o.insert(QStringLiteral("timeZone"), QString::fromUtf8(tz.id()));
    o.insert(QStringLiteral("samplePeriodSeconds"), jsonNumber(facts.ts));
    if (facts.calibration) {
        const Calibration& c = *facts.calibration;
        QJsonObject cal;
        cal.insert(QStringLiteral("AccScaleX"), jsonNumber(c.AccScaleX));
        cal.insert(QStringLiteral("AccScaleY"), jsonNumber(c.AccScaleY));
        cal.insert(QStringLiteral("AccScaleZ"), jsonNumber(c.AccScaleZ));
        cal.insert(QStringLiteral("AccOffsetX"), jsonNumber(c.AccOffsetX));
        cal.insert(QStringLiteral("AccOffsetY"), jsonNumber(c.AccOffsetY));
        cal.insert(QStringLiteral("AccOffsetZ"), jsonNumber(c.AccOffsetZ));
        cal.insert(QStringLiteral("TempOffset"), jsonNumber(c.TempOffset));
        o.insert(QStringLiteral("calibration"), cal);
    } else {
        // Written as null instead of being left out, so a reader finds the key in either case.
        o.insert(QStringLiteral("calibration"), QJsonValue());
    }
    o.insert(QStringLiteral("complete"), facts.complete);
    if (!facts.complete)
        o.insert(QStringLiteral("partialReason"), facts.partialReason);
    o.insert(QStringLiteral("samples"), static_cast<qint64>(samples));
    if (!facts.sourceFile.isEmpty())
        o.insert(QStringLiteral("sourceFile"), QDir::toNativeSeparators(facts.sourceFile));
    QJsonArray columns;
    // Taken from the header line itself so that the two lists cannot differ. trimmed() removes the
    // CR LF, and the plain split works only while no column name holds a comma. The start stamp
    // plays no part in the header, so an empty one will do.
    for (const QByteArray& name : CsvWriter({}, facts.ts).header().trimmed().split(','))
        columns.append(QString::fromUtf8(name));
    o.insert(QStringLiteral("columns"), columns);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool WriteCsvSidecar(const QString& csvPath, const QByteArray& json, QString* error)
{
    QSaveFile file(CsvSidecarPath(csvPath));
    // The order of the tests matters: commit() runs only once all bytes are written, and without
    // it QSaveFile discards its temporary file and leaves an existing sidecar alone.
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        return false;
    }
    return true;
}

bool WriteCsvFile(const QString& path, const RecordingSamples& recording, QString* error, const QTimeZone& zone)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (!WriteCsv(file, recording, error, zone)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The CSV is already in place by now, so a false from here means that only the sidecar failed.
    return WriteCsvSidecar(path, RecordingFactsJson(recording, static_cast<std::int64_t>(recording.samples.size()), zone),
                           error);
}

} // namespace Brevix_API
