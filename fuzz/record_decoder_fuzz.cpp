// The recording decoder on arbitrary memory contents, byte counts and block deliveries.
//
// Input: byte 0 chooses the mode (bit 0: rescue; bit 1: the blocks come as a stream of
// length-prefixed replies of any size that runs dry, instead of 64-byte blocks of a memory
// image), bytes 1-3 the logger's byte count (little-endian, 24 bits, bit 23 making it negative),
// bytes 4-5 select a calibration; the rest is the memory or the reply stream.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <QByteArray>

#include "RecordDecoder.h"

namespace {

using Brevix_API::BlockReader;
using Brevix_API::Calibration;
using Brevix_API::DecodedSample;
using Brevix_API::DownloadEnd;
using Brevix_API::DownloadState;
using Brevix_API::RecordDecoder;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

/// Replies as a faulty logger might send them: each reply is a length byte and that many bytes
/// (at most 251, what a frame carries); the logger falls silent when the input ends.
BlockReader StreamReader(const QByteArray& stream)
{
    auto at = std::make_shared<qsizetype>(0);
    return [stream, at](std::uint8_t, QByteArray& block) {
        block.clear();
        if (*at >= stream.size())
            return -998;
        const int length = static_cast<unsigned char>(stream.at(*at)) % 252;
        block = stream.mid(*at + 1, length);
        *at += 1 + length;
        return 0;
    };
}

Calibration CalibrationFor(std::uint8_t a, std::uint8_t b)
{
    Calibration c;
    if (a & 1) {
        c.AccScaleX = (a - 128) / 100.0;
        c.AccScaleY = (b - 128) / 50.0;
        c.AccScaleZ = 0.0;
        c.AccOffsetX = b / 10.0;
        c.AccOffsetY = -a / 7.0;
        c.AccOffsetZ = 32.767;
        c.TempOffset = (b - a) / 3.0;
    }
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    const bool rescue = data[0] & 1;
    const bool stream = data[0] & 2;
    std::int32_t bytes = static_cast<std::int32_t>(data[1] | data[2] << 8 | (data[3] & 0x7F) << 16);
    if (data[3] & 0x80)
        bytes = -bytes;
    const Calibration calibration = CalibrationFor(data[4], data[5]);
    const QByteArray rest(reinterpret_cast<const char*>(data + 6), static_cast<qsizetype>(size - 6));

    DownloadState state;
    RecordDecoder decoder(state, stream ? StreamReader(rest) : Brevix_API::MemoryBlockReader(rest));
    decoder.begin(bytes, rescue);
    Require(state.EndReason == DownloadEnd::Running);
    if (decoder.takeFormatByte() != 0) {
        Require(state.EndReason == DownloadEnd::NoReply);
        DecodedSample after;
        Require(decoder.next(calibration, after) == 0);
        return 0;
    }

    // A reply never carries more than 251 bytes; the decoder keeps at most one reply and the
    // bytes of the field it was reading.
    const qsizetype maxBuffer = stream ? 251 + 3 : 64 + 3;
    DecodedSample sample;
    std::int32_t previousLeft = state.BytesLeft;
    for (;;) {
        const int r = decoder.next(calibration, sample);
        Require(state.DownloadBuffer.size() <= maxBuffer);
        if (r <= 0) {
            Require(r == 0);
            Require(state.EndReason != DownloadEnd::Running);
            break;
        }
        Require(r == state.BytesLeft);
        Require(state.BytesLeft < previousLeft);
        previousLeft = state.BytesLeft;
        if (std::isfinite(sample.Pitch))
            Require(sample.Pitch >= -90.0 && sample.Pitch <= 90.0);
        if (std::isfinite(sample.Roll)) {
            const double raw = sample.Roll - state.RollOffset;
            Require(raw > -180.0 - 1e-9 && raw <= 180.0 + 1e-9);
            Require(std::fmod(state.RollOffset, 360.0) == 0.0);
        }
    }
    // Once ended, it stays ended and fetches nothing more.
    DecodedSample after = sample;
    Require(decoder.next(calibration, after) == 0);
    return 0;
}
