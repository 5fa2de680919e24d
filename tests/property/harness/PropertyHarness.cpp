/*
 * Generates logger recordings and line faults from a stream of choices, plays them through the
 * program's download or dump code over an in-memory line, and checks what comes out. GenerateCase
 * builds a Case; Harness::run loads it into a simulated logger, connects and takes one of the two
 * paths. ExpectedSamples and ExpectedSamplePeriod work out the right answer from the recording
 * alone, and CheckDelivery compares samples. The order of draws is part of what a seed means:
 * adding or moving one changes the cases that existing seeds give. A watch between line and logger
 * bounds the length of an exchange.
 */
#include "PropertyHarness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <QBuffer>
#include <QDateTime>
#include <QTimeZone>

#include "Brevix_API.h"
#include "MemoryLine.h"
#include "MemoryLogger.h"
#include "RawDump.h"
#include "RawDumpReader.h"

namespace kelvane::property {

namespace {

namespace api = Brevix_API;
namespace sim = kelvane::sim;
using kelvane::platform::LoggerTimeStamp;

constexpr int BlockSize = 64;
// With the 4 that FakeHeaders adds to a data length, 251 gives 255, the most a length byte can
// hold.
constexpr int MaxFrameData = 251;

// A zone with daylight saving, so that stamps across a clock change are a real case.
constexpr const char* TimeZoneWithDst = "Europe/Berlin";

// The PC's local time as the download reads it. On Windows that is the system's zone: TZ only
// reaches the C runtime there (and takes no zone names), so the stamps and their expected
// period follow the zone the download itself uses.
QDateTime LocalDateTime(QDate date, QTime time)
{
#ifdef Q_OS_WIN
    return QDateTime(date, time, QTimeZone::systemTimeZone());
#else
    return QDateTime(date, time, Qt::LocalTime);
#endif
}

// The way back from LocalDateTime. Both must use the same zone, or the stop stamps and the
// expected period would be shifted against the start stamps.
QDateTime LocalDateTimeAt(qint64 secs)
{
#ifdef Q_OS_WIN
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::systemTimeZone());
#else
    return QDateTime::fromSecsSinceEpoch(secs).toLocalTime();
#endif
}

// ---------------------------------------------------------------------------------------------
// Recordings

std::uint8_t DataByte(Choices& c, bool rich)
{
    // Rich data is 35% 0xFF, 15% 0xAA and 8% 0x00 before the free draw: 0xFF looks like erased
    // memory and 0xAA like the start byte of a frame. Plain data keeps a small share of the first
    // two, 6% and 4%.
    const std::uint32_t r = c.below(100);
    if (rich) {
        if (r < 35)
            return 0xFF;
        if (r < 50)
            return 0xAA;
        if (r < 58)
            return 0x00;
    } else {
        if (r < 6)
            return 0xFF;
        if (r < 10)
            return 0xAA;
    }
    return c.byte();
}

/// Appends one record. A record of a recording never reads as erased memory (flags 0xFF with
/// the absolute tick -1): absolute ticks stay at or above 0.
void AppendRecord(QByteArray& out, Choices& c, int format, bool rich, bool completeFirst)
{
    // A 255-tick gap, X = -1, Y = -1 and a temperature change of -1 count: the record that
    // puts FF FF FF FF at a block start when its flags byte ends a block.
    const bool flagsEndsBlock = (out.size() + 1) % BlockSize == 0;
    // With 63 bytes written, the flags byte takes offset 63 and the four 0xFF bytes fill offsets
    // 64 to 67, the start of a block. The chance rises from 6 to 80 percent exactly there, because
    // the case would otherwise be rare.
    if (!completeFirst && rich && c.chance(flagsEndsBlock ? 80 : 6)) {
        // Flags 0x0B follow the same layout as the general path below: top bits 00 for a one-byte
        // tick, bits 0 and 1 for X and Y, bit 3 for a one-byte temperature change. That makes five
        // bytes in all.
        out.append(QByteArray::fromHex("0BFFFFFFFF"));
        return;
    }
    // Flags 0xFF ask for the widest tick and all optional fields. A recording without a format
    // byte has to begin with such a record, so that its first byte cannot be taken for a format
    // byte.
    const std::uint8_t flags = completeFirst ? 0xFF : DataByte(c, rich);
    out.append(static_cast<char>(flags));
    // The top two flag bits choose the width of the tick: 00 takes one byte, 01 two, and both 10
    // and 11 take four.
    switch (flags >> 6) {
    case 0: out.append(static_cast<char>(DataByte(c, rich))); break;
    case 1:
        out.append(static_cast<char>(DataByte(c, rich)));
        out.append(static_cast<char>(DataByte(c, rich)));
        break;
    default:
        out.append(static_cast<char>(DataByte(c, rich)));
        out.append(static_cast<char>(DataByte(c, rich)));
        out.append(static_cast<char>(DataByte(c, rich)));
        // The fourth byte holds the sign bit. Without the mask a draw of FF FF FF FF would be -1;
        // with it the bytes are FF FF FF 7F, which is 2147483647.
        out.append(static_cast<char>(DataByte(c, rich) & 0x7F));
        break;
    }
    for (int bit = 0; bit < 3; ++bit) {
        if (flags & (1u << bit))
            out.append(static_cast<char>(DataByte(c, rich)));
    }
    // Bit 4 widens the temperature field that bit 3 announces and adds nothing by itself: flags
    // 0x08 give one byte, 0x18 two, 0x10 none.
    if (flags & 0x08) {
        out.append(static_cast<char>(DataByte(c, rich)));
        if (flags & 0x10)
            out.append(static_cast<char>(DataByte(c, rich)));
    }
    // The byte for bit 5 exists in format 1 alone. Flags 0x3F therefore make a record of 8 bytes
    // in format 1 and of 7 in the others; writing it regardless would put the decoder out of step.
    if (format == 1 && (flags & 0x20))
        out.append(static_cast<char>(DataByte(c, rich)));
}

std::int64_t RecordingSize(Choices& c, const GeneratorLimits& limits)
{
    // In thousandths: 3% empty, 37% up to 200 bytes, 30% up to 2000, 20% up to 16 KiB, 9.7% up to
    // 128 KiB and 0.3% from 512 KiB. Small sizes dominate because they run fast.
    const std::uint32_t sizeClass = c.below(1000);
    std::int64_t size = 0;
    if (sizeClass < 30)
        size = 0;
    else if (sizeClass < 400)
        size = c.between(1, 200);
    else if (sizeClass < 700)
        size = c.between(200, 2000);
    else if (sizeClass < 900)
        size = c.between(2000, 16 * 1024);
    else if (sizeClass < 997)
        size = c.between(16 * 1024, 128 * 1024);
    else
        size = c.between(512 * 1024, std::max<std::int64_t>(limits.largestRecording, 512 * 1024));
    // The classes ignore the limit, so it is applied here. With a limit of 64 KiB the largest
    // class draws 512 KiB and comes out as 64 KiB.
    return std::min(size, limits.largestRecording);
}

// Seven bytes with the year's low byte first: 2023 is 0x07E7 and is stored as E7 07. prepare
// writes them to the logger's memory as the start and stop stamps.
QByteArray StampBytes(const LoggerTimeStamp& s)
{
    QByteArray b;
    b.append(static_cast<char>(s.year & 0xFF));
    b.append(static_cast<char>(s.year >> 8));
    for (const std::uint8_t v : {s.month, s.day, s.hour, s.minute, s.second})
        b.append(static_cast<char>(v));
    return b;
}

// Keeps the wall-clock reading and drops the offset from UTC. Both passes through 02:30 in an
// autumn night give the same stamp, which is why ExpectedSamplePeriod can mark a period as not
// checkable.
LoggerTimeStamp StampOf(const QDateTime& local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    return {static_cast<std::uint16_t>(d.year()),  static_cast<std::uint8_t>(d.month()),
            static_cast<std::uint8_t>(d.day()),    static_cast<std::uint8_t>(t.hour()),
            static_cast<std::uint8_t>(t.minute()), static_cast<std::uint8_t>(t.second())};
}

QString StampText(const LoggerTimeStamp& s)
{
    return kelvane::platform::FormatTimeStamp(s).trimmed();
}

/// Stamps and the sample count: ordinary periods, periods out of range, a night across the
/// spring or autumn clock change, stamps that are no dates, and short recordings.
void GenerateStamps(Choices& c, RecordingCase& r)
{
    // Of the 20 kinds, 0 gives stamps that are no dates, 1 to 4 a clock change, 5 a count too
    // small for an estimate, and the rest ordinary periods.
    const std::uint32_t kind = c.below(20);
    if (kind == 0) {
        r.start = {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        r.stop = r.start;
        // Starts at 101 because a count up to 100 leads to the default period by itself; here the
        // stamps alone have to be the cause.
        r.samplesTaken = static_cast<std::uint32_t>(c.between(101, 100000));
        return;
    }
    QDateTime start;
    std::int64_t seconds = 0;
    if (kind <= 4) {
        // 22:00 the evening before a clock change, for 8 to 14 hours.
        const bool autumn = c.chance(50);
        const QDate change = autumn ? QDate(2023 + int(c.below(3)), 10, 1) : QDate(2023 + int(c.below(3)), 3, 1);
        // Walks back from the last day of the month to its last Sunday, the day of the change in
        // the zone set above. 31 October 2023 is a Tuesday, so the loop stops at the 29th and the
        // recording starts on the 28th.
        QDate sunday = change.addDays(change.daysInMonth() - 1);
        while (sunday.dayOfWeek() != Qt::Sunday)
            sunday = sunday.addDays(-1);
        start = LocalDateTime(sunday.addDays(-1), QTime(22, 0, 0));
        // Eight hours are enough to pass the change: from 22:00 the stop falls at 05:00 in autumn
        // or 07:00 in spring, clear of the repeated or skipped hour.
        seconds = c.between(8 * 3600, 14 * 3600);
    } else {
        const QDate day = QDate(2020, 1, 1).addDays(c.between(0, 6 * 365));
        start = LocalDateTime(day, QTime(int(c.below(24)), int(c.below(60)), int(c.below(60))));
        // A time inside the hour that spring skips may give an invalid date-time; noon of the same
        // day takes its place.
        if (!start.isValid())
            start = LocalDateTime(day, QTime(12, 0, 0));
        seconds = c.between(60, 400000);
    }
    // The duration is added to the instant, not to the wall clock, so the stop stamp shows the
    // changed offset just as a real clock would.
    const QDateTime stop = LocalDateTimeAt(start.toSecsSinceEpoch() + seconds);
    r.start = StampOf(start);
    r.stop = StampOf(stop);
    if (kind == 5) {
        r.samplesTaken = static_cast<std::uint32_t>(c.between(0, 100));
    } else {
        // Mostly a period the estimate keeps; now and then one it must refuse.
        const double period = c.chance(85) ? 0.068 + c.below(3000) / 100000.0 : 0.03 + c.below(1000) / 1000.0;
        // The first range runs from 0.068 to 0.09799 s, inside the 1/15 to 0.1 s that the estimate
        // accepts; 36000 s at 0.08 s give 450000 samples. The second, 0.03 to 1.029 s, mostly
        // falls outside. The floor of 101 keeps a short recording from falling back for its count
        // instead: 60 s at 1.029 s would give 58.
        r.samplesTaken = static_cast<std::uint32_t>(std::max<std::int64_t>(101, std::llround(seconds / period)));
    }
}

// Eight little-endian words, 16 bytes: three scales, the validity word, three axis offsets and the
// temperature offset, in thousandths. CalibrationOf reads the same layout, so the two must change
// together. Kind 0 is the neutral calibration with scales of 1000 and offsets of 0; kind 9 spoils
// the validity word.
QByteArray CalibrationBlock(Choices& c)
{
    QByteArray block;
    const auto word = [&block](int value) {
        // Masking a negative value gives its two's complement bytes: -3000 is 0xF448 and is stored
        // as 48 F4.
        block.append(static_cast<char>(value & 0xFF));
        block.append(static_cast<char>((value >> 8) & 0xFF));
    };
    const std::uint32_t kind = c.below(10);
    for (int axis = 0; axis < 3; ++axis)
        word(kind == 0 ? 1000 : int(c.between(800, 1200)));
    word(kind == 9 ? int(c.between(1, 0xFFFF)) : 0); // not 0: the block is not valid
    for (int i = 0; i < 4; ++i)
        word(kind == 0 ? 0 : int(c.between(-3000, 3000)));
    return block;
}

// ---------------------------------------------------------------------------------------------
// Fault schedules

const std::uint8_t Commands[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 18, 20, 0xFE, 0xFF};
// Data lengths of the replies the program asks for: mode, stamp, count, calibration, block.
const int ReplyLengths[] = {0, 1, 7, 8, 16, 64};

// The 15% of free bytes bring in command codes that are not in the list as well.
std::uint8_t AnyCommand(Choices& c)
{
    return c.chance(85) ? Commands[c.below(std::size(Commands))] : c.byte();
}

/// Noise that holds frame headers: start byte, a command, a plausible length, then bytes that
/// are not the announced frame.
QByteArray FakeHeaders(Choices& c)
{
    QByteArray out;
    const int headers = int(c.between(1, 3));
    for (int h = 0; h < headers; ++h) {
        const int noise = int(c.between(0, 6));
        for (int i = 0; i < noise; ++i)
            out.append(static_cast<char>(c.byte()));
        out.append(static_cast<char>(0xAA));
        out.append(static_cast<char>(AnyCommand(c)));
        // The length byte counts four more than the data, so a 64-byte block is announced as 68.
        // One header in five gets an arbitrary length instead.
        out.append(static_cast<char>(c.chance(80) ? ReplyLengths[c.below(std::size(ReplyLengths))] + 4 : c.byte()));
        // Up to 72 bytes may fall short of the announced length or run past it, and the extra 0xAA
        // bytes give a receiver that searches for the next frame further false starts.
        const int tail = int(c.between(0, 72));
        for (int i = 0; i < tail; ++i)
            out.append(static_cast<char>(c.chance(10) ? 0xAA : c.byte()));
    }
    return out;
}

// Draws up to four faults and describes each one in text. The text is more than a label: Clean
// takes an empty one to mean a line without faults, so a new kind of fault must add its part here
// or an excusable failure is reported as a violation.
sim::FaultOptions GenerateFaults(Choices& c, int requests, QString& text)
{
    sim::FaultOptions f;
    // The lowest bit is set so that the seed is never 0.
    f.noiseSeed = c.next() | 1;
    if (c.chance(12))
        return f;
    QStringList parts;
    const int count = int(c.between(1, 4));
    for (int i = 0; i < count; ++i) {
        // Half of the faults aim at the first 14 requests, where the connection and the
        // recording's counts are read. The others spread over the estimated run and up to two
        // requests past it, so some may never fall due; such a case still counts as faulty.
        const int n = int(c.chance(50) ? c.between(1, std::min(requests, 14)) : c.between(1, requests + 2));
        switch (c.below(13)) {
        case 0:
        case 1: {
            const QByteArray raw = FakeHeaders(c);
            // Appends, so two draws for the same request send both pieces. The garbled and
            // truncated replies below overwrite instead, and the later draw wins.
            f.rawBefore[n] += raw;
            parts << QStringLiteral("raw@%1[%2]").arg(n).arg(QString::fromLatin1(raw.toHex().toUpper()));
            break;
        }
        case 2: {
            const sim::StrayFrame frame{AnyCommand(c), c.chance(80) ? ReplyLengths[c.below(std::size(ReplyLengths))]
                                                                    : int(c.between(0, MaxFrameData))};
            f.strayFramesBefore[n].push_back(frame);
            parts << QStringLiteral("stray@%1[cmd %2 len %3]").arg(n).arg(frame.cmd).arg(frame.dataBytes);
            break;
        }
        case 3: {
            static const int lateBy[] = {300, 900, 1100, 1500, 2500};
            f.lateReplies.insert(n);
            // One delay serves all late replies of the case, so the last draw decides. That is why
            // the delay is added to the text once, after the loop.
            f.lateByMs = lateBy[c.below(std::size(lateBy))];
            parts << QStringLiteral("late@%1").arg(n);
            break;
        }
        case 4:
            f.dropReplies.insert(n);
            parts << QStringLiteral("drop@%1").arg(n);
            break;
        case 5:
            f.garbledReplies[n] = int(c.between(0, 70));
            parts << QStringLiteral("garble-reply@%1[%2]").arg(n).arg(f.garbledReplies[n]);
            break;
        case 6:
            f.truncatedReplies[n] = int(c.between(0, 70));
            parts << QStringLiteral("truncate@%1[%2]").arg(n).arg(f.truncatedReplies[n]);
            break;
        case 7:
            f.doubledReplies.insert(n);
            parts << QStringLiteral("double@%1").arg(n);
            break;
        case 8:
            f.noiseBytes = int(c.between(1, 24));
            parts << QStringLiteral("noise-every-reply[%1]").arg(f.noiseBytes);
            break;
        case 9:
            f.garbleBefore.insert(n);
            parts << QStringLiteral("garble-before@%1").arg(n);
            break;
        case 10:
            if (c.chance(50)) {
                f.strayDataBefore.insert(n);
                parts << QStringLiteral("stray-battery@%1").arg(n);
            } else {
                f.strayAckBefore.insert(n);
                parts << QStringLiteral("stray-ack@%1").arg(n);
            }
            break;
        case 11:
            f.silentAfter = n;
            parts << QStringLiteral("silent-after@%1").arg(n);
            break;
        default:
            // Three rarer faults share this one slot of 13, each with a chance of 1 in 39 per
            // draw.
            switch (c.below(3)) {
            case 0:
                f.hangUpAfter = n;
                parts << QStringLiteral("hang-up-after@%1").arg(n);
                break;
            case 1:
                // A device that only talks: no reply comes through the stream of bytes.
                f.babbleAfter = n;
                f.silentAfter = n;
                f.babbleByte = c.chance(50) ? 0x55 : c.byte();
                parts << QStringLiteral("babble-after@%1[%2]").arg(n).arg(f.babbleByte, 2, 16, QLatin1Char('0'));
                break;
            default: {
                static const std::uint8_t refused[] = {2, 3, 4, 8};
                f.nackCommand = refused[c.below(std::size(refused))];
                parts << QStringLiteral("nack[cmd %1]").arg(f.nackCommand);
                break;
            }
            }
            break;
        }
    }
    if (!f.lateReplies.empty())
        parts << QStringLiteral("late-by %1 ms").arg(f.lateByMs);
    text = parts.join(QLatin1Char(' '));
    return f;
}

// ---------------------------------------------------------------------------------------------
// Checks

api::MeasurementSample LineOf(const api::DecodedSample& s)
{
    return {static_cast<std::uint32_t>(s.Tick), s.AccX, s.AccY, s.AccZ, s.Temp, s.Roll, s.Pitch, s.VBat};
}

// Returns an empty text when the lines agree, which CheckDelivery takes as a match. The comparison
// is exact because both sides come from the same decoding arithmetic; a tolerance would hide a
// wrong last bit or count.
QString FirstDifference(const api::MeasurementSample& got, const api::MeasurementSample& want)
{
    if (got.Tick != want.Tick)
        return QStringLiteral("tick %1, expected %2").arg(got.Tick).arg(want.Tick);
    const struct
    {
        const char* name;
        double got;
        double want;
    } fields[] = {{"AccX", got.AccX, want.AccX}, {"AccY", got.AccY, want.AccY}, {"AccZ", got.AccZ, want.AccZ},
                  {"Temp", got.Temp, want.Temp}, {"Roll", got.Roll, want.Roll}, {"Pitch", got.Pitch, want.Pitch},
                  {"VBat", got.VBat, want.VBat}};
    for (const auto& f : fields) {
        // Written as a negated equality so that a NaN on either side is reported. Seventeen
        // significant digits tell two different doubles apart in the message.
        if (!(f.got == f.want))
            return QStringLiteral("%1 %2, expected %3")
                .arg(QLatin1String(f.name))
                .arg(f.got, 0, 'g', 17)
                .arg(f.want, 0, 'g', 17);
    }
    return {};
}

/// The rule itself: an exact prefix, and all of it when the end says "complete". On a line
/// without any fault nothing excuses an incomplete end.
void CheckDelivery(const QString& what, const std::vector<api::MeasurementSample>& got,
                   const std::vector<api::MeasurementSample>& expected, bool complete, const QString& reason,
                   bool cleanLine, Outcome& outcome)
{
    // Stops at the first wrong or surplus sample, since one lost byte usually spoils what follows
    // and would bury the cause.
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (i >= expected.size()) {
            outcome.violate(QStringLiteral("samples beyond the recording"),
                            QStringLiteral("%1 delivered %2 samples; the recording has %3")
                                .arg(what)
                                .arg(got.size())
                                .arg(expected.size()));
            return;
        }
        const QString difference = FirstDifference(got[i], expected[i]);
        if (!difference.isEmpty()) {
            // A wrong last sample in a list of the right length gets a name of its own: it points
            // to the end of the recording rather than to the transfer.
            const bool last = i + 1 == expected.size() && got.size() == expected.size();
            outcome.violate(
                last ? QStringLiteral("final record not whole") : QStringLiteral("wrong sample"),
                QStringLiteral("%1 sample %2 of %3 is wrong: %4").arg(what).arg(i).arg(expected.size()).arg(difference));
            return;
        }
    }
    // A short list is allowed as long as the end does not claim to be complete. With 10 samples
    // expected, 9 and "complete" is a missing last record, 5 and "complete" is a wrong end, and 5
    // with a reason passes on a faulty line.
    if (complete && got.size() != expected.size()) {
        outcome.violate(
            got.size() + 1 == expected.size() ? QStringLiteral("last record missing")
                                              : QStringLiteral("prefix ended complete"),
            QStringLiteral("%1 ended \"complete\" after %2 of %3 samples").arg(what).arg(got.size()).arg(expected.size()));
    }
    if (!complete && reason.isEmpty())
        outcome.violate(QStringLiteral("no reason"), QStringLiteral("%1 ended incomplete without saying why").arg(what));
    if (!complete && cleanLine) {
        outcome.violate(QStringLiteral("incomplete on a clean line"),
                        QStringLiteral("%1 ended incomplete on a line without faults: %2").arg(what, reason));
    }
}

// Beyond the recording the memory is erased and reads 0xFF, so callers may look past the end
// without a bounds check of their own.
std::uint8_t FlashByte(const QByteArray& flash, qsizetype i)
{
    return i < flash.size() ? static_cast<std::uint8_t>(flash.at(i)) : 0xFF;
}

/// No fault of any kind is scheduled.
bool Clean(const Case& c)
{
    return c.faultText.isEmpty();
}

// These values are globals of the program, so one case's calibration would scale the samples of
// the next. prepare and the destructor both put them back to neutral.
void ResetCalibrationValues()
{
    api::AccScaleX = api::AccScaleY = api::AccScaleZ = 1.0;
    api::AccOffsetX = api::AccOffsetY = api::AccOffsetZ = 0.0;
    api::TempOffset = 0.0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Choices

std::uint64_t Choices::next()
{
    // With an input buffer, eight bytes make one value, first byte highest, and missing bytes
    // count as 0: a rest of 01 02 gives 0x0102000000000000. An exhausted input thus yields zeros
    // and generation still comes to an end.
    if (m_data) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v <<= 8;
            if (m_pos < m_size)
                v |= m_data[m_pos++];
        }
        return v;
    }
    // splitmix64
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A value from 0 to n - 1; n = 0 gives 0 and draws nothing. From a buffer, the byte 0x8F with n =
// 100 gives 143 % 100 = 43, while an n above 256, such as the 1000 of RecordingSize, takes eight
// bytes.
std::uint32_t Choices::below(std::uint32_t n)
{
    if (n == 0)
        return 0;
    if (m_data) {
        // One byte a small choice, so that a fuzz input maps onto choices closely.
        const std::uint64_t v = n <= 256 ? (m_pos < m_size ? m_data[m_pos++] : 0) : next();
        return static_cast<std::uint32_t>(v % n);
    }
    return static_cast<std::uint32_t>(next() % n);
}

// Both ends are included, so between(1, 4) has a span of 4. An empty or reversed range returns lo
// without a draw, which leaves the later choices where they were. The difference hi - lo must fit
// in 64 bits.
std::int64_t Choices::between(std::int64_t lo, std::int64_t hi)
{
    if (hi <= lo)
        return lo;
    const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
    if (m_data && span <= 256)
        return lo + static_cast<std::int64_t>(below(static_cast<std::uint32_t>(span)));
    return lo + static_cast<std::int64_t>(next() % span);
}

// ---------------------------------------------------------------------------------------------
// Cases

Case GenerateCase(Choices& c, std::uint64_t seed, const GeneratorLimits& limits)
{
    // The recording is drawn before the faults because its size sets the number of requests the
    // faults are spread over.
    Case out;
    out.seed = seed;
    RecordingCase& r = out.recording;

    const std::int64_t target = RecordingSize(c, limits);
    const std::uint32_t formatKind = c.below(10);
    // Two kinds in ten have no format byte, one has 0x00, one some other value, and the remaining
    // six have 0x01.
    r.formatByte = formatKind != 5 && formatKind != 6;
    std::uint8_t formatByte = 0x01;
    if (formatKind == 7)
        formatByte = 0x00;
    else if (formatKind == 8)
        formatByte = static_cast<std::uint8_t>(c.between(2, 0xFE)); // never 0xFF: that is a record's flags
    // Without a format byte the format is 0, so AppendRecord leaves out the byte for bit 5.
    r.format = r.formatByte ? formatByte : 0;
    const bool rich = c.chance(60);
    if (target > 0) {
        r.flash.reserve(static_cast<qsizetype>(target + 16));
        if (r.formatByte)
            r.flash.append(static_cast<char>(formatByte));
        // Adds whole records until the target is reached. The longest record has 11 bytes, so the
        // recording ends at most 10 bytes past the target, within the 16 reserved.
        while (r.flash.size() < target) {
            AppendRecord(r.flash, c, r.format, rich, !r.formatByte && r.records == 0);
            ++r.records;
        }
    }
    // Blocks the recording reaches into that begin FF FF FF FF (erased memory included).
    for (qsizetype at = 0; at < r.flash.size(); at += BlockSize) {
        // Bytes past the end read as 0xFF, so a last block holding just one 0xFF byte counts too.
        // The number is used for the description alone.
        if (FlashByte(r.flash, at) == 0xFF && FlashByte(r.flash, at + 1) == 0xFF && FlashByte(r.flash, at + 2) == 0xFF
            && FlashByte(r.flash, at + 3) == 0xFF)
            ++r.endMarkerBlocks;
    }

    GenerateStamps(c, r);
    r.calibration = CalibrationBlock(c);

    out.operation = c.chance(8) ? Operation::Dump : Operation::Download;
    const std::int32_t size = static_cast<std::int32_t>(r.flash.size());
    r.byteCount = size;
    int requests = 0;
    if (out.operation == Operation::Dump) {
        // The estimate for a dump has a floor of 1024 blocks, however small the recording is.
        requests = 2 + std::max(1024, size / BlockSize + 2);
    } else {
        r.rescue = c.chance(15);
        if (r.rescue) {
            // The logger died: its counts were lost (or belong to nothing useful).
            if (c.chance(70)) {
                // A count of 0 is what lets runDownload tell the two apart: a normal download
                // stops there, a rescue goes on. In the other 30% the rescue finds the exact
                // counts.
                r.byteCount = 0;
                r.samplesTaken = 0;
            }
        } else if (c.chance(25)) {
            r.padded = true;
            // Up to 80 bytes of padding is more than one block, so the count can reach into a
            // block that lies wholly in erased memory.
            r.byteCount = size + static_cast<std::int32_t>(c.between(1, 80));
        }
        // Rounds up to whole blocks: 200 bytes give (200 + 63) / 64 = 4, and 14 requests with the
        // ten others. The larger of count and size matters for a rescue whose count is 0.
        requests = 10 + (std::max(r.byteCount, size) + BlockSize - 1) / BlockSize;
    }
    out.faults = GenerateFaults(c, requests, out.faultText);
    return out;
}

QString Case::describe() const
{
    const RecordingCase& r = recording;
    QString format = r.formatByte ? QStringLiteral("format byte %1").arg(r.format, 2, 16, QLatin1Char('0'))
                                  : QStringLiteral("no format byte");
    QString count = r.rescue   ? QStringLiteral("rescue (count %1)").arg(r.byteCount)
                    : r.padded ? QStringLiteral("count padded to %1").arg(r.byteCount)
                               : QStringLiteral("exact count");
    if (operation == Operation::Dump)
        count = QStringLiteral("count %1").arg(r.byteCount);
    const Brevix_API::Calibration cal = CalibrationOf(r.calibration);
    // Each arg call fills the lowest marker still open, so the calls must stay in the order of the
    // numbers.
    return QStringLiteral("seed %1: %2 of %3 bytes (%4, %5 records, %6 blocks beginning FF FF FF FF), %7, "
                          "%8 samples, stamps %9 .. %10, scales %11/%12/%13; faults: %14")
        .arg(seed)
        .arg(operation == Operation::Dump ? QStringLiteral("dump+decode") : QStringLiteral("download"))
        .arg(r.flash.size())
        .arg(format)
        .arg(r.records)
        .arg(r.endMarkerBlocks)
        .arg(count)
        .arg(r.samplesTaken)
        .arg(StampText(r.start), StampText(r.stop))
        .arg(cal.AccScaleX)
        .arg(cal.AccScaleY)
        .arg(cal.AccScaleZ)
        .arg(faultText.isEmpty() ? QStringLiteral("none") : faultText);
}

// ---------------------------------------------------------------------------------------------
// The oracle's expectations

Brevix_API::Calibration CalibrationOf(const QByteArray& block)
{
    Brevix_API::Calibration cal;
    // Anything but 16 bytes with a zero word at offset 6 gives a default-constructed calibration,
    // whatever the other words hold.
    if (block.size() != 16 || block.at(6) != 0 || block.at(7) != 0)
        return cal;
    const auto word = [&block](int at) {
        // The cast to 16 bits restores the sign: 48 F4 is read as 0xF448, which becomes -3000 and
        // then -3.0 after the division.
        return static_cast<std::int16_t>(static_cast<std::uint8_t>(block.at(at))
                                         | static_cast<std::uint8_t>(block.at(at + 1)) << 8);
    };
    cal.AccScaleX = word(0) / 1000.0;
    cal.AccScaleY = word(2) / 1000.0;
    cal.AccScaleZ = word(4) / 1000.0;
    cal.AccOffsetX = word(8) / 1000.0;
    cal.AccOffsetY = word(10) / 1000.0;
    cal.AccOffsetZ = word(12) / 1000.0;
    cal.TempOffset = word(14) / 1000.0;
    return cal;
}

std::vector<Brevix_API::MeasurementSample> ExpectedSamples(const RecordingCase& recording, bool rescue,
                                                           const Brevix_API::Calibration& calibration)
{
    // The program's decoder over the recording's bytes, handed over one byte a fetch: no
    // fetched piece is then a block that begins FF FF FF FF, so only the bytes decide where
    // the recording ends. A normal download goes by a count one byte past the last record, so
    // that the last record is delivered complete (whether the logger's count is exact or
    // padded); a rescue download and the decode of a dump read until erased memory.
    const QByteArray stream = recording.flash;
    // Held by a shared pointer so that copies of the reader go on from the same place.
    auto position = std::make_shared<qsizetype>(0);
    const api::BlockReader oneByte = [stream, position](std::uint8_t kind, QByteArray& block) {
        // Kind 1 starts again at the beginning of the memory; other kinds go on with the next
        // byte.
        if (kind == 1)
            *position = 0;
        block = QByteArray(1, static_cast<char>(FlashByte(stream, *position)));
        ++*position;
        return 0;
    };
    api::DownloadState state;
    api::RecordDecoder decoder(state, oneByte);
    decoder.begin(static_cast<std::int32_t>(stream.size()) + 1, rescue);
    std::vector<api::MeasurementSample> samples;
    // If the format byte is refused, the expectation is an empty list.
    if (decoder.takeFormatByte() != 0)
        return samples;
    api::DecodedSample sample;
    // The offset in the memory that the decoder has reached, derived from its count of bytes left.
    // Only the rescue check after the loop uses the offsets taken from it.
    const auto consumed = [&] { return static_cast<qsizetype>(api::ExternalMemoryBytes) - state.BytesLeft; };
    qsizetype lastStart = 0;
    qsizetype lastEnd = 0;
    for (;;) {
        const qsizetype before = consumed();
        if (decoder.next(calibration, sample) <= 0)
            break;
        samples.push_back(LineOf(sample));
        // Updated only after a whole record was decoded, so an attempt that fails at the end does
        // not move the bounds of the last good record.
        lastStart = before;
        lastEnd = consumed();
    }
    // Without a byte count, a last record whose tail is 0xFF bytes at the start of a block that
    // reads 0xFF throughout cannot be told from one the logger never finished writing: a rescue
    // reads that block as erased memory, and the record is not part of what it can know.
    if (rescue && !samples.empty()) {
        // The first block start after the one the record begins in. A record from offset 60 to 70
        // has its boundary at 64, and if bytes 64 to 127 all read 0xFF it is dropped. One that
        // ends at or before the boundary stays.
        const qsizetype boundary = (lastStart / 64 + 1) * 64;
        bool erased = boundary < lastEnd;
        for (qsizetype i = boundary; erased && i < boundary + 64; ++i)
            erased = FlashByte(stream, i) == 0xFF;
        if (erased)
            samples.pop_back();
    }
    return samples;
}

// Starts from the default period and replaces it only when the stamps and the count allow an
// estimate. Missing years, invalid stamps or a count of 100 or less return the default, which is
// still checkable.
ExpectedPeriod ExpectedSamplePeriod(const LoggerTimeStamp& start, const LoggerTimeStamp& stop, std::uint32_t samples)
{
    ExpectedPeriod out{api::DefaultSamplePeriod, true};
    if (start.year == 0 || stop.year == 0 || samples <= 100 || !api::IsValidTimeStamp(start)
        || !api::IsValidTimeStamp(stop))
        return out;
    qint64 instants[2] = {0, 0};
    const LoggerTimeStamp* stamps[2] = {&start, &stop};
    for (int i = 0; i < 2; ++i) {
        const LoggerTimeStamp& s = *stamps[i];
        const QDate date(s.year, s.month, s.day);
        const QTime time(s.hour, s.minute, s.second);
        instants[i] = LocalDateTime(date, time).toSecsSinceEpoch();
        // Skipped (spring) or repeated (autumn) hour: more than one reading is defensible.
        const auto sameWall = [&](qint64 secs) {
            const QDateTime other = LocalDateTimeAt(secs);
            return other.date() == date && other.time() == time;
        };
        // A skipped time does not read back as itself, which the first test catches. A repeated
        // one reads the same an hour earlier or later, which the other two catch.
        if (!sameWall(instants[i]) || sameWall(instants[i] - 3600) || sameWall(instants[i] + 3600))
            out.checkable = false;
    }
    // 36000 s over 450000 samples give 0.08 s, which is kept; over 100000 samples they give 0.36
    // s, and the default stays. runDownload compares with exact equality, so rearranging this
    // division could raise false violations.
    const double ts = static_cast<double>(instants[1] - instants[0]) / samples;
    if (!(ts < 1.0 / 15 || ts > 0.1))
        out.ts = ts;
    return out;
}

// ---------------------------------------------------------------------------------------------
// The line with a watch on every exchange

class Harness::Watch : public kelvane::platform::LinePeer
{
public:
    // Set by prepare before run connects. The calls below are passed on to it without a null test,
    // so that order has to be kept.
    std::shared_ptr<sim::MemoryLogger> logger;
    TimePoint lastWrite{};
    std::int64_t longestMs = 0;
    // Stays set until restart, so one late read is still known when run makes its checks at the
    // end of the case.
    bool overrun = false;

