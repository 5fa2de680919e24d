// The record encoder against hand-assembled bytes, and the expected-sample oracle against
// hand-computed engineering values.
#include <cmath>

#include <gtest/gtest.h>

#include "PtyClient.h"
#include "RecordFormat.h"
#include "Scenarios.h"

using namespace kelvane::sim;
using simtest::hex;

namespace {

using Kind = TemperatureField::Kind;

// Checks both directions of the record format: samples to bytes through the encoder, and samples
// to physical values through the oracle. The small builders nest, each taking a sample by value
// and returning it with one more group of fields set, so a table row reads as one expression. The
// encoding tables run each row through encodeRecording, which yields either bytes and an empty
// error or no bytes and an error text. The remaining tests cover what carries over from one record
// to the next: the last tick, axis values, temperature and the roll angle.
EncodedSample at(std::int32_t tick, TimeKind kind = TimeKind::Auto)
{
    EncodedSample s;
    s.tick = tick;
    s.timeKind = kind;
    return s;
}

EncodedSample withTemp(EncodedSample s, Kind kind, std::int16_t value)
{
    s.temperature = TemperatureField{kind, value};
    return s;
}

// An axis passed as nullopt is absent from the record, which differs from a stored zero: its flag
// bit stays clear and no byte is written.
EncodedSample withAxes(EncodedSample s, std::optional<std::int8_t> x, std::optional<std::int8_t> y,
                       std::optional<std::int8_t> z)
{
    s.accX = x;
    s.accY = y;
    s.accZ = z;
    return s;
}

EncodedSample withBattery(EncodedSample s, std::uint8_t raw)
{
    s.battery = raw;
    return s;
}

// A formatByte of nullopt means format 0, whose recordings have no leading format byte and begin
// directly with the first record's flags.
struct EncodeCase
{
    const char* name;
    std::optional<std::uint8_t> formatByte;
    std::vector<EncodedSample> samples;
    const char* bytes;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(EncodeTest, WritesTheRecordBytes)
{
    const EncodeCase& c = GetParam();
    QString error;
    // Compared as spaced hex text, so that a failure prints both byte strings readably.
    EXPECT_EQ(encodeRecording(c.samples, c.formatByte, &error).toHex(' '), hex(c.bytes).toHex(' '));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

const std::uint8_t F1 = 1;

// The two top flag bits choose the time: 00 an 8-bit delta, 01 a 16-bit delta, 10 and 11 an
// absolute tick. Bits 0 to 2 announce X, Y and Z, bit 3 a temperature, bit 4 that it is absolute,
// bit 5 the battery. So BF is an absolute tick with every field, and 08 19 10 is 25 ticks later
// with the temperature up by 16. Multi-byte values go low byte first, and deltas are taken modulo
// 2^32, so 0x7FFFFFFF to 0x80000000 is 1.
INSTANTIATE_TEST_SUITE_P(
    FieldKinds, EncodeTest,
    ::testing::Values(
        EncodeCase{"WorkedExample", F1, workedExampleSamples(), "01 BF 00 00 00 00 04 FC 20 00 18 C8 08 19 10"},
        EncodeCase{"Delta8", F1, {at(0), at(255)}, "01 80 00 00 00 00 00 FF"},
        EncodeCase{"Delta16", F1, {at(0), at(256), at(256 + 0xFFFF)}, "01 80 00 00 00 00 40 00 01 40 FF FF"},
        EncodeCase{"GapBeyond16BitsGoesAbsolute", F1, {at(0), at(65536)}, "01 80 00 00 00 00 80 00 00 01 00"},
        EncodeCase{"AbsoluteWithBits11", F1, {at(0x01020304, TimeKind::AbsoluteAlt)}, "01 C0 04 03 02 01"},
        EncodeCase{"ForcedAbsoluteOnSmallDelta", F1, {at(0), at(1, TimeKind::Absolute)}, "01 80 00 00 00 00 80 01 00 00 00"},
        EncodeCase{"NegativeAbsoluteTick", F1, {at(-2)}, "01 80 FE FF FF FF"},
        EncodeCase{"DeltaAcross32BitWrap", F1, {at(0x7FFFFFFF), at(std::int32_t(0x80000000u))}, "01 80 FF FF FF 7F 00 01"},
        EncodeCase{"FirstRecordAsDelta", F1, {at(7, TimeKind::Delta8)}, "01 00 07"},
        EncodeCase{"AbsoluteTemperature", F1, {withTemp(at(0), Kind::Absolute, -300)}, "01 98 00 00 00 00 D4 FE"},
        EncodeCase{"RelativeTemperature",
                   F1,
                   {withTemp(at(0), Kind::Absolute, 0x0100), withTemp(at(1), Kind::Relative, -5)},
                   "01 98 00 00 00 00 00 01 08 01 FB"},
        EncodeCase{"SingleAxes",
                   F1,
                   {withAxes(at(3, TimeKind::Delta8), std::nullopt, -128, std::nullopt),
                    withAxes(at(4), 127, std::nullopt, std::nullopt), withAxes(at(5), std::nullopt, std::nullopt, -1)},
                   "01 02 03 80 01 01 7F 04 01 FF"},
        EncodeCase{"BatteryInFormat1", F1, {withBattery(at(0, TimeKind::Delta8), 0xC8)}, "01 20 00 C8"},
        EncodeCase{"BatteryFlagOnlyInFormat2", std::uint8_t(2), {withBattery(at(0, TimeKind::Delta8), 0xC8)}, "02 20 00"},
        EncodeCase{"FormatZeroStartsWithFlagsFF",
                   std::nullopt,
                   {withTemp(withAxes(at(7), 1, 2, 3), Kind::Absolute, 0x0A0B), withBattery(at(8), 5)},
                   "FF 07 00 00 00 01 02 03 0B 0A 20 01"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase
{
    const char* name;
    std::optional<std::uint8_t> formatByte;
    std::vector<EncodedSample> samples;
};

class RefusedTest : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(RefusedTest, ReportsAndWritesNothing)
{
    QString error;
    EXPECT_TRUE(encodeRecording(GetParam().samples, GetParam().formatByte, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// Most rows sit one past a limit: 256 for one byte, 65536 for two, 128 for a signed byte. Format 0
// needs a complete first record with an absolute temperature, because its first flags byte is FF.
// That is also why FF can't serve as a format byte: a reader would take it for those flags.
INSTANTIATE_TEST_SUITE_P(
    Encoder, RefusedTest,
    ::testing::Values(
        RefusedCase{"Delta8TooLarge", F1, {at(0), at(256, TimeKind::Delta8)}},
        RefusedCase{"Delta16TooLarge", F1, {at(0), at(65536, TimeKind::Delta16)}},
        RefusedCase{"RelativeTemperatureTooLarge", F1, {at(0), withTemp(at(1), Kind::Relative, 128)}},
        RefusedCase{"FormatZeroWithIncompleteFirstRecord", std::nullopt, {withAxes(at(0), 1, 2, std::nullopt)}},
        RefusedCase{"FormatZeroWithRelativeFirstTemperature",
                    std::nullopt,
                    {withTemp(withAxes(at(0), 1, 2, 3), Kind::Relative, 1)}},
        RefusedCase{"FormatByteFF", std::uint8_t(0xFF), {at(0)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordEncoder, RefusedRecordLeavesTheStateAlone)
{
    RecordEncoder encoder;
    ASSERT_TRUE(encoder.append(at(0)));
    EXPECT_FALSE(encoder.append(at(300, TimeKind::Delta8)));
    // The delta is 0A, counted from tick 0, the last accepted record; the refused tick 300 must
    // not have become the base.
    ASSERT_TRUE(encoder.append(at(10)));
    EXPECT_EQ(encoder.bytes(), hex("01 80 00 00 00 00 00 0A"));
    EXPECT_EQ(encoder.recordCount(), 2);
}

TEST(ExpectedSamples, WorkedExampleGivesTheDocumentedValues)
{
    const auto e = expectedSamples(workedExampleSamples(), 1);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].tick, 0);
    // One count is 0.31392, so X = 4 gives 1.25568 and Z = 32 gives 10.04544. Temperature is
    // 0.0040625 a count: 6144 gives 24.96, and the later +16 gives 25.025. Battery is raw / 255 *
    // 4.096.
    EXPECT_NEAR(e[0].accX, 1.25568, 1e-9);
    EXPECT_NEAR(e[0].accY, -1.25568, 1e-9);
    EXPECT_NEAR(e[0].accZ, 10.04544, 1e-9);
    EXPECT_NEAR(e[0].temp, 24.96, 1e-9);
    ASSERT_TRUE(e[0].vbat);
    EXPECT_NEAR(*e[0].vbat, 3.2125490, 1e-7);
    // Roll is atan2(Y, Z), here atan2(-4, 32); pitch is X against the length of Y and Z together,
    // 4 against sqrt(1040).
    EXPECT_NEAR(e[0].roll, -7.1250163, 1e-7);
    EXPECT_NEAR(e[0].pitch, 7.0705551, 1e-7);

    EXPECT_EQ(e[1].tick, 25);
    // Exact equality is right here: the second record stores no axes, so the values are carried
    // over, not measured anew.
    EXPECT_EQ(e[1].accX, e[0].accX);
    EXPECT_EQ(e[1].accZ, e[0].accZ);
    EXPECT_NEAR(e[1].temp, 25.025, 1e-9);
    EXPECT_FALSE(e[1].vbat);
    EXPECT_EQ(e[1].roll, e[0].roll);
    EXPECT_EQ(e[1].pitch, e[0].pitch);
}

TEST(ExpectedSamples, RollIsUnwrappedAcross180Degrees)
{
    const std::vector<EncodedSample> samples = {
        withTemp(withAxes(at(0), 0, 1, -32), Kind::Absolute, 0),
        withAxes(at(1), std::nullopt, -1, std::nullopt),
        withAxes(at(2), std::nullopt, 1, std::nullopt),
    };
    const auto e = expectedSamples(samples, 1);
    EXPECT_NEAR(e[0].roll, 178.21, 0.005);
    // atan2(-1, -32) alone is -178.21; adding 360 keeps the step from 178.21 small instead of
    // jumping almost a full turn.
    EXPECT_NEAR(e[1].roll, 181.79, 0.005);
    EXPECT_NEAR(e[2].roll, 178.21, 0.005);
}

TEST(ExpectedSamples, BatteryOnlyInFormat1AndTemperatureChangesStartFromZero)
{
    // With no earlier temperature the change of -16 counts from 0, giving -16 * 0.0040625 =
    // -0.065.
    const std::vector<EncodedSample> samples = {withBattery(withTemp(at(0), Kind::Relative, -16), 255)};
    EXPECT_NEAR(expectedSamples(samples, 1)[0].vbat.value_or(0), 4.096, 1e-12);
    EXPECT_FALSE(expectedSamples(samples, 0)[0].vbat);
    EXPECT_NEAR(expectedSamples(samples, 0)[0].temp, -0.065, 1e-12);
}

} // namespace
