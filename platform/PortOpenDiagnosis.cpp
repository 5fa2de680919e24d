/*
 * Turns a serial port that would not open into one line of text: the system's reason, followed
 * where possible by advice. DiagnosePortOpen runs the whole chain: it tries the port again, finds
 * its device node, collects the node's owner, group and access rights, and has the line worded
 * from those facts. The wording functions work only from the structs they are given, so facts
 * about another user or a fixture tree pass through the same rules. Nothing is kept between calls;
 * the user and group files are read afresh for each lookup.
 */
#include "PortOpenDiagnosis.h"

#include <QFile>
#include <QSerialPortInfo>

#include "TBlockSerial.h"

#if defined(Q_OS_UNIX)
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace kelvane::platform {

namespace {

QString reasonText(const PortOpenFailure& failure)
{
    // The system's own text wins; the fixed phrases serve a failure that carries only an error
    // code.
    if (!failure.systemText.isEmpty())
        return failure.systemText;
    switch (failure.error) {
    case QSerialPort::PermissionError: return QStringLiteral("Permission denied");
    case QSerialPort::DeviceNotFoundError: return QStringLiteral("No such device");
    case QSerialPort::OpenError: return QStringLiteral("Device is already open");
    default: return QStringLiteral("Unknown reason");
    }
}

/// The lines of a user or group file, split at ':'.
QList<QStringList> colonFile(const QString& path)
{
    QList<QStringList> rows;
    QFile file(path);
    // A file that cannot be opened looks the same to callers as an empty one: nobody is listed.
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        rows << QString::fromLocal8Bit(line).split(QLatin1Char(':'));
    }
    return rows;
}

/// The name of a user (passwd) or group (group) with number `id` in the file; empty when it
/// does not list it.
QString nameInFile(const QList<QStringList>& rows, unsigned id)
{
    for (const QStringList& row : rows) {
        bool ok = false;
        // toUInt returns 0 for text that is not a number, so without the check of ok a malformed
        // row would pass for id 0, the superuser. "dialout:x:20:anna" has its number, 20, at index
        // 2, as a passwd row does.
        if (row.size() >= 3 && row.at(2).toUInt(&ok) == id && ok)
            return row.at(0);
    }
    return {};
}

bool isSystemEtc(const QString& etcRoot)
{
    // Only the real /etc may be supplemented from the system's user database; under any other root
    // the files alone decide, so this machine's accounts cannot colour the result. The text must
    // match exactly: "/etc/" counts as another root.
    return etcRoot == QLatin1String("/etc");
}

#if defined(Q_OS_UNIX)
/// Whether `user` is configured to have group `gid`: its own group or a member of it.
bool userConfiguredInGroup(const QString& user, unsigned gid, const QString& etcRoot)
{
    if (user.isEmpty())
        return false;
    for (const QStringList& row : colonFile(etcRoot + QStringLiteral("/passwd"))) {
        bool ok = false;
        // Field 3 of a passwd row is the user's own group, which the member list in the group file
        // need not repeat.
        if (row.size() >= 4 && row.at(0) == user && row.at(3).toUInt(&ok) == gid && ok)
            return true;
    }
    for (const QStringList& row : colonFile(etcRoot + QStringLiteral("/group"))) {
        bool ok = false;
        // Splitting the member list compares whole names, so "ann" is not found in "anna,ben".
        if (row.size() >= 4 && row.at(2).toUInt(&ok) == gid && ok
            && row.at(3).trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts).contains(user))
            return true;
    }
    if (!isSystemEtc(etcRoot))
        return false;
    // Users and groups from a directory service are not in the files; the system knows them.
    const QByteArray name = user.toLocal8Bit();
    const struct passwd* entry = getpwnam(name.constData());
    if (!entry)
        return false;
    // getgrouplist takes the room in the buffer through count and leaves the number of groups
    // there. For a user in 80 groups the first call fails and sets count to 80; the second then
    // has enough room.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(name.constData(), entry->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(name.constData(), entry->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    }
    return false;
}