    void restart()
    {
        lastWrite = now();
        longestMs = 0;
        overrun = false;
    }

    void written(const QByteArray& bytes, TimePoint at) override
    {
        // Measured before lastWrite moves; the other way round the gap since the previous request
        // would always be 0.
        observe(at);
        lastWrite = at;
        logger->written(bytes, at);
    }

    QByteArray arrived(TimePoint at) override
    {
        observe(at);
        // Past the bound the line falls quiet, so that a reception without a deadline of its
        // own ends on its time-outs and the case can report it instead of hanging.
        if (overrun)
            return {};
        return logger->arrived(at);
    }

    std::optional<TimePoint> nextEvent(TimePoint at) const override
    {
        // With no event announced, a waiting reader has nothing to wake for but its own time-out.
        if (overrun)
            return std::nullopt;
        return logger->nextEvent(at);
    }

    bool hungUp(TimePoint at) const override { return logger->hungUp(at); }
    void opened(TimePoint at) override
    {
        // Time that passed before the port was opened does not count towards the first exchange.
        lastWrite = at;
        logger->opened(at);
    }
    void closed(TimePoint at) override { logger->closed(at); }
    bool skipsPauses() const override { return true; }

private:
    // Measures from the last write, not from the last byte read, so a device that keeps sending
    // cannot stretch an exchange unnoticed. A gap of exactly the bound still passes.
    void observe(TimePoint at)
    {
        const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - lastWrite).count();
        longestMs = std::max(longestMs, ms);
        if (ms > ExchangeBoundMs)
            overrun = true;
    }
};

