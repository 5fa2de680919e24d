/*
 * Polls the logger's battery voltage on a timer while the window is shown. FormShow notes the
 * start tick and starts the timer, each tick updates the elapsed time and then, if the link is
 * free, the voltage, and FormClose stops the polling.
 */
#include "UF_VBatTest.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "Brevix_API.h"
#include "CalibrationInput.h"
#include "Clock.h"
#include "Conversions.h"
#include "ElapsedTime.h"

namespace kelvane::dialogs {

QString FormatBatteryVolts(std::uint8_t raw)
{
    // Worked example: 128 / 255 = 0.50196, which gives "2.056". One raw step is about 0.016 V, so
    // three decimals keep neighbouring readings apart.
    const float fraction = static_cast<float>(raw) / static_cast<float>(Brevix_API::DeviceUnit::BatteryFullScale);
    return FormatFixed(Brevix_API::BatteryFractionToVolts(fraction), 3);
}

TVBatTestForm::TVBatTestForm(QWidget* parent)
    : TFormDialog(parent, QStringLiteral("VBatTestForm"), QStringLiteral("Test VBattery"), true)
{
    TimeElapsedLabel = makeLabel("TimeElapsedLabel", QStringLiteral("Time [s]"));
    TimeElapsedEdit = makeReadOnlyEdit("TimeElapsedEdit");
    TimeElapsedLabel->setBuddy(TimeElapsedEdit);
    VBatLabel = makeLabel("VBatLabel", QStringLiteral("VBattery [V]"));
    VBatEdit = makeReadOnlyEdit("VBatEdit");
    VBatLabel->setBuddy(VBatEdit);

    auto* layout = new QFormLayout(this);
    layout->addRow(TimeElapsedLabel, TimeElapsedEdit);
    layout->addRow(VBatLabel, VBatEdit);

    UpdateTimer = makeTimer("UpdateTimer", 100);
    connect(UpdateTimer, &QTimer::timeout, this, &TVBatTestForm::UpdateTimerTimer);
}

TVBatTestForm::~TVBatTestForm() = default;

void TVBatTestForm::FormShow()
{
    // Taken before the timer starts, so that the first tick already measures from this showing of
    // the window.
    StartTick = platform::TickCountMs();
    UpdateTimer->start();
}

void TVBatTestForm::FormClose()
{
    UpdateTimer->stop();
}

void TVBatTestForm::UpdateTimerTimer()
{
    // Updated ahead of the link check, so the seconds go on counting while the port is closed or
    // busy; the voltage field then keeps its last text.
    TimeElapsedEdit->setText(FormatElapsedSeconds(TickElapsedMs(StartTick, platform::TickCountMs()), 3));
    if (!Brevix_API::PortOpen || !Brevix_API::LinkActivity::instance().mayStart(Brevix_API::Activity::Exchange))
        return;

    std::uint8_t raw = 0;
    // A missing reply leaves raw at 0, which is what the field then shows.
    (void)Brevix_API::busy([&raw] { return Brevix_API::GetVBat(raw, 200); });
    VBatEdit->setText(FormatBatteryVolts(raw));
}

} // namespace kelvane::dialogs
