#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "FormDialog.h"
#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;

namespace kelvane::dialogs {

/// "Set calibration values": edits the seven calibration values of the protocol layer in place
/// while the logger streams live measurements, and on OK stores them in the logger.
///
/// The caller (with a logger connected) creates it, sets `DeviceID` to the ID it shows, runs
/// exec() and deletes it. From show to close the dialog owns the link: CommBusy is set and the
/// logger is in live mode; every way of closing puts the logger back in Idle, drains and purges
/// the port and releases CommBusy. Accepted entries take effect in memory at once (the live
/// readout follows them); every way of closing but OK puts back the values the dialog opened
/// with, so that no later download is decoded with a calibration the user threw away.
class TCalibrateForm : public TFormDialog
{
    Q_OBJECT

public:
    explicit TCalibrateForm(QWidget* parent = nullptr);
    ~TCalibrateForm() override;

    /// The device ID shown in the status bar; replaced by the logger's own when it can be read.
    QString DeviceID;

    void FormShow() override;
    void FormClose() override;
    void done(int result) override;
    void UpdateTimerTimer();
    void OKButtonClick();

    /// Accepts `text` when it is a number from `minimum` to `maximum` (single precision, bounds
    /// included): `value` then takes it and true is returned. Otherwise shows an "Error" box
    /// naming the bounds, leaves `value` unchanged and returns false.
    bool CheckFloatEditing(const QString& text, float minimum, float maximum, double& value);

    void TempOffsEditEditingDone();
    void AccXScaleEditEditingDone();
    void AccYScaleEditEditingDone();
    void AccZScaleEditEditingDone();
    void AccXOffsEditEditingDone();
    void AccYOffsEditEditingDone();
    void AccZOffsEditEditingDone();

private:
    void buildControls();
    void buildTemperatureBox();
    void buildAccelerometerBox();
    void buildButtonsAndLayout();
    void checkField(QLineEdit* field, float minimum, float maximum, double& value);
    void restoreOpenedValues();
    void showSample(std::int16_t rawX, std::int16_t rawY, std::int16_t rawZ, std::int16_t rawTemp);

    bool m_checking = false;
    /// The seven values as the dialog showed them when it opened (after the logger's were read).
    std::optional<std::array<double, 7>> m_openedWith;

    QGroupBox* TemperatureGroupBox = nullptr;
    QLineEdit* TempOffsEdit = nullptr;
    QLineEdit* TempMeas = nullptr;
    QLineEdit* TempCorrected = nullptr;
    QGroupBox* AccGroupBox = nullptr;
    QLineEdit* AccXScaleEdit = nullptr;
    QLineEdit* AccYScaleEdit = nullptr;
    QLineEdit* AccZScaleEdit = nullptr;
    QLineEdit* AccXOffsEdit = nullptr;
    QLineEdit* AccYOffsEdit = nullptr;
    QLineEdit* AccZOffsEdit = nullptr;
    QLineEdit* AccXMeas = nullptr;
    QLineEdit* AccYMeas = nullptr;
    QLineEdit* AccZMeas = nullptr;
    QLineEdit* AccXCorrected = nullptr;
    QLineEdit* AccYCorrected = nullptr;
    QLineEdit* AccZCorrected = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QTimer* UpdateTimer = nullptr;
};

} // namespace kelvane::dialogs
