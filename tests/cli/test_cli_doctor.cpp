// kelvane-cli doctor on this machine's own ports: pseudo-terminals held by another process,
// one the user may not open, a logger answering (or not) on the probe, and /dev/ttyS0.
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "CliProcess.h"
#include "Simulator.h"
#include "BuiltProgram.h"

namespace {

using kelvane::cli::testing::CliResult;
using kelvane::cli::testing::RunCliBinary;
namespace sim = kelvane::sim;

/// Waits for `condition`, looking again every few milliseconds; false when it has not come
/// true within `ms`.
bool WaitFor(const std::function<bool()>& condition, int ms = 10000)
{
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    // The condition is checked before the deadline on each round, so one that is already true
    // succeeds even with `ms` at 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// Whether process `pid` has `path` open.
bool HoldsOpen(qint64 pid, const QString& path)
{
    // Each entry of this directory is a symbolic link named after a descriptor, pointing at what
    // the process has open.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // Only descriptors 0 to 63 are looked at; a port opened under a higher number would be missed.
    for (int fd = 0; fd < 64; ++fd) {
        // An unused descriptor has no link and gives an empty target, so an empty `path` would
        // match the first gap. Callers therefore make sure the slave name is not empty before they
        // come here.
        if (QFile::symLinkTarget(fds + QLatin1Char('/') + QString::number(fd)) == path)
            return true;
    }
    return false;
}

/// A pseudo-terminal whose other end nobody serves; only the master is held here.
class BarePty
{
public:
    BarePty()
    {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can only be opened once it has been granted and unlocked. If any step fails
        // the name stays empty, which each test checks before going on. `ptsname` returns a static
        // buffer, so its text is copied into the QString at once.
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    ~BarePty()
    {
        // Closing the master takes the pseudo-terminal away, so the object has to outlive every
        // run of the tool on its slave.
        if (m_master >= 0)
            ::close(m_master);
    }
    // A copy would close the same descriptor a second time, perhaps after the number has gone to
    // another file.
    BarePty(const BarePty&) = delete;
    BarePty& operator=(const BarePty&) = delete;

    const QString& slave() const { return m_slave; }

private:
    int m_master = -1;
    QString m_slave;
};

QJsonObject ParseReport(const CliResult& r)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(r.out, &error);
    // ASSERT_EQ needs a function returning void, so a parse error is only recorded here. The
    // caller then gets an empty object, whose values read as empty, false or 0.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    return document.object();
}

/// The finding of check `check` about the first port of a JSON report.
QJsonObject PortFinding(const QJsonObject& report, const QString& check)
{
    // Qt answers a missing key or an index past the end with an undefined value, which converts to
    // an empty object or array. A report without ports thus ends in an empty list here, not in a
    // crash.
    const QJsonArray findings =
        report.value(QStringLiteral("ports")).toArray().at(0).toObject().value(QStringLiteral("findings")).toArray();
    for (const QJsonValue& f : findings) {
        if (f.toObject().value(QStringLiteral("check")).toString() == check)
            return f.toObject();
    }
    // A check that is absent gives an empty object. Its severity reads as an empty string, which
    // equals none of "ok", "warning" or "problem", so the comparison in the calling test fails.
    return {};
}

/// The exit code follows the report: 0 when nothing stands in the way.
void ExpectExitFollowsReport(const CliResult& r, const QJsonObject& report)
{
    EXPECT_EQ(r.exitCode, report.value(QStringLiteral("ok")).toBool() ? 0 : 1) << r.out.toStdString();
    // This also catches an empty report: `ok` reads as false while `problems` reads as 0, so the
    // two sides differ even if the exit code was 1.
    EXPECT_EQ(report.value(QStringLiteral("ok")).toBool(), report.value(QStringLiteral("problems")).toInt() == 0);
}

TEST(CliDoctor, NamesTheProcessHoldingAPseudoTerminal)
{
    BarePty pty;
    ASSERT_FALSE(pty.slave().isEmpty());
    QProcess holder;
    // The slave's path travels as `$0`, so the shell needs no quoting of it inside the script.
    // `<>` opens it for reading and writing as standard input, and `exec` puts sleep in the
    // shell's place under the same process ID, which is why the report is expected to name sleep
    // with the `pid` read below.
    holder.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec sleep 60 <>\"$0\""), pty.slave()});
    ASSERT_TRUE(holder.waitForStarted());
    const qint64 pid = holder.processId();
    // A started process has not necessarily reached its redirection yet. Without this wait the
    // tool could look before anyone holds the port.
    ASSERT_TRUE(WaitFor([&] { return HoldsOpen(pid, pty.slave()); }));

    const CliResult r = RunCliBinary({QStringLiteral("doctor"), QStringLiteral("--port"), pty.slave(),
                                      QStringLiteral("--json")});
    // The holder may end only after the tool has run, because the finding depends on a living
    // process.
    holder.kill();
    holder.waitForFinished();
    const QJsonObject report = ParseReport(r);
    const QJsonObject held = PortFinding(report, QStringLiteral("holders"));
    EXPECT_EQ(held.value(QStringLiteral("summary")).toString(),
              QStringLiteral("Process %1 (sleep) holds %2 open.").arg(pid).arg(pty.slave()));
    // The program serving a pseudo-terminal keeps it open too: a warning, not a problem.
    EXPECT_EQ(held.value(QStringLiteral("severity")).toString(), QStringLiteral("warning"));
    EXPECT_TRUE(held.value(QStringLiteral("remedy")).toString().contains(QStringLiteral("(kill %1)").arg(pid)));
    ExpectExitFollowsReport(r, report);
}

