#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Conversions.h"
#include "MeasurementFile.h"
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

/// A download as it can be exported afterwards: its samples, the sample period the times were
/// made with, and the start stamp the logger held (the PC's local time when the recording was
/// started; year 0 when it is not known).
struct RecordingSamples
{
    SampleTable samples;
    double ts = DefaultSamplePeriod;
    kelvane::platform::LoggerTimeStamp start;
};

} // namespace Brevix_API
