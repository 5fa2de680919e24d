#pragma once

#include <cstdint>

#include <QByteArray>

#include "BlockRecovery.h"
#include "RecordDecoder.h"
#include "TimeStamp.h"

namespace Brevix_API {

/// The download in progress (one at a time), set up by InitDownload, advanced by GetNextSample.
extern DownloadState ActiveDownload;

// The download state by its own names, where tests look at it.
inline QByteArray& DownloadBuffer = ActiveDownload.DownloadBuffer;
inline std::uint8_t& RecordFormat = ActiveDownload.RecordFormat;
inline double& SamplePeriod = ActiveDownload.SamplePeriod;

/// The decoder the download runs on ActiveDownload, for its progress and end reason.
[[nodiscard]] const RecordDecoder& DownloadDecoder();

/// How the download's block fetches recover from failures. Empty `flush` and `lineLost` hooks
/// mean the port's own: drain the line, and the port closed or gone. InitDownload starts the
/// count of recoveries afresh; the hooks stay until set again.
void SetDownloadRecoveryHooks(RecoveryHooks hooks);
/// The download's block reader, for its recovery count and whether a block read again differed.
[[nodiscard]] const RecoveringBlockReader& DownloadBlockReader();

/// A block reader on the open port that recovers as the download's does (for the raw dump):
/// `raw` (ReadMemoryBlock when empty) with the port's flush and line checks filled into empty
/// hooks.
[[nodiscard]] RecoveringBlockReader PortBlockReader(BlockReader raw, RecoveryHooks hooks);

/// What InitDownload returns when the download can begin.
inline constexpr int DownloadReady = 1;

/// Prepares a download: reads the counts, the first block, the format byte, the start stamp
/// and (unless rescue) the stop stamp with the sample-period rule.
///  DownloadReady (1) the download can begin;
///  Result::InvalidTimeStamp (-950) a stamp is not a date and time: the download is ready all
///        the same (StartTime 0 when the start stamp is bad, default period when either is bad);
///  Result::SampleCountFailed (-999) no sample count (not in rescue mode), Result::NoData (-998)
///        first block not received, Result::PortNotOpen (-1000) port not open: GetNextSample
///        then returns 0 at once.
[[nodiscard]] int InitDownload(bool rescue);

/// Decodes the next record. Returns the bytes left (> 0) with a complete sample, DownloadEnded
/// (0) when the download has ended (DownloadEndReason() says why), Result::PortNotOpen when
/// the port is not open.
/// Outputs not written by a call keep their values: pass the same variables every time.
[[nodiscard]] int GetNextSample(std::int32_t& tick, double& dateTime, double& accX, double& accY, double& accZ,
                                double& temp, double& vBat, double& roll, double& pitch);
[[nodiscard]] int GetNextSample(DecodedSample& sample);

/// The recording's start stamp as the last InitDownload read it from the logger (year 0 before
/// any); a rescue download has it even when the logger's counts were lost.
[[nodiscard]] kelvane::platform::LoggerTimeStamp DownloadStartStamp();

/// Why the current download stopped (Running while it goes on).
[[nodiscard]] DownloadEnd DownloadEndReason();

} // namespace Brevix_API
