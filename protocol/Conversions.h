#pragma once

#include <cstdint>
#include <optional>

#include "TimeStamp.h"

namespace Brevix_API {

/// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -0.5 -> -0).
double RoundHalfEven(double x);

/// The low 16 bits of an integral value, two's complement for negative values; 0 for a value
/// that is not finite.
std::uint16_t LowWord(double integral);

/// The device-unit factors of the logger's sensors. Each conversion below multiplies or divides
/// by them in its own order, so that every result keeps its last bit.
namespace DeviceUnit {
inline constexpr double AccUnitMs2 = 0.00981;       ///< one acceleration unit (a milli-g) in m/s^2
inline constexpr double AccCountsPerUnit = 8;       ///< acceleration counts per unit
inline constexpr double AccUnitsPerCount = 0.125;   ///< 1 / AccCountsPerUnit
inline constexpr double TempUnitCelsius = 0.065;    ///< one temperature unit in degrees C
inline constexpr double TempCountsPerUnit = 16;     ///< temperature counts per unit
inline constexpr double TempUnitsPerCount = 0.0625; ///< 1 / TempCountsPerUnit
inline constexpr double BatteryFullScale = 255;     ///< the battery reading at the reference voltage
inline constexpr double BatteryReferenceVolts = 2.048;
inline constexpr double BatteryDivider = 2; ///< the battery is measured through a 1:2 divider
} // namespace DeviceUnit

/// Wait time before the logger starts storing: minutes -> sample ticks. The minutes are taken
/// in single precision and the product minutes x 60 x 12.5 is formed in single precision,
/// rounded half to even; a result below 16 gives 16, otherwise its low 16 bits are kept
/// (0 -> 16, 30 -> 22500, 87 -> 65250, 90 -> 1964).
std::uint16_t WaitTimeToTicks(double minutes);

/// Acceleration threshold: m/s^2 (taken in single precision) -> acceleration counts,
/// round(a / 0.00981 x 8), low 16 bits (1.00 -> 815).
std::uint16_t AccThresholdToCounts(double metresPerSecondSquared);

/// Temperature threshold: degrees C (taken in single precision) -> temperature counts,
/// round(t / 0.065 x 16), low 16 bits (0.10 -> 25).
std::uint16_t TempThresholdToCounts(double degreesCelsius);

/// A calibration value as stored in the logger: value x 1000 rounded half to even, low 16 bits.
std::int16_t CalibrationWord(double value);

/// Device units to user units.
double AccCountsToMs2(double counts);       ///< counts x 0.00981 x 0.125
double TempCountsToCelsius(double counts);  ///< counts x 0.065 x 0.0625
double BatteryCountsToVolts(double counts); ///< counts / 255 x 2.048 x 2
/// A battery reading already taken as a fraction of full scale: fraction x 2.048 x 2.
double BatteryFractionToVolts(double fraction);

/// The sample period the logger is built for: 0.08 s as a single-precision number.
inline constexpr double DefaultSamplePeriod = static_cast<double>(0.08f);

/// True when the stamp is a real date and time: year 1 to 9999, month 1 to 12, a day the month
/// has, hour below 24, minute and second below 60.
bool IsValidTimeStamp(const kelvane::platform::LoggerTimeStamp& stamp);

/// The stamp as days since 1899-12-30 00:00 with the time of day as the fraction (its local
/// date and time, not an instant: durations between stamps come from SecondsBetweenStamps);
/// empty when the stamp is not valid.
std::optional<double> TimeStampToDays(const kelvane::platform::LoggerTimeStamp& stamp);

} // namespace Brevix_API
