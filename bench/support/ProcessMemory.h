#pragma once

#include <cstdint>
#include <cstdio>

#include <unistd.h>

namespace kelvane::bench {

/// Resident set size of this process in bytes, from /proc/self/statm (0 when unreadable).
inline std::int64_t residentBytes()
{
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long long size = 0;
    long long resident = 0;
    const int read = std::fscanf(f, "%lld %lld", &size, &resident);
    std::fclose(f);
    if (read != 2)
        return 0;
    return static_cast<std::int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

} // namespace kelvane::bench
