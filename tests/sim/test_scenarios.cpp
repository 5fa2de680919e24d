// Ready-made logger states: plausible EEPROM, consistent counts, stamps and memory.
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include <QDateTime>

#include <gtest/gtest.h>

#include "LoggerDevice.h"
#include "PtyClient.h"
#include "Scenarios.h"

using namespace kelvane::sim;
using simtest::hex;

namespace {

// Puts a simulated logger into each ready-made state and reads it back through its EEPROM, flash
// and counters, which must tell one consistent story. A table says which parts each state should
// have, and one parameterised test checks them all. Further tests regenerate a stored recording
// from its seed, let a running one go on, and fill the memory to its end. The last test plays
// random flash operations on the device and on a plain array and compares the two. The fixed wall
// time keeps the stamps independent of the day the tests run.
const QDateTime Wall(QDate(2024, 3, 14), QTime(15, 9, 26));

// A stamp is seven bytes: year low byte first, month, day, hour, minute, second. Erased bytes read
// as month 255, which QDate rejects, so the result is an invalid QDateTime and not an error.
QDateTime stamp(const LoggerDevice& d, int address)
{
    const QByteArray b = d.readEeprom(address, 7);
    const int year = std::uint8_t(b[0]) | (std::uint8_t(b[1]) << 8);
    return QDateTime(QDate(year, std::uint8_t(b[2]), std::uint8_t(b[3])),
                     QTime(std::uint8_t(b[4]), std::uint8_t(b[5]), std::uint8_t(b[6])));
}

// One row describes what applyScenario should leave behind. The flags select the checks below, so
// a new scenario needs each of them set to match its memory, counts and stamps.
struct ScenarioCase
{
    Scenario scenario;
    const char* name;
    int mode;
    bool configured;  // ID, calibration, settings written
    bool recording;   // memory starts with a format-1 recording
    bool countsKnown; // counts describe the memory
    bool stopStamp;   // stop stamp is a valid date
};

class Scenarios : public ::testing::TestWithParam<ScenarioCase>
{
};

TEST_P(Scenarios, GiveAPlausibleLogger)
{
    const ScenarioCase& c = GetParam();
    EXPECT_EQ(scenarioName(c.scenario), QString::fromLatin1(c.name));
    EXPECT_EQ(scenarioFromName(QString::fromLatin1(c.name)), c.scenario);

    LoggerDevice d;
    applyScenario(d, c.scenario, LoggerDevice::Clock::now(), Wall);
    EXPECT_EQ(d.mode(), c.mode);
    EXPECT_EQ(d.statusByte() & 1, 1) << "external memory fitted";
    if (c.configured) {
        const QByteArray cal = d.readEeprom(eeprom::Calibration, 16);
        EXPECT_EQ(cal.mid(6, 2), hex("00 00")) << "valid calibration block";
        // E8 03 is 1000, low byte first.
        EXPECT_EQ(cal.mid(0, 2), hex("E8 03"));
        // The ID is padded with spaces to its full 16 bytes, with no terminating zero.
        EXPECT_EQ(d.readEeprom(eeprom::DeviceId, 16), QByteArray("BRX-2417        "));
        // Read as 16-bit numbers, low byte first, these are 750, 815 and 25.
        EXPECT_EQ(d.readEeprom(eeprom::WaitTime, 6), hex("EE 02 2F 03 19 00"));
        EXPECT_EQ(d.readEeprom(eeprom::OvFlag, 1), hex("00"));
        EXPECT_TRUE(stamp(d, eeprom::StartStamp).isValid());
        EXPECT_LE(stamp(d, eeprom::StartStamp), Wall);
        EXPECT_EQ(stamp(d, eeprom::StopStamp).isValid(), c.stopStamp);
    } else {
        // Nothing has been written, so the whole EEPROM reads as erased, FF in every byte.
        EXPECT_EQ(d.readEeprom(0, LoggerDevice::EepromSize), QByteArray(LoggerDevice::EepromSize, char(0xFF)));
    }
    EXPECT_EQ(d.readFlash(0, 1) == hex("01"), c.recording);
    if (!c.recording) {
        EXPECT_EQ(d.readFlash(0, 64), QByteArray(64, char(0xFF)));
    }
    // The byte count must end exactly where the data does: with 15 bytes stored, byte 14 is
    // written and byte 15 onwards is still erased.
    if (c.recording && c.countsKnown) {
        ASSERT_GT(d.bytesStored(), 1);
        EXPECT_NE(d.readFlash(d.bytesStored() - 1, 1), hex("FF"));
        EXPECT_EQ(d.readFlash(d.bytesStored(), 8), QByteArray(8, char(0xFF)));
    }
    // The recording is in the flash although both counts read zero, so the data can't be found by
    // the counts alone.
    if (c.recording && !c.countsKnown) {
        EXPECT_EQ(d.samplesTaken(), 0u);
        EXPECT_EQ(d.bytesStored(), 0);
    }
    // Stamps have whole seconds, so short runs are too coarse: 26 samples at 0.08 s are 2.08 s,
    // and 2 s / 26 gives 0.077, outside the tolerance. In mode 2 sampling is still going on, so no
    // stop stamp closes the run.
    if (c.stopStamp && d.samplesTaken() > 100 && c.mode == 1) {
        // The stamps fit the sample count at about 0.08 s a tick.
        const double period = stamp(d, eeprom::StartStamp).secsTo(stamp(d, eeprom::StopStamp)) / double(d.samplesTaken());
        EXPECT_NEAR(period, 0.08, 0.001);
    }
}

// GoogleTest accepts only letters, digits and underscores in parameter names, hence the replaced
// hyphens.
INSTANTIATE_TEST_SUITE_P(
    All, Scenarios,
    ::testing::Values(ScenarioCase{Scenario::Empty, "empty", 1, true, false, true, true},
                      ScenarioCase{Scenario::Blank, "blank", 1, false, false, true, false},
                      ScenarioCase{Scenario::Recording, "recording", 2, true, true, true, true},
                      ScenarioCase{Scenario::Stored, "stored", 1, true, true, true, true},
                      ScenarioCase{Scenario::WorkedExample, "worked-example", 1, true, true, true, true},
                      ScenarioCase{Scenario::BatteryDied, "battery-died", 1, true, true, false, false}),
    [](const auto& info) { return std::string(scenarioName(info.param.scenario).replace('-', '_').toStdString()); });

TEST(ScenarioNames, UnknownNameIsRefused)
{
    EXPECT_FALSE(scenarioFromName(QStringLiteral("nope")));
    // Pins the length of the list, so adding or removing a scenario means changing this number
    // too.
    EXPECT_EQ(scenarioNames().size(), 7);
}

TEST(ScenarioRecording, CanBeGeneratedAgainForItsExpectedSamples)
{
    LoggerDevice d;
    applyScenario(d, Scenario::Stored, LoggerDevice::Clock::now(), Wall, 5);
    // The same scenario and seed give the same generator options, so a test can obtain the
    // expected samples for a device's memory without the device keeping them.
    const GeneratedRecording rec = generateRecording(*scenarioRecording(Scenario::Stored, 5));
    EXPECT_EQ(d.readFlash(0, int(rec.bytes.size())), rec.bytes);
    EXPECT_EQ(d.bytesStored(), rec.bytes.size());
    EXPECT_EQ(d.samplesTaken(), rec.samplesTaken);
    EXPECT_FALSE(rec.expected.empty());
}

TEST(ScenarioRecording, WorkedExampleHoldsItsFifteenBytes)
{
    LoggerDevice d;
    applyScenario(d, Scenario::WorkedExample, LoggerDevice::Clock::now(), Wall);
    // Sixteen bytes are read for fifteen stored; the last must still be erased.
    EXPECT_EQ(d.readFlash(0, 16), hex("01 BF 00 00 00 00 04 FC 20 00 18 C8 08 19 10 FF"));
    EXPECT_EQ(d.bytesStored(), 15);
    // The last record is at tick 25, and counting starts at tick 0.
    EXPECT_EQ(d.samplesTaken(), 26u);
}

TEST(ScenarioRecording, RecordingGoesOnAsTimePasses)
{
    LoggerDevice d;
    const auto now = LoggerDevice::Clock::now();
    applyScenario(d, Scenario::Recording, now, Wall);
    EXPECT_EQ(d.samplesTaken(), 3000u);
    std::vector<OutFrame> out;
    d.advance(now + std::chrono::seconds(8), out, 0);
    // Eight seconds at 0.08 s a tick are 100 more samples. Time passing alone sends no frames.
    EXPECT_EQ(d.samplesTaken(), 3100u);
    EXPECT_TRUE(out.empty());
}

TEST(ScenarioRecording, FullMemoryStopsStoringAndRaisesOv)
{
    LoggerDevice d;
    const auto now = LoggerDevice::Clock::now();
    applyScenario(d, Scenario::Empty, now, Wall);
    // No waiting and zero thresholds make the logger store early and often, so the 40 free bytes
    // run out well within 200 ticks.
    d.writeEeprom(eeprom::WaitTime, hex("00 00"));
    d.writeEeprom(eeprom::AccThreshold, hex("00 00"));
    d.writeEeprom(eeprom::TempThreshold, hex("00 00"));
    // Nearly full: only a few records fit behind this.
    d.loadRecording(QByteArray(int(LoggerDevice::FlashSize - 40), char(0x5A)), 0);
    d.setMode(2, now);
    d.fastForward(200, now);
    EXPECT_LE(d.bytesStored(), LoggerDevice::FlashSize);
    EXPECT_GT(d.bytesStored(), LoggerDevice::FlashSize - 40);
    // Sampling goes on after the memory is full: all 200 samples are counted, though only the
    // first few could be stored.
    EXPECT_EQ(d.samplesTaken(), 200u);
    EXPECT_EQ(d.readEeprom(eeprom::OvFlag, 1), hex("01"));
}

// The flash against a plain 8 MiB array, for generated writes, programs, erases and loads at
// any address, wrapping ones included: every byte reads as the whole chip would hold it.
TEST(SimulatorFlash, ReadsAsAWholeChipWouldForGeneratedOperations)
{
    constexpr std::int64_t Size = LoggerDevice::FlashSize;
    for (int run = 0; run < 60; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Each run has its own seed, so a failing run, named by the trace, can be repeated alone.
        std::mt19937_64 random(0xF1A5000ULL + std::uint64_t(run));
        const auto pick = [&random](std::int64_t low, std::int64_t high) {
            return std::uniform_int_distribution<std::int64_t>(low, high)(random);
        };
        // Most at the ends of the chip, where the wrap and the written end are.
        const auto address = [&]() -> std::int64_t {
            // Addresses reach up to twice the chip's size, so some operations start beyond its end
            // and must wrap to the start.
            switch (pick(0, 2)) {
            case 0: return pick(0, 0xFFFF);
            case 1: return pick(Size - 0x10000, Size + 0x10000);
            default: return pick(0, 2 * Size);
            }
        };
        const auto bytes = [&] {
            // One block in four may be as long as 70000 bytes, more than 64 KiB; the rest stay
            // short. Empty blocks occur as well and must change nothing.
            QByteArray b(qsizetype(pick(0, 3) == 0 ? pick(0, 70000) : pick(0, 300)), Qt::Uninitialized);
            for (char& c : b)
                c = char(random());
            return b;
        };
        LoggerDevice device;
        // A new device has to read as erased, so the model starts with FF everywhere.
        std::vector<std::uint8_t> chip(std::size_t(Size), 0xFF);
        for (int op = pick(1, 30); op > 0; --op) {
            const std::int64_t at = address();
            switch (pick(0, 3)) {
            case 0: {
                const QByteArray b = bytes();
                device.writeFlash(at, b);
                for (qsizetype i = 0; i < b.size(); ++i)
                    chip[std::size_t((at + i) % Size)] = std::uint8_t(b[i]);
                break;
            }
            // Programming can only clear bits, which the AND models: 0x0F programmed over 0x3C
            // leaves 0x0C. A plain write, above, replaces the byte.
            case 1: {
                const QByteArray b = bytes();
                device.programFlash(at, b);
                for (qsizetype i = 0; i < b.size(); ++i)
                    chip[std::size_t((at + i) % Size)] &= std::uint8_t(b[i]);
                break;
            }
            case 2: {
                const std::int64_t size = pick(0, 0x30000);
                device.eraseFlash(at, size);
                // Erasing does not wrap, unlike writing: a range over the end is cut there, and
                // one starting beyond it erases nothing. The second clamp uses from as its lower
                // bound so that the range can't run backwards.
                const std::int64_t from = std::clamp<std::int64_t>(at, 0, Size);
                std::fill(chip.begin() + from, chip.begin() + std::clamp<std::int64_t>(at + size, from, Size), 0xFF);
                break;
            }
            default: {
                const QByteArray b = bytes();
                device.loadRecording(b, 0);
                // Loading replaces the whole chip: everything is erased first, then the bytes are
                // placed from address 0, so nothing of earlier operations survives behind them.
                std::fill(chip.begin(), chip.end(), 0xFF);
                std::copy(b.begin(), b.end(), chip.begin());
                break;
            }
            }
        }
        const auto expect = [&](std::int64_t from, int count) {
            from %= Size;
            const auto slice = [&chip](std::int64_t at, std::int64_t n) {
                return QByteArray(reinterpret_cast<const char*>(chip.data() + at), qsizetype(n));
            };
            // A read over the end is expected in two pieces: for 0x30000 bytes from Size -
            // 0x20000, the first 0x20000 come from the end and the other 0x10000 from address 0.
            const std::int64_t first = std::min<std::int64_t>(count, Size - from);
            const QByteArray want = slice(from, first) + slice(0, count - first);
            // A failed ASSERT leaves only this lambda, so the remaining ranges are still compared.
            ASSERT_EQ(device.readFlash(from, count), want) << "from " << from;
        };
        // Both ends are compared in long stretches, the second across the wrap; the short random
        // reads sample the rest without comparing all 8 MiB in each run.
        expect(0, 0x20000);
        expect(Size - 0x20000, 0x30000);
        for (int i = 0; i < 20; ++i)
            expect(pick(0, Size), 1024);
    }
}

} // namespace