TEST(CliDoctor, AMissingPortFailsInTextAndJson)
{
    const QString missing = QStringLiteral("/dev/ttyKelvaneMissing0");
    const CliResult text = RunCliBinary({QStringLiteral("doctor"), QStringLiteral("--port"), missing});
    EXPECT_EQ(text.exitCode, 1);
    // Matching from the very start also fixes the layout: the device stands alone on the first
    // line and its first finding follows, indented by two.
    EXPECT_TRUE(text.out.startsWith("/dev/ttyKelvaneMissing0\n  problem  There is no /dev/ttyKelvaneMissing0.\n"))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("\n           What to do: Plug the adapter in")) << text.out.toStdString();
    EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();

    const CliResult json = RunCliBinary({QStringLiteral("doctor"), QStringLiteral("--port"), missing,
                                         QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 1);
    const QJsonObject report = ParseReport(json);
    EXPECT_FALSE(report.value(QStringLiteral("ok")).toBool());
    const QJsonObject port = report.value(QStringLiteral("ports")).toArray().at(0).toObject();
    EXPECT_EQ(port.value(QStringLiteral("device")).toString(), missing);
    EXPECT_FALSE(port.value(QStringLiteral("exists")).toBool());
    EXPECT_EQ(PortFinding(report, QStringLiteral("exists")).value(QStringLiteral("severity")).toString(),
              QStringLiteral("problem"));

    // Each port given is checked, in the order given.
    const CliResult two = RunCliBinary({QStringLiteral("doctor"), QStringLiteral("--port"), missing,
                                        QStringLiteral("--port"), QStringLiteral("ttyKelvaneMissing1"),
                                        QStringLiteral("--json")});
    EXPECT_EQ(two.exitCode, 1);
    const QJsonArray ports = ParseReport(two).value(QStringLiteral("ports")).toArray();
    // The size has to be exact before the entries are compared. The second port was given as a
    // bare name and is expected back with /dev/ in front.
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports.at(0).toObject().value(QStringLiteral("device")).toString(), missing);
    EXPECT_EQ(ports.at(1).toObject().value(QStringLiteral("device")).toString(),
              QStringLiteral("/dev/ttyKelvaneMissing1"));
}

