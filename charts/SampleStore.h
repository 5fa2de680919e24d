#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace kelvane::charts {

/// Sample times of a recording, held as runs of evenly spaced samples: a recording at a fixed
/// period costs a few dozen bytes in all instead of 8 a sample. Times never go down.
class TimeBase
{
public:
    void clear();
    /// Appends the time of the next sample; a time below the last one is taken as the last one.
    void append(double t);

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    /// Time of sample `index` (< size()).
    double at(std::size_t index) const;
    /// First sample at or after `t` (size() for none).
    std::size_t lowerBound(double t) const;
    /// First sample after `t` (size() for none).
    std::size_t upperBound(double t) const;
    /// The sample nearest to `t` (size() when empty).
    std::size_t nearest(double t) const;
    std::size_t runCount() const { return m_runs.size(); }

private:
    struct Run
    {
        std::size_t first = 0; // index of the run's first sample
        std::size_t count = 0;
        double start = 0.0; // its time
        double step = 0.0;  // the time between two of its samples
        double at(std::size_t n) const { return start + static_cast<double>(n) * step; }
    };
    // The run holding `index`.
    const Run& runOf(std::size_t index) const;
    // First index in `run` whose time is at or after (strict: after) `t`.
    static std::size_t boundIn(const Run& run, double t, bool strict);

    std::vector<Run> m_runs;
    std::size_t m_size = 0;
};

/// Smallest and largest finite value of a stretch of samples; empty() when it holds none.
struct ValueExtent
{
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();

    bool empty() const { return !(min <= max); }
    void add(float v)
    {
        // NaN fails both tests; infinities are not drawn and stay out too.
        if (v >= -std::numeric_limits<float>::max() && v <= std::numeric_limits<float>::max()) {
            if (v < min)
                min = v;
            if (v > max)
                max = v;
        }
    }
    void add(const ValueExtent& other)
    {
        if (other.min < min)
            min = other.min;
        if (other.max > max)
            max = other.max;
    }
};

/// The values of one series, one float a sample (seven significant digits, well beyond what
/// the logger's sensors resolve), in fixed blocks so that growing never copies what is held,
/// with the extent of every 64 and every 4096 samples, so that the extent of any stretch
/// costs at most a few hundred steps.
class ValueColumn
{
public:
    static constexpr std::size_t ChunkBits = 16;
    static constexpr std::size_t ChunkSize = std::size_t{1} << ChunkBits;
    static constexpr std::size_t FineBits = 6;
    static constexpr std::size_t CoarseBits = 12;

    void clear();
    void append(double value);
    std::size_t size() const { return m_size; }
    float at(std::size_t index) const { return m_chunks[index >> ChunkBits][index & (ChunkSize - 1)]; }
    /// Extent of the samples [begin, end).
    ValueExtent extent(std::size_t begin, std::size_t end) const;
    /// Bytes held for the values and their extents.
    std::size_t bytes() const;

    /// The blocks as they are now; a block once filled never changes, so a reader on another
    /// thread may use them up to the size it was given while this column grows or is cleared.
    std::vector<std::shared_ptr<const float[]>> chunks() const;

private:
    ValueExtent scan(std::size_t begin, std::size_t end) const;

    std::vector<std::shared_ptr<float[]>> m_chunks;
    std::vector<ValueExtent> m_fine;   // per 64 samples, the last one growing
    std::vector<ValueExtent> m_coarse; // per 4096 samples, the last one growing
    std::size_t m_size = 0;
};

/// One pixel column of a decimated line: the extent of the samples it holds and the values of
/// its first and last sample, which join it to its neighbours.
struct PixelColumn
{
    int column = 0;
    ValueExtent extent;
    float first = 0.0f;
    float last = 0.0f;
};

/// Splits the samples into pixel columns: sample i belongs to column c when
/// edges[c] <= time(i) < edges[c + 1] (edges ascending, edges.size() - 1 columns). Columns
/// without samples are left out.
void decimate(const TimeBase& times, const ValueColumn& values, std::span<const double> edges,
              std::vector<PixelColumn>& out);

} // namespace kelvane::charts
