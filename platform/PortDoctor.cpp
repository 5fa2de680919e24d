/*
 * Finds out why a serial port may not work and says what to do about it. RunPortDoctor resolves
 * the port names, reads the process table once for all of them, then lets checkPort gather the
 * facts on each port from the dev, sys, proc and udev trees and turn them into findings with a
 * severity. Names must be resolved before the process scan, because the scan records holders only
 * for the devices it is given. Findings about the machine as a whole are added last. The finished
 * report is rendered as wrapped text or as JSON, and its severity counts decide the verdict in
 * both. The remedies are text for the user; none is carried out here.
 */
#include "PortDoctor.h"

#include <algorithm>
#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "AdapterLatency.h"

#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvane::platform {

namespace {

// The time a 64-byte block's request and reply take on the line at 115200 baud; an adapter's
// latency timer adds to every block.
constexpr double BlockLineMs = 8.4;

// Compared exactly with the command name in /proc, which Linux cuts to 15 characters; both process
// names here are short enough to appear whole.
const QString ModemManagerName = QStringLiteral("ModemManager");
const QString BrailleName = QStringLiteral("brltty");
// Written as sysfs writes it: four lower-case hex digits without "0x".
const QString Ch34xVendor = QStringLiteral("1a86");

// Returns the text without its final newline. A file that is missing or unreadable gives the same
// empty string as an empty one, so callers treat empty as "not known". The cap of 4096 bytes is
// ample for the one-line attributes read here.
QString readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// Leaving out the last two arguments makes a finding without explanation or advice, and the text
// report then prints its summary line only.
DoctorFinding finding(const QString& check, FindingSeverity severity, const QString& summary,
                      const QString& meaning = {}, const QString& remedy = {})
{
    return DoctorFinding{check, severity, summary, meaning, remedy};
}

// ---- processes ----------------------------------------------------------------------------

/// What /proc tells about the running processes, read once for all ports.
struct ProcessScan
{
    std::map<long long, QString> names;            ///< pid -> command name
    std::map<QString, QList<long long>> openFiles; ///< device path -> pids that hold it open
    int hidden = 0;                                ///< processes whose open files could not be read

    // Sees processes of other users too: names are recorded even where the open files are hidden.
    // The whole name must match, case included.
    bool running(const QString& name) const
    {
        return std::any_of(names.begin(), names.end(), [&](const auto& entry) { return entry.second == name; });
    }
};

// Walks the numbered directories of procRoot and compares the targets of each process's descriptor
// links with `devices`. Those must be names as the kernel shows them ("/dev/ttyUSB0"), not links
// and not paths below another dev root, or no holder is found. On systems that are not Unix the
// result is empty.
ProcessScan scanProcesses(const QString& procRoot, const QStringList& devices)
{
    ProcessScan scan;
#if defined(Q_OS_UNIX)
    const QStringList pids = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : pids) {
        bool isPid = false;
        // Only process directories have a number for a name; "self", "sys" and the like fail the
        // conversion.
        const long long pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString base = procRoot + QLatin1Char('/') + entry;
        // Empty when the process ended since the listing; holderFinding shows such a name as "?".
        scan.names[pid] = readSmallFile(base + QStringLiteral("/comm"));
        // Without devices only the names matter, for the ModemManager and brltty checks, so the
        // slow walk through the descriptors is saved. `hidden` then stays 0.
        if (devices.isEmpty())
            continue;
        const QByteArray fdDir = QFile::encodeName(base + QStringLiteral("/fd"));
        DIR* dir = opendir(fdDir.constData());
        // errno still belongs to opendir here; a call put in between could change it.
        if (!dir) {
            // A process that ended meanwhile is no loss; one of another user is not visible.
            if (errno == EACCES || errno == EPERM)
                ++scan.hidden;
            continue;
        }
        while (const dirent* fd = readdir(dir)) {
            // Skips "." and "..", the two entries that are not descriptors.
            if (fd->d_name[0] == '.')
                continue;
            char target[512];
            // Resolved relative to the open directory, so no path has to be built for each
            // descriptor. readlinkat writes no terminator, which is why its length is passed on
            // below.
            const ssize_t length = readlinkat(dirfd(dir), fd->d_name, target, sizeof(target) - 1);
            // The descriptor may have been closed since the directory was read.
            if (length <= 0)
                continue;
            const QString path = QFile::decodeName(QByteArray(target, static_cast<int>(length)));
            // Sockets and pipes have targets such as "socket:[123]" and drop out here.
            if (devices.contains(path)) {
                QList<long long>& holders = scan.openFiles[path];
                // A process may hold a device through several descriptors; it is listed once.
                if (!holders.contains(pid))
                    holders << pid;
            }
        }
        // This closes the descriptor from dirfd as well, which must not be closed separately.
        closedir(dir);
    }
#else
    Q_UNUSED(procRoot);
    Q_UNUSED(devices);
#endif
    return scan;
}

