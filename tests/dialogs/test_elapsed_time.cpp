/*
 * Tests helper functions that measure elapsed milliseconds and build display text, without
 * creating any window. Parameterised cases feed start and current readings, or a duration with a
 * decimal count, and compare the result exactly. Only the time-of-day test reads a real clock, so
 * it checks range and granularity instead of a fixed value.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "ElapsedTime.h"
#include "ProgressTexts.h"

namespace {

using kelvane::dialogs::FormatElapsedSeconds;
using kelvane::dialogs::MsPerDay;
using kelvane::dialogs::TickElapsedMs;
using kelvane::dialogs::TimeOfDayElapsedMs;
using kelvane::dialogs::TimeOfDayMs;

struct TimeOfDayCase
{
    std::int32_t start;
    std::int32_t now;
    std::int32_t expected;
};

class TimeOfDayElapsed : public ::testing::TestWithParam<TimeOfDayCase>
{
};

TEST_P(TimeOfDayElapsed, CountsForwardAcrossMidnight)
{
    const auto& c = GetParam();
    EXPECT_EQ(TimeOfDayElapsedMs(c.start, c.now), c.expected);
}

// The third case starts 500 ms before midnight and ends 700 ms after it, so 500 + 700 = 1200,
// although the plain difference is negative.
INSTANTIATE_TEST_SUITE_P(Cases, TimeOfDayElapsed,
                         ::testing::Values(TimeOfDayCase{1000, 1000, 0}, TimeOfDayCase{1000, 13300, 12300},
                                           TimeOfDayCase{MsPerDay - 500, 700, 1200}, TimeOfDayCase{MsPerDay - 10, 0, 10}));

TEST(TickElapsed, UnsignedDifferenceSurvivesWrap)
{
    // The counter runs 0x100 ticks up to the 32-bit wrap and 0x100 beyond it; subtraction modulo
    // 2^32 therefore yields 0x200.
    EXPECT_EQ(TickElapsedMs(0xFFFFFF00u, 0x00000100u), 0x200u);
    EXPECT_EQ(TickElapsedMs(5000, 136250), 131250u);
}

struct FormatCase
{
    std::int64_t ms;
    int decimals;
    const char* text;
};

class FormatElapsed : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatElapsed, FixedDecimalsNoBlanks)
{
    const auto& c = GetParam();
    EXPECT_EQ(FormatElapsedSeconds(c.ms, c.decimals).toStdString(), c.text);
}

// Zeros are kept on both sides of the point: 7 ms at three decimals is "0.007", and 120040 ms at
// one decimal is "120.0".
INSTANTIATE_TEST_SUITE_P(Cases, FormatElapsed,
                         ::testing::Values(FormatCase{12300, 1, "12.3"}, FormatCase{0, 1, "0.0"},
                                           FormatCase{131250, 3, "131.250"}, FormatCase{7, 3, "0.007"},
                                           FormatCase{120040, 1, "120.0"}));

TEST(TimeOfDay, WithinOneDayAndInHundredths)
{
    const std::int32_t now = TimeOfDayMs();
    EXPECT_GE(now, 0);
    EXPECT_LT(now, MsPerDay);
    EXPECT_EQ(now % 10, 0);
}

TEST(FinalAddressLine, SixUpperCaseHexDigitsOfTheLow24Bits)
{
    const struct
    {
        // Bits above the low 24 are dropped, so 0x01ABCDEF prints as ABCDEF, while small values
        // are padded to six digits.
        std::uint32_t address;
        const char* line;
    } cases[] = {{0x123456, "Final address=$123456"},
                 {0x01ABCDEF, "Final address=$ABCDEF"},
                 {0, "Final address=$000000"},
                 {0x800000, "Final address=$800000"}};
    for (const auto& c : cases)
        EXPECT_EQ(kelvane::dialogs::FinalAddressLine(c.address).toStdString(), c.line);
}

} // namespace
