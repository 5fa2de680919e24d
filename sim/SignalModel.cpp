/*
 * Produces synthetic acceleration, temperature and battery readings from a chain of segments that
 * alternate between lying still and being handled. at() and quietTicks() both move the one current
 * segment forward and cannot go back, so ticks must not decrease across calls to either. Segments
 * and temperature jumps are drawn from m_rng in segment order, while sensor noise is hashed from
 * seed and tick alone, so skipping ticks leaves later readings unchanged. make() joins gravity,
 * noise and vibration into clamped device counts.
 */
#include "SignalModel.h"

#include <algorithm>
#include <cmath>

#include "RecordFormat.h"

namespace kelvane::sim {

namespace {

constexpr double Pi = 3.141592653589793;
constexpr double TicksPerDay = 86400 * 12.5;
constexpr double TicksPerMonth = 30 * TicksPerDay;
constexpr double TempSwing = 4; // degrees C either side over a day

std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain 16-bit cast would give -25536.
std::int16_t clampCount(double v)
{
    return std::int16_t(std::clamp(std::lround(v), -32768L, 32767L));
}

} // namespace

std::uint64_t Rng::next()
{
    m_state += 0x9E3779B97F4A7C15ULL;
    return mix(m_state);
}

double Rng::uniform()
{
    // 53 bits fit a double exactly and the factor is 2^-53, so the result never reaches 1.
    // nextSegment() needs that for its log(1 - u).
    return double(next() >> 11) * (1.0 / 9007199254740992.0);
}

double Rng::normal()
{
    // Box-Muller; one value per call keeps the sequence simple to reproduce.
    const double u1 = std::max(uniform(), 1e-300);
    const double u2 = uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * Pi * u2);
}

// The segment set up here is empty and ends at tick 0. nextSegment() continues from its roll1 and
// pitch1 and, because the end is 0, makes the first real segment a still one.
SignalModel::SignalModel(std::uint64_t seed)
    : m_seed(seed)
    , m_rng(seed ^ 0x5EED5EED5EED5EEDULL)
{
    m_phase = m_rng.uniform(0, 2 * Pi);
    m_segment.start = 0;
    m_segment.end = 0;
    m_segment.moving = false;
    m_segment.roll1 = m_rng.uniform(-25, 25);
    m_segment.pitch1 = m_rng.uniform(-20, 20);
    m_segment.roll0 = m_segment.roll1;
    m_segment.pitch0 = m_segment.pitch1;
    nextSegment();
}

void SignalModel::nextSegment()
{
    Segment next;
    next.start = m_segment.end;
    next.roll0 = next.roll1 = m_segment.roll1;
    next.pitch0 = next.pitch1 = m_segment.pitch1;
    if (m_segment.moving || m_segment.end == 0) {
        // Left alone: mostly minutes, sometimes hours in storage (gaps beyond 16-bit deltas).
        next.moving = false;
        const double u = m_rng.uniform();
        // The usual length is exponential with a mean of 4000 ticks, about 5 minutes at 12.5 ticks
        // a second. The 1 added below keeps a segment from being empty.
        const double length = u < 0.04 ? m_rng.uniform(70000, 200000) : -4000 * std::log(1 - m_rng.uniform());
        next.end = next.start + 1 + std::int64_t(length);
    } else {
        next.moving = true;
        next.end = next.start + 20 + std::int64_t(m_rng.uniform(0, 400));
        next.vibration = m_rng.uniform(200, 2500);
        if (m_rng.uniform() < 0.15)
            next.roll1 = next.roll0 + 180 + m_rng.uniform(-30, 30); // turned over
        else
            next.roll1 = next.roll0 + 15 * m_rng.normal();
        // Wraps to -180..180: a roll of 10 turned by 200 gives 210, kept as -150. at() has to
        // recover the direction of the turn from that.
        next.roll1 = std::remainder(next.roll1, 360.0);
        next.pitch1 = std::clamp(next.pitch0 + 10 * m_rng.normal(), -80.0, 80.0);
        if (m_rng.uniform() < 0.2)
            m_tempOffset += (m_rng.uniform() < 0.5 ? -1 : 1) * m_rng.uniform(0.6, 2.5);
        // The offset changes only when a moving segment begins, so it is constant through a still
        // one, which quietTicks() relies on.
        m_tempOffset = std::clamp(m_tempOffset, -15.0, 15.0);
    }
    gravity(next.roll1, next.pitch1, next.still);
    m_segment = next;
}

void SignalModel::gravity(double roll, double pitch, double out[3])
{
    const double g = units::CountsPerG;
    const double r = roll * Pi / 180, p = pitch * Pi / 180;
    out[0] = g * std::sin(p);
    out[1] = g * std::cos(p) * std::sin(r);
    out[2] = g * std::cos(p) * std::cos(r);
}

