// Every logger command: its request bytes, its replies and its failure codes.
#include <functional>

#include "LinkFixture.h"

using namespace kelvane::test;
namespace api = Brevix_API;

namespace {

// Puts the 0x00 wake-up byte before a frame. It is built by count, because a QByteArray made from
// the literal "\0" alone would be empty.
QByteArray Wake(const QByteArray& frame)
{
    return QByteArray(1, '\0') + frame;
}

QByteArray Latin1(const char* text)
{
    // Reads up to the first NUL, so it suits plain text only; data with zero bytes needs Hex or an
    // explicit length.
    return QByteArray(text);
}

// ---------------------------------------------------------------------------------------------
// Request bytes

struct RequestCase
{
    const char* name;
    std::function<void()> call;
    // Includes the wake-up byte before each frame, and both frames where a command sends two.
    QByteArray expected; ///< every byte the command sends
    // Queued before the call, in the order the requests will use them up. Left empty where the
    // command is called with a wait of 0 or expects no answer.
    std::vector<QByteArray> replies;
};

// Targets for the values the commands read. At namespace scope the lambdas in the tables can use
// them without a capture; the tables check only the bytes sent or the result code, so what is left
// in them does not matter.
std::uint8_t u8;
std::uint32_t u32;
std::int32_t i32;
QByteArray bytes;
QString text;
bool flag;

// Numbers go out low byte first: EEPROM address 528 is 0x0210 and is sent as 10 02, and the wait
// time 22500 is 0x57E4 and is sent as E4 57. The last byte of a frame is the sum of those from AA
// on, as in AA + 01 + 05 + 01 = B1. Device IDs fill exactly 16 bytes, padded with blanks or cut.
// Some rows spell out the whole frame instead of using Frame, which also pins down the checksum.
const std::vector<RequestCase> RequestCases = {
    RequestCase{"SetModeWithoutWaiting", [] { (void)api::SetMode(1, 0); }, Hex("00 AA 01 05 01 B1"), {}},
    RequestCase{"GetSampleCount", [] { (void)api::GetSampleCount(u32, i32); }, Hex("00 AA 02 04 B0"), {NoReplyFrame()}},
    RequestCase{"ReadMemoryBlockShortLast",
                [] { (void)api::ReadMemoryBlock(bytes, 2); },
                Wake(Frame(3, Hex("02"))),
                {NoReplyFrame()}},
    RequestCase{"GetMode", [] { (void)api::GetMode(u8); }, Wake(Frame(4)), {NoReplyFrame()}},
    RequestCase{"EraseMemory", [] { (void)api::EraseMemory(0); }, Wake(Frame(5)), {}},
    RequestCase{"ResetLogger", [] { api::ResetLogger(); }, Wake(Frame(6)), {}},
    RequestCase{"ReadEEPROMDeviceId",
                [] { (void)api::ReadEEPROM(528, 16, bytes); },
                Hex("00 AA 08 07 10 02 10 DB"),
                {NoReplyFrame()}},
    RequestCase{
        "WriteEEPROMResetStatus", [] { (void)api::WriteEEPROM(560, Hex("00"), 0); }, Hex("00 AA 09 07 30 02 00 EC"), {}},
    RequestCase{"SettingsChanged", [] { (void)api::SettingsChanged(0); }, Wake(Frame(10)), {}},
    RequestCase{"ReadExtMemory",
                [] { (void)api::ReadExtMemory(0x00030000, 4, bytes); },
                Wake(Frame(11, Hex("00 00 03 00 04"))),
                {NoReplyFrame()}},
    RequestCase{"WriteExtMemory",
                [] { (void)api::WriteExtMemory(0x01450000, "TEST", 0); },
                Wake(Frame(12, Hex("00 00 45 01") + Latin1("TEST"))),
                {}},
    RequestCase{
        "EraseExtMemoryChip", [] { (void)api::EraseExtMemory(0, 3, 0); }, Wake(Frame(13, Hex("00 00 00 00 03"))), {}},
    RequestCase{"GetExtMemoryStatus", [] { (void)api::GetExtMemoryStatus(u8); }, Wake(Frame(14)), {NoReplyFrame()}},
    RequestCase{"GetStatus", [] { (void)api::GetStatus(u8); }, Wake(Frame(15)), {NoReplyFrame()}},
    RequestCase{"GetVBatWithoutWaiting", [] { (void)api::GetVBat(u8, 0); }, Wake(Frame(18)), {}},
    RequestCase{"StartExtMemoryCheck", [] { api::StartExtMemoryCheck(); }, Wake(Frame(20)), {}},
    RequestCase{"WaitExtMemoryCheckResultSendsNothing", [] { (void)api::WaitExtMemoryCheckResult(u32, 0); }, {}, {}},
    RequestCase{"ReadDeviceID", [] { (void)api::ReadDeviceID(text); }, Hex("00 AA 08 07 10 02 10 DB"), {NoReplyFrame()}},
    RequestCase{"WriteDeviceIDPadded",
                [] { (void)api::WriteDeviceID("AB12", 0); },
                Wake(Frame(9, Hex("10 02") + Latin1("AB12            "))),
                {}},
    RequestCase{"WriteDeviceIDCut",
                [] { (void)api::WriteDeviceID("0123456789ABCDEFGH", 0); },
                Wake(Frame(9, Hex("10 02") + Latin1("0123456789ABCDEF"))),
                {}},
    RequestCase{"ReadOVStatus", [] { (void)api::ReadOVStatus(flag); }, Wake(Frame(8, Hex("30 02 01"))), {NoReplyFrame()}},
    RequestCase{"ReadStartStamp",
                [] {
                    // The flag only picks the address, 36 00 for the start and 3E 00 for the stop.
                    // The seven bytes asked for are a two-byte year and one byte each for month,
                    // day, hour, minute and second.
                    kelvane::platform::LoggerTimeStamp stamp;
                    (void)api::ReadTimeStamp(true, stamp);
                },
                Wake(Frame(8, Hex("36 00 07"))),
                {NoReplyFrame()}},
    RequestCase{"ReadStopStamp",
                [] {
                    kelvane::platform::LoggerTimeStamp stamp;
                    (void)api::ReadTimeStamp(false, stamp);
                },
                Wake(Frame(8, Hex("3E 00 07"))),
                {NoReplyFrame()}},
    RequestCase{"WriteStartStamp",
                [] { (void)api::WriteTimeStamp(true, 2024, 5, 6, 7, 8, 9, 0); },
                Wake(Frame(9, Hex("36 00 E8 07 05 06 07 08 09"))),
                {}},
    RequestCase{"WriteStopStamp",
                [] {
                    (void)api::WriteTimeStamp(false, {2023, 12, 31, 23, 59, 58}, 0);
                },
                Wake(Frame(9, Hex("3E 00 E7 07 0C 1F 17 3B 3A"))),
                {}},
    RequestCase{"WriteWaitTimeThenSettingsChanged",
                [] { (void)api::WriteWaitTime(22500, 0); },
                Wake(Frame(9, Hex("10 00 E4 57"))) + Wake(Frame(10)),
                {}},
    RequestCase{"WriteAccThresholdThenSettingsChanged",
                [] { (void)api::WriteAccThreshold(815, -1); },
                Wake(Frame(9, Hex("12 00 2F 03"))) + Wake(Frame(10)),
                {AckFrame(), AckFrame()}},
    RequestCase{"WriteTempThresholdThenSettingsChanged",
                [] { (void)api::WriteTempThreshold(25, 0); },
                Wake(Frame(9, Hex("14 00 19 00"))) + Wake(Frame(10)),
                {}},
    RequestCase{"ReadCalibration", [] { (void)api::ReadCalibration(); }, Wake(Frame(8, Hex("00 00 10"))), {NoReplyFrame()}},
};

TEST_F(LinkTest, EachCommandSendsExactlyItsBytes)
{
    for (const RequestCase& c : RequestCases) {
        SCOPED_TRACE(c.name);
        // Drops the bytes of the case before, since the comparison below covers everything
        // received.
        m_peer.clearReceived();
        for (const QByteArray& reply : c.replies)
            m_peer.reply(reply);
        c.call();
        // The whole stream is compared, so a surplus byte fails as well as a missing one; the row
        // that sends nothing expects an empty result. Hex text keeps a mismatch readable.
        EXPECT_EQ(receivedAfterFence().toHex(' '), c.expected.toHex(' '));
    }
}

TEST_F(LinkTest, WriteCalibrationRoundsHalvesToEvenAndMarksTheBlockValid)
{
    // Scales and offsets are stored in thousandths as 16-bit words, so 1.0 becomes 1000, which is
    // E8 03 on the line.
    api::AccScaleX = 1.0;
    api::AccScaleY = 0.9995; // 999.5 -> 1000
    api::AccScaleZ = 1.0025; // 1002.5 -> 1002
    // 62.5 goes down to 62 (3E) and 187.5, on the next line, up to 188 (BC): each half goes to its
    // even neighbour. Both values are exact in binary, so they are true halves.
    api::AccOffsetX = 0.0625;
    api::AccOffsetY = 0.1875;
    api::AccOffsetZ = -0.5;
    api::TempOffset = -1.25;
    m_peer.reply(AckFrame());
    EXPECT_EQ(api::WriteCalibration(), 0);
    // Eight words, low byte first: three scales, the validity word 00 00, three acceleration
    // offsets and the temperature offset. Negative values are in two's complement: -500 is 0xFE0C
    // and is sent as 0C FE, and -1250 is 0xFB1E and is sent as 1E FB.
    const QByteArray block = Hex("E8 03 E8 03 EA 03 00 00 3E 00 BC 00 0C FE 1E FB");
    EXPECT_EQ(receivedAfterFence().toHex(' '), Wake(Frame(9, Hex("00 00") + block)).toHex(' '));
}

TEST_F(LinkTest, WriteCalibrationRefusedGivesMinus956)
{
    // The refusal must come back as the calibration's own code, not as the -994 that WriteEEPROM
    // gives for a bad reply.
    m_peer.reply(NackFrame(2));
    EXPECT_EQ(api::WriteCalibration(), -956);
}

// ---------------------------------------------------------------------------------------------
// Failure codes

struct AckCommand
{
    const char* name;
    // Takes the wait as a parameter so that the test can give all commands the same short one.
    std::function<int(int timeOut)> call;
    int failure;
    // Set for a command that sends a second request, for which the test has to script a second
    // answer.
    bool followedBySettingsChanged = false;
};

const std::vector<AckCommand>& AckCommands()
{
    // The arguments are merely valid examples. Several commands share -994, so that code alone
    // does not tell which write failed.
    static const std::vector<AckCommand> commands = {
        {"SetMode", [](int t) { return api::SetMode(2, t); }, -991},
        {"EraseMemory", [](int t) { return api::EraseMemory(t); }, -970},
        {"WriteEEPROM", [](int t) { return api::WriteEEPROM(16, Hex("01 02"), t); }, -994},
        {"SettingsChanged", [](int t) { return api::SettingsChanged(t); }, -965},
        {"WriteExtMemory", [](int t) { return api::WriteExtMemory(0, "TEST", t); }, -994},
        {"EraseExtMemory", [](int t) { return api::EraseExtMemory(0, 3, t); }, -964},
        {"WriteDeviceID", [](int t) { return api::WriteDeviceID("X", t); }, -994},
        {"WriteTimeStamp", [](int t) { return api::WriteTimeStamp(true, 2024, 1, 1, 0, 0, 0, t); }, -994},
        {"WriteWaitTime", [](int t) { return api::WriteWaitTime(16, t); }, -994, true},
    };
    return commands;
}

TEST_F(LinkTest, AckCommandsTurnEveryBadReplyIntoTheirOwnCode)
{
    struct Reply
    {
        const char* name;
        // Empty means the peer stays silent and the command has to run into its time-out.
        std::optional<QByteArray> bytes;
        bool ok;
    };
    const Reply replies[] = {
        {"ack", AckFrame(), true},
        {"nack", NackFrame(5), false},
        {"nack without number", Frame(0xFF), false},
        {"data frame", Frame(0x01, Hex("00")), false},
        {"no reply", std::nullopt, false},
    };
    for (const AckCommand& command : AckCommands()) {
        for (const Reply& reply : replies) {
            SCOPED_TRACE(std::string(command.name) + ", " + reply.name);
            // Clears bytes left over from the pair before, which could otherwise be read as the
            // answer to this command.
            api::PurgeComPort();
            if (reply.bytes)
                m_peer.reply(*reply.bytes);
            else
                m_peer.silence();
            // A settings write is followed by SettingsChanged, whose result does not count.
            if (command.followedBySettingsChanged)
                m_peer.reply(NackFrame(1));
            // Only the plain acknowledgement counts as success; a refusal with or without a
            // number, a data frame and silence all give the same code. The 40 ms wait keeps the
            // silent cases short.
            EXPECT_EQ(command.call(40), reply.ok ? 0 : command.failure);
        }
    }
}

struct DataCommand
{
    const char* name;
    std::function<int()> call;
    int failure;
};

const std::vector<DataCommand>& DataCommands()
{
    // GetVBat is called with -1, its default wait: with 0 it returns 0 without waiting for a
    // reply, so it could not fail here.
    static const std::vector<DataCommand> commands = {
        {"GetSampleCount", [] { return api::GetSampleCount(u32, i32); }, -999},
        {"ReadMemoryBlock", [] { return api::ReadMemoryBlock(bytes, 0); }, -998},
        {"GetMode", [] { return api::GetMode(u8); }, -971},
        {"ReadEEPROM", [] { return api::ReadEEPROM(0, 16, bytes); }, -993},
        {"ReadExtMemory", [] { return api::ReadExtMemory(0, 4, bytes); }, -993},
        {"GetExtMemoryStatus", [] { return api::GetExtMemoryStatus(u8); }, -963},
        {"GetStatus", [] { return api::GetStatus(u8); }, -962},
        {"GetVBat", [] { return api::GetVBat(u8, -1); }, -960},
        {"ReadDeviceID", [] { return api::ReadDeviceID(text); }, -993},
        {"ReadCalibration", [] { return api::ReadCalibration(); }, -993},
    };
    return commands;
}

TEST_F(LinkTest, DataCommandsGiveTheirOwnCodeWhenNoWholeReplyCame)
{
    // In the last reply the checksum is right for its bytes (AA + 02 + 03 = AF), so the LEN is
    // what makes it unusable. Three header bytes and the checksum already make 4.
    const QByteArray replies[] = {
        NoReplyFrame(),     // Cmd 0
        Hex("AA 02"),       // header cut short
        Hex("AA 02 03 AF"), // LEN below 4
    };
    for (const DataCommand& command : DataCommands()) {
        for (const QByteArray& reply : replies) {
            SCOPED_TRACE(std::string(command.name) + ", " + reply.toHex(' ').toStdString());
            // The broken replies may leave bytes unread, which must not run into the next case.
            api::PurgeComPort();
            m_peer.reply(reply);
            EXPECT_EQ(command.call(), command.failure);
        }
    }
}

TEST_F(LinkTest, ABlockWhoseDataFieldIsCutShortIsNotDelivered)
{
    // LEN 0x44 is 68: three header bytes, 64 data bytes and the checksum. Only 30 of the data
    // bytes follow.
    m_peer.reply(Hex("AA 03 44") + QByteArray(30, '\x11'));
    // Filled beforehand, so the check below shows that a failed read empties the block and does
    // not leave old data in it.
    QByteArray block = "old";
    EXPECT_EQ(api::ReadMemoryBlock(block, 0), -998);
    EXPECT_TRUE(block.isEmpty());
}

TEST_F(LinkTest, EveryCommandWithThePortClosedGivesMinus1000AndSendsNothing)
{
    (void)api::CloseComPort();
    // Declared outside the list because two of the calls capture it by reference; it has to
    // outlive them.
    kelvane::platform::LoggerTimeStamp stamp;
    // Covers single commands, those built from several requests, and calls that only wait. Each
    // has to report the closed port rather than its own failure code.
    const std::vector<std::function<int()>> calls = {
        [] { return api::SetMode(1, -1); },
        [] { return api::GetSampleCount(u32, i32); },
        [] { return api::ReadMemoryBlock(bytes, 1); },
        [] { return api::GetMode(u8); },
        [] { return api::EraseMemory(-1); },
        [] { return api::ResetLogger(); },
        [] { return api::ReadEEPROM(0, 1, bytes); },
        [] { return api::WriteEEPROM(0, Hex("00"), -1); },
        [] { return api::SettingsChanged(-1); },
        [] { return api::ReadExtMemory(0, 4, bytes); },
        [] { return api::WriteExtMemory(0, "TEST", -1); },
        [] { return api::EraseExtMemory(0, 3, -1); },
        [] { return api::GetExtMemoryStatus(u8); },
        [] { return api::GetStatus(u8); },
        [] { return api::GetVBat(u8, -1); },
        [] { return api::StartExtMemoryCheck(); },
        [] { return api::WaitExtMemoryCheckResult(u32, -1); },
        [] { return api::ReadDeviceID(text); },
        [] { return api::WriteDeviceID("X", -1); },
        [] { return api::ReadOVStatus(flag); },
        [&] { return api::ReadTimeStamp(true, stamp); },
        [&] { return api::WriteTimeStamp(false, stamp, -1); },
        [] { return api::WriteWaitTime(16, -1); },
        [] { return api::WriteAccThreshold(1, -1); },
        [] { return api::WriteTempThreshold(1, -1); },
        [] { return api::ReadCalibration(); },
        [] { return api::WriteCalibration(); },
        [] { return api::WaitForAck(-1); },
        [] { return api::InitDownload(false); },
        [] { return api::InitDownload(true); },
        [] {
            api::DecodedSample sample;
            return api::GetNextSample(sample);
        },
        [] { return api::DisconnectLogger(); },
    };
    // The index printed on failure counts from 0 in the order of the list.
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i](), -1000) << "call " << i;
    // Checked once after all calls, so a byte sent by one of them fails here without naming the
    // call.
    EXPECT_TRUE(receivedAfterFence().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Replies of the wrong length and the values they give

TEST_F(LinkTest, GetSampleCountTakesUnsignedSamplesAndSignedBytes)
{
    // Two 32-bit words, low byte first. The first has all bits set and must stay 0xFFFFFFFF; the
    // second, FE FF FF FF, is 0xFFFFFFFE, which is -2 when signed.
    m_peer.reply(Frame(2, Hex("FF FF FF FF FE FF FF FF")));
    std::uint32_t samples = 0;
    std::int32_t count = 0;
    EXPECT_EQ(api::GetSampleCount(samples, count), 0);
    EXPECT_EQ(samples, 0xFFFFFFFFu);
    EXPECT_EQ(count, -2);
}

// A reply of the wrong length is no count: taken as one, the window would show it.
TEST_F(LinkTest, GetSampleCountWithASixByteReplyFailsAndLeavesBothUnchanged)
{
    m_peer.reply(Frame(2, Hex("01 00 00 00 02 00")));
    // Starting values that are not in the reply, so a partial result written before the length
    // check would show.
    std::uint32_t samples = 77;
    std::int32_t count = 88;
    EXPECT_EQ(api::GetSampleCount(samples, count), -999);
    EXPECT_EQ(api::LastFailureReason(), QStringLiteral("a reply of 6 data bytes where at least 8 were expected"));
    EXPECT_EQ(samples, 77u);
    EXPECT_EQ(count, 88);
}

TEST_F(LinkTest, OneByteQueries)
{
    struct Case
    {
        const char* name;
        std::function<int(std::uint8_t&)> call;
        // The command byte the reply carries, which is not always that of the query: the last case
        // answers GetStatus with 18.
        std::uint8_t cmd;
        QByteArray data;
        int expected;
        // The value after the call, which starts at 7, so 7 means untouched. An empty reply is not
        // handled alike: GetMode succeeds and gives 255, GetExtMemoryStatus fails and leaves the
        // 7, and GetVBat fails but sets 0.
        std::uint8_t value;
    };
    // Each reply carries its request's command byte; the mode, the count and the battery take
    // a longer reply by its first byte.
    const Case cases[] = {
        {"GetMode empty", [](std::uint8_t& v) { return api::GetMode(v); }, 4, {}, 0, 255},
        {"GetMode", [](std::uint8_t& v) { return api::GetMode(v); }, 4, Hex("02"), 0, 2},
        {"GetMode two bytes", [](std::uint8_t& v) { return api::GetMode(v); }, 4, Hex("02 09"), 0, 2},
        {"GetStatus", [](std::uint8_t& v) { return api::GetStatus(v); }, 15, Hex("3C"), 0, 0x3C},
        {"GetStatus two bytes", [](std::uint8_t& v) { return api::GetStatus(v); }, 15, Hex("01 02"), -962, 7},
        {"GetExtMemoryStatus", [](std::uint8_t& v) { return api::GetExtMemoryStatus(v); }, 14, Hex("01"), 0, 1},
        {"GetExtMemoryStatus empty", [](std::uint8_t& v) { return api::GetExtMemoryStatus(v); }, 14, {}, -963, 7},
        {"GetVBat", [](std::uint8_t& v) { return api::GetVBat(v, -1); }, 18, Hex("C8"), 0, 200},
        {"GetVBat two bytes", [](std::uint8_t& v) { return api::GetVBat(v, -1); }, 18, Hex("C8 00"), 0, 200},
        {"GetVBat empty", [](std::uint8_t& v) { return api::GetVBat(v, -1); }, 18, {}, -960, 0},
        // The reply of another command is none: the query waits for its own until it gives up.
        {"GetStatus answered by the battery", [](std::uint8_t& v) { return api::GetStatus(v); }, 18, Hex("3C"), -962, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_peer.reply(Frame(c.cmd, c.data));
        std::uint8_t value = 7;
        EXPECT_EQ(c.call(value), c.expected);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(LinkTest, GetVBatWaitsTheDefault200msForItsReply)
{
    // At 120 ms the reply is late enough to need a real wait, yet within the default that -1
    // stands for.
    m_peer.reply(Frame(18, Hex("80")), 120);
    std::uint8_t raw = 0;
    EXPECT_EQ(api::GetVBat(raw, -1), 0);
    EXPECT_EQ(raw, 0x80);
    std::uint8_t untouched = 9;
    // With a wait of 0 the call succeeds without a reading, so a caller cannot take the 0 as a
    // sign that the value was set.
    EXPECT_EQ(api::GetVBat(untouched, 0), 0);
    EXPECT_EQ(untouched, 9);
}

TEST_F(LinkTest, WaitExtMemoryCheckResult)
{
    std::uint32_t address = 5;
    const Stopwatch watch = stopwatch();
    // Nothing arrives, which gives -1, while a malformed result further down gives -978. The lower
    // bound on the time is 10 ms short of the 200 ms wait to allow for clock granularity.
    EXPECT_EQ(api::WaitExtMemoryCheckResult(address, -1), -1);
    EXPECT_GE(watch.ms(), 190);
    EXPECT_EQ(address, 5u);

    // Sent unasked, because this call makes no request that would set off a scripted reply. The
    // address 00 10 00 00 is 0x00001000, low byte first, which is 4096.
    m_peer.send(Frame(20, Hex("00 10 00 00")));
    EXPECT_EQ(api::WaitExtMemoryCheckResult(address, -1), 0);
    EXPECT_EQ(address, 4096u);

    // Three bytes are one short of an address.
    m_peer.send(Frame(20, Hex("00 10 00")));
    EXPECT_EQ(api::WaitExtMemoryCheckResult(address, -1), -978);
    // With a wait of 0 the call returns 0 at once, although no result has come.
    EXPECT_EQ(api::WaitExtMemoryCheckResult(address, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// EEPROM operations

TEST_F(LinkTest, ReadDeviceIDTrimsControlCharactersAndBlanks)
{
    // The length is given because the text starts with a NUL, where a plain literal would end.
    // Leading and trailing NULs, blanks and the tab go, while the blank inside "AB12 X" stays.
    m_peer.reply(Frame(8, QByteArray("\0 AB12 X\t   \0\0\0\0\0", 16)));
    QString id = "old";
    EXPECT_EQ(api::ReadDeviceID(id), 0);
    EXPECT_EQ(id, "AB12 X");
    m_peer.reply(NoReplyFrame());
    EXPECT_EQ(api::ReadDeviceID(id), -993);
    // A failed read clears the text, so the ID read before cannot be mistaken for the current one.
    EXPECT_EQ(id, "");
}

TEST_F(LinkTest, ReadOVStatus)
{
    struct Case
    {
        QByteArray reply;
        int expected;
        bool flag;
    };
    const Case cases[] = {
        {Frame(8, Hex("01")), 0, true}, {Frame(8, Hex("00")), 0, false}, {Frame(8, Hex("02")), 0, false},
        {Frame(8), -993, true},         {NoReplyFrame(), -993, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toHex(' ').toStdString());
        m_peer.reply(c.reply);
        // Starts as true, so the replies 00 and 02 must clear it, and the two failing replies must
        // leave it alone. Only the value 01 counts as set.
        bool ov = true;
        EXPECT_EQ(api::ReadOVStatus(ov), c.expected);
        EXPECT_EQ(ov, c.flag);
    }
}

TEST_F(LinkTest, ReadTimeStamp)
{
    using Stamp = kelvane::platform::LoggerTimeStamp;
    // A date that is in none of the replies, so one field written before a failure would make the
    // comparison fail.
    const Stamp untouched{1999, 9, 9, 9, 9, 9};
    struct Case
    {
        QByteArray reply;
        int expected;
        Stamp stamp;
    };
    // E8 07 is 0x07E8, the year 2024, and 02 1D is 29 February, a valid date in that leap year.
    // The second reply lacks the seconds and must change no field.
    const Case cases[] = {
        {Frame(8, Hex("E8 07 02 1D 17 3B 3A")), 0, {2024, 2, 29, 23, 59, 58}},
        {Frame(8, Hex("E8 07 02 1D 17 3B")), -993, untouched},
        {NoReplyFrame(), -993, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toHex(' ').toStdString());
        m_peer.reply(c.reply);
        Stamp stamp = untouched;
        EXPECT_EQ(api::ReadTimeStamp(true, stamp), c.expected);
        EXPECT_EQ(stamp, c.stamp);
    }
}

TEST_F(LinkTest, ReadCalibrationLoadsOnlyAValidCompleteBlock)
{
    struct Case
    {
        const char* name;
        QByteArray reply;
        int expected;
        bool loaded;
    };
    // The words are thousandths: EA 03 is 1002 and gives 1.002, E6 03 is 998 and gives 0.998, and
    // 0C FE is -500 and gives -0.5.
    const QByteArray valid = Hex("E8 03 EA 03 E6 03 00 00 3E 00 BC 00 0C FE 1E FB");
    QByteArray erasedMark = valid;
    // Bytes 6 and 7 are the fourth word, the validity mark, which has to be 00 00. With FF FF the
    // read still returns 0, since the reply was whole, but the values are not taken over.
    erasedMark[6] = erasedMark[7] = '\xFF';
    const Case cases[] = {
        {"valid", Frame(8, valid), 0, true},
        {"validity word FF FF", Frame(8, erasedMark), 0, false},
        {"short block", Frame(8, valid.left(15)), -993, false},
        {"no reply", NoReplyFrame(), -993, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The valid case runs first; without the reset its values would still be there when the
        // later cases check that nothing was loaded.
        ResetCalibration();
        m_peer.reply(c.reply);
        EXPECT_EQ(api::ReadCalibration(), c.expected);
        if (c.loaded) {
            EXPECT_DOUBLE_EQ(api::AccScaleX, 1.0);
            EXPECT_DOUBLE_EQ(api::AccScaleY, 1.002);
            EXPECT_DOUBLE_EQ(api::AccScaleZ, 0.998);
            EXPECT_DOUBLE_EQ(api::AccOffsetX, 0.062);
            EXPECT_DOUBLE_EQ(api::AccOffsetY, 0.188);
            EXPECT_DOUBLE_EQ(api::AccOffsetZ, -0.5);
            EXPECT_DOUBLE_EQ(api::TempOffset, -1.25);
        } else {
            EXPECT_EQ(api::AccScaleX, 1.0);
            EXPECT_EQ(api::AccScaleY, 1.0);
            EXPECT_EQ(api::AccOffsetX, 0.0);
            EXPECT_EQ(api::TempOffset, 0.0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Connection

TEST_F(LinkTest, ConnectLoggerWithoutPortNameGivesMinus997AndLeavesThePort)
{
    // The fixture's port is already open. The missing name is reported without closing it.
    api::ComPort = QString();
    EXPECT_EQ(api::ConnectLogger(), -997);
    EXPECT_TRUE(api::PortOpen);
}

TEST_F(LinkTest, ConnectLoggerReadsIdentityAndCalibration)
{
    api::ComPort = m_peer.portName();
    // The replies are used up in the order of the requests: first the 16 bytes of the device ID,
    // then the 16 of the calibration.
    m_peer.reply(Frame(8, Latin1("AB12            ")));
    m_peer.reply(Frame(8, Hex("E8 03 E8 03 E8 03 00 00 00 00 00 00 00 00 F4 01")));
    EXPECT_EQ(api::ConnectLogger(), 0);
    EXPECT_TRUE(api::PortOpen);
    // The last word, F4 01, is 500 thousandths, which shows that the block was loaded and not only
    // read.
    EXPECT_DOUBLE_EQ(api::TempOffset, 0.5);
    const auto sent = requests(2);
    // Address 0x0210 holds the ID and address 0 the calibration; both reads ask for 0x10, or 16,
    // bytes.
    EXPECT_EQ(sent.at(0), Frame(8, Hex("10 02 10")));
    EXPECT_EQ(sent.at(1), Frame(8, Hex("00 00 10")));
}

TEST_F(LinkTest, ConnectLoggerWithoutCalibrationGivesMinus955WithThePortOpen)
{
    api::ComPort = m_peer.portName();
    // The ID is answered, so the logger counts as found. Only the calibration is missing, which
    // gives -955 instead of the -996 of a silent logger.
    m_peer.reply(Frame(8, Latin1("AB12            ")));
    m_peer.reply(NoReplyFrame());
    EXPECT_EQ(api::ConnectLogger(), -955);
    EXPECT_TRUE(api::PortOpen);
}

TEST_F(LinkTest, ConnectLoggerToASilentLoggerGivesMinus996AfterOneSecondWithThePortOpen)
{
    api::ComPort = m_peer.portName();
    // No reply is scripted, so the call lasts until it gives up. The bound of 950 ms leaves some
    // slack below the full second.
    const Stopwatch watch = stopwatch();
    EXPECT_EQ(api::ConnectLogger(), -996);
    EXPECT_GE(watch.ms(), 950);
    EXPECT_TRUE(api::PortOpen);
}

TEST_F(LinkTest, ConnectLoggerToAMissingPortGivesMinus974)
{
    api::ComPort = QStringLiteral("/dev/kelvane-none");
    // The one failure among these connection tests that ends with the port closed, because there
    // was nothing to open.
    EXPECT_EQ(api::ConnectLogger(), -974);
    EXPECT_FALSE(api::PortOpen);
}

TEST(ComPortName, KeepsWholeDevicePathsAndCutsOnlyPastTheLimit)
{
    const QString byId = QStringLiteral("/dev/serial/by-id/usb-0123456789");
    api::ComPort = byId;
    // Holds whatever the limit is. The check below adds that outside Windows the limit leaves room
    // for all 32 characters of this path.
    EXPECT_EQ(api::ComPort.value(), byId.left(api::ComPortName::MaxLength));
#ifndef Q_OS_WIN
    EXPECT_EQ(api::ComPort.value(), byId);
#endif
    // Five characters too long, so the name must come back cut to exactly the limit.
    api::ComPort = QString(api::ComPortName::MaxLength + 5, QLatin1Char('x'));
    EXPECT_EQ(api::ComPort.value().size(), api::ComPortName::MaxLength);
    // A null string must read as empty, the state in which ConnectLogger gives -997. It also
    // leaves the shared name empty after this test.
    api::ComPort = QString();
    EXPECT_TRUE(api::ComPort.isEmpty());
}

} // namespace
