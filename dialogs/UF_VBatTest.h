#pragma once

#include <cstdint>

#include "FormDialog.h"

class QLabel;
class QLineEdit;
class QTimer;

namespace kelvane::dialogs {

/// "Test VBattery": shows the logger's battery voltage ten times a second with the seconds
/// since the window was shown. Sends only voltage reads. Open it modally with exec() while the
/// main window holds the connection (with its own status poll stopped), then delete it.
class TVBatTestForm : public TFormDialog
{
    Q_OBJECT

public:
    explicit TVBatTestForm(QWidget* parent = nullptr);
    ~TVBatTestForm() override;

    void FormShow() override;
    void FormClose() override;
    void UpdateTimerTimer();

private:
    std::uint32_t StartTick = 0;

    QLabel* TimeElapsedLabel = nullptr;
    QLineEdit* TimeElapsedEdit = nullptr;
    QLabel* VBatLabel = nullptr;
    QLineEdit* VBatEdit = nullptr;
    QTimer* UpdateTimer = nullptr;
};

/// Battery voltage text for a raw reading: raw / 255 in single precision, then x 2.048 x 2,
/// three decimals (0 -> "0.000", 255 -> "4.096").
QString FormatBatteryVolts(std::uint8_t raw);

} // namespace kelvane::dialogs
