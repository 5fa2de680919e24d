#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "PortOpenDiagnosis.h"

namespace kelvane::platform {

/// Where the port check looks. A system has them at "/"; tests point them at fixture trees.
struct SystemRoots
{
    QString sys = QStringLiteral("/sys");
    QString proc = QStringLiteral("/proc");
    QString dev = QStringLiteral("/dev");
    QString etc = QStringLiteral("/etc");
    QString run = QStringLiteral("/run");
    QString usr = QStringLiteral("/usr");
};

/// How much a finding stands in the way. Only a problem makes the check fail.
enum class FindingSeverity
{
    Ok,      ///< checked, nothing wrong
    Note,    ///< worth knowing; changes nothing
    Warning, ///< works, but slower or at risk
    Problem, ///< stands in the way of using the port
};

/// One thing the check found: what, what it means and what to do.
struct DoctorFinding
{
    QString check; ///< which check: "exists", "access", "holders", "modemmanager", "brltty", "latency", "probe", ...
    FindingSeverity severity = FindingSeverity::Ok;
    QString summary;
    QString meaning; ///< empty for Ok findings
    QString remedy;  ///< empty when there is nothing to do
};

/// The USB device an adapter port belongs to, as sysfs (or the udev database) names it.
struct UsbIdentity
{
    QString vendorId;  ///< four hex digits, "0403"
    QString productId; ///< "6001"
    QString manufacturer;
    QString product;
    QString serial;
};

/// What was found about one port.
struct PortCheck
{
    QString port;   ///< as asked for
    QString device; ///< the device node as the system names it ("/dev/ttyUSB0")
    bool exists = false;
    bool pseudoTerminal = false;
    QString driver; ///< empty when sysfs names none
    std::optional<UsbIdentity> usb;
    std::optional<int> latencyTimerMs;
    QList<DoctorFinding> findings;
};

/// The whole check: each port, then what concerns them all.
struct DoctorReport
{
    QList<PortCheck> ports;
    QList<DoctorFinding> system;
    /// Nothing stands in the way: no finding is a problem.
    [[nodiscard]] bool ok() const;
    [[nodiscard]] int count(FindingSeverity severity) const;
};

/// Whether a Brevix answered on a port.
struct ProbeOutcome
{
    bool answered = false;
    QString deviceId;     ///< when it answered
    QString failure;      ///< why not, when it did not
    bool stopped = false; ///< a stop request ended the probe first
};

/// Asks the logger on the device node for its ID; the command-line tool supplies it, so this
/// library needs no protocol.
using PortProbe = std::function<ProbeOutcome(const QString& device)>;

struct DoctorOptions
{
    SystemRoots roots;
    UserIdentity who = UserIdentity::OfThisProcess();
    /// Ports to check (names such as "ttyUSB0" or paths); empty: every serial port sysfs knows.
    QStringList ports;
    /// Runs on each port nothing else stands in the way of; empty: no probe.
    PortProbe probe;
};

/// The serial ports sysfs knows, as device names ("ttyS0", "ttyUSB0"), in text order: every tty
/// with a device behind it, except built-in UART slots without a UART.
QStringList SysfsSerialPorts(const SystemRoots& roots = {});

/// Checks the ports and the system around them. Reads files only, apart from the probe; fast
/// enough for the GUI thread without one.
DoctorReport RunPortDoctor(const DoctorOptions& options);

/// The report for people: each port with its findings, what they mean and what to do, and a
/// closing line.
QString DoctorReportText(const DoctorReport& report);

/// The report for programs: one JSON object (ok, ports with their facts and findings, system).
QByteArray DoctorReportJson(const DoctorReport& report);

} // namespace kelvane::platform
