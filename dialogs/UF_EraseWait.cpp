#include "UF_EraseWait.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ElapsedTime.h"
#include "MessageBox.h"
#include "ProgressTexts.h"

namespace kelvane::dialogs {

TEraseWaitForm::TEraseWaitForm(QWidget* parent)
    : TFormDialog(parent, QStringLiteral("EraseWaitForm"), QStringLiteral("Erase memory"), false)
{
    Label1 = makeLabel("Label1", QString::fromUtf8(EraseInProgressText));
    Label2 = makeLabel("Label2", QStringLiteral("Time elapsed"));
    TimeElapsedEdit = makeReadOnlyEdit("TimeElapsedEdit");
    TimeElapsedEdit->setToolTip(QString::fromUtf8(EraseElapsedHint));
    AbortButton = makeButton("AbortButton", QStringLiteral("Abort"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label1, 0, 0, 1, 2);
    layout->addWidget(Label2, 1, 0);
    layout->addWidget(TimeElapsedEdit, 1, 1);
    layout->addWidget(AbortButton, 2, 1, Qt::AlignRight);

    ElapsedTimer = makeTimer("ElapsedTimer", 20);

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

void TEraseWaitForm::closeEvent(QCloseEvent* event)
{
    // The caller closes the window once its wait is over (not spontaneous). The user closing it
    // with the title-bar button would only hide it while the caller kept waiting, unseen and
    // with no way to stop: that close asks the same as Abort, and the caller closes the window.
    if (event->spontaneous()) {
        event->ignore();
        AbortButtonClick();
        return;
    }
    TFormDialog::closeEvent(event);
}

void TEraseWaitForm::keyPressEvent(QKeyEvent* event)
{
    // Escape would reject (hide) the dialog; like the close button it means Abort.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        AbortButtonClick();
        return;
    }
    TFormDialog::keyPressEvent(event);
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
