// brevix-sim: a simulated logger on a pseudo-terminal, for demos and manual tests.
// Prints the port's path on stdout and serves it until SIGINT or SIGTERM.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "KelvaneVersion.h"
#include "Simulator.h"

namespace {

using kelvane::sim::DeviceTiming;
using kelvane::sim::FaultOptions;
using kelvane::sim::LineOptions;
using kelvane::sim::Simulator;

// Ends the program with status 2 after one line on stderr. std::exit does not run the destructors
// of main's local objects, so a caller that has a running simulator must stop it before calling
// this.
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "brevix-sim: %s\n", qPrintable(message));
    std::exit(2);
}

// Reads an option as an integer and accepts it only within lo to hi, both ends included. An option
// that is neither given nor has a default reads as an empty string, which fails to parse, so
// callers test isSet first for those.
long long number(const QCommandLineParser& p, const QString& name, long long lo, long long hi)
{
    bool ok = false;
    // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, while "010" is octal
    // and gives 8.
    const long long v = p.value(name).toLongLong(&ok, 0);
    if (!ok || v < lo || v > hi)
        fail(QStringLiteral("--%1 wants a number from %2 to %3, not \"%4\"").arg(name).arg(lo).arg(hi).arg(p.value(name)));
    return v;
}

// Floating-point counterpart of number(), with the same inclusive bounds and the same exit on bad
// input.
double real(const QCommandLineParser& p, const QString& name, double lo, double hi)
{
    bool ok = false;
    const double v = p.value(name).toDouble(&ok);
    if (!ok || v < lo || v > hi)
        fail(QStringLiteral("--%1 wants a number from %2 to %3, not \"%4\"").arg(name).arg(lo).arg(hi).arg(p.value(name)));
    return v;
}

