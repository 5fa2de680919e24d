#pragma once

#include <cstdint>

namespace kelvane::platform {

/// Milliseconds from a monotonic clock, cut to 32 bits. Elapsed times are taken as unsigned
/// 32-bit differences, so they stay right across the wrap-around (every 49.7 days).
std::uint32_t TickCountMs();

/// Local time of day in hundredths of a second since midnight (0 to 8 639 999).
int TimeOfDayHundredths();

} // namespace kelvane::platform