// ---- sysfs and udev -----------------------------------------------------------------------

/// Where a port's node is in the dev root and what the system calls it.
struct PortNode
{
    QString path;   ///< the node itself (under the dev root)
    QString device; ///< the name the system knows ("/dev/ttyUSB0"), as /proc shows it
    QString name;   ///< "ttyUSB0"
};

// Accepts a bare name, a path under /dev or any other path. With the dev root "/tmp/t/dev", both
// "ttyUSB0" and "/dev/ttyUSB0" become "/tmp/t/dev/ttyUSB0" for access to the node, while `device`
// is turned back into "/dev/ttyUSB0" for messages and for the match with the process scan.
PortNode locate(const QString& port, const SystemRoots& roots)
{
    QString path = port;
    if (!path.contains(QLatin1Char('/')))
        path = roots.dev + QLatin1Char('/') + port;
    else if (roots.dev != QLatin1String("/dev") && path.startsWith(QLatin1String("/dev/")))
        path = roots.dev + path.mid(4);
    // A link (by-id, the simulator's) leads to the node the system knows.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a node that does not exist. The plain path is kept then, so
    // that the report can name what is missing.
    const QString node = canonical.isEmpty() ? path : canonical;
    const QString devPrefix = roots.dev + QLatin1Char('/');
    PortNode result;
    result.path = node;
    // A node outside the dev root keeps its full path as its device name.
    result.device = node.startsWith(devPrefix) ? QStringLiteral("/dev/") + node.mid(devPrefix.size()) : node;
    result.name = QFileInfo(node).fileName();
    return result;
}

/// The properties the udev database holds for a device ("E:KEY=VALUE" lines).
std::map<QString, QString> udevProperties(const QString& runRoot, const QString& majorMinor)
{
    std::map<QString, QString> properties;
    if (majorMinor.isEmpty())
        return properties;
    // The database names its file for a character device by the letter c and the numbers, such as
    // "c188:0".
    QFile file(runRoot + QStringLiteral("/udev/data/c") + majorMinor);
    if (!file.open(QIODevice::ReadOnly))
        return properties;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("E:"))
            continue;
        const int equals = line.indexOf('=');
        // The key starts at index 2, so an "=" there means an empty key and -1 means none.
        // "E:ID_MM_DEVICE_IGNORE=1" has it at 21: the key is the 19 characters from 2, the value
        // is "1". Only the first "=" splits; later ones belong to the value.
        if (equals > 2)
            properties[QString::fromUtf8(line.mid(2, equals - 2))] = QString::fromUtf8(line.mid(equals + 1));
    }
    return properties;
}

/// The driver of the port's device: the first one above it that is not the serial core's own.
QString driverOf(const QString& deviceDir, const QString& sysRoot)
{
    // The class entry's "device" is a link; only its real path has parents that are the devices
    // above it.
    QString dir = QFileInfo(deviceDir).canonicalFilePath();
    // Looks at the device itself and at most three directories above it, and stops on leaving the
    // sys tree.
    for (int level = 0; level < 4 && !dir.isEmpty() && dir.startsWith(sysRoot); ++level) {
        const QFileInfo driver(dir + QStringLiteral("/driver"));
        const QString subsystem = QFileInfo(QFileInfo(dir + QStringLiteral("/subsystem")).symLinkTarget()).fileName();
        // Newer kernels put devices of the serial core, on the bus "serial-base", between the port
        // and its hardware. They have drivers of their own, which would hide the one the user
        // needs to know. The name is the last part of the link, as in ".../drivers/ftdi_sio".
        if (driver.isSymLink() && subsystem != QLatin1String("serial-base"))
            return QFileInfo(driver.symLinkTarget()).fileName();
        dir = QFileInfo(dir).path();
    }
    return {};
}

/// The USB device above a port's device, if it has one.
QString usbDeviceDir(const QString& deviceDir, const QString& sysRoot)
{
    QString dir = QFileInfo(deviceDir).canonicalFilePath();
    // Climbs from the port to the nearest directory with an idVendor file. For
    // ".../1-1/1-1:1.0/ttyUSB0" that is the third one looked at, "1-1", since the interface
    // "1-1:1.0" has none. Taking the nearest matters: a hub further up has an idVendor too.
    for (int level = 0; level < 6 && !dir.isEmpty() && dir.startsWith(sysRoot); ++level) {
        if (QFileInfo::exists(dir + QStringLiteral("/idVendor")))
            return dir;
        dir = QFileInfo(dir).path();
    }
    return {};
}

