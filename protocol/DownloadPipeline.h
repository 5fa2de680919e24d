#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include <QElapsedTimer>
#include <QString>

#include "BlockRecovery.h"
#include "RecordDecoder.h"
#include "TimeStamp.h"

namespace Brevix_API {

/// How a download ended. Anything but Complete leaves an output that holds only the samples
/// up to the point where it stopped.
enum class DownloadResult
{
    Complete,     ///< the logger's byte count used up (rescue: erased memory or the whole memory reached)
    Cancelled,    ///< stopped by the user
    LoggerSilent, ///< a block the download needed did not come
    PortLost,     ///< the port went away or was closed during the download
    EndMarkerEarly, ///< erased memory (a wholly erased block, or an erased record) before the logger's byte count was read
    CannotStart,    ///< no sample count or no first block: not a single record was read
    OutputFailed, ///< the sample handler could not keep a sample (a file that cannot be written)
    Mismatch,     ///< a block read again in a recovery differed from the one read before
};

/// The short reason for messages: "complete", "cancelled", "logger silent", "port lost",
/// "erased memory before the byte count", "cannot start", "output failed", "a block read
/// again differed".
[[nodiscard]] QString DownloadResultText(DownloadResult result);

/// What the logger says about its recording: the counts and the stamps for the period estimate.
struct RecordingInfo
{
    std::uint32_t samples = 0;
    std::int32_t bytes = 0;
    kelvane::platform::LoggerTimeStamp start; ///< year 0: not read
    kelvane::platform::LoggerTimeStamp stop; ///< year 0: not read (logger not idle: it belongs to an earlier recording)
    /// Why a stamp the period needs was not read ("the logger's mode could not be read"); empty
    /// when both were read or no samples were taken.
    QString stampsUnread;
};

/// Reads the counts, the mode and the stamps as the main window's status poll does: no stamps
/// without samples, no stop stamp unless the logger is idle. 0, or the code of the count's
/// failure (the stamps are best effort: a failed one stays unread).
[[nodiscard]] int ReadRecordingInfo(RecordingInfo& info);

/// Where a download stands, for a progress display.
struct DownloadProgress
{
    std::int64_t bytesRead = 0;     ///< bytes of the recording decoded so far
    std::int64_t bytesExpected = 0; ///< the logger's byte count (rescue: the whole memory)
    double bytesPerSecond = 0.0;    ///< 0 until enough of the download has been seen
    double secondsLeft = -1.0;      ///< -1 while the rate is unknown
    QString note;                   ///< what happens besides reading on ("re-reading to block N ..."); mostly empty
};

/// How a download went.
struct DownloadReport
{
    DownloadResult result = DownloadResult::CannotStart;
    std::int64_t bytesRead = 0;
    std::int64_t bytesExpected = 0;
    std::int64_t samples = 0; ///< samples handed to the sample handler
    double ts = DefaultSamplePeriod;
    int startCode = 0;       ///< InitDownload's result when the download could not start
    int recoveries = 0;      ///< failed block fetches recovered from (re-reading from the first block)
    Calibration calibration; ///< what the samples were decoded with

