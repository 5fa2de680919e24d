#pragma once

class QWidget;

namespace kelvane::platform {
class SettingsFile;
}

namespace kelvane::charts {

/// Restores position and size stored under the window's objectName, then pulls the window
/// back onto the virtual desktop when it would lie off it to the right or below.
void RestoreWindowPlacement(QWidget& window, platform::SettingsFile& settings);

/// Writes "PosX", "PosY", "SizeX", "SizeY" under the window's objectName.
void SaveWindowPlacement(const QWidget& window, platform::SettingsFile& settings);

/// Secondary windows: reads "View" (default true) and shows or hides the window.
void RestoreWindowVisibility(QWidget& window, platform::SettingsFile& settings);

/// Secondary windows at shutdown: writes "View" with the current visibility, then the placement.
void SaveSecondaryWindowState(const QWidget& window, platform::SettingsFile& settings);

} // namespace kelvane::charts
