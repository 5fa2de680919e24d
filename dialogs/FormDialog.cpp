#include "FormDialog.h"

#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "Brevix_API.h"

namespace kelvane::dialogs {

TFormDialog::TFormDialog(QWidget* parent, const QString& objectName, const QString& title, bool modal,
                         CloseSequence closeSequence)
    : QDialog(parent)
    , m_closeSequence(closeSequence)
{
    setObjectName(objectName);
    setWindowTitle(title);
    setModal(modal);
}

TFormDialog::~TFormDialog()
{
    // Destroyed while still shown (its parent went away): do not leave the link held.
    releaseLink();
}

void TFormDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous() || linkHeld())
        return;
    // The layout has sized the window, but the native window still has the size it was created
    // with (Qt hands the geometry over only after this event). A show handler that talks to the
    // logger lets events run, and a real window system then reports that creation size, which
    // shrinks the dialog to it (an empty 100x30 window on X11). Put back what the layout gave.
    const QRect laidOut = geometry();
    FormShow();
    if (isVisible() && geometry() != laidOut)
        setGeometry(QRect(laidOut.topLeft(), laidOut.size().expandedTo(minimumSizeHint())));
}

void TFormDialog::hideEvent(QHideEvent* event)
{
    if (m_closeSequence == CloseSequence::OnHide && !event->spontaneous())
        FormClose();
    QDialog::hideEvent(event);
}

void TFormDialog::endOpening()
{
    m_opening = false;
    if (m_closeRequested) {
        const int result = *m_closeRequested;
        m_closeRequested.reset();
        // Queued, so that the modal loop of exec() is running when the close arrives; closed
        // before, the loop would wait for ever.
        QMetaObject::invokeMethod(
            this, [this, result] { done(result); }, Qt::QueuedConnection);
    }
}

void TFormDialog::done(int result)
{
    if (m_opening) {
        m_closeRequested = result;
        return;
    }
    // A second close request (Esc, the close button) while the close sequence runs is dropped:
    // the first one finishes the sequence and closes the window.
    if (m_closing)
        return;
    if (m_closeSequence == CloseSequence::BeforeDone && linkHeld()) {
        m_closing = true;
        FormClose();
        m_closing = false;
    }
    QDialog::done(result);
}

void TFormDialog::holdLink(Brevix_API::Activity kind)
{
    if (!m_linkHold)
        m_linkHold.emplace(kind);
}

void TFormDialog::releaseLink()
{
    m_linkHold.reset();
}

QLabel* TFormDialog::makeLabel(const char* name, const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLineEdit* TFormDialog::makeReadOnlyEdit(const char* name, const QString& text)
{
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
}

QPushButton* TFormDialog::makeButton(const char* name, const QString& text)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

QTimer* TFormDialog::makeTimer(const char* name, int intervalMs)
{
    auto* timer = new QTimer(this);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(intervalMs);
    return timer;
}

} // namespace kelvane::dialogs
