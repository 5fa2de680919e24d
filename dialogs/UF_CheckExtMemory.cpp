/*
 * Modal wait window that has the logger check its external memory and polls for the outcome.
 * Showing it takes the link, sends the start command and starts a timer; the timer's ticks refresh
 * the elapsed time and ask for the result until one arrives. Finished ends the polling, while
 * closing stops the timer and gives the link back. Progress and errors are appended to the log
 * box.
 */
#include "UF_CheckExtMemory.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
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
    : TFormDialog(parent, QStringLiteral("CheckExtMemoryForm"), QStringLiteral("Check external memory"), true)
{
    Label1 = makeLabel("Label1", QStringLiteral("Check if memory is empty. \n"
                                                "Please wait, this takes approx. 130 sec.\n"
                                                "\n"
                                                "Let op: gebruik Abort alleen als logger vastloopt.\n"
                                                "In de logger blijft het commando gewoon doorlopen!!"));
    Label2 = makeLabel("Label2", QStringLiteral("Time elapsed"));
    TimeElapsedEdit = makeReadOnlyEdit("TimeElapsedEdit");
    AbortButton = makeButton("AbortButton", QStringLiteral("Abort"));
    TestButton = makeButton("TestButton", QStringLiteral("Test"));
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

    ElapsedTimer = makeTimer("ElapsedTimer", 100);

    connect(ElapsedTimer, &QTimer::timeout, this, &TCheckExtMemoryForm::ElapsedTimerTimer);
    connect(AbortButton, &QPushButton::clicked, this, &TCheckExtMemoryForm::AbortButtonClick);
    connect(TestButton, &QPushButton::clicked, this, &TCheckExtMemoryForm::TestButtonClick);
}

TCheckExtMemoryForm::~TCheckExtMemoryForm() = default;

void TCheckExtMemoryForm::FormShow()
{
    beginOpening();
    holdLink(Brevix_API::Activity::MemoryCheck);
    (void)Brevix_API::StartExtMemoryCheck();
    // Taken after the start command has returned, so the time spent sending it is not counted.
    StartTick = platform::TickCountMs();
    Finished = false;
    ElapsedTimer->start();
    endOpening();
}

void TCheckExtMemoryForm::FormClose()
{
    // The timer stops before the link is released, so no later tick asks for a result on a link
    // this dialog no longer holds.
    ElapsedTimer->stop();
    releaseLink();
}

void TCheckExtMemoryForm::ElapsedTimerTimer()
{
    // The timer keeps running after the result; this guard freezes the elapsed time and ends the
    // polling.
    if (Finished)
        return;
    // Updated before the link test, so the clock moves on even in ticks that may not poll.
    TimeElapsedEdit->setText(FormatElapsedSeconds(TickElapsedMs(StartTick, platform::TickCountMs()), 3));
    if (!Brevix_API::LinkActivity::instance().mayStart(Brevix_API::Activity::MemoryCheck))
        return;

    std::uint32_t address = 0;
    const int result = Brevix_API::WaitExtMemoryCheckResult(address, Brevix_API::TimeOut::Default);
    // -1 leaves the log untouched, 0 completes the check, and another value such as 5 logs "Error
    // receiving waitResult5" and leaves Finished false, so the next tick asks again.
    if (result == NoReplyYet)
        return;
    if (result != 0) {
        LogOutput->appendPlainText(QStringLiteral("Error receiving waitResult") + QString::number(result));
        return;
    }
    LogOutput->appendPlainText(QStringLiteral("Done checking ExtMemory"));
    LogOutput->appendPlainText(FinalAddressLine(address));
    // Reuses the text set earlier in this tick, so the log and the field show the same time.
    LogOutput->appendPlainText(QStringLiteral("Total time=") + TimeElapsedEdit->text() + QStringLiteral(" [s]"));
    Finished = true;
}

void TCheckExtMemoryForm::AbortButtonClick()
{
    LogOutput->appendPlainText(QStringLiteral("Aborting"));
    // While the show sequence is still sending, the close that follows it does this.
    if (!opening())
        FormClose();
    reject();
}

void TCheckExtMemoryForm::TestButtonClick()
{
}

} // namespace kelvane::dialogs
