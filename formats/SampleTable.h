#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "Conversions.h"
#include "MeasurementFile.h"
#include "RecordDecoder.h"
#include "TimeStamp.h"

namespace Brevix_API {

/// Samples kept after they were shown: a download for a later export, or a measurement file
/// read before it replaces what the charts hold. Stored in fixed chunks, so growing never
/// copies what is there nor reserves twice the memory it needs: a near-full recording (some
/// 2.3 million samples) takes about 170 MB.
class SampleTable
{
public:
    struct Row
    {
        double time = 0.0; ///< seconds from the start, as drawn
        double accX = 0.0;
        double accY = 0.0;
        double accZ = 0.0;
        double temp = 0.0;
        double roll = 0.0;
        double pitch = 0.0;
        double vbat = 0.0;
        std::uint32_t tick = 0;
    };

    /// Drops every sample and gives the memory back.
    void clear();
    /// Appends one sample drawn at `time` seconds.
    void append(const MeasurementSample& sample, double time);

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const Row& row(std::size_t i) const { return m_chunks[i / ChunkRows][i % ChunkRows]; }
    MeasurementSample sample(std::size_t i) const;
    double time(std::size_t i) const { return row(i).time; }

    /// Bytes held by the rows.
    std::size_t memoryBytes() const { return m_chunks.size() * ChunkRows * sizeof(Row); }

private:
    static constexpr std::size_t ChunkRows = 16384;

    std::vector<std::unique_ptr<Row[]>> m_chunks;
    std::size_t m_size = 0;
};

/// What is known about a recording besides its samples: what an export writes beside them.
struct RecordingFacts
{
    QString deviceId; ///< empty when not known (a measurement file does not hold it)
    /// The PC's local time when the recording was started and stopped (the logger's clock is
    /// set from the PC); year 0 when not known.
    kelvane::platform::LoggerTimeStamp start;
    kelvane::platform::LoggerTimeStamp stop;
    double ts = DefaultSamplePeriod; ///< the sample period the times were made with
    /// The calibration the samples were decoded with; empty when not known.
    std::optional<Calibration> calibration;
    /// False for a download that stopped before the logger's last byte (cancelled, the
    /// connection lost, ...): the samples are then only a first part of the recording.
    bool complete = true;
    QString partialReason; ///< why it is partial ("cancelled", "port lost", ...)
    QString sourceFile;    ///< the measurement file the samples were read from; empty for a download
};

/// The samples the charts show, with what is known about their recording: a download or a
/// measurement file that was opened.
struct RecordingSamples : RecordingFacts
{
    SampleTable samples;
};

} // namespace Brevix_API