QString lookUpUserName(unsigned uid, const QString& etcRoot)
{
    // The file is asked first, then the system. A name neither knows stays empty, and the caller
    // must cope with that.
    QString name = nameInFile(colonFile(etcRoot + QStringLiteral("/passwd")), uid);
    if (name.isEmpty() && isSystemEtc(etcRoot)) {
        if (const struct passwd* entry = getpwuid(uid))
            name = QString::fromLocal8Bit(entry->pw_name);
    }
    return name;
}

QString lookUpGroupName(unsigned gid, const QString& etcRoot)
{
    QString name = nameInFile(colonFile(etcRoot + QStringLiteral("/group")), gid);
    if (name.isEmpty() && isSystemEtc(etcRoot)) {
        if (const struct group* entry = getgrgid(gid))
            name = QString::fromLocal8Bit(entry->gr_name);
    }
    return name;
}

/// What the mode bits give `who`, as the kernel decides without access lists.
bool modeAllowsReadWrite(const struct stat& info, const UserIdentity& who, bool inGroup)
{
    if (who.uid == 0)
        return true;
    // The first class that fits decides alone, so the order owner, group, others matters. With
    // mode 0460 the owner is refused even as a member of the group that may read and write.
    if (info.st_uid == who.uid)
        return (info.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
    if (inGroup)
        return (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    return (info.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH);
}
#endif

} // namespace

UserIdentity UserIdentity::OfThisProcess()
{
    UserIdentity who;
    who.askSystem = true;
#if defined(Q_OS_UNIX)
    // The real ids, not the effective ones, are also what access(2) judges by, so both describe
    // the same user.
    who.uid = getuid();
    who.gid = getgid();
    who.pid = getpid();
    // A size of 0 only asks how many groups there are. Should the second call fail, it returns -1
    // and the loop adds nothing.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            who.processGroups << groups[static_cast<std::size_t>(i)];
    }
    who.userName = lookUpUserName(who.uid, QStringLiteral("/etc"));
#endif
    return who;
}

QString ModeText(unsigned mode)
{
    QString text;
#if defined(Q_OS_UNIX)
    char type = '-';
    if (S_ISCHR(mode))
        type = 'c';
    else if (S_ISDIR(mode))
        type = 'd';
    else if (S_ISLNK(mode))
        type = 'l';
    text += QLatin1Char(type);
    const char* letters = "rwxrwxrwx";
    // The mask starts at the owner's read bit and moves one place right per letter: 0660 has the
    // bits for letters 0, 1, 3 and 4, which gives "rw-rw----".
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
#else
    Q_UNUSED(mode);
#endif
    return text;
}

// Qt reports a lock held by another program as a permission error too; only the node's own
// access rights tell the two apart.
QString PermissionAdvice(const QString& devicePath, const DeviceAccess& access)
{
    if (!access.exists)
        return {};
    if (access.readWrite)
        return QStringLiteral("Another program may be using %1; close it and try again").arg(devicePath);
    // Joining the group helps only if it has a name, is not the superuser's and has both rights.
    if (access.group.isEmpty() || access.groupIsRoot || !access.groupMayReadWrite)
        return QStringLiteral("Ask your administrator for read and write access to %1").arg(devicePath);
    // The process has the group and is refused all the same: an access list or a security
    // policy says no, and logging in again changes nothing.
    if (access.processInGroup)
        return QStringLiteral("You have the group %1 already and it may read and write %2; ask your administrator "
                              "to check the access rights of %2")
            .arg(access.group, devicePath);
    // This must come after the processInGroup test: InspectDevice sets userInGroupFile for such a
    // process too, which would otherwise be told to log in again for a group it already has.
    if (access.userInGroupFile)
        return QStringLiteral("You are in the group %1 already; log out and in again, or check the access rights "
                              "of %2")
            .arg(access.group, devicePath);
    // Both %1 marks take the group name, while $USER stays as it is for the shell to fill in.
    return QStringLiteral("Add your user to the group %1 (sudo usermod -aG %1 $USER) and log in again").arg(access.group);
}

PortOpenFailure ProbePortOpen(const QString& portName)
{
    TBlockSerial probe;
    if (probe.openPort(portName)) {
        probe.closePort();
        return {};
    }
    // The reason is read from the same object whose open failed, before it is destroyed.
    return {probe.lastError(), probe.lastErrorString()};
}