// Prefers what the adapter says of itself and fills a missing manufacturer or product name from
// udev's hardware database. A missing serial number stays empty, as nothing else can supply it.
UsbIdentity readUsb(const QString& dir, const std::map<QString, QString>& udev)
{
    const auto fromUdev = [&](const char* key) {
        const auto it = udev.find(QLatin1String(key));
        return it == udev.end() ? QString() : it->second;
    };
    UsbIdentity usb;
    usb.vendorId = readSmallFile(dir + QStringLiteral("/idVendor"));
    usb.productId = readSmallFile(dir + QStringLiteral("/idProduct"));
    usb.manufacturer = readSmallFile(dir + QStringLiteral("/manufacturer"));
    usb.product = readSmallFile(dir + QStringLiteral("/product"));
    usb.serial = readSmallFile(dir + QStringLiteral("/serial"));
    if (usb.manufacturer.isEmpty())
        usb.manufacturer = fromUdev("ID_VENDOR_FROM_DATABASE");
    if (usb.product.isEmpty())
        usb.product = fromUdev("ID_MODEL_FROM_DATABASE");
    return usb;
}

/// Whether a directory below `dir` (a few levels down) is a tty: a USB device with a serial port.
bool hasTty(const QString& dir, int depth)
{
    // Links must be left out: sysfs directories link to their bus, driver and parents, and
    // following them would lead out of this device, possibly to another one's tty.
    const QStringList entries = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& entry : entries) {
        if (entry.startsWith(QLatin1String("tty")))
            return true;
        // `depth` is the number of further levels allowed: 0 looks at the entries of `dir` only, 2
        // reaches three levels below it.
        if (depth > 0 && hasTty(dir + QLatin1Char('/') + entry, depth - 1))
            return true;
    }
    return false;
}

// ---- the checks ---------------------------------------------------------------------------

QString whoText(const UserIdentity& who)
{
    // Without a known name the number stands in, as "user 1000".
    return who.userName.isEmpty() ? QStringLiteral("user %1").arg(who.uid) : who.userName;
}

// Turns the access facts into one finding. A refusal is a Problem, and so also keeps checkPort
// from probing the port.
DoctorFinding accessFinding(const PortNode& node, const DeviceAccess& access, const UserIdentity& who)
{
    if (access.readWrite)
        return finding(QStringLiteral("access"), FindingSeverity::Ok,
                       QStringLiteral("You may read and write %1.").arg(node.device));
    QString meaning = QStringLiteral("%1 belongs to the user %2 and the group %3 with mode %4")
                          .arg(node.device, access.owner, access.group.isEmpty() ? QStringLiteral("?") : access.group,
                               ModeText(access.mode));
    // The order of the cases matters. First come those where joining the group cannot help, then
    // the user who has the group and is refused all the same. Only after that does the entry in
    // the group file mean "joined after logging in", because a process that already has the group
    // was dealt with before.
    if (access.group.isEmpty() || !access.groupMayReadWrite)
        meaning += QStringLiteral("; neither its group nor other users may read and write it.");
    else if (access.groupIsRoot)
        meaning += QStringLiteral("; only the superuser's group may read and write it, and that is no group to join.");
    else if (access.processInGroup)
        meaning += QStringLiteral("; you have the group %1, which may read and write it, yet the system refuses: an "
                                  "access list or a security policy stands in the way.")
                       .arg(access.group);
    else if (access.userInGroupFile)
        meaning += QStringLiteral("; the group %1 may read and write it, and %2 joined it after logging in: a program "
                                  "has the groups of the log-in it was started from.")
                       .arg(access.group, whoText(who));
    else
        meaning += QStringLiteral("; the group %1 may read and write it, and %2 is not in that group.")
                       .arg(access.group, whoText(who));
    return finding(QStringLiteral("access"), FindingSeverity::Problem,
                   QStringLiteral("You may not read and write %1.").arg(node.device), meaning,
                   PermissionAdvice(node.device, access) + QLatin1Char('.'));
}

