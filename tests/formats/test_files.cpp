// The measurement file, the sample-period estimate and the raw memory dump.
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Brevix_API.h"
#include "MeasurementFile.h"
#include "MeasurementFileReader.h"
#include "RawDump.h"
#include "RawDumpReader.h"
#include "SampleTable.h"
#include "ScopedTimeZone.h"

namespace api = Brevix_API;
using Stamp = kelvane::platform::LoggerTimeStamp;

namespace {

// ---------------------------------------------------------------------------------------------
// Measurement file

TEST(MeasurementFile, HeaderLinesLineUpWithTheColumns)
{
    // QString::size() counts UTF-16 units, so both header lines are as wide as the sample line
    // checked in SampleLineColumns.
    EXPECT_EQ(api::MeasurementHeaderLine1().size(), 82);
    EXPECT_EQ(api::MeasurementHeaderLine2().size(), 82);
    // The degree sign is one UTF-16 unit but two bytes in UTF-8, so the same 82 characters take 83
    // bytes. A width worked out from the encoded bytes would put this line one column off.
    EXPECT_EQ(api::MeasurementHeaderLine2().toUtf8().size(), 83);
    EXPECT_TRUE(api::MeasurementHeaderLine2().contains(QStringLiteral("[\u00B0C]")));
}

TEST(MeasurementFile, SampleLineColumns)
{
    // The sample holds eight values but the line has nine fields: the second is the time, worked
    // out from the tick and the period, here 1234 * 0.08 = 98.72.
    const api::MeasurementSample sample{1234, -0.12, 9.81, 0.50, 21.37, -179.9, 12.3, 3.01};
    const QString line = api::FormatMeasurementLine(sample, 0.08);
    EXPECT_EQ(line.toStdString(), "      1234      98.72    -0.12     9.81     0.50    21.37   -179.9     12.3   3.01");
    ASSERT_EQ(line.size(), 82);
    // The field widths are 10, 11, six times 9, and 7, which add up to 82. Values are
    // right-aligned, so the last column of each field must hold a character; a blank there means
    // that a width or the alignment has changed.
    for (const int end : {10, 21, 30, 39, 48, 57, 66, 75, 82})
        EXPECT_NE(line.at(end - 1), QLatin1Char(' ')) << "field ending at column " << end;
}

TEST(MeasurementFile, NumberFormats)
{
    struct Case
    {
        const char* name;
        api::MeasurementSample sample;
        double ts;
        const char* line;
    };
    // In these cases the time is the tick times ts, and it sits in 11 columns with a blank in
    // front. 9999999.92 has 10 characters and just fits; 10000000.00 has 11, so the blank is kept
    // and the rest of the line moves right by one. The largest 32-bit tick gives 343597383.60, 12
    // characters, and moves it by two. Values that round to zero print without a minus sign, and
    // the two angle-width fields before the last use one decimal, so -0.04 becomes 0.0 and 359.96
    // becomes 360.0.
    const Case cases[] = {
        {"default period",
         {1000, 0, 0, 0, 0, 0, 0, 0},
         api::DefaultSamplePeriod,
         "      1000      80.00     0.00     0.00     0.00     0.00      0.0      0.0   0.00"},
        {"tick above 2^31 is unsigned; a wide time shifts the line after a blank",
         {4294967295u, 0, 0, 0, 0, 0, 0, 0},
         0.08,
         "4294967295 343597383.60     0.00     0.00     0.00     0.00      0.0      0.0   0.00"},
        {"the widest time that fits its column",
         {124999999, 0, 0, 0, 0, 0, 0, 0},
         0.08,
         " 124999999 9999999.92     0.00     0.00     0.00     0.00      0.0      0.0   0.00"},
        {"10,000,000 s fills the column and keeps a blank",
         {125000000, 0, 0, 0, 0, 0, 0, 0},
         0.08,
         " 125000000 10000000.00     0.00     0.00     0.00     0.00      0.0      0.0   0.00"},
        {"a ten-digit tick and a full time column",
         {1250000000, 0, 0, 0, 0, 0, 0, 0},
         0.08,
         "1250000000 100000000.00     0.00     0.00     0.00     0.00      0.0      0.0   0.00"},
        {"small negatives lose their sign",
         {0, -0.004, -0.0, 0, 0, -0.04, 0, 0},
         0.08,
         "         0       0.00     0.00     0.00     0.00     0.00      0.0      0.0   0.00"},
        {"rounding and wide values",
         {7, 12345.678, -9.996, 9.994, -40.0, 359.96, -90, 12.345},
         0.08,
         "         7       0.56 12345.68   -10.00     9.99   -40.00    360.0    -90.0   12.35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing as std::string makes a failing case print both lines as plain text, so a
        // shifted column is easy to see.
        EXPECT_EQ(api::FormatMeasurementLine(c.sample, c.ts).toStdString(), c.line);
    }
}

TEST(MeasurementFile, WritesHeaderAndLinesWithCrLf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Measurements.txt");
    {
        // The inner scope closes the old file before MeasurementFile opens the same path. Its 500
        // bytes are more than the two headers and one line take, so if open() did not truncate, a
        // tail of x characters would remain and the comparison below would fail.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(500, 'x'));
    }
    api::MeasurementFile file;
    ASSERT_TRUE(file.open(path));
    EXPECT_TRUE(file.isOpen());
    // The test never asks for a header: the file object has to put both header lines in front of
    // the first sample by itself.
    EXPECT_TRUE(file.writeSample({25, 1, 2, 3, 4, 5, 6, 7}, 0.08));
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.isOpen());

    QFile written(path);
    // Opened without QIODevice::Text, so the line ends are compared as the bytes on disk and a
    // bare line feed would not pass for CR LF.
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray expected = api::MeasurementHeaderLine1().toUtf8() + "\r\n" + api::MeasurementHeaderLine2().toUtf8()
                                + "\r\n" + api::FormatMeasurementLine({25, 1, 2, 3, 4, 5, 6, 7}, 0.08).toUtf8() + "\r\n";
    EXPECT_EQ(written.readAll(), expected);
}

// Two different moments of failure: a path that cannot be opened at all, and a file that opens
// well but cannot take the bytes. Both must leave a text in errorString().
TEST(MeasurementFile, FailuresAreReported)
{
    QTemporaryDir dir;
    api::MeasurementFile missingFolder;
    EXPECT_FALSE(missingFolder.open(dir.filePath("no/such/folder/m.txt")));
    EXPECT_FALSE(missingFolder.errorString().isEmpty());

    api::MeasurementFile full;
    // On Linux /dev/full opens normally and refuses writes with "no space left on device", so the
    // error can only show up after open() has succeeded.
    ASSERT_TRUE(full.open(QStringLiteral("/dev/full")));
    // The results are ignored on purpose: ten short lines may still sit in a buffer, so
    // writeSample() may report success. The failure has to come out of close() at the latest.
    for (int i = 0; i < 10; ++i)
        (void)full.writeSample({}, 0.08);
    EXPECT_FALSE(full.close()) << "the bytes never reached the disk";
    EXPECT_FALSE(full.errorString().isEmpty());
}

#ifdef Q_OS_LINUX
TEST(MeasurementFile, AFullDiskIsNamedAsSuch)
{
    // A disk that fills up in the middle of a buffer takes part of a write; the message must
    // still say the disk is full, not "Unknown error".
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    // The tmpfs is mounted over the temporary folder, so a file made under dir.path() from here on
    // lands in the 64 KiB file system. Mounting needs privileges, hence the skip instead of a
    // failure.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    {
        // The file object lives in its own scope so that it is closed before umount(); a file
        // system with an open file is busy and would not unmount.
        api::MeasurementFile file;
        ASSERT_TRUE(file.open(dir.filePath(QStringLiteral("m.txt"))));
        bool written = true;
        // 10000 lines of at least 82 characters are over 800 KB, far more than 64 KiB, so the loop
        // is expected to end at the first refused write and not at its limit.
        for (int i = 0; i < 10000 && written; ++i)
            written = file.writeSample({}, 0.08);
        (void)file.close();
        EXPECT_FALSE(written);
        // Read after close(), so closing must not replace or clear the message of the write that
        // failed.
        EXPECT_EQ(file.errorString().toStdString(), std::strerror(ENOSPC));
    }
    ::umount(mountPoint.constData());
}
#endif

