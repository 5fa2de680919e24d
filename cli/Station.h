#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

#include "CliCommands.h"
#include "SampleSink.h"
#include "TimeStamp.h"

namespace kelvane::cli {

/// A station: several loggers downloaded at once, one file each in a folder.
///
/// Every logger is downloaded by a worker process (kelvane-cli itself, started with the hidden
/// option below), because the protocol keeps the link and the download in process-wide state:
/// one process a logger gives each its own, and a logger that hangs or crashes its process
/// cannot take the others with it. A worker tells its parent how it goes on standard output,
/// one JSON object a line (StationEvent*); its messages go to standard error, which the parent
/// passes on with the port in front.
struct StationRequest
{
    QStringList ports; ///< as given on the command line, each once
    QString outputDir; ///< an existing folder
    QString format;    ///< "txt" or "csv"
    bool rescue = false;
    bool json = false; ///< one JSON object a logger on standard output as it ends
};

/// The hidden option that makes kelvane-cli a station's worker for one logger.
inline constexpr const char* StationWorkerOption = "station-worker";

/// Runs the station: starts one worker a port, shows their progress, reports each logger as
/// it ends and waits for all of them. A stop request (Ctrl+C, SIGTERM) is passed on to every
/// worker, which ends its download between two records. ExitOk only when every logger's
/// download is complete.
int RunStation(const StationRequest& request, Console& console);

/// The worker's side: downloads the logger on `port` into a new file in `outputDir` named
/// after its device ID and start stamp, through the single download's code path, and reports
/// on console.out as described above.
int RunStationWorker(const QString& port, const DownloadOptions& options, const QString& outputDir,
                     const QString& format, Console& console);

/// The device ID as a part of a file name: characters other than ASCII letters, digits, '-',
/// '_', '.' and '+' (path separators, control characters, blanks, anything outside ASCII)
/// become '_', and so do leading dots; "unknown" when the ID is empty. A name made from it
/// never leaves its folder and is never hidden.
QString SafeDeviceId(const QString& id);

/// "DEVICEID_YYYYMMDD-HHMMSS" from SafeDeviceId and the recording's start stamp;
/// "00000000-000000" stands for a start stamp that is not a valid date and time.
QString StationFileStem(const QString& deviceId, const kelvane::platform::LoggerTimeStamp& start);

/// Creates a new, empty file "STEM.SUFFIX" in `dir`, or "STEM-2.SUFFIX", "STEM-3.SUFFIX" ...
/// when the name is taken. Each name is created exclusively, so a file that exists, or one
/// that another process creates at the same moment, is never opened, let alone overwritten.
/// With `sidecar` (CSV), the facts file beside it ("STEM.json") must be new as well and is
/// created with it. The path, or empty with the reason in `error`.
QString CreateStationFile(const QString& dir, const QString& stem, const QString& suffix, bool sidecar, QString* error);

/// The sample sink of a station's logger: on open() it names and creates the logger's new
/// file (CreateStationFile) and writes through the format's usual sink, so the file holds the
/// same bytes as a single download's. A download that cannot start removes the new file again.
class StationFileSink : public formats::SampleSink
{
public:
    StationFileSink(QString dir, QString format, QString deviceId, std::function<void(const QString&)> created = {});
    void setRecording(const kelvane::platform::LoggerTimeStamp& start, double ts) override;
    void setFacts(const Brevix_API::RecordingFacts& facts) override;
    bool open() override;
    bool write(const Brevix_API::MeasurementSample& sample, double ts) override;
    bool close() override;
    void abandon() override;
    QString errorString() const override;
    QString name() const override;
    /// The file created by open(); empty before.
    QString path() const { return m_path; }

private:
    QString m_dir;
    QString m_format;
    QString m_deviceId;
    std::function<void(const QString&)> m_created;
    kelvane::platform::LoggerTimeStamp m_start;
    double m_ts = Brevix_API::DefaultSamplePeriod;
    QString m_path;
    QString m_error;
    std::unique_ptr<formats::SampleSink> m_sink;
};

} // namespace kelvane::cli