void SignalModel::noise(std::int64_t tick, double out[8]) const
{
    // Eight 16-bit noises from two hashes of the tick: a pure function of seed and tick.
    const std::uint64_t h1 = mix(m_seed * 0x100000001B3ULL ^ std::uint64_t(tick));
    const std::uint64_t h2 = mix(h1);
    for (int i = 0; i < 4; ++i) {
        out[i] = double((h1 >> (16 * i)) & 0xFFFF) / 32768.0 - 1.0;
        out[4 + i] = double((h2 >> (16 * i)) & 0xFFFF) / 32768.0 - 1.0;
    }
}

Reading SignalModel::make(std::int64_t tick, const double g[3], double vibration) const
{
    double n[8];
    noise(tick, n);
    Reading out;
    out.accX = clampCount(g[0] + 12 * n[0] + vibration * n[3]);
    out.accY = clampCount(g[1] + 12 * n[1] + vibration * n[4]);
    out.accZ = clampCount(g[2] + 12 * n[2] + vibration * n[5]);
    const double degC = smoothTemperature(tick);
    out.temperature = clampCount(degC / units::DegCPerCount + 1.5 * n[6]);
    // Falls 0.35 V per 30 days and levels off after 45. At tick 0 and 18 degrees, 3.55 V gives
    // count 221.
    const double volts = 3.55 - 0.35 * std::min(double(tick) / TicksPerMonth, 1.5) + 0.004 * (degC - 18);
    out.battery = std::uint8_t(std::clamp(std::lround(volts / 4.096 * 255), 0L, 255L));
    return out;
}

double SignalModel::smoothTemperature(std::int64_t tick) const
{
    return 18 + TempSwing * std::sin(2 * Pi * double(tick) / TicksPerDay + m_phase) + m_tempOffset;
}

std::int64_t SignalModel::quietTicks(std::int64_t tick, const std::int16_t refAcc[3], std::int16_t refTemp,
                                     int accThreshold, int tempThreshold)
{
    while (tick >= m_segment.end)
        nextSegment();
    if (m_segment.moving)
        return 0;
    // Bounds: acceleration noise below 12 counts plus rounding; temperature noise below 1.5
    // counts plus rounding, and the daily swing changes it by at most its steepest slope.
    const double* acc = m_segment.still;
    for (int i = 0; i < 3; ++i) {
        // With a threshold of 18, a reference up to 5 counts from true gravity passes; at 6 noise
        // alone could cross the threshold.
        if (std::abs(acc[i] - refAcc[i]) + 13 > accThreshold)
            return 0;
        if (std::abs(acc[i]) > 32000) // clamped counts: keep it simple there
            return 0;
    }
    const double margin = tempThreshold - std::abs(smoothTemperature(tick) / units::DegCPerCount - refTemp) - 2.5;
    if (margin <= 0)
        return 0;
    const double slope = TempSwing * 2 * Pi / TicksPerDay / units::DegCPerCount; // counts per tick
    // The slope is about 0.0057 counts per tick, so a margin of 10 counts allows some 1745 quiet
    // ticks.
    const std::int64_t quiet = std::int64_t(margin / slope);
    // The segment's last tick is end - 1, and handling may start at end. From tick 100 with end
    // 150 the answer is at most 49.
    return std::max<std::int64_t>(std::min(quiet, m_segment.end - 1 - tick), 0);
}

Reading SignalModel::at(std::int64_t tick)
{
    while (tick >= m_segment.end)
        nextSegment();
    if (!m_segment.moving)
        return make(tick, m_segment.still, 0);
    const double t = double(tick - m_segment.start) / double(m_segment.end - m_segment.start);
    // Smoothstep: the turn starts and ends at zero speed, so it joins the still segments on both
    // sides without a jump.
    const double s = t * t * (3 - 2 * t);
    double dRoll = std::remainder(m_segment.roll1 - m_segment.roll0, 360.0);
    if (std::abs(dRoll) > 150) // a turn over goes the long way round, through 180 degrees
        dRoll = dRoll > 0 ? dRoll : dRoll + 360;
    double g[3];
    gravity(m_segment.roll0 + s * dRoll, m_segment.pitch0 + s * (m_segment.pitch1 - m_segment.pitch0), g);
    return make(tick, g, m_segment.vibration * std::sin(Pi * t));
}

Reading SignalModel::resting(std::int64_t index) const
{
    double g[3];
    gravity(m_segment.roll0, m_segment.pitch0, g);
    // Index 0 maps to tick -1, index 1 to -2, so the noise differs from that of recorded ticks,
    // which count up from 0.
    return make(-1 - index, g, 0);
}

} // namespace kelvane::sim
