#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>

#include "RecordFormat.h"
#include "SignalModel.h"

namespace kelvane::sim {

/// The logger's recording settings as they sit in its EEPROM (addresses 16, 18, 20).
struct RecorderSettings
{
    std::uint16_t waitTicks = 750;    ///< ticks before storing starts (1 minute)
    std::uint16_t accThreshold = 815; ///< acceleration counts (1.00 m/s^2)
    std::uint16_t tempThreshold = 25; ///< temperature counts (0.10 degrees C)
    int format = 1;                   ///< 1: format byte 0x01 and battery bytes; 0: no format byte
};

/// The logger's storing rule: nothing during the wait time, then one complete record, then a
/// record whenever an axis or the temperature has moved by more than its threshold since it
/// was last stored. A record carries the fields that moved (and the battery byte when it
/// changed); after a gap too long for a 16-bit delta the record is complete again.
/// Thresholds are compared as unsigned 16-bit numbers.
class ThresholdRecorder
{
public:
    explicit ThresholdRecorder(const RecorderSettings& settings)
        : m_settings(settings)
    {
    }

    /// The record to store for this tick, if any.
    std::optional<EncodedSample> feed(std::int32_t tick, const Reading& reading);

    const RecorderSettings& settings() const { return m_settings; }
    /// The values the next decision compares against (the last stored ones).
    const std::int16_t* referenceAcc() const { return m_acc; }
    std::int16_t referenceTemp() const { return m_temp; }
    bool started() const { return m_started; }

private:
    EncodedSample complete(std::int32_t tick, const Reading& r, bool alt);

    RecorderSettings m_settings;
    bool m_started = false;
    std::int32_t m_lastTick = 0;
    std::int16_t m_acc[3] = {0, 0, 0};
    std::int16_t m_temp = 0;
    std::uint8_t m_battery = 0;
};

/// Options of the long-recording generator.
struct GeneratorOptions
{
    std::uint64_t seed = 1;
    std::int64_t targetBytes = 16 * 1024; ///< stop once the recording holds this many bytes (format byte included)
    std::int64_t maxTicks = -1;           ///< stop after this many ticks (negative: no limit)
    RecorderSettings settings;
    bool keepSamples = true; ///< fill records and expected (leave off for multi-megabyte recordings)
    bool skipQuiet = true;   ///< jump over still stretches that cannot store anything (same result, faster)
};

/// A generated recording as the logger would hold it, with what the decoder must make of it.
struct GeneratedRecording
{
    QByteArray bytes;               ///< flash contents from address 0 (format byte first when format 1)
    std::uint32_t samplesTaken = 0; ///< ticks the logger ran (its "samples taken")
    std::vector<EncodedSample> records;
    std::vector<ExpectedSample> expected; ///< one per record, scales 1.0 and offsets 0.0
};

/// Runs the storing rule over a seeded SignalModel until targetBytes or maxTicks is reached.
/// Deterministic for a seed and options; the recording never exceeds 8 MiB.
GeneratedRecording generateRecording(const GeneratorOptions& options);

} // namespace kelvane::sim
