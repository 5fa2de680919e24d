/*
 * Turns a failed serial port open into one readable log line. The port is opened once more to
 * capture the error code and the system's wording, its name is resolved to a device path, and the
 * two are then combined into the message. On Unix a permission error also gets advice based on the
 * device file's access bits, its group and the groups of this process.
 */
#include "PortOpenDiagnosis.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include "TBlockSerial.h"

#if defined(Q_OS_UNIX)
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace kelvane::mainwindow {

namespace {

// The system's own wording wins; the fixed texts serve only a failure that carries a code without
// text.
QString reasonText(const PortOpenFailure& failure)
{
    if (!failure.systemText.isEmpty())
        return failure.systemText;
    switch (failure.error) {
    case QSerialPort::PermissionError:
        return QStringLiteral("Permission denied");
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("No such device");
    case QSerialPort::OpenError:
        return QStringLiteral("Device is already open");
    default:
        return QStringLiteral("Unknown reason");
    }
}

#if defined(Q_OS_UNIX)
bool processHasGroup(gid_t gid)
{
    // The effective group is tested separately because getgroups need not include it.
    if (getegid() == gid)
        return true;
    // A size of 0 makes getgroups return the count without writing anything.
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // If this call fails, got is -1, the loop does not run and the answer is false.
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    }
    return false;
}

// Qt reports a lock held by another program as a permission error too; only the file's
// own access rights tell the two apart.
QString permissionAdvice(const QString& devicePath)
{
    const QByteArray path = QFile::encodeName(devicePath);
    if (access(path.constData(), R_OK | W_OK) == 0)
        return QStringLiteral("Another program may be using %1; close it and try again").arg(devicePath);
    struct stat info {};
    // Without file information there is nothing to advise, and the caller then leaves the line at
    // the bare reason.
    if (stat(path.constData(), &info) != 0)
        return {};
    const struct group* owner = getgrgid(info.st_gid);
    // Both bits are required: mode 0660 passes, while 0640 lets the group read but not write and
    // fails.
    const bool groupMayUse = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // This must come before gr_name is read, since getgrgid returns null for a group without an
    // entry. Group 0 also ends here, so nobody is told to join it.
    if (!owner || info.st_gid == 0 || !groupMayUse)
        return QStringLiteral("Ask your administrator for read and write access to %1").arg(devicePath);
    const QString group = QString::fromLocal8Bit(owner->gr_name);
    // Joining the group cannot help a process that already belongs to it.
    if (processHasGroup(info.st_gid))
        return QStringLiteral("Check the access rights of %1 (group %2)").arg(devicePath, group);
    return QStringLiteral("Add your user to the group %1 (sudo usermod -aG %1 $USER) and log in again").arg(group);
}
#endif

} // namespace

PortOpenFailure ProbePortOpen(const QString& portName)
{
    platform::TBlockSerial probe;
    if (probe.openPort(portName)) {
        probe.closePort();
        return {};
    }
    return {probe.lastError(), probe.lastErrorString()};
}

QString PortDevicePath(const QString& portName)
{
    if (portName.contains(QLatin1Char('/')) || portName.contains(QLatin1Char('\\')))
        return portName;
    // A name that Qt does not find among the ports gives an empty path.
    return QSerialPortInfo(portName).systemLocation();
}

QString DescribePortOpenFailure(const QString& portName, const QString& devicePath,
                                const PortOpenFailure& failure)
{
    QString line = QStringLiteral("COM-port %1 could not be opened: %2").arg(portName, reasonText(failure));
#if defined(Q_OS_UNIX)
    if (failure.error == QSerialPort::PermissionError) {
        const QString advice = permissionAdvice(devicePath);
        if (!advice.isEmpty())
            line += QStringLiteral(". ") + advice;
    }
#else
    Q_UNUSED(devicePath);
#endif
    return line;
}

} // namespace kelvane::mainwindow
