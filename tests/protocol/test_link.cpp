// The link: request frames, the three kinds of reception with their time-outs, live frames.
#include <optional>

#include <QTimer>

#include "LinkFixture.h"

using namespace kelvane::test;
using Brevix_API::LoggerPort;

namespace {

// One reception of an ACK or NACK. A reply is AA, command, length, data, checksum, where the
// length counts the whole frame: AA FE 04 AC is an ACK without data, and AC is the low byte of AA
// + FE + 04.
struct ReceiveCase
{
    const char* name;
    PtyPeer::Reply reply; ///< sent unasked, piece by piece
    // Limits the wait for the start byte only. The later bytes have limits of their own, which is
    // why a command byte 60 ms late is still taken with 50 here.
    int timeOut;
    // 0 for an ACK, the negated signed error number for a NACK: 3 gives -3, and 0x80 is -128 and
    // gives 128. A NACK with number 0 or none has its own code, since 0 would read as success.
    int expected;
};


// ---------------------------------------------------------------------------------------------
// ACK/NACK

const std::vector<ReceiveCase> AckCases = {
    ReceiveCase{"Ack", {{0, Hex("AA FE 04 AC")}}, 50, 0},
    ReceiveCase{"AckWithDataByteIgnored", {{0, Hex("AA FE 05 33 E0")}}, 50, 0},
    ReceiveCase{"NoiseBeforeStxSkipped", {{0, Hex("00 13 FE FF") + Frame(0xFE)}}, 50, 0},
    ReceiveCase{"Nack3", {{0, NackFrame(3)}}, 50, -3},
    ReceiveCase{"NackHighBitIsSigned", {{0, NackFrame(0x80)}}, 50, 128},
    ReceiveCase{"NackWithoutNumber", {{0, Frame(0xFF)}}, 50, Brevix_API::RefusedWithoutCode},
    ReceiveCase{"NackNumberZero", {{0, NackFrame(0)}}, 50, Brevix_API::RefusedWithoutCode},
    ReceiveCase{"DataFrameWhereAckExpected", {{0, Frame(0x01)}}, 50, -976},
    ReceiveCase{"LenAboveFive", {{0, Hex("AA FE 06 00 00 B0")}}, 50, -978},
    ReceiveCase{"LenBelowFour", {{0, Hex("AA FE 03 AB")}}, 50, -978},
    ReceiveCase{"WrongChecksumIsNoReply", {{0, Hex("AA FE 04 00")}}, 50, -975},
    // A frame of another command in front of the ACK is skipped, not taken as the reply.
    ReceiveCase{"OtherFrameBeforeAckSkipped", {{0, Frame(0x12, Hex("D0")) + AckFrame()}}, 50, 0},
    ReceiveCase{"OtherFrameBeforeNackSkipped", {{0, Frame(0x04, Hex("01")) + NackFrame(7)}}, 50, -7},
    ReceiveCase{"StxTimeOut", {}, 30, -982},
    ReceiveCase{"GapBeforeStxLongerThanTimeOut", {{80, AckFrame()}}, 30, -982},
    ReceiveCase{"CmdWithin100ms", {{0, Hex("AA")}, {60, Hex("FE 04 AC")}}, 50, 0},
    ReceiveCase{"CmdTimeOut100ms", {{0, Hex("AA")}, {160, Hex("FE 04 AC")}}, 50, -981},
    ReceiveCase{"LenWaitedForUpTo1000ms", {{0, Hex("AA FE")}, {400, Hex("04 AC")}}, 50, 0},
    ReceiveCase{"ErrorByteTimeOut100ms", {{0, Hex("AA FF 05")}, {160, Hex("03 B1")}}, 50, -977},
    ReceiveCase{"ChecksumTimeOut100ms", {{0, Hex("AA FE 04")}, {160, Hex("AC")}}, 50, -975},
};

TEST_F(LinkTest, GetResultCodeGivesTheCodeOfTheReply)
{
    for (const ReceiveCase& c : AckCases) {
        SCOPED_TRACE(c.name);
        // The pieces are scheduled before the reception starts, so their delays run from about the
        // moment it begins to wait.
        for (const PtyPeer::Chunk& chunk : c.reply)
            m_peer.send(chunk.bytes, chunk.delayMs);
        EXPECT_EQ(LoggerPort->GetResultCode(c.timeOut), c.expected);
        // A case that gives up after 100 ms has a piece still due at 160 ms, which must not end up
        // in the next case.
        settle();
    }
}

// The same cases over a real pseudo-terminal: the serial port's own path.
TEST_F(PtyLinkTest, GetResultCodeGivesTheCodeOfTheReply)
{
    for (const ReceiveCase& c : AckCases) {
        SCOPED_TRACE(c.name);
        for (const PtyPeer::Chunk& chunk : c.reply)
            m_peer.send(chunk.bytes, chunk.delayMs);
        EXPECT_EQ(LoggerPort->GetResultCode(c.timeOut), c.expected);
        settle();
    }
}

// The 50 ms passed in do not apply here: the start byte has arrived, and the length byte of an ACK
// has a fixed limit of 1000 ms. The check at 950 leaves room for timer inaccuracy.
TEST_F(LinkTest, AckLenTimeOutIs1000ms)
{
    m_peer.send(Hex("AA FE"));
    const Stopwatch watch = stopwatch();
    EXPECT_EQ(LoggerPort->GetResultCode(50), -979);
    EXPECT_GE(watch.ms(), 950);
}

// A time-out of zero means no reception at all. The 0 returned is not an ACK, and the four bytes
// stay in the input for a later call.
TEST_F(LinkTest, GetResultCodeWithTimeOutZeroReadsNothing)
{
    m_peer.send(AckFrame());
    // Input arrives while the event loop runs, so the test waits for the whole frame before it
    // looks at the count.
    ASSERT_TRUE(QTest::qWaitFor([] { return LoggerPort->WaitingBytes() == 4; }, 2000));
    EXPECT_EQ(LoggerPort->GetResultCode(0), 0);
    EXPECT_EQ(LoggerPort->WaitingBytes(), 4);
}

TEST_F(LinkTest, WaitForAckUsesTheDefaultTimeOutAndPassesNacksOn)
{
    m_peer.send(NackFrame(5), 100); // later than 50 ms, within the 200 ms default
    // -1 selects the default time-out, 0 skips the wait and reports success, and a closed port
    // gives -1000 before anything is awaited.
    EXPECT_EQ(Brevix_API::WaitForAck(-1), -5);
    EXPECT_EQ(Brevix_API::WaitForAck(0), 0);
    (void)Brevix_API::CloseComPort();
    EXPECT_EQ(Brevix_API::WaitForAck(-1), -1000);
}

// ---------------------------------------------------------------------------------------------
// Data replies

struct DataCase
{
    const char* name;
    PtyPeer::Reply reply;
    int expected;
    // What the caller's variable must hold afterwards: the command of a complete reply, otherwise
    // 0.
    std::uint8_t cmd;
    QByteArray data;
};


// A data reply has stricter limits than an ACK: its length byte must follow within 100 ms, while
// its data may take 1000 ms. A missing and a wrong checksum give the same -975. In AA 02 05 07 the
// sum is B8, so B9 is refused.
const std::vector<DataCase> DataCases = {
    DataCase{"WithData", {{0, Frame(0x08, Hex("01 02 03"))}}, 0, 0x08, Hex("01 02 03")},
    DataCase{"EmptyDataField", {{0, Frame(0x04)}}, 0, 0x04, {}},
    DataCase{"ZeroBytesInData", {{0, Frame(0x03, Hex("00 00 AA 00"))}}, 0, 0x03, Hex("00 00 AA 00")},
    DataCase{"ChecksumMissing", {{0, Hex("AA 02 05 07")}}, -975, 0, {}},
    DataCase{"ChecksumWrong", {{0, Hex("AA 02 05 07 B9")}}, -975, 0, {}},
    DataCase{"CmdZeroReadsAsNoReply", {{0, Frame(0x00, Hex("01"))}}, -982, 0, {}},
    DataCase{"LenBelowFour", {{0, Hex("AA 02 03 AF")}}, -978, 0, {}},
    DataCase{"StxTimeOut", {}, -982, 0, {}},
    DataCase{"CmdTimeOut100ms", {{0, Hex("AA")}, {160, Hex("02 04 B0")}}, -981, 0, {}},
    DataCase{"LenTimeOut100ms", {{0, Hex("AA 02")}, {160, Hex("04 B0")}}, -979, 0, {}},
    DataCase{"DataWaitedForUpTo1000ms", {{0, Hex("AA 02 06")}, {400, Hex("01 02 B5")}}, 0, 0x02, Hex("01 02")},
};

TEST_F(LinkTest, GetResultStringDeliversCmdAndDataOnlyForACompleteReply)
{
    for (const DataCase& c : DataCases) {
        SCOPED_TRACE(c.name);
        for (const PtyPeer::Chunk& chunk : c.reply)
            m_peer.send(chunk.bytes, chunk.delayMs);
        // Both variables start with leftovers, so a failed reception has to clear them to pass; a
        // caller never finds old data beside an error code.
        std::uint8_t cmd = 0x55;
        QByteArray data = "stale";
        EXPECT_EQ(LoggerPort->GetResultString(cmd, data, 50), c.expected);
        EXPECT_EQ(cmd, c.cmd);
        EXPECT_EQ(data, c.data);
        settle();
    }
}

TEST_F(PtyLinkTest, GetResultStringDeliversCmdAndDataOnlyForACompleteReply)
{
    for (const DataCase& c : DataCases) {
        SCOPED_TRACE(c.name);
        for (const PtyPeer::Chunk& chunk : c.reply)
            m_peer.send(chunk.bytes, chunk.delayMs);
        std::uint8_t cmd = 0x55;
        QByteArray data = "stale";
        EXPECT_EQ(LoggerPort->GetResultString(cmd, data, 50), c.expected);
        EXPECT_EQ(cmd, c.cmd);
        EXPECT_EQ(data, c.data);
        settle();
    }
}

TEST_F(LinkTest, DataFieldCutShortIsNoReplyAfterTheDataTimeOut)
{
    // Length 8 announces four data bytes and only two come. The reception waits out the 1000 ms
    // for data and then drops the two it has.
    m_peer.send(Hex("AA 03 08 01 02"));
    std::uint8_t cmd = 0;
    QByteArray data;
    const Stopwatch watch = stopwatch();
    EXPECT_EQ(LoggerPort->GetResultString(cmd, data, 50), -977);
    EXPECT_GE(watch.ms(), 950);
    EXPECT_EQ(cmd, 0);
    EXPECT_TRUE(data.isEmpty());
}

// Here 0 comes with command 0 and no data, so a caller that passes a zero time-out cannot take the
// result alone as proof of a reply.
TEST_F(LinkTest, GetResultStringWithTimeOutZeroReturnsAtOnceWithNothing)
{
    std::uint8_t cmd = 9;
    QByteArray data = "x";
    EXPECT_EQ(LoggerPort->GetResultString(cmd, data, 0), 0);
    EXPECT_EQ(cmd, 0);
    EXPECT_TRUE(data.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Sending

TEST_F(LinkTest, SendCommandSendsAWakeByteThenTheFrame)
{
    LoggerPort->SendCommand(0x09, Hex("30 02 00"));
    (void)requests(1);
    // The leading 00 is the wake byte and lies outside the frame. Length 07 is three data bytes
    // plus four, and EC is the low byte of the sum from AA to the last data byte.
    EXPECT_EQ(m_peer.received(), Hex("00 AA 09 07 30 02 00 EC"));
}

// SendCommand has to put back the value it found. If it simply cleared CommBusy, a command sent
// inside a longer activity would mark the link as free while that activity still runs.
TEST_F(LinkTest, SendCommandHoldsCommBusyDuringItsPauseAndRestoresIt)
{
    for (const bool before : {false, true}) {
        // Filled in the second round only; the guard then holds CommBusy from outside until the
        // end of that round.
        std::optional<Brevix_API::ActivityGuard> outer;
        if (before)
            outer.emplace(Brevix_API::Activity::Poll);
        ASSERT_EQ(Brevix_API::CommBusy, before);
        bool seenInPause = false;
        bool ran = false;
        // A zero timer fires as soon as the event loop turns, which here happens inside
        // SendCommand's pause. `ran` tells a timer that never fired from a flag that was not set.
        QTimer::singleShot(0, [&] {
            ran = true;
            seenInPause = Brevix_API::CommBusy;
        });
        LoggerPort->SendCommand(0x0F);
        EXPECT_TRUE(ran) << "the event loop runs during the pause";
        EXPECT_TRUE(seenInPause);
        EXPECT_EQ(Brevix_API::CommBusy, before);
    }
}

TEST_F(LinkTest, PortClosedDuringThePauseLosesTheFrameSafely)
{
    // The close happens in the pause between the start of the command and its frame. GetMode must
    // notice on return from the pause that the port is gone and give its own failure code, -971.
    QTimer::singleShot(0, [] { (void)Brevix_API::CloseComPort(); });
    std::uint8_t mode = 0;
    EXPECT_EQ(Brevix_API::GetMode(mode), -971);
    EXPECT_FALSE(Brevix_API::PortOpen);
}

// The sum is cut to its low eight bits: FF + FF + 03 is 0x201 and gives 01. No bytes give 0.
TEST(Checksum, IsTheEightBitSum)
{
    EXPECT_EQ(Brevix_API::CalcChecksum({}), 0);
    EXPECT_EQ(Brevix_API::CalcChecksum(Hex("AA 01 05 01")), 0xB1);
    EXPECT_EQ(Brevix_API::CalcChecksum(Hex("FF FF 03")), 0x01);
}

TEST(DelayMs, WaitsWhileTheEventLoopRuns)
{
    bool ran = false;
    // Due well inside the 20 ms wait, so it fires only if DelayMs lets the event loop run.
    QTimer::singleShot(5, [&] { ran = true; });
    const Stopwatch watch;
    Brevix_API::DelayMs(20);
    EXPECT_GE(watch.ms(), 19);
    EXPECT_TRUE(ran);
}

// ---------------------------------------------------------------------------------------------
// Port

TEST(Port, OpeningAMissingPortGivesMinus974AndLeavesItClosed)
{
    EXPECT_EQ(Brevix_API::OpenComPort(QStringLiteral("/dev/kelvane-no-such-port"), 115200), -974);
    EXPECT_FALSE(Brevix_API::PortOpen);
    EXPECT_EQ(Brevix_API::LoggerPort, nullptr);
    // Closing is allowed with no port open and counts as success.
    EXPECT_EQ(Brevix_API::CloseComPort(), 0);
}

// The limit lies between 19 and 20 waiting bytes: 19 are still few, 20 are not. An empty input
// counts as few.
TEST_F(LinkTest, FewBytesWaitingCountsUpTo20)
{
    EXPECT_TRUE(Brevix_API::FewBytesWaiting());
    m_peer.send(QByteArray(19, 'x'));
    ASSERT_TRUE(QTest::qWaitFor([] { return LoggerPort->WaitingBytes() == 19; }, 2000));
    EXPECT_TRUE(Brevix_API::FewBytesWaiting());
    m_peer.send(QByteArray(1, 'x'));
    EXPECT_TRUE(QTest::qWaitFor([] { return !Brevix_API::FewBytesWaiting(); }, 2000));
}

TEST_F(LinkTest, PurgeComPortDropsPendingInput)
{
    m_peer.send(AckFrame());
    ASSERT_TRUE(QTest::qWaitFor([] { return LoggerPort->WaitingBytes() == 4; }, 2000));
    Brevix_API::PurgeComPort();
    EXPECT_EQ(LoggerPort->WaitingBytes(), 0);
    // With the ACK purged, the reception finds nothing and runs into the time-out for the start
    // byte.
    EXPECT_EQ(LoggerPort->GetResultCode(20), -982);
}

template <class Fixture>
void ExpectHungUpPortReported(Fixture& test)
{
    test.m_peer.hangUp();
    const Stopwatch watch = test.stopwatch();
    std::uint32_t samples = 0;
    std::int32_t bytes = 0;
    // Each command answers with its own failure code, so the cause has to be taken from
    // LastFailureReason(), here before the next command is sent.
    EXPECT_EQ(Brevix_API::GetSampleCount(samples, bytes), -999);
    EXPECT_EQ(Brevix_API::LastFailureReason(), QStringLiteral("the port went away"));
    EXPECT_EQ(Brevix_API::SetMode(1, -1), -991);
    QByteArray block;
    // Ten reads under one common limit of 500 ms leave no room for waiting out a reply each time;
    // a port known to be lost fails straight away.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Brevix_API::ReadMemoryBlock(block, 0), -998);
    EXPECT_LT(watch.ms(), 500);
    EXPECT_TRUE(Brevix_API::PortBroken());
    EXPECT_TRUE(Brevix_API::PortOpen) << "the connection's owner closes it";
    // Disconnecting still succeeds on a lost port and is what clears PortBroken(). Until then
    // PortOpen and PortBroken() are both true.
    EXPECT_EQ(Brevix_API::DisconnectLogger(), 0);
    EXPECT_FALSE(Brevix_API::PortBroken());
}

TEST_F(PtyLinkTest, HungUpPortIsReportedAndCommandsFailWithoutWaiting)
{
    ExpectHungUpPortReported(*this);
}

// The same sequence on the other fixture, without the check of the failure text.
TEST_F(LinkTest, HungUpPortIsReportedAndCommandsFailWithoutWaiting)
{
    m_peer.hangUp();
    const Stopwatch watch = stopwatch();
    std::uint32_t samples = 0;
    std::int32_t bytes = 0;
    EXPECT_EQ(Brevix_API::GetSampleCount(samples, bytes), -999);
    EXPECT_EQ(Brevix_API::SetMode(1, -1), -991);
    QByteArray block;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Brevix_API::ReadMemoryBlock(block, 0), -998);
    EXPECT_LT(watch.ms(), 500);
    EXPECT_TRUE(Brevix_API::PortBroken());
    EXPECT_TRUE(Brevix_API::PortOpen) << "the connection's owner closes it";
    EXPECT_EQ(Brevix_API::DisconnectLogger(), 0);
    EXPECT_FALSE(Brevix_API::PortBroken());
}

// ---------------------------------------------------------------------------------------------
// The guard: nothing that arrived before a request is taken as its reply

template <class Fixture>
void ExpectStaleInputDiscarded(Fixture& test)
{
    // A late count reply, an ACK and noise wait in the input when the request goes out.
    const QByteArray stale = Frame(0x02, Hex("11 22 33 44 55 66 77 08")) + AckFrame() + Hex("AA 03");
    // The first stale frame is a complete count reply with other values, so matching the command
    // alone would accept it. The loose AA 03 at the end would swallow the start of the real reply
    // as the rest of its frame.
    test.m_peer.send(stale);
    // The stale bytes must have arrived before the request goes out; bytes that come in later
    // count as candidates for the reply.
    ASSERT_TRUE(QTest::qWaitFor([&] { return LoggerPort->WaitingBytes() == stale.size(); }, 2000));
    test.m_peer.reply(Frame(0x02, Hex("0A 00 00 00 40 00 00 00")));
    std::uint32_t samples = 0;
    std::int32_t bytes = 0;
    ASSERT_EQ(Brevix_API::GetSampleCount(samples, bytes), 0);
    // The values come low byte first: 0A 00 00 00 is 10 and 40 00 00 00 is 64. The stale reply
    // would have given 0x44332211 samples.
    EXPECT_EQ(samples, 10u);
    EXPECT_EQ(bytes, 64);
}

TEST_F(LinkTest, InputWaitingBeforeARequestIsNotItsReply)
{
    ExpectStaleInputDiscarded(*this);
}

TEST_F(PtyLinkTest, InputWaitingBeforeARequestIsNotItsReply)
{
    ExpectStaleInputDiscarded(*this);
}

TEST_F(LinkTest, FramesOfOtherCommandsBeforeTheReplyAreSkipped)
{
    // A live frame ahead of the ACK, both after the request: the live frame is no reply.
    m_peer.reply(Frame(0x04, Hex("01 00 02 00 03 00 04 00")) + AckFrame());
    EXPECT_EQ(Brevix_API::SetMode(1, -1), 0);
}

TEST_F(LinkTest, OnlyFramesOfOtherCommandsAreNoReply)
{
    // Nothing follows the live frame, so SetMode fails with -991, and the failure text names the
    // frame that did arrive instead of plain silence.
    m_peer.reply(Frame(0x04, Hex("01 00 02 00 03 00 04 00")));
    EXPECT_EQ(Brevix_API::SetMode(1, -1), -991);
    EXPECT_EQ(Brevix_API::LastFailureReason(), QStringLiteral("a data frame where an ACK was expected"));
}

// A stray battery reply in front of the mode was taken as the mode (208), and one-byte queries
// could take each other's replies.
struct StrayCase
{
    const char* name;
    QByteArray stray;
};

// Frames of other commands than both queries below (GetMode, GetStatus).
const std::vector<StrayCase> StrayCases = {
    StrayCase{"BatteryReply", Frame(0x12, Hex("D0"))},
    StrayCase{"MemoryStatusReply", Frame(0x0E, Hex("03"))},
    StrayCase{"AckFrame", AckFrame()},
    StrayCase{"CountReply", Frame(0x02, Hex("11 22 33 44 55 66 77 08"))},
    StrayCase{"TwoFrames", Frame(0x12, Hex("D0")) + Frame(0x0E, Hex("03"))},
};

TEST_F(LinkTest, AReplyIsTakenOnlyFromAFrameOfItsOwnCommand)
{
    for (const StrayCase& c : StrayCases) {
        SCOPED_TRACE(c.name);
        // Stray and reply go out together after the request, so clearing the input beforehand
        // cannot help. Only the command byte tells them apart: 0x04 for the mode, 0x0F for the
        // status.
        m_peer.reply(c.stray + Frame(0x04, Hex("01")));
        std::uint8_t mode = 0;
        EXPECT_EQ(Brevix_API::GetMode(mode), 0);
        EXPECT_EQ(mode, 1);
        settle();
        m_peer.reply(c.stray + Frame(0x0F, Hex("C8")));
        std::uint8_t status = 0;
        EXPECT_EQ(Brevix_API::GetStatus(status), 0);
        EXPECT_EQ(status, 0xC8);
        settle();
    }
}

// Short replies are refused; longer ones are read by their first bytes.
TEST_F(LinkTest, RepliesLongerThanTheirValuesAreTaken)
{
    // Nine data bytes where eight are used; the trailing 99 is ignored.
    m_peer.reply(Frame(0x02, Hex("0A 00 00 00 40 00 00 00 99")));
    std::uint32_t samples = 0;
    std::int32_t bytes = 0;
    EXPECT_EQ(Brevix_API::GetSampleCount(samples, bytes), 0);
    EXPECT_EQ(samples, 10u);
    EXPECT_EQ(bytes, 64);
    settle();
    m_peer.reply(Frame(0x12, Hex("C8 01")));
    std::uint8_t battery = 0;
    EXPECT_EQ(Brevix_API::GetVBat(battery, -1), 0);
    EXPECT_EQ(battery, 0xC8);
    settle();
    m_peer.reply(Frame(0x04, Hex("02 00")));
    std::uint8_t mode = 0;
    EXPECT_EQ(Brevix_API::GetMode(mode), 0);
    EXPECT_EQ(mode, 2);
    settle();
    // One byte short of the two 32-bit values, so the whole reply is refused with -999.
    m_peer.reply(Frame(0x02, Hex("0A 00 00 00 40 00 00")));
    EXPECT_EQ(Brevix_API::GetSampleCount(samples, bytes), -999);
}

struct CheckedCase
{
    const char* name;
    QByteArray bytes;
    int expected;
    QByteArray data;
};

// A full memory block of one repeated byte. In a frame it makes 68 bytes, length byte 0x44.
QByteArray Block(char fill)
{
    return QByteArray(64, fill);
}

// Adds one to the last byte, which for a frame is its checksum; FF wraps to 00, so the result
// always differs.
QByteArray WithBadChecksum(QByteArray frame)
{
    frame.back() = static_cast<char>(frame.back() + 1);
    return frame;
}

/// Noise holding a block header whose fake frame has a matching checksum: the 64 bytes it
/// announces are `lead` noise bytes and the start of the real reply behind them.
QByteArray FakeBlockInFrontOf(const QByteArray& real, int lead)
{
    // The length byte 0x44 announces 64 data bytes. With a lead of 5 the fake takes its five noise
    // bytes and the first 59 bytes of the real frame as data, and the real byte at index 59 stands
    // where its checksum belongs.
    QByteArray noise = Hex("AA 03 44") + QByteArray(lead, '\x11');
    QByteArray fake = noise + real.left(64 - lead);
    // The byte that follows the fake data field is its checksum: pick the last noise byte so
    // that it matches.
    const auto want = static_cast<std::uint8_t>(real.at(64 - lead));
    // The adjustable byte is set to zero so that the sum covers the other bytes alone. Putting
    // want - sum in its place, modulo 256, brings the total to the wanted checksum.
    fake[2 + lead] = 0;
    const std::uint8_t sum = Brevix_API::CalcChecksum(fake);
    noise[2 + lead] = static_cast<char>(static_cast<std::uint8_t>(want - sum));
    // Only the noise is returned; the caller has to append the same real frame, or the checksum no
    // longer matches.
    return noise;
}

// In FalseStartsBefore the length byte AA asks for 166 data bytes and 74 follow, hence -977. In
// HeaderOfABlockCutOff the 64 data bytes are the real header and 61 fours; the sum is D6 and the
// next byte 04, hence -975. FakeBlockInNoise is refused despite its matching checksum: 76 bytes
// were sent, the fake uses 68, and 8 are left.
const std::vector<CheckedCase> CheckedCases = {
    CheckedCase{"Clean", Frame(0x03, Block(1)), 0, Block(1)},
    CheckedCase{"NoiseBefore", Hex("00 13 FE") + Frame(0x03, Block(2)), 0, Block(2)},
    CheckedCase{"StrayFrameBefore", Frame(0x12, Hex("D0")) + Frame(0x03, Block(7)), 0, Block(7)},
    // No second search inside noise: a start byte in it that begins no whole frame ends
    // the fetch, which is then repeated.
    CheckedCase{"FalseStartsBefore", Hex("AA 17 AA 03 44 01 02 AA FE") + Frame(0x03, Block(3)), -977, {}},
    CheckedCase{"HeaderOfABlockCutOff", Hex("AA 03 44") + Frame(0x03, Block(4)), -975, {}},
    // Noise that fakes a whole block with a good checksum: the real reply waits behind it.
    CheckedCase{"FakeBlockInNoise", FakeBlockInFrontOf(Frame(0x03, Block(8)), 5) + Frame(0x03, Block(8)), -975, {}},
    CheckedCase{"BadChecksum", WithBadChecksum(Frame(0x03, Block(5))), -975, {}},
    CheckedCase{"NoChecksum", Frame(0x03, Block(6)).chopped(1), -975, {}},
    CheckedCase{"Nothing", {}, -982, {}},
};

TEST_F(LinkTest, ABlockIsNeverTakenFromNoise)
{
    for (const CheckedCase& c : CheckedCases) {
        SCOPED_TRACE(c.name);
        m_peer.send(c.bytes);
        std::uint8_t cmd = 0x55;
        QByteArray data = "stale";
        // The last argument names the command whose frame is wanted, so the stray 0x12 frame is
        // passed over and the block behind it is taken.
        EXPECT_EQ(LoggerPort->GetResultString(cmd, data, 50, 0x03), c.expected);
        EXPECT_EQ(cmd, c.expected == 0 ? 0x03 : 0);
        EXPECT_EQ(data, c.data);
        settle();
    }
}

// A line that never stops talking (a device printing text, a stream of noise) cannot hold a
// reception past its deadline and byte budget; a cancel ends it at once.
TEST_F(LinkTest, ACeaselessLineEndsEveryReception)
{
    // Text at about the line's speed for 30 s, and a burst far beyond the byte budget.
    for (int ms = 0; ms < 30000; ms += 10)
        m_peer.send(QByteArray(100, 'U'), ms);
    m_peer.send(QByteArray(100000, 'U'), 15000);
    // The three kinds of reception side by side. The text holds no AA, so each of them stays in
    // its search for a start byte and must end with -982.
    const auto receptions = std::vector<std::pair<const char*, std::function<int()>>>{
        {"data",
         [] {
             std::uint8_t cmd = 0;
             QByteArray data;
             return LoggerPort->GetResultString(cmd, data, 1000, 0x04);
         }},
        {"ack", [] { return LoggerPort->GetResultCode(200); }},
        {"live",
         [] {
             std::unique_ptr<Brevix_API::TLivePacket> packet;
             return Brevix_API::ReceiveLivePacket(packet);
         }},
    };
    // The line is not quieted between the receptions, so each one starts in the middle of the
    // running text.
    for (int round = 0; round < 4; ++round) {
        for (const auto& [name, receive] : receptions) {
            SCOPED_TRACE(name);
            const Stopwatch watch = stopwatch();
            EXPECT_EQ(receive(), -982);
            // The longest wait for a start byte among the three is 1000 ms; the rest is tolerance.
            // Arriving bytes must not extend the wait.
            EXPECT_LE(watch.ms(), 1100);
        }
    }
}

TEST_F(LinkTest, ACancelEndsAReceptionAtOnce)
{
    m_peer.send(AckFrame(), 5000);
    // The ACK is due after 5 s and the time-out is 10 s, so an end within 1 s can come only from
    // this check. A cancelled reception returns the same -982 as one that timed out.
    Brevix_API::SetLinkCancelCheck([] { return true; });
    const Stopwatch watch = stopwatch();
    EXPECT_EQ(LoggerPort->GetResultCode(10000), -982);
    EXPECT_LT(watch.ms(), 1000);
    // The check is set for the link as a whole, not for this test; left in place it would cancel
    // later receptions as well.
    Brevix_API::SetLinkCancelCheck({});
}

// ---------------------------------------------------------------------------------------------
// Live frames

class LiveTest : public LinkTest
{
protected:
    // ReceiveLivePacket writes its diagnostics to standard output. They are captured and returned,
    // while its result code comes back through `result`.
    std::string receive(std::unique_ptr<Brevix_API::TLivePacket>& packet, int& result)
    {
        ::testing::internal::CaptureStdout();
        result = Brevix_API::ReceiveLivePacket(packet);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(LiveTest, SampleFrameIsDecoded)
{
    // The 55 in front is noise to be skipped. The data are four signed 16-bit values, low byte
    // first: F0 FF is 0xFFF0 or -16, 00 20 is 8192, 80 01 is 384.
    m_peer.send(Hex("55") + Frame(0x04, Hex("10 00 F0 FF 00 20 80 01")));
    std::unique_ptr<Brevix_API::TLivePacket> packet;
    int result = 1;
    EXPECT_EQ(receive(packet, result), "");
    ASSERT_EQ(result, 0);
    // The class of the packet follows from the command byte, 0x04 for a sample. The raw values are
    // read after Decode().
    auto* sample = dynamic_cast<Brevix_API::TLiveSamplePacket*>(packet.get());
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->ChecksumOK, 1);
    EXPECT_EQ(sample->DataLen, 8);
    sample->Decode();
    EXPECT_EQ(sample->RawX, 16);
    EXPECT_EQ(sample->RawY, -16);
    EXPECT_EQ(sample->RawZ, 8192);
    EXPECT_EQ(sample->RawTemp, 384);
}

TEST_F(LiveTest, CountFrameIsDecodedWith32BitArithmetic)
{
    m_peer.send(Frame(0x02, Hex("FE FF FF FF 00 00 01 00")));
    std::unique_ptr<Brevix_API::TLivePacket> packet;
    int result = 1;
    receive(packet, result);
    auto* count = dynamic_cast<Brevix_API::TLiveCountPacket*>(packet.get());
    ASSERT_NE(count, nullptr);
    count->Decode();
    // FE FF FF FF, low byte first, is 0xFFFFFFFE, which is -2 as a signed 32-bit value.
    EXPECT_EQ(count->Value1, -2);
    EXPECT_EQ(count->Value2, 0xFFFF - 0x10000);
}

// Unlike the replies to commands, a live frame with a wrong checksum is still delivered, so a
// receiver has to look at ChecksumOK before it uses the values.
TEST_F(LiveTest, WrongChecksumStillGivesAPacketMarkedBad)
{
    QByteArray frame = Frame(0x04, Hex("01 00 02 00 03 00 04 00"));
    const auto good = static_cast<std::uint8_t>(frame.back());
    frame.back() = static_cast<char>(good + 1);
    m_peer.send(frame);
    std::unique_ptr<Brevix_API::TLivePacket> packet;
    int result = 1;
    const std::string out = receive(packet, result);
    EXPECT_EQ(result, 0);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->ChecksumOK, 0);
    // The line gives command, received checksum, computed checksum and data length. This frame
    // sums to C4, so it reads 4 197 196 8.
    EXPECT_EQ(out, "Checksum Error: 4 " + std::to_string(good + 1) + " " + std::to_string(good) + " 8\n");
}

TEST_F(LiveTest, UnknownKindGivesNoPacketAndLeavesItsBytes)
{
    m_peer.send(Frame(0x07, Hex("01 02")) + Frame(0xFE));
    std::unique_ptr<Brevix_API::TLivePacket> packet;
    int result = 1;
    receive(packet, result);
    EXPECT_EQ(result, 0);
    // Result 0 does not promise a packet: a frame of an unknown kind succeeds with a null pointer,
    // which the caller has to test for.
    EXPECT_EQ(packet, nullptr);
    // The next search for 0xAA skips the rest of the unknown frame.
    receive(packet, result);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->Cmd, 0xFE);
}

TEST_F(LiveTest, FrameWithCmdZeroIsSkippedAndAnEmptyAckIsComplete)
{
    // A zero command does not end the reception; the search goes on to the ACK behind it, and no
    // diagnostic is printed.
    m_peer.send(Hex("AA 00 04 AE") + AckFrame());
    std::unique_ptr<Brevix_API::TLivePacket> packet;
    int result = 1;
    EXPECT_EQ(receive(packet, result), "");
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->Cmd, 0xFE);
    EXPECT_EQ(packet->DataLen, 0);
    EXPECT_EQ(packet->ChecksumOK, 1);
    EXPECT_EQ(LoggerPort->WaitingBytes(), 0) << "the checksum byte was consumed";
}

