// The recording decoder on its own, fed from memory instead of a logger.
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "Brevix_API.h"
#include "PtyPeer.h"

using kelvane::test::Hex;
namespace api = Brevix_API;

namespace {

// Put into a sample field before a call to next() to show whether that call wrote it. 1234.5 is
// exact in a double, so an untouched field still compares equal.
constexpr double Unwritten = 1234.5;

/// A decoder over `memory`, recording the kinds of the blocks it asks for.
struct Fixture
{
    // The lambda captures this, so a Fixture must not be copied or moved: the decoder would go on
    // using the old object. The decoder is declared after state, kinds and memoryReader so that
    // they exist when it is built and outlive it.
    explicit Fixture(const QByteArray& memory)
        : memoryReader(api::MemoryBlockReader(memory))
        , decoder(state, [this](std::uint8_t kind, QByteArray& block) {
            kinds.push_back(kind);
            return memoryReader(kind, block);
        })
    {
    }

    // begin() has to come first, since it sets the byte count and the mode that takeFormatByte()
    // works under. The count includes the format byte. The result is 0 on success, otherwise the
    // error of the block read.
    int start(std::int32_t bytes, bool rescue = false)
    {
        decoder.begin(bytes, rescue);
        return decoder.takeFormatByte();
    }

    // A positive result is a sample with more to come. 0 means the download has ended, yet the
    // sample may still have been written by that last call, so callers that need the last record
    // must also look at state.EndReason.
    int next() { return decoder.next(calibration, sample); }

