// The storing rule and the long-recording generator.
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "Recorder.h"

using namespace kelvane::sim;

namespace {

using Kind = TemperatureField::Kind;

// Tests the recorder at two scales: single readings fed by hand, and whole recordings made by the
// generator. ThresholdRecorder keeps the last stored values between calls, so the steps of a test
// must be fed in tick order and each result depends on the ones before. The generator's bytes are
// decoded again by a small independent reader and compared with the records and expected samples
// returned beside them, so an error in one of the three shows up as a disagreement.
Reading reading(std::int16_t x, std::int16_t y, std::int16_t z, std::int16_t t, std::uint8_t b)
{
    return Reading{x, y, z, t, b};
}

struct Step
{
    std::int32_t tick;
    Reading in;
    bool stored;
    const char* fields; // letters of the fields stored: x y z t(relative) T(absolute) b, A = absolute time
};

// Letters come out in a fixed order, A, x, y, z, T or t, b, and the strings in the step table must
// keep to it.
std::string describe(const EncodedSample& s)
{
    std::string out;
    if (s.timeKind == TimeKind::Absolute || s.timeKind == TimeKind::AbsoluteAlt)
        out += 'A';
    if (s.accX)
        out += 'x';
    if (s.accY)
        out += 'y';
    if (s.accZ)
        out += 'z';
    if (s.temperature)
        out += s.temperature->kind == Kind::Absolute ? 'T' : 't';
    if (s.battery)
        out += 'b';
    return out;
}

// A value is stored only when it differs from its last stored value by more than the threshold:
// 100 against 0 is not enough, 101 is. A temperature change beyond a signed byte is stored
// absolute, as 5300 - 5011 = 289. A gap of 0x10000 ticks no longer fits a 16-bit delta, and the
// record is then written complete, with even the unchanged X.
TEST(ThresholdRecorder, StoresWhatMovedBeyondItsThreshold)
{
    RecorderSettings settings;
    settings.waitTicks = 3;
    settings.accThreshold = 100;
    settings.tempThreshold = 10;
    ThresholdRecorder recorder(settings);
    const Step steps[] = {
        {0, reading(0, 0, 8000, 5000, 200), false, ""},                  // waiting
        {2, reading(900, 0, 8000, 5000, 200), false, ""},                // still waiting
        {3, reading(0, 0, 8000, 5000, 200), true, "AxyzTb"},             // first stored sample is complete
        {4, reading(100, -100, 8000, 5010, 200), false, ""},             // exactly at the thresholds
        {5, reading(101, 0, 8000, 5000, 200), true, "x"},                // X moved by 101
        {6, reading(101, 0, 8000, 5011, 201), true, "tb"},               // temperature +11, battery changed
        {7, reading(101, 0, 8000, 5300, 201), true, "T"},                // +289 does not fit a signed byte
        {8, reading(101, 0, 7800, 5300, 190), true, "zb"},               // Z moved; battery rides along
        {8 + 0x10000, reading(0, 300, 7800, 5300, 190), true, "AxyzTb"}, // after a long gap: complete
    };
    // One recorder takes all the steps, so inserting or reordering a row changes what the later
    // rows are compared against.
    for (const Step& s : steps) {
        const auto record = recorder.feed(s.tick, s.in);
        ASSERT_EQ(record.has_value(), s.stored) << "tick " << s.tick;
        if (record) {
            EXPECT_EQ(record->tick, s.tick);
            EXPECT_EQ(describe(*record), s.fields) << "tick " << s.tick;
        }
    }
}

TEST(ThresholdRecorder, StoresHighBytesAndTemperatureChanges)
{
    RecorderSettings settings;
    settings.waitTicks = 0;
    settings.accThreshold = 10;
    settings.tempThreshold = 0;
    ThresholdRecorder recorder(settings);
    const auto first = recorder.feed(0, reading(-1, 256, 8191, -20, 1));
    ASSERT_TRUE(first);
    // An axis keeps only the high byte of its 16-bit reading, rounding down: -1 is 0xFFFF and
    // stays -1, where dividing by 256 would give 0; 8191 is 0x1FFF and gives 0x1F, or 31.
    EXPECT_EQ(*first->accX, -1);
    EXPECT_EQ(*first->accY, 1);
    EXPECT_EQ(*first->accZ, 31);
    EXPECT_EQ(first->temperature->value, -20);
    const auto second = recorder.feed(1, reading(-1, 256, 8191, -27, 1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->temperature->kind, Kind::Relative);
    // With a threshold of 0 a change of one count would already do; -27 after -20 is stored as the
    // difference, -7.
    EXPECT_EQ(second->temperature->value, -7);
}

TEST(ThresholdRecorder, FormatZeroStoresNoBattery)
{
    RecorderSettings settings;
    settings.waitTicks = 0;
    settings.format = 0;
    ThresholdRecorder recorder(settings);
    const auto first = recorder.feed(0, reading(0, 0, 8000, 0, 100));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->battery);
    // Format 0 has to open with flags FF, whose two top bits are both set, so the first record
    // needs the alternate absolute time.
    EXPECT_EQ(first->timeKind, TimeKind::AbsoluteAlt);
}

// Reads the bytes back with the record layout, to check that generator, records and bytes agree.
std::vector<EncodedSample> parse(const QByteArray& bytes, int* format)
{
    std::vector<EncodedSample> out;
    int i = 0;
    *format = 0;
    // FF can't be a format byte, so it marks format 0. It is left unread here because it is
    // already the first record's flags.
    if (std::uint8_t(bytes[0]) != 0xFF)
        *format = std::uint8_t(bytes[i++]);
    std::int32_t tick = 0;
    const auto u8 = [&] { return std::uint8_t(bytes[i++]); };
    while (i < bytes.size()) {
        const std::uint8_t flags = u8();
        EncodedSample s;
        switch (flags >> 6) {
        case 0:
            tick += u8();
            s.timeKind = TimeKind::Delta8;
            break;
        case 1: {
            // The low byte is read in its own statement because C++ does not fix the order in
            // which the two operands of | are evaluated, and both reads move i.
            const int lo = u8();
            tick += lo | (u8() << 8);
            s.timeKind = TimeKind::Delta16;
            break;
        }
        default: {
            // Assembled unsigned, so that shifting a byte into the top bit is well defined, then
            // converted to the signed tick. Both absolute forms, 10 and 11, land here and are
            // reported as Absolute.
            std::uint32_t v = 0;
            for (int k = 0; k < 4; ++k)
                v |= std::uint32_t(u8()) << (8 * k);
            tick = std::int32_t(v);
            s.timeKind = TimeKind::Absolute;
        }
        }
        s.tick = tick;
        if (flags & 1)
            s.accX = std::int8_t(u8());
        if (flags & 2)
            s.accY = std::int8_t(u8());
        if (flags & 4)
            s.accZ = std::int8_t(u8());
        if (flags & 8) {
            if (flags & 16) {
                const int lo = u8();
                s.temperature = TemperatureField{Kind::Absolute, std::int16_t(lo | (u8() << 8))};
            } else
                s.temperature = TemperatureField{Kind::Relative, std::int8_t(u8())};
        }
        // The flag alone is not enough: format 0 sets it in its opening FF without a battery byte
        // following, and reading one would shift everything after it.
        if ((flags & 32) && *format == 1)
            s.battery = u8();
        out.push_back(s);
    }
    return out;
}

TEST(GenerateRecording, IsDeterministicPerSeed)
{
    GeneratorOptions o;
    o.targetBytes = 4096;
    const auto a = generateRecording(o);
    const auto b = generateRecording(o);
    o.seed = 2;
    const auto c = generateRecording(o);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.samplesTaken, b.samplesTaken);
    EXPECT_NE(a.bytes, c.bytes);
}

