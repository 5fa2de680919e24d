/*
 * Turns user values into the 16-bit words the logger stores, turns its counts back into user
 * units, and checks and converts time stamps. Outgoing values are scaled first, then pass through
 * RoundHalfEven and LowWord in that order, since LowWord expects an integral number. Incoming
 * counts are only multiplied or divided, without rounding. The functions keep no state between
 * calls.
 */
#include "Conversions.h"

#include <cmath>

#include <QDate>

namespace Brevix_API {

namespace {

/// Day 0 of the logger's date-time arithmetic.
const qint64 EpochJulianDay = QDate(1899, 12, 30).toJulianDay();

} // namespace

double RoundHalfEven(double x)
{
    if (!std::isfinite(x))
        return x;
    const double lower = std::floor(x);
    const double fraction = x - lower;
    if (fraction > 0.5)
        return lower + 1.0;
    if (fraction < 0.5)
        return lower;
    // An exact half goes to the even neighbour: for -1.5 lower is -2, which is even and is
    // returned; for 3.5 lower is 3, so the result is 4.
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

std::uint16_t LowWord(double integral)
{
    if (!std::isfinite(integral))
        return 0;
    // Reducing before the cast keeps the number within the integer's range, as casting a negative
    // or too large double is undefined. -3 stays -3 here, then becomes 65533 (0xFFFD).
    double low = std::fmod(integral, 65536.0);
    if (low < 0)
        low += 65536.0;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(low) & 0xFFFFu);
}

std::uint16_t WaitTimeToTicks(double minutes)
{
    const float m = static_cast<float>(minutes);
    const float product = m * 60.0f * 12.5f;
    const double rounded = RoundHalfEven(static_cast<double>(product));
    // No wait at all (a negative time, a NaN) is the shortest wait.
    if (!(rounded >= 0.0))
        return 16;
    // The low 16 bits first, then the minimum: a count whose low word is below 16 (32768
    // minutes is 0x1770000 ticks) must not reach the logger as 0.
    const std::uint16_t ticks = LowWord(rounded);
    return ticks < 16 ? std::uint16_t{16} : ticks;
}

std::uint16_t AccThresholdToCounts(double metresPerSecondSquared)
{
    const double a = static_cast<float>(metresPerSecondSquared);
    return LowWord(RoundHalfEven(a / DeviceUnit::AccUnitMs2 * DeviceUnit::AccCountsPerUnit));
}

std::uint16_t TempThresholdToCounts(double degreesCelsius)
{
    const double t = static_cast<float>(degreesCelsius);
    // A negative temperature ends as two's complement: -0.10 gives about -24.6, rounds to -25 and
    // is returned as 65511.
    return LowWord(RoundHalfEven(t / DeviceUnit::TempUnitCelsius * DeviceUnit::TempCountsPerUnit));
}

std::int16_t CalibrationWord(double value)
{
    // The cast restores the sign: -0.5 becomes -500, then the word 65036, then -500 again.
    return static_cast<std::int16_t>(LowWord(RoundHalfEven(value * 1000)));
}

double AccCountsToMs2(double counts)
{
    return counts * DeviceUnit::AccUnitMs2 * DeviceUnit::AccUnitsPerCount;
}

double TempCountsToCelsius(double counts)
{
    return counts * DeviceUnit::TempUnitCelsius * DeviceUnit::TempUnitsPerCount;
}

double BatteryCountsToVolts(double counts)
{
    return BatteryFractionToVolts(counts / DeviceUnit::BatteryFullScale);
}

double BatteryFractionToVolts(double fraction)
{
    return fraction * DeviceUnit::BatteryReferenceVolts * DeviceUnit::BatteryDivider;
}

bool IsValidTimeStamp(const kelvane::platform::LoggerTimeStamp& stamp)
{
    return stamp.year >= 1 && stamp.year <= 9999 && QDate::isValid(stamp.year, stamp.month, stamp.day)
           && stamp.hour < 24 && stamp.minute < 60 && stamp.second < 60;
}

std::optional<double> TimeStampToDays(const kelvane::platform::LoggerTimeStamp& stamp)
{
    if (!IsValidTimeStamp(stamp))
        return std::nullopt;
    // Day and time are computed apart: 1900-01-01 12:00 is day 2 plus 43200 / 86400, so 2.5. A
    // valid stamp has at most 86399 seconds, so the fraction never reaches 1.
    const qint64 days = QDate(stamp.year, stamp.month, stamp.day).toJulianDay() - EpochJulianDay;
    const int seconds = stamp.hour * 3600 + stamp.minute * 60 + stamp.second;
    return static_cast<double>(days) + seconds / 86400.0;
}

} // namespace Brevix_API
