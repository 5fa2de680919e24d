#include "Station.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <cerrno>
#include <csignal>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#ifndef Q_OS_WIN
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTime>
#include <QTimer>

#include "BrevixCommands.h"
#include "BrevixLink.h"
#include "CsvExport.h"
#include "DownloadProgress.h"

namespace kelvane::cli {

namespace {

const QByteArray MessagePrefix = "kelvane-cli: ";

/// A worker's progress goes to its parent at most this often; the end is always told.
constexpr qint64 ProgressIntervalMs = 100;
/// The live lines are drawn again at most this often.
constexpr int RedrawIntervalMs = 200;
/// How often the parent looks for a stop request.
constexpr int StopPollMs = 50;
/// How long workers get to end their downloads after a stop before they are killed.
constexpr qint64 StopGraceMs = 10000;
/// Free names tried for one logger's file before giving up.
constexpr int MaxNameTries = 9999;

void Flush(QIODevice& device)
{
    if (auto* file = qobject_cast<QFileDevice*>(&device))
        (void)file->flush();
}

void WriteLine(QIODevice& device, const QString& line)
{
    device.write((line + QLatin1Char('\n')).toUtf8());
}

/// A text from the logger as it may be shown on a terminal: control characters would act on it.
QString Printable(const QString& text)
{
    QString shown = text;
    for (QChar& c : shown) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    return shown;
}

// ---------------------------------------------------------------------------------------------
// worker

/// Passes every byte on to standard error and keeps the first message of the tool ("kelvane-cli:
/// ..."), which says why a download that never ran failed.
class FailureTap : public QIODevice
{
public:
    explicit FailureTap(QIODevice& inner)
        : m_inner(inner)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    QString firstFailure() const { return m_first; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        m_pending.append(data, size);
        for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0;) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (m_first.isEmpty() && line.startsWith(MessagePrefix))
                m_first = QString::fromUtf8(line.mid(MessagePrefix.size()));
        }
        const qint64 written = m_inner.write(data, size);
        Flush(m_inner);
        return written;
    }

private:
    QIODevice& m_inner;
    QByteArray m_pending;
    QString m_first;
};

/// One event of a worker to its parent: a JSON object on a line of its own, sent at once.
void SendEvent(QIODevice& out, const QJsonObject& event)
{
    out.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
    Flush(out);
}

/// How a logger ended, in a word or a message: "complete", the reason of an incomplete
/// download ("cancelled", "port lost" ...), or why it never ran.
QString ResultText(const DownloadOutcome& outcome)
{
    if (outcome.ok())
        return QStringLiteral("complete");
    const Brevix_API::DownloadReport& report = outcome.report;
    if (!report.complete() && report.result != Brevix_API::DownloadResult::CannotStart)
        return Brevix_API::DownloadResultText(report.result);
    if (!outcome.message.isEmpty())
        return outcome.message;
    return Brevix_API::DownloadResultText(report.result);
}

// ---------------------------------------------------------------------------------------------
// parent

/// Lines kept at the bottom of a terminal and drawn again in place; everything else is written
/// above them. Without a terminal nothing is drawn and lines are written as they come.
class LiveLines
{
public:
    LiveLines(QIODevice& terminal, bool enabled, int columns)
        : m_terminal(terminal)
        , m_enabled(enabled)
        , m_columns(std::max(columns, 20))
    {
    }

    void draw(const QStringList& rows)
    {
        if (!m_enabled)
            return;
        QByteArray text = erase();
        for (const QString& row : rows)
            text += row.left(m_columns - 1).toUtf8() + '\n';
        m_drawn = rows.size();
        m_terminal.write(text);
        Flush(m_terminal);
    }

    /// Writes `line` to `device` above the live lines (which are gone until the next draw).
    void above(QIODevice& device, const QString& line)
    {
        if (m_enabled && m_drawn > 0) {
            m_terminal.write(erase());
            Flush(m_terminal);
            m_drawn = 0;
        }
        WriteLine(device, line);
        Flush(device);
    }