// Sorts the processes that hold the port into this program and others; only others count against
// the port. For an ordinary port they are a Problem and keep the probe from running, for a
// pseudo-terminal a Warning, which lets it run.
DoctorFinding holderFinding(const PortNode& node, bool pseudoTerminal, const ProcessScan& scan, const UserIdentity& who)
{
    QList<long long> others;
    bool self = false;
    // The scan is keyed by the system's name for the device, so `node.path` would not match under
    // another dev root.
    const auto it = scan.openFiles.find(node.device);
    if (it != scan.openFiles.end()) {
        for (const long long pid : it->second) {
            if (pid == who.pid)
                self = true;
            else
                others << pid;
        }
    }
    if (others.isEmpty()) {
        if (self)
            return finding(
                QStringLiteral("holders"), FindingSeverity::Note,
                QStringLiteral("This program has %1 open (it is connected to it); no other process has.").arg(node.device));
        // If some processes could not be looked into, the sentence claims no more than what was
        // visible to this user.
        return finding(QStringLiteral("holders"), FindingSeverity::Ok,
                       scan.hidden > 0 && who.uid != 0
                           ? QStringLiteral("No other process that you may look at holds %1 open.").arg(node.device)
                           : QStringLiteral("No other process holds %1 open.").arg(node.device));
    }
    QStringList named;
    QStringList commands;
    QStringList pids;
    for (const long long pid : others) {
        const auto name = scan.names.find(pid);
        const QString command = name == scan.names.end() || name->second.isEmpty() ? QStringLiteral("?") : name->second;
        // The number goes in first and the command last, so a "%1" in a command name is not taken
        // for a place to fill. The result reads "812 (socat)".
        named << QStringLiteral("%1 (%2)").arg(pid).arg(command);
        // Commands are named once, process ids all: two python3 processes 10 and 11 give "Close
        // python3, or end them (kill 10 11)".
        if (!commands.contains(command))
            commands << command;
        pids << QString::number(pid);
    }
    const QString summary =
        others.size() == 1
            ? QStringLiteral("Process %1 holds %2 open.").arg(named.first(), node.device)
            : QStringLiteral("Processes %1 hold %2 open.").arg(named.join(QStringLiteral(", ")), node.device);
    const QString remedy = (others.size() == 1 ? QStringLiteral("Close %1, or end it (kill %2), then try again.")
                                               : QStringLiteral("Close %1, or end them (kill %2), then try again."))
                               .arg(commands.join(QStringLiteral(", ")), pids.join(QLatin1Char(' ')));
    const QString oneConversation = QStringLiteral("A serial port carries one conversation: a second program on it "
                                                   "takes replies meant for the other, and the connection fails or "
                                                   "reads garbage.");
    // The program that serves a pseudo-terminal (a simulator, socat) usually keeps this end open
    // as well, so that it does not hang up between two users: that is no fault.
    if (pseudoTerminal)
        return finding(QStringLiteral("holders"), FindingSeverity::Warning, summary,
                       QStringLiteral("The program serving the other end of a pseudo-terminal often keeps it open too. ")
                           + oneConversation,
                       (others.size() == 1 ? QStringLiteral("If %1 does not serve the other end, close it or end it "
                                                            "(kill %2), then try again.")
                                           : QStringLiteral("Those of %1 that do not serve the other end: close them or "
                                                            "end them (kill %2), then try again."))
                           .arg(commands.join(QStringLiteral(", ")), pids.join(QLatin1Char(' '))));
    return finding(QStringLiteral("holders"), FindingSeverity::Problem, summary, oneConversation, remedy);
}

// Called only for a USB port while ModemManager runs, so the open question is whether udev tells
// it to keep off.
DoctorFinding modemManagerFinding(const PortNode& node, const std::map<QString, QString>& udev, bool udevKnown)
{
    const auto ignore = udev.find(QStringLiteral("ID_MM_DEVICE_IGNORE"));
    // Only the value "1" counts as ignored; any other value leads to the warning.
    if (ignore != udev.end() && ignore->second == QLatin1String("1"))
        return finding(
            QStringLiteral("modemmanager"), FindingSeverity::Ok,
            QStringLiteral("ModemManager is running and leaves %1 alone (ID_MM_DEVICE_IGNORE).").arg(node.device));
    // An unreadable database does not change the severity; it adds a sentence saying that the
    // answer is unknown.
    return finding(
        QStringLiteral("modemmanager"), FindingSeverity::Warning,
        QStringLiteral("ModemManager is running and may probe %1.").arg(node.device),
        (udevKnown ? QString()
                   : QStringLiteral("The udev database could not be read, so whether it ignores the port is not known. "))
            + QStringLiteral("When an adapter appears, ModemManager sends modem commands to it for some seconds and "
                             "holds it open meanwhile: a connection made then fails, and the logger receives bytes it "
                             "does not expect."),
        QStringLiteral("If no modem is used, stop it (sudo systemctl disable --now ModemManager); otherwise give the "
                       "adapter the udev property ID_MM_DEVICE_IGNORE=1 with a udev rule, then plug it in again."));
}

DoctorFinding latencyFinding(const PortNode& node, int ms)
{
    if (ms <= LatencyTimerGoodMs)
        return finding(QStringLiteral("latency"), FindingSeverity::Ok,
                       QStringLiteral("The adapter's latency timer is %1 ms.").arg(ms));
    // Compares the time of a block with and without the wait. A timer of 16 ms gives (8.4 + 16) /
    // 8.4, shown as "2.9 times". This is the upper bound the text speaks of, as the timer is the
    // longest wait.
    const double factor = (BlockLineMs + ms) / BlockLineMs;
    return finding(QStringLiteral("latency"), FindingSeverity::Warning,
                   QStringLiteral("The adapter's latency timer is %1 ms.").arg(ms),
                   QStringLiteral("The adapter holds back a reply that does not fill a USB packet for up to %1 ms; each "
                                  "block of a download waits that long on top of its %2 ms on the line, so a download "
                                  "takes up to %3 times as long as the line needs.")
                       .arg(ms)
                       .arg(BlockLineMs, 0, 'f', 1)
                       .arg(factor, 0, 'f', 1),
                   QStringLiteral("Set it to 1 ms with a udev rule for this adapter (the manual shows one under \"Slow "
                                  "downloads on a USB-serial adapter\"), or until the adapter is plugged in again: echo 1 "
                                  "| sudo tee /sys/bus/usb-serial/devices/%1/latency_timer")
                       .arg(node.name));
}

