#include "RecordDecoder.h"

#include <cmath>
#include <memory>
#include <utility>

#include "LinkInternal.h"
#include "ResultCodes.h"

namespace Brevix_API {

namespace {

constexpr int BlockSize = 64;
constexpr double Pi = 3.141592653589793;

/// The flag byte that opens each record: which fields follow.
namespace RecordFlag {
constexpr std::uint8_t AccX = 0x01; ///< one byte: the high byte of the X count
constexpr std::uint8_t AccY = 0x02;
constexpr std::uint8_t AccZ = 0x04;
constexpr std::uint8_t Temp = 0x08;         ///< a temperature follows
constexpr std::uint8_t TempAbsolute = 0x10; ///< ... as a 16-bit count, else as an 8-bit change
constexpr std::uint8_t Battery = 0x20;      ///< a battery reading follows (record format 1 only)
/// The top two bits give the time field: 0 a 1-byte tick change, 1 a 2-byte one, else the
/// 4-byte tick itself.
constexpr int TimeSizeShift = 6;
/// Erased flash: every bit set.
constexpr std::uint8_t Erased = 0xFF;
} // namespace RecordFlag

/// A recording's first byte is its format byte unless it is this one.
constexpr std::uint8_t NoFormatByte = 0xFF;

/// Full-circle arc tangent in degrees, in (-180, 180], with atan2(0, 0) = 0.
double Atan2Degrees(double y, double x)
{
    if (y == 0.0 && x == 0.0)
        return 0.0;
    if (y == 0.0)
        y = 0.0; // a negative zero would give -180
    return std::atan2(y, x) / Pi * 180;
}

/// A record keeps the high byte of each acceleration count.
constexpr int StoredAccToCounts = 256;

double AccelerationOf(std::int8_t stored, double offset, double scale)
{
    return (AccCountsToMs2(stored * StoredAccToCounts) - offset) * scale;
}

} // namespace

bool IsErasedBlock(const QByteArray& block)
{
    if (block.size() < BlockSize)
        return false;
    for (const char byte : block) {
        if (static_cast<unsigned char>(byte) != 0xFF)
            return false;
    }
    return true;
}

BlockReader MemoryBlockReader(const QByteArray& memory)
{
    auto position = std::make_shared<qsizetype>(0);
    return [memory, position](std::uint8_t kind, QByteArray& block) {
        if (kind == 1)
            *position = 0;
        block = memory.mid(*position, BlockSize);
        if (block.size() < BlockSize)
            block.append(QByteArray(BlockSize - block.size(), static_cast<char>(0xFF)));
        *position += BlockSize;
        return static_cast<int>(Result::Ok);
    };
}

RecordDecoder::RecordDecoder(DownloadState& state, BlockReader reader)
    : m_state(state)
    , m_reader(std::move(reader))
{
}

void RecordDecoder::begin(std::int32_t bytes, bool rescue)
{
    DownloadState& s = m_state;
    s.EndOfData = false;
    s.BytesLeft = bytes;
    s.NextBlockKind = bytes >= BlockSize ? BlockKind::First : BlockKind::Last;
    if (rescue) {
        s.NextBlockKind = BlockKind::First;
        s.BytesLeft = ExternalMemoryBytes;
    }
    s.BytesTotal = s.BytesLeft;
    s.TickCounter = 0;
    s.DownloadBuffer.clear();
    s.LastAccX = s.LastAccY = s.LastAccZ = 0.0;
    s.LastTemp = 0.0;
    s.LastRoll = 0.0;
    s.RollOffset = 0.0;
    s.RecordFormat = 0;
    s.SamplePeriod = DefaultSamplePeriod;
    s.StartTime = 0.0;
    s.Start.reset();
    s.Clock = LocalClock();
    s.EndReason = DownloadEnd::Running;
}

int RecordDecoder::fill(int n)
{
    DownloadState& s = m_state;
    if (s.DownloadBuffer.size() >= n)
        return Result::Ok;
    if (s.NextBlockKind == BlockKind::Next && s.BytesLeft - s.DownloadBuffer.size() < BlockSize)
        s.NextBlockKind = BlockKind::Last;
    const qsizetype unfetched = s.BytesLeft - s.DownloadBuffer.size();
    QByteArray block;
    if (!m_reader || m_reader(s.NextBlockKind, block) != Result::Ok)
        return Result::NoData;
    // Records may begin a block with 0xFF bytes (a long gap, then readings of -1), but a whole
    // block of them holds an erased record and is never part of a recording. A last block the
    // recording only partly fills is left to the byte count and the erased-record check: its
    // recorded bytes may well all be 0xFF.
    if (unfetched >= BlockSize && IsErasedBlock(block))
        s.EndOfData = true;
    s.DownloadBuffer.append(block);
    s.NextBlockKind = BlockKind::Next;
    return Result::Ok;
}

int RecordDecoder::takeFormatByte()
{
    DownloadState& s = m_state;
    if (fill(1) != Result::Ok || s.DownloadBuffer.isEmpty()) {
        s.BytesLeft = 0;
        finish(DownloadEnd::NoReply);
        return Result::NoData;
    }
    const std::uint8_t first = ByteAt(s.DownloadBuffer, 0);
    // No format byte: 0xFF is already the flag byte of the first record, of format 0.
    if (first == NoFormatByte) {
        s.RecordFormat = 0;
    } else {
        s.RecordFormat = first;
        s.DownloadBuffer.remove(0, 1);
        --s.BytesLeft;
    }
    return Result::Ok;
}

bool RecordDecoder::need(int n)
{
    // Never decode bytes that were not received: a field whose block did not come ends the
    // download instead of looping on a silent logger.
    while (m_state.DownloadBuffer.size() < n) {
        const qsizetype before = m_state.DownloadBuffer.size();
        if (fill(n) != Result::Ok || m_state.DownloadBuffer.size() == before) {
            finish(DownloadEnd::NoReply);
            return false;
        }
    }
    return true;
}

std::uint8_t RecordDecoder::take()
{
    const std::uint8_t byte = ByteAt(m_state.DownloadBuffer, 0);
    m_state.DownloadBuffer.remove(0, 1);
    return byte;
}

int RecordDecoder::finish(DownloadEnd reason)
{
    if (m_state.EndReason == DownloadEnd::Running)
        m_state.EndReason = reason;
    return DownloadEnded;
}

int RecordDecoder::next(const Calibration& calibration, DecodedSample& out)
{
    DownloadState& s = m_state;
    if (s.EndReason != DownloadEnd::Running)
        return DownloadEnded;
    s.NextBlockKind = BlockKind::Next;
    if (s.BytesLeft <= 0)
        return finish(DownloadEnd::EndOfRecording);

    if (!need(1))
        return DownloadEnded;
    Record record;
    record.flags = take();
    if (--s.BytesLeft <= 0)
        return finish(DownloadEnd::EndOfRecording);

    const int timeBits = record.flags >> RecordFlag::TimeSizeShift;
    record.timeSize = timeBits == 0 ? 1 : timeBits == 1 ? 2 : 4;
    record.battery = s.RecordFormat == 1 && (record.flags & RecordFlag::Battery);
    const std::uint8_t flags = record.flags;
    const int fieldBytes = record.timeSize + (flags & RecordFlag::AccX ? 1 : 0) + (flags & RecordFlag::AccY ? 1 : 0)
                           + (flags & RecordFlag::AccZ ? 1 : 0)
                           + (flags & RecordFlag::Temp ? (flags & RecordFlag::TempAbsolute ? 2 : 1) : 0)
                           + (record.battery ? 1 : 0);
    // The record whose last field uses up the byte count was read whole and is delivered
    // complete; one the count cuts off ends the download with the fields it carried.
    record.whole = s.BytesLeft >= fieldBytes;
    if (!readTime(record, out) || !readAxes(record, calibration, out) || !readTemperature(record, calibration, out)
        || !readBattery(record, out))
        return DownloadEnded;

    if (s.EndOfData)
        return finish(DownloadEnd::EndOfData);
    completeSample(out);
    if (s.BytesLeft <= 0)
        return finish(DownloadEnd::EndOfRecording);
    return s.BytesLeft;
}

bool RecordDecoder::cutOff(const Record& record) const
{
    return m_state.BytesLeft <= 0 && !record.whole;
}

bool RecordDecoder::readTime(const Record& record, DecodedSample& out)
{
    DownloadState& s = m_state;
    if (!need(record.timeSize))
        return false;
    if (record.timeSize == 4) {
        const std::int32_t absolute = ReadLe32(s.DownloadBuffer, 0);
        // Erased flash reads as a record with every field present and tick -1: it is where
        // the recording ends, not a sample.
        if (record.flags == RecordFlag::Erased && absolute == -1) {
            finish(DownloadEnd::EndOfData);
            return false;
        }
        s.TickCounter = absolute;
    } else {
        const std::uint32_t delta = record.timeSize == 1 ? ByteAt(s.DownloadBuffer, 0)
                                                         : static_cast<std::uint16_t>(ReadLe16(s.DownloadBuffer, 0));
        s.TickCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.TickCounter) + delta);
    }
    s.DownloadBuffer.remove(0, record.timeSize);
    s.BytesLeft -= record.timeSize;
    if (cutOff(record)) {
        finish(DownloadEnd::EndOfRecording);
        return false;
    }

    out.Tick = s.TickCounter;
    const double seconds = s.TickCounter * s.SamplePeriod;
    out.DateTime = s.StartTime + seconds / 86400;
    if (s.Start && std::isfinite(seconds) && std::abs(seconds) < 1e12) {
        // The local clock may have been put forward or back since the start.
        const int offset = s.Clock.offsetAt(s.Start->utcMs + std::llround(seconds * 1000));
        if (offset != s.Start->offsetSeconds)
            out.DateTime = s.StartTime + (seconds + (offset - s.Start->offsetSeconds)) / 86400;
    }
    return true;
}

