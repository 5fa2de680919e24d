#pragma once

#include <QList>
#include <QSerialPort>
#include <QString>

namespace kelvane::platform {

/// Why the system refused to open a serial port, as it said it.
struct PortOpenFailure
{
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    QString systemText;
};

/// Who asks for a device: a user and the groups a process of theirs has now.
struct UserIdentity
{
    unsigned uid = 0;
    unsigned gid = 0;              ///< the process's group
    QList<unsigned> processGroups; ///< the supplementary groups the process has now
    QString userName;              ///< as the group file lists its members
    long long pid = 0;             ///< the asking process
    /// Ask the system (access(2)) whether the node may be read and written, which also knows
    /// access lists and the superuser's rights; otherwise the node's mode bits decide (for a
    /// user other than this process's, as the tests describe one).
    bool askSystem = false;

    /// This process: its real user and groups.
    static UserIdentity OfThisProcess();
};

/// What the device node of a port allows a user.
struct DeviceAccess
{
    bool exists = false;
    bool readWrite = false;         ///< the user may read and write it
    QString owner;                  ///< the user that owns it
    QString group;                  ///< the group that owns it
    unsigned mode = 0;              ///< the node's type and permission bits (st_mode)
    bool groupIsRoot = false;       ///< owned by the superuser's group (membership is no remedy)
    bool groupMayReadWrite = false; ///< its mode gives the group read and write access
    bool processInGroup = false;    ///< this process already has that group
    /// The group file lists the user in that group (or it is their own group), whether or not
    /// the process has it yet: a group joined after logging in comes with the next log-in.
    bool userInGroupFile = false;
};

/// Tries to open `portName` once more, only to hear the system's reason, and closes it again
/// at once. NoError when the port opened this time.
PortOpenFailure ProbePortOpen(const QString& portName);

/// The device file behind a port name ("ttyUSB0" -> "/dev/ttyUSB0"; paths stay as they are).
QString PortDevicePath(const QString& portName);

/// Looks at the device node (stat, the owning group, access rights) for this process, with
/// the system's group file. Unix only; elsewhere nothing is known.
DeviceAccess InspectDevice(const QString& devicePath);

/// The same for `who`, with the user and group files under `etcRoot` ("/etc" on a system).
DeviceAccess InspectDevice(const QString& devicePath, const UserIdentity& who, const QString& etcRoot);

/// "crw-rw----": a node's mode as `ls -l` shows it.
QString ModeText(unsigned mode);

/// What lets the user open `devicePath` when the system refused it with a permission error:
/// membership of the group that owns it, a new log-in after joining it, the administrator.
/// A node the user may read and write is taken to be in use by another program. Empty when
/// the node does not exist. The window, the command-line tool and the port check all give
/// this same advice.
QString PermissionAdvice(const QString& devicePath, const DeviceAccess& access);

/// One log line with the system's reason and, for a permission problem, PermissionAdvice.
QString DescribePortOpenFailure(const QString& portName, const QString& devicePath, const PortOpenFailure& failure,
                                const DeviceAccess& access);

/// After a port failed to open: tries it once more and returns DescribePortOpenFailure's line
/// for what the system says now, or an empty string when it opened this time. The window logs
/// this line and the command-line tool prints it, so both give the same advice.
QString DiagnosePortOpen(const QString& portName);

} // namespace kelvane::platform
