#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "SettingsFile.h"

#include <algorithm>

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

// The frame the window manager draws around the window; none is known before the window is
// first mapped.
QMargins frameMargins(const QWidget& window)
{
    if (!window.testAttribute(Qt::WA_WState_Created) || !window.windowHandle())
        return {};
    return window.windowHandle()->frameMargins();
}

// Waits for the window's first exposure, when the window manager has framed it, and fits it
// again with the frame's true size; then removes itself.
class FitWhenFramed : public QObject
{
public:
    explicit FitWhenFramed(QWidget& window)
        : QObject(&window)
        , m_window(&window)
    {
        window.installEventFilter(this);
        watchHandle();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show)
            watchHandle();
        else if (event->type() == QEvent::Expose && m_window && m_window->windowHandle() == watched
                 && m_window->windowHandle()->isExposed()) {
            // After the exposure is handled: moving a window inside its own expose goes wrong on
            // some window managers.
            QTimer::singleShot(0, m_window, [window = m_window] {
                if (window)
                    FitOnAvailableDesktop(*window);
            });
            m_window->removeEventFilter(this);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    void watchHandle()
    {
        if (m_window && m_window->windowHandle() && m_window->windowHandle() != m_watched) {
            m_watched = m_window->windowHandle();
            m_watched->installEventFilter(this);
        }
    }

    QPointer<QWidget> m_window;
    QWindow* m_watched = nullptr;
};

} // namespace

QScreen* ScreenForWindow(const QRect& frame)
{
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(frame);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best ? best : QGuiApplication::primaryScreen();
}

bool FitOnAvailableDesktop(QWidget& window)
{
    const QMargins margins = frameMargins(window);
    const QSize frameExtra(margins.left() + margins.right(), margins.top() + margins.bottom());
    QRect frame(window.pos(), window.size() + frameExtra);
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(frame))
            return false;
    }
    const QScreen* screen = ScreenForWindow(frame);
    if (!screen)
        return false;
    const QRect available = screen->availableGeometry();
    // Too big for the screen: as big as it may be, down to the window's own minimum.
    const QSize room = available.size() - frameExtra;
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(window.size().boundedTo(room));
    frame.setSize(window.size() + frameExtra);
    // The smallest move that brings the frame wholly onto the screen; a frame still bigger than
    // the screen keeps its title bar and left edge on it.
    QPoint pos = frame.topLeft();
    pos.setX(std::max(available.left(), std::min(pos.x(), available.right() + 1 - frame.width())));
    pos.setY(std::max(available.top(), std::min(pos.y(), available.bottom() + 1 - frame.height())));
    if (pos != window.pos())
        window.move(pos);
    return true;
}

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
    // What the window manager's frame adds is known only once the window is shown: fitted now
    // by what is known, and again then.
    FitOnAvailableDesktop(window);
    if (!window.isVisible() || frameMargins(window).isNull())
        new FitWhenFramed(window);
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
