/*
 * Runs the logger's storing rule over a simulated signal and collects the encoded recording. For
 * each tick it visits, the generator takes a reading, lets the recorder decide whether to store
 * it, encodes the resulting record and, if samples are kept, passes that record to the tracker.
 * Recorder and encoder each keep a last tick of their own, so a record returned by feed() has to
 * be appended before the next one for their deltas to agree.
 */
#include "Recorder.h"

#include <cstdlib>

namespace kelvane::sim {

namespace {

constexpr std::int64_t FlashSize = 0x800000;

// Dropping the low byte rounds down: 815 becomes 3, and -1 stays -1.
std::int8_t highByte(std::int16_t count)
{
    return std::int8_t(std::uint16_t(count) >> 8);
}

} // namespace

EncodedSample ThresholdRecorder::complete(std::int32_t tick, const Reading& r, bool alt)
{
    EncodedSample s;
    s.tick = tick;
    s.timeKind = alt ? TimeKind::AbsoluteAlt : TimeKind::Absolute;
    s.accX = highByte(r.accX);
    s.accY = highByte(r.accY);
    s.accZ = highByte(r.accZ);
    s.temperature = TemperatureField{TemperatureField::Kind::Absolute, r.temperature};
    if (m_settings.format == 1)
        s.battery = r.battery;
    // The references keep all 16 bits although the record holds only the high byte, so later
    // threshold checks lose no precision.
    m_acc[0] = r.accX;
    m_acc[1] = r.accY;
    m_acc[2] = r.accZ;
    m_temp = r.temperature;
    m_battery = r.battery;
    m_lastTick = tick;
    return s;
}

std::optional<EncodedSample> ThresholdRecorder::feed(std::int32_t tick, const Reading& r)
{
    if (std::uint32_t(tick) < m_settings.waitTicks)
        return std::nullopt;
    if (!m_started) {
        m_started = true;
        return complete(tick, r, m_settings.format == 0);
    }
    const int accThreshold = m_settings.accThreshold;
    const int tempThreshold = m_settings.tempThreshold;
    const std::int16_t acc[3] = {r.accX, r.accY, r.accZ};
    bool moved[3];
    // The difference must exceed the threshold: at 815, a move of 815 is not stored and 816 is.
    // Widening to int keeps the subtraction from overflowing.
    for (int i = 0; i < 3; ++i)
        moved[i] = std::abs(int(acc[i]) - int(m_acc[i])) > accThreshold;
    const bool tempMoved = std::abs(int(r.temperature) - int(m_temp)) > tempThreshold;
    if (!moved[0] && !moved[1] && !moved[2] && !tempMoved)
        return std::nullopt;

    if (std::uint32_t(tick) - std::uint32_t(m_lastTick) > 0xFFFF)
        return complete(tick, r, false);

    EncodedSample s;
    s.tick = tick;
    std::optional<std::int8_t>* fields[3] = {&s.accX, &s.accY, &s.accZ};
    // An axis that did not move keeps its old reference, so a slow drift adds up until it passes
    // the threshold.
    for (int i = 0; i < 3; ++i) {
        if (moved[i]) {
            *fields[i] = highByte(acc[i]);
            m_acc[i] = acc[i];
        }
    }
    if (tempMoved) {
        const int delta = int(r.temperature) - int(m_temp);
        if (delta >= -128 && delta <= 127)
            s.temperature = TemperatureField{TemperatureField::Kind::Relative, std::int16_t(delta)};
        else
            s.temperature = TemperatureField{TemperatureField::Kind::Absolute, r.temperature};
        m_temp = r.temperature;
    }
    // A battery change alone never causes a record; it waits for one set off by an axis or the
    // temperature.
    if (m_settings.format == 1 && r.battery != m_battery) {
        s.battery = r.battery;
        m_battery = r.battery;
    }
    m_lastTick = tick;
    return s;
}

GeneratedRecording generateRecording(const GeneratorOptions& options)
{
    GeneratedRecording out;
    SignalModel model(options.seed);
    ThresholdRecorder recorder(options.settings);
    RecordEncoder encoder(options.settings.format == 0
                              ? std::nullopt
                              : std::optional<std::uint8_t>(std::uint8_t(options.settings.format)));
    ExpectedSampleTracker tracker(encoder.format());
    const std::int64_t target = std::min(options.targetBytes, FlashSize);
    std::int64_t tick = 0;
    // The last bound keeps the tick within the 32 bits that feed() takes.
    while (encoder.bytes().size() < target && (options.maxTicks < 0 || tick < options.maxTicks) && tick < 0x7FFFFFFF) {
        const Reading reading = model.at(tick);
        if (auto record = recorder.feed(std::int32_t(tick), reading)) {
            // A record is at most 11 bytes; only near the end is its real size worth computing.
            if (encoder.bytes().size() + 11 > FlashSize
                && encoder.bytes().size() + encoder.peek(*record).size() > FlashSize)
                break;
            encoder.append(*record);
            if (options.keepSamples) {
                out.expected.push_back(tracker.next(*record));
                out.records.push_back(*record);
            }
        }
        ++tick;
        // Skipping has to wait for the first record, as there are no stored references to compare
        // with before it. The tick has already moved on, so tick - 1 is the reading just judged.
        if (options.skipQuiet && recorder.started())
            tick += model.quietTicks(tick - 1, recorder.referenceAcc(), recorder.referenceTemp(),
                                     options.settings.accThreshold, options.settings.tempThreshold);
    }
    // A skip can jump past maxTicks.
    if (options.maxTicks >= 0)
        tick = std::min(tick, options.maxTicks);
    out.bytes = encoder.bytes();
    out.samplesTaken = std::uint32_t(tick);
    return out;
}

} // namespace kelvane::sim
