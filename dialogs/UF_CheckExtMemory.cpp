#include "UF_CheckExtMemory.h"

#include <QGridLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "Brevix_API.h"
#include "Clock.h"
#include "ElapsedTime.h"
#include "ProgressTexts.h"

namespace kelvane::dialogs {

namespace {
// WaitExtMemoryCheckResult's "nothing complete arrived yet": keep waiting quietly.
constexpr int NoReplyYet = -1;
} // namespace

TCheckExtMemoryForm::TCheckExtMemoryForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CheckExtMemoryForm"));
    setWindowTitle(QStringLiteral("Check external memory"));
    setModal(true);

    Label1 = new QLabel(QStringLiteral("Check if memory is empty. \n"
                                       "Please wait, this takes approx. 130 sec.\n"
                                       "\n"
                                       "Let op: gebruik Abort alleen als logger vastloopt.\n"
                                       "In de logger blijft het commando gewoon doorlopen!!"),
                        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("Time elapsed"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    TimeElapsedEdit = new QLineEdit(QStringLiteral("0"), this);
    TimeElapsedEdit->setObjectName(QStringLiteral("TimeElapsedEdit"));
    TimeElapsedEdit->setReadOnly(true);
    AbortButton = new QPushButton(QStringLiteral("Abort"), this);
    AbortButton->setObjectName(QStringLiteral("AbortButton"));
    AbortButton->setAutoDefault(false);
    TestButton = new QPushButton(QStringLiteral("Test"), this);
    TestButton->setObjectName(QStringLiteral("TestButton"));
    TestButton->setAutoDefault(false);
    LogOutput = new QPlainTextEdit(this);
    LogOutput->setObjectName(QStringLiteral("LogOutput"));
    LogOutput->setReadOnly(true);

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label1, 0, 0, 1, 3);
    layout->addWidget(Label2, 1, 0);
    layout->addWidget(TimeElapsedEdit, 1, 1, 1, 2);
    layout->addWidget(LogOutput, 2, 0, 1, 3);
    layout->addWidget(TestButton, 3, 1);
    layout->addWidget(AbortButton, 3, 2);

    ElapsedTimer = new QTimer(this);
    ElapsedTimer->setObjectName(QStringLiteral("ElapsedTimer"));
    ElapsedTimer->setInterval(100);

    connect(ElapsedTimer, &QTimer::timeout, this, &TCheckExtMemoryForm::ElapsedTimerTimer);
    connect(AbortButton, &QPushButton::clicked, this, &TCheckExtMemoryForm::AbortButtonClick);
    connect(TestButton, &QPushButton::clicked, this, &TCheckExtMemoryForm::TestButtonClick);
}

TCheckExtMemoryForm::~TCheckExtMemoryForm()
{
    // Destroyed while still shown (its parent went away): do not leave the link held.
    if (m_linkHeld)
        Brevix_API::CommBusy = false;
}

void TCheckExtMemoryForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TCheckExtMemoryForm::hideEvent(QHideEvent* event)
{
    // Every way of closing (a button's result, Esc, the close button) ends up hiding the window.
    if (!event->spontaneous())
        FormClose();
    QDialog::hideEvent(event);
}

void TCheckExtMemoryForm::FormShow()
{
    m_opening = true;
    Brevix_API::CommBusy = true;
    m_linkHeld = true;
    (void)Brevix_API::StartExtMemoryCheck();
    StartTick = platform::TickCountMs();
    Finished = false;
    ElapsedTimer->start();
    m_opening = false;

    if (m_closeRequested) {
        const int result = *m_closeRequested;
        m_closeRequested.reset();
        // Queued, so that a modal loop started by exec() is running when the close arrives.
        QMetaObject::invokeMethod(this, [this, result] { done(result); }, Qt::QueuedConnection);
    }
}

void TCheckExtMemoryForm::done(int result)
{
    if (m_opening) {
        m_closeRequested = result;
        return;
    }
    QDialog::done(result);
}

void TCheckExtMemoryForm::FormClose()
{
    ElapsedTimer->stop();
    if (m_linkHeld)
        Brevix_API::CommBusy = false;
    m_linkHeld = false;
}

void TCheckExtMemoryForm::ElapsedTimerTimer()
{
    if (Finished)
        return;
    TimeElapsedEdit->setText(FormatElapsedSeconds(TickElapsedMs(StartTick, platform::TickCountMs()), 3));

    std::uint32_t address = 0;
    const int result = Brevix_API::WaitExtMemoryCheckResult(address, -1);
    if (result == NoReplyYet)
        return;
    if (result != 0) {
        LogOutput->appendPlainText(QStringLiteral("Error receiving waitResult") + QString::number(result));
        return;
    }
    LogOutput->appendPlainText(QStringLiteral("Done checking ExtMemory"));
    LogOutput->appendPlainText(FinalAddressLine(address));
    LogOutput->appendPlainText(QStringLiteral("Total time=") + TimeElapsedEdit->text() + QStringLiteral(" [s]"));
    Finished = true;
}

void TCheckExtMemoryForm::AbortButtonClick()
{
    LogOutput->appendPlainText(QStringLiteral("Aborting"));
    // While the show sequence is still sending, the close that follows it does this.
    if (!m_opening)
        FormClose();
    reject();
}

void TCheckExtMemoryForm::TestButtonClick()
{
}

} // namespace kelvane::dialogs