// The skipping of quiet stretches is a shortcut and must not show: bytes and sample count have to
// match those of the run that works through every tick.
TEST(GenerateRecording, SkippingStillStretchesChangesNothing)
{
    GeneratorOptions o;
    o.seed = 3;
    o.targetBytes = 24 * 1024;
    o.keepSamples = false;
    const auto fast = generateRecording(o);
    o.skipQuiet = false;
    const auto slow = generateRecording(o);
    EXPECT_EQ(fast.bytes, slow.bytes);
    EXPECT_EQ(fast.samplesTaken, slow.samplesTaken);
}

TEST(GenerateRecording, BytesRecordsAndExpectedSamplesAgreeAndUseEveryFieldKind)
{
    GeneratorOptions o;
    o.seed = 7;
    o.targetBytes = 96 * 1024;
    const GeneratedRecording rec = generateRecording(o);
    ASSERT_GE(rec.bytes.size(), o.targetBytes);
    // The longest record is 11 bytes: flags 1, tick 4, axes 3, temperature 2, battery 1. Stopping
    // with the record that reaches the target therefore overshoots by 10 at most.
    EXPECT_LT(rec.bytes.size(), o.targetBytes + 12);
    ASSERT_EQ(rec.records.size(), rec.expected.size());
    // Ticks count from 0, so a record at tick n means that at least n + 1 samples were taken.
    EXPECT_GT(rec.samplesTaken, std::uint32_t(rec.records.back().tick));
    EXPECT_EQ(rec.records.front().tick, o.settings.waitTicks);

    int format = -1;
    const auto parsed = parse(rec.bytes, &format);
    EXPECT_EQ(format, 1);
    ASSERT_EQ(parsed.size(), rec.records.size());
    std::set<char> kinds;
    bool rollLeftRange = false;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const EncodedSample& p = parsed[i];
        const EncodedSample& r = rec.records[i];
        ASSERT_EQ(p.tick, r.tick) << i;
        ASSERT_EQ(p.accX, r.accX) << i;
        ASSERT_EQ(p.accZ, r.accZ) << i;
        ASSERT_EQ(p.temperature.has_value(), r.temperature.has_value()) << i;
        if (p.temperature) {
            ASSERT_EQ(p.temperature->value, r.temperature->value) << i;
            kinds.insert(i > 0 && p.temperature->kind == Kind::Absolute ? 'T' : 't');
        }
        ASSERT_EQ(p.battery, r.battery) << i;
        EXPECT_EQ(rec.expected[i].tick, r.tick);
        EXPECT_EQ(rec.expected[i].vbat.has_value(), r.battery.has_value());
        // The first record is complete and absolute by rule, so its time and battery would say
        // nothing about what the generator produces later.
        if (i > 0) {
            kinds.insert(p.timeKind == TimeKind::Delta8 ? '8' : p.timeKind == TimeKind::Delta16 ? 'W' : 'A');
            if (p.battery)
                kinds.insert('b');
        }
        // atan2 alone stays within 180 degrees either way; only unwrapping across a turn takes
        // roll beyond that. Pitch has no such continuation.
        rollLeftRange |= std::abs(rec.expected[i].roll) > 180;
        EXPECT_LE(std::abs(rec.expected[i].pitch), 90);
    }
    EXPECT_EQ(kinds, (std::set<char>{'8', 'W', 'A', 't', 'T', 'b'}));
    EXPECT_TRUE(rollLeftRange) << "the recording should turn the logger over at least once";
}

TEST(GenerateRecording, FormatZeroHasNoFormatByteAndNoBatteryBytes)
{
    GeneratorOptions o;
    o.targetBytes = 2048;
    o.settings.format = 0;
    const GeneratedRecording rec = generateRecording(o);
    EXPECT_EQ(std::uint8_t(rec.bytes[0]), 0xFF);
    int format = -1;
    const auto parsed = parse(rec.bytes, &format);
    EXPECT_EQ(format, 0);
    EXPECT_EQ(parsed.size(), rec.records.size());
    for (const auto& e : rec.expected)
        EXPECT_FALSE(e.vbat);
}

// The tick limit must win: at one record a tick and 11 bytes a record, 5000 ticks give about
// 55,000 bytes, far below the 1 MiB target. The count covers samples taken, stored or not.
TEST(GenerateRecording, MaxTicksStopsEarly)
{
    GeneratorOptions o;
    o.maxTicks = 5000;
    o.targetBytes = 1 << 20;
    const GeneratedRecording rec = generateRecording(o);
    EXPECT_EQ(rec.samplesTaken, 5000u);
    EXPECT_LT(rec.bytes.size(), o.targetBytes);
}

} // namespace