// Tests `stopped` before it uses the failure text: an interrupted probe says nothing about the
// port, so it must not be reported as silence. It is a Problem all the same, and the report is
// then not ok.
DoctorFinding probeFinding(const PortNode& node, const ProbeOutcome& outcome)
{
    if (outcome.answered)
        return finding(QStringLiteral("probe"), FindingSeverity::Ok,
                       QStringLiteral("A Brevix answered on %1: device ID %2.").arg(node.device, outcome.deviceId));
    if (outcome.stopped)
        return finding(QStringLiteral("probe"), FindingSeverity::Problem,
                       QStringLiteral("The probe of %1 was stopped before a logger answered.").arg(node.device),
                       QStringLiteral("Whether a Brevix is on this port is not known."),
                       QStringLiteral("Run the check again and let it finish."));
    return finding(QStringLiteral("probe"), FindingSeverity::Problem,
                   QStringLiteral("No Brevix answered ReadDeviceID on %1.").arg(node.device),
                   QStringLiteral("The port opened, but nothing replied as a Brevix does (%1): the logger is not on "
                                  "this port, is not connected or powered, or another device is.")
                       .arg(outcome.failure),
                   QStringLiteral("Check the cable and the logger's battery, and that this is the adapter the logger "
                                  "is connected to."));
}

// Collects the facts on one port first and judges them afterwards, in the order in which the
// report shows them. `scan` and `modemManager` are shared by all ports and must come from a scan
// that was given this port's device name.
PortCheck checkPort(const QString& port, const DoctorOptions& options, const ProcessScan& scan, bool modemManager)
{
    const SystemRoots& roots = options.roots;
    const PortNode node = locate(port, roots);
    PortCheck check;
    check.port = port;
    check.device = node.device;
    // Tested on the resolved name, so a link that leads to a pseudo-terminal counts as one.
    check.pseudoTerminal = node.device.startsWith(QLatin1String("/dev/pts/"));

    const DeviceAccess access = InspectDevice(node.path, options.who, roots.etc);
    check.exists = access.exists;
    // Every later check needs the node, so this finding stands alone and driver, USB identity and
    // latency stay unset.
    if (!access.exists) {
        check.findings << finding(QStringLiteral("exists"), FindingSeverity::Problem,
                                  QStringLiteral("There is no %1.").arg(node.device),
                                  QStringLiteral("The system has no such port: the adapter is not plugged in, its "
                                                 "driver did not take it, or the name is wrong."),
                                  QStringLiteral("Plug the adapter in and check the name (kelvane-cli ports lists the "
                                                 "ports); if it does not show, the system log (sudo dmesg) tells what "
                                                 "happened when it was plugged in."));
        return check;
    }
    check.findings << finding(QStringLiteral("exists"), FindingSeverity::Ok,
                              QStringLiteral("%1 exists.").arg(node.device));

    const QString classDir = roots.sys + QStringLiteral("/class/tty/") + node.name;
    const QString deviceDir = classDir + QStringLiteral("/device");
    // Pseudo-terminals and ports without hardware behind them have no "device" entry. The sysfs
    // facts then stay empty, and the checks that depend on them are left out.
    const bool inSysfs = !check.pseudoTerminal && QFileInfo::exists(deviceDir);
    std::map<QString, QString> udev;
    bool udevKnown = false;
    if (inSysfs) {
        check.driver = driverOf(deviceDir, roots.sys);
        // Holds the device numbers as "188:0", the form the udev database uses in its file names.
        const QString majorMinor = readSmallFile(classDir + QStringLiteral("/dev"));
        // Kept apart from the properties themselves: an empty map alone could not tell a device
        // without properties from a database that is not there.
        udevKnown = QFileInfo::exists(roots.run + QStringLiteral("/udev/data/c") + majorMinor);
        udev = udevProperties(roots.run, majorMinor);
        if (const QString usb = usbDeviceDir(deviceDir, roots.sys); !usb.isEmpty())
            check.usb = readUsb(usb, udev);
        // Empty for a port without such a timer, and the latency check below is then skipped.
        check.latencyTimerMs = ReadLatencyTimerMs(node.name, roots.sys);
    }

    check.findings << accessFinding(node, access, options.who);
    check.findings << holderFinding(node, check.pseudoTerminal, scan, options.who);
    // Ports that are not USB get no word about ModemManager, even while it runs.
    if (check.usb && modemManager)
        check.findings << modemManagerFinding(node, udev, udevKnown);
    if (check.latencyTimerMs)
        check.findings << latencyFinding(node, *check.latencyTimerMs);

    if (options.probe) {
        // Must come after all other checks, since it goes by their findings. Warnings and notes do
        // not hold the probe back; a single Problem does.
        const bool clear = std::none_of(check.findings.begin(), check.findings.end(),
                                        [](const DoctorFinding& f) { return f.severity == FindingSeverity::Problem; });
        // The probe gets the system's name of the device, not the path under the dev root.
        if (clear)
            check.findings << probeFinding(node, options.probe(node.device));
        else
            check.findings << finding(QStringLiteral("probe"), FindingSeverity::Note,
                                      QStringLiteral("The logger was not asked: a problem above stands in the way."));
    }
    return check;
}

