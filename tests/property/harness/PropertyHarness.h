#pragma once

// "Never silently wrong" as a property: random recordings read through a line with random
// faults. Every download, raw dump and decode of a dump must give the whole recording with an
// end that says "complete", or an exact prefix of it with an end that says why it is not, and
// no exchange may run past its deadline. The seeded test and the fuzz target share this code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "LoggerLine.h"
#include "MeasurementFile.h"
#include "RecordDecoder.h"
#include "TimeStamp.h"

namespace kelvane::property {

/// Where the choices of a case come from: a seeded generator, or the bytes of a fuzz input
/// (zeros once they are used up, so every input makes a case).
class Choices
{
public:
    explicit Choices(std::uint64_t seed)
        : m_state(seed)
    {
    }
    Choices(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    std::uint64_t next();
    /// Uniform in [0, n); 0 for n 0.
    std::uint32_t below(std::uint32_t n);
    /// Uniform in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi);
    /// From fuzz input, zero bytes choose "no": a short input is a plain case to build on.
    bool chance(int percent)
    {
        const std::uint32_t r = below(100);
        return m_data ? r >= std::uint32_t(100 - percent) : r < std::uint32_t(percent);
    }
    std::uint8_t byte() { return std::uint8_t(next()); }

private:
    std::uint64_t m_state = 0;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;
};

enum class Operation
{
    Download, ///< the download pipeline, as the window and kelvane-cli run it
    Dump,     ///< a raw dump, then the decode of that dump as kelvane-cli decode does it
};

/// A recording as it sits in the logger, with what the logger says about it.
struct RecordingCase
{
    QByteArray flash;           ///< the recording from memory address 0; erased memory behind it
    std::int32_t byteCount = 0; ///< the count the logger reports (exact, padded, or lost)
    std::uint32_t samplesTaken = 0;
    int records = 0;         ///< records the generator wrote
    int format = 0;          ///< 1: battery bytes
    bool formatByte = false; ///< false: the first byte is already a record's flags (0xFF)
    bool rescue = false;     ///< downloaded as a rescue download
    bool padded = false;     ///< the count goes past the last record
    int endMarkerBlocks = 0; ///< blocks inside the recording that begin FF FF FF FF
    QByteArray calibration;  ///< the 16 bytes at EEPROM 0
    kelvane::platform::LoggerTimeStamp start;
    kelvane::platform::LoggerTimeStamp stop;
};

/// One case: a recording, an operation and a fault schedule.
struct Case
{
    std::uint64_t seed = 0;
    Operation operation = Operation::Download;
    RecordingCase recording;
    kelvane::sim::FaultOptions faults;
    QString faultText; ///< the schedule in words ("drop@12 late@14(1500ms) ...")

    /// One line: enough to see what was run; the seed replays it.
    QString describe() const;
};

/// Limits of the generator.
struct GeneratorLimits
{
    std::int64_t largestRecording = 3 * 1024 * 1024; ///< the few large recordings go up to this size
};

/// Makes a case from the choices: size class, format, calibration, stamps, data rich in 0xFF
/// and 0xAA (with records that begin FF FF FF FF at block starts), the byte count, rescue or
/// not, the operation and the fault schedule.
Case GenerateCase(Choices& choices, std::uint64_t seed = 0, const GeneratorLimits& limits = {});
inline Case GenerateCase(std::uint64_t seed, const GeneratorLimits& limits = {})
{
    Choices choices(seed);
    return GenerateCase(choices, seed, limits);
}

/// The calibration the logger's EEPROM block gives (the defaults when the block is not valid).
Brevix_API::Calibration CalibrationOf(const QByteArray& block);

/// The samples a download of the recording must deliver when it is whole: every record,
/// the last one complete, decoded by the program's own decoder with the given calibration.
/// `rescue`: the memory read from its start until erased memory (the decode of a dump is one).
/// This is the oracle's one notion of "the whole recording".
std::vector<Brevix_API::MeasurementSample> ExpectedSamples(const RecordingCase& recording, bool rescue,
                                                           const Brevix_API::Calibration& calibration);

/// The period the time column must use: from the stamps as instants in the PC's time zone and
/// the sample count, or the default; `checkable` false when a stamp falls in an hour that the
/// clock change skips or repeats (the program may then choose).
struct ExpectedPeriod
{
    double ts = 0.0;
    bool checkable = true;
};
ExpectedPeriod ExpectedSamplePeriod(const kelvane::platform::LoggerTimeStamp& start,
                                    const kelvane::platform::LoggerTimeStamp& stop, std::uint32_t samples);

/// How a case went.
struct Outcome
{
    QStringList violations; ///< empty: the property held
    QStringList kinds;      ///< a short name for each violation, for tallies ("wrong sample", "deadline", ...)
    QString summary;        ///< what the operation delivered and how it ended
    int exchanges = 0;      ///< requests the logger received
    std::int64_t longestExchangeMs = 0;

    bool ok() const { return violations.isEmpty(); }
    void violate(const QString& kind, const QString& text)
    {
        kinds << kind;
        violations << text;
    }
};

/// Runs cases against a simulated logger on an in-memory line (reused from case to case).
/// Sets TZ to a zone with daylight saving for the process, so that stamps across a clock
/// change mean something.
class Harness
{
public:
    /// The most an exchange may take from its request to its last byte read: the time-outs
    /// (1000 ms for data, 200 ms for an ACK) with room for late frames and recovery.
    static constexpr int ExchangeBoundMs = 5000;

    Harness();
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    Outcome run(const Case& c);

private:
    class Watch;
    void prepare(const Case& c);
    void runDownload(const Case& c, Outcome& outcome);
    void runDump(const Case& c, Outcome& outcome);

    std::shared_ptr<Watch> m_watch;
    QString m_port;
};

} // namespace kelvane::property