    api::BlockReader memoryReader;
    api::DownloadState state;
    std::vector<std::uint8_t> kinds;
    api::RecordDecoder decoder;
    api::Calibration calibration;
    api::DecodedSample sample;
};

const QByteArray WorkedExample = Hex("01 BF 00 00 00 00 04 FC 20 00 18 C8 08 19 10");

TEST(Decoder, WorkedExample)
{
    Fixture f(WorkedExample);
    // The count is one more than the 15 bytes in memory, so the second record is not the last one
    // and its call still returns a positive value.
    ASSERT_EQ(f.start(16), 0);
    EXPECT_EQ(f.state.RecordFormat, 1);

    // Flags BF announce a 4-byte time, X, Y, Z, a 2-byte temperature and a battery byte. An
    // acceleration byte is the high byte of its count: 04 is 1024 counts, or 1.25568, and FC is
    // -1024. The temperature bytes 00 18 are 0x1800 = 6144 counts, or 24.96.
    EXPECT_GT(f.next(), 0);
    EXPECT_EQ(f.sample.Tick, 0);
    EXPECT_NEAR(f.sample.AccX, 1.25568, 1e-12);
    EXPECT_NEAR(f.sample.AccY, -1.25568, 1e-12);
    EXPECT_NEAR(f.sample.AccZ, 10.04544, 1e-12);
    EXPECT_NEAR(f.sample.Temp, 24.96, 1e-12);
    EXPECT_NEAR(f.sample.VBat, 3.2125490, 1e-7);
    EXPECT_NEAR(f.sample.Roll, -7.1250163, 1e-7);
    EXPECT_NEAR(f.sample.Pitch, 7.0705551, 1e-7);

    const api::DecodedSample first = f.sample;
    f.sample.VBat = Unwritten;
    // Record 08 19 10 has a time step of 0x19 = 25 and a temperature change of 0x10 = 16 counts,
    // or 0.065 degrees. The accelerations it lacks are held from the record before and the angles
    // are written again, but VBat stays untouched. The result 1 matches the one byte of the count
    // still unread.
    EXPECT_EQ(f.next(), 1);
    EXPECT_EQ(f.sample.Tick, 25);
    EXPECT_EQ(f.sample.AccX, first.AccX);
    EXPECT_EQ(f.sample.AccY, first.AccY);
    EXPECT_EQ(f.sample.AccZ, first.AccZ);
    EXPECT_NEAR(f.sample.Temp, 25.025, 1e-12);
    EXPECT_EQ(f.sample.VBat, Unwritten);
    EXPECT_EQ(f.sample.Roll, first.Roll);
    EXPECT_EQ(f.sample.Pitch, first.Pitch);

    EXPECT_EQ(f.next(), 0);
    EXPECT_EQ(f.state.EndReason, api::DownloadEnd::EndOfRecording);
}

// The byte count ends with the last record: read whole, it is a complete sample (angles and a
// battery voltage that is its last field included); cut off by the count, it carries only the
// fields read.
TEST(Decoder, LastRecordOfAnExactByteCount)
{
    // After the worked example's first record: time 25, a temperature change, a battery byte.
    const QByteArray withBattery = Hex("01 BF 00 00 00 00 04 FC 20 00 18 C8 28 19 10 64");
    struct Case
    {
        const char* name;
        QByteArray memory;
        std::int32_t bytes;
        bool tick;   ///< Tick and DateTime written by the last call
        bool temp;   ///< Temp written
        bool vbat;   ///< VBat written
        bool angles; ///< Roll, Pitch and the held accelerations written
    };
    const Case cases[] = {
        {"read whole", WorkedExample, 15, true, true, false, true},
        {"read whole, battery last", withBattery, 16, true, true, true, true},
        {"cut after the time field", WorkedExample, 14, false, false, false, false},
        {"cut before the battery", withBattery, 15, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.memory);
        ASSERT_EQ(f.start(c.bytes), 0);
        ASSERT_GT(f.next(), 0);
        const api::DecodedSample first = f.sample;
        // Tick is left out because it accumulates: the second record adds its 25 to the 0 of the
        // first.
        f.sample.Roll = f.sample.Pitch = f.sample.AccX = f.sample.Temp = f.sample.VBat = f.sample.DateTime = Unwritten;
        // Set after the first record, so the DateTime check also shows that the start time is read
        // from the state for the record being decoded.
        f.state.StartTime = 45000.0;
        EXPECT_EQ(f.next(), 0);
        EXPECT_EQ(f.state.EndReason, api::DownloadEnd::EndOfRecording);
        // Flags and time byte alone, which use up a count of 14, leave Tick and DateTime as they
        // were. Once the temperature byte is read too, they are written even if the battery byte
        // is cut off.
        if (c.tick) {
            EXPECT_EQ(f.sample.Tick, 25);
            EXPECT_DOUBLE_EQ(f.sample.DateTime, 45000.0 + 25 * api::DefaultSamplePeriod / 86400);
        } else {
            EXPECT_EQ(f.sample.Tick, 0);
            EXPECT_EQ(f.sample.DateTime, Unwritten);
        }
        if (c.temp)
            EXPECT_NEAR(f.sample.Temp, 25.025, 1e-12);
        else
            EXPECT_EQ(f.sample.Temp, Unwritten);
        if (c.vbat)
            EXPECT_NEAR(f.sample.VBat, 100 / 255.0 * 4.096, 1e-12);
        else
            EXPECT_EQ(f.sample.VBat, Unwritten);
        // Angles and held accelerations belong to a complete record, so a cut one must not refresh
        // them even when its time and temperature were kept.
        if (c.angles) {
            EXPECT_EQ(f.sample.Roll, first.Roll);
            EXPECT_EQ(f.sample.Pitch, first.Pitch);
            EXPECT_EQ(f.sample.AccX, first.AccX);
        } else {
            EXPECT_EQ(f.sample.Roll, Unwritten);
            EXPECT_EQ(f.sample.Pitch, Unwritten);
            EXPECT_EQ(f.sample.AccX, Unwritten);
        }
        EXPECT_EQ(f.next(), 0) << "an ended download stays ended";
    }
}

// In this format the leading FF is not used up as a format byte: it is also the flags of the first
// record, with a 4-byte time of 10, three accelerations and an absolute temperature. Its battery
// bit is set as well, but no byte follows for it.
TEST(Decoder, FirstByteFFMeansFormatZeroWithoutBatteryBytes)
{
    // Record 1: every field; record 2 sets bit 5 (battery) with a temperature change; record
    // 3 must start right after it, so no battery byte may have been read.
    const QByteArray memory = Hex("FF 0A 00 00 00 01 02 03 00 18  28 05 01  01 02 07  00");
    Fixture f(memory);
    ASSERT_EQ(f.start(memory.size()), 0);
    EXPECT_EQ(f.state.RecordFormat, 0);
    ASSERT_GT(f.next(), 0);
    EXPECT_EQ(f.sample.Tick, 10);
    ASSERT_GT(f.next(), 0);
    EXPECT_EQ(f.sample.Tick, 15);
    EXPECT_NEAR(f.sample.Temp, 24.96 + 0.065 * 0.0625, 1e-12);
    ASSERT_GT(f.next(), 0);
    // If a battery byte had been taken from record 2, its 01 would have been lost as the next
    // flags, and neither this tick of 15 + 2 nor the X value of 7 would come out.
    EXPECT_EQ(f.sample.Tick, 17);
    EXPECT_NEAR(f.sample.AccX, 7 * 256 * 0.00981 * 0.125, 1e-12);
    EXPECT_EQ(f.sample.VBat, 0.0);
}

// The top two flag bits choose the time field: 00 is one byte added to the tick, 01 is two bytes
// added, low byte first, and 10 or 11 is a signed 4-byte value that replaces it. In the last case
// 0x7FFFFFFF + 2 wraps to the lowest value plus 1.
TEST(Decoder, TimeKindsAndWrapAround)
{
    struct Case
    {
        const char* name;
        QByteArray records;
        std::int32_t tick;
    };
    const Case cases[] = {
        {"8-bit delta", Hex("00 FF"), 255},
        {"16-bit delta", Hex("40 34 12"), 0x1234},
        {"absolute, bits 10", Hex("80 78 56 34 12"), 0x12345678},
        {"absolute, bits 11", Hex("C0 78 56 34 12"), 0x12345678},
        {"negative absolute", Hex("80 FE FF FF FF"), -2},
        {"delta wraps at 32 bits", Hex("80 FF FF FF 7F  40 02 00"), std::numeric_limits<std::int32_t>::min() + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The leading 00 is the format byte. The trailing 00 keeps one byte of the count unread,
        // so the last record returns 1 and the loop below stops on it.
        const QByteArray memory = Hex("00") + c.records + Hex("00");
        Fixture f(memory);
        ASSERT_EQ(f.start(memory.size()), 0);
        int result = 0;
        while ((result = f.next()) > 1) {
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(f.sample.Tick, c.tick);
    }
}

TEST(Decoder, RollIsUnwrappedAcross180Degrees)
{
    // X 0, Y +1, Z -32; then Y -1; then Y +1 again.
    const QByteArray memory = Hex("00  87 00 00 00 00 00 01 E0  02 01 FF  02 01 01  00");
    Fixture f(memory);
    ASSERT_EQ(f.start(memory.size()), 0);
    const double expected[] = {178.21, 181.79, 178.21};
    for (const double roll : expected) {
        ASSERT_GT(f.next(), 0);
        EXPECT_NEAR(f.sample.Roll, roll, 0.005);
        EXPECT_NEAR(f.sample.Pitch, 0.0, 1e-12);
    }
}

TEST(Decoder, CalibrationAndTemperatureChanges)
{
    // A temperature change before any absolute temperature counts from 0 degrees C.
    const QByteArray memory = Hex("00  0B 00 04 10 00  18 00 00 18  08 01 F0  00");
    Fixture f(memory);
    f.calibration.AccScaleX = 2.0;
    f.calibration.AccOffsetX = 1.0;
    f.calibration.AccOffsetY = -0.5;
    f.calibration.TempOffset = 0.5;
    ASSERT_EQ(f.start(memory.size()), 0);
    ASSERT_GT(f.next(), 0);
    // The offset is subtracted before scaling: (1.25568 - 1.0) * 2.0 = 0.51136. Y keeps its
    // default scale, so its negative offset simply adds 0.5.
    EXPECT_NEAR(f.sample.AccX, (1.25568 - 1.0) * 2.0, 1e-12);
    EXPECT_NEAR(f.sample.AccY, 16 * 256 * 0.00981 * 0.125 + 0.5, 1e-12);
    // The temperature offset applies to absolute temperatures, not to changes: this record gives
    // 0.0 rather than -0.5. The third record then takes 0.065 off the corrected 24.46, and the
    // offset is not subtracted a second time.
    EXPECT_NEAR(f.sample.Temp, 0.0, 1e-12);
    ASSERT_GT(f.next(), 0);
    EXPECT_NEAR(f.sample.Temp, 24.96 - 0.5, 1e-12);
    ASSERT_GT(f.next(), 0);
    EXPECT_NEAR(f.sample.Temp, 24.96 - 0.5 - 16 * 0.065 * 0.0625, 1e-12);
}

/// `count` records of three bytes (tick + 1, temperature change 0) after a format byte.
QByteArray PlainRecording(int count)
{
    QByteArray memory = Hex("00");
    for (int i = 0; i < count; ++i)
        memory += Hex("08 01 00");
    return memory;
}

// The first block is kind 1, later ones 0, and a block is kind 2 when fewer than 64 bytes are left
// to fetch, even if it is also the first. For 200 bytes, 200, 136, 72 and 8 are left before the
// four reads. An exact 64 still counts as a full block, and a rescue does not use kind 2.
TEST(Decoder, BlockKindsFollowTheBytesNotYetFetched)
{
    struct Case
    {
        const char* name;
        std::int32_t bytes;
        bool rescue;
        std::vector<std::uint8_t> kinds;
    };
    const Case cases[] = {
        {"short recording", 40, false, {2}},
        {"exactly one block", 64, false, {1}},
        {"several blocks", 200, false, {1, 0, 0, 2}},
        {"rescue", 200, true, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The four zero bytes keep erased memory out of the counted downloads, so they end by
        // their count. The rescue gets none: it has to run into 0xFF after its last record to end.
        const QByteArray memory = PlainRecording((c.bytes - 1) / 3) + QByteArray(c.rescue ? 0 : 4, '\0');
        Fixture f(memory);
        ASSERT_EQ(f.start(c.bytes, c.rescue), 0);
        while (f.next() > 0) {
        }
        EXPECT_EQ(f.kinds, c.kinds);
        EXPECT_EQ(f.state.EndReason, c.rescue ? api::DownloadEnd::EndOfData : api::DownloadEnd::EndOfRecording);
    }
}

TEST(Decoder, ErasedBlockEndsTheRecordBeingDecoded)
{
    // 20 records fill bytes 1-60; a record of flags 09 (X and a temperature change) starts at
    // 61 and needs its temperature byte from the next block, which is erased memory.
    QByteArray memory = PlainRecording(20) + Hex("09 02 05");
    ASSERT_EQ(memory.size(), 64);
    Fixture f(memory);
    ASSERT_EQ(f.start(10000), 0);
    int delivered = 0;
    while (f.next() > 0)
        ++delivered;
    EXPECT_EQ(delivered, 20);
    EXPECT_TRUE(f.state.EndOfData);
    EXPECT_EQ(f.state.EndReason, api::DownloadEnd::EndOfData);
    // The call that returned 0 had already read the time and X of the cut record, so the sample
    // holds 20 + 2 = 22 and the new X. A caller must not take this as a delivered record.
    EXPECT_EQ(f.sample.Tick, 22);
    EXPECT_NEAR(f.sample.AccX, 5 * 32 * 0.00981, 1e-12);
}

// A record may put four 0xFF bytes at a block start: a 255-tick gap, X = -1, Y = -1 and a
// temperature change of -1 count (flags 0B, the last byte of the block before).
TEST(Decoder, RecordBytesOfFFAtABlockStartAreData)
{
    // Bytes 1-60: 20 records of one tick; 61-62: one more; 63: flags 0B; 64-67: its FF fields.
    const QByteArray upToTheGap = PlainRecording(20) + Hex("00 01  0B FF FF FF FF");
    // The format byte is dropped so that these records can follow directly on other data.
    const QByteArray more = PlainRecording(30).mid(1);
    struct Case
    {
        const char* name;
        QByteArray memory;
        bool rescue;
        int records;
        api::DownloadEnd end;
    };
    // In the first case the second block is 0xFF throughout, like the one that ends
    // ErasedBlockEndsTheRecordBeingDecoded, but here the count of 68 stops after four of its
    // bytes, and those must be decoded. In the other cases real records follow in the same block.
    const Case cases[] = {
        // The last block holds the 4 bytes of the recording and erased memory: 64 bytes 0xFF.
        {"the recording's last bytes", upToTheGap, false, 22, api::DownloadEnd::EndOfRecording},
        {"inside the recording", upToTheGap + more, false, 52, api::DownloadEnd::EndOfRecording},
        {"rescue", upToTheGap + more, true, 52, api::DownloadEnd::EndOfData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.memory);
        ASSERT_EQ(f.start(c.rescue ? 0 : static_cast<std::int32_t>(c.memory.size()), c.rescue), 0);
        std::vector<api::DecodedSample> samples;
        int r = 0;
        do {
            f.sample.DateTime = Unwritten;
            r = f.next();
            // With an exact count the last record arrives together with the result 0, so it is
            // accepted if its DateTime was written and the count was the reason for the end. After
            // EndOfData such a sample could be a partial one and is left out.
            if (f.sample.DateTime != Unwritten && (r > 0 || f.state.EndReason == api::DownloadEnd::EndOfRecording))
                samples.push_back(f.sample);
        } while (r > 0);
        EXPECT_EQ(f.state.EndReason, c.end);
        // This has to stop the test on a mismatch, because index 21 is read next.
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(c.records));
        const api::DecodedSample& gap = samples[21];
        EXPECT_EQ(gap.Tick, 21 + 255);
        EXPECT_NEAR(gap.AccX, -256 * 0.00981 * 0.125, 1e-12);
        EXPECT_NEAR(gap.AccY, -256 * 0.00981 * 0.125, 1e-12);
        EXPECT_NEAR(gap.Temp, -0.065 * 0.0625, 1e-12);
        // Z has not been sent and is still 0, so Y = -1 alone gives a roll of -90.
        EXPECT_NEAR(gap.Roll, -90.0, 1e-9);
        EXPECT_EQ(samples.back().Tick, 21 + 255 + c.records - 22);
    }
}

TEST(Decoder, ErasedMemoryAtARecordStartEndsWithoutAnOutput)
{
    // The 64 bytes end on a record boundary, so the next flags byte is already erased. No field of
    // a real record has been read at that point, unlike in ErasedBlockEndsTheRecordBeingDecoded,
    // and the sample keeps tick 21.
    const QByteArray memory = PlainRecording(21); // 64 bytes; then the memory reads as erased
    Fixture f(memory);
    ASSERT_EQ(f.start(10000), 0);
    int delivered = 0;
    while (f.next() > 0)
        ++delivered;
    EXPECT_EQ(delivered, 21);
    EXPECT_EQ(f.sample.Tick, 21) << "the erased record wrote nothing";
    EXPECT_EQ(f.state.EndReason, api::DownloadEnd::EndOfData);
}

TEST(Decoder, ErasedRecordInsideABlockEndsTheRescueDownload)
{
    // A logger that died mid-block: real records, then 0xFF up to the block end.
    const QByteArray memory = PlainRecording(5) + QByteArray(48, '\xFF');
    Fixture f(memory);
    ASSERT_EQ(f.start(0, true), 0);
    int delivered = 0;
    while (f.next() > 0)
        ++delivered;
    EXPECT_EQ(delivered, 5);
    EXPECT_EQ(f.sample.Tick, 5);
    EXPECT_EQ(f.state.EndReason, api::DownloadEnd::EndOfData);
}

TEST(Decoder, MissingBlockEndsTheDownloadInsteadOfDecodingNothing)
{
    struct Case
    {
        const char* name;
        std::function<int(std::uint8_t, QByteArray&)> second;
    };
    const Case cases[] = {
        {"read fails", [](std::uint8_t, QByteArray&) { return -998; }},
        {"empty block",
         [](std::uint8_t, QByteArray& block) {
             block.clear();
             return 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 21 records fill the first block exactly, so the second read happens at a record start
        // and no partial record is involved.
        const QByteArray first = PlainRecording(21);
        int reads = 0;
        api::DownloadState state;
        api::RecordDecoder decoder(state, [&](std::uint8_t kind, QByteArray& block) {
            ++reads;
            if (reads == 1) {
                block = first;
                return 0;
            }
            return c.second(kind, block);
        });
        decoder.begin(1000, false);
        ASSERT_EQ(decoder.takeFormatByte(), 0);
        api::DecodedSample sample;
        int delivered = 0;
        while (decoder.next({}, sample) > 0)
            ++delivered;
        EXPECT_EQ(delivered, 21);
        EXPECT_EQ(state.EndReason, api::DownloadEnd::NoReply);
        // A failed read is not repeated, and calling next() after the end must not go back to the
        // reader either.
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(decoder.next({}, sample), 0) << "an ended download stays ended";
        EXPECT_EQ(reads, 2);
    }
}

TEST(Decoder, FirstBlockMissing)
{
    api::DownloadState state;
    api::RecordDecoder decoder(state, [](std::uint8_t, QByteArray&) { return -998; });
    decoder.begin(1000, false);
    // The reader's error is passed on unchanged. The download has ended by then, so a caller that
    // ignores it gets 0 from next() instead of samples.
    EXPECT_EQ(decoder.takeFormatByte(), -998);
    api::DecodedSample sample;
    EXPECT_EQ(decoder.next({}, sample), 0);
    EXPECT_EQ(state.EndReason, api::DownloadEnd::NoReply);
}

TEST(Decoder, AnyBytesEndInBoundedTimeWithABoundedBuffer)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20240229);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        int reads = 0;
        api::DownloadState state;
        api::RecordDecoder decoder(state, [&](std::uint8_t, QByteArray& block) {
            ++reads;
            // Sizes from 0 to 255 include the empty block and ones that are not 64 bytes long, so
            // the decoder cannot rely on the usual block length.
            block.resize(static_cast<qsizetype>(random() % 256));
            for (char& c : block)
                c = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
            // About one read in 50 fails although the block has been filled, so the result has to
            // be checked before the bytes are used.
            return random() % 50 == 0 ? -998 : 0;
        });
        decoder.begin(static_cast<std::int32_t>(random() % 5000), random() % 2 == 0);
        (void)decoder.takeFormatByte();
        api::DecodedSample sample;
        int calls = 0;
        while (decoder.next({}, sample) > 0) {
            // Allows three bytes left over from earlier data plus the largest block. More would
            // mean that used bytes are not being removed.
            ASSERT_LE(state.DownloadBuffer.size(), 3 + 255);
            // Turns an endless decode into a failure instead of a hang.
            ASSERT_LT(++calls, 0x800000);
        }
        EXPECT_NE(state.EndReason, api::DownloadEnd::Running);
    }
}

TEST(Decoder, MemoryStaysConstantOverALongRecording)
{
    const int records = 100000;
    const QByteArray memory = PlainRecording(records);
    Fixture f(memory);
    // The extra byte in the count makes the last record return a positive value, so the loop
    // counts it. With the exact size that call would return 0 and delivered would be one short.
    ASSERT_EQ(f.start(memory.size() + 1), 0);
    qsizetype largest = 0;
    int delivered = 0;
    while (f.next() > 0) {
        ++delivered;
        largest = std::max(largest, f.state.DownloadBuffer.size());
    }
    EXPECT_EQ(delivered, records);
    // 67 is three left-over bytes plus one block of 64, however long the recording is: here it has
    // 300001 bytes.
    EXPECT_LE(largest, 67);
    EXPECT_EQ(f.sample.Tick, records);
}

} // namespace
