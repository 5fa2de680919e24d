#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

namespace kelvane::platform {

class SettingsFile;

/// What a port drop-down list shows after a refill: the entries in text order and the
/// entry to select (-1: none, the list shows "Select port").
struct PortListEntries
{
    QStringList entries;
    int selected = -1;

    bool operator==(const PortListEntries&) const = default;
};

/// Orders port names as the drop-down list does: plain text order without regard to case
/// ("COM10" before "COM3"), duplicates removed; selects the entry equal to `preferred`
/// (exact case) when there is one.
PortListEntries BuildPortList(const QStringList& ports, const QString& preferred);

/// The serial ports the system reports, kept current while adapters come and go.
///
/// Linux: QSerialPortInfo's ports (names such as "ttyUSB0"), refreshed on udev "tty" events,
/// or by polling once a second where udev is not running (containers). Windows: the value
/// data of HKLM "HARDWARE\DEVICEMAP\SERIALCOMM", refreshed on WM_DEVICECHANGE arrival and
/// removal. On both, every existing path listed in "General"/"ExtraPorts" (separated by ";")
/// is added, for virtual ports (socat, the simulator's pseudo-terminal).
class PortDiscovery : public QObject
{
    Q_OBJECT

public:
    enum class Watch
    {
        Automatic, ///< udev (Linux) or device-change messages (Windows); polling if neither works
        Polling,   ///< always poll (tests; systems without notifications)
    };

    /// `settings` may be null (no extra ports); it must outlive this object.
    explicit PortDiscovery(const SettingsFile* settings, Watch watch = Watch::Automatic, QObject* parent = nullptr);
    ~PortDiscovery() override;

    /// The current ports in text order, as of the last refresh (made once at construction).
    QStringList ports() const;

    /// True when ports are found by polling rather than by system notifications.
    bool isPolling() const;

    /// Poll interval in milliseconds (default 1000); also the delay of the second look after
    /// a notification, for adapters whose port appears a moment after their event.
    void setPollInterval(int ms);
    int pollInterval() const;

    /// The ports the system reports now, without extra ports; nullopt when the system list
    /// cannot be read (the previous list is then kept).
    static std::optional<QStringList> systemPorts();

    /// The paths listed in "General"/"ExtraPorts" that exist now.
    QStringList existingExtraPorts() const;

public slots:
    /// Looks again now; emits portsChanged when the set differs from the last one.
    void refresh();

signals:
    /// The set of ports changed; `ports` in text order.
    void portsChanged(const QStringList& ports);

private:
    void startWatching(Watch watch);
    void onSystemNotification();
    void onPollTimer();
    void publish();

    struct Native;
    const SettingsFile* m_settings;
    QStringList m_systemPorts;
    QStringList m_ports;
    QStringList m_deviceNodes; // polling: /dev names at the last look at the system
    QTimer* m_pollTimer;
    QTimer* m_lookAgainTimer;
    bool m_polling = true;
    std::unique_ptr<Native> m_native;
};

} // namespace kelvane::platform
