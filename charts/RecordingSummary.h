#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "SampleStore.h"

namespace kelvane::charts {

/// The values of one series as they are at one moment: its blocks (which never change once
/// filled) and how many samples count. Safe to read on another thread while the series grows
/// or is cleared.
struct ColumnSnapshot
{
    std::vector<std::shared_ptr<const float[]>> chunks;
    std::size_t size = 0;

    static ColumnSnapshot of(const ValueColumn& column);
    float at(std::size_t index) const
    {
        return chunks[index >> ValueColumn::ChunkBits][index & (ValueColumn::ChunkSize - 1)];
    }
};

/// What the summary is made from: the times and the series of the recording shown.
struct SummaryInput
{
    TimeBase times;
    ColumnSnapshot accX, accY, accZ;
    ColumnSnapshot temperature;
    ColumnSnapshot battery;
};

/// A value of the recording with the time of the sample that has it.
struct TimedValue
{
    double value = 0.0;
    double time = 0.0;
};

/// Duration, size and extremes of a recording. An extreme is missing when its series holds no
/// finite value.
struct RecordingSummary
{
    double duration = 0.0; ///< seconds from the recording's start (time 0) to its last sample
    std::size_t samples = 0;
    std::optional<TimedValue> largestAcceleration; ///< magnitude of (X, Y, Z), m/s^2
    std::optional<TimedValue> lowestTemperature;
    std::optional<TimedValue> highestTemperature;
    std::optional<TimedValue> lowestBattery;
};

/// Works the summary out; returns nothing when `cancel` was set on the way.
std::optional<RecordingSummary> summarizeRecording(const SummaryInput& input, const std::atomic<bool>* cancel = nullptr);

} // namespace kelvane::charts
