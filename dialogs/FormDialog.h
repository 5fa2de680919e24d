#pragma once

#include <optional>

#include <QDialog>
#include <QString>

#include "LinkActivity.h"

class QHideEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTimer;

namespace kelvane::dialogs {

/// The common ground of the maintenance dialogs: `FormShow` runs on every show and `FormClose`
/// when the window goes away, a close asked for while `FormShow` is still talking to the logger
/// is carried out right after it, and a dialog that took the link (CommBusy) gives it back
/// whatever way it ends, its destruction included.
class TFormDialog : public QDialog
{
    Q_OBJECT

public:
    ~TFormDialog() override;

    virtual void FormShow() = 0;
    virtual void FormClose() {}

    void done(int result) override;

protected:
    /// When `FormClose` runs on its own.
    enum class CloseSequence
    {
        /// On every hide: every way of closing (a button's result, Esc, the close button) ends
        /// up hiding the window.
        OnHide,
        /// From done(), before the window hides, while the link is held: for a close sequence
        /// that exchanges frames (and so lets events run), which must not run inside a hide.
        BeforeDone,
    };

    TFormDialog(QWidget* parent, const QString& objectName, const QString& title, bool modal,
                CloseSequence closeSequence = CloseSequence::OnHide);

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    /// Brackets the part of `FormShow` that lets events run; a close asked for meanwhile is
    /// queued until `endOpening`.
    void beginOpening() { m_opening = true; }
    void endOpening();
    bool opening() const { return m_opening; }
    /// True while the close sequence of CloseSequence::BeforeDone runs.
    bool closing() const { return m_closing; }

    /// Holds the link as `kind` (CommBusy follows) until releaseLink() or destruction; only
    /// this window's own hold is ever released.
    void holdLink(Brevix_API::Activity kind);
    void releaseLink();
    bool linkHeld() const { return m_linkHold.has_value(); }

    QLabel* makeLabel(const char* name, const QString& text);
    QLineEdit* makeReadOnlyEdit(const char* name, const QString& text = QStringLiteral("0"));
    /// Not a default button: Enter in a field must not press it.
    QPushButton* makeButton(const char* name, const QString& text);
    QTimer* makeTimer(const char* name, int intervalMs);

private:
    CloseSequence m_closeSequence;
    std::optional<Brevix_API::ActivityGuard> m_linkHold;
    bool m_opening = false;
    bool m_closing = false;
    std::optional<int> m_closeRequested;
};

} // namespace kelvane::dialogs
