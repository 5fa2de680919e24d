/*
 * Reads the time of day and turns pairs of clock or tick readings into elapsed times and display
 * text.
 */
#include "ElapsedTime.h"

#include "Clock.h"

namespace kelvane::dialogs {

std::int32_t TimeOfDayMs()
{
    return platform::TimeOfDayHundredths() * 10;
}

std::int32_t TimeOfDayElapsedMs(std::int32_t startMs, std::int32_t nowMs)
{
    // From 86399500 to 500 the difference is -86399000; adding one day makes it 1000.
    std::int32_t elapsed = nowMs - startMs;
    if (elapsed < 0)
        elapsed += MsPerDay;
    return elapsed;
}

std::uint32_t TickElapsedMs(std::uint32_t startTick, std::uint32_t nowTick)
{
    return nowTick - startTick;
}

QString FormatElapsedSeconds(std::int64_t elapsedMs, int decimals)
{
    return QString::number(static_cast<double>(elapsedMs) / 1000.0, 'f', decimals);
}

} // namespace kelvane::dialogs
