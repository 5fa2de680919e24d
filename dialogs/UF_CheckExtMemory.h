#pragma once

#include <cstdint>
#include <optional>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QHideEvent;
class QShowEvent;
class QTimer;

namespace kelvane::dialogs {

/// "Check external memory": asks the logger to check that its external memory is empty and
/// shows the outcome when the logger reports it. Open it modally with exec() while the main
/// window holds the connection, then delete it. The dialog holds CommBusy from show to close;
/// Abort only stops waiting, the check goes on in the logger.
class TCheckExtMemoryForm : public QDialog
{
    Q_OBJECT

public:
    explicit TCheckExtMemoryForm(QWidget* parent = nullptr);
    ~TCheckExtMemoryForm() override;

    /// True once the check's result has arrived.
    bool finished() const { return Finished; }

    void FormShow();
    void FormClose();
    void ElapsedTimerTimer();
    void AbortButtonClick();
    void TestButtonClick();

    /// A close asked for while the show sequence is sending (it lets events run) is carried
    /// out right after that sequence.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::uint32_t StartTick = 0;
    bool Finished = false;
    // Whether this window set CommBusy, so that closing never clears someone else's hold.
    bool m_linkHeld = false;
    bool m_opening = false;
    std::optional<int> m_closeRequested;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* TimeElapsedEdit = nullptr;
    QPushButton* AbortButton = nullptr;
    QPushButton* TestButton = nullptr;
    QPlainTextEdit* LogOutput = nullptr;
    QTimer* ElapsedTimer = nullptr;
};

} // namespace kelvane::dialogs