/// brltty takes CH34x adapters for braille displays: their port vanishes as soon as it appears.
QList<DoctorFinding> brailleFindings(const SystemRoots& roots, const ProcessScan& scan)
{
    const QString usbDevices = roots.sys + QStringLiteral("/bus/usb/devices");
    int adapters = 0;
    int withoutPort = 0;
    // The entries here are links to the real device directories; QDir::Dirs keeps links that lead
    // to a directory.
    const QStringList entries = QDir(usbDevices).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QString dir = usbDevices + QLatin1Char('/') + entry;
        // Interfaces such as "1-1:1.0" are listed here as well. They have no idVendor, read as
        // empty and drop out.
        if (readSmallFile(dir + QStringLiteral("/idVendor")) != Ch34xVendor)
            continue;
        ++adapters;
        // The port of a USB adapter sits at "1-1:1.0/ttyUSB0" below its device, two levels down,
        // within the three that a depth of 2 covers.
        if (!hasTty(QFileInfo(dir).canonicalFilePath(), 2))
            ++withoutPort;
    }
    if (adapters == 0)
        return {};
    // Any one sign is enough. The files count even when the program is not running now, because
    // the advice is also about the next time the adapter is plugged in.
    const bool installed = scan.running(BrailleName) || QFileInfo::exists(roots.usr + QStringLiteral("/bin/brltty"))
                           || QFileInfo::exists(roots.usr + QStringLiteral("/sbin/brltty"))
                           || QFileInfo::exists(roots.etc + QStringLiteral("/brltty.conf"));
    if (!installed)
        return {};
    const QString remedy = QStringLiteral("If no braille display is used, remove brltty (on Debian and Ubuntu: sudo "
                                          "apt remove brltty), then unplug the adapter and plug it in again.");
    // One adapter without a port is enough: with two plugged in and one working, this is still a
    // Problem.
    if (withoutPort > 0)
        return {finding(QStringLiteral("brltty"), FindingSeverity::Problem,
                        QStringLiteral("brltty is installed and a CH34x adapter (USB vendor 1a86) has no serial port."),
                        QStringLiteral("brltty takes CH34x adapters for braille displays and claims them as they are "
                                       "plugged in: the adapter's serial port disappears at once."),
                        remedy)};
    return {finding(QStringLiteral("brltty"), FindingSeverity::Warning,
                    QStringLiteral("brltty is installed and a CH34x adapter (USB vendor 1a86) is plugged in."),
                    QStringLiteral("brltty takes CH34x adapters for braille displays and may claim this one when it "
                                   "is plugged in again: its serial port then disappears."),
                    remedy)};
}

// These words appear in the text report and as JSON values, so a change reaches anyone who parses
// the JSON.
QString severityLabel(FindingSeverity severity)
{
    switch (severity) {
    case FindingSeverity::Ok: return QStringLiteral("ok");
    case FindingSeverity::Note: return QStringLiteral("note");
    case FindingSeverity::Warning: return QStringLiteral("warning");
    case FindingSeverity::Problem: return QStringLiteral("problem");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new severity is not handled.
    return {};
}

// Joins what is known, for instance "driver ch341, USB 1a86:7523 USB Serial". Nothing known gives
// an empty string, and the report then shows the device name alone.
QString identityLine(const PortCheck& port)
{
    QStringList parts;
    if (port.pseudoTerminal)
        parts << QStringLiteral("pseudo-terminal");
    if (!port.driver.isEmpty())
        parts << QStringLiteral("driver %1").arg(port.driver);
    if (port.usb) {
        QString usb = QStringLiteral("USB %1:%2").arg(port.usb->vendorId, port.usb->productId);
        // Trimming removes the blank that the join leaves when one of the two names is missing.
        const QString names = QStringList{port.usb->manufacturer, port.usb->product}.join(QLatin1Char(' ')).trimmed();
        if (!names.isEmpty())
            usb += QLatin1Char(' ') + names;
        parts << usb;
        if (!port.usb->serial.isEmpty())
            parts << QStringLiteral("serial number %1").arg(port.usb->serial);
    }
    return parts.join(QStringLiteral(", "));
}

// Lines of the report stay within a terminal's 80 columns; a longer one goes on below, indented
// past the start of its paragraph.
constexpr int ReportColumns = 79;
// Eleven columns are the width of the label that appendFindings puts before a summary: 2 blanks, 8
// for the severity, 1 blank. A change to either must be made to both.
const QString FindingIndent(11, QLatin1Char(' '));
const QString ContinuedIndent(13, QLatin1Char(' '));

/// `first` (already indented) followed by `text`, wrapped at blanks.
QString wrapped(const QString& first, const QString& text)
{
    QString result = first;
    int column = static_cast<int>(first.size());
    bool lineEmpty = first.endsWith(QLatin1Char(' ')); // no blank before the first word
    // Runs of blanks in the text shrink to one, as the empty parts are dropped.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        // The 1 is the blank before the word. At column 75 a word of 3 letters ends at 79 and
        // stays; one of 4 would end at 80 and moves down. A word too long for any line is not
        // split: it gets a line of its own and runs past the limit.
        if (!lineEmpty && column + 1 + word.size() > ReportColumns) {
            result += QLatin1Char('\n') + ContinuedIndent;
            // The indent counts as used columns, which leaves 66 for words on a continued line.
            column = static_cast<int>(ContinuedIndent.size());
            lineEmpty = true;
        }
        if (!lineEmpty) {
            result += QLatin1Char(' ');
            ++column;
        }
        result += word;
        column += static_cast<int>(word.size());
        lineEmpty = false;
    }
    return result + QLatin1Char('\n');
}

