/*
 * Turns samples into the logger's variable-length records and, separately, works out the values a
 * decoder should get from the same samples. The encoder takes each time delta from the tick of the
 * last record appended, so samples must be appended in recording order. The tracker holds the last
 * value of each field and works from the sample fields, not from the encoded bytes, which keeps
 * its results independent of the encoder.
 */
#include "RecordFormat.h"

#include <cmath>

namespace kelvane::sim {

namespace {

constexpr std::uint8_t FlagX = 0x01;
constexpr std::uint8_t FlagY = 0x02;
constexpr std::uint8_t FlagZ = 0x04;
constexpr std::uint8_t FlagTemp = 0x08;
constexpr std::uint8_t FlagTempAbsolute = 0x10;
constexpr std::uint8_t FlagBattery = 0x20;
constexpr std::uint8_t TimeDelta16 = 0x40;
constexpr std::uint8_t TimeAbsolute = 0x80;
constexpr std::uint8_t TimeAbsoluteAlt = 0xC0;

constexpr double Pi = 3.141592653589793;

// Low byte first: 300 (0x012C) with size 2 gives 2C 01.
void appendLe(QByteArray& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

} // namespace

RecordEncoder::RecordEncoder(std::optional<std::uint8_t> formatByte)
{
    if (!formatByte) {
        m_hasFormatByte = false;
        m_format = 0;
        return;
    }
    // A constructor cannot return a failure, so callers check error() before the first append, as
    // encodeRecording() does.
    if (*formatByte == 0xFF) {
        // A leading 0xFF is read as the flags byte of a format-0 recording.
        m_error = QStringLiteral("0xFF cannot be a format byte");
        m_hasFormatByte = false;
        m_format = 0;
        return;
    }
    m_format = *formatByte;
    m_bytes.append(char(*formatByte));
}

QByteArray RecordEncoder::encode(const EncodedSample& s, QString* error) const
{
    const bool first = m_records == 0;
    TimeKind kind = s.timeKind;
    // The unsigned subtraction wraps, so a tick below the last one gives a huge delta and Auto
    // falls back to absolute time: 90 after 100 gives 4294967286.
    const std::uint32_t delta = std::uint32_t(s.tick) - std::uint32_t(m_lastTick);

    if (first && !m_hasFormatByte) {
        // Without a format byte the first byte of the recording must read as 0xFF.
        if (!s.accX || !s.accY || !s.accZ || !s.temperature || s.temperature->kind != TemperatureField::Kind::Absolute) {
            *error = QStringLiteral("a recording without format byte must begin with a complete record");
            return {};
        }
        if (kind != TimeKind::Auto && kind != TimeKind::AbsoluteAlt) {
            *error = QStringLiteral("the first record of a format-0 recording needs time bits 11");
            return {};
        }
        kind = TimeKind::AbsoluteAlt;
    }
    // After a record at tick 0, tick 25 gets a one-byte delta, tick 300 two bytes and tick 65536
    // the absolute four.
    if (kind == TimeKind::Auto) {
        if (first || delta > 0xFFFF)
            kind = TimeKind::Absolute;
        else if (delta > 0xFF)
            kind = TimeKind::Delta16;
        else
            kind = TimeKind::Delta8;
    }
    // Only a delta kind the caller asked for can fail here, since Auto has already picked one that
    // fits. For a first record the delta counts from tick 0.
    if ((kind == TimeKind::Delta8 && delta > 0xFF) || (kind == TimeKind::Delta16 && delta > 0xFFFF)) {
        *error = QStringLiteral("tick delta %1 does not fit the chosen time field").arg(delta);
        return {};
    }
    if (s.temperature && s.temperature->kind == TemperatureField::Kind::Relative
        && (s.temperature->value < -128 || s.temperature->value > 127)) {
        *error = QStringLiteral("relative temperature %1 does not fit a signed byte").arg(s.temperature->value);
        return {};
    }

    std::uint8_t flags = 0;
    switch (kind) {
    case TimeKind::Delta8: break;
    case TimeKind::Delta16: flags |= TimeDelta16; break;
    case TimeKind::Absolute: flags |= TimeAbsolute; break;
    case TimeKind::AbsoluteAlt: flags |= TimeAbsoluteAlt; break;
    case TimeKind::Auto: break;
    }
    if (s.accX)
        flags |= FlagX;
    if (s.accY)
        flags |= FlagY;
    if (s.accZ)
        flags |= FlagZ;
    if (s.temperature) {
        flags |= FlagTemp;
        if (s.temperature->kind == TemperatureField::Kind::Absolute)
            flags |= FlagTempAbsolute;
    }
    // The battery bit completes the 0xFF that must open a recording without format byte: time
    // 0xC0, axes 0x07, temperature 0x18 and battery 0x20.
    if (s.battery || (first && !m_hasFormatByte))
        flags |= FlagBattery;

    // The order of the fields is fixed, because only the flags tell a reader which of them follow.
    // The longest record is a complete one in format 1: 1 flags + 4 time + 3 axes + 2 temperature
    // + 1 battery = 11 bytes.
    QByteArray out;
    out.append(char(flags));
    switch (kind) {
    case TimeKind::Delta8: appendLe(out, delta, 1); break;
    case TimeKind::Delta16: appendLe(out, delta, 2); break;
    default: appendLe(out, std::uint32_t(s.tick), 4); break;
    }
    if (s.accX)
        out.append(char(*s.accX));
    if (s.accY)
        out.append(char(*s.accY));
    if (s.accZ)
        out.append(char(*s.accZ));
    if (s.temperature) {
        if (s.temperature->kind == TemperatureField::Kind::Absolute)
            appendLe(out, std::uint16_t(s.temperature->value), 2);
        else
            out.append(char(std::int8_t(s.temperature->value)));
    }
    // Only format 1 stores the battery byte; older formats keep the flag and drop the byte.
    if (s.battery && m_format == 1)
        out.append(char(*s.battery));
    return out;
}

bool RecordEncoder::append(const EncodedSample& sample)
{
    QString error;
    const QByteArray record = encode(sample, &error);
    // A valid record has at least a flags byte and one time byte, so empty can only mean refused.
    // The last tick and the count then stay as they were, and the next delta is still right.
    if (record.isEmpty()) {
        m_error = error;
        return false;
    }
    m_bytes.append(record);
    m_lastTick = sample.tick;
    ++m_records;
    return true;
}

QByteArray RecordEncoder::takeBytes()
{
    // The swap empties m_bytes but leaves the last tick and the record count, so the next record
    // can still be a delta and is not taken for a first one.
    QByteArray out;
    out.swap(m_bytes);
    return out;
}

QByteArray RecordEncoder::peek(const EncodedSample& sample) const
{
    QString error;
    QByteArray record = encode(sample, &error);
    if (record.isEmpty())
        m_error = error;
    return record;
}

QByteArray encodeRecording(const std::vector<EncodedSample>& samples, std::optional<std::uint8_t> formatByte,
                           QString* error)
{
    RecordEncoder encoder(formatByte);
    if (!encoder.error().isEmpty()) {
        if (error)
            *error = encoder.error();
        return {};
    }
    for (const EncodedSample& s : samples) {
        if (!encoder.append(s)) {
            if (error)
                *error = encoder.error();
            return {};
        }
    }
    return encoder.bytes();
}

ExpectedSample ExpectedSampleTracker::next(const EncodedSample& s)
{
    ExpectedSample e;
    m_tick = s.tick;
    e.tick = m_tick;
    // The stored byte is the high half of the count, hence the 256: 32 gives 32 * 256 * 0.00981 *
    // 0.125 = 10.04544 m/s^2. The 0.0 and 1.0 are the neutral calibration offset and scale.
    const auto acc = [](std::int8_t r) { return (r * 256 * 0.00981 * 0.125 - 0.0) * 1.0; };
    if (s.accX)
        m_accX = acc(*s.accX);
    if (s.accY)
        m_accY = acc(*s.accY);
    if (s.accZ)
        m_accZ = acc(*s.accZ);
    // A relative value is a change on top of the held temperature: an absolute 6144 gives 24.96
    // degrees, and a relative 16 after it gives 25.025.
    if (s.temperature) {
        if (s.temperature->kind == TemperatureField::Kind::Absolute)
            m_temp = s.temperature->value * 0.065 * 0.0625 - 0.0;
        else
            m_temp = s.temperature->value * 0.065 * 0.0625 + m_temp;
    }
    if (m_format == 1 && s.battery)
        e.vbat = units::batteryVolts(*s.battery);

    // atan2 jumps by 360 degrees at the half turn. From 170 to -170 the difference is -340, so the
    // offset grows by 360 and the roll goes out as 190. The comparison uses the raw roll, without
    // the offset.
    const double roll = std::atan2(m_accY, m_accZ) / Pi * 180;
    if (roll - m_lastRoll > 180)
        m_rollOffset -= 360;
    if (roll - m_lastRoll < -180)
        m_rollOffset += 360;
    // The square root is never negative, so pitch stays within -90 to 90 and needs no unwrapping.
    const double pitch = std::atan2(m_accX, std::sqrt(m_accZ * m_accZ + m_accY * m_accY)) / Pi * 180;
    m_lastRoll = roll;
    e.roll = roll + m_rollOffset;
    e.pitch = pitch;
    e.accX = m_accX;
    e.accY = m_accY;
    e.accZ = m_accZ;
    e.temp = m_temp;
    return e;
}

std::vector<ExpectedSample> expectedSamples(const std::vector<EncodedSample>& samples, int format)
{
    ExpectedSampleTracker tracker(format);
    std::vector<ExpectedSample> out;
    out.reserve(samples.size());
    for (const EncodedSample& s : samples)
        out.push_back(tracker.next(s));
    return out;
}

} // namespace kelvane::sim
