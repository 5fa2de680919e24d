#include "SamplePeriod.h"

#include "Conversions.h"
#include "FixedPoint.h"
#include "LocalTime.h"

namespace Brevix_API {

SamplePeriodEstimate EstimateSamplePeriod(const kelvane::platform::LoggerTimeStamp& start,
                                          const kelvane::platform::LoggerTimeStamp& stop, std::uint32_t sampleCount,
                                          const QTimeZone& zone)
{
    SamplePeriodEstimate estimate{DefaultSamplePeriod, {}};
    if (stop.year == 0 || start.year == 0 || sampleCount <= 100)
        return estimate;
    // The stamps are the PC's local times: across a daylight-saving change their wall-clock
    // difference is an hour off, so they are compared as instants.
    const auto seconds = SecondsBetweenStamps(start, stop, &estimate.LogLines, zone);
    if (!seconds) {
        estimate.LogLines << QStringLiteral("Invalid start or stop time stamp; Ts set at default value : 0.08 [s]");
        return estimate;
    }
    const double ts = *seconds / sampleCount;
    estimate.LogLines << QStringLiteral("Ts calculated at : ") + FormatFixed(ts, 4, 6) + QStringLiteral(" [s]");
    if (ts < 1.0 / 15 || ts > 0.1) {
        estimate.LogLines << QStringLiteral("Ts out of bounds; set at default value : 0.08 [s]");
        return estimate;
    }
    estimate.Ts = ts;
    return estimate;
}

} // namespace Brevix_API