    [[nodiscard]] bool complete() const { return result == DownloadResult::Complete; }
    /// "incomplete: N of M bytes (reason)"; empty when complete.
    [[nodiscard]] QString incompleteText() const;
    /// "recovered from N faults on the line" for a complete download that needed recoveries;
    /// else empty.
    [[nodiscard]] QString recoveryText() const;
};

/// The sample rule of every reading of a recording (the pipeline's, and a memory image's): one
/// call of `decode` (GetNextSample, RecordDecoder::next) on a copy of `sample`, which takes the
/// record when it is a sample: a complete record, or the one that used up the byte count with
/// what it carried. A call that decoded nothing, a record cut off by a block that did not come
/// and one reaching into erased memory are none. Returns what `decode` returned; `taken` says
/// whether `sample` took the record.
template <typename Decode>
int DecodeNextSample(Decode&& decode, const DownloadState& state, DecodedSample& sample, bool& taken)
{
    // DateTime is written together with Tick and is never NaN when written, so it tells
    // whether a call decoded anything; fields a record does not carry keep the values of the
    // sample before.
    DecodedSample call = sample;
    call.DateTime = std::numeric_limits<double>::quiet_NaN();
    const int result = decode(call);
    const bool complete = result > 0 || state.EndReason == DownloadEnd::EndOfRecording;
    taken = !std::isnan(call.DateTime) && complete;
    if (taken)
        sample = call;
    return result;
}

/// The one download loop of the program: the period estimate, InitDownload and GetNextSample
/// until the end, with progress, cancel and the end rules that decide which records are
/// samples. The window, the command-line tool and the benchmarks run it; they only present
/// what it hands them.
///
/// A sample goes to the handler for every complete record and for the record that uses up the
/// logger's byte count (complete when it was read whole, with what it carried when the count
/// cut it off). A call that decoded nothing, a record cut off
/// by a block that did not come, and one reaching into erased memory give no sample, so an
/// output always holds an exact prefix of the recording.
class DownloadPipeline
{
public:
    /// Receives each sample with the period of the time column; false stops the download
    /// (OutputFailed).
    using SampleHandler = std::function<bool(const MeasurementSample& sample, double ts)>;
    using ProgressHandler = std::function<void(const DownloadProgress& progress)>;
    using LogHandler = std::function<void(const QString& line)>;
    /// Runs between samples, outside any exchange (a window lets its events through here).
    using IdleHandler = std::function<void()>;
    /// Polled between samples: true stops the download (Cancelled).
    using CancelCheck = std::function<bool()>;

    DownloadPipeline(bool rescue, const RecordingInfo& recording);

    void setSampleHandler(SampleHandler handler) { m_sample = std::move(handler); }
    /// `intervalMs`: the least time between two calls; a last call always comes at the end.
    void setProgressHandler(ProgressHandler handler, int intervalMs = 200);
    /// The period estimate's lines, in order, and the calibration the download decodes with when
    /// it is not the logger's own.
    void setLogHandler(LogHandler handler) { m_log = std::move(handler); }
    /// `intervalMs`: the least time between two calls (0: before every sample).
    void setIdleHandler(IdleHandler handler, int intervalMs);
    void setCancelCheck(CancelCheck check) { m_cancelCheck = std::move(check); }
    /// Stops the running download before its next sample (from an event handler during run()).
    void cancel() { m_cancelled = true; }

    /// The sample period the time column uses: the estimate from the stamps and the count,
    /// or the default 0.08 s.
    [[nodiscard]] double samplePeriod() const { return m_ts; }
    /// The lines the estimate logs; run() hands them to the log handler before it starts.
    [[nodiscard]] const QStringList& periodLog() const { return m_periodLog; }

    /// Runs the whole download. Each exchange holds CommBusy; the handlers run between them.
    DownloadReport run();

private:
    void reportProgress(bool force);
    void finishRecovery();
    /// Hands the period estimate's lines and a calibration note to the log handler.
    void logPrelude();
    /// True when the download is to stop: cancel() was called or the cancel check says so.
    bool cancelledNow();
    /// Runs the idle handler when its interval has passed.
    void idleStep();
    /// The block reader's hooks: the cancel check, the recovery notes, the idle handler.
    RecoveryHooks recoveryHooks();
    /// How a download that InitDownload could not prepare ended.
    DownloadResult startFailure(bool cancelled) const;
    /// How a download whose loop ran ended (`portGone`: a call found the port closed).
    DownloadResult endResult(bool portGone, bool cancelled) const;

    bool m_rescue;
    RecordingInfo m_recording;
    double m_ts = DefaultSamplePeriod;
    QStringList m_periodLog;
    SampleHandler m_sample;
    ProgressHandler m_progress;
    int m_progressIntervalMs = 200;
    LogHandler m_log;
    IdleHandler m_idle;
    int m_idleIntervalMs = 0;
    CancelCheck m_cancelCheck;
    bool m_cancelled = false;
    QString m_note;

    QElapsedTimer m_clock;
    QElapsedTimer m_idleClock; ///< since the idle handler last ran (invalid: not yet in this run)
    std::int64_t m_lastProgressMs = -1;
    std::int64_t m_startBytes = 0;
    DownloadReport m_report;
};

} // namespace Brevix_API
