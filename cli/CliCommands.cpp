/*
 * Turns a command line into one of six commands on a logger, a serial port list or a dump file,
 * and returns the exit code. RunCli checks the options and port names first, then calls the
 * command's function, which reads, reports and cleans up after itself. Data goes to console.out or
 * to a file, while messages and progress go to console.err, so the data can be piped. The
 * connection lives in Brevix_API's shared variables: ComPort is set before ConnectLogger, and a
 * Connection object closes the port at the end of its scope. A stop request is polled through
 * console.interrupted and the link's cancel check.
 */
#include "CliCommands.h"

#include <cmath>
#include <limits>
#include <memory>

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include "AdapterNotice.h"
#include "BrevixCommands.h"
#include "BrevixLink.h"
#include "Conversions.h"
#include "DownloadProgress.h"
#include "FixedPoint.h"
#include "KelvaneVersion.h"
#include "MeasurementFile.h"
#include "PortDiscovery.h"
#include "PortDoctor.h"
#include "PortOpenDiagnosis.h"
#include "RawDump.h"
#include "RawDumpReader.h"
#include "ReplaceFile.h"
#include "SampleSink.h"
#include "Station.h"

namespace kelvane::cli {

namespace {

// Turns block counts into bytes for the dump's progress bar: 3 blocks are 3 * 64 = 192 bytes.
constexpr int BlockBytes = 64;

const QString ProgramName = QStringLiteral("kelvane-cli");

// OpenComPort's code when the system refused to open the port.
constexpr int PortOpenFailedCode = -974;

// Encodes as UTF-8 whatever the system's locale is. The caller supplies the line end.
void WriteText(QIODevice& device, const QString& text)
{
    device.write(text.toUtf8());
}

void WriteLine(QIODevice& device, const QString& line)
{
    WriteText(device, line + QLatin1Char('\n'));
}

/// The progress bar goes to standard error when that is a terminal, unless the data itself
/// is being shown on a terminal.
bool ShowsProgress(const Console& console, const QString& output)
{
    // With both streams on a terminal and no --output, the bar stays off because it would land
    // between the data lines. Redirect standard output or name a file and it is drawn again.
    return console.errIsTerminal && (!output.isEmpty() || !console.outIsTerminal);
}

// Returns ExitFailure so that a caller can report and leave in one statement. Callers that still
// have something to do or say cast the result to void.
int Fail(Console& console, const QString& message)
{
    WriteLine(console.err, ProgramName + QStringLiteral(": ") + message);
    return ExitFailure;
}

/// Lines written to a buffered standard output are only out once it is flushed: output that
/// cannot be written (a full disk) is a failure, not a success that printed nothing.
int FinishOutput(Console& console, int code)
{
    // The cast gives null for a device that is not a file, such as a memory buffer. There is
    // nothing to flush then, and the command's own code stands.
    auto* file = qobject_cast<QFileDevice*>(&console.out);
    if (!file || file->flush())
        return code;
    const int failed = Fail(console, QStringLiteral("Cannot write standard output: %1").arg(file->errorString()));
    // The command's own failure outranks the flush failure: ExitOk turns into ExitFailure, any
    // other code passes through unchanged.
    return code == ExitOk ? failed : code;
}

/// Asks the system whether --output FILE can be written, before anything is said to the logger:
/// a download or dump that cannot be kept should not be read at all. Nothing is created or
/// emptied here. Empty when FILE may be written (or there is none), else the message.
QString OutputRefusal(const QString& output)
{
    // An empty name means standard output, which needs no check. Of the verdicts for a real name,
    // just Refused stops the command; with any other one the command goes on, and the later open
    // reports what it meets.
    if (output.isEmpty())
        return {};
    const Brevix_API::OutputFileCheck check = Brevix_API::CheckOutputFile(output, {});
    if (check.verdict != Brevix_API::OutputFileCheck::Verdict::Refused)
        return {};
    return QStringLiteral("output failed: \"%1\": %2").arg(output, check.reason);
}

// Used for a wrong call, before a command's function has run. It returns ExitUsage where Fail
// returns ExitFailure, and adds the pointer to --help.
int UsageError(Console& console, const QString& message)
{
    WriteLine(console.err, ProgramName + QStringLiteral(": ") + message);
    WriteLine(console.err, QStringLiteral("Try '%1 --help' for more information.").arg(ProgramName));
    return ExitUsage;
}

/// The connection for one command: opened by open(), always closed again, so a failed command
/// never leaves the port held.
class Connection
{
public:
    Connection() = default;
    // A copy would disconnect the port in its own destructor while the first object was still in
    // use, so copying is ruled out.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        // PortOpen is tested, not the result of the connection start, because ConnectLogger can
        // leave the port open and still return a nonzero code; ProbeBrevix relies on that with
        // CalibrationNotRead. A port that did not open is not disconnected.
        if (Brevix_API::PortOpen)
            Brevix_API::DisconnectLogger();
    }

