/*
 * Keeps samples as rows in fixed-size chunks: append() fills the last chunk and adds another once
 * it is full, and sample() rebuilds a sample from its row.
 */
#include "SampleTable.h"

namespace Brevix_API {

void SampleTable::clear()
{
    // Swapping with an empty vector also frees the pointer array, which clear() would keep.
    std::vector<std::unique_ptr<Row[]>>().swap(m_chunks);
    m_size = 0;
}

void SampleTable::append(const MeasurementSample& sample, double time)
{
    // With 16384 rows held, one chunk is full, so a second is added and the row lands in chunk 1,
    // slot 0.
    if (m_size == m_chunks.size() * ChunkRows)
        m_chunks.push_back(std::make_unique_for_overwrite<Row[]>(ChunkRows));
    Row& row = m_chunks[m_size / ChunkRows][m_size % ChunkRows];
    row = Row{time,        sample.AccX,  sample.AccY, sample.AccZ, sample.Temp,
              sample.Roll, sample.Pitch, sample.VBat, sample.Tick};
    ++m_size;
}

MeasurementSample SampleTable::sample(std::size_t i) const
{
    const Row& r = row(i);
    return {r.tick, r.accX, r.accY, r.accZ, r.temp, r.roll, r.pitch, r.vbat};
}

} // namespace Brevix_API