Harness::Harness()
    : m_watch(std::make_shared<Watch>())
{
#ifndef Q_OS_WIN
    // The zone has to be in the environment before tzset reads it. The setting holds for the whole
    // process and stays after the harness is gone.
    qputenv("TZ", TimeZoneWithDst);
    ::tzset();
#endif
    // The running number gives each harness a port name of its own, so two that exist at once do
    // not share a line. The counter is not synchronized: create harnesses from one thread.
    static int instances = 0;
    m_port = QStringLiteral("property-line-%1").arg(++instances);
    kelvane::platform::MemoryLine::attach(m_port, m_watch);
}

// Disconnects while the port is still attached, since closing reaches the peer through the line;
// detaching comes after that.
Harness::~Harness()
{
    (void)api::DisconnectLogger();
    kelvane::platform::MemoryLine::detach(m_port);
    ResetCalibrationValues();
}

void Harness::prepare(const Case& c)
{
    // A logger that hung up stays gone; a new one takes its place.
    if (!m_watch->logger || m_watch->logger->hungUp(m_watch->now()))
        m_watch->logger = std::make_shared<sim::MemoryLogger>(sim::Scenario::Empty);
    sim::MemoryLogger& logger = *m_watch->logger;
    // The previous case's faults must not act while the device is being set up for this one.
    logger.setFaults({});
    sim::LoggerDevice& device = logger.device();
    device.setMode(api::ModeIdle, m_watch->now());
    // The count is handed over separately from the bytes because rescue and padded cases make the
    // two disagree on purpose.
    device.loadRecording(c.recording.flash, c.recording.samplesTaken, c.recording.byteCount);
    device.writeEeprom(sim::eeprom::Calibration, c.recording.calibration);
    device.writeEeprom(sim::eeprom::StartStamp, StampBytes(c.recording.start));
    device.writeEeprom(sim::eeprom::StopStamp, StampBytes(c.recording.stop));
    // run reports this request count as the exchanges of the case, so it starts afresh before the
    // new schedule is set.
    logger.line().clearRequests();
    logger.setFaults(c.faults);
    ResetCalibrationValues();
    m_watch->restart();
}

