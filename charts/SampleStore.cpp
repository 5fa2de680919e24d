/*
 * Stores sample times as evenly spaced runs and values in fixed blocks, and reduces both to pixel
 * columns for drawing. TimeBase::append extends the last run or opens a new one, and the searches
 * first find the run, then the place in it. ValueColumn keeps extents of 64 and 4096 samples up to
 * date while appending, so extent() rarely has to read single values. decimate() joins the two:
 * times turn the edges into index ranges, and the column gives the extent of each range.
 */
#include "SampleStore.h"

#include <algorithm>
#include <cmath>

namespace kelvane::charts {

// ---------------------------------------------------------------------------------------------
// TimeBase

namespace {

// A time that misses the run's next place by less than this share of its step still belongs
// to the run: times made as tick × period differ from start + n × step in the last bits.
constexpr double StepTolerance = 1e-6;

} // namespace

void TimeBase::clear()
{
    m_runs.clear();
    m_runs.shrink_to_fit();
    m_size = 0;
}

void TimeBase::append(double t)
{
    if (m_size > 0) {
        const double last = at(m_size - 1);
        if (!(t >= last))
            t = last; // the line is drawn left to right; a step back in time stays on the spot
    }
    // The second sample of a run fixes its step; later ones must fit it. Times 0, 0.1, 0.2, 0.5
    // give one run of three with step 0.1 and a new run starting at index 3. A sample that fits is
    // not stored itself: at() returns the time computed from the run, which may differ from `t`
    // within the tolerance.
    if (!m_runs.empty()) {
        Run& run = m_runs.back();
        if (run.count == 1) {
            run.step = t - run.start;
            run.count = 2;
            ++m_size;
            return;
        }
        const double next = run.at(run.count);
        if (next == t || std::abs(next - t) <= run.step * StepTolerance) {
            ++run.count;
            ++m_size;
            return;
        }
    }
    m_runs.push_back(Run{m_size, 1, t, 0.0});
    ++m_size;
}

// Finds the first run that starts beyond `index` and steps back one. With runs starting at 0 and
// 3, index 3 gives the second run. `index` must be below size(), so there is at least one run.
const TimeBase::Run& TimeBase::runOf(std::size_t index) const
{
    if (m_runs.size() == 1)
        return m_runs.front();
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                               [](std::size_t i, const Run& run) { return i < run.first; });
    return *(it - 1);
}

double TimeBase::at(std::size_t index) const
{
    const Run& run = runOf(index);
    return run.at(index - run.first);
}

// Computes the place by division and then corrects it against the real times. With start 0, step
// 0.5 and t = 1.2 the guess is ceil(2.4) = 3 and stays. With t = 1.0 the guess is 2, which the
// strict search moves on to 3 because sample 2 is not after `t`.
std::size_t TimeBase::boundIn(const Run& run, double t, bool strict)
{
    auto before = [&](std::size_t n) {
        const double v = run.at(n);
        return strict ? v <= t : v < t;
    };
    std::size_t n = 0;
    if (run.step > 0.0) {
        const double guess = std::ceil((t - run.start) / run.step);
        // The guess is compared as a double before the cast, since converting one that is too
        // large or infinite to an integer is undefined.
        n = guess <= 0.0 ? 0 : guess >= static_cast<double>(run.count) ? run.count : static_cast<std::size_t>(guess);
    } else {
        // With step 0 all samples of the run share one time, so either all of them lie before `t`
        // or none does.
        n = before(0) ? run.count : 0;
    }
    // The guess is off by one at most where rounding bites; the times themselves decide.
    while (n > 0 && !before(n - 1))
        --n;
    while (n < run.count && before(n))
        ++n;
    return n;
}

std::size_t TimeBase::lowerBound(double t) const
{
    if (std::isnan(t))
        return m_size;
    // Times never go down, so neither do the runs' last times, and the runs can be searched by
    // halves. The run found ends at or after `t`, so the answer lies inside it.
    auto it = std::partition_point(m_runs.begin(), m_runs.end(),
                                   [t](const Run& run) { return run.at(run.count - 1) < t; });
    return it == m_runs.end() ? m_size : it->first + boundIn(*it, t, false);
}

std::size_t TimeBase::upperBound(double t) const
{
    if (std::isnan(t))
        return m_size;
    auto it = std::partition_point(m_runs.begin(), m_runs.end(),
                                   [t](const Run& run) { return run.at(run.count - 1) <= t; });
    return it == m_runs.end() ? m_size : it->first + boundIn(*it, t, true);
}

std::size_t TimeBase::nearest(double t) const
{
    if (m_size == 0)
        return 0;
    const std::size_t after = lowerBound(t);
    if (after == m_size)
        return m_size - 1;
    // Halfway between two samples the earlier one wins: with samples at 1 and 2, t = 1.5 gives the
    // one at 1.
    if (after > 0 && t - at(after - 1) <= at(after) - t)
        return after - 1;
    return after;
}

// ---------------------------------------------------------------------------------------------
// ValueColumn

