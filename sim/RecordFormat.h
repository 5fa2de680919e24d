#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

namespace kelvane::sim {

/// Device unit conversions of the logger (one acceleration count is 1/8 mg; one temperature
/// count is 0.065/16 degrees C; battery counts are 8-bit over 2 x 2.048 V).
namespace units {
inline constexpr double AccMs2PerCount = 0.00981 * 0.125;
inline constexpr double DegCPerCount = 0.065 * 0.0625;
inline constexpr int CountsPerG = 8000;
/// Volts of a battery count, as the download decoder computes them.
inline double batteryVolts(std::uint8_t raw)
{
    return raw / 255.0 * 2.048 * 2;
}
} // namespace units

/// How the time field of a record is written.
enum class TimeKind
{
    Auto,    ///< smallest field that holds the delta; absolute for the first record and for gaps of 65536 ticks or more
    Delta8,  ///< flags bits 7-6 = 00
    Delta16, ///< flags bits 7-6 = 01
    Absolute,    ///< flags bits 7-6 = 10
    AbsoluteAlt, ///< flags bits 7-6 = 11 (decoded like Absolute; used by complete records, flags 0xFF)
};

/// A temperature field: an absolute 16-bit count or a signed 8-bit change of the count.
struct TemperatureField
{
    enum class Kind
    {
        Absolute,
        Relative
    };
    Kind kind = Kind::Absolute;
    std::int16_t value = 0; ///< absolute count, or the change (-128..127) for Relative
};

/// One record as the logger stores it: the tick plus the fields it carries.
struct EncodedSample
{
    std::int32_t tick = 0; ///< absolute tick of the sample; the encoder derives deltas from it
    TimeKind timeKind = TimeKind::Auto;
    std::optional<std::int8_t> accX; ///< stored byte: the high byte of the 16-bit count
    std::optional<std::int8_t> accY;
    std::optional<std::int8_t> accZ;
    std::optional<TemperatureField> temperature;
    std::optional<std::uint8_t> battery; ///< written in format 1 only; other formats set flags bit 5 alone
};

/// Writes records in the logger's variable-length record format.
///
/// With a format byte the recording starts with it (the logger writes 0x01: battery bytes are
/// stored). Without one the recording is of format 0 and its first record must be complete
/// (all axes, absolute temperature), which the encoder writes with flags 0xFF.
class RecordEncoder
{
public:
    /// formatByte: nullopt for a recording without format byte (format 0); 0xFF is refused.
    explicit RecordEncoder(std::optional<std::uint8_t> formatByte = std::uint8_t{1});

    /// Appends one record. Returns false, writes nothing and sets error() when the record
    /// cannot be written as asked (a delta that does not fit its field, a relative
    /// temperature outside -128..127, an incomplete first record without format byte).
    bool append(const EncodedSample& sample);

    /// The bytes of one record as append() would write it, without changing the state;
    /// empty (and error() set) when it cannot be written.
    QByteArray peek(const EncodedSample& sample) const;

    const QByteArray& bytes() const { return m_bytes; }
    /// Hands over the bytes written so far and keeps the running state (for a logger that
    /// writes each record to its memory as it goes).
    QByteArray takeBytes();
    int format() const { return m_format; }
    bool hasFormatByte() const { return m_hasFormatByte; }
    QString error() const { return m_error; }
    int recordCount() const { return m_records; }

private:
    QByteArray encode(const EncodedSample& sample, QString* error) const;

    QByteArray m_bytes;
    int m_format = 1;
    bool m_hasFormatByte = true;
    std::int32_t m_lastTick = 0;
    int m_records = 0;
    mutable QString m_error;
};

/// Encodes a whole recording; empty bytes and a message in *error when a record is refused.
QByteArray encodeRecording(const std::vector<EncodedSample>& samples,
                           std::optional<std::uint8_t> formatByte = std::uint8_t{1}, QString* error = nullptr);

/// What the download decoder must deliver for one record, with calibration scale 1.0 and
/// offset 0.0. Fields absent from the record repeat their held values (0.0 before the first).
struct ExpectedSample
{
    std::int32_t tick = 0;
    double accX = 0, accY = 0, accZ = 0; ///< m/s^2
    double temp = 0;                     ///< degrees C
    std::optional<double> vbat;          ///< volts, only for records that carry a battery byte
    double roll = 0;                     ///< degrees, unwrapped
    double pitch = 0;                    ///< degrees
};

/// Works out the decoder's values record by record (held values, temperature changes,
/// roll unwrapping), so long recordings need not be kept in memory.
class ExpectedSampleTracker
{
public:
    explicit ExpectedSampleTracker(int format)
        : m_format(format)
    {
    }
    ExpectedSample next(const EncodedSample& sample);

private:
    int m_format;
    std::int32_t m_tick = 0;
    double m_accX = 0, m_accY = 0, m_accZ = 0, m_temp = 0;
    double m_lastRoll = 0, m_rollOffset = 0;
};

/// The decoder's values for each record of a recording of the given format, worked out from
/// the record fields (not from the bytes).
///
/// Note for byte-count checks: a logger reports the exact number of bytes it stored (format
/// byte included), and with an exact count the decoder ends on the last record instead of
/// delivering it as a complete sample (it still writes that record's tick and fields).
std::vector<ExpectedSample> expectedSamples(const std::vector<EncodedSample>& samples, int format);

} // namespace kelvane::sim
