#pragma once

class QRect;
class QScreen;
class QWidget;

namespace kelvane::platform {
class SettingsFile;
}

namespace kelvane::charts {

/// Restores position and size stored under the window's objectName, then pulls the window
/// back onto the virtual desktop when it would lie off it to the right or below, then fits it
/// on the available desktop (FitOnAvailableDesktop), now and again once it is first shown and
/// its frame is known.
void RestoreWindowPlacement(QWidget& window, platform::SettingsFile& settings);

/// Keeps a window wholly usable: when its frame (the window manager's title bar and borders
/// included, as far as known) does not lie wholly inside one screen's available area (the
/// screen without panels and docks), it is moved the least distance that puts it there, on the
/// screen it overlaps most; one bigger than that area is first made as small as its minimum
/// allows. A window that fits stays where it is. True when the window was moved or resized.
bool FitOnAvailableDesktop(QWidget& window);

/// The screen a window with this frame belongs on: the one whose available area it overlaps
/// most, else the primary screen.
QScreen* ScreenForWindow(const QRect& frame);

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
