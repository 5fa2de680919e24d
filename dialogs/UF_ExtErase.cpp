#include "UF_ExtErase.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "Brevix_API.h"
#include "ElapsedTime.h"
#include "ProgressTexts.h"

namespace kelvane::dialogs {

namespace {
// Address 0 with kind 3 asks the chip to erase itself completely.
constexpr std::uint32_t WholeChipAddress = 0;
constexpr std::uint8_t WholeChipKind = 3;
constexpr std::uint8_t BusyBit = 0x01;
} // namespace

TExtEraseForm::TExtEraseForm(QWidget* parent)
    : TFormDialog(parent, QStringLiteral("ExtEraseForm"), QStringLiteral("External memory"), true)
{
    Label1 = makeLabel("Label1", QString::fromUtf8(EraseInProgressText));
    Label2 = makeLabel("Label2", QStringLiteral("Time elapsed"));
    TimeElapsedEdit = makeReadOnlyEdit("TimeElapsedEdit");
    TimeElapsedEdit->setToolTip(QString::fromUtf8(EraseElapsedHint));
    Label3 = makeLabel("Label3", QStringLiteral("Memory status"));
    ExtStatus = makeReadOnlyEdit("ExtStatus");
    EraseButton = makeButton("EraseButton", QStringLiteral("Erase"));
    CancelButton = makeButton("CancelButton", QStringLiteral("Cancel"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label1, 0, 0, 1, 3);
    layout->addWidget(Label2, 1, 0);
    layout->addWidget(TimeElapsedEdit, 1, 1, 1, 2);
    layout->addWidget(Label3, 2, 0);
    layout->addWidget(ExtStatus, 2, 1, 1, 2);
    layout->addWidget(EraseButton, 3, 1);
    layout->addWidget(CancelButton, 3, 2);

    ElapsedTimer = makeTimer("ElapsedTimer", 500);

    connect(EraseButton, &QPushButton::clicked, this, &TExtEraseForm::EraseButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TExtEraseForm::CancelButtonClick);
    connect(ElapsedTimer, &QTimer::timeout, this, &TExtEraseForm::ElapsedTimerTimer);
}

TExtEraseForm::~TExtEraseForm() = default;

void TExtEraseForm::FormShow()
{
    TimeElapsedEdit->setText(QStringLiteral("0"));
}

void TExtEraseForm::FormClose()
{
    ElapsedTimer->stop();
}

void TExtEraseForm::EraseButtonClick()
{
    // Not inside an exchange of the status timer (its pause lets the click through).
    if (ElapsedTimer->isActive() || !Brevix_API::LinkActivity::instance().mayStart(Brevix_API::Activity::Exchange))
        return;
    TimeElapsedEdit->setText(QStringLiteral("0"));
    EraseStartMs = TimeOfDayMs();

    const int result = Brevix_API::busy([] {
        return Brevix_API::EraseExtMemory(WholeChipAddress, WholeChipKind, Brevix_API::TimeOut::Default);
    });

    if (result != 0) {
        // A chip that did not start erasing reports itself ready on the first poll, which would
        // read as "Done": say that the logger did not take the command instead.
        m_refusal = Brevix_API::ErrorCodeToText(result) + QStringLiteral(" (%1)").arg(result);
        ExtStatus->setText(QString::fromUtf8(NotErasedText) + m_refusal);
        return;
    }
    m_refusal.clear();
    m_started = true;
    ElapsedTimer->start();
}

void TExtEraseForm::ElapsedTimerTimer()
{
    TimeElapsedEdit->setText(FormatElapsedSeconds(TimeOfDayElapsedMs(EraseStartMs, TimeOfDayMs()), 1));
    if (!Brevix_API::LinkActivity::instance().mayStart(Brevix_API::Activity::Exchange))
        return;

    std::uint8_t status = 0;
    const int result = Brevix_API::busy([&status] { return Brevix_API::GetExtMemoryStatus(status); });

    if (result != 0) {
        // No status byte came: the chip may still be erasing, so keep polling and say why
        // nothing is shown rather than guessing a value (a guessed 0 would read as "Done").
        ExtStatus->setText(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(ReadFailedText)).arg(result));
        return;
    }
    ExtStatus->setText(QString::number(status));
    if ((status & BusyBit) == 0) {
        ExtStatus->setText(QStringLiteral("Done"));
        ElapsedTimer->stop();
    }
}

void TExtEraseForm::CancelButtonClick()
{
    ElapsedTimer->stop();
    reject();
}

} // namespace kelvane::dialogs
