#include "RecordDecoder.h"

#include <cmath>
#include <memory>
#include <utility>

#include "LinkInternal.h"

namespace Brevix_API {

namespace {

constexpr int BlockSize = 64;
constexpr double Pi = 3.141592653589793;

/// Full-circle arc tangent in degrees, in (-180, 180], with atan2(0, 0) = 0.
double Atan2Degrees(double y, double x)
{
    if (y == 0.0 && x == 0.0)
        return 0.0;
    if (y == 0.0)
        y = 0.0; // a negative zero would give -180
    return std::atan2(y, x) / Pi * 180;
}

double AccelerationOf(std::int8_t stored, double offset, double scale)
{
    return (stored * 256 * 0.00981 * 0.125 - offset) * scale;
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
        return 0;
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
    s.NextBlockKind = bytes >= BlockSize ? 1 : 2;
    if (rescue) {
        s.NextBlockKind = 1;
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
        return 0;
    if (s.NextBlockKind == 0 && s.BytesLeft - s.DownloadBuffer.size() < BlockSize)
        s.NextBlockKind = 2;
    const qsizetype unfetched = s.BytesLeft - s.DownloadBuffer.size();
    QByteArray block;
    if (!m_reader || m_reader(s.NextBlockKind, block) != 0)
        return -998;
    // Records may begin a block with 0xFF bytes (a long gap, then readings of -1), but a whole
    // block of them holds an erased record and is never part of a recording. A last block the
    // recording only partly fills is left to the byte count and the erased-record check: its
    // recorded bytes may well all be 0xFF.
    if (unfetched >= BlockSize && IsErasedBlock(block))
        s.EndOfData = true;
    s.DownloadBuffer.append(block);
    s.NextBlockKind = 0;
    return 0;
}

int RecordDecoder::takeFormatByte()
{
    DownloadState& s = m_state;
    if (fill(1) != 0 || s.DownloadBuffer.isEmpty()) {
        s.BytesLeft = 0;
        finish(DownloadEnd::NoReply);
        return -998;
    }
    const std::uint8_t first = ByteAt(s.DownloadBuffer, 0);
    if (first == 0xFF) {
        s.RecordFormat = 0;
    } else {
        s.RecordFormat = first;
        s.DownloadBuffer.remove(0, 1);
        --s.BytesLeft;
    }
    return 0;
}

bool RecordDecoder::need(int n)
{
    // Never decode bytes that were not received: a field whose block did not come ends the
    // download instead of looping on a silent logger.
    while (m_state.DownloadBuffer.size() < n) {
        const qsizetype before = m_state.DownloadBuffer.size();
        if (fill(n) != 0 || m_state.DownloadBuffer.size() == before) {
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
    return 0;
}

int RecordDecoder::next(const Calibration& calibration, DecodedSample& out)
{
    DownloadState& s = m_state;
    if (s.EndReason != DownloadEnd::Running)
        return 0;
    s.NextBlockKind = 0;
    if (s.BytesLeft <= 0)
        return finish(DownloadEnd::EndOfRecording);

    if (!need(1))
        return 0;
    const std::uint8_t flags = take();
    if (--s.BytesLeft <= 0)
        return finish(DownloadEnd::EndOfRecording);

    const int timeBits = flags >> 6;
    const int timeSize = timeBits == 0 ? 1 : timeBits == 1 ? 2 : 4;
    const bool battery = s.RecordFormat == 1 && (flags & 0x20);
    const int fieldBytes = timeSize + (flags & 0x01 ? 1 : 0) + (flags & 0x02 ? 1 : 0) + (flags & 0x04 ? 1 : 0)
                           + (flags & 0x08 ? (flags & 0x10 ? 2 : 1) : 0) + (battery ? 1 : 0);
    // The record whose last field uses up the byte count was read whole and is delivered
    // complete; one the count cuts off ends the download with the fields it carried.
    const bool whole = s.BytesLeft >= fieldBytes;
    const auto cutOff = [&] { return s.BytesLeft <= 0 && !whole; };
    if (!need(timeSize))
        return 0;
    if (timeSize == 4) {
        const std::int32_t absolute = ReadLe32(s.DownloadBuffer, 0);
        // Erased flash reads as a record with every field present and tick -1: it is where
        // the recording ends, not a sample.
        if (flags == 0xFF && absolute == -1)
            return finish(DownloadEnd::EndOfData);
        s.TickCounter = absolute;
    } else {
        const std::uint32_t delta = timeSize == 1 ? ByteAt(s.DownloadBuffer, 0)
                                                  : static_cast<std::uint16_t>(ReadLe16(s.DownloadBuffer, 0));
        s.TickCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.TickCounter) + delta);
    }
    s.DownloadBuffer.remove(0, timeSize);
    s.BytesLeft -= timeSize;
    if (cutOff())
        return finish(DownloadEnd::EndOfRecording);

    out.Tick = s.TickCounter;
    const double seconds = s.TickCounter * s.SamplePeriod;
    out.DateTime = s.StartTime + seconds / 86400;
    if (s.Start && std::isfinite(seconds) && std::abs(seconds) < 1e12) {
        // The local clock may have been put forward or back since the start.
        const int offset = s.Clock.offsetAt(s.Start->utcMs + std::llround(seconds * 1000));
        if (offset != s.Start->offsetSeconds)
            out.DateTime = s.StartTime + (seconds + (offset - s.Start->offsetSeconds)) / 86400;
    }

    struct Axis
    {
        double& output;
        double& held;
        double offset;
        double scale;
    };
    const Axis axes[3] = {
        {out.AccX, s.LastAccX, calibration.AccOffsetX, calibration.AccScaleX},
        {out.AccY, s.LastAccY, calibration.AccOffsetY, calibration.AccScaleY},
        {out.AccZ, s.LastAccZ, calibration.AccOffsetZ, calibration.AccScaleZ},
    };
    for (int bit = 0; bit < 3; ++bit) {
        if (!(flags & (1u << bit)))
            continue;
        if (!need(1))
            return 0;
        const double value = AccelerationOf(static_cast<std::int8_t>(take()), axes[bit].offset, axes[bit].scale);
        axes[bit].output = value;
        --s.BytesLeft;
        if (cutOff())
            return finish(DownloadEnd::EndOfRecording);
        axes[bit].held = value;
    }

    if (flags & 0x08) {
        const bool absolute = flags & 0x10;
        const int size = absolute ? 2 : 1;
        if (!need(size))
            return 0;
        double temp = 0.0;
        if (absolute) {
            temp = ReadLe16(s.DownloadBuffer, 0) * 0.065 * 0.0625 - calibration.TempOffset;
        } else {
            temp = static_cast<std::int8_t>(ByteAt(s.DownloadBuffer, 0)) * 0.065 * 0.0625 + s.LastTemp;
        }
        out.Temp = temp;
        s.DownloadBuffer.remove(0, size);
        s.BytesLeft -= size;
        if (cutOff())
            return finish(DownloadEnd::EndOfRecording);
        s.LastTemp = temp;
    }

    if (battery) {
        if (!need(1))
            return 0;
        const std::uint8_t raw = take();
        --s.BytesLeft;
        if (cutOff())
            return finish(DownloadEnd::EndOfRecording);
        out.VBat = raw / 255.0 * 2.048 * 2;
    }

    if (s.EndOfData)
        return finish(DownloadEnd::EndOfData);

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
    if (s.BytesLeft <= 0)
        return finish(DownloadEnd::EndOfRecording);
    return s.BytesLeft;
}

} // namespace Brevix_API
