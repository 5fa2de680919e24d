#pragma once

// Starting and stopping a recording: the exchanges with the logger in their order, the stamps
// from the PC clock and the lines for the session log. The window asks and shows; what goes
// to the logger and in which order is decided here.

#include <cstdint>
#include <functional>

#include <QString>

#include "ResultCodes.h"
#include "TimeStamp.h"

namespace Brevix_API {

/// The steps of a start or stop that can fail, named as the log names them.
enum class RecordingStep
{
    None, ///< every step was taken
    SettingsChanged,
    WriteAccThreshold,
    WriteTempThreshold,
    WriteWaitTime,
    WriteTimeStamp,
    SetMode,
};

/// "SettingsChanged", "WriteAccThreshold", ...; empty for None.
[[nodiscard]] QString RecordingStepName(RecordingStep step);

/// How a start or stop went: the step the logger did not take, and its result code.
struct RecordingOutcome
{
    RecordingStep failedStep = RecordingStep::None;
    int result = Result::Ok;

    [[nodiscard]] bool ok() const { return failedStep == RecordingStep::None; }
    /// "<what>: <step> failed: <reason>", the reason from the result code.
    [[nodiscard]] QString failureText(const QString& what) const;
};

/// Receives each line for the session log at the moment it is due.
using RecordingLog = std::function<void(const QString&)>;

/// The settings a recording starts with, in the logger's units.
struct RecordingSettings
{
    std::uint16_t accThreshold = 0;
    std::uint16_t tempThreshold = 0;
    std::uint16_t waitTime = 0;
};

/// Starts a recording: SettingsChanged, the three settings, the start stamp, then the record
/// mode. Each step is sent only when the one before it was taken, so a recording never starts
/// with settings the logger did not get. The stamp is read from the PC clock after the
/// settings went out (they may take a while). Logs "Logger started at: <stamp>" or
/// "Logger not started: <step> failed: <reason>".
RecordingOutcome StartRecording(const RecordingSettings& settings, const RecordingLog& log);

/// Sets the logger idle, then reads its start stamp into `startStamp` (also after a refused
/// mode change: the stamp is still shown). Logs nothing: whether a refusal is worth a line
/// depends on what the caller believed the logger was doing.
RecordingOutcome StopRecording(kelvane::platform::LoggerTimeStamp& startStamp);

/// The line for a stop the logger refused: "Logger not stopped: SetMode failed: <reason>".
[[nodiscard]] QString RefusedStopText(const RecordingOutcome& stop);

/// After a stop the logger took: logs the start stamp and the counts, then writes the stop
/// stamp (the PC clock, also left in `stopStamp`) and logs whether the logger stored it.
RecordingOutcome StampRecordingStop(const kelvane::platform::LoggerTimeStamp& startStamp, std::uint32_t samples,
                                    std::uint32_t bytes, kelvane::platform::LoggerTimeStamp& stopStamp,
                                    const RecordingLog& log);

} // namespace Brevix_API
