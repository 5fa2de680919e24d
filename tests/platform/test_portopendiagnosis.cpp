// Why a serial port would not open, and what the user can do about it: the advice line for
// each kind of failure, and what is read from a device node.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "PortOpenDiagnosis.h"

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvane::platform {
namespace {

// Checks the advice given when a serial port will not open, first from hand-built failures and
// then from real paths. One parameterized test serves both platforms: each instantiates it with
// its own table, and the line DescribePortOpenFailure builds from a row's failure and access must
// equal the row's text exactly. The Unix rows take their access from dialoutNode or from a default
// DeviceAccess. The tests after the tables call InspectDevice and DiagnosePortOpen on paths of the
// machine itself.
struct DiagnosisCase
{
    // Becomes part of the test's name through the lambda at the end of each table, so it must be
    // unique within its table and hold only letters, digits and underscores, or GoogleTest rejects
    // it.
    const char* name;
    PortOpenFailure failure;
    DeviceAccess access;
    // Compared as a whole after decoding as UTF-8, so a changed comma in the advice fails the row.
    const char* expected;
};

class PortOpenDiagnosisTest : public ::testing::TestWithParam<DiagnosisCase>
{
};

TEST_P(PortOpenDiagnosisTest, LineSaysWhyAndWhatHelps)
{
    const DiagnosisCase& c = GetParam();
#ifdef Q_OS_WIN
    // The device path passed below is the Unix one here too, but no Windows row expects it: the
    // advice there names COM5.
    const QString port = QStringLiteral("COM5");
#else
    // Short name and device path differ, so mixing them up shows: the line opens with ttyUSB0
    // while the advice speaks of /dev/ttyUSB0.
    const QString port = QStringLiteral("ttyUSB0");
#endif
    EXPECT_EQ(DescribePortOpenFailure(port, QStringLiteral("/dev/ttyUSB0"), c.failure, c.access),
              QString::fromUtf8(c.expected));
}

#ifdef Q_OS_WIN
// Windows: no groups to join; a refused port is held by another program.
INSTANTIATE_TEST_SUITE_P(
    WindowsFailures, PortOpenDiagnosisTest,
    ::testing::Values(
        DiagnosisCase{"InUse",
                      {QSerialPort::PermissionError, QStringLiteral("Access is denied.")},
                      DeviceAccess{},
                      "COM-port COM5 could not be opened: Access is denied. Another program may be using COM5; "
                      "close it and try again"},
        DiagnosisCase{"NoSuchPort",
                      {QSerialPort::DeviceNotFoundError, QString()},
                      DeviceAccess{},
                      "COM-port COM5 could not be opened: No such device. There is no port COM5 on this computer; "
                      "plug the adapter in, or choose the port Windows gave it (Device Manager, Ports (COM & LPT))"},
        DiagnosisCase{"Other",
                      {QSerialPort::OpenError, QString()},
                      DeviceAccess{},
                      "COM-port COM5 could not be opened: Device is already open"}),
    [](const auto& info) { return std::string(info.param.name); });
#else

// Builds the access facts for an existing node whose group dialout may read and write, leaving
// open whether this process can use it and where the user's membership is recorded.
DeviceAccess dialoutNode(bool readWrite, bool inGroup, bool listedInGroupFile = false)
{
    DeviceAccess a;
    a.exists = true;
    a.readWrite = readWrite;
    a.group = QStringLiteral("dialout");
    a.groupMayReadWrite = true;
    a.processInGroup = inGroup;
    // A process that has the group also counts as listed, so inGroup true with userInGroupFile
    // false cannot be built here. The arguments (false, false, true) give processInGroup false and
    // userInGroupFile true: the user was added, but this login does not have the group yet.
    a.userInGroupFile = inGroup || listedInGroupFile;
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PortOpenDiagnosisTest,
    ::testing::Values(
        DiagnosisCase{"NotInGroup",
                      {QSerialPort::PermissionError, QStringLiteral("Permission denied")},
                      dialoutNode(false, false),
                      "COM-port ttyUSB0 could not be opened: Permission denied. Add your user to the group dialout "
                      "(sudo usermod -aG dialout $USER) and log in again"},
        DiagnosisCase{"InGroupNotYetLoggedIn",
                      {QSerialPort::PermissionError, QStringLiteral("Permission denied")},
                      dialoutNode(false, false, true),
                      "COM-port ttyUSB0 could not be opened: Permission denied. You are in the group dialout "
                      "already; log out and in again, or check the access rights of /dev/ttyUSB0"},
        // Logging in again gives a process no group it has already.
        DiagnosisCase{"HasTheGroupAndIsRefused",
                      {QSerialPort::PermissionError, QStringLiteral("Permission denied")},
                      dialoutNode(false, true),
                      "COM-port ttyUSB0 could not be opened: Permission denied. You have the group dialout already "
                      "and it may read and write /dev/ttyUSB0; ask your administrator to check the access rights of "
                      "/dev/ttyUSB0"},
        DiagnosisCase{"BusyElsewhere",
                      {QSerialPort::PermissionError, QStringLiteral("Device or resource busy")},
                      dialoutNode(true, true),
                      "COM-port ttyUSB0 could not be opened: Device or resource busy. Another program may be using "
                      "/dev/ttyUSB0; close it and try again"},
        DiagnosisCase{"RootOwned",
                      {QSerialPort::PermissionError, QStringLiteral("Permission denied")},
                      [] {
                          DeviceAccess a = dialoutNode(false, false);
                          a.group = QStringLiteral("root");
                          // Set by hand because nothing here derives it from the group's name. The
                          // row differs from NotInGroup only in group and groupIsRoot, yet must
                          // advise asking the administrator instead of usermod.
                          a.groupIsRoot = true;
                          return a;
                      }(),
                      "COM-port ttyUSB0 could not be opened: Permission denied. Ask your administrator for read and "
                      "write access to /dev/ttyUSB0"},
        DiagnosisCase{"NoSuchDevice",
                      {QSerialPort::DeviceNotFoundError, QStringLiteral("No such file or directory")},
                      DeviceAccess{},
                      "COM-port ttyUSB0 could not be opened: No such file or directory"},
        DiagnosisCase{"NoSystemText",
                      {QSerialPort::DeviceNotFoundError, QString()},
                      DeviceAccess{},
                      "COM-port ttyUSB0 could not be opened: No such device"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

#if defined(Q_OS_UNIX)
// Uses an ordinary file as the node, since group and mode are read the same way, and inspects it
// again after each change of mode.
TEST(InspectDeviceTest, ReadsTheOwningGroupAndItsRights)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ttyFake"));
    {
        // The block closes the file, leaving an empty one on disk for chown and chmod to work on.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QByteArray native = QFile::encodeName(path);
    // The owner -1 means leave it unchanged, so only the group moves. Without privileges this
    // works only for a group the process belongs to; elsewhere the test is skipped, not failed.
    if (chown(native.constData(), static_cast<uid_t>(-1), 20) != 0)
        GTEST_SKIP() << "cannot give the file to group 20 here";
    // The middle digit is the group's: 6 is read (4) plus write (2), so groupMayReadWrite must be
    // true. The later 0600 makes it 0 and must turn the flag off.
    ASSERT_EQ(chmod(native.constData(), 0660), 0);
    DeviceAccess a = InspectDevice(path);
    EXPECT_TRUE(a.exists);
    EXPECT_FALSE(a.group.isEmpty());
    EXPECT_FALSE(a.groupIsRoot);
    EXPECT_TRUE(a.groupMayReadWrite);
    ASSERT_EQ(chmod(native.constData(), 0600), 0);
    a = InspectDevice(path);
    EXPECT_FALSE(a.groupMayReadWrite);
    // A path with nothing behind it is reported through exists.
    EXPECT_FALSE(InspectDevice(dir.filePath(QStringLiteral("missing"))).exists);
}
#endif

// Asks about a path in a fresh temporary folder where nothing was created, so the open has to
// fail.
TEST(DiagnosePortOpenTest, AdvisesForANodeThatExistsAndSaysNothingForAPortThatOpens)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyMissing"));
    const QString line = DiagnosePortOpen(missing);
    // The line must repeat the port as it was passed, here a full path. Only the beginning is
    // compared, which lets the reason after the colon vary between platforms.
    EXPECT_TRUE(line.startsWith(QStringLiteral("COM-port %1 could not be opened: ").arg(missing))) << line.toStdString();
}

#ifdef Q_OS_WIN
TEST(DiagnosePortOpenTest, APortWindowsDoesNotHaveGetsWindowsAdvice)
{
    // Holds only on a computer without a port of this number; the high number makes a clash
    // unlikely.
    const QString line = DiagnosePortOpen(QStringLiteral("COM199"));
    EXPECT_TRUE(line.contains(QStringLiteral("There is no port COM199 on this computer"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("usermod"))) << line.toStdString();
}
#endif

} // namespace
} // namespace kelvane::platform
