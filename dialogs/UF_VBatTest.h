#pragma once

#include <cstdint>

#include <QDialog>

class QLabel;
class QLineEdit;
class QHideEvent;
class QShowEvent;
class QTimer;

namespace kelvane::dialogs {

/// "Test VBattery": shows the logger's battery voltage ten times a second with the seconds
/// since the window was shown. Sends only voltage reads. Open it modally with exec() while the
/// main window holds the connection (with its own status poll stopped), then delete it.
class TVBatTestForm : public QDialog
{
    Q_OBJECT

public:
    explicit TVBatTestForm(QWidget* parent = nullptr);
    ~TVBatTestForm() override;

    void FormShow();
    void FormClose();
    void UpdateTimerTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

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
