/*
 * Builds the list of serial ports a user can pick from and keeps it current. A change reaches it
 * from a platform watcher (native event filter on Windows, udev monitor elsewhere) or from a
 * repeating timer. refresh() asks the system again and ends in publish(), which merges the result
 * with the extra paths from the settings and emits portsChanged only if the merged list differs.
 * The timer alone often needs publish() only, so the costly system query is skipped when nothing
 * points to a change.
 */
#include "PortDiscovery.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTimer>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <qt_windows.h>
#include <dbt.h>
#elif defined(KELVANE_HAVE_UDEV)
#include <QSocketNotifier>
#include <libudev.h>
#endif

#include "MemoryLine.h"
#include "SettingsFile.h"

namespace kelvane::platform {

namespace {

// The exact comparison breaks ties between names that differ in case only. Without it "COM3",
// "com3", "COM3" could stay in that order and std::unique, which looks at neighbours only, would
// miss the duplicate.
bool textLess(const QString& a, const QString& b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

QStringList sortedUnique(QStringList names)
{
    std::sort(names.begin(), names.end(), textLess);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace

PortListEntries BuildPortList(const QStringList& ports, const QString& preferred)
{
    PortListEntries list;
    list.entries = sortedUnique(ports);
    // indexOf gives -1 when the preferred port is absent, which is also the "nothing selected"
    // value of the list.
    list.selected = static_cast<int>(list.entries.indexOf(preferred));
    return list;
}

// ---- System notifications -----------------------------------------------------------------

#ifdef Q_OS_WIN

struct PortDiscovery::Native : QAbstractNativeEventFilter
{
    explicit Native(PortDiscovery& owner)
        : m_owner(owner)
    {
        // Needs an application object that already exists, so a PortDiscovery that watches must be
        // created after it.
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Native() override
    {
        // The application may already be gone at exit, and its filter list with it.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        // The message pointer is a MSG only for Windows event types, so the type is tested before
        // the cast.
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DEVICECHANGE
            && (msg->wParam == DBT_DEVICEARRIVAL || msg->wParam == DBT_DEVICEREMOVECOMPLETE))
            m_owner.onSystemNotification();
        return false; // every window still gets the message
    }

    bool ok() const { return true; }

    PortDiscovery& m_owner;
};

std::optional<QStringList> PortDiscovery::systemPorts()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    QStringList names;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        // RegEnumValueW overwrites both lengths with what it stored, so they are set afresh on
        // every turn.
        DWORD valueNameLen = 256;
        wchar_t data[256];
        // One character is held back: at most 510 bytes arrive, so the terminator written below
        // lands at index 255 at the latest.
        DWORD dataBytes = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG rc = RegEnumValueW(key, i, valueName, &valueNameLen, nullptr, &type, reinterpret_cast<LPBYTE>(data),
                                      &dataBytes);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        // A value that is too long or not a string is passed over; the index still advances to the
        // next one.
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        names << QString::fromWCharArray(data);
    }
    RegCloseKey(key);
    return names;
}

#else

#ifdef KELVANE_HAVE_UDEV
// Each early return in the constructor leaves m_notifier null, which ok() reports as failure, and
// the destructor releases whatever was opened until then.
struct PortDiscovery::Native
{
    explicit Native(PortDiscovery& owner)
    {
        // Without a running udev daemon a monitor opens fine but never hears anything.
        if (!QFileInfo::exists(QStringLiteral("/run/udev/control")))
            return;
        m_udev = udev_new();
        if (!m_udev)
            return;
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0
            || udev_monitor_enable_receiving(m_monitor) < 0)
            return;
        const int fd = udev_monitor_get_fd(m_monitor);
        if (fd < 0)
            return;
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &owner);
        QObject::connect(m_notifier, &QSocketNotifier::activated, &owner, [this, &owner] {
            bool any = false;
            // Takes every waiting event off the socket, so a burst from one adapter leads to a
            // single refresh.
            while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
                udev_device_unref(dev);
                any = true;
            }
            if (any)
                owner.onSystemNotification();
        });
    }

    ~Native()
    {
        // The notifier goes first, while the monitor's descriptor it watches is still open.
        // Deleting it also takes it off the owner's child list, so it is not deleted twice.
        delete m_notifier;
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
    }

    bool ok() const { return m_notifier != nullptr; }

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
};
#else
// Built without udev: nothing tells us of new adapters, so the list is polled.
struct PortDiscovery::Native
{
    explicit Native(PortDiscovery&) {}
    bool ok() const { return false; }
};
#endif

