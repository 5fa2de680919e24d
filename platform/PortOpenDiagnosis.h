#pragma once

#include <QSerialPort>
#include <QString>

namespace kelvane::platform {

/// Why the system refused to open a serial port, as it said it.
struct PortOpenFailure
{
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    QString systemText;
};

/// What the device node of a port allows this process.
struct DeviceAccess
{
    bool exists = false;
    bool readWrite = false;          ///< this process may read and write it
    QString group;                   ///< the group that owns it
    bool groupIsRoot = false;        ///< owned by the superuser's group (membership is no remedy)
    bool groupMayReadWrite = false;  ///< its mode gives the group read and write access
    bool processInGroup = false;     ///< this process already has that group
};

/// Tries to open `portName` once more, only to hear the system's reason, and closes it again
/// at once. NoError when the port opened this time.
PortOpenFailure ProbePortOpen(const QString& portName);

/// The device file behind a port name ("ttyUSB0" -> "/dev/ttyUSB0"; paths stay as they are).
QString PortDevicePath(const QString& portName);

/// Looks at the device node (stat, the owning group, access rights). Unix only; elsewhere
/// nothing is known.
DeviceAccess InspectDevice(const QString& devicePath);

/// One log line with the system's reason and, for a permission problem, what fixes it:
/// membership of the group that owns the device node, when that would help.
QString DescribePortOpenFailure(const QString& portName, const QString& devicePath,
                                const PortOpenFailure& failure, const DeviceAccess& access);

/// After a port failed to open: tries it once more and returns DescribePortOpenFailure's line
/// for what the system says now, or an empty string when it opened this time. The window logs
/// this line and the command-line tool prints it, so both give the same advice.
QString DiagnosePortOpen(const QString& portName);

} // namespace kelvane::platform
