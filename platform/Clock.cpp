/*
 * Reads the steady clock for elapsed times and the local wall clock for the time of day.
 */
#include "Clock.h"

#include <chrono>

#include <QTime>

namespace kelvane::platform {

std::uint32_t TickCountMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

int TimeOfDayHundredths()
{
    // Integer division drops the rest: 1239 ms gives 123.
    return QTime::currentTime().msecsSinceStartOfDay() / 10;
}

} // namespace kelvane::platform