struct LiveTimeOutCase
{
    const char* name;
    QByteArray bytes;
    // Up to the length byte a time-out is an error without a packet. After it the result is 0 and
    // the packet comes marked bad.
    int expected;
    const char* diagnostic;
};

class LiveTimeOutTest : public LiveTest, public ::testing::WithParamInterface<LiveTimeOutCase>
{
};

TEST_P(LiveTimeOutTest, EachStepWaits1000ms)
{
    const LiveTimeOutCase& c = GetParam();
    m_peer.send(c.bytes);
    std::unique_ptr<Brevix_API::TLivePacket> packet;
    int result = 1;
    const Stopwatch watch = stopwatch();
    // The captured text is compared exactly; the steps before the data print nothing. In
    // DataCutShort, length 0C makes L=8, of which three bytes arrive.
    EXPECT_EQ(receive(packet, result), c.diagnostic);
    EXPECT_GE(watch.ms(), 950);
    EXPECT_EQ(result, c.expected);
    if (c.expected == 0) {
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->ChecksumOK, 0);
    } else {
        EXPECT_EQ(packet, nullptr);
    }
}

// The last argument names the test instances after their cases. GoogleTest requires such names to
// be unique and to hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Steps, LiveTimeOutTest,
    ::testing::Values(LiveTimeOutCase{"Stx", {}, -982, ""}, LiveTimeOutCase{"Cmd", Hex("AA"), -981, ""},
                      LiveTimeOutCase{"Len", Hex("AA 04"), -980, ""},
                      LiveTimeOutCase{"DataCutShort", Hex("AA 04 0C 01 02 03"), 0, "timeout fase 4, L=8 cmd=4\n"},
                      LiveTimeOutCase{"Checksum", Hex("AA 02 05 09"), 0, "timeout fase 5, L=1 cmd=2\n"}),
    [](const ::testing::TestParamInfo<LiveTimeOutCase>& info) { return std::string(info.param.name); });

TEST(Live, ClosedPortGivesMinus1000)
{
    std::unique_ptr<Brevix_API::TLivePacket> packet;
    EXPECT_EQ(Brevix_API::ReceiveLivePacket(packet), -1000);
    // With no port open, FewBytesWaiting() answers as it does for an empty input.
    EXPECT_TRUE(Brevix_API::FewBytesWaiting());
}

} // namespace
