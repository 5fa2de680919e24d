/*
 * Puts the program's questions to the user, or to an installed answerer in place of the user. Both
 * ShowMessage overloads end in the longer one, which checks ProgramClosing() before asking and
 * again afterwards, because the program may start to close while the box is open.
 * RejectOpenDialogs() is the counterpart that ends the boxes already running.
 */
#include "MessageBox.h"

#include <utility>

#include <QApplication>
#include <QDialog>

#include "ProgramClosing.h"

namespace kelvane::platform {

namespace {
MessageAnswerer& answerer()
{
    // Built on first use, so it exists however early the first caller comes; it starts out empty,
    // which means the real dialog.
    static MessageAnswerer instance;
    return instance;
}
} // namespace

QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                                        QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    return ShowMessage(parent, caption, text, QString(), icon, buttons);
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                                        const QString& informativeText, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons)
{
    if (ProgramClosing())
        return QMessageBox::NoButton;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (answerer()) {
        answer = answerer()(MessageRequest{caption, text, icon, buttons, informativeText});
    } else {
        QMessageBox box(icon, caption, text, buttons, parent);
        box.setInformativeText(informativeText);
        answer = static_cast<QMessageBox::StandardButton>(box.exec());
    }
    // Closed by the program's close rather than answered, whatever button that reads as.
    return ProgramClosing() ? QMessageBox::NoButton : answer;
}

void RejectOpenDialogs()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        // Hidden or non-modal dialogs are left alone.
        if (dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    }
}

void SetMessageAnswerer(MessageAnswerer a)
{
    answerer() = std::move(a);
}

} // namespace kelvane::platform