    void clear()
    {
        if (m_enabled && m_drawn > 0) {
            m_terminal.write(erase());
            Flush(m_terminal);
        }
        m_drawn = 0;
    }

private:
    /// Back to the first live line and the screen cleared from there.
    QByteArray erase() const
    {
        if (m_drawn == 0)
            return {};
        return "\x1b[" + QByteArray::number(m_drawn) + "A\r\x1b[J";
    }

    QIODevice& m_terminal;
    bool m_enabled;
    int m_columns;
    qsizetype m_drawn = 0;
};

struct TerminalSize
{
    int columns = 80;
    int rows = 24;
};

TerminalSize StandardErrorSize()
{
    TerminalSize size;
#ifndef Q_OS_WIN
    winsize window{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &window) == 0) {
        if (window.ws_col > 0)
            size.columns = window.ws_col;
        if (window.ws_row > 0)
            size.rows = window.ws_row;
    }
#endif
    return size;
}

/// One logger of the station, as its parent follows it.
struct StationLogger
{
    QString port;
    std::unique_ptr<QProcess> process;
    QElapsedTimer clock;
    std::optional<QString> deviceId;
    QString file;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::optional<QJsonObject> end; ///< the worker's last word
    QByteArray outPending;
    QByteArray errPending;
    bool over = false;
    bool complete = false;
};

QJsonObject Report(const StationLogger& logger, const QString& result, double seconds)
{
    QJsonObject o;
    o.insert(QStringLiteral("port"), logger.port);
    o.insert(QStringLiteral("device_id"), logger.deviceId ? QJsonValue(*logger.deviceId) : QJsonValue());
    o.insert(QStringLiteral("result"), result);
    const QJsonObject end = logger.end.value_or(QJsonObject{});
    o.insert(QStringLiteral("bytes_read"), end.value(QStringLiteral("bytes_read")).toInteger(logger.done));
    o.insert(QStringLiteral("bytes_expected"), end.value(QStringLiteral("bytes_expected")).toInteger(logger.total));
    o.insert(QStringLiteral("samples"), end.value(QStringLiteral("samples")).toInteger(0));
    o.insert(QStringLiteral("file"), logger.file.isEmpty() ? QJsonValue() : QJsonValue(logger.file));
    o.insert(QStringLiteral("seconds"), std::round(seconds * 1000.0) / 1000.0);
    return o;
}

/// The line a logger ends with: "PORT: ID: complete, 24576 of 24576 bytes, 1234 samples in
/// 2.9 s, "DIR/ID_20240301-080000.txt"", "... incomplete (cancelled), ..." or
/// "PORT: ID: failed: REASON" when no file was made.
QString FinalLine(const QJsonObject& report)
{
    QString line = report.value(QStringLiteral("port")).toString() + QStringLiteral(": ");
    if (const QString id = report.value(QStringLiteral("device_id")).toString(); !id.isEmpty())
        line += Printable(id) + QStringLiteral(": ");
    const QString result = report.value(QStringLiteral("result")).toString();
    const QString file = report.value(QStringLiteral("file")).toString();
    if (file.isEmpty())
        return line + QStringLiteral("failed: ") + result;
    line += result == QLatin1String("complete") ? result : QStringLiteral("incomplete (%1)").arg(result);
    return line
           + QStringLiteral(", %1 of %2 bytes, %3 samples in %4 s, \"%5\"")
                 .arg(report.value(QStringLiteral("bytes_read")).toInteger())
                 .arg(report.value(QStringLiteral("bytes_expected")).toInteger())
                 .arg(report.value(QStringLiteral("samples")).toInteger())
                 .arg(report.value(QStringLiteral("seconds")).toDouble(), 0, 'f', 1)
                 .arg(file);
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString SafeDeviceId(const QString& id)
{
    constexpr qsizetype MaxLength = 64;
    QString safe;
    for (const QChar c : id.left(MaxLength)) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
                           || u == '_' || u == '.' || u == '+';
        safe += plain ? c : QLatin1Char('_');
    }
    for (qsizetype i = 0; i < safe.size() && safe.at(i) == QLatin1Char('.'); ++i)
        safe[i] = QLatin1Char('_');
    return safe.isEmpty() ? QStringLiteral("unknown") : safe;
}

