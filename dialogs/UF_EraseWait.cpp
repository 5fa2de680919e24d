#include "UF_EraseWait.h"

#include <QGridLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "ElapsedTime.h"
#include "MessageBox.h"
#include "ProgressTexts.h"

namespace kelvane::dialogs {

TEraseWaitForm::TEraseWaitForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("EraseWaitForm"));
    setWindowTitle(QStringLiteral("Erase memory"));
    setModal(false);

    Label1 = new QLabel(QString::fromUtf8(EraseInProgressText), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("Time elapsed"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    TimeElapsedEdit = new QLineEdit(QStringLiteral("0"), this);
    TimeElapsedEdit->setObjectName(QStringLiteral("TimeElapsedEdit"));
    TimeElapsedEdit->setReadOnly(true);
    TimeElapsedEdit->setToolTip(QString::fromUtf8(EraseElapsedHint));
    AbortButton = new QPushButton(QStringLiteral("Abort"), this);
    AbortButton->setObjectName(QStringLiteral("AbortButton"));
    AbortButton->setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label1, 0, 0, 1, 2);
    layout->addWidget(Label2, 1, 0);
    layout->addWidget(TimeElapsedEdit, 1, 1);
    layout->addWidget(AbortButton, 2, 1, Qt::AlignRight);

    ElapsedTimer = new QTimer(this);
    ElapsedTimer->setObjectName(QStringLiteral("ElapsedTimer"));
    ElapsedTimer->setInterval(20);

    connect(ElapsedTimer, &QTimer::timeout, this, &TEraseWaitForm::ElapsedTimerTimer);
    connect(AbortButton, &QPushButton::clicked, this, &TEraseWaitForm::AbortButtonClick);
}

TEraseWaitForm::~TEraseWaitForm() = default;

void TEraseWaitForm::FormShow()
{
    TimeElapsedEdit->setText(QStringLiteral("0"));
    ElapsedTimer->start();
    EraseStartMs = TimeOfDayMs();
    Aborted = false;
}

void TEraseWaitForm::FormClose()
{
    ElapsedTimer->stop();
}

void TEraseWaitForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TEraseWaitForm::hideEvent(QHideEvent* event)
{
    // close(), the close button and Esc all end up hiding the window.
    if (!event->spontaneous())
        FormClose();
    QDialog::hideEvent(event);
}

void TEraseWaitForm::ElapsedTimerTimer()
{
    TimeElapsedEdit->setText(FormatElapsedSeconds(TimeOfDayElapsedMs(EraseStartMs, TimeOfDayMs()), 1));
}

void TEraseWaitForm::AbortButtonClick()
{
    const auto answer = platform::ShowMessage(
        this, QStringLiteral("Confirm"),
        QStringLiteral("Pressing Abort will not stop the Erase of the memory of the Brevix. It will only "
                       "return control to the program. Press OK to abort erase or press Esc."),
        QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel);
    if (answer == QMessageBox::Ok) {
        Aborted = true;
        emit abortConfirmed();
    }
}

} // namespace kelvane::dialogs
