/*
 * Works out duration, sample count and extremes of a recording from snapshots, so the columns may
 * go on growing meanwhile. A caller takes ColumnSnapshot::of for each series and hands them with a
 * copy of the times to summarizeRecording, which makes one pass for the acceleration and one per
 * scalar extreme. The passes look at the shared cancel flag now and then and give up without a
 * result once it is set.
 */
#include "RecordingSummary.h"

#include <algorithm>
#include <cmath>

namespace kelvane::charts {

// Copies the block pointers, not the values. Samples appended later lie at or beyond the copied
// size and are not read. Nothing is locked here, so no append or clear may run at the same time.
ColumnSnapshot ColumnSnapshot::of(const ValueColumn& column)
{
    return ColumnSnapshot{column.chunks(), column.size()};
}

namespace {

// How many samples pass between two looks at the cancel flag.
constexpr std::size_t CancelStride = std::size_t{1} << 16;

// A null flag means the work cannot be cancelled. Relaxed order is enough because the flag guards
// no other data.
bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

enum class Extreme
{
    Lowest,
    Highest
};

// An empty result can also mean that no finite value was found, so `stopped` tells a cancelled
// pass apart.
std::optional<TimedValue> extreme(const ColumnSnapshot& column, const TimeBase& times, Extreme which,
                                  const std::atomic<bool>* cancel, bool& stopped)
{
    // Values and times may differ in number; only samples that have both count.
    const std::size_t n = std::min(column.size, times.size());
    std::optional<std::size_t> best;
    float bestValue = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % CancelStride == 0 && cancelled(cancel)) {
            stopped = true;
            return std::nullopt;
        }
        const float v = column.at(i);
        if (!std::isfinite(v))
            continue;
        // The first sample with the extreme value is the moment it was reached.
        if (!best || (which == Extreme::Lowest ? v < bestValue : v > bestValue)) {
            best = i;
            bestValue = v;
        }
    }
    if (!best)
        return std::nullopt;
    return TimedValue{bestValue, times.at(*best)};
}

} // namespace

std::optional<RecordingSummary> summarizeRecording(const SummaryInput& input, const std::atomic<bool>* cancel)
{
    RecordingSummary summary;
    const TimeBase& times = input.times;
    summary.samples = times.size();
    // Sample times count from the start of the recording; the first sample may come a wait
    // time later, which belongs to the recording all the same.
    if (!times.empty())
        summary.duration = times.at(times.size() - 1);

    const std::size_t n = std::min({input.accX.size, input.accY.size, input.accZ.size, times.size()});
    std::optional<std::size_t> largest;
    double largestSquare = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % CancelStride == 0 && cancelled(cancel))
            return std::nullopt;
        const double x = input.accX.at(i);
        const double y = input.accY.at(i);
        const double z = input.accZ.at(i);
        // Squares are compared and the root is taken once at the end: (3, 4, 12) gives 169, then
        // 13. A NaN or infinite axis makes the sum non-finite, which leaves the sample out.
        const double square = x * x + y * y + z * z;
        if (std::isfinite(square) && (!largest || square > largestSquare)) {
            largest = i;
            largestSquare = square;
        }
    }
    if (largest)
        summary.largestAcceleration = TimedValue{std::sqrt(largestSquare), times.at(*largest)};

    // extreme() only ever sets this flag, so one check after the three passes is enough.
    bool stopped = false;
    summary.lowestTemperature = extreme(input.temperature, times, Extreme::Lowest, cancel, stopped);
    summary.highestTemperature = extreme(input.temperature, times, Extreme::Highest, cancel, stopped);
    summary.lowestBattery = extreme(input.battery, times, Extreme::Lowest, cancel, stopped);
    if (stopped)
        return std::nullopt;
    return summary;
}

} // namespace kelvane::charts
