#pragma once

#include <cstdint>

#include "FormDialog.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kelvane::dialogs {

/// "Check external memory": asks the logger to check that its external memory is empty and
/// shows the outcome when the logger reports it. Open it modally with exec() while the main
/// window holds the connection, then delete it. The dialog holds CommBusy from show to close;
/// Abort only stops waiting, the check goes on in the logger.
class TCheckExtMemoryForm : public TFormDialog
{
    Q_OBJECT

public:
    explicit TCheckExtMemoryForm(QWidget* parent = nullptr);
    ~TCheckExtMemoryForm() override;

    /// True once the check's result has arrived.
    bool finished() const { return Finished; }

    void FormShow() override;
    void FormClose() override;
    void ElapsedTimerTimer();
    void AbortButtonClick();
    void TestButtonClick();

private:
    std::uint32_t StartTick = 0;
    bool Finished = false;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* TimeElapsedEdit = nullptr;
    QPushButton* AbortButton = nullptr;
    QPushButton* TestButton = nullptr;
    QPlainTextEdit* LogOutput = nullptr;
    QTimer* ElapsedTimer = nullptr;
};

} // namespace kelvane::dialogs