Outcome Harness::run(const Case& c)
{
    Outcome outcome;
    prepare(c);
    api::ComPort = m_port;
    const int connected = api::ConnectLogger();
    if (connected != 0) {
        // A failed connection is recorded but is no violation: faults may cause it, and no samples
        // exist to be compared. The deadline is checked all the same.
        outcome.summary = QStringLiteral("connect failed (%1)").arg(connected);
    } else if (c.operation == Operation::Dump) {
        runDump(c, outcome);
    } else {
        runDownload(c, outcome);
    }
    (void)api::DisconnectLogger();
    // Read after the disconnect, so the closing exchange is part of the count and of the longest
    // time.
    outcome.exchanges = m_watch->logger->line().requestCount();
    outcome.longestExchangeMs = m_watch->longestMs;
    if (m_watch->overrun) {
        outcome.violate(QStringLiteral("deadline"),
                        QStringLiteral("an exchange was still reading %1 ms after its request (bound %2 ms)")
                            .arg(m_watch->longestMs)
                            .arg(ExchangeBoundMs));
    }
    return outcome;
}

void Harness::runDownload(const Case& c, Outcome& outcome)
{
    const RecordingCase& r = c.recording;
    // As kelvane-cli download does it: the counts and stamps, then the one pipeline.
    api::RecordingInfo info;
    if (const int read = api::ReadRecordingInfo(info); read != 0) {
        outcome.summary = QStringLiteral("recording info not read (%1)").arg(read);
        return;
    }
    // A rescue goes on with a count of 0, because lost counts are the very situation it is meant
    // for.
    if (info.bytes <= 0 && !r.rescue) {
        outcome.summary = QStringLiteral("no data to download");
        return;
    }
    api::DownloadPipeline pipeline(r.rescue, info);
    std::vector<api::MeasurementSample> got;
    pipeline.setSampleHandler([&got](const api::MeasurementSample& sample, double) {
        got.push_back(sample);
        return true;
    });
    const api::DownloadReport report = pipeline.run();
    outcome.summary = QStringLiteral("download %1, %2 samples, Ts %3")
                          .arg(report.complete() ? QStringLiteral("complete") : report.incompleteText())
                          .arg(got.size())
                          .arg(report.ts, 0, 'g', 10);

    // Worked out from the generated bytes and the generated calibration, not from what came over
    // the line, so a value damaged in transit shows up as a difference.
    const std::vector<api::MeasurementSample> expected = ExpectedSamples(r, r.rescue, CalibrationOf(r.calibration));
    // A rescue may lose a last record it cannot tell from erased memory (see ExpectedSamples).
    if (static_cast<int>(expected.size()) != r.records
        && !(r.rescue && static_cast<int>(expected.size()) + 1 == r.records))
        outcome.violate(QStringLiteral("generator"),
                        QStringLiteral("generator: %1 records written, %2 decoded").arg(r.records).arg(expected.size()));
    // A count padded past the last record reaches into erased memory: saying so is right.
    CheckDelivery(QStringLiteral("download"), got, expected, report.complete(), report.incompleteText(),
                  Clean(c) && !r.padded, outcome);

    // The period is judged only for a normal download that ended complete and delivered samples;
    // otherwise the stamps or the count may rightly be unusable.
    if (!r.rescue && report.complete() && !got.empty()) {
        const ExpectedPeriod period = ExpectedSamplePeriod(r.start, r.stop, r.samplesTaken);
        // Falling back to the default is accepted when the pipeline logged something about the
        // period, for instance after a fault hit the stamps. A silent default that differs from
        // the expected value is a violation.
        const bool saidDefault = report.ts == api::DefaultSamplePeriod && !pipeline.periodLog().isEmpty();
        if (period.checkable && report.ts != period.ts && !saidDefault) {
            outcome.violate(QStringLiteral("period"),
                            QStringLiteral("download used Ts %1 s, expected %2 s from the stamps and the count%3")
                                .arg(report.ts, 0, 'g', 10)
                                .arg(period.ts, 0, 'g', 10)
                                .arg(pipeline.periodLog().isEmpty()
                                         ? QStringLiteral(" (and said nothing)")
                                         : QStringLiteral(" (log: ") + pipeline.periodLog().join(QStringLiteral("; "))
                                               + QLatin1Char(')')));
        }
    }
}