// ---------------------------------------------------------------------------------------------
// Sample period

TEST(SamplePeriodEstimate, Cases)
{
    // The stamps are 600 s apart, so the period is 600 divided by the sample count: 7500 samples
    // give 0.08 s, 5000 give 0.12 s.
    const Stamp start{2024, 3, 1, 12, 0, 0};
    const Stamp stop{2024, 3, 1, 12, 10, 0};
    const QString outOfBounds = QStringLiteral("Ts out of bounds; set at default value : 0.08 [s]");
    struct Case
    {
        const char* name;
        Stamp start;
        Stamp stop;
        std::uint32_t samples;
        double ts;
        QStringList lines;
    };
    // 9001 samples give 0.06666 s, just under 1/15 s, though the log shows 0.0667: the bound is
    // tested on the unrounded value. A value out of bounds is logged first and then replaced by
    // the default. Too few samples or a default-constructed stamp gives the default with no log
    // line, while a stamp with a year but month and day 0 gets a line of its own.
    const Case cases[] = {
        {"0.08 s", start, stop, 7500, 0.08, {"Ts calculated at : 0.0800 [s]"}},
        {"0.12 s", start, stop, 5000, api::DefaultSamplePeriod, {"Ts calculated at : 0.1200 [s]", outOfBounds}},
        {"0.1 s is within", start, stop, 6000, 0.1, {"Ts calculated at : 0.1000 [s]"}},
        {"below 1/15 s", start, stop, 9001, api::DefaultSamplePeriod, {"Ts calculated at : 0.0667 [s]", outOfBounds}},
        {"stop before start", stop, start, 7500, api::DefaultSamplePeriod, {"Ts calculated at : -0.0800 [s]", outOfBounds}},
        {"100 samples", start, stop, 100, api::DefaultSamplePeriod, {}},
        {"stop not read", start, Stamp{}, 7500, api::DefaultSamplePeriod, {}},
        {"start not read", Stamp{}, stop, 7500, api::DefaultSamplePeriod, {}},
        {"stop no date",
         start,
         Stamp{2024, 0, 0, 0, 0, 0},
         7500,
         api::DefaultSamplePeriod,
         {"Invalid start or stop time stamp; Ts set at default value : 0.08 [s]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const api::SamplePeriodEstimate estimate = api::EstimateSamplePeriod(c.start, c.stop, c.samples);
        EXPECT_DOUBLE_EQ(estimate.Ts, c.ts);
        EXPECT_EQ(estimate.LogLines, c.lines);
    }
}

// The stamps are the PC's local times; in a zone with daylight saving the period comes from
// the instants they stand for, not from their wall-clock difference.
TEST(SamplePeriodEstimate, StampsAreInstantsInThePcsTimeZone)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << kelvane::test::ScopedTimeZone::WhyNotOnWindows;
#endif
    // The zone object must stay alive until the loop below is done, as the estimates are made
    // there.
    const kelvane::test::ScopedTimeZone zone("Europe/Amsterdam"); // 2025: +01:00, +02:00 from 30 March to 26 October
    struct Case
    {
        const char* name;
        Stamp start;
        Stamp stop;
        std::uint32_t samples; ///< taken at 0.08 s over the real duration
        QStringList lines;
    };
    const QString exact = QStringLiteral("Ts calculated at : 0.0800 [s]");
    // The sample counts are the real duration divided by 0.08 s: 13 h is 46800 s, so 585000
    // samples. Using the 12 h wall-clock difference there would give about 0.0738 s. That is above
    // 1/15 s and so easy to overlook, which is why the exact value is checked.
    const Case cases[] = {
        {"22:00 to 10:00 in summer: 12 h", {2025, 6, 1, 22, 0, 0}, {2025, 6, 2, 10, 0, 0}, 540000, {exact}},
        {"22:00 to 10:00 across the autumn change: 13 h", {2025, 10, 25, 22, 0, 0}, {2025, 10, 26, 10, 0, 0}, 585000, {exact}},
        {"22:00 to 10:00 across the spring change: 11 h", {2025, 3, 29, 22, 0, 0}, {2025, 3, 30, 10, 0, 0}, 495000, {exact}},
        {"start in the repeated hour: its earlier reading, 7.5 h + 1 h",
         {2025, 10, 26, 2, 30, 0},
         {2025, 10, 26, 10, 0, 0},
         382500,
         {QStringLiteral("Start time stamp 2025-10-26 02:30:00 occurs twice (the clocks went back); taken as the "
                         "earlier reading, UTC+02:00"),
          exact}},
        {"stop in the repeated hour: its earlier reading, 4.5 h",
         {2025, 10, 25, 22, 0, 0},
         {2025, 10, 26, 2, 30, 0},
         202500,
         {QStringLiteral("Stop time stamp 2025-10-26 02:30:00 occurs twice (the clocks went back); taken as the "
                         "earlier reading, UTC+02:00"),
          exact}},
        {"stop in the skipped hour: the clock before the change, 4.5 h",
         {2025, 3, 29, 22, 0, 0},
         {2025, 3, 30, 2, 30, 0},
         202500,
         {QStringLiteral("Stop time stamp 2025-03-30 02:30:00 does not exist (the clocks went forward); taken as the "
                         "time before the change, UTC+01:00"),
          exact}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const api::SamplePeriodEstimate estimate = api::EstimateSamplePeriod(c.start, c.stop, c.samples);
        EXPECT_DOUBLE_EQ(estimate.Ts, 0.08);
        // The note about a doubtful stamp must come before the calculated period; the lists are
        // compared in order.
        EXPECT_EQ(estimate.LogLines, c.lines);
    }
}

// ---------------------------------------------------------------------------------------------
// Raw dump

QByteArray Block(std::initializer_list<std::uint8_t> head, char fill = '\0')
{
    // The block starts as 64 bytes of fill and head overwrites its front, so head must not hold
    // more than 64 values.
    QByteArray block(64, fill);
    int i = 0;
    for (const std::uint8_t b : head)
        block[i++] = static_cast<char>(b);
    return block;
}

TEST(RawDump, BlockFormat)
{
    QByteArray block;
    for (int i = 0; i < 64; ++i)
        block.append(static_cast<char>(i));
    // Each row is 16 bytes of three characters plus CR LF, 50 in all. Splitting at the line feed
    // leaves the CR on each row and an empty fifth part after the last one.
    const QByteArray text = api::FormatRawDumpBlock(block);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r");
    EXPECT_EQ(lines[3], "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F \r");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(text.size(), 4 * 50);
    // Bytes above 0x7F are negative where char is signed; they must still print as two digits. A
    // part row is not padded, and an empty block gives no line end.
    EXPECT_EQ(api::FormatRawDumpBlock(QByteArray("\xAB\xFF", 2)), "AB FF \r\n");
    EXPECT_EQ(api::FormatRawDumpBlock({}), "");
}

/// A dump of blocks made by `blockAt` (index from 0); a null result is a failed read.
struct DumpRun
{
    api::RawDumpResult result;
    QByteArray text;
    std::vector<std::uint8_t> kinds;
};

// Runs a dump into memory and keeps what the tests compare: the result, the text written and the
// kind passed with each read.
DumpRun Dump(const std::function<std::optional<QByteArray>(int)>& blockAt)
{
    DumpRun run;
    QBuffer out(&run.text);
    out.open(QIODevice::WriteOnly);
    int index = 0;
    int between = 0;
    run.result = api::RunRawDump(
        out,
        [&](std::uint8_t kind, QByteArray& block) {
            run.kinds.push_back(kind);
            // The index moves on for a failed read too, so after the run it equals the number of
            // reads tried.
            const auto b = blockAt(index++);
            if (!b)
                return -998;
            block = *b;
            return 0;
        },
        [&] { ++between; });
    // The last callback must run once for each read, the failed one included.
    EXPECT_EQ(between, index);
    return run;
}

TEST(RawDump, EndConditions)
{
    struct Case
    {
        const char* name;
        std::function<std::optional<QByteArray>(int)> blockAt;
        int blocks;
        bool finished; // reached erased memory or the memory's end: closed by an empty line
    };
    // 1024 blocks of 64 bytes are the first 64 KiB, which are dumped even if erased. From the
    // 1024th block on, an erased block ends the dump and is itself written and counted: with data
    // in indexes 0 to 1099, the erased block at index 1100 makes 1101. Where index 1024 only looks
    // erased, the dump must run on to index 1030, giving 1031.
    const Case cases[] = {
        {"erased memory: exactly 1024 blocks", [](int) { return Block({}, '\xFF'); }, 1024, true},
        {"data up to block 1100, erased from block 1101",
         [](int i) {
             return i < 1100 ? Block({1, 2, 3}) : Block({}, '\xFF');
         },
         1101, true},
        {"four FF bytes after block 1024 do not end it",
         [](int i) -> std::optional<QByteArray> {
             if (i == 1024)
                 return Block({0xFF, 0xFF, 0xFF, 0xFF});
             return i < 1030 ? Block({}) : Block({}, '\xFF');
         },
         1031, true},
        // Records may begin a block with 0xFF bytes: only a wholly erased block is erased memory.
        {"eight FF bytes after block 1024 do not end it",
         [](int i) -> std::optional<QByteArray> {
             if (i == 1024)
                 return Block({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
             return i < 1030 ? Block({}) : Block({}, '\xFF');
         },
         1031, true},
        {"a block of FF but for its last byte does not end it",
         [](int i) -> std::optional<QByteArray> {
             if (i == 1024) {
                 QByteArray block(64, '\xFF');
                 // One byte other than 0xFF, at the very end, shows that the whole block is
                 // compared and not just its start.
                 block[63] = 0x11;
                 return block;
             }
             return i < 1030 ? Block({}) : Block({}, '\xFF');
         },
         1031, true},
        {"read fails",
         [](int i) -> std::optional<QByteArray> { return i < 5 ? std::optional(Block({})) : std::nullopt; }, 5, false},
        {"read fails after the first 64 KiB",
         [](int i) -> std::optional<QByteArray> { return i < 1500 ? std::optional(Block({})) : std::nullopt; }, 1500,
         false},
        {"no logger", [](int) -> std::optional<QByteArray> { return std::nullopt; }, 0, false},
        {"never erased: stops at the memory's end", [](int) { return Block({0x11}); }, api::RawDumpMaximumBlocks, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DumpRun run = Dump(c.blockAt);
        EXPECT_TRUE(run.result.WriteOk);
        EXPECT_EQ(run.result.Blocks, c.blocks);
        EXPECT_EQ(run.result.finished(), c.finished);
        EXPECT_EQ(run.result.ReadCode, c.finished ? 0 : -998);
        // Only a finished dump gets the closing empty line: one cut short must not look whole.
        EXPECT_EQ(run.text.size(), qsizetype(c.blocks) * 4 * 50 + (c.finished ? 2 : 0));
        if (c.blocks) {
            // The unfinished cases that have blocks use zero-filled ones, so their text ends in
            // the last "00 " and its line end.
            EXPECT_TRUE(run.text.endsWith(c.finished ? " \r\n\r\n" : "0 \r\n"));
        }
        ASSERT_FALSE(run.kinds.empty());
        // The first read is asked for with kind 1 and the later ones with kind 0. This holds even
        // when that first read fails and is the only one.
        EXPECT_EQ(run.kinds.front(), 1);
        EXPECT_EQ(std::count(run.kinds.begin(), run.kinds.end(), 0), qsizetype(run.kinds.size()) - 1);
    }
}

TEST(RawDump, ShortBlocksAreWrittenAsReceived)
{
    // 20 bytes make a full row of 16 and a row of 4, with no padding to 64, and still count as one
    // block. The failed second read ends the run, so no closing empty line follows.
    const DumpRun run = Dump([](int i) -> std::optional<QByteArray> {
        if (i == 0)
            return QByteArray(20, '\x01');
        return std::nullopt;
    });
    EXPECT_EQ(run.result.Blocks, 1);
    EXPECT_EQ(run.text, QByteArray("01 ").repeated(16) + "\r\n" + QByteArray("01 ").repeated(4) + "\r\n");
}

TEST(RawDump, WriteFailureStopsTheDump)
{
    QFile full(QStringLiteral("/dev/full"));
    // Unbuffered, so the refusal comes back from the write itself. With a buffer the first blocks
    // would seem to be written and more reads would follow.
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    int reads = 0;
    const api::RawDumpResult result = api::RunRawDump(full, [&](std::uint8_t, QByteArray& block) {
        ++reads;
        block = Block({});
        return 0;
    });
    EXPECT_FALSE(result.WriteOk);
    EXPECT_FALSE(result.Error.isEmpty());
    // A block counts only once it is written: one was read, its write failed, and no second read
    // may be made.
    EXPECT_EQ(result.Blocks, 0);
    EXPECT_EQ(reads, 1);
}

} // namespace