    /// 0 or the connection start's code. Says on stderr when the port's adapter will slow the
    /// exchanges down.
    int open(const QString& port, Console& console)
    {
        // ConnectLogger takes no argument: the port name reaches it through this shared variable,
        // so the assignment has to come first.
        Brevix_API::ComPort = port;
        const int result = Brevix_API::ConnectLogger();
        if (result == 0) {
            if (const QString notice = Brevix_API::AdapterLatencyNotice(port); !notice.isEmpty())
                WriteLine(console.err, ProgramName + QStringLiteral(": ") + notice);
        }
        return result;
    }
};

int ConnectFailed(Console& console, int code, const QString& port)
{
    // The exit code is fixed by this first line. The diagnosis below may add a second line but
    // does not change the code, and it is asked for just when the system refused the open, since
    // other codes concern what happened after it.
    const int result = Fail(console, Brevix_API::ErrorCodeToText(code) + QStringLiteral(" (") + port + QLatin1Char(')'));
    // The same reason and advice (the group that owns the node, how to join it) as the window logs.
    if (code == PortOpenFailedCode) {
        if (const QString why = kelvane::platform::DiagnosePortOpen(port); !why.isEmpty())
            WriteLine(console.err, ProgramName + QStringLiteral(": ") + why);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// ports

int RunPorts(Console& console)
{
    // A list that cannot be read is told apart from a list without ports: the first is a failure,
    // the second still ends with ExitOk.
    const auto ports = kelvane::platform::PortDiscovery::systemPorts();
    if (!ports)
        return Fail(console, QStringLiteral("Cannot read the list of serial ports"));
    // In the window's order, so that a list read here matches the one a user picks from.
    for (const QString& port : kelvane::platform::BuildPortList(*ports, {}).entries)
        WriteLine(console.out, port);
    return ExitOk;
}

// ---------------------------------------------------------------------------------------------
// doctor

/// Connects as the window does and asks for the device ID, with the usual time-outs; a stop
/// request ends it between and inside the exchanges.
kelvane::platform::ProbeOutcome ProbeBrevix(const QString& device, Console& console)
{
    // Each return below fills in one kind of result: a failure text, the stopped flag, or answered
    // together with the device ID.
    kelvane::platform::ProbeOutcome outcome;
    // console.interrupted may be empty, and calling an empty std::function throws, so it is tested
    // before the call.
    const auto stopped = [&] { return console.interrupted && console.interrupted(); };
    // The doctor hands over port names as the user gave them, so the name is resolved here as
    // RunCli does for the other commands. An empty result means that it was too long.
    const QString port = ResolvePortName(device);
    if (port.isEmpty()) {
        outcome.failure =
            QStringLiteral("the port name is longer than %1 characters").arg(Brevix_API::ComPortName::MaxLength);
        return outcome;
    }
    // Connected without the latency notice: the report has the latency timer among its findings.
    const Connection connection;
    Brevix_API::ComPort = port;
    const int opened = Brevix_API::ConnectLogger();
    // The stop request is looked at before the result code: it can make the connection start fail
    // as well, and the port must not be blamed for that. The same order is kept after
    // ReadDeviceID.
    if (stopped()) {
        outcome.stopped = true;
        return outcome;
    }
    // An open port whose calibration could not be read is good enough here, since the probe asks
    // for nothing but the device ID. Any other nonzero code, or a port that is not open, is a
    // failure.
    if (!Brevix_API::PortOpen || (opened != 0 && opened != Brevix_API::Result::CalibrationNotRead)) {
        outcome.failure = Brevix_API::ErrorCodeToText(opened);
        return outcome;
    }
    QString id;
    const int r = Brevix_API::ReadDeviceID(id);
    if (stopped()) {
        outcome.stopped = true;
        return outcome;
    }
    if (r != 0) {
        outcome.failure = Brevix_API::DescribeFailure(r);
        return outcome;
    }
    outcome.answered = true;
    outcome.deviceId = id;
    return outcome;
}

int RunDoctor(const QStringList& ports, bool json, bool probe, Console& console)
{
    kelvane::platform::DoctorOptions options;
    options.ports = ports;
    // The probe is handed over as a function, so RunPortDoctor decides which ports to ask and
    // when. Capturing console by reference holds because the report is complete before this
    // function returns.
    if (probe)
        options.probe = [&console](const QString& device) { return ProbeBrevix(device, console); };
    const kelvane::platform::DoctorReport report = kelvane::platform::RunPortDoctor(options);
    if (json)
        console.out.write(kelvane::platform::DoctorReportJson(report));
    else
        WriteText(console.out, kelvane::platform::DoctorReportText(report));
    return report.ok() ? ExitOk : ExitFailure;
}

// ---------------------------------------------------------------------------------------------
// info

int RunInfo(const QString& port, Console& console)
{
    // Lives until the function ends, so each early return below closes the port too.
    Connection connection;
    if (const int r = connection.open(port, console); r != 0)
        return ConnectFailed(console, r, port);

    // Lines go out as soon as they are known, so a logger that fails half-way still shows
    // what it answered.
    const auto line = [&](const char* key, const QString& value) {
        WriteLine(console.out, QLatin1String(key) + QStringLiteral(": ") + value);
    };
    // Says which operation failed and why; a port that went away is that, not a failed command.
    const auto failed = [&](const char* operation, int code) {
        if (Brevix_API::PortBroken())
            return Fail(console, QStringLiteral("the port went away during %1 (%2)").arg(QLatin1String(operation), port));
        return Fail(console,
                    QStringLiteral("%1 failed: %2").arg(QLatin1String(operation), Brevix_API::DescribeFailure(code)));
    };

    QString id;
    if (const int r = Brevix_API::ReadDeviceID(id); r != 0)
        return failed("ReadDeviceID", r);
    line("device-id", id);

    std::uint8_t status = 0;
    if (const int r = Brevix_API::GetStatus(status); r != 0)
        return failed("GetStatus", r);
    // Bit 0 of the status byte decides: 0x03 and 0x01 give yes, 0x02 gives no, whatever the other
    // bits are.
    line("external-memory", (status & 0x01) ? QStringLiteral("yes") : QStringLiteral("no"));

    std::uint8_t mode = 0;
    if (const int r = Brevix_API::GetMode(mode); r != 0)
        return failed("GetMode", r);
    line("mode", ModeName(mode));

    std::uint32_t samples = 0;
    std::int32_t bytes = 0;
    if (const int r = Brevix_API::GetSampleCount(samples, bytes); r != 0)
        return failed("GetSampleCount", r);
    line("samples", QString::number(samples));
    line("bytes", QString::number(bytes));

    // As the main window shows them: no stamps without samples, no stop stamp while the
    // logger is not idle (the one stored is from an earlier recording).
    kelvane::platform::LoggerTimeStamp start;
    kelvane::platform::LoggerTimeStamp stop;
    // No samples means that neither stamp is read. With 500 samples and a mode above ModeIdle the
    // start alone is read, and with a mode up to ModeIdle both are, which costs one more exchange.
    if (samples > 0) {
        if (const int r = Brevix_API::ReadTimeStamp(true, start); r != 0)
            return failed("ReadTimeStamp (start)", r);
        if (mode <= Brevix_API::ModeIdle) {
            if (const int r = Brevix_API::ReadTimeStamp(false, stop); r != 0)
                return failed("ReadTimeStamp (stop)", r);
        }
    }
    line("start", StampText(start));
    line("stop", StampText(stop));

    std::uint8_t raw = 0;
    if (const int r = Brevix_API::GetVBat(raw, Brevix_API::TimeOut::Default); r != 0)
        return failed("GetVBat", r);
    line("battery", Brevix_API::FormatFixed(Brevix_API::BatteryCountsToVolts(raw), 3, 0));
    return ExitOk;
}

// ---------------------------------------------------------------------------------------------
// download

/// The sink of an output format ("txt" the measurement-file lines, "csv" CSV) on --output FILE
/// or on standard output.
std::unique_ptr<formats::SampleSink> MakeSink(const QString& format, const QString& output, Console& console)
{
    // RunCli lets nothing but txt and csv through, so what is not csv here is txt. With no output
    // name the sink writes to console.out, otherwise it is given the file's path.
    if (format == QLatin1String("csv")) {
        if (output.isEmpty())
            return std::make_unique<formats::CsvSink>(console.out);
        return std::make_unique<formats::CsvSink>(output);
    }
    if (output.isEmpty())
        return std::make_unique<formats::StreamSink>(console.out);
    return std::make_unique<formats::MeasurementFileSink>(output);
}

} // namespace

// Checks the output, connects, makes the sink, runs DownloadRecording and then tells the result.
// The hooks let a caller put in its own sink, take over the progress display and receive the
// outcome; without them the sink comes from MakeSink and a bar is drawn on console.err. Returns
// ExitOk when the outcome is ok and the recording is complete.
int RunDownload(const QString& port, const DownloadOptions& options, const QString& output, const QString& format,
                Console& console, const DownloadHooks& hooks)
{
    if (const QString refusal = OutputRefusal(output); !refusal.isEmpty())
        return Fail(console, refusal);
    Connection connection;
    if (const int r = connection.open(port, console); r != 0)
        return ConnectFailed(console, r, port);

    // The sink is made once the connection is up, so a makeSink hook can already ask the logger
    // for something it needs.
    const std::unique_ptr<formats::SampleSink> sink = hooks.makeSink ? hooks.makeSink()
                                                                     : MakeSink(format, output, console);
    // MakeSink returns a sink in each of its branches, so null comes from the hook. It is then up
    // to the hook to have said why, as nothing is printed here.
    if (!sink)
        return ExitFailure;

    // Keeps the last byte count reported, because the bar's finish call comes after the download
    // and has no other source for it.
    std::int64_t lastDone = 0;
    std::unique_ptr<ProgressBar> sized;
    const DownloadOutcome outcome = DownloadRecording(
        options, *sink,
        [&](std::int64_t done, std::int64_t total) {
            // A caller with its own progress hook gets no bar: sized stays null, so the log lines
            // go out plainly and the finish call below is skipped.
            if (hooks.progress) {
                hooks.progress(done, total);
                return;
            }
            // The bar is made at the first report because the total is not known here before. For
            // a rescue download that total is 0.
            if (!sized)
                sized = std::make_unique<ProgressBar>(console.err, ShowsProgress(console, output), total);
            lastDone = done;
            sized->update(done);
        },
        [&](const QString& line) {
            // Told as it comes (the estimate first, then any recovery), above a bar if one is drawn.
            if (sized)
                sized->message(line);
            else
                WriteLine(console.err, line);
        });
    if (sized)
        sized->finish(lastDone);
    // Called before the messages below are printed, for good and bad outcomes alike. It is not
    // called when the output was refused, the connection failed or no sink was made.
    if (hooks.finished)
        hooks.finished(outcome);
    // Gives the cause without leaving, so that the line about the incomplete recording can still
    // follow it. An empty logger sets nothingStored, which skips that second line because nothing
    // is missing.
    if (!outcome.message.isEmpty())
        (void)Fail(console, outcome.message);
    // Anything short of the whole recording is said, so that a partial file is never taken
    // for a complete one.
    if (!outcome.report.complete() && !outcome.nothingStored)
        return Fail(console, outcome.report.incompleteText());
    // Recoveries are summed up after a good download only; after a failed one the lines above have
    // told what matters.
    if (const QString recovered = outcome.report.recoveryText(); !recovered.isEmpty() && outcome.ok())
        WriteLine(console.err, recovered);
    return outcome.ok() ? ExitOk : ExitFailure;
}

namespace {

// ---------------------------------------------------------------------------------------------
// dump

int RunDump(const QString& port, const QString& output, Console& console)
{
    if (const QString refusal = OutputRefusal(output); !refusal.isEmpty())
        return Fail(console, refusal);
    Connection connection;
    if (const int r = connection.open(port, console); r != 0)
        return ConnectFailed(console, r, port);

    // A file gets the new dump only once it holds a block: the one it replaces may be the last
    // copy of a recording.
    std::unique_ptr<kelvane::platform::PendingFile> file;
    // Points at standard output unless --output is given, so the dump below writes through one
    // pointer in both cases. The file object is declared outside the block because the pointer
    // refers to its device until the dump is over.
    QIODevice* out = &console.out;
    QString outName = QStringLiteral("standard output");
    if (!output.isEmpty()) {
        outName = QLatin1Char('"') + output + QLatin1Char('"');
        file = std::make_unique<kelvane::platform::PendingFile>(output);
        QString error;
        if (!file->open(&error))
            return Fail(console, QStringLiteral("Cannot open file: %1: %2").arg(outName, error));
        out = &file->device();
    }

    // Filled in by the reader and used after the dump has ended, since RunRawDump's result does
    // not give the reason of a failed fetch. A later failed fetch overwrites an earlier one, so
    // the last reason is the one told.
    QString readFailureText;
    bool interrupted = false;
    const Brevix_API::BlockReader reader = [&](std::uint8_t kind, QByteArray& block) {
        // Stopping ends the dump like a failed read: what it has is kept, without the closing line.
        if (console.interrupted && console.interrupted()) {
            interrupted = true;
            // Any nonzero code counts as a failed fetch. The cancelled hook below reports the same
            // stop request to the recovery.
            return -1;
        }
        const int r = Brevix_API::ReadMemoryBlock(block, kind);
        if (r != 0) {
            readFailureText = Brevix_API::PortBroken()
                                  ? Brevix_API::ErrorCodeToText(r) + QStringLiteral(" (the port went away)")
                                  : Brevix_API::DescribeFailure(r);
        }
        return r;
    };
    // Started with a total of 0: the dump does not ask the logger for its sample count, so there
    // is no known end to measure against.
    ProgressBar bar(console.err, ShowsProgress(console, output), 0);
    // A failed fetch is recovered as a download's is: the blocks are read again from the first.
    Brevix_API::RecoveryHooks hooks;
    // Tests the same condition as the reader, because a stop request can also come while a
    // recovery is under way and no new fetch has begun.
    hooks.cancelled = [&console] { return console.interrupted && console.interrupted(); };
    hooks.recovering = [&bar](int block, int recovery) { bar.message(Brevix_API::RecoveryText(block, recovery)); };
    const Brevix_API::RecoveringBlockReader recovering = Brevix_API::PortBlockReader(reader, hooks);
    int blocks = 0;
    const Brevix_API::RawDumpResult result = Brevix_API::RunRawDump(*out, recovering, [&] {
        // The count is passed before it is raised: the first call reports 0 bytes, the second 64,
        // the third 128. The finish call below then sets the bar to the real end, 192 for three
        // blocks.
        bar.update(std::int64_t{blocks++} * BlockBytes);
    });
    bar.finish(std::int64_t{result.Blocks} * BlockBytes);

    // Comes before the commit on purpose: a new file that lacks blocks because of a failed write
    // must not take the place of the old one.
    if (!result.WriteOk)
        return Fail(console, QStringLiteral("Cannot write %1: %2").arg(outName, result.Error));
    if (file) {
        QString error;
        // With no block the old file stays. With one block or more the new file is committed even
        // when the dump ended early, because a partial dump can still be decoded; the exit code
        // tells the difference.
        if (result.Blocks == 0)
            file->discard();
        else if (!file->commit(&error))
            return Fail(console, QStringLiteral("Cannot write %1: %2").arg(outName, error));
    } else if (auto* device = qobject_cast<QFileDevice*>(out); device && !device->flush()) {
        // Buffered lines that cannot be written are lost data too.
        return Fail(console, QStringLiteral("Cannot write %1: %2").arg(outName, device->errorString()));
    }
    if (result.finished()) {
        // A dump that needed recoveries is still a success, so they are mentioned on standard
        // error and the code stays ExitOk.
        if (const QString recovered = Brevix_API::RecoveredText(recovering.recoveries()); !recovered.isEmpty())
            WriteLine(console.err, recovered);
        return ExitOk;
    }
    // Replaces the text of the last failed fetch: here the memory gave other data on the second
    // reading, and that is what ended the dump.
    if (recovering.mismatch())
        readFailureText = QStringLiteral("a block read again differed");
    // A stop request that ended a recovery ended the dump, whatever the last fetch said.
    if (console.interrupted && console.interrupted())
        interrupted = true;
    if (interrupted)
        (void)Fail(console, QStringLiteral("dump interrupted after %1 blocks").arg(result.Blocks));
    else
        (void)Fail(console, QStringLiteral("dump ended after %1 blocks: %2").arg(result.Blocks).arg(readFailureText));
    // Added to the line above, since the user may expect a new file. Standard output has no
    // earlier content to speak of, hence the test for a file.
    if (file && result.Blocks == 0)
        (void)Fail(console, QStringLiteral("%1 is left as it was: no block was read").arg(outName));
    return ExitFailure;
}

// ---------------------------------------------------------------------------------------------
// decode

int RunDecode(const QString& dumpPath, const QString& output, const QString& format, Console& console)
{
    Brevix_API::RawDumpContents dump;
    QString error;
    // A damaged or cut-off dump can still be read successfully here. It then has complete unset
    // and the reason in problem, and both are judged after decoding.
    if (!Brevix_API::ReadRawDumpFile(dumpPath, dump, &error))
        return Fail(console, QLatin1Char('"') + dumpPath + QStringLiteral("\": ") + error);

    // A dump holds neither the recording's start stamp nor its length nor the calibration the
    // logger keeps apart from its memory: it is read as a rescue download reads the memory, with
    // the default sample period and no calibration.
    const std::unique_ptr<formats::SampleSink> sink = MakeSink(format, output, console);
    const double ts = Brevix_API::DefaultSamplePeriod;
    // The start stamp and the period are set before the sink is opened; DownloadRecording keeps
    // the same order.
    sink->setRecording(kelvane::platform::LoggerTimeStamp{}, ts);
    if (!sink->open())
        return Fail(console, QStringLiteral("Cannot open file: %1: %2").arg(sink->name(), sink->errorString()));

    std::int64_t samples = 0;
    QString writeError;
    const Brevix_API::DownloadEnd end =
        Brevix_API::DecodeMemory(dump.memory, Brevix_API::Calibration{}, [&](const Brevix_API::DecodedSample& s) {
            // The values are filled in by position, so this list has to follow the order of
            // MeasurementSample's fields.
            const Brevix_API::MeasurementSample line{
                static_cast<std::uint32_t>(s.Tick), s.AccX, s.AccY, s.AccZ, s.Temp, s.Roll, s.Pitch, s.VBat};
            if (!sink->write(line, ts)) {
                // The text is taken at once, because close() runs before it is printed and may
                // leave another error in the sink. Returning false ends the decoding.
                writeError = QStringLiteral("Cannot write %1: %2").arg(sink->name(), sink->errorString());
                return false;
            }
            // Counted after the write, so the number in the message below covers samples that the
            // sink accepted.
            ++samples;
            return true;
        });
    // Decoded as a rescue download with no calibration; complete when the dump was whole.
    Brevix_API::RecordingFacts facts;
    facts.calibration = Brevix_API::Calibration{};
    // Both halves are needed: the dump has to be whole, and decoding has to have reached the end
    // of the data or of the recording. A cut-off dump is therefore marked as partial whatever the
    // decoder found.
    facts.complete = dump.complete
                     && (end == Brevix_API::DownloadEnd::EndOfData || end == Brevix_API::DownloadEnd::EndOfRecording);
    facts.partialReason = dump.complete ? QStringLiteral("decoding ended early") : dump.problem;
    facts.sourceFile = dumpPath;
    // Handed over before close(), while the sink can still make use of them.
    sink->setFacts(facts);
    // The sink is closed after a failed write as well. The result is kept back so that the write
    // error, which came first, is the one reported.
    const bool closed = sink->close();
    if (!writeError.isEmpty())
        return Fail(console, writeError);
    if (!closed)
        return Fail(console, QStringLiteral("Cannot close file: %1: %2").arg(sink->name(), sink->errorString()));
    // Only erased memory or the memory's end closes a recording: a dump that stops before
    // either may have lost the rest of it, whether or not the file is closed.
    if (end != Brevix_API::DownloadEnd::EndOfData && end != Brevix_API::DownloadEnd::EndOfRecording) {
        const QString why = dump.complete ? QStringLiteral("it closes without erased memory") : dump.problem;
        return Fail(console, QStringLiteral("\"%1\": incomplete: %2 bytes dumped, the dump ends before erased memory "
                                            "(%3); %4 samples decoded from what it holds")
                                 .arg(dumpPath)
                                 .arg(dump.memory.size())
                                 .arg(why)
                                 .arg(samples));
    }
    // The recording's end was found before the damage, so this is a warning and the exit code
    // stays ExitOk.
    if (!dump.complete) {
        WriteLine(console.err, ProgramName
                                   + QStringLiteral(": \"%1\": %2; the recording ends in erased memory before that, "
                                                    "so it was decoded whole")
                                         .arg(dumpPath, dump.problem));
    }
    return ExitOk;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString ResolvePortName(const QString& port)
{
    // Outside Windows ttyUSB0 becomes /dev/ttyUSB0, while a name with a slash stays as it is. The
    // length limit counts the added five characters. An empty result means too long; an empty name
    // would turn into /dev/ instead, so RunCli refuses empty names before it calls this.
    QString path = port;
#ifndef Q_OS_WIN
    if (!port.contains(QLatin1Char('/')))
        path = QStringLiteral("/dev/") + port;
#endif
    // Refused rather than cut: a shortened name would open some other port.
    if (path.size() > Brevix_API::ComPortName::MaxLength)
        return {};
    return path;
}

QString ModeName(std::uint8_t mode)
{
    switch (mode) {
    case Brevix_API::ModeIdle: return QStringLiteral("idle");
    case Brevix_API::ModeRecord: return QStringLiteral("recording");
    case Brevix_API::ModeLive: return QStringLiteral("live");
    // A mode without a name is printed as its decimal number, so info goes on to its remaining
    // lines.
    default: return QString::number(mode);
    }
}

QString StampText(const kelvane::platform::LoggerTimeStamp& stamp)
{
    // Erased memory reads as all ones, so a stamp with every field at its maximum was not written.
    // That one and a stamp with year 0 print as dashes; any other stamp is formatted as it stands,
    // even if one of its fields is 0xFF.
    const kelvane::platform::LoggerTimeStamp erased{0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (stamp.year == 0 || stamp == erased)
        return QStringLiteral("---");
    return kelvane::platform::FormatTimeStamp(stamp);
}

// Expects an open connection. It reads the recording's facts from the logger, tells the estimate,
// opens the sink, runs the pipeline into it and then closes or abandons it. The result holds the
// pipeline's report and a message for failures around it, and printing them is left to the caller.
DownloadOutcome DownloadRecording(const DownloadOptions& options, formats::SampleSink& sink, const ProgressFn& progress,
                                  const std::function<void(const QString&)>& log)
{
    DownloadOutcome outcome;
    Brevix_API::RecordingInfo recording;
    if (const int r = Brevix_API::ReadRecordingInfo(recording); r != 0) {
        outcome.message = Brevix_API::ErrorCodeToText(r);
        return outcome;
    }
    // A normal download ends here before the sink is opened, so an existing output is not touched.
    // A rescue download goes on, because it does not go by the byte count.
    if (recording.bytes <= 0 && !options.rescue) {
        outcome.message = QStringLiteral("No data to download");
        outcome.nothingStored = true;
        return outcome;
    }
    outcome.report.bytesExpected = options.rescue ? Brevix_API::ExternalMemoryBytes : recording.bytes;

    // The estimate is told before anything else happens to the output.
    Brevix_API::DownloadPipeline pipeline(options.rescue, recording);
    // A caller without a log function loses these lines but not the download itself.
    if (log) {
        for (const QString& line : pipeline.periodLog())
            log(line);
        if (const QString note = Brevix_API::CalibrationDifference(); !note.isEmpty())
            log(note);
    }
    // A rescue download goes by the start stamp alone (the counts were lost with the battery);
    // formats with absolute times need it.
    if (options.rescue && recording.start.year == 0) {
        kelvane::platform::LoggerTimeStamp start;
        // When this read fails, the recording keeps its empty start and the download goes on:
        // samples without an absolute time are worth more than none.
        if (Brevix_API::busy([&] { return Brevix_API::ReadTimeStamp(true, start); }) == 0)
            recording.start = start;
    }
    // Only an output with a facts file costs the logger an extra exchange.
    QString deviceId;
    if (sink.wantsFacts())
        (void)Brevix_API::busy([&] { return Brevix_API::ReadDeviceID(deviceId); });
    sink.setRecording(recording.start, pipeline.samplePeriod());
    // Opened after the exchanges above, so a logger that does not answer ReadRecordingInfo leaves
    // the output alone. From here on the sink has to be closed or abandoned.
    if (!sink.open()) {
        outcome.message = QStringLiteral("Cannot open file: %1: %2").arg(sink.name(), sink.errorString());
        return outcome;
    }

    pipeline.setSampleHandler([&sink](const Brevix_API::MeasurementSample& sample, double ts) {
        // The sink's answer is passed back, so a failed write reaches the pipeline and can end the
        // run.
        return sink.write(sample, ts);
    });
    if (log) {
        // The estimate's lines were told above; what the run adds (recoveries) follows.
        pipeline.setLogHandler([&log, told = pipeline.periodLog().size()](const QString& line) mutable {
            // The pipeline reports the estimate's lines again when it runs. With two such lines
            // told starts at 2, the first two calls are swallowed and the third is the first to be
            // passed on. The counter is changed inside the lambda, which is why it is mutable.
            if (told > 0)
                --told;
            else
                log(line);
        });
    }
    if (progress) {
        pipeline.setProgressHandler([&](const Brevix_API::DownloadProgress& p) {
            // A rescue download reads until the data ends, so the size of the whole memory would
            // be a misleading total. It reports 0 instead, for example (640, 0), where a normal
            // one gives the recording's bytes.
            progress(p.bytesRead, options.rescue ? 0 : p.bytesExpected);
        });
    }
    // Set just when the caller supplied a function, since the option may be empty.
    if (options.interrupted)
        pipeline.setCancelCheck(options.interrupted);
    outcome.report = pipeline.run();

    // Built after the run because the calibration, completeness and result come from its report.
    // They are set before the sink is closed or abandoned.
    Brevix_API::RecordingFacts facts;
    facts.deviceId = deviceId;
    facts.stop = recording.stop;
    facts.calibration = outcome.report.calibration;
    facts.complete = outcome.report.complete();
    facts.partialReason = Brevix_API::DownloadResultText(outcome.report.result);
    sink.setFacts(facts);
    // A download that could not start leaves the output as it was: it may hold the last
    // recording.
    if (outcome.report.result == Brevix_API::DownloadResult::CannotStart) {
        sink.abandon();
        outcome.message = Brevix_API::ErrorCodeToText(outcome.report.startCode);
        return outcome;
    }
    // Closed after a failed or stopped run too, so that the samples received so far are kept. A
    // failed write is told ahead of a failed close, since it came first.
    const bool closed = sink.close();
    if (outcome.report.result == Brevix_API::DownloadResult::OutputFailed)
        outcome.message = QStringLiteral("Cannot write %1: %2").arg(sink.name(), sink.errorString());
    else if (outcome.report.result == Brevix_API::DownloadResult::CannotStart)
        outcome.message = Brevix_API::ErrorCodeToText(outcome.report.startCode);
    else if (!closed)
        outcome.message = QStringLiteral("Cannot close file: %1: %2").arg(sink.name(), sink.errorString());
    // An empty message does not mean a whole recording: a run that was stopped or lost its link
    // shows that in the report alone, which RunDownload checks separately.
    return outcome;
}

// Sets the link's cancel check, parses the arguments, rules out wrong combinations one by one, and
// then calls the command's function. The checks run in order, and the first that fails decides the
// message. Code after a check relies on it, so a new command or option needs its checks above the
// calls.
int RunCli(const QStringList& arguments, Console& console)
{
    // A stop request ends the reception under way at once, not only between two records: a
    // line that never stops talking must not keep the tool running.
    Brevix_API::SetLinkCancelCheck(console.interrupted);
    // The cancel check is state shared with the link layer. The guard clears it on each return, so
    // that it does not outlive this call and the console that it came from.
    const struct ClearCancel
    {
        ~ClearCancel() { Brevix_API::SetLinkCancelCheck({}); }
    } clearCancel;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Talks to a Brevix logger on a serial port.\n\n"
                       "Commands:\n"
                       "  ports      the serial ports the system reports, one a line, in the order the\n"
                       "             window lists them\n"
                       "  doctor     checks each serial port (or those given with --port) and says for\n"
                       "             each finding what it means and what to do: that it exists, its driver\n"
                       "             and USB adapter, whether you may read and write it, other processes\n"
                       "             holding it, ModemManager, brltty with a CH34x adapter, the adapter's\n"
                       "             latency timer; with --probe whether a Brevix answers; exit 0 when\n"
                       "             nothing stands in the way, 1 otherwise\n"
                       "  info       the logger's identity, mode, counts, recording times and battery\n"
                       "  download   the recording, decoded, in the measurement-file format (or CSV);\n"
                       "             with --output-dir, several loggers at once, a file each\n"
                       "  dump       the raw memory dump (the RawData.txt format); a dump that stops on a\n"
                       "             failed read exits with 1 and has no closing empty line; --output FILE\n"
                       "             is replaced only once the dump holds a block\n"
                       "  decode     decodes a raw memory dump file (RAWDUMP) as a rescue download of that\n"
                       "             memory would: until erased memory, with the default sample period of\n"
                       "             0.08 s and no calibration; needs no logger; a dump that ends before\n"
                       "             erased memory gives the samples it holds, \"incomplete\" and exit 1"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("The logger's serial port: a name as the system lists it "
                                                       "(ttyUSB0, COM3) or a device path; once for each "
                                                       "logger with download --output-dir."),
                                        QStringLiteral("PORT"));
    const QCommandLineOption rescueOption(QStringLiteral("rescue"),
                                          QStringLiteral("download: read the whole memory of a logger whose "
                                                         "battery died during a recording."));
    const QCommandLineOption outputOption(QStringLiteral("output"),
                                          QStringLiteral("download, dump, decode: write to FILE instead of standard "
                                                         "output. download and dump check first that FILE "
                                                         "can be written, and ask the logger nothing when "
                                                         "it cannot (\"output failed\", exit 1)."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption versionOption(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Shows the version."));
    const QCommandLineOption formatOption(
        QStringLiteral("format"),
        QStringLiteral("download, decode: txt (the measurement-file lines, the default) or csv (one row a sample "
                       "with the time as ISO 8601 with the UTC offset, the seconds from the start and the seven "
                       "values)."),
        QStringLiteral("FORMAT"));
    const QCommandLineOption outputDirOption(
        QStringLiteral("output-dir"),
        QStringLiteral("download: several loggers at once, a station: give --port once for each logger (options "
                       "may stand before or after the command). Each logger gets a new file in the existing "
                       "folder DIR, named DEVICEID_YYYYMMDD-HHMMSS.txt (.csv) after its device ID and the "
                       "recording's start; a name already taken gets -2, -3, ..., no file is ever "
                       "overwritten. The device ID is cut down to letters, digits, '-', '_', '.' and '+' (others "
                       "and leading dots become '_'). Each logger ends with a line \"PORT: ID: complete, ...\" "
                       "on standard output; exit 0 only when every logger is complete."),
        QStringLiteral("DIR"));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("doctor: the report as one JSON object. download with --output-dir: instead of the lines, "
                       "one JSON object a logger on standard output as it ends: port, device_id, result (complete "
                       "or why not), bytes_read, bytes_expected, samples, file, seconds."));
    const QCommandLineOption probeOption(QStringLiteral("probe"),
                                         QStringLiteral("doctor: also ask a Brevix on each port that nothing else "
                                                        "stands in the way of for its device ID."));
    // Kept out of the help text because it is not meant for users. It has an effect only together
    // with --output-dir and a single port, as tested near the end.
    QCommandLineOption workerOption{QString::fromLatin1(StationWorkerOption)};
    workerOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(help);
    parser.addOption(versionOption);
    parser.addOption(portOption);
    parser.addOption(rescueOption);
    parser.addOption(outputOption);
    parser.addOption(formatOption);
    parser.addOption(outputDirOption);
    parser.addOption(jsonOption);
    parser.addOption(probeOption);
    parser.addOption(workerOption);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("ports, doctor, info, download, dump or decode"));
    parser.addPositionalArgument(QStringLiteral("RAWDUMP"), QStringLiteral("decode: the raw dump file to decode"),
                                 QStringLiteral("[RAWDUMP]"));

    // parse() is used, not process(), which would print messages and end the program by itself.
    // This way the text goes to the given console and the exit code back to the caller.
    if (!parser.parse(arguments))
        return UsageError(console, parser.errorText());
    // Help and version come before the command checks, so both work without a command or with a
    // wrong one. An option the parser does not know has already failed above.
    if (parser.isSet(help)) {
        WriteText(console.out, parser.helpText());
        return ExitOk;
    }
    if (parser.isSet(versionOption)) {
        WriteLine(console.out, ProgramName + QLatin1Char(' ') + QStringLiteral(KELVANE_VERSION));
        return ExitOk;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return UsageError(console, QStringLiteral("no command given"));
    const QString command = positional.first();
    const QStringList commands{QStringLiteral("ports"),    QStringLiteral("doctor"), QStringLiteral("info"),
                               QStringLiteral("download"), QStringLiteral("dump"),   QStringLiteral("decode")};
    if (!commands.contains(command))
        return UsageError(console, QStringLiteral("unknown command \"%1\"").arg(command));
    const bool decodes = command == QLatin1String("decode");
    if (decodes && positional.size() < 2)
        return UsageError(console, QStringLiteral("decode needs the raw dump file: decode RAWDUMP"));
    // decode takes two words, itself and the file, and the other commands take one. The message
    // names the first word too many: for \"info extra\" that is extra.
    if (positional.size() > (decodes ? 2 : 1))
        return UsageError(console, QStringLiteral("unexpected argument \"%1\"").arg(positional.at(decodes ? 2 : 1)));

    const bool doctor = command == QLatin1String("doctor");
    if (!doctor && parser.isSet(probeOption))
        return UsageError(console, QStringLiteral("--probe is an option of doctor only"));
    // True for info, download and dump, which need a port. doctor may have ports but does not need
    // them, while ports and decode take none.
    const bool wantsPort = command != QLatin1String("ports") && !decodes && !doctor;
    if (wantsPort && !parser.isSet(portOption))
        return UsageError(console, QStringLiteral("%1 needs --port PORT").arg(command));
    if (!wantsPort && !doctor && parser.isSet(portOption))
        return UsageError(console, QStringLiteral("%1 takes no --port").arg(command));
    if (parser.isSet(rescueOption) && command != QLatin1String("download"))
        return UsageError(console, QStringLiteral("--rescue is an option of download only"));
    const bool writesData = command == QLatin1String("download") || command == QLatin1String("dump") || decodes;
    if (parser.isSet(outputOption) && !writesData)
        return UsageError(console, QStringLiteral("--output is an option of download, dump and decode only"));
    // The default is filled in before the check of the value, so it passes like a given txt. On a
    // command that has no format, the message about the option comes ahead of one about its value.
    const QString format = parser.isSet(formatOption) ? parser.value(formatOption) : QStringLiteral("txt");
    if (parser.isSet(formatOption) && command != QLatin1String("download") && !decodes)
        return UsageError(console, QStringLiteral("--format is an option of download and decode only"));
    if (format != QLatin1String("txt") && format != QLatin1String("csv"))
        return UsageError(console, QStringLiteral("unknown format \"%1\": use txt or csv").arg(format));
    const QString output = parser.value(outputOption);
    // Further down an empty name stands for standard output. An empty --output is refused here so
    // that a script with an unset variable does not send its data there unnoticed.
    if (parser.isSet(outputOption) && output.isEmpty())
        return UsageError(console, QStringLiteral("--output needs a file name"));

    const bool station = parser.isSet(outputDirOption);
    if (station && command != QLatin1String("download"))
        return UsageError(console, QStringLiteral("--output-dir is an option of download only"));
    if (station && parser.isSet(outputOption))
        return UsageError(console, QStringLiteral("--output and --output-dir cannot be used together"));
    if (station && parser.value(outputDirOption).isEmpty())
        return UsageError(console, QStringLiteral("--output-dir needs a folder"));
    if (parser.isSet(jsonOption) && !station && !doctor)
        return UsageError(console, QStringLiteral("--json is an option of doctor and of download with --output-dir "
                                                  "only"));
    // Holds every --port in the order given. parser.value would return the last one alone, and a
    // second logger would be dropped without a word.
    const QStringList givenPorts = parser.values(portOption);
    if (givenPorts.size() > 1 && !station && !doctor) {
        return UsageError(console, command == QLatin1String("download")
                                       ? QStringLiteral("several ports need --output-dir DIR")
                                       : QStringLiteral("%1 takes one --port").arg(command));
    }

    // Returns before the port handling, since decode needs none. RunDecode reports failed writes
    // and a failed close through its sink, so the result is passed on as it is.
    if (decodes)
        return RunDecode(positional.at(1), output, format, console);
    if (doctor) {
        // The check names each port as given and follows links itself; its probe resolves the
        // name the way the other commands do.
        if (givenPorts.contains(QString()))
            return UsageError(console, QStringLiteral("--port needs a port name"));
        return FinishOutput(console, RunDoctor(givenPorts, parser.isSet(jsonOption), parser.isSet(probeOption), console));
    }
    // decode and doctor have returned by now, so ports is the one command left that wants no port.
    if (!wantsPort)
        return FinishOutput(console, RunPorts(console));

    QStringList ports;
    QStringList devices; // what each port is on the system: links to one port are that port
    for (const QString& given : givenPorts) {
        if (given.isEmpty())
            return UsageError(console, QStringLiteral("--port needs a port name"));
        const QString resolved = ResolvePortName(given);
        if (resolved.isEmpty()) {
            return UsageError(console, QStringLiteral("port name \"%1\" is longer than %2 characters")
                                           .arg(given)
                                           .arg(Brevix_API::ComPortName::MaxLength));
        }
        // The canonical path follows links, so a link to /dev/ttyUSB0 and /dev/ttyUSB0 itself
        // count as the same port. It is empty for a path that does not exist; such entries are
        // left out of the comparison, or two missing ports would look like one given twice.
        const QString device = QFileInfo(resolved).canonicalFilePath();
        if (ports.contains(resolved) || (!device.isEmpty() && devices.contains(device)))
            return UsageError(console, QStringLiteral("port \"%1\" is given twice").arg(given));
        ports << resolved;
        devices << device;
    }
    // There is at least one entry, because a missing --port was refused above. Outside station
    // mode there is exactly one.
    const QString port = ports.constLast();

    if (station) {
        const DownloadOptions options{parser.isSet(rescueOption), console.interrupted};
        const QString dir = parser.value(outputDirOption);
        // The worker serves one port and gets its resolved path, while RunStation gets the names
        // as the user gave them. With several ports the hidden option is ignored.
        if (parser.isSet(workerOption) && ports.size() == 1)
            return RunStationWorker(port, options, dir, format, console);
        return RunStation(StationRequest{givenPorts, dir, format, options.rescue, parser.isSet(jsonOption)}, console);
    }

    // info prints its lines straight to standard output, so the flush is checked here. A download
    // leaves that to its sink, and RunDump flushes standard output itself.
    if (command == QLatin1String("info"))
        return FinishOutput(console, RunInfo(port, console));
    if (command == QLatin1String("download"))
        return RunDownload(port, DownloadOptions{parser.isSet(rescueOption), console.interrupted}, output, format,
                           console);
    return RunDump(port, output, console);
}

} // namespace kelvane::cli