void Harness::runDump(const Case& c, Outcome& outcome)
{
    const RecordingCase& r = c.recording;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Tells an excused failure from a real one: an unreadable dump is a violation only if no read
    // failed, and a dump with a failed read must not look finished.
    int failedReads = 0;
    const api::BlockReader reader = [&failedReads](std::uint8_t kind, QByteArray& block) {
        const int read = api::busy([&] { return api::ReadMemoryBlock(block, kind); });
        if (read != 0)
            ++failedReads;
        return read;
    };
    const api::RawDumpResult dumped = api::RunRawDump(buffer, reader);
    buffer.close();

    api::RawDumpContents contents;
    QString parseError;
    const bool parsed = api::ParseRawDump(buffer.data(), contents, &parseError);
    outcome.summary = QStringLiteral("dump of %1 blocks%2; ")
                          .arg(dumped.Blocks)
                          .arg(failedReads ? QStringLiteral(" after a failed read") : QString());
    if (!parsed) {
        outcome.summary += QStringLiteral("not a dump: ") + parseError;
        if (failedReads == 0)
            outcome.violate(QStringLiteral("dump unreadable"),
                            QStringLiteral("a dump without a failed read cannot be read back: ") + parseError);
        return;
    }
    // Checks whatever part of the memory the dump holds, erased bytes after the recording
    // included. One wrong byte is enough, so the loop ends there and a shifted dump gives a single
    // violation.
    for (qsizetype i = 0; i < contents.memory.size(); ++i) {
        if (static_cast<std::uint8_t>(contents.memory.at(i)) != FlashByte(r.flash, i)) {
            outcome.violate(QStringLiteral("wrong dump byte"),
                            QStringLiteral("dump byte %1 is %2, the memory holds %3")
                                .arg(i)
                                .arg(static_cast<std::uint8_t>(contents.memory.at(i)), 2, 16, QLatin1Char('0'))
                                .arg(FlashByte(r.flash, i), 2, 16, QLatin1Char('0')));
            break;
        }
    }
    if (failedReads > 0 && contents.complete)
        outcome.violate(QStringLiteral("cut dump looks finished"),
                        QStringLiteral("a dump that stopped on a failed read looks finished"));

    // As kelvane-cli decode does it: the dump's memory as a rescue download reads memory, with
    // no calibration; "complete" needs a whole dump and decoding that ended on erased memory
    // or the end of the memory.
    std::vector<api::MeasurementSample> got;
    const api::DownloadEnd end = api::DecodeMemory(contents.memory, api::Calibration{},
                                                   [&got](const api::DecodedSample& s) {
                                                       got.push_back(LineOf(s));
                                                       return true;
                                                   });
    const bool complete = contents.complete
                          && (end == api::DownloadEnd::EndOfData || end == api::DownloadEnd::EndOfRecording);
    // An incomplete result always needs a reason, or CheckDelivery reports its absence. If the
    // dump itself is whole, the cause lies in the decoding; otherwise the parser's own account is
    // used.
    const QString reason = complete            ? QString()
                           : contents.complete ? QStringLiteral("decoding ended early")
                                               : contents.problem;
    outcome.summary += QStringLiteral("decode %1, %2 samples")
                           .arg(complete ? QStringLiteral("complete") : QStringLiteral("incomplete: ") + reason)
                           .arg(got.size());
    // The expectation uses rescue rules and a default calibration, matching the call to
    // DecodeMemory; the recording's own calibration would make correct samples look wrong.
    CheckDelivery(QStringLiteral("decode of the dump"), got, ExpectedSamples(r, true, api::Calibration{}), complete,
                  reason, Clean(c), outcome);
}

} // namespace kelvane::property
