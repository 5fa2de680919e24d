/*
 * Runs one download at a time over the open port. InitDownload sets up ActiveDownload, and each
 * GetNextSample call then decodes one record from it. The decoder asks for blocks through a
 * recovering reader, which fetches them with ReadMemoryBlock. Reader, decoder and state outlive a
 * single download, so InitDownload has to run before each new one to clear what the last left
 * behind.
 */
#include "BrevixDownload.h"

#include "BrevixCommands.h"
#include "BrevixLink.h"
#include "LocalTime.h"
#include "SamplePeriod.h"

namespace Brevix_API {

DownloadState ActiveDownload;

namespace {
// The start stamp as InitDownload read it (year 0 until it did).
kelvane::platform::LoggerTimeStamp DownloadStart;
} // namespace

kelvane::platform::LoggerTimeStamp DownloadStartStamp()
{
    return DownloadStart;
}

namespace {

RecoveryHooks WithPortDefaults(RecoveryHooks hooks)
{
    if (!hooks.flush) {
        hooks.flush = [] { DrainComPort(); };
    }
    // PortBroken() is false for a closed port, as there is no active port to ask, so PortOpen is
    // tested as well.
    if (!hooks.lineLost)
        hooks.lineLost = [] { return !PortOpen || PortBroken(); };
    return hooks;
}

RecoveringBlockReader& DownloadReader()
{
    static RecoveringBlockReader reader([](std::uint8_t kind, QByteArray& block) { return ReadMemoryBlock(block, kind); },
                                        WithPortDefaults({}));
    return reader;
}

RecordDecoder& PortDecoder()
{
    // Built on first use and kept. Blocks go through DownloadReader(), so hooks set later also
    // apply to this decoder.
    static RecordDecoder decoder(ActiveDownload,
                                 [](std::uint8_t kind, QByteArray& block) { return DownloadReader()(kind, block); });
    return decoder;
}

/// A reply that did not come from a hung-up port is told apart from a silent logger.
void RefineEndReason()
{
    // Only NoReply is refined; other end reasons stay as the decoder set them.
    if (ActiveDownload.EndReason == DownloadEnd::NoReply && PortBroken())
        ActiveDownload.EndReason = DownloadEnd::PortLost;
}

} // namespace

const RecordDecoder& DownloadDecoder()
{
    return PortDecoder();
}

void SetDownloadRecoveryHooks(RecoveryHooks hooks)
{
    DownloadReader().setHooks(WithPortDefaults(std::move(hooks)));
}

const RecoveringBlockReader& DownloadBlockReader()
{
    return DownloadReader();
}

RecoveringBlockReader PortBlockReader(BlockReader raw, RecoveryHooks hooks)
{
    if (!raw)
        raw = [](std::uint8_t kind, QByteArray& block) { return ReadMemoryBlock(block, kind); };
    // A reader of its own: its use leaves the download's reader and recovery count alone.
    return RecoveringBlockReader(std::move(raw), WithPortDefaults(std::move(hooks)));
}

int InitDownload(bool rescue)
{
    if (!PortOpen) {
        ActiveDownload.BytesLeft = 0;
        ActiveDownload.EndReason = DownloadEnd::PortClosed;
        return Result::PortNotOpen;
    }
    // Cleared before the first exchange, so a failed start does not leave the previous recording's
    // stamp behind.
    DownloadStart = {};
    DownloadReader().reset();
    ActiveDownload.NextBlockKind = BlockKind::Next;
    ActiveDownload.EndOfData = false;

    std::uint32_t samples = 0;
    std::int32_t bytes = 0;
    const int counted = GetSampleCount(samples, bytes);
    RecordDecoder& decoder = PortDecoder();
    decoder.begin(bytes, rescue);
    // A rescue goes on without the counts; samples and bytes are then still 0, because a failed
    // GetSampleCount leaves them untouched.
    if (counted != Result::Ok && !rescue) {
        ActiveDownload.BytesLeft = 0;
        ActiveDownload.EndReason = DownloadEnd::NoReply;
        RefineEndReason();
        return counted;
    }
    if (decoder.takeFormatByte() != Result::Ok) {
        RefineEndReason();
        return Result::NoData;
    }

    // A rescue keeps this default, since it reads no stop stamp to estimate from.
    ActiveDownload.SamplePeriod = DefaultSamplePeriod;
    bool stampsValid = true;
    kelvane::platform::LoggerTimeStamp start;
    (void)ReadTimeStamp(true, start);
    DownloadStart = start;
    // Date-times follow the PC's local clock from the start's instant on, as the period does.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    ActiveDownload.Clock = LocalClock(zone);
    ActiveDownload.Start = StampToInstant(start, zone);
    if (const auto days = TimeStampToDays(start)) {
        ActiveDownload.StartTime = *days;
    } else {
        ActiveDownload.StartTime = 0.0;
        stampsValid = false;
    }
    if (!rescue) {
        kelvane::platform::LoggerTimeStamp stop;
        (void)ReadTimeStamp(false, stop);
        if (!IsValidTimeStamp(start) || !IsValidTimeStamp(stop))
            stampsValid = false;
        ActiveDownload.SamplePeriod = EstimateSamplePeriod(start, stop, samples, zone).Ts;
    }
    // A bad stamp is reported only here, after the setup is complete, so the caller may still go
    // on to GetNextSample.
    return stampsValid ? DownloadReady : Result::InvalidTimeStamp;
}

int GetNextSample(DecodedSample& sample)
{
    if (!PortOpen) {
        // An end reason already recorded is kept; only a download still running is marked as ended
        // by the closed port.
        if (ActiveDownload.EndReason == DownloadEnd::Running)
            ActiveDownload.EndReason = DownloadEnd::PortClosed;
        return Result::PortNotOpen;
    }
    // The calibration is taken afresh for each record, so a change made during a download affects
    // the records decoded after it.
    const int result = PortDecoder().next(CurrentCalibration(), sample);
    RefineEndReason();
    return result;
}

int GetNextSample(std::int32_t& tick, double& dateTime, double& accX, double& accY, double& accZ, double& temp,
                  double& vBat, double& roll, double& pitch)
{
    // Starts from the caller's values, so fields the decoder does not write are copied back
    // unchanged, also when the call fails. The order must match the members of DecodedSample.
    DecodedSample sample{tick, dateTime, accX, accY, accZ, temp, vBat, roll, pitch};
    const int result = GetNextSample(sample);
    tick = sample.Tick;
    dateTime = sample.DateTime;
    accX = sample.AccX;
    accY = sample.AccY;
    accZ = sample.AccZ;
    temp = sample.Temp;
    vBat = sample.VBat;
    roll = sample.Roll;
    pitch = sample.Pitch;
    return result;
}

DownloadEnd DownloadEndReason()
{
    return ActiveDownload.EndReason;
}

} // namespace Brevix_API
