/*
 * Writes a recording as CSV text: comment lines, a row of column names, then one row per sample.
 * WriteCsvFile opens the target and hands it to WriteCsv, which lets one CsvWriter append rows to
 * a buffer and passes that buffer to the device in chunks. The writer fixes the start instant and
 * time zone when it is built, and the header and each row's Time are derived from them. Numbers
 * are formatted without regard to the locale, so a decimal comma cannot split a field.
 */
#include "CsvExport.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include <QDateTime>
#include <QSaveFile>

#include "Conversions.h"

namespace Brevix_API {

namespace {

constexpr std::int64_t MsPerDay = 86400000;
constexpr qsizetype WriteChunk = 256 * 1024;

// Pads with zeros on the left up to `width`; a longer number is written whole, not cut. 7 with
// width 2 gives 07. The 24 characters hold any 64-bit value with its sign, so the conversion
// cannot run out of room.
void appendDigits(QByteArray& out, long long value, int width)
{
    std::array<char, 24> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    const auto length = static_cast<int>(end - buffer.data());
    for (int i = length; i < width; ++i)
        out.append('0');
    out.append(buffer.data(), length);
}

// Without a precision, to_chars writes the shortest text that reads back as the same double. A
// period of 0.08 held in single precision therefore appears as 0.07999999821186066.
void appendNumber(QByteArray& out, double value)
{
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), end - buffer.data());
}

QByteArray commentLine(const QString& text)
{
    // Comment lines carry no comma or quote, so a reader that does not skip them sees one field.
    QString clean = text;
    clean.replace(QLatin1Char(','), QLatin1Char(';')).replace(QLatin1Char('"'), QLatin1Char('\''));
    return QByteArrayLiteral("# ") + clean.toUtf8() + QByteArrayLiteral("\r\n");
}

} // namespace

