// User units to device units, rounding, and time stamps as dates.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Brevix_API.h"

namespace api = Brevix_API;
using Stamp = kelvane::platform::LoggerTimeStamp;

namespace {

TEST(Conversions, RoundHalfEven)
{
    // 62.5 and 187.5 are exact ties that go to the even neighbour, down to 62 and up to 188, while
    // 2.4999 and -2.5001 lie just off a tie and go to the nearest integer. 1e15 + 0.5 is still
    // exact in a double, so it is a real tie too.
    const std::pair<double, double> cases[] = {
        {0.5, 0.0},   {1.5, 2.0},     {2.5, 2.0},    {-0.5, 0.0},     {-1.5, -2.0},       {-2.5, -2.0},
        {62.5, 62.0}, {187.5, 188.0}, {2.4999, 2.0}, {-2.5001, -3.0}, {1e15 + 0.5, 1e15},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(api::RoundHalfEven(in), out) << in;
}

TEST(Conversions, WaitTimeMinutesToTicks)
{
    // One minute is 750 ticks, and the result is never below 16. 0.03 minutes is 22.5 ticks, a tie
    // that goes to 22. 90 minutes is 67500 ticks, which leaves 67500 - 65536 = 1964, and 87.4
    // minutes leaves 14, which the minimum raises to 16. A negative time gives the minimum, not a
    // wrapped word.
    const std::pair<double, int> cases[] = {
        {0, 16},
        {0.01, 16},
        {0.02, 16},
        {0.03, 22},
        {-5, 16},
        {1, 750},
        {30, 22500},
        {87, 65250},
        {87.38, 65535},
        {90, 1964},
        {std::numeric_limits<double>::quiet_NaN(), 16},
        // The low word first, then the minimum: 32768 minutes is 0x1770000 ticks, low word 0.
        {32768, 16},
        {87.4, 16},
        {88, 464},
    };
    for (const auto& [minutes, ticks] : cases)
        EXPECT_EQ(api::WaitTimeToTicks(minutes), ticks) << minutes;
}

TEST(Conversions, AccThresholdToCounts)
{
    // A count is 0.00981 / 8, so 1.00 is 815.49 counts and rounds to 815. The result is an
    // unsigned word: -1.00 comes back as 64721, and 100 (81549 counts) loses its upper bits
    // without being clamped.
    const std::pair<double, int> cases[] = {
        {1.00, 815}, {0, 0}, {0.1, 82}, {9.81, 8000}, {-1.00, 0x10000 - 815}, {100, 81549 - 65536},
    };
    for (const auto& [acc, counts] : cases)
        EXPECT_EQ(api::AccThresholdToCounts(acc), counts) << acc;
}

TEST(Conversions, TempThresholdToCounts)
{
    const std::pair<double, int> cases[] = {
        {0.10, 25}, {0, 0}, {1.0, 246}, {0.5, 123}, {-0.10, 0x10000 - 25},
    };
    for (const auto& [temp, counts] : cases)
        EXPECT_EQ(api::TempThresholdToCounts(temp), counts) << temp;
}

TEST(Conversions, CalibrationWordKeepsTheLow16Bits)
{
    // The value is scaled by 1000 and rounded half to even, so 0.0625 gives 62.5 and then 62.
    // Unlike the thresholds, the word is signed: 32.768 becomes 32768, which reads back as -32768.
    const std::pair<double, int> cases[] = {
        {0.0625, 62}, {0.1875, 188}, {-0.5, -500}, {1.0, 1000}, {32.767, 32767}, {32.768, -32768}, {-1.25, -1250},
    };
    for (const auto& [value, word] : cases)
        EXPECT_EQ(api::CalibrationWord(value), word) << value;
}

TEST(Conversions, DeviceUnits)
{
    EXPECT_DOUBLE_EQ(api::AccCountsToMs2(1024), 1.25568);
    EXPECT_DOUBLE_EQ(api::TempCountsToCelsius(6144), 24.96);
    EXPECT_NEAR(api::BatteryCountsToVolts(200), 3.2125490, 1e-7);
}

// Every count the logger can send converts to the same bits as the formula the readouts and
// the decoder always used, in its own order: a file written before and after must not differ.
TEST(Conversions, DeviceUnitsKeepEveryBitOfTheirFormulas)
{
    // The comparison is exact because floating-point products depend on their order: folding
    // 0.00981 * 0.125 into one constant could change the last bit of some counts.
    for (int count = -32768; count <= 32767; ++count) {
        ASSERT_EQ(api::AccCountsToMs2(count), count * 0.00981 * 0.125) << count;
        ASSERT_EQ(api::TempCountsToCelsius(count), count * 0.065 * 0.0625) << count;
    }
    for (int raw = 0; raw <= 255; ++raw) {
        ASSERT_EQ(api::BatteryCountsToVolts(raw), raw / 255.0 * 2.048 * 2) << raw;
        // The fraction is rounded to float before it is widened, so its bits can differ from raw /
        // 255.0 computed in double.
        const float fraction = static_cast<float>(raw) / 255.0f;
        ASSERT_EQ(api::BatteryFractionToVolts(fraction), static_cast<double>(fraction) * 2.048 * 2.0) << raw;
    }
    for (int hundredths = -100000; hundredths <= 100000; hundredths += 7) {
        const double value = hundredths / 100.0;
        // The threshold passes through float before the division, which can move a value near a
        // tie to the other count. The range of -1000 to 1000 also takes both conversions past 16
        // bits.
        const double a = static_cast<float>(value);
        ASSERT_EQ(api::AccThresholdToCounts(value), api::LowWord(api::RoundHalfEven(a / 0.00981 * 8))) << value;
        ASSERT_EQ(api::TempThresholdToCounts(value), api::LowWord(api::RoundHalfEven(a / 0.065 * 16))) << value;
    }
}

TEST(TimeStamps, ValidityOfDates)
{
    // Years run from 1 to 9999, and 24 hours, 60 minutes or 60 seconds are refused instead of
    // carried into the next unit.
    const std::pair<Stamp, bool> cases[] = {
        {{2024, 2, 29, 23, 59, 59}, true},
        {{2023, 2, 29, 0, 0, 0}, false},
        {{0, 1, 1, 0, 0, 0}, false},
        {{1, 1, 1, 0, 0, 0}, true},
        {{9999, 12, 31, 0, 0, 0}, true},
        {{10000, 1, 1, 0, 0, 0}, false},
        {{2024, 13, 1, 0, 0, 0}, false},
        {{2024, 4, 31, 0, 0, 0}, false},
        {{2024, 1, 0, 0, 0, 0}, false},
        {{2024, 1, 1, 24, 0, 0}, false},
        {{2024, 1, 1, 0, 60, 0}, false},
        {{2024, 1, 1, 0, 0, 60}, false},
        {{0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const auto& [stamp, valid] : cases) {
        SCOPED_TRACE(kelvane::platform::FormatTimeStamp(stamp).toStdString());
        // The three functions must agree on what a valid date is: both conversions return an empty
        // optional exactly when the check fails.
        EXPECT_EQ(api::IsValidTimeStamp(stamp), valid);
        EXPECT_EQ(api::TimeStampToDays(stamp).has_value(), valid);
        EXPECT_EQ(api::StampToInstant(stamp, QTimeZone::utc()).has_value(), valid);
    }
}

TEST(TimeStamps, DaysCountFrom1899_12_30)
{
    // Day 0 is 1899-12-30, so noon on 1900-01-01 is two whole days and a half, 2.5. The dates here
    // must be valid because the optional is dereferenced unchecked.
    EXPECT_EQ(*api::TimeStampToDays({1899, 12, 30, 0, 0, 0}), 0.0);
    EXPECT_EQ(*api::TimeStampToDays({1900, 1, 1, 12, 0, 0}), 2.5);
    EXPECT_EQ(*api::TimeStampToDays({2024, 3, 1, 6, 0, 0}), 45352.25);
    EXPECT_EQ(api::SecondsBetweenStamps({2024, 3, 1, 12, 0, 0}, {2024, 3, 1, 12, 10, 0}, nullptr, QTimeZone::utc()),
              600.0);
}

} // namespace
