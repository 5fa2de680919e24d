#pragma once

#include <cstdint>

namespace kelvane::sim {

/// One measurement of the logger's sensors in device units.
struct Reading
{
    std::int16_t accX = 0; ///< acceleration counts (1/8 mg)
    std::int16_t accY = 0;
    std::int16_t accZ = 0;
    std::int16_t temperature = 0; ///< temperature counts (0.065/16 degrees C)
    std::uint8_t battery = 0;     ///< battery count (volts x 255 / 4.096)
};

/// Small deterministic generator (splitmix64), so that a seed gives the same recording on
/// every machine and standard library.
class Rng
{
public:
    explicit Rng(std::uint64_t seed)
        : m_state(seed)
    {
    }
    std::uint64_t next();
    double uniform(); ///< [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double normal(); ///< mean 0, deviation 1

private:
    std::uint64_t m_state;
};

/// What a logger left at a site feels, tick by tick: long still stretches in one orientation
/// with sensor noise, short handling episodes that shake and turn it (now and then upside
/// down, so the roll angle passes 180 degrees), a daily temperature swing with occasional
/// jumps when it is carried elsewhere, and a slowly falling battery.
///
/// Deterministic for a seed. Ticks passed to at() must not go backwards.
class SignalModel
{
public:
    explicit SignalModel(std::uint64_t seed);

    Reading at(std::int64_t tick);

    /// How many ticks after `tick` are sure not to move any axis by more than accThreshold
    /// from refAcc nor the temperature by more than tempThreshold from refTemp (0 when
    /// unsure). Lets a generator skip the long still stretches without changing the result.
    std::int64_t quietTicks(std::int64_t tick, const std::int16_t refAcc[3], std::int16_t refTemp, int accThreshold,
                            int tempThreshold);

    /// A reading of the logger lying still in its current orientation, with fresh noise
    /// for each index (live mode).
    Reading resting(std::int64_t index) const;

private:
    struct Segment
    {
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool moving = false;
        double roll0 = 0, pitch0 = 0, roll1 = 0, pitch1 = 0; // degrees
        double vibration = 0;                                // counts
        double still[3] = {0, 0, 0};                         // gravity counts at roll1/pitch1
    };

    void nextSegment();
    void noise(std::int64_t tick, double out[8]) const; ///< each in [-1, 1)
    double smoothTemperature(std::int64_t tick) const;  ///< degrees C without noise
    Reading make(std::int64_t tick, const double gravity[3], double vibration) const;
    static void gravity(double roll, double pitch, double out[3]);

    std::uint64_t m_seed;
    Rng m_rng;
    Segment m_segment;
    double m_tempOffset = 0;
    double m_phase = 0;
};

} // namespace kelvane::sim