QString StationFileStem(const QString& deviceId, const kelvane::platform::LoggerTimeStamp& start)
{
    const QDate date(start.year, start.month, start.day);
    const QTime time(start.hour, start.minute, start.second);
    QString stamp = QStringLiteral("00000000-000000");
    if (start.year > 0 && start.year <= 9999 && date.isValid() && time.isValid())
        stamp = date.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('-') + time.toString(QStringLiteral("HHmmss"));
    return SafeDeviceId(deviceId) + QLatin1Char('_') + stamp;
}

QString CreateStationFile(const QString& dir, const QString& stem, const QString& suffix, bool sidecar, QString* error)
{
    const auto taken = [](const QString& path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    for (int n = 1; n <= MaxNameTries; ++n) {
        const QString name = (n == 1 ? stem : stem + QStringLiteral("-%1").arg(n)) + QLatin1Char('.') + suffix;
        const QString path = QDir(dir).filePath(name);
        QFile file(path);
        // Exclusive: never an existing file, nor one another station creates at this moment.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (taken(path))
                continue;
            return fail(QStringLiteral("\"%1\": %2").arg(path, file.errorString()));
        }
        file.close();
        if (!sidecar)
            return path;
        QFile facts(Brevix_API::CsvSidecarPath(path));
        if (facts.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        const bool factsTaken = taken(facts.fileName());
        const QString why = facts.errorString();
        QFile::remove(path);
        if (!factsTaken)
            return fail(QStringLiteral("\"%1\": %2").arg(facts.fileName(), why));
    }
    return fail(QStringLiteral("no free name for \"%1\" in \"%2\"").arg(stem, dir));
}

// ---------------------------------------------------------------------------------------------

StationFileSink::StationFileSink(QString dir, QString format, QString deviceId,
                                 std::function<void(const QString&)> created)
    : m_dir(std::move(dir))
    , m_format(std::move(format))
    , m_deviceId(std::move(deviceId))
    , m_created(std::move(created))
{
}

void StationFileSink::setRecording(const kelvane::platform::LoggerTimeStamp& start, double ts)
{
    m_start = start;
    m_ts = ts;
}

void StationFileSink::setFacts(const Brevix_API::RecordingFacts& facts)
{
    Brevix_API::RecordingFacts known = facts;
    if (known.deviceId.isEmpty())
        known.deviceId = m_deviceId;
    if (m_sink)
        m_sink->setFacts(known);
}

bool StationFileSink::open()
{
    const bool csv = m_format == QLatin1String("csv");
    m_path = CreateStationFile(m_dir, StationFileStem(m_deviceId, m_start),
                               csv ? QStringLiteral("csv") : QStringLiteral("txt"), csv, &m_error);
    if (m_path.isEmpty())
        return false;
    if (m_created)
        m_created(m_path);
    if (csv)
        m_sink = std::make_unique<formats::CsvSink>(m_path);
    else
        m_sink = std::make_unique<formats::MeasurementFileSink>(m_path);
    m_sink->setRecording(m_start, m_ts);
    if (m_sink->open())
        return true;
    // Nothing was written: the new names are given back.
    m_error = m_sink->errorString();
    m_sink.reset();
    QFile::remove(m_path);
    if (csv)
        QFile::remove(Brevix_API::CsvSidecarPath(m_path));
    return false;
}

bool StationFileSink::write(const Brevix_API::MeasurementSample& sample, double ts)
{
    return m_sink && m_sink->write(sample, ts);
}

bool StationFileSink::close()
{
    if (!m_sink)
        return false;
    bool closed = m_sink->close();
    // A file written after its folder was removed (or it was taken away) is lost with it,
    // however well every write went: the download is not complete.
    if (closed && !QFileInfo(m_path).isFile()) {
        m_error = qt_error_string(ENOENT);
        closed = false;
    }
    // An empty facts file is no facts file.
    if (!closed && m_format == QLatin1String("csv") && QFileInfo(Brevix_API::CsvSidecarPath(m_path)).size() == 0)
        QFile::remove(Brevix_API::CsvSidecarPath(m_path));
    return closed;
}

void StationFileSink::abandon()
{
    if (!m_sink)
        return;
    m_sink->abandon();
    m_sink.reset();
    // The file was made for this download, which never started.
    QFile::remove(m_path);
    if (m_format == QLatin1String("csv"))
        QFile::remove(Brevix_API::CsvSidecarPath(m_path));
}

QString StationFileSink::errorString() const
{
    if (!m_error.isEmpty() || !m_sink)
        return m_error;
    return m_sink->errorString();
}

QString StationFileSink::name() const
{
    return QLatin1Char('"') + (m_path.isEmpty() ? m_dir : m_path) + QLatin1Char('"');
}

// ---------------------------------------------------------------------------------------------

int RunStationWorker(const QString& port, const DownloadOptions& options, const QString& outputDir,
                     const QString& format, Console& console)
{
#ifndef Q_OS_WIN
    // A parent that is gone must not end the download half-way through a line: writes to it
    // fail instead, and the stop that comes with its end closes the file properly.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    FailureTap err(console.err);
    Console worker{console.out, err, false, false, console.interrupted};

    std::optional<DownloadOutcome> outcome;
    QElapsedTimer sinceProgress;
    DownloadHooks hooks;
    hooks.makeSink = [&]() -> std::unique_ptr<formats::SampleSink> {
        QString id;
        if (const int r = Brevix_API::ReadDeviceID(id); r != 0) {
            WriteLine(err, QString::fromUtf8(MessagePrefix) + QStringLiteral("ReadDeviceID failed: ")
                               + Brevix_API::DescribeFailure(r));
            return nullptr;
        }
        SendEvent(console.out, {{QStringLiteral("device_id"), id}});
        return std::make_unique<StationFileSink>(outputDir, format, id, [&console](const QString& path) {
            SendEvent(console.out, {{QStringLiteral("file"), path}});
        });
    };
    hooks.progress = [&](std::int64_t done, std::int64_t total) {
        if (sinceProgress.isValid() && sinceProgress.elapsed() < ProgressIntervalMs)
            return;
        sinceProgress.start();
        SendEvent(console.out,
                  {{QStringLiteral("bytes_read"), qint64(done)}, {QStringLiteral("bytes_expected"), qint64(total)}});
    };
    hooks.finished = [&outcome](const DownloadOutcome& o) { outcome = o; };

    // The download runs on a thread of its own rather than the application's: there the pause
    // before each frame sleeps instead of serving an event loop to the last microsecond. A
    // worker has no events to serve, and eight of them spinning would take a whole processor
    // from the loggers' exchanges.
    int code = ExitFailure;
    const std::unique_ptr<QThread> download(QThread::create([&] {
        code = RunDownload(port, options, {}, format, worker, hooks);
    }));
    download->start();
    download->wait();

    QJsonObject end;
    if (outcome) {
        end.insert(QStringLiteral("result"), ResultText(*outcome));
        end.insert(QStringLiteral("bytes_read"), qint64(outcome->report.bytesRead));
        end.insert(QStringLiteral("bytes_expected"), qint64(outcome->report.bytesExpected));
        end.insert(QStringLiteral("samples"), qint64(outcome->report.samples));
    } else {
        const QString why = err.firstFailure();
        end.insert(QStringLiteral("result"), why.isEmpty() ? QStringLiteral("failed") : why);
    }
    end.insert(QStringLiteral("end"), true);
    SendEvent(console.out, end);
    return code;
}

// ---------------------------------------------------------------------------------------------

int RunStation(const StationRequest& request, Console& console)
{
    const QFileInfo dir(request.outputDir);
    if (!dir.isDir()) {
        WriteLine(console.err, QString::fromUtf8(MessagePrefix)
                                   + QStringLiteral("output failed: \"%1\" is not a folder").arg(request.outputDir));
        return ExitFailure;
    }

    std::vector<StationLogger> loggers(static_cast<std::size_t>(request.ports.size()));
    qsizetype portWidth = 0;
    for (const QString& port : request.ports)
        portWidth = std::max(portWidth, port.size());

    const TerminalSize terminal = StandardErrorSize();
    LiveLines live(console.err, console.errIsTerminal, terminal.columns);
    QEventLoop loop;
    int running = 0;
    int complete = 0;

    // "PORT  ID      12.0 KiB of 24.0 KiB  11.5 KiB/s  0:01 left", one a logger still running.
    const auto rows = [&] {
        qsizetype idWidth = 0;
        for (const StationLogger& logger : loggers)
            idWidth = std::max(idWidth, logger.deviceId ? logger.deviceId->size() : 0);
        QStringList lines;
        for (const StationLogger& logger : loggers) {
            if (logger.over)
                continue;
            QString row = logger.port.leftJustified(portWidth) + QStringLiteral("  ");
            if (!logger.deviceId)
                row += QStringLiteral("connecting");
            else
                row += Printable(*logger.deviceId).leftJustified(idWidth) + QStringLiteral("  ")
                       + FormatProgress(logger.done, logger.total, logger.clock.elapsed() / 1000.0, 0);
            lines << row;
        }
        // Lines drawn again in place must all be on the screen: the cursor cannot go back
        // above its top.
        const qsizetype room = std::max(terminal.rows - 2, 2);
        if (lines.size() > room) {
            const qsizetype more = lines.size() - (room - 1);
            lines.resize(room - 1);
            lines << QStringLiteral("... and %1 more").arg(more);
        }
        return lines;
    };

    const auto finish = [&](StationLogger& logger, const QString& failure) {
        if (logger.over)
            return;
        logger.over = true;
        --running;
        QString result = failure;
        if (result.isEmpty() && logger.end)
            result = logger.end->value(QStringLiteral("result")).toString();
        if (result.isEmpty())
            result = QStringLiteral("failed");
        logger.complete = failure.isEmpty() && result == QLatin1String("complete");
        if (logger.complete)
            ++complete;
        const QJsonObject report = Report(logger, result, logger.clock.elapsed() / 1000.0);
        if (request.json)
            live.above(console.out, QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Compact)));
        else
            live.above(console.out, FinalLine(report));
        live.draw(rows());
        if (running == 0)
            loop.quit();
    };

    const auto readEvents = [&](StationLogger& logger) {
        logger.outPending += logger.process->readAllStandardOutput();
        for (qsizetype end; (end = logger.outPending.indexOf('\n')) >= 0;) {
            const QJsonObject event = QJsonDocument::fromJson(logger.outPending.left(end)).object();
            logger.outPending.remove(0, end + 1);
            if (const QJsonValue id = event.value(QStringLiteral("device_id")); id.isString())
                logger.deviceId = id.toString();
            if (const QJsonValue file = event.value(QStringLiteral("file")); file.isString())
                logger.file = file.toString();
            logger.done = event.value(QStringLiteral("bytes_read")).toInteger(logger.done);
            logger.total = event.value(QStringLiteral("bytes_expected")).toInteger(logger.total);
            if (event.value(QStringLiteral("end")).toBool())
                logger.end = event;
        }
    };

    // A worker's messages are the single download's, with its port in front.
    const auto readMessages = [&](StationLogger& logger, bool all) {
        logger.errPending += logger.process->readAllStandardError();
        if (all && !logger.errPending.isEmpty() && !logger.errPending.endsWith('\n'))
            logger.errPending += '\n';
        for (qsizetype end; (end = logger.errPending.indexOf('\n')) >= 0;) {
            QByteArray line = logger.errPending.left(end);
            logger.errPending.remove(0, end + 1);
            if (line.startsWith(MessagePrefix))
                line.remove(0, MessagePrefix.size());
            live.above(console.err, logger.port + QStringLiteral(": ") + QString::fromUtf8(line));
        }
        live.draw(rows());
    };

    const QString program = QCoreApplication::applicationFilePath();
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
#endif
    for (std::size_t i = 0; i < loggers.size(); ++i) {
        StationLogger& logger = loggers[i];
        logger.port = request.ports.at(static_cast<qsizetype>(i));
        logger.process = std::make_unique<QProcess>();
        QProcess& process = *logger.process;
        process.setProgram(program);
        QStringList args{QStringLiteral("download"),     QStringLiteral("--") + QLatin1String(StationWorkerOption),
                         QStringLiteral("--port"),       logger.port,
                         QStringLiteral("--output-dir"), request.outputDir,
                         QStringLiteral("--format"),     request.format};
        if (request.rescue)
            args << QStringLiteral("--rescue");
        process.setArguments(args);
        process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
        // A worker whose parent is gone (killed outright) stops as on Ctrl+C instead of going on alone.
        process.setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(ExitFailure);
        });
