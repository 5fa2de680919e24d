#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>

class QWidget;

namespace kelvane::platform {

/// What a message box asked, as seen by an answerer installed by tests.
struct MessageRequest
{
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    /// Shown under the text: the reason and what to do about it; empty for none.
    QString informativeText;
};

/// Shows a modal message box (caption, text, icon, buttons) and returns the button pressed.
/// Every message box of the program goes through here, so tests can see and answer them.
///
/// A box that the program's close ends (see ProgramClosing) has no answer: it returns
/// QMessageBox::NoButton, and so does every box asked for once the program is closing, which
/// then is not shown at all. Callers act on neither of their answers then.
QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                                        QMessageBox::Icon icon, QMessageBox::StandardButtons buttons = QMessageBox::Ok);

/// The same with `informativeText` under the text.
QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                                        const QString& informativeText, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

/// Ends every modal dialog open now (each runs a nested event loop on top of the code that opened
/// it) without an answer, as the program's close does.
void RejectOpenDialogs();

using MessageAnswerer = std::function<QMessageBox::StandardButton(const MessageRequest&)>;

/// Installs an answerer that replaces the real dialog (tests); an empty one restores the dialog.
void SetMessageAnswerer(MessageAnswerer answerer);

} // namespace kelvane::platform
