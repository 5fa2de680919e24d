/*
 * Finds a serial port's device folder in sysfs and reads the latency timer from it.
 * ReadLatencyTimerMs builds on PortSysfsDevice and turns a failure at any step, from an empty
 * folder to text that is no number, into nullopt.
 */
#include "AdapterLatency.h"

#include <QFile>
#include <QFileInfo>

namespace kelvane::platform {

QString PortSysfsDevice(const QString& portName, const QString& sysRoot)
{
#ifdef __linux__
    QString path = portName;
    if (!path.contains(QLatin1Char('/')))
        path = QStringLiteral("/dev/") + path;
    // /dev/serial/by-id/... and the like are links to the node whose name sysfs knows.
    const QFileInfo node(path);
    const QString canonical = node.canonicalFilePath();
    // A node that does not exist has an empty canonical path; the name as given then serves, so
    // "ttyUSB0" still yields a folder.
    const QString name = QFileInfo(canonical.isEmpty() ? path : canonical).fileName();
    if (name.isEmpty())
        return {};
    return sysRoot + QStringLiteral("/class/tty/") + name + QStringLiteral("/device");
#else
    (void)portName;
    (void)sysRoot;
    return {};
#endif
}

std::optional<int> ReadLatencyTimerMs(const QString& portName, const QString& sysRoot)
{
    const QString device = PortSysfsDevice(portName, sysRoot);
    if (device.isEmpty())
        return std::nullopt;
    QFile file(device + QStringLiteral("/latency_timer"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int ms = QString::fromLatin1(file.read(32)).trimmed().toInt(&ok);
    if (!ok || ms < 0)
        return std::nullopt;
    return ms;
}

} // namespace kelvane::platform