QByteArray CsvField(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // Searching the UTF-8 bytes is sound because the bytes of a multi-byte character are all above
    // 0x7F and cannot match these. Inner quotes are doubled before the outer pair is added, so a"b
    // becomes "a""b".
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QByteArray CsvNumber(double value)
{
    QByteArray out;
    appendNumber(out, value);
    return out;
}

// An invalid zone falls back to the system's. The clock is built from m_zone, not from the
// argument, so that it gets the fallback too; this requires m_zone to be declared before m_clock.
CsvWriter::CsvWriter(const kelvane::platform::LoggerTimeStamp& start, double ts, const QTimeZone& zone)
    : m_start(start)
    , m_ts(ts)
    , m_zone(zone.isValid() ? zone : QTimeZone::systemTimeZone())
    , m_clock(m_zone)
{
    // The same reading of the stamp as the sample period's, so the last row meets the stop stamp.
    if (const auto instant = StampToInstant(start, m_zone)) {
        // The start is kept in UTC, so adding elapsed seconds stays right across a change of the
        // zone's offset.
        m_startUtcMs = instant->utcMs;
        m_startOffset = instant->offsetSeconds;
        m_hasStart = true;
    }
}

QByteArray CsvWriter::header() const
{
    QByteArray out;
    out += commentLine(QStringLiteral("Brevix recording exported by Kelvane"));
    if (m_hasStart) {
        out += commentLine(QStringLiteral("Start of recording: %1 (UTC%2)")
                               .arg(kelvane::platform::FormatTimeStamp(m_start), UtcOffsetText(m_startOffset)));
        out += commentLine(QStringLiteral("The logger's start stamp is the PC's local time when the recording was "
                                          "started; Time is that stamp in the time zone %1 plus Seconds.")
                               .arg(QString::fromUtf8(m_zone.id())));
    } else {
        out += commentLine(QStringLiteral("Start of recording: not known (no valid start stamp); Time is left empty."));
    }
    out += commentLine(QStringLiteral("Sample period: %1 s; SampleNo is the sample tick; Seconds = SampleNo x sample "
                                      "period.")
                           .arg(QString::fromLatin1(CsvNumber(m_ts))));
    // The order here must match the order in which appendRow writes its fields; nothing else ties
    // names to values.
    const QString columns[] = {
        QStringLiteral("SampleNo"),     QStringLiteral("Time"),          QStringLiteral("Seconds"),
        QStringLiteral("AccX [m/s^2]"), QStringLiteral("AccY [m/s^2]"),  QStringLiteral("AccZ [m/s^2]"),
        QStringLiteral("Temp [degC]"),  QStringLiteral("Roll [deg]"),    QStringLiteral("Pitch [deg]"),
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

QByteArray CsvWriter::isoTime(double seconds)
{
    QByteArray out;
    // An empty result leaves the Time field blank. The limit also keeps the product with 1000
    // inside 64 bits for llround.
    if (!m_hasStart || !std::isfinite(seconds) || std::abs(seconds) > 1e12)
        return out;
    const std::int64_t utcMs = m_startUtcMs + std::llround(seconds * 1000.0);
    // The offset is looked up for each row's own instant, so a recording that crosses a daylight
    // saving change shows the new offset from that row on. The offset's text is rebuilt only when
    // the offset differs from the last one used.
    const int offset = m_clock.offsetAt(utcMs);
    if (!m_offsetTextValid || offset != m_offsetTextOf) {
        m_offsetText = UtcOffsetText(offset).toLatin1();
        m_offsetTextOf = offset;
        m_offsetTextValid = true;
    }
    const std::int64_t localMs = utcMs + std::int64_t{offset} * 1000;
    std::int64_t days = localMs / MsPerDay;
    std::int64_t msOfDay = localMs % MsPerDay;
    // Division truncates toward zero, so times before 1970 need a step back: a localMs of -1 gives
    // day 0 and -1 ms, corrected to day -1 and 86399999 ms, which is 1969-12-31 23:59:59.999.
    if (msOfDay < 0) {
        msOfDay += MsPerDay;
        --days;
    }
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    // Date and time take 23 characters with a four-digit year, which leaves 6 for the offset text.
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
    // NaN means the sample brings no time of its own, so it is derived from the tick: tick 250 at
    // a period of 0.08 s gives 20 s. This must come before isoTime, which returns nothing for NaN.
    if (std::isnan(seconds))
        seconds = sample.Tick * m_ts;
    appendDigits(out, sample.Tick, 1);
    out += ',';
    out += isoTime(seconds);
    out += ',';
    appendNumber(out, seconds);
    for (const double value : {sample.AccX, sample.AccY, sample.AccZ, sample.Temp, sample.Roll, sample.Pitch,
                               sample.VBat}) {
        out += ',';
        appendNumber(out, value);
    }
    out += "\r\n";
}

bool WriteCsv(QIODevice& out, const RecordingSamples& recording, QString* error, const QTimeZone& zone)
{
    CsvWriter writer(recording.start, recording.ts, zone);
    QByteArray buffer = writer.header();
    buffer.reserve(WriteChunk + 512);
    const auto flush = [&] {
        // A short write counts as a failure too, since the rest of the buffer would be missing
        // from the output.
        if (out.write(buffer) != buffer.size()) {
            if (error)
                *error = out.errorString();
            return false;
        }
        // Resizing to 0 keeps the allocated memory for the next chunk, where clear() would release
        // it.
        buffer.resize(0);
        return true;
    };
    const SampleTable& table = recording.samples;
    for (std::size_t i = 0; i < table.size(); ++i) {
        writer.appendRow(buffer, table.sample(i), table.time(i));
        if (buffer.size() >= WriteChunk && !flush())
            return false;
    }
    // Writes what is left below the chunk size. For a recording without samples this is the header
    // alone, which still counts as success.
    return flush();
}

bool WriteCsvFile(const QString& path, const RecordingSamples& recording, QString* error, const QTimeZone& zone)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves an existing file at `path` as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (!WriteCsv(file, recording, error, zone)) {
        // WriteCsv has already filled in the error text, so only the partial output is dropped
        // here.
        file.cancelWriting();
        return false;
    }
    // Late write errors can surface only at this point, so the export has not succeeded until
    // commit returns true.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace Brevix_API
