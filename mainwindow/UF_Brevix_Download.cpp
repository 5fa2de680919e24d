// The download: the recording out of the logger, sample by sample, into the four charts and
// the measurement file.
#include "UF_Brevix.h"

#include <algorithm>
#include <array>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "Brevix_API.h"
#include "Clock.h"
#include "FileNameEdit.h"
#include "MessageBox.h"
#include "ProgramClosing.h"
#include "SampleTable.h"
#include "SettingsFile.h"
#include "ChartGroup.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_StatusMsg.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

namespace kelvane::mainwindow {

namespace {

constexpr std::uint32_t kChartRefreshMs = 3000;
constexpr int kChartCount = 4;
// Often enough to look alive, rarely enough to cost nothing next to the samples.
constexpr int kProgressIntervalMs = 250;
// Events (repaints, the status poll, Cancel) get through at least this often between samples;
// more often would only spend time on empty event queues.
constexpr int kEventIntervalMs = 5;

using Brevix_API::busy;
using Brevix_API::DownloadResult;

/// Why a download stopped before its end, for the log; empty for a normal end.
QString earlyEndText(DownloadResult result)
{
    switch (result) {
    case DownloadResult::LoggerSilent: return QStringLiteral("the logger did not send the next memory block");
    case DownloadResult::PortLost: return QStringLiteral("the connection to the logger was lost");
    case DownloadResult::EndMarkerEarly:
        return QStringLiteral("the memory reads as erased before the logger's byte count was reached");
    case DownloadResult::Mismatch:
        return QStringLiteral("a block read again after a fault on the line differed from the first reading");
    default: return {};
    }
}

QString durationText(std::int64_t seconds)
{
    const QLatin1Char zero('0');
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
}

// "26818 of 8386561 bytes", with ", 5710 bytes/s, 24:21 left" once a rate is known.
QString progressText(std::int64_t bytesDone, std::int64_t bytesTotal, double bytesPerSecond, double secondsLeft)
{
    QString text = QStringLiteral("%1 of %2 bytes").arg(bytesDone).arg(bytesTotal);
    if (bytesPerSecond > 0.0 && secondsLeft >= 0.0) {
        text += QStringLiteral(", %1 bytes/s, %2 left")
                    .arg(static_cast<std::int64_t>(bytesPerSecond + 0.5))
                    .arg(durationText(static_cast<std::int64_t>(secondsLeft + 0.5)));
    }
    return text;
}

} // namespace

void TLoggerForm::buildDownloadProgress()
{
    // The text on a row of its own above the bar and Cancel, and the row as wide as the longest
    // text it can show, so that bytes, rate and time left are never cut: a whole memory read at
    // the most a 115200-baud line carries with hours left, and the last recovery at the last block.
    auto* panel = new QWidget(statusBar());
    panel->setObjectName(QStringLiteral("DownloadProgressPanel"));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* barRow = new QHBoxLayout;
    DownloadProgressLabel = new QLabel(panel);
    DownloadProgressLabel->setObjectName(QStringLiteral("DownloadProgressLabel"));
    DownloadProgress = new QProgressBar(panel);
    DownloadProgress->setObjectName(QStringLiteral("DownloadProgress"));
    CancelDownloadButton = new QPushButton(QStringLiteral("Cancel"), panel);
    CancelDownloadButton->setObjectName(QStringLiteral("CancelDownloadButton"));
    rows->addWidget(DownloadProgressLabel);
    rows->addLayout(barRow);
    barRow->addWidget(DownloadProgress, 1);
    barRow->addWidget(CancelDownloadButton);
    const QFontMetrics metrics = DownloadProgressLabel->fontMetrics();
    const std::int64_t memory = Brevix_API::ExternalMemoryBytes;
    const int longest =
        std::max(metrics.horizontalAdvance(progressText(memory, memory, 11520.0, 99 * 3600 + 59 * 60 + 59)),
                 metrics.horizontalAdvance(Brevix_API::RecoveryText(memory / 64 - 1, Brevix_API::MaxRecoveries)));
    const QMargins margins = DownloadProgressLabel->contentsMargins();
    panel->setMinimumWidth(longest + margins.left() + margins.right() + 2 * DownloadProgressLabel->margin());
    statusBar()->addWidget(panel, 1);
    // The main window takes its least width from the status bar's set minimum, not from what the
    // status bar's layout needs: without this the window opens narrower and cuts the row off.
    statusBar()->setMinimumWidth(statusBar()->minimumSizeHint().width());
    DownloadProgressLabel->hide();
    DownloadProgress->hide();
    CancelDownloadButton->hide();
}

void TLoggerForm::DownloadButtonClick()
{
    // The loop lets events through: a click that slipped in must not start a second download
    // inside the first, nor one inside any other operation or exchange.
    if (!mayStart(Brevix_API::Activity::Download, DownloadButton->text()))
        return;
    // From the first poll to the last line: the questions on the way let events through too.
    const Brevix_API::ActivityGuard downloading(Brevix_API::Activity::Download);

    bool rescue = false;
    if (!askDownloadQuestions(rescue))
        return;

    LogString(QStringLiteral("Start downloading data"));
    ErasePlot();
    for (charts::TChartForm* chart : downloadCharts())
        chart->BeginChartUpdate();
    Brevix_API::DownloadPipeline pipeline(rescue, polledRecording());
    pipeline.setLogHandler([this](const QString& line) { LogString(line); });
    buildDownloadSinks(pipeline, rescue);

    const Brevix_API::DownloadReport report = runDownload(pipeline);
    reportDownload(report);
    LogString(QStringLiteral("Stop downloading data"));
}

std::array<charts::TChartForm*, 4> TLoggerForm::downloadCharts() const
{
    return {m_vbatChart, m_tempChart, m_accChart, m_anglesChart};
}

bool TLoggerForm::askDownloadQuestions(bool& rescue)
{
    UpdateSampleCount();
    // That poll may have been the third failure in a row: the connection is gone and the
    // user has been told so.
    if (connectionLost() || !Brevix_API::PortOpen || m_closePending)
        return false;

    rescue = RescueDownloadCheckBox->isChecked();
    if (BytesStored == 0 && !rescue) {
        platform::ShowMessage(this, QStringLiteral("Info"), QStringLiteral("No data to download"),
                              QMessageBox::Information);
        return false;
    }

    m_downloadCancelled = false;
    m_downloadBytesRead = 0;
    m_downloadBytesExpected = BytesStored;
    if (!OpenOutputFile()) {
        // As before any download: only one that ran gives the rescue option back; a question
        // the program's close ended was not answered, and nothing follows from it.
        if (!m_closePending && !platform::ProgramClosing())
            m_rescueOffUntilDownload = true;
        return false;
    }
    if (m_closePending) {
        OutputFile.abandon();
        return false;
    }
    m_rescueOffUntilDownload = false;
    return true;
}

Brevix_API::RecordingInfo TLoggerForm::polledRecording() const
{
    // The counts and stamps of the poll just made: the stop stamp is only read while the
    // logger is idle, so one of an earlier recording never sets the period.
    Brevix_API::RecordingInfo recording;
    recording.samples = SampleCount;
    recording.bytes = static_cast<std::int32_t>(BytesStored);
    recording.start = StartStamp;
    recording.stop = StopStamp;
    if (recording.start.year == 0 || recording.stop.year == 0)
        recording.stampsUnread = QStringLiteral("the last status poll read no start and stop time stamps");
    return recording;
}

void TLoggerForm::buildDownloadSinks(Brevix_API::DownloadPipeline& pipeline, bool rescue)
{
    // The samples are kept for "Export CSV..." with what is known of their recording.
    m_shownRecording->ts = pipeline.samplePeriod();
    m_shownRecording->start = StartStamp;
    m_shownRecording->stop = rescue ? platform::LoggerTimeStamp{} : StopStamp;
    m_shownRecording->deviceId = LoggerIDvalue->text().trimmed();

    // Each chart is redrawn every 3 s while samples arrive, one chart at a time a quarter of
    // that apart: four redraws of a long recording in a row would hold up the window's events
    // for the sum of them. The handler keeps its own place in that round.
    pipeline.setSampleHandler([this, chartWindows = downloadCharts(), lastRefresh = platform::TickCountMs(),
                               nextRefresh = 0](const Brevix_API::MeasurementSample& sample, double ts) mutable {
        const double t = sample.Tick * ts;
        m_vbatChart->AddSample(t, sample.VBat);
        m_tempChart->AddSample(t, sample.Temp);
        m_accChart->AddSample(t, sample.AccX, sample.AccY, sample.AccZ);
        m_anglesChart->AddSample(t, sample.Roll, sample.Pitch);
        m_shownRecording->samples.append(sample, t);
        const std::uint32_t now = platform::TickCountMs();
        if (now - lastRefresh > kChartRefreshMs / kChartCount) {
            charts::TChartForm* chart = chartWindows[nextRefresh];
            chart->EndChartUpdate();
            chart->BeginChartUpdate();
            nextRefresh = (nextRefresh + 1) % kChartCount;
            lastRefresh = now;
        }
        // A measurement file that cannot be written ends the download like any file error.
        return !OutputFile.isOpen() || OutputFile.writeSample(sample, ts);
    });
    pipeline.setProgressHandler(
        [this, progressShown = false](const Brevix_API::DownloadProgress& progress) mutable {
            if (!progressShown) {
                showDownloadProgress(true, progress.bytesExpected);
                progressShown = true;
            }
            updateDownloadProgress(progress);
        },
        kProgressIntervalMs);
    pipeline.setIdleHandler([] { QCoreApplication::processEvents(); }, kEventIntervalMs);
    pipeline.setCancelCheck([this] { return cancelRequested(); });
}

Brevix_API::DownloadReport TLoggerForm::runDownload(Brevix_API::DownloadPipeline& pipeline)
{
    m_downloadReading = true;
    const Brevix_API::DownloadReport report = pipeline.run();
    // The port went away under the download: the connection is lost as a failed poll would
    // find, but said once, in the download's own warning below.
    if (report.result == DownloadResult::PortLost && !connectionLost())
        DisConnect();
    m_downloadReading = false;
    // A logger whose battery died has lost its counts, and the poll then reads no start stamp;
    // the decoder has read it for the rescue download.
    if (m_shownRecording->start.year == 0)
        m_shownRecording->start = Brevix_API::DownloadStartStamp();
    m_shownRecording->calibration = report.calibration;
    // An export of a download that stopped early must say that it holds only a first part.
    m_shownRecording->complete = report.complete();
    m_shownRecording->partialReason = Brevix_API::DownloadResultText(report.result);
    updateChartCaptions();
    // The measurement file is emptied only by a download that started: one that could not
    // start leaves the last recording in it. A started one gets its header lines even when
    // no sample came.
    if (report.result == DownloadResult::CannotStart)
        OutputFile.abandon();
    else if (OutputFile.isOpen())
        (void)OutputFile.begin();

    for (charts::TChartForm* chart : downloadCharts())
        chart->EndChartUpdate();
    if (m_chartGroup)
        m_chartGroup->summarize();
    showDownloadProgress(false);
    return report;
}

QString TLoggerForm::downloadEndLine(const Brevix_API::DownloadReport& report) const
{
    switch (report.result) {
    case DownloadResult::Complete:
        if (const QString recovered = report.recoveryText(); !recovered.isEmpty())
            return QStringLiteral("Download complete, ") + recovered;
        return {};
    case DownloadResult::Cancelled: return QStringLiteral("Download cancelled by the user");
    case DownloadResult::OutputFailed:
        return QStringLiteral("Download stopped: cannot write file \"%1\": %2")
            .arg(OutputFile.fileName(), OutputFile.errorString());
    case DownloadResult::CannotStart:
        return QStringLiteral("Cannot start the download: ") + Brevix_API::ErrorCodeToText(report.startCode);
    default:
        return QStringLiteral("Download ended early after %1 samples: %2")
            .arg(report.samples)
            .arg(earlyEndText(report.result));
    }
}

void TLoggerForm::reportDownload(const Brevix_API::DownloadReport& report)
{
    const QString fileName = OutputFile.fileName();
    const bool fileOpen = OutputFile.isOpen();
    if (const QString line = downloadEndLine(report); !line.isEmpty())
        LogString(line);

    if (fileOpen && !OutputFile.close()) {
        // The name shown is the file's own: the user has to find the one that is incomplete.
        const QString text = report.result == DownloadResult::OutputFailed
                                 ? QStringLiteral("Cannot write file: \"%1\"").arg(fileName)
                                 : QStringLiteral("Cannot close file: \"%1\"").arg(fileName);
        platform::ShowMessage(this, QStringLiteral("Error"), text, QMessageBox::Critical);
    }

    // A partial recording must never pass for the whole one. A file error has had its own box.
    if (report.result != DownloadResult::Complete && report.result != DownloadResult::Cancelled
        && report.result != DownloadResult::OutputFailed) {
        LogString(QStringLiteral("Download %1").arg(report.incompleteText()));
        platform::ShowMessage(this, QStringLiteral("Warning"), incompleteDownloadText(report, fileName, fileOpen),
                              QMessageBox::Warning);
    }
}

QString TLoggerForm::incompleteDownloadText(const Brevix_API::DownloadReport& report, const QString& fileName,
                                            bool fileOpen) const
{
    QString where;
    if (report.samples == 0)
        where = fileOpen ? QStringLiteral("The file \"%1\" holds no samples.").arg(fileName)
                         : QStringLiteral("The charts hold no samples.");
    else
        where = fileOpen ? QStringLiteral("The file \"%1\" holds the samples up to that point.").arg(fileName)
                         : QStringLiteral("The charts hold the samples up to that point.");
    QString text = QStringLiteral("The download is incomplete (%1): %2 of the logger's %3 bytes were read. %4")
                       .arg(Brevix_API::DownloadResultText(report.result))
                       .arg(report.bytesRead)
                       .arg(report.bytesExpected)
                       .arg(where);
    if (connectionLost())
        text += QStringLiteral("\n") + connectionLostText();
    return text;
}

bool TLoggerForm::OpenOutputFile()
{
    if (OutputFile.isOpen())
        (void)OutputFile.close();

    if (!Output2FileCheckBox->isChecked())
        return true;

    const QString name = FileNameEditor->text();
    if (name.isEmpty()) {
        LogString(QStringLiteral("Output file name not specified!"));
        const auto answer = platform::ShowMessage(this, QStringLiteral("Error"),
                                                  QStringLiteral("Output file name is blank; Abort download?"),
                                                  QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No);
        // Only No goes on (and stores that there is no file); no answer stops like Yes.
        if (answer != QMessageBox::No)
            return false;
        Output2FileCheckBox->setChecked(false);
        return true;
    }

    // What can be known before anything is written is checked now.
    const Brevix_API::OutputFileCheck check =
        Brevix_API::CheckOutputFile(name, {m_settings->path(), m_statusForm ? m_statusForm->logFilePath() : QString()});
    const bool own = check.verdict == Brevix_API::OutputFileCheck::Verdict::OwnFile;
    if (check.verdict == Brevix_API::OutputFileCheck::Verdict::HoldsData && m_overwriteConfirmed != name) {
        const auto answer = platform::ShowMessage(
            this, QStringLiteral("Confirm"),
            QStringLiteral("The file \"%1\" already holds data. Replace it with this download?").arg(name),
            QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::NoButton)
            return false;
        if (answer != QMessageBox::Yes) {
            LogString(QStringLiteral("Download not started: \"%1\" is kept").arg(name));
            return false;
        }
    }
    // The browse dialog's answer counts for one download.
    m_overwriteConfirmed.clear();

    // Opened without emptying it: what it holds goes only once the download has started, so a
    // download that cannot start leaves the last recording in place.
    if (own || !OutputFile.openKeeping(name)) {
        // A second line says why: for the program's own files (the name itself looks harmless)
        // that it is one of them, for others the system's reason.
        const QString reason = own ? check.reason : OutputFile.errorString();
        (void)OutputFile.close();
        LogString(QStringLiteral("Cannot open datafile!"));
        QString question = QStringLiteral("Cannot open file: \"%1\"; Abort download?").arg(name);
        LogString(reason);
        question += QStringLiteral("\n") + reason;
        const auto answer = platform::ShowMessage(this, QStringLiteral("Error"), question, QMessageBox::Critical,
                                                  QMessageBox::Yes | QMessageBox::No);
        // Either answer gives the file up, and that is stored; a question the program's close
        // ended has no answer and stores nothing.
        if (answer == QMessageBox::NoButton)
            return false;
        Output2FileCheckBox->setChecked(false);
        return answer == QMessageBox::No;
    }
    LogString(QStringLiteral("Datafile opened"));
    return true;
}

void TLoggerForm::CancelDownloadClick()
{
    if (!downloadRunning())
        return;
    m_downloadCancelled = true;
    applyAvailability();
}

void TLoggerForm::showDownloadProgress(bool show, std::int64_t bytesTotal)
{
    if (!DownloadProgress || !DownloadProgressLabel || !CancelDownloadButton)
        return;
    if (show) {
        CancelDownloadButton->setEnabled(true);
        Brevix_API::DownloadProgress start;
        start.bytesExpected = bytesTotal;
        updateDownloadProgress(start);
    }
    DownloadProgressLabel->setVisible(show);
    DownloadProgress->setVisible(show);
    CancelDownloadButton->setVisible(show);
}

void TLoggerForm::updateDownloadProgress(const Brevix_API::DownloadProgress& progress)
{
    if (!DownloadProgress || !DownloadProgressLabel)
        return;
    const std::int64_t bytesTotal = std::max<std::int64_t>(progress.bytesExpected, 0);
    const std::int64_t bytesDone = std::clamp<std::int64_t>(progress.bytesRead, 0, bytesTotal);
    m_downloadBytesRead = bytesDone;
    m_downloadBytesExpected = bytesTotal;
    // The whole memory is 8 MiB, well inside the bar's int range.
    DownloadProgress->setRange(0, static_cast<int>(std::max<std::int64_t>(bytesTotal, 1)));
    DownloadProgress->setValue(static_cast<int>(bytesDone));

    // A recovery under way says so instead: the bytes stand still meanwhile.
    DownloadProgressLabel->setText(progress.note.isEmpty() ? progressText(bytesDone, bytesTotal,
                                                                          progress.bytesPerSecond, progress.secondsLeft)
                                                           : progress.note);
}

} // namespace kelvane::mainwindow
