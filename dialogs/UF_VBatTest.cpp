#include "UF_VBatTest.h"

#include <QFormLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>

#include "Brevix_API.h"
#include "CalibrationInput.h"
#include "Clock.h"
#include "ElapsedTime.h"

namespace kelvane::dialogs {

QString FormatBatteryVolts(std::uint8_t raw)
{
    const float fraction = static_cast<float>(raw) / 255.0f;
    return FormatFixed(static_cast<double>(fraction) * 2.048 * 2.0, 3);
}

TVBatTestForm::TVBatTestForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("VBatTestForm"));
    setWindowTitle(QStringLiteral("Test VBattery"));
    setModal(true);

    TimeElapsedLabel = new QLabel(QStringLiteral("Time [s]"), this);
    TimeElapsedLabel->setObjectName(QStringLiteral("TimeElapsedLabel"));
    TimeElapsedEdit = new QLineEdit(QStringLiteral("0"), this);
    TimeElapsedEdit->setObjectName(QStringLiteral("TimeElapsedEdit"));
    TimeElapsedEdit->setReadOnly(true);
    TimeElapsedLabel->setBuddy(TimeElapsedEdit);
    VBatLabel = new QLabel(QStringLiteral("VBattery [V]"), this);
    VBatLabel->setObjectName(QStringLiteral("VBatLabel"));
    VBatEdit = new QLineEdit(QStringLiteral("0"), this);
    VBatEdit->setObjectName(QStringLiteral("VBatEdit"));
    VBatEdit->setReadOnly(true);
    VBatLabel->setBuddy(VBatEdit);

    auto* layout = new QFormLayout(this);
    layout->addRow(TimeElapsedLabel, TimeElapsedEdit);
    layout->addRow(VBatLabel, VBatEdit);

    UpdateTimer = new QTimer(this);
    UpdateTimer->setObjectName(QStringLiteral("UpdateTimer"));
    UpdateTimer->setInterval(100);
    connect(UpdateTimer, &QTimer::timeout, this, &TVBatTestForm::UpdateTimerTimer);
}

TVBatTestForm::~TVBatTestForm() = default;

void TVBatTestForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TVBatTestForm::hideEvent(QHideEvent* event)
{
    if (!event->spontaneous())
        FormClose();
    QDialog::hideEvent(event);
}


void TVBatTestForm::FormShow()
{
    StartTick = platform::TickCountMs();
    UpdateTimer->start();
}

void TVBatTestForm::FormClose()
{
    UpdateTimer->stop();
}

void TVBatTestForm::UpdateTimerTimer()
{
    TimeElapsedEdit->setText(FormatElapsedSeconds(TickElapsedMs(StartTick, platform::TickCountMs()), 3));
    if (!Brevix_API::PortOpen || Brevix_API::CommBusy)
        return;

    std::uint8_t raw = 0;
    Brevix_API::CommBusy = true;
    // A missing reply leaves raw at 0, which is what the field then shows.
    (void)Brevix_API::GetVBat(raw, 200);
    Brevix_API::CommBusy = false;
    VBatEdit->setText(FormatBatteryVolts(raw));
}

} // namespace kelvane::dialogs
