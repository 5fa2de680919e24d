#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>

#include "Conversions.h"
#include "LocalTime.h"

namespace Brevix_API {

/// The logger's external flash memory: what a rescue download reads at most.
inline constexpr std::int32_t ExternalMemoryBytes = 0x800000;

/// Kinds of ReadMemoryBlock request: where the block comes from.
namespace BlockKind {
enum : std::uint8_t
{
    Next = 0,  ///< the block behind the one read last
    First = 1, ///< the recording's first block
    Last = 2,  ///< the recording's last, partly filled block
};
} // namespace BlockKind

/// What RecordDecoder::next and GetNextSample return once the download has ended.
inline constexpr int DownloadEnded = 0;

/// Why a download stopped delivering samples.
enum class DownloadEnd
{
    NotStarted,     ///< no download prepared yet
    Running,        ///< samples may still come
    EndOfRecording, ///< the recording's byte count is used up
    EndOfData,      ///< erased memory reached (a wholly erased block, or an erased record)
    NoReply,        ///< the logger did not deliver a block (or the sample count) the download needed
    PortLost,       ///< as NoReply, and the port reports that its other end went away
    PortClosed,     ///< the port was not open
};

/// Decoder state of one download; one instance lives in the protocol (ActiveDownload), others
/// may be made freely (tests, tools, fuzzing).
struct DownloadState
{
    QByteArray DownloadBuffer;      ///< fetched, not yet decoded (at most one block + 3 bytes)
    std::uint8_t NextBlockKind = 0; ///< kind of the next ReadMemoryBlock: 1 first, 0 next, 2 short last
    std::int32_t BytesLeft = 0;     ///< bytes of the recording not yet decoded
    std::int32_t BytesTotal = 0;    ///< the recording's size as the download began (rescue: the whole memory)
    bool EndOfData = false;         ///< a wholly erased block was fetched inside the recording
    std::uint8_t RecordFormat = 0;  ///< 1: records may carry the battery voltage
    std::int32_t TickCounter = 0;
    double SamplePeriod = DefaultSamplePeriod; ///< seconds per tick
    double StartTime = 0.0;                    ///< days since 1899-12-30, the start stamp's local date and time
    std::optional<StampInstant> Start; ///< the start stamp as an instant (empty: DateTime counts from StartTime)
    LocalClock Clock;                  ///< the local clock DateTime is read from
    double LastAccX = 0.0;
    double LastAccY = 0.0;
    double LastAccZ = 0.0;
    double LastTemp = 0.0;
    double LastRoll = 0.0;
    double RollOffset = 0.0;
    DownloadEnd EndReason = DownloadEnd::NotStarted;
};

/// Calibration applied to decoded records.
struct Calibration
{
    double AccScaleX = 1.0;
    double AccScaleY = 1.0;
    double AccScaleZ = 1.0;
    double AccOffsetX = 0.0;
    double AccOffsetY = 0.0;
    double AccOffsetZ = 0.0;
    double TempOffset = 0.0;
};

/// The outputs of one decoded record. Fields a call does not write keep their values, so pass
/// the same object on every call.
struct DecodedSample
{
    std::int32_t Tick = 0;
    double DateTime = 0.0; ///< days since 1899-12-30
    double AccX = 0.0;     ///< m/s^2
    double AccY = 0.0;
    double AccZ = 0.0;
    double Temp = 0.0;  ///< degrees C
    double VBat = 0.0;  ///< V, written only by records that carry it
    double Roll = 0.0;  ///< degrees, unwrapped
    double Pitch = 0.0; ///< degrees
};

/// One sample as a download hands it on and the measurement file writes it.
struct MeasurementSample
{
    std::uint32_t Tick = 0;
    double AccX = 0.0;
    double AccY = 0.0;
    double AccZ = 0.0;
    double Temp = 0.0;
    double Roll = 0.0;
    double Pitch = 0.0;
    double VBat = 0.0;
};

/// Supplies one block of the recording for a ReadMemoryBlock kind: 0 with the block's bytes,
/// or a negative code when no block came.
using BlockReader = std::function<int(std::uint8_t kind, QByteArray& block)>;

/// True for a whole block (64 bytes) of 0xFF: erased memory. A recording never holds one,
/// although its records may start a block with several 0xFF bytes.
bool IsErasedBlock(const QByteArray& block);

/// Blocks of 64 bytes cut from `memory` (kind 1 starts again at its beginning); past its end
/// the memory reads as erased (0xFF). A stand-in for the logger's flash.
BlockReader MemoryBlockReader(const QByteArray& memory);

/// Turns the logger's record stream into samples, fetching blocks through a BlockReader only
/// when the next field needs bytes that are not buffered. Holds no state of its own: all of
/// it is in the DownloadState, so memory stays constant however long the recording is.
class RecordDecoder
{
public:
    RecordDecoder(DownloadState& state, BlockReader reader);

    /// Resets the state for a recording of `bytes` bytes (rescue: the whole 8 MiB memory,
    /// starting at its first block).
    void begin(std::int32_t bytes, bool rescue);
    /// Fetches at most one block unless `n` bytes are buffered. Result::Ok; Result::NoData
    /// when no block came.
    int fill(int n);
    /// Fetches the first block and takes the recording's format byte. Result::Ok;
    /// Result::NoData.
    int takeFormatByte();
    /// Decodes the next record into `out`. Returns the bytes left (> 0) for a complete sample,
    /// DownloadEnded (0) when the download has ended (state().EndReason says why); every later
    /// call gives DownloadEnded.
    /// The record that uses up the byte count ends it with EndOfRecording: complete when all
    /// its fields were read, with only the fields read when the count cut it off.
    int next(const Calibration& calibration, DecodedSample& out);

    DownloadState& state() { return m_state; }
    const DownloadState& state() const { return m_state; }

private:
    /// The record being read: its flag byte, the size of its time field, whether it carries a
    /// battery reading, and whether all its fields lie within the byte count.
    struct Record
    {
        std::uint8_t flags = 0;
        int timeSize = 1;
        bool battery = false;
        bool whole = false;
    };

    bool need(int n);
    std::uint8_t take();
    int finish(DownloadEnd reason);
    /// True when the byte count ran out inside a record that was not read whole.
    bool cutOff(const Record& record) const;
    // Each reads one part of the record; false when the download ended there (its reason set).
    bool readTime(const Record& record, DecodedSample& out);
    bool readAxes(const Record& record, const Calibration& calibration, DecodedSample& out);
    bool readTemperature(const Record& record, const Calibration& calibration, DecodedSample& out);
    bool readBattery(const Record& record, DecodedSample& out);
    /// Roll and pitch from the held accelerations, and the held values into `out`.
    void completeSample(DecodedSample& out);

    DownloadState& m_state;
    BlockReader m_reader;
};

} // namespace Brevix_API
