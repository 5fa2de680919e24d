#include "DownloadPipeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BrevixCommands.h"
#include "BrevixDownload.h"
#include "BrevixLink.h"
#include "SamplePeriod.h"

namespace Brevix_API {

namespace {

// The rate is not worth showing before this much of the download has been seen.
constexpr std::int64_t RateAfterMs = 500;

MeasurementSample LineOf(const DecodedSample& s)
{
    return {static_cast<std::uint32_t>(s.Tick), s.AccX, s.AccY, s.AccZ, s.Temp, s.Roll, s.Pitch, s.VBat};
}

} // namespace

QString DownloadResultText(DownloadResult result)
{
    switch (result) {
    case DownloadResult::Complete: return QStringLiteral("complete");
    case DownloadResult::Cancelled: return QStringLiteral("cancelled");
    case DownloadResult::LoggerSilent: return QStringLiteral("logger silent");
    case DownloadResult::PortLost: return QStringLiteral("port lost");
    case DownloadResult::EndMarkerEarly: return QStringLiteral("erased memory before the byte count");
    case DownloadResult::CannotStart: return QStringLiteral("cannot start");
    case DownloadResult::OutputFailed: return QStringLiteral("output failed");
    case DownloadResult::Mismatch: return QStringLiteral("a block read again differed");
    }
    return {};
}

QString DownloadReport::incompleteText() const
{
    if (complete())
        return {};
    return QStringLiteral("incomplete: %1 of %2 bytes (%3)").arg(bytesRead).arg(bytesExpected).arg(DownloadResultText(result));
}

QString DownloadReport::recoveryText() const
{
    return complete() ? RecoveredText(recoveries) : QString();
}

int ReadRecordingInfo(RecordingInfo& info)
{
    info = {};
    if (const int r = busy([&] { return GetSampleCount(info.samples, info.bytes); }); r != Result::Ok)
        return r;
    if (info.samples == 0)
        return Result::Ok;
    // A read lost on the line is tried once more: without the stamps the period falls back to
    // its default, and every time in the file would be off. A reply that is only late would
    // come right in front of the second one and spoil it too, so the line goes quiet first.
    const auto twice = [](const auto& read) {
        if (busy(read) == Result::Ok)
            return true;
        DrainComPort();
        return busy(read) == Result::Ok;
    };
    std::uint8_t mode = 0xFF;
    const bool knowsMode = twice([&] { return GetMode(mode); });
    kelvane::platform::LoggerTimeStamp stamp;
    if (twice([&] { return ReadTimeStamp(true, stamp); }))
        info.start = stamp;
    else
        info.stampsUnread = QStringLiteral("the start time stamp could not be read");
    if (!knowsMode) {
        info.stampsUnread = QStringLiteral("the logger's mode could not be read");
    } else if (mode > ModeIdle) {
        info.stampsUnread = QStringLiteral("the logger is not idle");
    } else if (twice([&] { return ReadTimeStamp(false, stamp); })) {
        info.stop = stamp;
    } else if (info.stampsUnread.isEmpty()) {
        info.stampsUnread = QStringLiteral("the stop time stamp could not be read");
    }
    return Result::Ok;
}

DownloadPipeline::DownloadPipeline(bool rescue, const RecordingInfo& recording)
    : m_rescue(rescue)
    , m_recording(recording)
{
    // A rescue download has no stop stamp to go by: the logger died before writing one.
    if (!m_rescue) {
        const SamplePeriodEstimate estimate = EstimateSamplePeriod(m_recording.start, m_recording.stop,
                                                                   m_recording.samples);
        m_ts = estimate.Ts;
        m_periodLog = estimate.LogLines;
        // The default period is never taken without a word.
        if (m_periodLog.isEmpty() && m_recording.samples > 100 && !m_recording.stampsUnread.isEmpty()) {
            m_periodLog << QStringLiteral("No period from the time stamps: %1; Ts set at default value : 0.08 [s]")
                               .arg(m_recording.stampsUnread);
        }
    }
}

void DownloadPipeline::setProgressHandler(ProgressHandler handler, int intervalMs)
{
    m_progress = std::move(handler);
    m_progressIntervalMs = std::max(intervalMs, 0);
}

void DownloadPipeline::setIdleHandler(IdleHandler handler, int intervalMs)
{
    m_idle = std::move(handler);
    m_idleIntervalMs = std::max(intervalMs, 0);
}

void DownloadPipeline::finishRecovery()
{
    m_report.recoveries = DownloadBlockReader().recoveries();
    m_note.clear();
}

void DownloadPipeline::reportProgress(bool force)
{
    const DownloadState& s = DownloadDecoder().state();
    m_report.bytesRead = std::clamp<std::int64_t>(s.BytesTotal - std::max<std::int32_t>(s.BytesLeft, 0), 0,
                                                  std::max<std::int64_t>(s.BytesTotal, 0));
    if (!m_progress)
        return;
    const std::int64_t now = m_clock.elapsed();
    if (!force && m_lastProgressMs >= 0 && now - m_lastProgressMs < m_progressIntervalMs)
        return;
    m_lastProgressMs = now;
    DownloadProgress p;
    p.bytesRead = m_report.bytesRead;
    p.bytesExpected = m_report.bytesExpected;
    p.note = m_note;
    const std::int64_t since = p.bytesRead - m_startBytes;
    if (now >= RateAfterMs && since > 0) {
        p.bytesPerSecond = since * 1000.0 / now;
        p.secondsLeft = (p.bytesExpected - p.bytesRead) / p.bytesPerSecond;
    }
    m_progress(p);
}

void DownloadPipeline::logPrelude()
{
    for (const QString& line : m_periodLog) {
        if (m_log)
            m_log(line);
    }
    // Nothing in the output would otherwise tell that it was decoded with values the logger
    // does not hold (an entry whose write failed, a record that could not be read).
    m_report.calibration = CurrentCalibration();
    if (const QString note = CalibrationDifference(); !note.isEmpty() && m_log)
        m_log(note);
}

DownloadResult DownloadPipeline::startFailure(bool cancelled) const
{
    if (cancelled)
        return DownloadResult::Cancelled;
    const DownloadEnd end = DownloadDecoder().state().EndReason;
    return end == DownloadEnd::PortLost || end == DownloadEnd::PortClosed ? DownloadResult::PortLost
                                                                          : DownloadResult::CannotStart;
}

DownloadResult DownloadPipeline::endResult(bool portGone, bool cancelled) const
{
    if (cancelled)
        return DownloadResult::Cancelled;
    if (DownloadBlockReader().mismatch())
        return DownloadResult::Mismatch;
    switch (portGone ? DownloadEnd::PortClosed : DownloadDecoder().state().EndReason) {
    case DownloadEnd::EndOfRecording: return DownloadResult::Complete;
    case DownloadEnd::EndOfData:
        // Erased memory (a wholly erased block or an erased record) is where a rescue download
        // ends; a normal one expected more bytes.
        return m_rescue ? DownloadResult::Complete : DownloadResult::EndMarkerEarly;
    case DownloadEnd::PortLost:
    case DownloadEnd::PortClosed: return DownloadResult::PortLost;
    default: return DownloadResult::LoggerSilent;
    }
}

bool DownloadPipeline::cancelledNow()
{
    return m_cancelled || (m_cancelCheck && m_cancelCheck());
}

void DownloadPipeline::idleStep()
{
    if (m_idle && (!m_idleClock.isValid() || m_idleClock.elapsed() >= m_idleIntervalMs)) {
        m_idle();
        m_idleClock.start();
    }
}

RecoveryHooks DownloadPipeline::recoveryHooks()
{
    RecoveryHooks hooks;
    hooks.cancelled = [this] { return cancelledNow(); };
    hooks.recovering = [this](int block, int recovery) {
        const QString text = RecoveryText(block, recovery);
        if (m_log)
            m_log(text);
        m_note = text;
        reportProgress(true);
    };
    // Between samples and between the blocks a recovery reads again alike.
    hooks.idle = [this] {
        idleStep();
        reportProgress(false);
    };
    return hooks;
}

DownloadReport DownloadPipeline::run()
{
    m_report = {};
    m_report.ts = m_ts;
    m_report.bytesExpected = m_rescue ? ExternalMemoryBytes : std::max<std::int32_t>(m_recording.bytes, 0);
    logPrelude();

    m_clock.start();
    m_lastProgressMs = -1;
    m_idleClock.invalidate();
    const auto cancelled = [this] { return cancelledNow(); };
    const auto idle = [this] { idleStep(); };
    const RecoveryHooks hooks = recoveryHooks();
    SetDownloadRecoveryHooks(hooks);
    // The hooks hold this pipeline: none may outlive the run.
    const struct ClearHooks
    {
        ~ClearHooks() { SetDownloadRecoveryHooks({}); }
    } clearHooks;
    const int prepared = busy([this] { return InitDownload(m_rescue); });
    // Stamps that are no dates leave the decoder ready: the period estimate has dealt with them.
    if (prepared != DownloadReady && prepared != Result::InvalidTimeStamp) {
        m_report.startCode = prepared;
        m_report.result = startFailure(cancelled());
        finishRecovery();
        return m_report;
    }
    // The byte count the decoder goes by is the one it read itself, just now.
    const DownloadState& decoded = DownloadDecoder().state();
    m_report.bytesExpected = std::max<std::int64_t>(decoded.BytesTotal, 0);
    m_startBytes = decoded.BytesTotal - decoded.BytesLeft;
    reportProgress(true);

    DecodedSample sample;
    bool portGone = false;
    for (;;) {
        idle();
        if (cancelled()) {
            m_report.result = DownloadResult::Cancelled;
            finishRecovery();
            reportProgress(true);
            return m_report;
        }
        bool taken = false;
        const int r = DecodeNextSample([](DecodedSample& call) { return busy([&call] { return GetNextSample(call); }); },
                                       decoded, sample, taken);
        if (r < 0) {
            portGone = true;
            break;
        }
        if (taken) {
            if (m_sample && !m_sample(LineOf(sample), m_ts)) {
                m_report.result = DownloadResult::OutputFailed;
                finishRecovery();
                reportProgress(true);
                return m_report;
            }
            ++m_report.samples;
        }
        if (!m_note.isEmpty() && DownloadBlockReader().recoveries() > 0) {
            // The recovery is over once the next sample came.
            m_note.clear();
        }
        reportProgress(false);
        if (r == DownloadEnded)
            break;
    }
    finishRecovery();
    reportProgress(true);
    m_report.result = endResult(portGone, cancelled());
    return m_report;
}

} // namespace Brevix_API
