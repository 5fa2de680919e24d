/*
 * Turns the logger's wall-clock stamps into UTC instants and works out the zone's offset at a
 * given instant. StampToInstant tries the offsets in force around a stamp and keeps those the zone
 * confirms; SecondsBetweenStamps subtracts two such instants, so a clock change between them does
 * not distort the result. LocalClock goes the other way, from instant to offset, and remembers the
 * span between two transitions so that neighbouring instants need no new lookup.
 */
#include "LocalTime.h"

#include <cstdlib>
#include <limits>

#include <QDate>
#include <QDateTime>

#include "Conversions.h"

namespace Brevix_API {

namespace {

constexpr std::int64_t MsPerDay = 86400000;
const qint64 UnixJulianDay = QDate(1970, 1, 1).toJulianDay();

// Needs a valid zone; StampToInstant returns before its first call when the zone is not.
int OffsetAt(const QTimeZone& zone, std::int64_t utcMs)
{
    return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC));
}

QString ReadingNote(const char* which, const kelvane::platform::LoggerTimeStamp& stamp, const StampInstant& instant)
{
    switch (instant.reading) {
    case StampReading::Repeated:
        return QStringLiteral("%1 time stamp %2 occurs twice (the clocks went back); taken as the earlier reading, "
                              "UTC%3")
            .arg(QLatin1String(which), kelvane::platform::FormatTimeStamp(stamp), UtcOffsetText(instant.offsetSeconds));
    case StampReading::Skipped:
        return QStringLiteral("%1 time stamp %2 does not exist (the clocks went forward); taken as the time before "
                              "the change, UTC%3")
            .arg(QLatin1String(which), kelvane::platform::FormatTimeStamp(stamp), UtcOffsetText(instant.offsetSeconds));
    case StampReading::Unique: break;
    }
    return {};
}

} // namespace

std::optional<StampInstant> StampToInstant(const kelvane::platform::LoggerTimeStamp& stamp, const QTimeZone& zone)
{
    if (!IsValidTimeStamp(stamp))
        return std::nullopt;
    // The wall-clock reading as if it were UTC; each offset the zone may have had around it
    // gives a candidate instant, which is a reading of the stamp when the zone had that offset
    // at that instant.
    const std::int64_t wallMs = (QDate(stamp.year, stamp.month, stamp.day).toJulianDay() - UnixJulianDay) * MsPerDay
                                + (stamp.hour * 3600 + stamp.minute * 60 + stamp.second) * std::int64_t{1000};
    if (!zone.isValid())
        return StampInstant{wallMs, 0, StampReading::Unique};
    // A zone's offset is less than a day, so probing a day either side catches the offsets before
    // and after a nearby change.
    const int before = OffsetAt(zone, wallMs - MsPerDay);
    const int candidates[] = {before, OffsetAt(zone, wallMs), OffsetAt(zone, wallMs + MsPerDay)};
    std::optional<StampInstant> earliest;
    int readings = 0;
    for (int i = 0; i < 3; ++i) {
        const int offset = candidates[i];
        // An offset already tried must not count again, or an ordinary stamp would end up as
        // Repeated.
        if ((i > 0 && offset == candidates[0]) || (i > 1 && offset == candidates[1]))
            continue;
        const std::int64_t utcMs = wallMs - std::int64_t{offset} * 1000;
        // With clocks going from +02:00 back to +01:00 at 01:00 UTC, 02:30 passes as 00:30 UTC and
        // as 01:30 UTC: two readings, the first kept.
        if (OffsetAt(zone, utcMs) != offset)
            continue;
        ++readings;
        if (!earliest || utcMs < earliest->utcMs)
            earliest = StampInstant{utcMs, offset, StampReading::Unique};
    }
    // With clocks going from +01:00 to +02:00 at 01:00 UTC, 02:30 fails both ways; the earlier
    // offset then gives 01:30 UTC.
    if (!earliest)
        return StampInstant{wallMs - std::int64_t{before} * 1000, before, StampReading::Skipped};
    if (readings > 1)
        earliest->reading = StampReading::Repeated;
    return earliest;
}

// The result is negative when `stop` precedes `start`. Notes are appended, start before stop, and
// only when both stamps are valid.
std::optional<double> SecondsBetweenStamps(const kelvane::platform::LoggerTimeStamp& start,
                                           const kelvane::platform::LoggerTimeStamp& stop, QStringList* notes,
                                           const QTimeZone& zone)
{
    const auto from = StampToInstant(start, zone);
    const auto to = StampToInstant(stop, zone);
    if (!from || !to)
        return std::nullopt;
    if (notes) {
        if (from->reading != StampReading::Unique)
            *notes << ReadingNote("Start", start, *from);
        if (to->reading != StampReading::Unique)
            *notes << ReadingNote("Stop", stop, *to);
    }
    return static_cast<double>(to->utcMs - from->utcMs) / 1000.0;
}

QString UtcOffsetText(int seconds)
{
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    // The sign is taken separately so that division works on a positive number: -16200 gives 270
    // minutes, hence "-04:30". Odd seconds are dropped.
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(sign)
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

LocalClock::LocalClock(const QTimeZone& zone)
    : m_zone(zone)
{
}

// A call may replace the remembered span, so threads sharing one clock must take turns.
int LocalClock::offsetAt(std::int64_t utcMs)
{
    if (m_spanValid && utcMs >= m_spanFrom && utcMs < m_spanTo)
        return m_spanOffset;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC);
    m_spanOffset = m_zone.isValid() ? m_zone.offsetFromUtc(at) : 0;
    // A side with no transition stays open to the limit of the range.
    m_spanFrom = std::numeric_limits<std::int64_t>::min();
    m_spanTo = std::numeric_limits<std::int64_t>::max();
    if (m_zone.isValid() && m_zone.hasTransitions()) {
        const QTimeZone::OffsetData next = m_zone.nextTransition(at);
        if (next.atUtc.isValid())
            m_spanTo = next.atUtc.toMSecsSinceEpoch();
        // previousTransition looks strictly before its argument; the extra millisecond lets a
        // transition exactly at `utcMs` start the span. Otherwise the span would reach back over
        // it and give earlier instants the new offset.
        const QTimeZone::OffsetData previous = m_zone.previousTransition(at.addMSecs(1));
        if (previous.atUtc.isValid())
            m_spanFrom = previous.atUtc.toMSecsSinceEpoch();
    }
    m_spanValid = true;
    return m_spanOffset;
}

} // namespace Brevix_API
