#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QIODevice>
#include <QString>
#include <QStringList>

#include "BrevixDownload.h"
#include "TimeStamp.h"

namespace kelvane::cli {

class SampleSink;

/// Exit codes of kelvane-cli.
enum ExitCode : int {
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

/// How a download ended.
struct DownloadOutcome
{
    QString message;             ///< why it failed; empty when the recording came complete
    std::int64_t samples = 0;    ///< sample lines written
    double ts = 0.0;             ///< sample period used for the time column
    QStringList periodLog;       ///< the lines of the sample-period estimate
    Brevix_API::DownloadEnd end = Brevix_API::DownloadEnd::NotStarted;
};

/// Progress callback: bytes decoded so far and the recording's size (0 when unknown).
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

/// Downloads the recording of the connected logger into `sink`: the counts and stamps for the
/// sample period, then InitDownload and GetNextSample until the end. The record that uses up
/// the recording's byte count is written with what it carried, as the window does; a call that
/// decoded nothing, a record cut off by a missing block and one reaching into erased memory
/// write nothing. A download that ends early keeps every line written before.
DownloadOutcome DownloadRecording(const DownloadOptions& options, SampleSink& sink,
                                  const ProgressFn& progress = {});

} // namespace kelvane::cli