bool RecordDecoder::readAxes(const Record& record, const Calibration& calibration, DecodedSample& out)
{
    DownloadState& s = m_state;
    struct Axis
    {
        std::uint8_t flag;
        double& output;
        double& held;
        double offset;
        double scale;
    };
    const Axis axes[3] = {
        {RecordFlag::AccX, out.AccX, s.LastAccX, calibration.AccOffsetX, calibration.AccScaleX},
        {RecordFlag::AccY, out.AccY, s.LastAccY, calibration.AccOffsetY, calibration.AccScaleY},
        {RecordFlag::AccZ, out.AccZ, s.LastAccZ, calibration.AccOffsetZ, calibration.AccScaleZ},
    };
    for (const Axis& axis : axes) {
        if (!(record.flags & axis.flag))
            continue;
        if (!need(1))
            return false;
        const double value = AccelerationOf(static_cast<std::int8_t>(take()), axis.offset, axis.scale);
        axis.output = value;
        --s.BytesLeft;
        if (cutOff(record)) {
            finish(DownloadEnd::EndOfRecording);
            return false;
        }
        axis.held = value;
    }
    return true;
}

bool RecordDecoder::readTemperature(const Record& record, const Calibration& calibration, DecodedSample& out)
{
    DownloadState& s = m_state;
    if (!(record.flags & RecordFlag::Temp))
        return true;
    const bool absolute = record.flags & RecordFlag::TempAbsolute;
    const int size = absolute ? 2 : 1;
    if (!need(size))
        return false;
    double temp = 0.0;
    if (absolute) {
        temp = TempCountsToCelsius(ReadLe16(s.DownloadBuffer, 0)) - calibration.TempOffset;
    } else {
        temp = TempCountsToCelsius(static_cast<std::int8_t>(ByteAt(s.DownloadBuffer, 0))) + s.LastTemp;
    }
    out.Temp = temp;
    s.DownloadBuffer.remove(0, size);
    s.BytesLeft -= size;
    if (cutOff(record)) {
        finish(DownloadEnd::EndOfRecording);
        return false;
    }
    s.LastTemp = temp;
    return true;
}

bool RecordDecoder::readBattery(const Record& record, DecodedSample& out)
{
    DownloadState& s = m_state;
    if (!record.battery)
        return true;
    if (!need(1))
        return false;
    const std::uint8_t raw = take();
    --s.BytesLeft;
    if (cutOff(record)) {
        finish(DownloadEnd::EndOfRecording);
        return false;
    }
    out.VBat = BatteryCountsToVolts(raw);
    return true;
}

void RecordDecoder::completeSample(DecodedSample& out)
{
    DownloadState& s = m_state;
    const double roll = Atan2Degrees(s.LastAccY, s.LastAccZ);
    if (roll - s.LastRoll > 180)
        s.RollOffset -= 360;
    if (roll - s.LastRoll < -180)
        s.RollOffset += 360;
    const double pitch = Atan2Degrees(s.LastAccX, std::sqrt(s.LastAccZ * s.LastAccZ + s.LastAccY * s.LastAccY));
    s.LastRoll = roll;
    out.Roll = roll + s.RollOffset;
    out.Pitch = pitch;

    out.AccX = s.LastAccX;
    out.AccY = s.LastAccY;
    out.AccZ = s.LastAccZ;
    out.Temp = s.LastTemp;
}

} // namespace Brevix_API