// QDir::System is needed because device nodes are neither regular files nor directories. The names
// come sorted, so two looks at the same nodes compare equal.
static QStringList deviceNodes()
{
    return QDir(QStringLiteral("/dev"))
        .entryList({QStringLiteral("tty*"), QStringLiteral("rfcomm*")},
                   QDir::System | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

std::optional<QStringList> PortDiscovery::systemPorts()
{
    QStringList names;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos)
        names << info.portName();
    return names;
}

#endif

// ---- PortDiscovery ------------------------------------------------------------------------

PortDiscovery::PortDiscovery(const SettingsFile* settings, Watch watch, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_pollTimer(new QTimer(this))
    , m_lookAgainTimer(new QTimer(this))
{
    m_pollTimer->setInterval(1000);
    m_lookAgainTimer->setInterval(1000);
    m_lookAgainTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, &PortDiscovery::onPollTimer);
    connect(m_lookAgainTimer, &QTimer::timeout, this, &PortDiscovery::refresh);
    startWatching(watch);
    // Nobody can be connected to portsChanged yet; callers read this first result through ports().
    refresh();
}

// Defined here because unique_ptr needs the complete Native to delete it.
PortDiscovery::~PortDiscovery() = default;

void PortDiscovery::startWatching(Watch watch)
{
    if (watch == Watch::Automatic) {
        m_native = std::make_unique<Native>(*this);
        // A watcher that could not be set up is dropped, and its absence is what turns polling on.
        if (!m_native->ok())
            m_native.reset();
    }
    m_polling = !m_native;
    // The timer runs either way: virtual ports in ExtraPorts come and go without any
    // device notification, and checking that a path exists is cheap.
    m_pollTimer->start();
}

QStringList PortDiscovery::ports() const
{
    return m_ports;
}

bool PortDiscovery::isPolling() const
{
    return m_polling;
}

void PortDiscovery::setPollInterval(int ms)
{
    // A timer that is running starts its wait over with the new interval.
    m_pollTimer->setInterval(ms);
    m_lookAgainTimer->setInterval(ms);
}

int PortDiscovery::pollInterval() const
{
    return m_pollTimer->interval();
}

QStringList PortDiscovery::existingExtraPorts() const
{
    QStringList found;
    if (!m_settings)
        return found;
    const QString list = m_settings->readString(QStringLiteral("General"), QStringLiteral("ExtraPorts"), {});
    const QStringList paths = list.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& raw : paths) {
        // Blanks around ";" are allowed: "/tmp/a; /tmp/b;" gives two paths. An entry of blanks
        // only passes SkipEmptyParts, hence the second test for empty.
        const QString path = raw.trimmed();
        // An in-memory line (the simulator where there are no pseudo-terminals) is a port too.
        if (!path.isEmpty() && (QFileInfo::exists(path) || MemoryLine::attached(path)))
            found << path;
    }
    return found;
}

void PortDiscovery::refresh()
{
#ifndef Q_OS_WIN
    // Noted before the system is asked: a node that appears in between is then missing here, and
    // the next poll sees a difference and looks again. In the other order it could go unnoticed.
    m_deviceNodes = deviceNodes();
#endif
    // A system list that cannot be read keeps the previous one.
    if (auto system = systemPorts())
        m_systemPorts = std::move(*system);
    publish();
}

void PortDiscovery::publish()
{
    // Sorted and free of duplicates, so comparing two lists compares the sets.
    QStringList now = sortedUnique(m_systemPorts + existingExtraPorts());
    if (now == m_ports)
        return;
    // Stored before the signal, so a slot that calls ports() gets the new list.
    m_ports = std::move(now);
    emit portsChanged(m_ports);
}

void PortDiscovery::onSystemNotification()
{
    refresh();
    // A new adapter's device node can show up a moment after its event.
    m_lookAgainTimer->start();
}

void PortDiscovery::onPollTimer()
{
#ifdef Q_OS_WIN
    const bool lookAtSystem = m_polling;
#else
    // Asking the system for its ports takes tens of milliseconds on the GUI thread; the
    // device nodes' names cost well under one and change whenever a port comes or goes.
    const bool lookAtSystem = m_polling && deviceNodes() != m_deviceNodes;
#endif
    // Both branches end in publish(), so extra ports are checked on every tick.
    if (lookAtSystem)
        refresh();
    else
        publish(); // extra ports only: checking that a path exists is cheap
}

} // namespace kelvane::platform