void appendFindings(QString& text, const QList<DoctorFinding>& findings)
{
    for (const DoctorFinding& f : findings) {
        // Padding to 8 lines the summaries up under each other; the longest labels, "warning" and
        // "problem", have 7 letters. The blank at the end tells wrapped() that no separator is
        // needed.
        text += wrapped(QStringLiteral("  ") + severityLabel(f.severity).leftJustified(8) + QLatin1Char(' '), f.summary);
        if (!f.meaning.isEmpty())
            text += wrapped(FindingIndent + QStringLiteral("What it means:"), f.meaning);
        if (!f.remedy.isEmpty())
            text += wrapped(FindingIndent + QStringLiteral("What to do:"), f.remedy);
    }
}

// Unlike the text, this keeps the name of the check, and it writes meaning and remedy even when
// they are empty, so each finding has the same keys.
QJsonArray findingsJson(const QList<DoctorFinding>& findings)
{
    QJsonArray array;
    for (const DoctorFinding& f : findings) {
        array.append(QJsonObject{{QStringLiteral("check"), f.check},
                                 {QStringLiteral("severity"), severityLabel(f.severity)},
                                 {QStringLiteral("summary"), f.summary},
                                 {QStringLiteral("meaning"), f.meaning},
                                 {QStringLiteral("remedy"), f.remedy}});
    }
    return array;
}

} // namespace

// Warnings and notes do not count against the machine, and a report without findings is ok.
bool DoctorReport::ok() const
{
    return count(FindingSeverity::Problem) == 0;
}

// Adds up the findings of all ports and those about the system, so a problem such as a missing
// port makes the whole report not ok.
int DoctorReport::count(FindingSeverity severity) const
{
    int n = 0;
    const auto add = [&](const QList<DoctorFinding>& findings) {
        n += static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                            [&](const DoctorFinding& f) { return f.severity == severity; }));
    };
    for (const PortCheck& port : ports)
        add(port.findings);
    add(system);
    return n;
}

QStringList SysfsSerialPorts(const SystemRoots& roots)
{
    const QString classDir = roots.sys + QStringLiteral("/class/tty");
    QStringList ports;
    const QStringList entries = QDir(classDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : entries) {
        const QString dir = classDir + QLatin1Char('/') + name;
        // Virtual consoles and other ttys without hardware have no "device" entry.
        if (!QFileInfo::exists(dir + QStringLiteral("/device")))
            continue;
        // The built-in UART driver makes slots for UARTs a machine might have; "type" 0 is none.
        const QString type = readSmallFile(dir + QStringLiteral("/type"));
        // Compared as text on purpose: a port without a "type" file reads as empty and is kept,
        // whereas a conversion to a number would turn it into 0 and drop it.
        if (type == QLatin1String("0"))
            continue;
        ports << name;
    }
    return ports;
}

