#pragma once

#include <cstdint>

#include <QStringList>
#include <QTimeZone>

#include "TimeStamp.h"

namespace Brevix_API {

/// Result of the sample-period estimate made before a download.
struct SamplePeriodEstimate
{
    double Ts = 0.0;      ///< seconds per tick
    QStringList LogLines; ///< the lines the estimate logs, in order
};

/// The sample period from the recording's stamps and the logger's sample count: used when both
/// years are above 0 and more than 100 samples were taken; an estimate outside 1/15 s to 0.1 s
/// (or stamps that are no dates) falls back to 0.08 s (single precision). The stamps are taken
/// as instants in `zone` (SecondsBetweenStamps); a stamp that occurs twice or never there is
/// logged with the reading taken, before the "Ts calculated at" line.
SamplePeriodEstimate EstimateSamplePeriod(const kelvane::platform::LoggerTimeStamp& start,
                                          const kelvane::platform::LoggerTimeStamp& stop, std::uint32_t sampleCount,
                                          const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace Brevix_API