QString PortDevicePath(const QString& portName)
{
    if (portName.contains(QLatin1Char('/')) || portName.contains(QLatin1Char('\\')))
        return portName;
    // A name the system does not list gives an empty path; InspectDevice then finds no node, and
    // no advice follows.
    return QSerialPortInfo(portName).systemLocation();
}

DeviceAccess InspectDevice(const QString& devicePath)
{
    return InspectDevice(devicePath, UserIdentity::OfThisProcess(), QStringLiteral("/etc"));
}

DeviceAccess InspectDevice(const QString& devicePath, const UserIdentity& who, const QString& etcRoot)
{
    DeviceAccess result;
#if defined(Q_OS_UNIX)
    const QByteArray path = QFile::encodeName(devicePath);
    struct stat info
    {
    };
    // stat follows symbolic links, so a link to a port is judged by the node behind it. On failure
    // the defaults stand, with exists false.
    if (stat(path.constData(), &info) != 0)
        return result;
    result.exists = true;
    result.mode = info.st_mode;
    result.owner = lookUpUserName(info.st_uid, etcRoot);
    // An unknown owner is shown by number, but an unknown group stays empty, because
    // PermissionAdvice takes that as a group nobody can be told to join.
    if (result.owner.isEmpty())
        result.owner = QString::number(info.st_uid);
    result.group = lookUpGroupName(info.st_gid, etcRoot);
    result.groupIsRoot = info.st_gid == 0;
    result.groupMayReadWrite = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // The supplementary list need not contain the process's own group, so both are checked.
    result.processInGroup = who.gid == info.st_gid || who.processGroups.contains(info.st_gid);
    result.userInGroupFile = result.processInGroup || userConfiguredInGroup(who.userName, info.st_gid, etcRoot);
    // access(2) answers for the calling process whatever who contains, so askSystem suits only an
    // identity of this process.
    result.readWrite = who.askSystem ? ::access(path.constData(), R_OK | W_OK) == 0
                                     : modeAllowsReadWrite(info, who, result.processInGroup);
#else
    Q_UNUSED(devicePath);
    Q_UNUSED(who);
    Q_UNUSED(etcRoot);
#endif
    return result;
}

QString DescribePortOpenFailure(const QString& portName, const QString& devicePath, const PortOpenFailure& failure,
                                const DeviceAccess& access)
{
    // Both values go in with one arg call, so a percent sign followed by a digit in the port name
    // is not taken for a place to fill.
    QString line = QStringLiteral("COM-port %1 could not be opened: %2").arg(portName, reasonText(failure));
#ifdef Q_OS_WIN
    // Windows has no device groups: a refused port is one another program holds open.
    Q_UNUSED(devicePath);
    Q_UNUSED(access);
    QString advice;
    if (failure.error == QSerialPort::PermissionError)
        advice = QStringLiteral("Another program may be using %1; close it and try again").arg(portName);
    else if (failure.error == QSerialPort::DeviceNotFoundError)
        advice = QStringLiteral("There is no port %1 on this computer; plug the adapter in, or choose the port "
                                "Windows gave it (Device Manager, Ports (COM & LPT))")
                     .arg(portName);
    if (!advice.isEmpty()) // Windows' own reasons end with a full stop already
        line += (line.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + advice;
    return line;
#endif
    // Other errors end with the bare reason, since access rights would not explain them.
    if (failure.error == QSerialPort::PermissionError) {
        const QString advice = PermissionAdvice(devicePath, access);
        if (!advice.isEmpty())
            line += QStringLiteral(". ") + advice;
    }
    return line;
}

QString DiagnosePortOpen(const QString& portName)
{
    const PortOpenFailure failure = ProbePortOpen(portName);
    // The port may have become free since the caller's own attempt; then there is nothing to
    // explain and the node is not inspected.
    if (failure.error == QSerialPort::NoError)
        return {};
    const QString device = PortDevicePath(portName);
    return DescribePortOpenFailure(portName, device, failure, InspectDevice(device));
}

} // namespace kelvane::platform
