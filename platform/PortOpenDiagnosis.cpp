#include "PortOpenDiagnosis.h"

#include <QFile>
#include <QSerialPortInfo>

#include "TBlockSerial.h"

#if defined(Q_OS_UNIX)
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace kelvane::platform {

namespace {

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
    if (getegid() == gid)
        return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    }
    return false;
}
#endif

// Qt reports a lock held by another program as a permission error too; only the node's own
// access rights tell the two apart.
QString permissionAdvice(const QString& devicePath, const DeviceAccess& access)
{
    if (!access.exists)
        return {};
    if (access.readWrite)
        return QStringLiteral("Another program may be using %1; close it and try again").arg(devicePath);
    if (access.group.isEmpty() || access.groupIsRoot || !access.groupMayReadWrite)
        return QStringLiteral("Ask your administrator for read and write access to %1").arg(devicePath);
    if (access.processInGroup)
        return QStringLiteral("You are in the group %1 already; log out and in again, or check the access rights "
                              "of %2")
            .arg(access.group, devicePath);
    return QStringLiteral("Add your user to the group %1 (sudo usermod -aG %1 $USER) and log in again").arg(access.group);
}

} // namespace

PortOpenFailure ProbePortOpen(const QString& portName)
{
    TBlockSerial probe;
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
    return QSerialPortInfo(portName).systemLocation();
}

DeviceAccess InspectDevice(const QString& devicePath)
{
    DeviceAccess result;
#if defined(Q_OS_UNIX)
    const QByteArray path = QFile::encodeName(devicePath);
    struct stat info {};
    if (stat(path.constData(), &info) != 0)
        return result;
    result.exists = true;
    result.readWrite = ::access(path.constData(), R_OK | W_OK) == 0;
    if (const struct group* owner = getgrgid(info.st_gid))
        result.group = QString::fromLocal8Bit(owner->gr_name);
    result.groupIsRoot = info.st_gid == 0;
    result.groupMayReadWrite = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    result.processInGroup = processHasGroup(info.st_gid);
#else
    Q_UNUSED(devicePath);
#endif
    return result;
}

QString DescribePortOpenFailure(const QString& portName, const QString& devicePath,
                                const PortOpenFailure& failure, const DeviceAccess& access)
{
    QString line = QStringLiteral("COM-port %1 could not be opened: %2").arg(portName, reasonText(failure));
    if (failure.error == QSerialPort::PermissionError) {
        const QString advice = permissionAdvice(devicePath, access);
        if (!advice.isEmpty())
            line += QStringLiteral(". ") + advice;
    }
    return line;
}

QString DiagnosePortOpen(const QString& portName)
{
    const PortOpenFailure failure = ProbePortOpen(portName);
    if (failure.error == QSerialPort::NoError)
        return {};
    const QString device = PortDevicePath(portName);
    return DescribePortOpenFailure(portName, device, failure, InspectDevice(device));
}

} // namespace kelvane::platform
