#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QIODevice>
#include <QString>
#include <QStringList>

#include "BrevixDownload.h"
#include "DownloadPipeline.h"
#include "TimeStamp.h"

namespace kelvane::formats {
class SampleSink;
}

namespace kelvane::cli {

/// Exit codes of kelvane-cli.
enum ExitCode : int
{
    ExitOk = 0,
    ExitFailure = 1, ///< the logger, the port or an output file failed
    ExitUsage = 2,   ///< wrong command line
};

/// The streams a run writes to. `out` receives the command's result (lines, measurement
/// lines, dump) unless --output names a file; `err` receives messages and, when it is a
/// terminal, the progress bar.
struct Console
{
    QIODevice& out;
    QIODevice& err;
    bool errIsTerminal = false;
    /// Data written to a terminal is not mixed with a progress bar redrawn on the same screen.
    bool outIsTerminal = false;
    /// Polled between records and blocks: true stops a download or dump cleanly (the output
    /// keeps what was written and is closed). May be empty.
    std::function<bool()> interrupted = {};
};

/// Runs kelvane-cli with `arguments` (program name first, as QCoreApplication::arguments()).
/// Returns the process exit code.
int RunCli(const QStringList& arguments, Console& console);

/// The port as the protocol opens it: a bare name ("ttyUSB0") becomes "/dev/ttyUSB0" outside
/// Windows; a path longer than the protocol keeps is replaced by its target when it is a link
/// to a shorter one. Empty when the name cannot be used without being cut short.
QString ResolvePortName(const QString& port);

/// "idle", "recording", "live", or the mode's number.
QString ModeName(std::uint8_t mode);

/// A stamp for display: FormatTimeStamp, or "---" when there is none (year 0: not read or not
/// set; all fields 0xFF: erased).
QString StampText(const kelvane::platform::LoggerTimeStamp& stamp);

/// What a download needs to know besides the sink.
struct DownloadOptions
{
    bool rescue = false;
    std::function<bool()> interrupted = {}; ///< may be empty
};

/// How a download went.
struct DownloadOutcome
{
    /// A failure besides how the download ended (nothing stored, the count not read, an
    /// output that cannot be opened, written or closed); empty when there was none.
    QString message;
    /// How the download ended, with bytes read of bytes expected; CannotStart when it never ran.
    Brevix_API::DownloadReport report;
    /// The logger reported an empty recording (not in rescue mode): nothing was attempted.
    bool nothingStored = false;
    /// The download ran to its end and everything reached the output.
    [[nodiscard]] bool ok() const { return message.isEmpty() && report.complete(); }
};

/// Progress callback: bytes decoded so far and the recording's size (0 when unknown).
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

/// Downloads the recording of the connected logger into `sink` through the program's one
/// download pipeline (Brevix_API::DownloadPipeline): the counts and stamps for the sample
/// period, then the records until the end. The output always holds an exact prefix of the
/// recording: a download that ends early keeps every sample before the point where it stopped.
/// `log` receives the lines of the sample-period estimate.
DownloadOutcome DownloadRecording(const DownloadOptions& options, formats::SampleSink& sink,
                                  const ProgressFn& progress = {}, const std::function<void(const QString&)>& log = {});

/// What takes the place of the single download's output and progress bar when a station's
/// worker runs the download (Station.h). Empty members keep the single download's ways.
struct DownloadHooks
{
    /// Makes the sink once the logger is connected; null when it cannot, the reason written.
    std::function<std::unique_ptr<formats::SampleSink>()> makeSink = {};
    ProgressFn progress = {};
    /// Told how the download went, before the messages that end it.
    std::function<void(const DownloadOutcome&)> finished = {};
};

/// The download command: connects to `port`, downloads into --output FILE (or standard
/// output) in `format`, shows a progress bar and says how it ended. The exit code.
int RunDownload(const QString& port, const DownloadOptions& options, const QString& output, const QString& format,
                Console& console, const DownloadHooks& hooks = {});

} // namespace kelvane::cli
