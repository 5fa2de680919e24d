#pragma once

#include <cstdint>

#include <QString>

namespace kelvane::platform {

/// The logger's own date-time record; a year of 0 means the stamp has not been read.
struct LoggerTimeStamp
{
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;

    bool operator==(const LoggerTimeStamp&) const = default;
};

/// "yyyy-mm-dd hh:mm:ss" with the year right-aligned in 4 characters (year 0 gives "   0")
/// and the other fields as at least two digits.
QString FormatTimeStamp(const LoggerTimeStamp& stamp);

/// The PC's local date and time now, as a logger stamp.
LoggerTimeStamp CurrentTimeStamp();

} // namespace kelvane::platform