TEST(CliDoctor, AFreePseudoTerminalHasNothingInTheWay)
{
    BarePty pty;
    ASSERT_FALSE(pty.slave().isEmpty());
    const CliResult r = RunCliBinary({QStringLiteral("doctor"), QStringLiteral("--port"), pty.slave(),
                                      QStringLiteral("--json")});
    const QJsonObject report = ParseReport(r);
    const QJsonObject port = report.value(QStringLiteral("ports")).toArray().at(0).toObject();
    EXPECT_TRUE(port.value(QStringLiteral("pseudo_terminal")).toBool());
    // Only these three checks are expected to be "ok"; whatever else the report says about the
    // port is covered by the exit code rule below.
    for (const char* check : {"exists", "access", "holders"})
        EXPECT_EQ(PortFinding(report, QLatin1String(check)).value(QStringLiteral("severity")).toString(),
                  QStringLiteral("ok"))
            << check;
    ExpectExitFollowsReport(r, report);
}

TEST(CliDoctor, APseudoTerminalOfRootWithMode0600RefusesNobody)
{
    // Both giving the node to root and switching to another user need root rights, so an ordinary
    // run skips the test.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as the user nobody";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv is not installed";
    BarePty pty;
    ASSERT_FALSE(pty.slave().isEmpty());
    const QByteArray node = QFile::encodeName(pty.slave());
    // A group of -1 leaves the group as it is; only the owner is set.
    ASSERT_EQ(::chown(node.constData(), 0, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(node.constData(), 0600), 0);

    QProcess process;
    // The tool is started through setpriv, which changes the user and then runs it. Clearing the
    // supplementary groups matters: one inherited from root could otherwise affect what the tool
    // may open.
    process.start(setpriv,
                  {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                   BuiltProgram(KELVANE_CLI_PATH), QStringLiteral("doctor"), QStringLiteral("--port"), pty.slave()});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(process.waitForFinished(60000));
    // Long lines go on below, indented by 13: joined again, the sentences are whole.
    const QString out =
        QString::fromUtf8(process.readAllStandardOutput()).replace(QStringLiteral("\n             "), QStringLiteral(" "));
    EXPECT_EQ(process.exitCode(), 1) << out.toStdString() << process.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("  problem  You may not read and write %1.\n").arg(pty.slave())))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("What it means: %1 belongs to the user root and the group ").arg(pty.slave())))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral(" with mode crw-------; neither its group nor other users may read and "
                                            "write it.\n")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(
        QStringLiteral("What to do: Ask your administrator for read and write access to %1.\n").arg(pty.slave())))
        << out.toStdString();
    // This test runs as root: nobody cannot see what it holds open, and is told so.
    EXPECT_TRUE(out.contains(QStringLiteral("processes of other users could not be looked at."))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Run the check as root (sudo kelvane-cli doctor) to see every process.")));
}

TEST(CliDoctor, BuiltInSerialPortWherePresent)
{
    const QString port = QStringLiteral("/dev/ttyS0");
    if (!QFileInfo::exists(port))
        GTEST_SKIP() << "this machine has no /dev/ttyS0";
    const CliResult r = RunCliBinary({QStringLiteral("doctor"), QStringLiteral("--port"), port, QStringLiteral("--json")});
    const QJsonObject report = ParseReport(r);
    const QJsonObject checked = report.value(QStringLiteral("ports")).toArray().at(0).toObject();
    EXPECT_EQ(checked.value(QStringLiteral("device")).toString(), port);
    EXPECT_TRUE(checked.value(QStringLiteral("exists")).toBool());
    EXPECT_FALSE(checked.value(QStringLiteral("pseudo_terminal")).toBool());
    // The driver name is only demanded where sysfs lists a device behind the port; the node in
    // /dev can exist without one.
    if (QFileInfo::exists(QStringLiteral("/sys/class/tty/ttyS0/device"))) {
        EXPECT_FALSE(checked.value(QStringLiteral("driver")).toString().isEmpty());
    }
    // The expected verdict is worked out with the rights of the user running the test, which the
    // tool shares, so the test holds for root and for ordinary users. Reading and writing must
    // both be allowed.
    const bool mayOpen = ::access("/dev/ttyS0", R_OK | W_OK) == 0;
    EXPECT_EQ(PortFinding(report, QStringLiteral("access")).value(QStringLiteral("severity")).toString(),
              mayOpen ? QStringLiteral("ok") : QStringLiteral("problem"));
    ExpectExitFollowsReport(r, report);
}

