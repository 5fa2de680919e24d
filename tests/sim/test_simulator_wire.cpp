// The simulator answering real frames over a pseudo-terminal.
#include <memory>

#include <QSerialPort>

#include <gtest/gtest.h>

#include "PtyClient.h"
#include "Scenarios.h"
#include "Simulator.h"

using namespace kelvane::sim;
using simtest::frame;
using simtest::hex;
using simtest::PtyClient;

namespace {

// An upper limit for one expected answer: readFrame returns as soon as a frame is there, so a
// large value costs time only when a reply fails to come.
constexpr int ReplyTimeoutMs = 2000;

// The three long operations last 300 ms so that the tests can look at the line for 150 ms and
// still be inside them. Shortening them towards 150 would break the checks that nothing is sent
// before the work is done.
DeviceTiming fastTiming()
{
    DeviceTiming t;
    t.tickRateHz = 2000;
    t.liveIntervalMs = 5;
    t.eraseMs = 300;
    t.chipEraseMs = 300;
    t.memoryCheckMs = 300;
    t.resetMs = 20;
    return t;
}

// Each test gets its own simulator and a client on the other end of its pseudo-terminal. Requests
// go in through the client, and the results are checked twice where it matters: as frames on the
// line, and as state read directly from the simulator.
class SimulatorWire : public ::testing::Test
{
protected:
    // Returns void because the ASSERT macros can only be used in such functions. The client needs
    // the path that start() returns, so the simulator has to be running first.
    void startWith(Scenario scenario)
    {
        sim = std::make_unique<Simulator>(scenario);
        sim->setTiming(fastTiming());
        const QString path = sim->start();
        ASSERT_FALSE(path.isEmpty()) << sim->errorString().toStdString();
        client = std::make_unique<PtyClient>(path);
        ASSERT_TRUE(client->isOpen());
    }

    // Returns the next frame on the line, whatever its command code, and an empty array when none
    // comes in time. It doesn't match replies to requests, so frames still waiting from earlier
    // would be taken for the answer.
    QByteArray exchange(std::uint8_t cmd, const QByteArray& payload = {})
    {
        client->request(cmd, payload);
        return client->readFrame(ReplyTimeoutMs).value_or(QByteArray());
    }

