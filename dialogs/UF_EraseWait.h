#pragma once

#include <cstdint>

#include "FormDialog.h"

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kelvane::dialogs {

/// "Erase memory": the non-modal progress window shown while the logger erases its recording
/// memory. The caller creates it, calls show() (which runs `FormShow`), waits for the logger's
/// acknowledgement while processing events, stops early when `Aborted` becomes set, then closes
/// and deletes it. The window sends nothing to the logger; Abort only ends the caller's wait.
class TEraseWaitForm : public TFormDialog
{
    Q_OBJECT

public:
    explicit TEraseWaitForm(QWidget* parent = nullptr);
    ~TEraseWaitForm() override;

    /// Set once the user has confirmed Abort; cleared by `FormShow`. Read by the caller.
    bool Aborted = false;
    /// Same as `Aborted`.
    bool aborted() const { return Aborted; }

    /// Resets the elapsed display, starts the timer and the clock, clears `Aborted`.
    /// Runs automatically on every show.
    void FormShow() override;
    /// Stops the elapsed timer. Runs automatically when the window is closed or hidden.
    void FormClose() override;

signals:
    /// Emitted when the user confirms Abort (after `Aborted` is set).
    void abortConfirmed();

protected:
    /// The title-bar close and Escape do what Abort does: ask, and on OK set `Aborted`; the
    /// caller then ends its wait and closes the window. Only the caller's close() closes it.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ElapsedTimerTimer();
    void AbortButtonClick();

    std::int32_t EraseStartMs = 0;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* TimeElapsedEdit = nullptr;
    QPushButton* AbortButton = nullptr;
    QTimer* ElapsedTimer = nullptr;
};

} // namespace kelvane::dialogs
