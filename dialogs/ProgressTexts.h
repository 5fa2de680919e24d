#pragma once

// Texts shared by the erase and memory-check windows.

#include <cstdint>

#include <QString>

namespace kelvane::dialogs {

inline constexpr const char* EraseInProgressText = "Erase of memory in progress. \n"
                                                   "Please wait, this may take up to 2 minutes if \n"
                                                   "the memory was completely filled.";

inline constexpr const char* EraseElapsedHint = "This field shows the time elapsed in seconds \n"
                                                "since the memory erase operation was started.\n"
                                                "Please be patient, it may take up to 2 minutes.";

/// "Final address=$" and the low 24 bits of the memory check's final address as six
/// upper-case hexadecimal digits.
inline QString FinalAddressLine(std::uint32_t address)
{
    return QStringLiteral("Final address=$")
           + QStringLiteral("%1").arg(address & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

} // namespace kelvane::dialogs