    std::unique_ptr<Simulator> sim;
    // Declared after the simulator and so destroyed before it: the client closes its end while the
    // simulator still exists.
    std::unique_ptr<PtyClient> client;
};

struct ExactCase
{
    const char* name;
    std::uint8_t cmd;
    const char* payload;
    // The whole frame, from start byte to checksum, as hex text.
    const char* reply;
};

class ExactReplies : public SimulatorWire, public ::testing::WithParamInterface<ExactCase>
{
};

// The battery value is set here because GetVBat sends it back: 200 is the C8 in its expected
// reply. Both sides are compared as spaced hex so that a failure prints readable bytes.
TEST_P(ExactReplies, OnTheWorkedExampleLogger)
{
    startWith(Scenario::WorkedExample);
    sim->setBatteryRaw(200);
    EXPECT_EQ(exchange(GetParam().cmd, hex(GetParam().payload)).toHex(' '), hex(GetParam().reply).toHex(' '));
}

// A frame is AA, the command code, the total length, the payload and the low byte of the sum of
// all before it. For GetMode, AA + 04 + 05 + 01 = B4. FE is the acknowledgement and FF the
// refusal, whose payload byte is the error: 1 for an unused code, 3 for a bad argument. Addresses
// are little-endian, so "10 02 10" reads 16 bytes from EEPROM address 0x0210, and the reply is 3 +
// 16 + 1 = 20 (0x14) bytes long.
INSTANTIATE_TEST_SUITE_P(
    Commands, ExactReplies,
    ::testing::Values(
        ExactCase{"GetSampleCount", 2, "", "AA 02 0C 1A 00 00 00 0F 00 00 00 E1"},
        ExactCase{"GetMode", 4, "", "AA 04 05 01 B4"}, ExactCase{"SetModeIdle", 1, "01", "AA FE 04 AC"},
        ExactCase{"SetModeUnknown", 1, "03", "AA FF 05 03 B1"},
        ExactCase{"ReadDeviceId", 8, "10 02 10", "AA 08 14 42 52 58 2D 32 34 31 37 20 20 20 20 20 20 20 20 AD"},
        ExactCase{"ReadCalibration", 8, "00 00 10", "AA 08 14 E8 03 E8 03 E8 03 00 00 00 00 00 00 00 00 00 00 87"},
        ExactCase{"ReadOvFlag", 8, "30 02 01", "AA 08 05 00 B7"}, ExactCase{"WriteEeprom", 9, "30 02 00", "AA FE 04 AC"},
        ExactCase{"ReadExtMemory", 11, "01 00 00 00 04", "AA 0B 08 BF 00 00 00 7C"},
        ExactCase{"SettingsChanged", 10, "", "AA FE 04 AC"}, ExactCase{"GetExtMemoryStatus", 14, "", "AA 0E 05 00 BD"},
        ExactCase{"GetStatus", 15, "", "AA 0F 05 01 BF"}, ExactCase{"GetVBat", 18, "", "AA 12 05 C8 89"},
        ExactCase{"UnusedCode7", 7, "", "AA FF 05 01 AF"}, ExactCase{"BlockKindOutOfRange", 3, "03", "AA FF 05 03 B1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorWire, BadChecksumGetsNackAndIsNotCarriedOut)
{
    startWith(Scenario::Empty);
    QByteArray f = frame(1, hex("02"));
    // Only the checksum is changed. Code, length and payload stay valid, so the refusal with error
    // 2 can have no other cause.
    f[f.size() - 1] = char(f[f.size() - 1] + 1);
    client->send(QByteArray(1, '\0') + f);
    EXPECT_EQ(client->readFrame(ReplyTimeoutMs).value_or(QByteArray()), hex("AA FF 05 02 B0"));
    // Still idle (1): the request asked for mode 2, which must not be entered on a damaged frame.
    EXPECT_EQ(sim->mode(), 1);
    // A damaged frame is logged all the same, with its code and payload as received and checksumOk
    // false.
    ASSERT_EQ(sim->requests().size(), 1u);
    EXPECT_FALSE(sim->requests()[0].checksumOk);
    EXPECT_EQ(sim->requests()[0].cmd, 1);
    EXPECT_EQ(sim->requests()[0].payload, hex("02"));
}

struct GarbageCase
{
    const char* name;
    const char* before; // bytes sent ahead of a GetMode frame
};

class Garbage : public SimulatorWire, public ::testing::WithParamInterface<GarbageCase>
{
};

// The real frame is sent in two pieces, cut after its code byte, so the simulator must also join a
// frame that arrives in parts. The log must hold one request: skipped bytes don't count as one.
TEST_P(Garbage, IsSkippedAndTheFrameBehindItAnswered)
{
    startWith(Scenario::WorkedExample);
    const QByteArray f = frame(4);
    client->send(hex(GetParam().before) + f.left(2));
    client->send(f.mid(2));
    EXPECT_EQ(client->readFrame(ReplyTimeoutMs).value_or(QByteArray()), hex("AA 04 05 01 B4"));
    ASSERT_EQ(sim->requests().size(), 1u);
    EXPECT_EQ(sim->requests()[0].cmd, 4);
}

// A length of 2 can be rejected at once, since the shortest frame has 4 bytes. A length of C8 is
// possible and announces 200 bytes, of which only a few ever come.
INSTANTIATE_TEST_SUITE_P(Line, Garbage,
                         ::testing::Values(GarbageCase{"ZeroByte", "00"}, GarbageCase{"Noise", "13 FF 55 00 7E"},
                                           GarbageCase{"StartByteWithShortLength", "AA 01 02"},
                                           // A stray start byte whose length swallows the real frame: dropped once
                                           // the line stays quiet, then the frame behind it is found.
                                           GarbageCase{"StartByteWithLongLength", "AA 01 C8"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorWire, RequestsAreLoggedWithPayloads)
{
    startWith(Scenario::Empty);
    exchange(9, hex("10 02 41 42"));
    exchange(2);
    const auto log = sim->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].number, 1);
    EXPECT_EQ(log[0].cmd, 9);
    EXPECT_EQ(log[0].payload, hex("10 02 41 42"));
    EXPECT_EQ(log[1].cmd, 2);
    EXPECT_TRUE(log[1].payload.isEmpty());
    // Two bytes were written at 0x0210 (528), so "AB" is new and "X-" is what the EEPROM held
    // there before.
    EXPECT_EQ(sim->readEeprom(528, 4), QByteArray("ABX-"));
}

// Block reads of a 200-byte recording: 3 full blocks, then the tail.
TEST_F(SimulatorWire, BlockKindsFollowTheRecording)
{
    startWith(Scenario::Empty);
    QByteArray recording;
    for (int i = 0; i < 200; ++i)
        recording.append(char(i));
    sim->loadRecording(recording, 1000);
    // Cuts the 64 data bytes out of the reply, behind start byte, code and length. Kind 1 reads
    // the first block, 0 the one after the last read, and 2 the tail.
    const auto block = [&](std::uint8_t kind) { return exchange(3, QByteArray(1, char(kind))).mid(3, 64); };
    // 200 = 3 * 64 + 8, so the tail starts at 192 and holds 8 recorded bytes. The other 56 are
    // erased flash, which reads as FF.
    const QByteArray tail = recording.mid(192) + QByteArray(56, char(0xFF));
    EXPECT_EQ(block(1), recording.mid(0, 64));
    EXPECT_EQ(block(0), recording.mid(64, 64));
    EXPECT_EQ(block(0), recording.mid(128, 64));
    EXPECT_EQ(block(2), tail);
    EXPECT_EQ(block(0), QByteArray(64, char(0xFF))) << "after the tail the next block follows";
    // The tail does not depend on what was read before (a short recording asks for it first).
    EXPECT_EQ(block(1), recording.mid(0, 64));
    EXPECT_EQ(block(2), tail);
    EXPECT_EQ(exchange(3, hex("02")).size(), 68) << "replies are whole 64-byte blocks";
}

TEST_F(SimulatorWire, ShortRecordingIsReadWithKind2First)
{
    startWith(Scenario::WorkedExample);
    exchange(3, hex("01"));
    exchange(3, hex("00"));
    const QByteArray reply = exchange(3, hex("02"));
    // This recording has 15 bytes, the 0F in the GetSampleCount reply, so its tail begins at
    // address 0 although two blocks were read before. The sixteenth byte is already erased flash.
    EXPECT_EQ(reply.mid(3, 16), hex("01 BF 00 00 00 00 04 FC 20 00 18 C8 08 19 10 FF"));
}

TEST_F(SimulatorWire, EraseAcknowledgesOnlyWhenDoneAndHoldsLaterRequests)
{
    startWith(Scenario::WorkedExample);
    client->request(5);
    // Both requests are on the line before the erase ends. The counts in the second reply are
    // zero, which shows that it was worked out after the erase and not when the request came in.
    client->request(2); // sent during the erase: answered after the ACK
    EXPECT_TRUE(client->readQuiet(150).isEmpty()) << "no ACK while erasing";
    EXPECT_EQ(client->readFrame(ReplyTimeoutMs).value_or(QByteArray()), hex("AA FE 04 AC"));
    EXPECT_EQ(client->readFrame(ReplyTimeoutMs).value_or(QByteArray()), hex("AA 02 0C 00 00 00 00 00 00 00 00 B8"));
    EXPECT_EQ(sim->readFlash(0, 16), QByteArray(16, char(0xFF)));
}

// Unlike command 5, the chip erase is acknowledged at once and goes on in the background. The
// client has to poll command 14, whose status goes from 03 to 00.
TEST_F(SimulatorWire, ChipEraseSetsTheBusyBitUntilDone)
{
    startWith(Scenario::WorkedExample);
    EXPECT_EQ(exchange(13, hex("00 00 00 00 03")), hex("AA FE 04 AC"));
    EXPECT_EQ(exchange(14), hex("AA 0E 05 03 C0"));
    const auto deadline = simtest::Clock::now() + std::chrono::seconds(3);
    QByteArray status;
    // The status is read in the loop condition itself, so after the loop it holds the last answer.
    // The deadline ends the polling if the busy status never clears.
    while (simtest::Clock::now() < deadline && (status = exchange(14)) != hex("AA 0E 05 00 BD")) {
    }
    EXPECT_EQ(status, hex("AA 0E 05 00 BD"));
    EXPECT_EQ(sim->readFlash(0, 4), QByteArray(4, char(0xFF)));
    EXPECT_EQ(sim->bytesStored(), 0);
}

struct CheckCase
{
    const char* name;
    Scenario scenario;
    const char* reply;
};

class MemoryCheck : public SimulatorWire, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(MemoryCheck, RepliesWithTheFinalAddressWhenDone)
{
    startWith(GetParam().scenario);
    client->request(20);
    EXPECT_TRUE(client->readQuiet(150).isEmpty()) << "the result comes only when the check is done";
    EXPECT_EQ(client->readFrame(ReplyTimeoutMs).value_or(QByteArray()).toHex(' '), hex(GetParam().reply).toHex(' '));
}

// The address is little-endian: 00 00 80 00 is 0x800000, reached when the memory is empty. With
// data at address 0 the check ends there and reports 0.
INSTANTIATE_TEST_SUITE_P(Scenarios, MemoryCheck,
                         ::testing::Values(CheckCase{"EmptyMemory", Scenario::Empty, "AA 14 08 00 00 80 00 46"},
                                           CheckCase{"DataAtZero", Scenario::WorkedExample, "AA 14 08 00 00 00 00 C6"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorWire, MemoryTestWritesReadBackAndFlashOnlyClearsBits)
{
    startWith(Scenario::Empty);
    EXPECT_EQ(exchange(12, hex("00 00 01 00") + "TEST"), hex("AA FE 04 AC"));
    EXPECT_EQ(exchange(11, hex("00 00 01 00 04")).mid(3, 4), QByteArray("TEST"));
    // Writes 0F over the 'T' (0x54) without an erase. Programming can only turn ones into zeros,
    // so the cell becomes 0x54 & 0x0F = 0x04 and not 0x0F.
    exchange(12, hex("00 00 01 00 0F"));
    EXPECT_EQ(sim->readFlash(0x10000, 1), QByteArray(1, char('T' & 0x0F)));
}

TEST_F(SimulatorWire, LiveModeStreamsAndTheIdleAckTrailsALiveFrame)
{
    startWith(Scenario::Empty);
    DeviceTiming t = fastTiming();
    t.liveCountEvery = 3;
    sim->setTiming(t);
    // Four of the values appear in the live frame as little-endian 16-bit numbers: -8 is F8 FF, 16
    // is 10 00, 8000 is 40 1F and 5292 is AC 14.
    sim->setLiveSample(Reading{-8, 16, 8000, 5292, 0});
    EXPECT_EQ(exchange(1, hex("04")), hex("AA FE 04 AC"));
    int samples = 0, counts = 0;
    for (int i = 0; i < 6; ++i) {
        const QByteArray f = client->readFrame(ReplyTimeoutMs).value_or(QByteArray());
        if (f.size() > 1 && std::uint8_t(f[1]) == 4) {
            EXPECT_EQ(f, hex("AA 04 0C F8 FF 10 00 40 1F AC 14 E0"));
            ++samples;
        } else if (f.size() > 1 && std::uint8_t(f[1]) == 2) {
            EXPECT_EQ(f.size(), 12);
            ++counts;
        }
    }
    // Lower bounds, because the six frames may start anywhere in the cycle of samples and counts.
    EXPECT_GE(samples, 4);
    EXPECT_GE(counts, 1);
    EXPECT_EQ(sim->mode(), 4);

    client->request(1, hex("01"));
    // Skip what was streamed before the request; the ACK must come right behind a live frame.
    QByteArray previous, f;
    // Ends at the acknowledgement or, with an empty frame, at a time-out; the assertion below
    // tells the two apart. What remains in previous is the frame just ahead of the
    // acknowledgement.
    while ((f = client->readFrame(ReplyTimeoutMs).value_or(QByteArray())) != hex("AA FE 04 AC") && !f.isEmpty())
        previous = f;
    ASSERT_EQ(f, hex("AA FE 04 AC"));
    EXPECT_EQ(std::uint8_t(previous[1]), 4);
    EXPECT_EQ(sim->mode(), 1);
    // 50 ms is ten live intervals of 5 ms, enough for a stream that hadn't stopped to show itself.
    EXPECT_TRUE(client->readQuiet(50).isEmpty()) << "no live frames once idle";
}

TEST_F(SimulatorWire, RecordingAppendsRecordsWhileTimePasses)
{
    startWith(Scenario::Empty);
    // Wait 16 ticks, thresholds 0: every bit of sensor noise is stored.
    sim->writeEeprom(eeprom::WaitTime, hex("10 00 00 00 00 00"));
    EXPECT_EQ(exchange(1, hex("02")), hex("AA FE 04 AC"));
    const auto deadline = simtest::Clock::now() + std::chrono::seconds(5);
    // Asking for the counts paces the loop and also keeps requests coming while the recording
    // runs. The time limit ends it if samples stop being taken.
    while (sim->samplesTaken() < 200 && simtest::Clock::now() < deadline) {
        exchange(2);
    }
    // Recording must stop before the counts are read, or they could change between the direct
    // reads here and the reply compared with them below.
    EXPECT_EQ(exchange(1, hex("01")), hex("AA FE 04 AC"));
    const std::uint32_t samples = sim->samplesTaken();
    const std::int32_t bytes = sim->bytesStored();
    EXPECT_GE(samples, 200u);
    ASSERT_GT(bytes, 100);
    // Format byte, then a complete record at the end of the 16-tick wait.
    EXPECT_EQ(sim->readFlash(0, 6), hex("01 BF 10 00 00 00"));
    EXPECT_EQ(sim->readFlash(bytes, 4), QByteArray(4, char(0xFF)));
    const QByteArray counts = exchange(2);
    // The reply carries the sample count and then the byte count, 4 bytes each, low byte first.
    // The comparison uses the two variables' own memory, so it relies on a little-endian host.
    EXPECT_EQ(counts.mid(3, 8), QByteArray::fromRawData(reinterpret_cast<const char*>(&samples), 4)
                                    + QByteArray::fromRawData(reinterpret_cast<const char*>(&bytes), 4));
}

TEST_F(SimulatorWire, ResetLeavesLiveModeWithoutReply)
{
    startWith(Scenario::Empty);
    exchange(1, hex("04"));
    client->request(6);
    // A reset sends no reply to wait for, so the request log shows when it has arrived. It is the
    // second request, after the one that started live mode.
    EXPECT_TRUE(sim->waitForRequests(2, ReplyTimeoutMs));
    client->readQuiet(60); // live frames sent before the reset
    EXPECT_EQ(sim->mode(), 1);
    EXPECT_EQ(exchange(4), hex("AA 04 05 01 B4"));
}

// ---------------------------------------------------------------- faults

TEST_F(SimulatorWire, NoiseComesBeforeEveryReply)
{
    startWith(Scenario::WorkedExample);
    FaultOptions f;
    f.noiseBytes = 7;
    sim->setFaults(f);
    for (int i = 0; i < 3; ++i) {
        client->request(4);
        // Starts at -1, a value no count of skipped bytes can have, so a count that was never
        // filled in can't pass.
        int skipped = -1;
        EXPECT_EQ(client->readFrame(ReplyTimeoutMs, &skipped).value_or(QByteArray()), hex("AA 04 05 01 B4"));
        EXPECT_EQ(skipped, 7);
    }
}

TEST_F(SimulatorWire, StrayFramesComeJustBeforeTheirReply)
{
    startWith(Scenario::WorkedExample);
    sim->setBatteryRaw(0x80);
    FaultOptions f;
    // Replies are numbered from 1. The first is preceded by a battery frame (code 18) nobody asked
    // for, the second by an acknowledgement.
    f.strayDataBefore = {1};
    f.strayAckBefore = {2};
    sim->setFaults(f);
    client->request(4);
    EXPECT_EQ(client->readFrame(ReplyTimeoutMs).value_or(QByteArray()), frame(18, hex("80")));
    EXPECT_EQ(client->readFrame(ReplyTimeoutMs).value_or(QByteArray()), hex("AA 04 05 01 B4"));
    client->request(4);
    EXPECT_EQ(client->readFrame(ReplyTimeoutMs).value_or(QByteArray()), hex("AA FE 04 AC"));
    EXPECT_EQ(client->readFrame(ReplyTimeoutMs).value_or(QByteArray()), hex("AA 04 05 01 B4"));
}

TEST_F(SimulatorWire, LateReplyIsHeldThenSent)
{
    startWith(Scenario::WorkedExample);
    FaultOptions f;
    f.lateReplies = {1};
    // Twice the 150 ms of silence checked below, so the check falls well inside the delay.
    f.lateByMs = 300;
    sim->setFaults(f);
    client->request(4);
    EXPECT_TRUE(client->readQuiet(150).isEmpty()) << "held back";
    EXPECT_EQ(client->readFrame(ReplyTimeoutMs).value_or(QByteArray()), hex("AA 04 05 01 B4"));
}

TEST_F(SimulatorWire, GarbleHoldsStartBytesAndCutOffFramesBeforeTheReply)
{
    startWith(Scenario::WorkedExample);
    FaultOptions f;
    f.garbleBefore = {1};
    sim->setFaults(f);
    client->request(4);
    const QByteArray reply = hex("AA 04 05 01 B4");
    QByteArray bytes;
    // Reads raw bytes, because readFrame would pass over the very garble this test looks at. It
    // gathers them in short reads until the real reply is at the end, at most 20 times.
    for (int i = 0; i < 20 && !bytes.endsWith(reply); ++i)
        bytes += client->readQuiet(20);
    ASSERT_TRUE(bytes.endsWith(reply)) << bytes.toHex(' ').toStdString();
    const QByteArray garble = bytes.chopped(reply.size());
    EXPECT_GE(garble.count(char(0xAA)), 3);
    // 0x44 is 68, the full length of a block reply, so a reader that believes this head waits for
    // bytes that never come.
    EXPECT_TRUE(garble.contains(hex("AA 03 44"))) << "the head of a block frame, cut off";
}

TEST_F(SimulatorWire, DroppedReplyStillCarriesOutTheCommand)
{
    startWith(Scenario::Empty);
    FaultOptions f;
    f.dropReplies = {1};
    sim->setFaults(f);
    client->request(9, hex("30 02 01"));
    // With the reply dropped, the log is the only sign that the request has arrived. The EEPROM
    // then shows that the write was done, though the client was told nothing.
    EXPECT_TRUE(sim->waitForRequests(1, ReplyTimeoutMs));
    EXPECT_TRUE(client->readQuiet(50).isEmpty());
    EXPECT_EQ(sim->readEeprom(eeprom::OvFlag, 1), hex("01"));
    EXPECT_EQ(exchange(4), hex("AA 04 05 01 B4")) << "the next request is answered";
}

TEST_F(SimulatorWire, NackForAChosenCommand)
{
    startWith(Scenario::Empty);
    FaultOptions f;
    f.nackCommand = 1;
    f.nackError = 0x80;
    sim->setFaults(f);
    EXPECT_EQ(exchange(1, hex("02")), hex("AA FF 05 80 2E"));
    // A refused command must have no effect: the mode is still idle, and other commands are
    // answered as usual.
    EXPECT_EQ(sim->mode(), 1);
    EXPECT_EQ(exchange(4), hex("AA 04 05 01 B4"));
}

TEST_F(SimulatorWire, SilentAfterNRequests)
{
    startWith(Scenario::Empty);
    FaultOptions f;
    f.silentAfter = 2;
    sim->setFaults(f);
    EXPECT_FALSE(exchange(4).isEmpty());
    EXPECT_FALSE(exchange(4).isEmpty());
    client->request(4);
    // The third request is still received and logged; only its answer is missing.
    EXPECT_TRUE(sim->waitForRequests(3, ReplyTimeoutMs));
    EXPECT_TRUE(client->readQuiet(100).isEmpty());
}

TEST_F(SimulatorWire, HangUpAfterNRequestsIsSeenByTheOtherSide)
{
    startWith(Scenario::Empty);
    FaultOptions f;
    f.hangUpAfter = 1;
    sim->setFaults(f);
    EXPECT_EQ(exchange(4), hex("AA 04 05 01 B4")) << "the first request is still answered";
    EXPECT_TRUE(client->waitHangUp(ReplyTimeoutMs));
    EXPECT_TRUE(sim->isHungUp());
}

TEST_F(SimulatorWire, QSerialPortSeesTheAdapterGoAway)
{
    startWith(Scenario::WorkedExample);
    // Closes the test client first, so that it and QSerialPort don't both read from the same line.
    client.reset();
    QSerialPort port(sim->portName());
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    port.setBaudRate(115200);
    port.write(QByteArray(1, '\0') + frame(4));
    QByteArray reply;
    // One wake-up may bring only part of the 5-byte reply, so reading goes on until all of it is
    // there or nothing more comes.
    while (reply.size() < 5 && port.waitForReadyRead(ReplyTimeoutMs))
        reply += port.readAll();
    EXPECT_EQ(reply, hex("AA 04 05 01 B4"));

    sim->hangUp();
    EXPECT_FALSE(port.waitForReadyRead(ReplyTimeoutMs));
    // A pty reports the lost line as a read error at once, not as a time-out.
    EXPECT_EQ(port.error(), QSerialPort::ReadError);
}

// Bytes are paced on absolute deadlines: a reply can never arrive before its wire time.
struct PacingCase
{
    const char* name;
    int baud;
    int latencyMs;
    std::uint8_t cmd;
    const char* payload;
    int replyBytes;
    // Only a lower limit is tested, so a slow machine can't make the test fail.
    int minimumMs;
};

class Pacing : public SimulatorWire, public ::testing::WithParamInterface<PacingCase>
{
};

TEST_P(Pacing, ReplyTakesAtLeastItsWireTime)
{
    startWith(Scenario::WorkedExample);
    const PacingCase& c = GetParam();
    sim->setLine(LineOptions{c.baud, c.latencyMs});
    // Taken before the request is sent, because the request's own bytes are part of the wire time.
    const auto sent = simtest::Clock::now();
    client->request(c.cmd, hex(c.payload));
    EXPECT_EQ(client->readExactly(c.replyBytes, 5000).size(), c.replyBytes);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(simtest::Clock::now() - sent).count();
    EXPECT_GE(elapsed, c.minimumMs);
}

// Each byte takes 10 bits on the line. At 19200 baud, 5 + 68 bytes are 730 bits or 38 ms, and the
// limit is 1 ms lower, added to the latency of 40. A baud rate of 0 leaves only the latency.
INSTANTIATE_TEST_SUITE_P(Line, Pacing,
                         ::testing::Values(
                             // 5 request + 68 reply bytes at 9600 baud: 76 ms of wire time.
                             PacingCase{"BlockAt9600", 9600, 0, 3, "01", 68, 75},
                             PacingCase{"LatencyOnly", 0, 60, 4, "", 5, 60},
                             PacingCase{"LatencyAndBaud", 19200, 40, 3, "01", 68, 40 + 37}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorWire, StopClosesThePort)
{
    startWith(Scenario::Empty);
    sim->stop();
    // Stopping must reach the client as a hang-up, not merely as silence.
    EXPECT_TRUE(client->waitHangUp(ReplyTimeoutMs));
    EXPECT_FALSE(sim->isRunning());
}

} // namespace