void ValueColumn::clear()
{
    // Only this column's hold on the blocks ends here; a block still shared through chunks() lives
    // on until its last holder lets go.
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_fine.clear();
    m_fine.shrink_to_fit();
    m_coarse.clear();
    m_coarse.shrink_to_fit();
    m_size = 0;
}

void ValueColumn::append(double value)
{
    const auto v = static_cast<float>(value);
    const std::size_t offset = m_size & (ChunkSize - 1);
    // A new block is left uninitialised, so only positions below the size may be read.
    if (offset == 0)
        m_chunks.push_back(std::make_shared_for_overwrite<float[]>(ChunkSize));
    m_chunks.back()[offset] = v;
    // A new extent starts when the sample's group has none yet: sample 64 gives 64 >> 6 = 1, equal
    // to the size after the first group. The size must therefore go up last.
    if ((m_size >> FineBits) == m_fine.size())
        m_fine.emplace_back();
    m_fine.back().add(v);
    if ((m_size >> CoarseBits) == m_coarse.size())
        m_coarse.emplace_back();
    m_coarse.back().add(v);
    ++m_size;
}

// Goes block by block, because neighbouring blocks are not contiguous in memory: [65530, 65540)
// reads six values from block 0 and four from block 1.
ValueExtent ValueColumn::scan(std::size_t begin, std::size_t end) const
{
    ValueExtent e;
    while (begin < end) {
        const float* chunk = m_chunks[begin >> ChunkBits].get();
        const std::size_t from = begin & (ChunkSize - 1);
        const std::size_t to = std::min(ChunkSize, from + (end - begin));
        for (std::size_t i = from; i < to; ++i)
            e.add(chunk[i]);
        begin += to - from;
    }
    return e;
}

// Covers the range with the largest ready-made extents that fit. For [100, 10000): 28 single
// values up to 128, 62 fine extents up to 4096, one coarse up to 8192, 28 fine up to 9984 and 16
// single values.
ValueExtent ValueColumn::extent(std::size_t begin, std::size_t end) const
{
    end = std::min(end, m_size);
    if (begin >= end)
        return {};
    constexpr std::size_t Fine = std::size_t{1} << FineBits;
    constexpr std::size_t Coarse = std::size_t{1} << CoarseBits;
    // The mask works only for powers of two.
    auto alignUp = [](std::size_t x, std::size_t a) { return (x + a - 1) & ~(a - 1); };

    std::size_t i = begin;
    const std::size_t fineStart = alignUp(i, Fine);
    if (fineStart >= end)
        return scan(i, end);
    ValueExtent e = scan(i, fineStart);
    i = fineStart;
    const std::size_t coarseStart = alignUp(i, Coarse);
    while (i < coarseStart && i + Fine <= end) {
        e.add(m_fine[i >> FineBits]);
        i += Fine;
    }
    // Here `i` is a multiple of 4096 whenever the loop body runs: the loop above stops short of
    // that only when fewer than 64 samples are left.
    while (i + Coarse <= end) {
        e.add(m_coarse[i >> CoarseBits]);
        i += Coarse;
    }
    while (i + Fine <= end) {
        e.add(m_fine[i >> FineBits]);
        i += Fine;
    }
    e.add(scan(i, end));
    return e;
}

// The last block counts in full even when partly filled, as its memory is already taken.
std::size_t ValueColumn::bytes() const
{
    return m_chunks.size() * ChunkSize * sizeof(float) + m_chunks.capacity() * sizeof(m_chunks.front())
           + (m_fine.capacity() + m_coarse.capacity()) * sizeof(ValueExtent);
}

std::vector<std::shared_ptr<const float[]>> ValueColumn::chunks() const
{
    return {m_chunks.begin(), m_chunks.end()};
}

// ---------------------------------------------------------------------------------------------
// Decimation

void decimate(const TimeBase& times, const ValueColumn& values, std::span<const double> edges,
              std::vector<PixelColumn>& out)
{
    out.clear();
    const std::size_t n = std::min(times.size(), values.size());
    if (edges.size() < 2 || n == 0)
        return;
    // Samples before the first edge are skipped. With times 0 to 5 and edges 1, 3, 5 the columns
    // hold samples 1-2 and 3-4; sample 5 lies on the last edge and is left out.
    std::size_t i = std::min(times.lowerBound(edges.front()), n);
    for (std::size_t c = 0; c + 1 < edges.size() && i < n; ++c) {
        const std::size_t j = std::max(i, std::min(times.lowerBound(edges[c + 1]), n));
        if (j > i) {
            // The extent may be empty and `first` or `last` not finite, when the samples hold NaN
            // or infinities.
            PixelColumn p;
            p.column = static_cast<int>(c);
            p.extent = values.extent(i, j);
            p.first = values.at(i);
            p.last = values.at(j - 1);
            out.push_back(p);
        }
        // The end of one column is the start of the next, so no sample is counted twice.
        i = j;
    }
}

} // namespace kelvane::charts
