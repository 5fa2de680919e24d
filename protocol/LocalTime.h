#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>
#include <QTimeZone>

#include "TimeStamp.h"

namespace Brevix_API {

/// How a wall-clock stamp was read as an instant.
enum class StampReading
{
    Unique,   ///< the local time occurs once
    Repeated, ///< the clocks went back over it: it occurs twice; the earlier reading is taken
    Skipped,  ///< the clocks went forward over it: it never occurs; read as the clock before the change
};

/// A logger stamp (the PC's local time when it was written) as an instant.
struct StampInstant
{
    std::int64_t utcMs = 0; ///< milliseconds since 1970-01-01 00:00 UTC
    int offsetSeconds = 0;  ///< the UTC offset of the reading taken
    StampReading reading = StampReading::Unique;
};

/// The instant a stamp stands for in `zone`; empty when the stamp is not a date and time.
/// A local time that occurs twice is taken at its earlier occurrence (the offset before the
/// clocks went back); one that never occurs is taken with the offset before the clocks went
/// forward, as a clock not yet put forward would have shown it.
std::optional<StampInstant> StampToInstant(const kelvane::platform::LoggerTimeStamp& stamp,
                                           const QTimeZone& zone = QTimeZone::systemTimeZone());

/// The seconds from `start` to `stop`, both read as instants in `zone`: the one rule by which
/// the sample period, the download's date-times and the CSV times agree. Empty when either
/// stamp is not a date and time. A stamp that was not unique adds a line saying how it was
/// read to `notes`.
std::optional<double> SecondsBetweenStamps(const kelvane::platform::LoggerTimeStamp& start,
                                           const kelvane::platform::LoggerTimeStamp& stop, QStringList* notes = nullptr,
                                           const QTimeZone& zone = QTimeZone::systemTimeZone());

/// "+01:00", "-04:30".
QString UtcOffsetText(int seconds);

/// The local clock of a zone at given instants. The offset holds between two transitions, so it
/// is looked up once a span: cheap enough for every sample of a long recording.
class LocalClock
{
public:
    LocalClock() = default; ///< no zone: every offset is 0
    explicit LocalClock(const QTimeZone& zone);

    /// The zone's offset from UTC at `utcMs`, in seconds.
    int offsetAt(std::int64_t utcMs);
    const QTimeZone& zone() const { return m_zone; }

private:
    QTimeZone m_zone;
    std::int64_t m_spanFrom = 0;
    std::int64_t m_spanTo = 0;
    int m_spanOffset = 0;
    bool m_spanValid = false;
};

} // namespace Brevix_API