// Only a symlink (from an earlier run) is replaced; anything else at that path is left alone.
// Returns an error message, empty on success.
QString makeLink(const QString& link, const QString& target)
{
    // Kept in a variable because the pointer from constData() is used by several system calls
    // below and is valid only while this array lives.
    const QByteArray path = QFile::encodeName(link);
    struct stat st
    {
    };
    // lstat looks at the link itself, where stat would follow it. A link left by an earlier run
    // may point to a port that is gone; stat would report it as absent and symlink would then fail
    // because the name is taken. If lstat fails, symlink below is still tried and reports the
    // reason.
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return QStringLiteral("%1 exists and is not a symbolic link; not replacing it").arg(link);
        // symlink does not overwrite an existing name, so the old link has to go first.
        if (::unlink(path.constData()) != 0)
            return QStringLiteral("cannot remove the old link %1: %2")
                .arg(link, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (::symlink(QFile::encodeName(target).constData(), path.constData()) != 0)
        return QStringLiteral("cannot create the link %1: %2").arg(link, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

// Removes the link only while it still points to this run's port. A second simulator started with
// the same path replaces the link with its own, and that one must survive when this run ends. An
// empty link means that none was asked for.
void removeLink(const QString& link, const QString& target)
{
    // symLinkTarget() returns an absolute path, so the port's path is made absolute as well before
    // the two are compared.
    if (!link.isEmpty() && QFileInfo(link).symLinkTarget() == QFileInfo(target).absoluteFilePath())
        ::unlink(QFile::encodeName(link).constData());
}

} // namespace

// The order is parse, configure, start, link, print. Every option is checked before the port is
// opened, so a bad command line exits without leaving a port or link behind, and the path is
// printed only once both are in place.
int main(int argc, char** argv)
{
    // Block the stop signals before the serving thread exists, so only sigtimedwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask from the thread that creates them. With the signals already
    // blocked, one that arrives while the default handling is restored below stays pending instead
    // of killing the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A shell starts background jobs with SIGINT ignored, and an ignored signal is never
    // delivered to sigtimedwait.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    // Needed for the command-line parser and the application name and version. Its event loop is
    // not run; main waits in its own loop at the end.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevix-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVANE_VERSION));
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Simulated Brevix logger on a pseudo-terminal. Prints the port path on stdout and runs until "
                       "SIGINT/SIGTERM.\nScenarios: ")
        + kelvane::sim::scenarioNames().join(QStringLiteral(", ")));
    p.addHelpOption();
    p.addVersionOption();
    // Supplies the default texts of the timing options, so the help shows the same values that the
    // parser returns when an option is left out.
    const DeviceTiming defaults;
    p.addOptions({
        {QStringLiteral("scenario"), QStringLiteral("Device state to start from (default empty)."),
         QStringLiteral("name"), QStringLiteral("empty")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the generated recordings and signals."), QStringLiteral("n"),
         QStringLiteral("1")},
        {QStringLiteral("link"), QStringLiteral("Also make a symbolic link to the port at this path."),
         QStringLiteral("path")},
        {QStringLiteral("baud"),
         QStringLiteral("Pace the bytes sent like a line at this rate; 0 = unpaced (default 115200)."),
         QStringLiteral("n"), QStringLiteral("115200")},
        {QStringLiteral("latency"), QStringLiteral("Extra delay before every reply in ms."), QStringLiteral("ms"),
         QStringLiteral("0")},
        {QStringLiteral("adapter-latency"),
         QStringLiteral(
             "Model a USB-serial adapter: bytes reach the program in 62-byte packets, and one that is not full waits this many ms."),
         QStringLiteral("ms")},
        {QStringLiteral("tick-rate"), QStringLiteral("Recording ticks per second (real logger 12.5)."),
         QStringLiteral("hz"), QString::number(defaults.tickRateHz)},
        {QStringLiteral("live-interval"), QStringLiteral("Interval of live frames in ms."), QStringLiteral("ms"),
         QString::number(defaults.liveIntervalMs)},
        {QStringLiteral("erase-ms"), QStringLiteral("Duration of the memory erase (command 5)."), QStringLiteral("ms"),
         QString::number(defaults.eraseMs)},
        {QStringLiteral("chip-erase-ms"), QStringLiteral("Duration of the chip erase (command 13)."),
         QStringLiteral("ms"), QString::number(defaults.chipEraseMs)},
        {QStringLiteral("check-ms"), QStringLiteral("Duration of the memory check (command 20)."), QStringLiteral("ms"),
         QString::number(defaults.memoryCheckMs)},
        {QStringLiteral("battery"), QStringLiteral("Raw battery byte (volts = raw / 255 x 4.096)."),
         QStringLiteral("raw")},
        {QStringLiteral("status"), QStringLiteral("Status byte (bit 0: external memory fitted)."), QStringLiteral("byte")},
        {QStringLiteral("noise"), QStringLiteral("Garbage bytes before every reply."), QStringLiteral("n"),
         QStringLiteral("0")},
        {QStringLiteral("drop-reply"), QStringLiteral("Lose the reply to request n (repeatable)."), QStringLiteral("n")},
        {QStringLiteral("nack"), QStringLiteral("Refuse command cmd with a NACK (error byte err, default 3)."),
         QStringLiteral("cmd[:err]")},
        {QStringLiteral("silent-after"), QStringLiteral("Answer nothing after n requests."), QStringLiteral("n")},
        {QStringLiteral("hang-up-after"), QStringLiteral("Close the port after n requests, like an unplugged adapter."),
         QStringLiteral("n")},
        {QStringLiteral("late-reply"),
         QStringLiteral("Hold the reply to request n back by --late-by ms, then send it (repeatable)."),
         QStringLiteral("n")},
        {QStringLiteral("late-by"),
         QStringLiteral("How long a late reply is held (default 1500, past the program's 1000 ms)."),
         QStringLiteral("ms"), QStringLiteral("1500")},
        {QStringLiteral("stray-data"),
         QStringLiteral("Send an unasked data frame (a battery reply) just before the reply to request n (repeatable)."),
         QStringLiteral("n")},
        {QStringLiteral("stray-ack"),
         QStringLiteral("Send an unasked ACK frame just before the reply to request n (repeatable)."),
         QStringLiteral("n")},
        {QStringLiteral("garble"),
         QStringLiteral("Send noise with 0xAA bytes and cut-off frames just before the reply to request n (repeatable)."),
         QStringLiteral("n")},
        {QStringLiteral("stray-frame"),
         QStringLiteral(
             "Send a well-formed frame of command cmd with len bytes of noise (default 1) just before the reply to request n, unless cmd is the reply's own (repeatable)."),
         QStringLiteral("n:cmd[:len]")},
        {QStringLiteral("raw-before"),
         QStringLiteral("Send these bytes (hexadecimal, e.g. AA0344) just before the reply to request n (repeatable)."),
         QStringLiteral("n:hex")},
        {QStringLiteral("truncate-reply"),
         QStringLiteral("Send only the first keep bytes of the reply to request n (repeatable)."),
         QStringLiteral("n:keep")},
        {QStringLiteral("double-reply"), QStringLiteral("Send the reply to request n twice (repeatable)."),
         QStringLiteral("n")},
        {QStringLiteral("garble-reply"),
         QStringLiteral("Invert the byte at offset (default 3) of the reply to request n (repeatable)."),
         QStringLiteral("n[:offset]")},
        {QStringLiteral("babble-after"),
         QStringLiteral("After n requests, send byte (default 0x55) at line speed without end."),
         QStringLiteral("n[:byte]")},
        {QStringLiteral("verbose"), QStringLiteral("Log every request received on stderr.")},
    });
    // Exits by itself for --help, --version and unknown options, so the code below sees only
    // command lines that the parser accepted.
    p.process(app);

    // Empty for an unknown name. The check that follows is what allows the value to be
    // dereferenced when the simulator is built.
    const auto scenario = kelvane::sim::scenarioFromName(p.value(QStringLiteral("scenario")));
    if (!scenario)
        fail(QStringLiteral("unknown scenario \"%1\"; known: %2")
                 .arg(p.value(QStringLiteral("scenario")), kelvane::sim::scenarioNames().join(QStringLiteral(", "))));

    DeviceTiming timing;
    // These options have default texts, so they go through the same range checks whether or not
    // they were given.
    timing.tickRateHz = real(p, QStringLiteral("tick-rate"), 0, 1e6);
    timing.liveIntervalMs = int(number(p, QStringLiteral("live-interval"), 1, 60000));
    timing.eraseMs = int(number(p, QStringLiteral("erase-ms"), 0, 3600000));
    timing.chipEraseMs = int(number(p, QStringLiteral("chip-erase-ms"), 0, 3600000));
    timing.memoryCheckMs = int(number(p, QStringLiteral("check-ms"), 0, 3600000));
    LineOptions line;
    line.baud = int(number(p, QStringLiteral("baud"), 0, 4000000));
    line.latencyMs = int(number(p, QStringLiteral("latency"), 0, 60000));
    // This option has no default text, so without the isSet test a plain run would fail on an
    // empty string. Leaving it out keeps the field's initial value, while an explicit 0 is stored.
    if (p.isSet(QStringLiteral("adapter-latency")))
        line.adapterLatencyMs = int(number(p, QStringLiteral("adapter-latency"), 0, 255));
    FaultOptions faults;
    faults.noiseBytes = int(number(p, QStringLiteral("noise"), 0, 1000));
    // Collects a repeatable option into a set, so order and duplicates do not matter: 5, 2 and 5
    // again give {2, 5}. Requests count from 1, and only decimal is read here, unlike in number().
    const auto requestNumbers = [&p](const QString& option, std::set<int>& into) {
        for (const QString& v : p.values(option)) {
            bool ok = false;
            const int n = v.toInt(&ok);
            if (!ok || n < 1)
                fail(QStringLiteral("--%1 wants a request number from 1, not \"%2\"").arg(option, v));
            into.insert(n);
        }
    };
    requestNumbers(QStringLiteral("drop-reply"), faults.dropReplies);
    requestNumbers(QStringLiteral("late-reply"), faults.lateReplies);
    requestNumbers(QStringLiteral("stray-data"), faults.strayDataBefore);
    requestNumbers(QStringLiteral("stray-ack"), faults.strayAckBefore);
    requestNumbers(QStringLiteral("garble"), faults.garbleBefore);
    faults.lateByMs = int(number(p, QStringLiteral("late-by"), 0, 600000));
    // "n:a[:b]" with numbers (0x... allowed) for the options that name a request and values.
    const auto requestValues = [&p](const QString& option, int minParts, int maxParts) {
        std::vector<std::vector<long long>> all;
        for (const QString& v : p.values(option)) {
            // split() returns at least one part even for an empty string, so numbers[0] below
            // exists whatever was typed. With 2 to 3 parts allowed, "4:0x10:2" gives {4, 16, 2},
            // while "4" is refused.
            const QStringList parts = v.split(QLatin1Char(':'));
            std::vector<long long> numbers;
            bool ok = parts.size() >= minParts && parts.size() <= maxParts;
            for (const QString& part : parts) {
                bool partOk = false;
                numbers.push_back(part.toLongLong(&partOk, 0));
                // The flag only ever goes from true to false, so one bad part rejects the whole
                // value even if later parts parse.
                ok = ok && partOk && numbers.back() >= 0;
            }
            if (!ok || numbers[0] < 1)
                fail(QStringLiteral(
                         "--%1 wants a request number from 1 and %2 to %3 numbers from 0 in all, separated by ':', not \"%4\"")
                         .arg(option)
                         .arg(minParts)
                         .arg(maxParts)
                         .arg(v));
            all.push_back(numbers);
        }
        return all;
    };
    for (const auto& v : requestValues(QStringLiteral("stray-frame"), 2, 3)) {
        if (v[1] > 255 || (v.size() > 2 && v[2] > 251))
            fail(QStringLiteral("--stray-frame wants a command up to 255 and a length up to 251"));
        // Appending lets several frames be queued for one request, in the order given. "7:5:12"
        // adds command 5 with 12 bytes under request 7; "7:5" adds it with 1 byte.
        faults.strayFramesBefore[int(v[0])].push_back({std::uint8_t(v[1]), v.size() > 2 ? int(v[2]) : 1});
    }
    // Parsed apart from requestValues because the second half is a run of hex digits of any
    // length, not a number.
    for (const QString& v : p.values(QStringLiteral("raw-before"))) {
        const qsizetype colon = v.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int n = v.left(colon).toInt(&ok);
        const QByteArray hex = v.mid(colon + 1).toLatin1();
        const QByteArray bytes = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits instead of failing, so a typing error
        // would silently change the bytes. The digits are therefore checked here, and an odd count
        // is refused below.
        const bool hexDigits = std::all_of(hex.begin(), hex.end(),
                                           [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
        if (colon < 0 || !ok || n < 1 || hex.isEmpty() || hex.size() % 2 != 0 || !hexDigits)
            fail(QStringLiteral("--raw-before wants n:hex, not \"%1\"").arg(v));
        // Repeats for one request are joined: "3:AA" followed by "3:0344" sends AA 03 44 before
        // reply 3.
        faults.rawBefore[n] += bytes;
    }
    // Here a repeat for the same request replaces the earlier value. The cap of 1048576 is applied
    // before the conversion, so a huge number still fits an int. A keep of 0 is accepted.
    for (const auto& v : requestValues(QStringLiteral("truncate-reply"), 2, 2))
        faults.truncatedReplies[int(v[0])] = int(std::min<long long>(v[1], 1 << 20));
    requestNumbers(QStringLiteral("double-reply"), faults.doubledReplies);
    for (const auto& v : requestValues(QStringLiteral("garble-reply"), 1, 2))
        faults.garbledReplies[int(v[0])] = v.size() > 1 ? int(std::min<long long>(v[1], 1 << 20)) : 3;
    // There is one setting for the whole run, so a later count overwrites an earlier one. The
    // count starts at 1, as requestValues demands, and is capped at 2^30 to fit an int.
    for (const auto& v : requestValues(QStringLiteral("babble-after"), 1, 2)) {
        if (v.size() > 1 && v[1] > 255)
            fail(QStringLiteral("--babble-after wants a byte up to 255"));
        faults.babbleAfter = int(std::min<long long>(v[0], 1 << 30));
        if (v.size() > 1)
            faults.babbleByte = std::uint8_t(v[1]);
    }
    if (p.isSet(QStringLiteral("nack"))) {
        const QStringList parts = p.value(QStringLiteral("nack")).split(QLatin1Char(':'));
        // ok2 starts true because the error part is optional; without it, nackError keeps its
        // initial value. Both parts accept hex, so "0x0D" names command 13.
        bool ok1 = false, ok2 = true;
        faults.nackCommand = parts.value(0).toInt(&ok1, 0);
        if (parts.size() > 1)
            faults.nackError = std::uint8_t(parts[1].toUInt(&ok2, 0));
        if (!ok1 || !ok2 || parts.size() > 2 || faults.nackCommand < 0 || faults.nackCommand > 255)
            fail(QStringLiteral("--nack wants cmd or cmd:err, not \"%1\"").arg(p.value(QStringLiteral("nack"))));
    }
    // Unlike the request numbers above, 0 is allowed in these two counts. Both fields keep their
    // initial values when the option is absent.
    if (p.isSet(QStringLiteral("silent-after")))
        faults.silentAfter = int(number(p, QStringLiteral("silent-after"), 0, 1 << 30));
    if (p.isSet(QStringLiteral("hang-up-after")))
        faults.hangUpAfter = int(number(p, QStringLiteral("hang-up-after"), 0, 1 << 30));

    // The seed's upper limit is the largest signed 64-bit value because number() works in long
    // long. All settings are made before start(), so the first request already meets them.
    Simulator sim(*scenario, std::uint64_t(number(p, QStringLiteral("seed"), 0, 0x7FFFFFFFFFFFFFFFLL)));
    sim.setTiming(timing);
    sim.setLine(line);
    sim.setFaults(faults);
    // Set only on request, leaving the simulator's own value otherwise. By the formula in the
    // help, a raw 187 stands for about 3.0 V.
    if (p.isSet(QStringLiteral("battery")))
        sim.setBatteryRaw(std::uint8_t(number(p, QStringLiteral("battery"), 0, 255)));
    if (p.isSet(QStringLiteral("status")))
        sim.setStatusByte(std::uint8_t(number(p, QStringLiteral("status"), 0, 255)));

    // An empty path means that starting failed; errorString() then holds the reason.
    const QString port = sim.start();
    if (port.isEmpty())
        fail(sim.errorString());
    const QString link = p.value(QStringLiteral("link"));
    if (!link.isEmpty()) {
        const QString error = makeLink(link, port);
        if (!error.isEmpty()) {
            // fail() exits without destroying sim, so the simulator is stopped by hand first.
            sim.stop();
            fail(error);
        }
    }
    std::printf("%s\n", qPrintable(port));
    // Output to a pipe is held in a buffer, and this process goes on running, so without the flush
    // a program waiting for the path would not get it.
    std::fflush(stdout);

    const bool verbose = p.isSet(QStringLiteral("verbose"));
    // Index of the first request not yet printed. It is kept across passes, so each pass logs only
    // what was added since the last.
    std::size_t logged = 0;
    // 100 ms, in nanoseconds: the longest wait before the log and the hang-up state are looked at
    // again.
    const timespec poll{0, 100 * 1000 * 1000};
    for (;;) {
        // Returns early when a stop signal arrives and -1 when the time runs out, which matches
        // neither signal and lets the pass go on.
        const int sig = sigtimedwait(&stopSignals, nullptr, &poll);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        if (verbose) {
            // Plain auto makes this a local copy, so its size and elements stay fixed while the
            // lines are printed.
            const auto requests = sim.requests();
            for (; logged < requests.size(); ++logged) {
                const auto& r = requests[logged];
                // The temporary arrays made by toHex and toUpper live until the end of this
                // statement, so the pointer is valid during the call. A payload of two bytes
                // prints like "#3 cmd 5 [0A FF]".
                std::fprintf(stderr, "#%d cmd %u [%s]%s\n", r.number, unsigned(r.cmd),
                             r.payload.toHex(' ').toUpper().constData(), r.checksumOk ? "" : " bad checksum");
            }
        }
        // Checked after the logging, so the requests that led up to the hang-up are printed before
        // the loop ends. The exit status is 0 here too.
        if (sim.isHungUp()) {
            std::fprintf(stderr, "brevix-sim: port closed (hang-up fault)\n");
            break;
        }
    }
    // Reached after a stop signal and after a hang-up alike, so both ways out stop the simulator
    // and take the link away.
    sim.stop();
    removeLink(link, port);
    return 0;
}