DoctorReport RunPortDoctor(const DoctorOptions& options)
{
    DoctorReport report;
#ifndef __linux__
    // Everything here is read from the trees Linux keeps; elsewhere it would only mislead.
    report.system << finding(QStringLiteral("system"), FindingSeverity::Note,
                             QStringLiteral("The serial-port check knows Linux only."));
    Q_UNUSED(options);
    // A Note only, so ok() is true on these systems although nothing was checked.
    return report;
#else
    QStringList ports = options.ports;
    // Ports named by the caller are taken as they are, in their order; the search runs only when
    // none is named.
    if (ports.isEmpty())
        ports = SysfsSerialPorts(options.roots);
    QStringList devices;
    // Resolved in advance with the same locate() that checkPort uses, so the names the scan
    // records are those holderFinding looks up.
    for (const QString& port : ports)
        devices << locate(port, options.roots).device;
    const ProcessScan scan = scanProcesses(options.roots.proc, devices);
    const bool modemManager = scan.running(ModemManagerName);

    // Any probe runs in here, one port after the other.
    for (const QString& port : ports)
        report.ports << checkPort(port, options, scan, modemManager);

    // Can only happen after a search that found nothing, as a named port gets its own finding when
    // it does not exist.
    if (ports.isEmpty())
        report.system << finding(QStringLiteral("ports"), FindingSeverity::Problem,
                                 QStringLiteral("No serial port was found."),
                                 QStringLiteral("The system lists no serial port: no adapter is plugged in, or its "
                                                "driver did not take it."),
                                 QStringLiteral("Plug the adapter in; if no port shows, the system log (sudo dmesg) "
                                                "tells what happened when it was plugged in."));
    report.system << brailleFindings(options.roots, scan);
    // `hidden` is counted only while holders are looked for, so this note does not appear when
    // there was no port to check.
    if (scan.hidden > 0 && options.who.uid != 0)
        report.system << finding(
            QStringLiteral("processes"), FindingSeverity::Note,
            QStringLiteral("The open files of %1 processes of other users could not be looked at.").arg(scan.hidden),
            QStringLiteral("A program of another user that holds a port is not named here."),
            QStringLiteral("Run the check as root (sudo kelvane-cli doctor) to see every process."));
    return report;
#endif
}

QString DoctorReportText(const DoctorReport& report)
{
    QString text;
    for (const PortCheck& port : report.ports) {
        const QString identity = identityLine(port);
        // Just the device name when nothing more is known, otherwise "/dev/ttyUSB0: driver ch341,
        // ...".
        text += identity.isEmpty() ? port.device + QLatin1Char('\n')
                                   : QStringLiteral("%1: %2\n").arg(port.device, identity);
        appendFindings(text, port.findings);
        text += QLatin1Char('\n');
    }
    if (!report.system.isEmpty()) {
        text += QStringLiteral("This system\n");
        appendFindings(text, report.system);
        text += QLatin1Char('\n');
    }
    const int problems = report.count(FindingSeverity::Problem);
    const int warnings = report.count(FindingSeverity::Warning);
    const QString warningCount = warnings == 1 ? QStringLiteral("1 warning")
                                               : QStringLiteral("%1 warnings").arg(warnings);
    // Notes are left out of the closing line. Two problems and one warning give "2 problems stand
    // in the way; 1 warning above." The brackets around the choice of singular or plural are
    // needed, because + binds tighter than ?: and the ending would otherwise join the plural only.
    if (problems == 0)
        text += warnings == 0 ? QStringLiteral("Nothing stands in the way.\n")
                              : QStringLiteral("Nothing stands in the way; %1 above.\n").arg(warningCount);
    else
        text += (problems == 1 ? QStringLiteral("1 problem stands in the way")
                               : QStringLiteral("%1 problems stand in the way").arg(problems))
                + (warnings == 0 ? QStringLiteral(".\n") : QStringLiteral("; %1 above.\n").arg(warningCount));
    return text;
}

// Facts that are not known are written as null rather than left out, so a reader finds the same
// keys for every port.
QByteArray DoctorReportJson(const DoctorReport& report)
{
    QJsonArray ports;
    for (const PortCheck& port : report.ports) {
        QJsonObject object{{QStringLiteral("port"), port.port},
                           {QStringLiteral("device"), port.device},
                           {QStringLiteral("exists"), port.exists},
                           {QStringLiteral("pseudo_terminal"), port.pseudoTerminal},
                           {QStringLiteral("driver"), port.driver.isEmpty() ? QJsonValue() : QJsonValue(port.driver)},
                           {QStringLiteral("latency_timer_ms"),
                            port.latencyTimerMs ? QJsonValue(*port.latencyTimerMs) : QJsonValue()},
                           {QStringLiteral("findings"), findingsJson(port.findings)}};
        // The five strings inside may be empty; null for the whole object means that no USB device
        // was found above the port.
        if (port.usb) {
            object.insert(QStringLiteral("usb"), QJsonObject{{QStringLiteral("vendor_id"), port.usb->vendorId},
                                                             {QStringLiteral("product_id"), port.usb->productId},
                                                             {QStringLiteral("manufacturer"), port.usb->manufacturer},
                                                             {QStringLiteral("product"), port.usb->product},
                                                             {QStringLiteral("serial"), port.usb->serial}});
        } else {
            object.insert(QStringLiteral("usb"), QJsonValue());
        }
        ports.append(object);
    }
    // "ok" is true exactly when "problems" is 0, since both rest on the same count.
    const QJsonObject root{{QStringLiteral("ok"), report.ok()},
                           {QStringLiteral("problems"), report.count(FindingSeverity::Problem)},
                           {QStringLiteral("warnings"), report.count(FindingSeverity::Warning)},
                           {QStringLiteral("ports"), ports},
                           {QStringLiteral("system"), findingsJson(report.system)}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace kelvane::platform