#endif
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&, i] { readEvents(loggers[i]); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&, i] { readMessages(loggers[i], false); });
        QObject::connect(&process, &QProcess::finished, &loop, [&, i](int exitCode, QProcess::ExitStatus status) {
            StationLogger& l = loggers[i];
            readEvents(l);
            readMessages(l, true);
            if (l.end)
                finish(l, {});
            else if (status == QProcess::CrashExit)
                finish(l, QStringLiteral("worker process died"));
            else
                finish(l, QStringLiteral("worker process ended without a result (exit code %1)").arg(exitCode));
        });
        QObject::connect(&process, &QProcess::errorOccurred, &loop, [&, i](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish(loggers[i],
                       QStringLiteral("worker process did not start: %1").arg(loggers[i].process->errorString()));
        });
        ++running;
        logger.clock.start();
        process.start();
    }

    bool stopping = false;
    bool killed = false;
    QElapsedTimer sinceStop;
    QTimer poll;
    poll.setInterval(StopPollMs);
    QElapsedTimer sinceDraw;
    sinceDraw.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!stopping && console.interrupted && console.interrupted()) {
            stopping = true;
            sinceStop.start();
            for (StationLogger& logger : loggers) {
                if (!logger.over)
                    logger.process->terminate();
            }
        }
        if (stopping && !killed && sinceStop.elapsed() > StopGraceMs) {
            killed = true;
            for (StationLogger& logger : loggers) {
                if (!logger.over)
                    logger.process->kill();
            }
        }
        if (sinceDraw.elapsed() >= RedrawIntervalMs) {
            sinceDraw.restart();
            live.draw(rows());
        }
    });
    poll.start();
    if (running > 0)
        loop.exec();
    poll.stop();
    live.clear();

    const int total = static_cast<int>(loggers.size());
    if (complete < total) {
        WriteLine(console.err, QString::fromUtf8(MessagePrefix)
                                   + QStringLiteral("%1 of %2 loggers not complete").arg(total - complete).arg(total));
    }
    auto* out = qobject_cast<QFileDevice*>(&console.out);
    if (out && !out->flush()) {
        WriteLine(console.err, QString::fromUtf8(MessagePrefix)
                                   + QStringLiteral("Cannot write standard output: %1").arg(out->errorString()));
        return ExitFailure;
    }
    return complete == total && !stopping ? ExitOk : ExitFailure;
}

} // namespace kelvane::cli
