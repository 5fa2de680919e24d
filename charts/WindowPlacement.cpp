#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "SettingsFile.h"

namespace kelvane::charts {

namespace {

const QString kPosX = QStringLiteral("PosX");
const QString kPosY = QStringLiteral("PosY");
const QString kSizeX = QStringLiteral("SizeX");
const QString kSizeY = QStringLiteral("SizeY");
const QString kView = QStringLiteral("View");

// Position is the frame's top-left (QWidget::pos/move) and size the client area
// (QWidget::size/resize): each pair is what Qt both reports and sets, so a saved
// placement comes back unchanged whatever the window manager's frame measures.
void pullOntoDesktop(QWidget& window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->virtualGeometry();
    QPoint pos = window.pos();
    if (pos.x() + 100 > desktop.x() + desktop.width())
        pos.setX(100);
    if (pos.y() + 80 > desktop.y() + desktop.height())
        pos.setY(80);
    if (pos != window.pos())
        window.move(pos);
}

} // namespace

void RestoreWindowPlacement(QWidget& window, platform::SettingsFile& settings)
{
    const QString section = window.objectName();
    const int x = settings.readInteger(section, kPosX, -1);
    const int y = settings.readInteger(section, kPosY, -1);
    if (x >= 0 && y >= 0) {
        window.move(x, y);
        const int w = settings.readInteger(section, kSizeX, -1);
        if (w > 0)
            window.resize(w, window.height());
        const int h = settings.readInteger(section, kSizeY, -1);
        if (h > 0)
            window.resize(window.width(), h);
    }
    pullOntoDesktop(window);
}

void SaveWindowPlacement(const QWidget& window, platform::SettingsFile& settings)
{
    const QString section = window.objectName();
    settings.writeInteger(section, kPosX, window.pos().x());
    settings.writeInteger(section, kPosY, window.pos().y());
    settings.writeInteger(section, kSizeX, window.width());
    settings.writeInteger(section, kSizeY, window.height());
}

void RestoreWindowVisibility(QWidget& window, platform::SettingsFile& settings)
{
    window.setVisible(settings.readBool(window.objectName(), kView, true));
}

void BringToFrontOnceShown(QWidget& window)
{
    QTimer::singleShot(0, &window, [target = QPointer<QWidget>(&window)] {
        if (!target || !target->isVisible())
            return;
        target->raise();
        target->activateWindow();
    });
}

void SaveSecondaryWindowState(const QWidget& window, platform::SettingsFile& settings)
{
    settings.writeBool(window.objectName(), kView, window.isVisible());
    SaveWindowPlacement(window, settings);
}

} // namespace kelvane::charts
