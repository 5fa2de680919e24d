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

QString offsetText(int seconds)
{
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2:%3").arg(sign).arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10,
                                                                                             QLatin1Char('0'));
}

} // namespace

QByteArray CsvField(const QString& text)
{
    QByteArray bytes = text.toUtf8();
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

CsvWriter::CsvWriter(const kelvane::platform::LoggerTimeStamp& start, double ts, const QTimeZone& zone)
    : m_start(start)
    , m_ts(ts)
    , m_zone(zone.isValid() ? zone : QTimeZone::systemTimeZone())
{
    if (IsValidTimeStamp(start)) {
        const QDateTime local(QDate(start.year, start.month, start.day),
                              QTime(start.hour, start.minute, start.second), m_zone);
        if (local.isValid()) {
            m_startUtcMs = local.toMSecsSinceEpoch();
            m_hasStart = true;
        }
    }
}

QByteArray CsvWriter::header() const
{
    QByteArray out;
    out += commentLine(QStringLiteral("Brevix recording exported by Kelvane"));
    if (m_hasStart) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(m_startUtcMs, m_zone);
        out += commentLine(QStringLiteral("Start of recording: %1 (UTC%2)")
                               .arg(kelvane::platform::FormatTimeStamp(m_start),
                                    offsetText(m_zone.offsetFromUtc(local))));
        out += commentLine(QStringLiteral("The logger's start stamp is the PC's local time when the recording was "
                                          "started; Time is that stamp in the time zone %1 plus Seconds.")
                               .arg(QString::fromUtf8(m_zone.id())));
    } else {
        out += commentLine(QStringLiteral("Start of recording: not known (no valid start stamp); Time is left empty."));
    }
    out += commentLine(QStringLiteral("Sample period: %1 s; SampleNo is the sample tick; Seconds = SampleNo x sample "
                                      "period.")
                           .arg(QString::fromLatin1(CsvNumber(m_ts))));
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

int CsvWriter::offsetAt(std::int64_t utcMs)
{
    if (m_spanValid && utcMs >= m_spanFrom && utcMs < m_spanTo)
        return m_spanOffset;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC);
    m_spanOffset = m_zone.offsetFromUtc(at);
    m_spanFrom = std::numeric_limits<std::int64_t>::min();
    m_spanTo = std::numeric_limits<std::int64_t>::max();
    if (m_zone.hasTransitions()) {
        const QTimeZone::OffsetData next = m_zone.nextTransition(at);
        if (next.atUtc.isValid())
            m_spanTo = next.atUtc.toMSecsSinceEpoch();
        const QTimeZone::OffsetData previous = m_zone.previousTransition(at.addMSecs(1));
        if (previous.atUtc.isValid())
            m_spanFrom = previous.atUtc.toMSecsSinceEpoch();
    }
    m_spanOffsetText = offsetText(m_spanOffset).toLatin1();
    m_spanValid = true;
    return m_spanOffset;
}

QByteArray CsvWriter::isoTime(double seconds)
{
    QByteArray out;
    if (!m_hasStart || !std::isfinite(seconds) || std::abs(seconds) > 1e12)
        return out;
    const std::int64_t utcMs = m_startUtcMs + std::llround(seconds * 1000.0);
    const int offset = offsetAt(utcMs);
    const std::int64_t localMs = utcMs + std::int64_t{offset} * 1000;
    std::int64_t days = localMs / MsPerDay;
    std::int64_t msOfDay = localMs % MsPerDay;
    if (msOfDay < 0) {
        msOfDay += MsPerDay;
        --days;
    }
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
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
    out += m_spanOffsetText;
    return out;
}

void CsvWriter::appendRow(QByteArray& out, const MeasurementSample& sample, double seconds)
{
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
        if (out.write(buffer) != buffer.size()) {
            if (error)
                *error = out.errorString();
            return false;
        }
        buffer.resize(0);
        return true;
    };
    const SampleTable& table = recording.samples;
    for (std::size_t i = 0; i < table.size(); ++i) {
        writer.appendRow(buffer, table.sample(i), table.time(i));
        if (buffer.size() >= WriteChunk && !flush())
            return false;
    }
    return flush();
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
    return true;
}

} // namespace Brevix_API
