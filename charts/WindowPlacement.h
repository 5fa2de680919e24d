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

/// Puts `window` in front of the program's other windows and makes it the active one as soon as
/// the event loop runs, that is once every window shown at start-up is on screen: on a first
/// start all windows open at the same place and those shown earlier would cover it.
void BringToFrontOnceShown(QWidget& window);

/// Secondary windows at shutdown: writes "View" with the current visibility, then the placement.
void SaveSecondaryWindowState(const QWidget& window, platform::SettingsFile& settings);

} // namespace kelvane::charts
