#pragma once

#include <optional>

#include <QString>

namespace kelvane::platform {

/// The sysfs folder of a serial port's device ("ttyUSB0", "/dev/ttyUSB0" or a link to it ->
/// "<sysRoot>/class/tty/ttyUSB0/device"). Empty where the system has no such tree.
QString PortSysfsDevice(const QString& portName, const QString& sysRoot = QStringLiteral("/sys"));

/// The latency timer of a USB-serial adapter in ms: how long it holds a packet that is not full
/// before it hands it to the host. nullopt for ports without one (built-in UARTs,
/// pseudo-terminals, adapters whose driver has no such setting, other systems).
std::optional<int> ReadLatencyTimerMs(const QString& portName, const QString& sysRoot = QStringLiteral("/sys"));

/// Above this the timer costs a download a noticeable share of the line.
inline constexpr int LatencyTimerGoodMs = 2;

} // namespace kelvane::platform
