#pragma once

#include <cstdint>

#include <QString>

namespace kelvane::dialogs {

/// Milliseconds in one day; the time-of-day clock wraps at this value.
inline constexpr std::int32_t MsPerDay = 24 * 60 * 60 * 1000;

/// The local time of day in milliseconds, read with hundredths resolution:
/// ((hours * 60 + minutes) * 60 + seconds) * 1000 + hundredths * 10.
std::int32_t TimeOfDayMs();

/// Milliseconds elapsed from `startMs` to `nowMs`, both read from the time-of-day clock
/// (hundredths resolution). A reading taken after midnight is counted as the next day,
/// so an operation running across midnight does not show a negative time.
std::int32_t TimeOfDayElapsedMs(std::int32_t startMs, std::int32_t nowMs);

/// Milliseconds elapsed between two readings of the 32-bit millisecond tick counter,
/// as an unsigned difference (correct across the counter's wrap).
std::uint32_t TickElapsedMs(std::uint32_t startTick, std::uint32_t nowTick);

/// Elapsed milliseconds as seconds in fixed-point notation with `decimals` decimals,
/// "." as separator and no leading blanks ("12.3", "131.250").
QString FormatElapsedSeconds(std::int64_t elapsedMs, int decimals);

} // namespace kelvane::dialogs
