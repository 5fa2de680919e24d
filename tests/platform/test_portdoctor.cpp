// The serial-port check against fixture trees for /sys, /proc, /dev, /etc, /run and /usr: each
// kind of finding, what it says to do, and its two renderings.
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "PortDoctor.h"

#include <sys/stat.h>
#include <unistd.h>

// Readable failure messages for Qt strings (found by argument-dependent lookup).
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kelvane::platform {
namespace {

// Serves as both the user and the group number of the test user. It must not be the owner of the
// files made here, or the owner bits would decide instead of the group's.
constexpr unsigned AliceUid = 4242;
// Path below the root for sys. usbAdapter puts the whole adapter there, so a tree has room for one
// USB device; a second call would write over the first.
const QString UsbDevice = QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/1-1");

/// A system in a temporary folder, built up by each case.
class SystemTree
{
public:
    SystemTree()
    {
        roots.sys = m_dir.filePath(QStringLiteral("sys"));
        roots.proc = m_dir.filePath(QStringLiteral("proc"));
        roots.dev = m_dir.filePath(QStringLiteral("dev"));
        roots.etc = m_dir.filePath(QStringLiteral("etc"));
        roots.run = m_dir.filePath(QStringLiteral("run"));
        roots.usr = m_dir.filePath(QStringLiteral("usr"));
        // Made even when a case leaves them empty, so that a check meets an empty /proc or /etc
        // rather than none at all.
        for (const QString& root : {roots.sys, roots.proc, roots.dev, roots.etc, roots.run, roots.usr})
            QDir().mkpath(root);
        who.uid = AliceUid;
        // Alice's own group, so the group of a device node reaches her only through processGroups.
        who.gid = AliceUid;
        who.userName = QStringLiteral("alice");
        // A process with this number counts as the program itself: as holder of a port it gives a
        // note, where another process gives a problem.
        who.pid = 1;
        who.askSystem = false;
    }

    // Makes missing folders on the way and replaces old content. The ASSERT ends this function
    // alone: the test is marked as failed, but the code that called goes on.
    void file(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
    }
    // The arguments are turned round against QFile::link, which takes the target first. The target
    // need not exist: the open files of a process point to /dev/ttyUSB0, outside the tree.
    void link(const QString& path, const QString& target)
    {
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(QFile::link(target, path)) << path.toStdString();
    }

    /// A USB adapter with one port: the USB device, its interface, the port's device with its
    /// driver (and latency timer), the tty and its class entry.
    void usbAdapter(const QString& vendor, const QString& product, const QString& driver, const QString& tty,
                    const QString& majorMinor, std::optional<int> latencyMs = std::nullopt,
                    const QString& manufacturerName = {}, const QString& productName = {}, const QString& serial = {})
    {
        const QString usb = roots.sys + UsbDevice;
        // The closing newline is as in the kernel's own files. The identity expected later has
        // none, so whatever reads these files has to cut it off.
        file(usb + QStringLiteral("/idVendor"), vendor.toLatin1() + '\n');
        file(usb + QStringLiteral("/idProduct"), product.toLatin1() + '\n');
        // A name that is not given makes no file, rather than an empty one, so the reader has to
        // look elsewhere for it.
        if (!manufacturerName.isEmpty())
            file(usb + QStringLiteral("/manufacturer"), manufacturerName.toUtf8() + '\n');
        if (!productName.isEmpty())
            file(usb + QStringLiteral("/product"), productName.toUtf8() + '\n');
        if (!serial.isEmpty())
            file(usb + QStringLiteral("/serial"), serial.toUtf8() + '\n');
        // Made before the return below, so an adapter without a port still shows on the USB bus.
        link(roots.sys + QStringLiteral("/bus/usb/devices/1-1"), usb);
        if (tty.isEmpty())
            return; // taken by another driver: no port
        // ttyUSB ports hang below a port device of the usb-serial driver; ttyACM below the interface.
        const bool usbSerial = tty.startsWith(QLatin1String("ttyUSB"));
        // For ttyUSB0 this ends in 1-1/1-1:1.0/ttyUSB0, for ttyACM0 in 1-1/1-1:1.0. The driver
        // link, the latency timer and the tty folder all hang below it.
        const QString device = usb + QStringLiteral("/1-1:1.0") + (usbSerial ? QLatin1Char('/') + tty : QString());
        QDir().mkpath(device);
        const QString drivers =
            roots.sys + (usbSerial ? QStringLiteral("/bus/usb-serial/drivers/") : QStringLiteral("/bus/usb/drivers/"));
        QDir().mkpath(drivers + driver);
        // The last part of the link's target is the driver's name, which is how a report comes to
        // say ftdi_sio.
        link(device + QStringLiteral("/driver"), drivers + driver);
        // Without a value there is no file, which the latency check must tell apart from a timer
        // that is set too high.
        if (latencyMs)
            file(device + QStringLiteral("/latency_timer"), QByteArray::number(*latencyMs) + '\n');
        const QString ttyDir = device + QStringLiteral("/tty/") + tty;
        file(ttyDir + QStringLiteral("/dev"), majorMinor.toLatin1() + '\n');
        // A tty without this link, such as the console in the listing test, is not taken for a
        // port.
        link(ttyDir + QStringLiteral("/device"), device);
        link(roots.sys + QStringLiteral("/class/tty/") + tty, ttyDir);
        // Open to everyone, so permissions stand in nobody's way until a case narrows the mode.
        node(tty, 0666);
    }

    /// A built-in UART; `type` 0 is a slot without one.
    void uart(const QString& tty, int type)
    {
        // The last digit names the slot: ttyS0 gives 00:00 and ttyS1 gives 00:01. Two names with
        // the same last digit would share one device folder.
        const QString device = roots.sys + QStringLiteral("/devices/pnp0/00:0") + tty.right(1);
        QDir().mkpath(roots.sys + QStringLiteral("/bus/pnp/drivers/serial"));
        QDir().mkpath(device);
        link(device + QStringLiteral("/driver"), roots.sys + QStringLiteral("/bus/pnp/drivers/serial"));
        const QString ttyDir = device + QStringLiteral("/tty/") + tty;
        file(ttyDir + QStringLiteral("/type"), QByteArray::number(type) + '\n');
        link(ttyDir + QStringLiteral("/device"), device);
        link(roots.sys + QStringLiteral("/class/tty/") + tty, ttyDir);
        node(tty, 0666);
    }

    /// The device node; returns its path.
    QString node(const QString& name, unsigned mode)
    {
        const QString path = roots.dev + QLatin1Char('/') + name;
        // A node that is there keeps its content and just gets the new mode, so a case can call
        // this after usbAdapter to narrow 0666 to 0640, say.
        if (!QFileInfo::exists(path))
            file(path, {});
        // chmod sets the mode as given, whereas the umask takes bits away when a file is created.
        chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }

    // The open files become fd/0, fd/1 and so on, as links like those in /proc. Their targets are
    // written as the system names them, /dev/ttyUSB0, not as paths in the temporary folder; a
    // holder is found by that name.
    void process(long long pid, const QByteArray& name, const QStringList& openFiles = {})
    {
        const QString base = roots.proc + QLatin1Char('/') + QString::number(pid);
        file(base + QStringLiteral("/comm"), name + '\n');
        QDir().mkpath(base + QStringLiteral("/fd"));
        int fd = 0;
        for (const QString& target : openFiles)
            link(base + QStringLiteral("/fd/") + QString::number(fd++), target);
    }

    // The device number is part of the file's name: 188:0 gives udev/data/c188:0 below the root
    // for run. It must be the number usbAdapter wrote to the tty's dev file, or the entry belongs
    // to no port.
    void udev(const QString& majorMinor, const QByteArray& lines)
    {
        file(roots.run + QStringLiteral("/udev/data/c") + majorMinor, lines);
    }

    // Without ports the check takes those it finds in the tree; a case that names one gets that
    // one alone. The options are filled anew on each call, so a case may change who or add files
    // right up to it.
    DoctorReport run(const QStringList& ports = {}, const PortProbe& probe = {}) const
    {
        DoctorOptions options;
        options.roots = roots;
        options.who = who;
        options.ports = ports;
        options.probe = probe;
        return RunPortDoctor(options);
    }

    SystemRoots roots;
    UserIdentity who;

private:
    // The folder is deleted together with this object, so the tree has to live as long as anything
    // still reads from it.
    QTemporaryDir m_dir;
};

// Gives the first finding of that check, or null. The pointer leads into the list passed in and is
// good only while that list lives unchanged, so callers keep the list or its report in a named
// variable.
const DoctorFinding* findCheck(const QList<DoctorFinding>& findings, const QString& check)
{
    for (const DoctorFinding& f : findings) {
        if (f.check == check)
            return &f;
    }
    return nullptr;
}

// ---- the findings, one case a kind --------------------------------------------------------

struct FindingCase
{
    const char* name;
    // Called on a fresh tree just before the check runs, so no case sees what another has built.
    std::function<void(SystemTree&)> build;
    const char* check;
    bool system;                             ///< a finding about the system rather than the port
    std::optional<FindingSeverity> severity; ///< nullopt: no such finding at all
    // Compared as a whole sentence. Cases with nullopt leave it out, since the test returns before
    // it gets here.
    const char* summary = "";
    // Looked for anywhere in the remedy; a case without it accepts whatever the remedy says.
    const char* remedyPart = "";
};

void PrintTo(const FindingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortDoctorFindings : public ::testing::TestWithParam<FindingCase>
{
};

TEST_P(PortDoctorFindings, SaysWhatItFoundAndWhatToDo)
{
    const FindingCase& c = GetParam();
    SystemTree tree;
    c.build(tree);
    const DoctorReport report = tree.run();
    QList<DoctorFinding> findings = report.system;
    // A finding about a port needs a tree with exactly one, or first() could be a different port
    // from the one the case means.
    if (!c.system) {
        ASSERT_EQ(report.ports.size(), 1) << DoctorReportText(report).toStdString();
        findings = report.ports.first().findings;
    }
    const DoctorFinding* f = findCheck(findings, QString::fromLatin1(c.check));
    // Here the case is turned round: the check must have kept silent, and even an ok finding would
    // fail.
    if (!c.severity) {
        EXPECT_EQ(f, nullptr) << DoctorReportText(report).toStdString();
        return;
    }
    ASSERT_NE(f, nullptr) << DoctorReportText(report).toStdString();
    EXPECT_EQ(f->severity, *c.severity) << f->summary.toStdString();
    EXPECT_EQ(f->summary, QString::fromUtf8(c.summary));
    EXPECT_TRUE(f->remedy.contains(QString::fromUtf8(c.remedyPart))) << f->remedy.toStdString();
    // Everything that is not fine says what it means and what to do.
    if (f->severity == FindingSeverity::Warning || f->severity == FindingSeverity::Problem) {
        EXPECT_FALSE(f->meaning.isEmpty());
        EXPECT_FALSE(f->remedy.isEmpty());
    }
    // Warnings alone leave the report ok; it takes a problem to change that.
    EXPECT_EQ(report.ok(), report.count(FindingSeverity::Problem) == 0);
}

// The usual adapter of these tests, with all its names, the port ttyUSB0 and the device number
// 188:0. The latency check warns at 16 ms and is content at 1 ms, so cases about something else
// pass 1.
void ftdi(SystemTree& t, int latency)
{
    t.usbAdapter(QStringLiteral("0403"), QStringLiteral("6001"), QStringLiteral("ftdi_sio"), QStringLiteral("ttyUSB0"),
                 QStringLiteral("188:0"), latency, QStringLiteral("FTDI"), QStringLiteral("FT232R USB UART"),
                 QStringLiteral("A50285BI"));
}

// An empty tty name makes usbAdapter stop after the USB device, as when another driver has taken
// the adapter. The driver and the device number are then not used.
void ch34x(SystemTree& t, bool withPort)
{
    t.usbAdapter(QStringLiteral("1a86"), QStringLiteral("7523"), QStringLiteral("ch341"),
                 withPort ? QStringLiteral("ttyUSB0") : QString(), QStringLiteral("188:0"));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PortDoctorFindings,
    ::testing::Values(
        FindingCase{"FtdiLatency16", [](SystemTree& t) { ftdi(t, 16); }, "latency", false, FindingSeverity::Warning,
                    "The adapter's latency timer is 16 ms.", "udev rule"},
        FindingCase{"FtdiLatency1", [](SystemTree& t) { ftdi(t, 1); }, "latency", false, FindingSeverity::Ok,
                    "The adapter's latency timer is 1 ms."},
        FindingCase{"AcmHasNoLatencyTimer",
                    [](SystemTree& t) {
                        // No latency is passed, so there is no latency_timer file, and the check
                        // then says nothing at all rather than ok.
                        t.usbAdapter(QStringLiteral("2341"), QStringLiteral("0043"), QStringLiteral("cdc_acm"),
                                     QStringLiteral("ttyACM0"), QStringLiteral("166:0"));
                    },
                    "latency", false, std::nullopt},
        FindingCase{"Ch34xWithBrlttyInstalled",
                    [](SystemTree& t) {
                        ch34x(t, true);
                        // An empty program file is enough to count as installed. The adapter still
                        // has its port here, hence a warning; in the next case the port is gone
                        // and it becomes a problem.
                        t.file(t.roots.usr + QStringLiteral("/bin/brltty"), {});
                    },
                    "brltty", true, FindingSeverity::Warning,
                    "brltty is installed and a CH34x adapter (USB vendor 1a86) is plugged in.", "remove brltty"},
        FindingCase{"Ch34xClaimedByBrltty",
                    [](SystemTree& t) {
                        ch34x(t, false);
                        // In sbin here and in bin above: brltty has to be found in either place.
                        t.file(t.roots.usr + QStringLiteral("/sbin/brltty"), {});
                    },
                    "brltty", true, FindingSeverity::Problem,
                    "brltty is installed and a CH34x adapter (USB vendor 1a86) has no serial port.", "remove brltty"},
        FindingCase{"Ch34xWithoutBrltty", [](SystemTree& t) { ch34x(t, true); }, "brltty", true, std::nullopt},
        FindingCase{"BrlttyWithoutCh34x",
                    [](SystemTree& t) {
                        // This adapter's vendor is 0403, not 1a86, so an installed brltty is no
                        // reason for a finding.
                        ftdi(t, 1);
                        t.file(t.roots.usr + QStringLiteral("/bin/brltty"), {});
                    },
                    "brltty", true, std::nullopt},
        FindingCase{"ModemManagerProbes",
                    [](SystemTree& t) {
                        ftdi(t, 1);
                        t.process(412, "ModemManager");
                        // The database knows the device but has no ignore mark for it, so the
                        // remedy has to name the property that sets one.
                        t.udev(QStringLiteral("188:0"), "E:ID_VENDOR_ID=0403\n");
                    },
                    "modemmanager", false, FindingSeverity::Warning,
                    "ModemManager is running and may probe /dev/ttyUSB0.", "ID_MM_DEVICE_IGNORE=1"},
        FindingCase{"ModemManagerTold",
                    [](SystemTree& t) {
                        ftdi(t, 1);
                        t.process(412, "ModemManager");
                        // The same entry with the mark added turns the warning into an ok.
                        t.udev(QStringLiteral("188:0"), "E:ID_VENDOR_ID=0403\nE:ID_MM_DEVICE_IGNORE=1\n");
                    },
                    "modemmanager", false, FindingSeverity::Ok,
                    "ModemManager is running and leaves /dev/ttyUSB0 alone (ID_MM_DEVICE_IGNORE)."},
        FindingCase{"ModemManagerWithoutUdevDatabase",
                    [](SystemTree& t) {
                        ftdi(t, 1);
                        // With no entry in the udev database, the remedy has to name the command
                        // that stops the service.
                        t.process(412, "ModemManager");
                    },
                    "modemmanager", false, FindingSeverity::Warning,
                    "ModemManager is running and may probe /dev/ttyUSB0.", "systemctl disable --now ModemManager"},
        FindingCase{"NoModemManager",
                    [](SystemTree& t) {
                        ftdi(t, 1);
                        // Shares its ending with ModemManager, so a check that matched just a part
                        // of the name would be caught here.
                        t.process(412, "NetworkManager");
                    },
                    "modemmanager", false, std::nullopt},
        FindingCase{"HeldByAnotherProcess",
                    [](SystemTree& t) {
                        ftdi(t, 1);
                        // The port is the second open file, so a look at the first descriptor
                        // alone would miss it.
                        t.process(777, "minicom", {QStringLiteral("/dev/pts/0"), QStringLiteral("/dev/ttyUSB0")});
                        // Has a different device open and must not be named as a holder.
                        t.process(778, "bash", {QStringLiteral("/dev/pts/0")});
                    },
                    "holders", false, FindingSeverity::Problem, "Process 777 (minicom) holds /dev/ttyUSB0 open.",
                    "Close minicom, or end it (kill 777), then try again."},
        FindingCase{"HeldByTwoProcesses",
                    [](SystemTree& t) {
                        ftdi(t, 1);
                        t.process(777, "minicom", {QStringLiteral("/dev/ttyUSB0")});
                        // Both holders go into one finding, worded in the plural and with a single
                        // kill command for the two.
                        t.process(901, "gpsd", {QStringLiteral("/dev/null"), QStringLiteral("/dev/ttyUSB0")});
                    },
                    "holders", false, FindingSeverity::Problem,
                    "Processes 777 (minicom), 901 (gpsd) hold /dev/ttyUSB0 open.",
                    "Close minicom, gpsd, or end them (kill 777 901), then try again."},
        FindingCase{"HeldByThisProgram",
                    [](SystemTree& t) {
                        ftdi(t, 1);
                        // The number is the one in who.pid, so the holder is the program itself
                        // and there is nothing to close.
                        t.process(1, "kelvane", {QStringLiteral("/dev/ttyUSB0")});
                    },
                    "holders", false, FindingSeverity::Note,
                    "This program has /dev/ttyUSB0 open (it is connected to it); no other process has."},
        FindingCase{"NotHeld",
                    [](SystemTree& t) {
                        ftdi(t, 1);
                        t.process(778, "bash", {QStringLiteral("/dev/pts/0")});
                    },
                    "holders", false, FindingSeverity::Ok, "No other process holds /dev/ttyUSB0 open."},
        FindingCase{"NoPortAtAll", [](SystemTree&) {}, "ports", true, FindingSeverity::Problem,
                    "No serial port was found.", "dmesg"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- permissions ----------------------------------------------------------------------------

struct AccessCase
{
    const char* name;
    unsigned mode;
    const char* members; ///< of the node's group in the group file
    // A process gets its groups at login, so they can lag behind the group file. This flag is
    // apart from members so that a case can have one without the other.
    bool processHasGroup;
    bool mayOpen;
    const char* meaningPart;
    const char* remedy; ///< PermissionAdvice's sentence
};

void PrintTo(const AccessCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortDoctorAccess : public ::testing::TestWithParam<AccessCase>
{
};

TEST_P(PortDoctorAccess, NamesOwnerGroupModeAndTheRemedy)
{
    const AccessCase& c = GetParam();
    SystemTree tree;
    ftdi(tree, 1);
    // ftdi() has made the node with mode 0666 already; this call just changes the mode.
    const QString node = tree.node(QStringLiteral("ttyUSB0"), c.mode);
    // The node's group becomes "dialout" (a group that is not the superuser's); its owner "root".
    const QByteArray native = QFile::encodeName(node);
    // Only the superuser may give a file to another owner. For anyone else the node keeps the ids
    // of whoever runs the test, and the passwd and group files written below call those ids root
    // and dialout, so the expected sentences hold either way.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(native.constData(), 0, 20), 0);
    }
    // The word struct is needed, because stat is also the name of the function called below.
    struct stat info
    {
    };
    ASSERT_EQ(stat(native.constData(), &info), 0);
    // Group 0 would break the rule above about the superuser's group, and with alice as the owner
    // the owner bits would decide, so the expected sentences would not fit.
    if (info.st_gid == 0 || info.st_uid == AliceUid)
        GTEST_SKIP() << "the node cannot be given to another group here";
    // The second number fills both places marked %2, so the line for alice begins with
    // alice:x:4242:4242.
    tree.file(tree.roots.etc + QStringLiteral("/passwd"),
              QStringLiteral("root:x:%1:0::/root:/bin/sh\nalice:x:%2:%2::/home/alice:/bin/sh\n")
                  .arg(info.st_uid)
                  .arg(AliceUid)
                  .toUtf8());
    // With group 20 and the members "bob,alice", the last line reads dialout:x:20:bob,alice.
    tree.file(tree.roots.etc + QStringLiteral("/group"), QStringLiteral("alice:x:%1:\ndialout:x:%2:%3\n")
                                                             .arg(AliceUid)
                                                             .arg(info.st_gid)
                                                             .arg(QLatin1String(c.members))
                                                             .toUtf8());
    if (c.processHasGroup)
        tree.who.processGroups << info.st_gid;

    const DoctorReport report = tree.run({QStringLiteral("/dev/ttyUSB0")});
    ASSERT_EQ(report.ports.size(), 1);
    const DoctorFinding* f = findCheck(report.ports.first().findings, QStringLiteral("access"));
    ASSERT_NE(f, nullptr);
    // Where access is granted, meaningPart and remedy are not looked at.
    if (c.mayOpen) {
        EXPECT_EQ(f->severity, FindingSeverity::Ok);
        EXPECT_EQ(f->summary, QStringLiteral("You may read and write /dev/ttyUSB0."));
        return;
    }
    EXPECT_EQ(f->severity, FindingSeverity::Problem);
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(f->summary, QStringLiteral("You may not read and write /dev/ttyUSB0."));
    EXPECT_TRUE(f->meaning.startsWith(QStringLiteral("/dev/ttyUSB0 belongs to the user root and the group dialout "
                                                     "with mode ")))
        << f->meaning.toStdString();
    EXPECT_TRUE(f->meaning.contains(QString::fromUtf8(c.meaningPart))) << f->meaning.toStdString();
    // The table holds the sentence without its full stop, because the finding ends with one and
    // the message for a failed open does not.
    EXPECT_EQ(f->remedy, QString::fromUtf8(c.remedy) + QLatin1Char('.'));
    // A failed open in the window or the command-line tool gives the very same advice.
    const DeviceAccess access = InspectDevice(node, tree.who, tree.roots.etc);
    // access was read from the node in the temporary folder, yet the advice must name the device
    // as the user knows it, /dev/ttyUSB0.
    EXPECT_EQ(DescribePortOpenFailure(QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"),
                                      {QSerialPort::PermissionError, QStringLiteral("Permission denied")}, access),
              QStringLiteral("COM-port ttyUSB0 could not be opened: Permission denied. ") + QString::fromUtf8(c.remedy));
}

// Reading and writing are both needed: in 0640 the group's digit 4 is r--, so even a member is
// turned away, while 0666 lets in a user without the group. Where alice stands in the group file
// but her process lacks the group, the remedy is to log in again rather than to join.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PortDoctorAccess,
    ::testing::Values(
        AccessCase{"GroupNotJoined", 0660, "bob", false, false, "and alice is not in that group",
                   "Add your user to the group dialout (sudo usermod -aG dialout $USER) and log in again"},
        AccessCase{"JoinedButNotLoggedInAgain", 0660, "bob,alice", false, false, "alice joined it after logging in",
                   "You are in the group dialout already; log out and in again, or check the access rights of "
                   "/dev/ttyUSB0"},
        AccessCase{"InTheGroup", 0660, "alice", true, true, "", ""},
        AccessCase{"ModeWithoutGroupReadWrite", 0640, "alice", true, false, "rw-r-----; neither its group",
                   "Ask your administrator for read and write access to /dev/ttyUSB0"},
        AccessCase{"OwnerRootMode0600", 0600, "", false, false, "rw-------; neither its group",
                   "Ask your administrator for read and write access to /dev/ttyUSB0"},
        AccessCase{"EveryoneMay", 0666, "", false, true, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- facts, listing, probe and renderings ----------------------------------------------------

TEST(PortDoctor, ReadsTheAdaptersIdentityAndListsOnlyRealPorts)
{
    SystemTree tree;
    ftdi(tree, 16);
    tree.uart(QStringLiteral("ttyS0"), 4);
    tree.uart(QStringLiteral("ttyS1"), 0);                                         // a slot without a UART
    tree.file(tree.roots.sys + QStringLiteral("/class/tty/console/dev"), "5:1\n"); // no device behind it
    // The empty slot and the console are left out, and the names come in order although ttyUSB0
    // was made first.
    EXPECT_EQ(SysfsSerialPorts(tree.roots), (QStringList{QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")}));

    const DoctorReport report = tree.run();
    ASSERT_EQ(report.ports.size(), 2);
    // The report keeps the order of the listing above, so the UART is at 0 and the USB adapter at
    // 1.
    const PortCheck& uart = report.ports.at(0);
    EXPECT_EQ(uart.device, QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(uart.driver, QStringLiteral("serial"));
    EXPECT_FALSE(uart.usb.has_value());
    const PortCheck& usb = report.ports.at(1);
    EXPECT_EQ(usb.device, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(usb.driver, QStringLiteral("ftdi_sio"));
    ASSERT_TRUE(usb.usb.has_value());
    EXPECT_EQ(usb.usb->vendorId, QStringLiteral("0403"));
    EXPECT_EQ(usb.usb->productId, QStringLiteral("6001"));
    EXPECT_EQ(usb.usb->manufacturer, QStringLiteral("FTDI"));
    EXPECT_EQ(usb.usb->product, QStringLiteral("FT232R USB UART"));
    EXPECT_EQ(usb.usb->serial, QStringLiteral("A50285BI"));
    EXPECT_EQ(usb.latencyTimerMs, 16);
}

TEST(PortDoctor, NamesFromTheUdevDatabaseWhereSysfsHasNone)
{
    SystemTree tree;
    // No names are passed, so the manufacturer and product files do not exist and the udev entry
    // for 188:0 has to supply both.
    tree.usbAdapter(QStringLiteral("1a86"), QStringLiteral("7523"), QStringLiteral("ch341"), QStringLiteral("ttyUSB0"),
                    QStringLiteral("188:0"));
    tree.udev(QStringLiteral("188:0"),
              "E:ID_VENDOR_FROM_DATABASE=QinHeng Electronics\nE:ID_MODEL_FROM_DATABASE=CH340 serial converter\n");
    const DoctorReport report = tree.run();
    ASSERT_EQ(report.ports.size(), 1);
    ASSERT_TRUE(report.ports.first().usb.has_value());
    EXPECT_EQ(report.ports.first().usb->manufacturer, QStringLiteral("QinHeng Electronics"));
    EXPECT_EQ(report.ports.first().usb->product, QStringLiteral("CH340 serial converter"));
}

TEST(PortDoctor, AMissingPortIsAProblemAndNothingElseIsLookedAt)
{
    SystemTree tree;
    ftdi(tree, 16);
    int probes = 0;
    // Naming a port limits the check to it: ttyUSB0 is in the tree with its 16 ms timer, but the
    // one finding is about ttyUSB9.
    const DoctorReport report = tree.run({QStringLiteral("ttyUSB9")}, [&](const QString&) {
        ++probes;
        return ProbeOutcome{};
    });
    ASSERT_EQ(report.ports.size(), 1);
    const PortCheck& port = report.ports.first();
    EXPECT_FALSE(port.exists);
    ASSERT_EQ(port.findings.size(), 1);
    EXPECT_EQ(port.findings.first().check, QStringLiteral("exists"));
    EXPECT_EQ(port.findings.first().severity, FindingSeverity::Problem);
    EXPECT_EQ(port.findings.first().summary, QStringLiteral("There is no /dev/ttyUSB9."));
    EXPECT_FALSE(report.ok());
    // A port that does not exist must not be probed.
    EXPECT_EQ(probes, 0);
}

struct ProbeCase
{
    const char* name;
    bool held; ///< another process holds the port: the logger is not asked
    // What the probe gives back if it is called. The held case carries a good answer, so a probe
    // made in spite of the holder would show up as ok instead of a note.
    ProbeOutcome outcome;
    // Has to be set in each case, because the test reads the value without checking for it.
    std::optional<FindingSeverity> severity;
    const char* summary;
};

void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortDoctorProbe : public ::testing::TestWithParam<ProbeCase>
{
};

TEST_P(PortDoctorProbe, AsksOnlyWhereNothingStandsInTheWay)
{
    const ProbeCase& c = GetParam();
    SystemTree tree;
    // With a timer of 1 ms and a node open to everyone, minicom below is the one thing that can
    // stand in the way.
    ftdi(tree, 1);
    if (c.held)
        tree.process(777, "minicom", {QStringLiteral("/dev/ttyUSB0")});
    QStringList asked;
    // Keeps the name the probe was given: the short ttyUSB0 passed to run() has to arrive as
    // /dev/ttyUSB0.
    const DoctorReport report = tree.run({QStringLiteral("ttyUSB0")}, [&](const QString& device) {
        asked << device;
        return c.outcome;
    });
    EXPECT_EQ(asked, c.held ? QStringList() : QStringList{QStringLiteral("/dev/ttyUSB0")});
    // Expected even where the logger was not asked, so that a probe left out is reported and not
    // passed over in silence.
    const DoctorFinding* f = findCheck(report.ports.first().findings, QStringLiteral("probe"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->severity, *c.severity);
    EXPECT_EQ(f->summary, QString::fromUtf8(c.summary));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PortDoctorProbe,
                         ::testing::Values(ProbeCase{"Answered",
                                                     false,
                                                     {true, QStringLiteral("BRX-2417"), {}, false},
                                                     FindingSeverity::Ok,
                                                     "A Brevix answered on /dev/ttyUSB0: device ID BRX-2417."},
                                           ProbeCase{"Silent",
                                                     false,
                                                     {false, {}, QStringLiteral("No answer from the logger"), false},
                                                     FindingSeverity::Problem,
                                                     "No Brevix answered ReadDeviceID on /dev/ttyUSB0."},
                                           ProbeCase{"Stopped",
                                                     false,
                                                     {false, {}, {}, true},
                                                     FindingSeverity::Problem,
                                                     "The probe of /dev/ttyUSB0 was stopped before a logger answered."},
                                           ProbeCase{"Held",
                                                     true,
                                                     {true, QStringLiteral("BRX-2417"), {}, false},
                                                     FindingSeverity::Note,
                                                     "The logger was not asked: a problem above stands in the way."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortDoctor, TextAndJsonSayTheSame)
{
    SystemTree tree;
    // The 16 ms timer gives the one warning and minicom below the one problem; the closing line
    // and the counts in the JSON rest on these two.
    ftdi(tree, 16);
    tree.process(777, "minicom", {QStringLiteral("/dev/ttyUSB0")});
    const DoctorReport report = tree.run();

    const QString text = DoctorReportText(report);
    // No line is longer than a terminal's; a longer sentence goes on below, indented by 13.
    for (const QString& line : text.split(QLatin1Char('\n')))
        EXPECT_LE(line.size(), line.startsWith(QLatin1Char('/')) ? 200 : 79) << line.toStdString();
    // Undoes the wrapping, so that a sentence broken over several lines can be searched for as a
    // whole.
    const QString joined = QString(text).replace(QStringLiteral("\n             "), QStringLiteral(" "));
    // This heading begins with a slash, which is what allows it the longer limit in the loop
    // above.
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("/dev/ttyUSB0: driver ftdi_sio, USB 0403:6001 FTDI FT232R USB UART, serial number A50285BI\n"
                       "  ok       /dev/ttyUSB0 exists.\n")))
        << text.toStdString();
    // The explanation starts below the summary: 2 blanks, 7 characters for the severity and 2 more
    // blanks make an indent of 11.
    EXPECT_TRUE(text.contains(QStringLiteral("  problem  Process 777 (minicom) holds /dev/ttyUSB0 open.\n"
                                             "           What it means: A serial port carries one conversation")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n  warning  The adapter's latency timer is 16 ms.\n")));
    // One of each, so both nouns have to be in the singular.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n1 problem stands in the way; 1 warning above.\n"))) << text.toStdString();

    QJsonParseError error{};
    const QJsonObject json = QJsonDocument::fromJson(DoctorReportJson(report), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(json.value(QStringLiteral("ok")), QJsonValue(false));
    EXPECT_EQ(json.value(QStringLiteral("problems")).toInt(), 1);
    EXPECT_EQ(json.value(QStringLiteral("warnings")).toInt(), 1);
    const QJsonObject port = json.value(QStringLiteral("ports")).toArray().at(0).toObject();
    EXPECT_EQ(port.value(QStringLiteral("device")).toString(), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(port.value(QStringLiteral("driver")).toString(), QStringLiteral("ftdi_sio"));
    EXPECT_EQ(port.value(QStringLiteral("latency_timer_ms")).toInt(), 16);
    const QJsonObject usb = port.value(QStringLiteral("usb")).toObject();
    EXPECT_EQ(usb.value(QStringLiteral("vendor_id")).toString(), QStringLiteral("0403"));
    EXPECT_EQ(usb.value(QStringLiteral("serial")).toString(), QStringLiteral("A50285BI"));
    const QJsonArray findings = port.value(QStringLiteral("findings")).toArray();
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(findings.size(), report.ports.first().findings.size());
    for (qsizetype i = 0; i < findings.size(); ++i) {
        const DoctorFinding& f = report.ports.first().findings.at(i);
        const QJsonObject o = findings.at(i).toObject();
        EXPECT_EQ(o.value(QStringLiteral("check")).toString(), f.check);
        EXPECT_EQ(o.value(QStringLiteral("summary")).toString(), f.summary);
        EXPECT_EQ(o.value(QStringLiteral("meaning")).toString(), f.meaning);
        EXPECT_EQ(o.value(QStringLiteral("remedy")).toString(), f.remedy);
        // Text and JSON are each compared with the report itself, which shows that they agree with
        // one another.
        EXPECT_TRUE(joined.contains(f.summary));
        // A finding may come without a meaning or a remedy; the text then need not carry the label
        // either.
        EXPECT_TRUE(joined.contains(QStringLiteral("What it means: ") + f.meaning) || f.meaning.isEmpty());
        EXPECT_TRUE(joined.contains(QStringLiteral("What to do: ") + f.remedy) || f.remedy.isEmpty());
    }
    // The report has a single problem, so the third finding is the port held by minicom. This
    // fixes the order of the checks as well as the word for the severity.
    EXPECT_EQ(findings.at(2).toObject().value(QStringLiteral("severity")).toString(), QStringLiteral("problem"));
}

} // namespace
} // namespace kelvane::platform
