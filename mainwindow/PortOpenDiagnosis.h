#pragma once

#include <QSerialPort>
#include <QString>

namespace kelvane::mainwindow {

/// Why the system refused to open a serial port, as it said it.
struct PortOpenFailure
{
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    QString systemText;
};

/// Tries to open `portName` once more, only to hear the system's reason, and closes it again
/// at once. NoError when the port opened this time.
PortOpenFailure ProbePortOpen(const QString& portName);

/// The device file behind a port name ("ttyUSB0" -> "/dev/ttyUSB0"; paths stay as they are).
QString PortDevicePath(const QString& portName);

/// One log line with the system's reason and, for a permission problem, what fixes it: on
/// Linux, membership of the group that owns the device node (read from `devicePath`).
QString DescribePortOpenFailure(const QString& portName, const QString& devicePath,
                                const PortOpenFailure& failure);

} // namespace kelvane::mainwindow
