#include <cmath>

#include <gtest/gtest.h>

#include "CalibrationInput.h"

namespace {

using namespace kelvane::dialogs;

struct ParseCase
{
    const char* text;
    FloatBounds bounds;
    bool accepted;
    float value; // when accepted
};

class ParseBounded : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseBounded, AcceptsOnlyNumbersWithinBounds)
{
    const auto& c = GetParam();
    const auto result = ParseBoundedFloat(QString::fromUtf8(c.text), c.bounds);
    ASSERT_EQ(result.has_value(), c.accepted) << c.text;
    if (c.accepted) {
        EXPECT_EQ(*result, c.value) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBounded,
    ::testing::Values(ParseCase{"0.8", AccScaleBounds, true, 0.8f}, ParseCase{"1.2", AccScaleBounds, true, 1.2f},
                      ParseCase{"1.1", AccScaleBounds, true, 1.1f}, ParseCase{"  1.05", AccScaleBounds, true, 1.05f},
                      ParseCase{"+1", AccScaleBounds, true, 1.0f}, ParseCase{"1e0", AccScaleBounds, true, 1.0f},
                      ParseCase{"1.21", AccScaleBounds, false, 0}, ParseCase{"0.79", AccScaleBounds, false, 0},
                      ParseCase{"abc", AccScaleBounds, false, 0}, ParseCase{"", AccScaleBounds, false, 0},
                      ParseCase{"1,1", AccScaleBounds, false, 0}, ParseCase{"nan", AccScaleBounds, false, 0},
                      ParseCase{"inf", AccOffsetBounds, false, 0}, ParseCase{"1.0x", AccScaleBounds, false, 0},
                      ParseCase{"-10", AccOffsetBounds, true, -10.0f}, ParseCase{"10.0001", AccOffsetBounds, false, 0},
                      ParseCase{".5", AccOffsetBounds, true, 0.5f}, ParseCase{"-2.5E-1", AccOffsetBounds, true, -0.25f},
                      ParseCase{"32.76", TempOffsetBounds, true, 32.76f},
                      ParseCase{"-32.76", TempOffsetBounds, true, -32.76f}, ParseCase{"32.77", TempOffsetBounds, false, 0},
                      ParseCase{"40", TempOffsetBounds, false, 0}, ParseCase{"1e40", AccOffsetBounds, false, 0}));

TEST(ParseBounded, AcceptedValueIsTheSinglePrecisionNumber)
{
    const auto value = ParseBoundedFloat(QStringLiteral("1.1"), AccScaleBounds);
    ASSERT_TRUE(value);
    EXPECT_NE(static_cast<double>(*value), 1.1);
    EXPECT_NEAR(static_cast<double>(*value), 1.10000002384, 1e-10);
}

TEST(BoundsMessage, TwoDecimalBounds)
{
    EXPECT_EQ(BoundsMessage(AccScaleBounds), "Please enter a value between 0.80 and 1.20");
    EXPECT_EQ(BoundsMessage(AccOffsetBounds), "Please enter a value between -10.00 and 10.00");
    EXPECT_EQ(BoundsMessage(TempOffsetBounds), "Please enter a value between -32.76 and 32.76");
}

TEST(TempOffsetBounds, FitTheLoggersSixteenBitRecord)
{
    // The record keeps thousandths in a signed 16-bit word.
    EXPECT_LE(std::lround(double(TempOffsetBounds.maximum) * 1000.0), 32767);
    EXPECT_GE(std::lround(double(TempOffsetBounds.minimum) * 1000.0), -32768);
}

struct ReadoutCase
{
    std::int16_t raw;
    double scale;
    double offset;
    const char* acc;
    const char* corrected;
};

class LiveAcc : public ::testing::TestWithParam<ReadoutCase>
{
};

TEST_P(LiveAcc, ScaleThenOffsetEveryAxis)
{
    const auto& c = GetParam();
    for (int axis = 0; axis < 3; ++axis) {
        LiveCalibration cal;
        cal.accScale[axis] = c.scale;
        cal.accOffset[axis] = c.offset;
        std::int16_t raw[3] = {0, 0, 0};
        raw[axis] = c.raw;
        const LiveReadout r = ComputeLiveReadout(raw[0], raw[1], raw[2], 0, cal);
        EXPECT_EQ(FormatFixed(r.acc[axis], 3).toStdString(), c.acc) << "axis " << axis;
        EXPECT_EQ(FormatFixed(r.accCorrected[axis], 3).toStdString(), c.corrected) << "axis " << axis;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveAcc,
    ::testing::Values(ReadoutCase{800, 1.0, 0.5, "0.981", "0.481"}, ReadoutCase{800, 1.0, 0.0, "0.981", "0.981"},
                      ReadoutCase{-8155, 1.0, 0.0, "-10.000", "-10.000"},
                      ReadoutCase{8155, 1.1, 1.0, "10.000", "10.000"}, ReadoutCase{32767, 1.0, 0.0, "40.181", "40.181"},
                      ReadoutCase{-32768, 0.8, -10.0, "-40.182", "-22.145"},
                      ReadoutCase{0, 1.0, 0.0001, "0.000", "0.000"}));

TEST(LiveTemp, RawAndCorrectedWithTwoDecimals)
{
    LiveCalibration cal;
    cal.tempOffset = 0.5;
    const LiveReadout r = ComputeLiveReadout(0, 0, 0, 3000, cal);
    EXPECT_EQ(FormatFixed(r.temp, 2), "12.19");
    EXPECT_EQ(FormatFixed(r.tempCorrected, 2), "11.69");
    EXPECT_FLOAT_EQ(r.temp, 12.1875f);
}

} // namespace
