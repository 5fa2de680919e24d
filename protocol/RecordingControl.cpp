/*
 * Runs the command sequences that start and stop a recording, each inside busy(), and turns result
 * codes into a RecordingOutcome that names the step they came from. A start goes through
 * StepRunner, which sends nothing more after the first failure. A stop takes two calls:
 * StopRecording idles the logger and fetches the start stamp, then StampRecordingStop writes the
 * stop stamp. Nothing is kept between the calls, so the caller carries the start stamp and the
 * counts from one to the other.
 */
#include "RecordingControl.h"

#include "BrevixCommands.h"
#include "BrevixLink.h"

namespace Brevix_API {

namespace {

/// Runs `command` unless an earlier step failed; a failure is kept with the step it came from.
class StepRunner
{
public:
    template <typename Command>
    void run(RecordingStep step, Command&& command)
    {
        // If WriteWaitTime returns -994, the stamp and SetMode are not sent, and the outcome keeps
        // WriteWaitTime as the failed step.
        if (!m_outcome.ok())
            return;
        const int result = command();
        // Compared with Ok rather than tested for a negative value, because an error number passed
        // on from a NACK can be positive.
        if (result != Result::Ok)
            m_outcome = {step, result};
    }

    const RecordingOutcome& outcome() const { return m_outcome; }

private:
    RecordingOutcome m_outcome;
};

} // namespace

QString RecordingStepName(RecordingStep step)
{
    switch (step) {
    case RecordingStep::None: return {};
    case RecordingStep::SettingsChanged: return QStringLiteral("SettingsChanged");
    case RecordingStep::WriteAccThreshold: return QStringLiteral("WriteAccThreshold");
    case RecordingStep::WriteTempThreshold: return QStringLiteral("WriteTempThreshold");
    case RecordingStep::WriteWaitTime: return QStringLiteral("WriteWaitTime");
    case RecordingStep::WriteTimeStamp: return QStringLiteral("WriteTimeStamp");
    case RecordingStep::SetMode: return QStringLiteral("SetMode");
    }
    // Reached only by a value outside the enumerators, which gets the same empty name as None.
    return {};
}

QString RecordingOutcome::failureText(const QString& what) const
{
    // One arg() call with three texts fills the markers in a single pass, so a percent sign inside
    // `what` or the reason is not taken for a marker.
    return QStringLiteral("%1: %2 failed: %3").arg(what, RecordingStepName(failedStep), DescribeFailure(result));
}

RecordingOutcome StartRecording(const RecordingSettings& settings, const RecordingLog& log)
{
    // Declared outside the lambda so that the log line shows the very stamp that was sent.
    kelvane::platform::LoggerTimeStamp start;
    const RecordingOutcome outcome = busy([&settings, &start] {
        StepRunner steps;
        steps.run(RecordingStep::SettingsChanged, [] { return SettingsChanged(TimeOut::Default); });
        steps.run(RecordingStep::WriteAccThreshold,
                  [&] { return WriteAccThreshold(settings.accThreshold, TimeOut::Default); });
        steps.run(RecordingStep::WriteTempThreshold,
                  [&] { return WriteTempThreshold(settings.tempThreshold, TimeOut::Default); });
        steps.run(RecordingStep::WriteWaitTime, [&] { return WriteWaitTime(settings.waitTime, TimeOut::Default); });
        // The recording starts now, after the settings went out.
        start = kelvane::platform::CurrentTimeStamp();
        // The flag selects the stamp: true for the start, false for the stop.
        steps.run(RecordingStep::WriteTimeStamp, [&] { return WriteTimeStamp(true, start, TimeOut::Default); });
        steps.run(RecordingStep::SetMode, [] { return SetMode(ModeRecord, TimeOut::Default); });
        return steps.outcome();
    });
    if (outcome.ok())
        log(QStringLiteral("Logger started at: ") + kelvane::platform::FormatTimeStamp(start));
    else
        log(outcome.failureText(QStringLiteral("Logger not started")));
    return outcome;
}

RecordingOutcome StopRecording(kelvane::platform::LoggerTimeStamp& startStamp)
{
    return busy([&startStamp] {
        RecordingOutcome outcome;
        const int stopped = SetMode(ModeIdle, TimeOut::Default);
        if (stopped != Result::Ok)
            outcome = {RecordingStep::SetMode, stopped};
        (void)ReadTimeStamp(true, startStamp);
        // The outcome speaks of the mode change alone; the result of reading the stamp does not
        // enter it.
        return outcome;
    });
}

QString RefusedStopText(const RecordingOutcome& stop)
{
    return stop.failureText(QStringLiteral("Logger not stopped"));
}

RecordingOutcome StampRecordingStop(const kelvane::platform::LoggerTimeStamp& startStamp, std::uint32_t samples,
                                    std::uint32_t bytes, kelvane::platform::LoggerTimeStamp& stopStamp,
                                    const RecordingLog& log)
{
    // These lines come before the exchange, so the session log has them even when the stop stamp
    // is refused.
    log(QStringLiteral("Recording was started at :") + kelvane::platform::FormatTimeStamp(startStamp));
    log(QStringLiteral("Number of samples taken by logger = ") + QString::number(samples));
    log(QStringLiteral("Number of bytes stored in logger = ") + QString::number(bytes));
    // Set before the write, so the caller has the stop time on the failure path too.
    stopStamp = kelvane::platform::CurrentTimeStamp();
    const int stamped = busy([&stopStamp] { return WriteTimeStamp(false, stopStamp, TimeOut::Default); });
    if (stamped != Result::Ok) {
        const RecordingOutcome outcome{RecordingStep::WriteTimeStamp, stamped};
        log(outcome.failureText(QStringLiteral("Logger stopped, but its stop time was not stored")));
        return outcome;
    }
    log(QStringLiteral("Logger stopped at: ") + kelvane::platform::FormatTimeStamp(stopStamp));
    return {};
}

} // namespace Brevix_API
