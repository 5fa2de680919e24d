#pragma once

#include <cstdint>

#include <QString>

#include "FormDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kelvane::dialogs {

/// "External memory": starts an erase of the whole external flash chip and watches the chip's
/// busy bit until it clears. Open it modally with exec() while the main window holds the
/// connection, then delete it. Cancel only stops watching; the chip carries on erasing.
class TExtEraseForm : public TFormDialog
{
    Q_OBJECT

public:
    explicit TExtEraseForm(QWidget* parent = nullptr);
    ~TExtEraseForm() override;

    /// Shown in ExtStatus when the chip's status could not be read; the code follows in brackets.
    static constexpr const char* ReadFailedText = "Read failed";
    /// Shown in ExtStatus, followed by the error text and code, when the logger did not take
    /// the erase command.
    static constexpr const char* NotErasedText = "Not erased: ";

    /// Empty unless the last press of Erase was not taken by the logger; then its error text
    /// with the code in brackets, e.g. "Unknown error (-964)".
    QString refusal() const { return m_refusal; }
    /// True once the logger took an Erase command in this dialog.
    bool eraseStarted() const { return m_started; }

    void FormShow() override;
    void FormClose() override;
    void EraseButtonClick();
    void ElapsedTimerTimer();
    void CancelButtonClick();

private:
    std::int32_t EraseStartMs = 0;
    QString m_refusal;
    bool m_started = false;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* TimeElapsedEdit = nullptr;
    QLineEdit* ExtStatus = nullptr;
    QPushButton* EraseButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QTimer* ElapsedTimer = nullptr;
};

} // namespace kelvane::dialogs