TEST(CliDoctor, ProbeHearsTheSimulatedLogger)
{
    sim::Simulator simulator{sim::Scenario::Stored};
    const QString port = simulator.start();
    ASSERT_FALSE(port.isEmpty());
    const CliResult r = RunCliBinary({QStringLiteral("doctor"), QStringLiteral("--port"), port,
                                      QStringLiteral("--probe"), QStringLiteral("--json")});
    // The simulator has to keep serving the port until the tool has returned, or there would be
    // nobody to answer the probe.
    simulator.stop();
    const QJsonObject report = ParseReport(r);
    const QJsonObject probe = PortFinding(report, QStringLiteral("probe"));
    EXPECT_EQ(probe.value(QStringLiteral("severity")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(probe.value(QStringLiteral("summary")).toString(),
              QStringLiteral("A Brevix answered on %1: device ID BRX-2417.").arg(port));
    ExpectExitFollowsReport(r, report);
}

TEST(CliDoctor, ProbeOfASilentPortFailsOrStopsOnRequest)
{
    BarePty pty;
    ASSERT_FALSE(pty.slave().isEmpty());
    // The master is open but nothing reads or writes it, so the slave can be opened and the
    // request simply gets no reply.
    const CliResult r = RunCliBinary({QStringLiteral("doctor"), QStringLiteral("--port"), pty.slave(),
                                      QStringLiteral("--probe")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("  problem  No Brevix answered ReadDeviceID on %1.\n").arg(pty.slave()).toUtf8()))
        << r.out.toStdString();

    // A stop request while the tool waits for the logger ends it at once, and says so.
    QProcess process;
    process.start(BuiltProgram(KELVANE_CLI_PATH),
                  {QStringLiteral("doctor"), QStringLiteral("--port"), pty.slave(), QStringLiteral("--probe")});
    ASSERT_TRUE(process.waitForStarted());
    // The signal must not come before the port is open: sent earlier, it would end the tool during
    // its start-up and not during the probe.
    ASSERT_TRUE(WaitFor([&] { return HoldsOpen(process.processId(), pty.slave()); }));
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    // A process killed by SIGTERM's default action would count as a crash exit. A normal exit
    // shows that the tool caught the request and left by itself.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_TRUE(
        out.contains(QStringLiteral("The probe of %1 was stopped before a logger answered.").arg(pty.slave()).toUtf8()))
        << out.toStdString();
}

// Each parameter is one whole command line without the program name. The fixture needs no state of
// its own.
class CliDoctorUsage : public ::testing::TestWithParam<std::vector<const char*>>
{
};

TEST_P(CliDoctorUsage, WrongCommandLinesExitWith2)
{
    QStringList arguments;
    for (const char* a : GetParam())
        arguments << QString::fromUtf8(a);
    const CliResult r = RunCliBinary(arguments);
    // Code 2 keeps a wrong command line apart from code 1, which the tests above expect for a
    // problem found. The message goes to standard error, and standard output stays empty so that a
    // script reading it gets no half report.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("kelvane-cli: ")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

// The cases cover options doctor does not take, an empty port name, a stray argument, and the
// reverse: `--json` and `--probe` given to commands other than doctor.
INSTANTIATE_TEST_SUITE_P(CommandLines, CliDoctorUsage,
                         ::testing::Values(std::vector<const char*>{"doctor", "--rescue"},
                                           std::vector<const char*>{"doctor", "--output", "x.txt"},
                                           std::vector<const char*>{"doctor", "--port="},
                                           std::vector<const char*>{"doctor", "extra"},
                                           std::vector<const char*>{"ports", "--json"},
                                           std::vector<const char*>{"--port", "/dev/null", "info", "--probe"}));

} // namespace
