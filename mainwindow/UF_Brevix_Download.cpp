// The download: the recording out of the logger, sample by sample, into the four charts and
// the measurement file.
#include "UF_Brevix.h"

#include <algorithm>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringEncoder>

#include "Brevix_API.h"
#include "Clock.h"
#include "FileNameEdit.h"
#include "MessageBox.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

namespace kelvane::mainwindow {

namespace {

constexpr std::uint32_t kChartRefreshMs = 3000;
// Often enough to look alive, rarely enough to cost nothing next to the samples.
constexpr std::uint32_t kProgressIntervalMs = 250;
// The rate is not worth showing before this much of the download has been seen.
constexpr std::uint32_t kRateAfterMs = 500;
constexpr qsizetype kOutputChunk = 64 * 1024;
constexpr std::int64_t kExternalMemoryBytes = 0x800000;

using Brevix_API::busy;

bool sameSample(const Brevix_API::DecodedSample& a, const Brevix_API::DecodedSample& b)
{
    return a.Tick == b.Tick && a.DateTime == b.DateTime && a.AccX == b.AccX && a.AccY == b.AccY
           && a.AccZ == b.AccZ && a.Temp == b.Temp && a.VBat == b.VBat && a.Roll == b.Roll && a.Pitch == b.Pitch;
}

/// Why a download stopped before its end, for the log; empty for a normal end.
QString earlyEndText(Brevix_API::DownloadEnd reason)
{
    switch (reason) {
    case Brevix_API::DownloadEnd::NoReply:
        return QStringLiteral("the logger did not send the next memory block");
    case Brevix_API::DownloadEnd::PortLost:
        return QStringLiteral("the connection to the logger was lost");
    case Brevix_API::DownloadEnd::PortClosed:
        return QStringLiteral("the COM-port was closed");
    default:
        return {};
    }
}

QString durationText(std::int64_t seconds)
{
    const QLatin1Char zero('0');
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, zero)
            .arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
}

} // namespace

void TLoggerForm::DownloadButtonClick()
{
    // The loop lets events through: a click that slipped in must not start a second download
    // inside the first.
    if (m_downloadRunning)
        return;

    UpdateSampleCount();
    // That poll may have been the third failure in a row: the connection is gone and the
    // user has been told so.
    if (m_lost || !Brevix_API::PortOpen)
        return;

    const bool rescue = RescueDownloadCheckBox->isChecked();
    if (BytesStored == 0 && !rescue) {
        platform::ShowMessage(this, QStringLiteral("Info"), QStringLiteral("No data to download"),
                              QMessageBox::Information);
        return;
    }

    RescueDownloadCheckBox->setEnabled(false);
    DownloadButton->setEnabled(false);
    m_downloadRunning = true;
    m_downloadCancelled = false;
    if (!OpenOutputFile()) {
        m_downloadRunning = false;
        return;
    }
    holdLink(true);

    LogString(QStringLiteral("Start downloading data"));
    ErasePlot();
    charts::TChartForm* const chartWindows[] = {m_vbatChart, m_tempChart, m_accChart, m_anglesChart};
    for (charts::TChartForm* chart : chartWindows)
        chart->BeginChartUpdate();

    double ts = Brevix_API::DefaultSamplePeriod;
    if (rescue) {
        (void)busy([this] { return Brevix_API::ReadTimeStamp(true, StartStamp); });
    } else {
        const Brevix_API::SamplePeriodEstimate estimate =
            Brevix_API::EstimateSamplePeriod(StartStamp, StopStamp, SampleCount);
        ts = estimate.Ts;
        for (const QString& line : estimate.LogLines)
            LogString(line);
    }

    std::uint32_t lastRefresh = platform::TickCountMs();
    const int prepared = busy([rescue] { return Brevix_API::InitDownload(rescue); });
    // Stamps that are no dates leave the decoder ready; the window keeps its own period anyway.
    const bool started = prepared == 1 || prepared == Brevix_API::InvalidTimeStamp;

    const std::int64_t total =
        rescue ? kExternalMemoryBytes : std::max<std::int64_t>(BytesStored, Brevix_API::BytesLeft);
    std::int64_t samples = 0;
    bool cancelled = false;
    bool portClosed = false;

    if (!started) {
        LogString(QStringLiteral("Cannot start the download: ") + Brevix_API::ErrorCodeToText(prepared));
    } else {
        m_downloadStartMs = lastRefresh;
        m_downloadStartBytes = total - Brevix_API::BytesLeft;
        showDownloadProgress(true, total);
        std::uint32_t lastProgress = lastRefresh;

        // One record for the whole download: fields a record does not carry keep their values.
        Brevix_API::DecodedSample sample;
        Brevix_API::DecodedSample previous = sample;
        for (;;) {
            QCoreApplication::processEvents();
            if (m_downloadCancelled) {
                cancelled = true;
                break;
            }
            const int r = busy([&sample] { return Brevix_API::GetNextSample(sample); });
            if (r < 0) {
                portClosed = true;
                break;
            }
            // A last call that wrote nothing (erased memory reached, block not received) would
            // repeat the previous sample, or invent an all-zero one on an erased memory.
            if (r > 0 || !sameSample(sample, previous)) {
                const double t = static_cast<std::uint32_t>(sample.Tick) * ts;
                m_vbatChart->AddSample(t, sample.VBat);
                m_tempChart->AddSample(t, sample.Temp);
                m_accChart->AddSample(t, sample.AccX, sample.AccY, sample.AccZ);
                m_anglesChart->AddSample(t, sample.Roll, sample.Pitch);
                if (OutputFile.isOpen()) {
                    const Brevix_API::MeasurementSample line{static_cast<std::uint32_t>(sample.Tick),
                                                             sample.AccX, sample.AccY, sample.AccZ,
                                                             sample.Temp, sample.Roll, sample.Pitch,
                                                             sample.VBat};
                    (void)writeOutputLine(Brevix_API::FormatMeasurementLine(line, ts));
                }
                previous = sample;
                ++samples;
            }

            const std::uint32_t now = platform::TickCountMs();
            if (now - lastRefresh > kChartRefreshMs) {
                for (charts::TChartForm* chart : chartWindows)
                    chart->EndChartUpdate();
                for (charts::TChartForm* chart : chartWindows)
                    chart->BeginChartUpdate();
                lastRefresh = now;
            }
            if (now - lastProgress >= kProgressIntervalMs) {
                updateDownloadProgress(total - Brevix_API::BytesLeft, total);
                lastProgress = now;
            }
            // A measurement file that cannot be written ends the download like any file error.
            if (r == 0 || m_outputFailed)
                break;
        }
    }

    for (charts::TChartForm* chart : chartWindows)
        chart->EndChartUpdate();
    showDownloadProgress(false);

    const QString fileName = OutputFile.fileName();
    if (cancelled) {
        LogString(QStringLiteral("Download cancelled by the user"));
    } else if (m_outputFailed) {
        LogString(QStringLiteral("Download stopped: cannot write file \"%1\": %2").arg(fileName, m_outputError));
    } else if (started) {
        const Brevix_API::DownloadEnd reason = portClosed ? (m_lost ? Brevix_API::DownloadEnd::PortLost
                                                                    : Brevix_API::DownloadEnd::PortClosed)
                                                          : Brevix_API::DownloadEndReason();
        const QString why = earlyEndText(reason);
        if (!why.isEmpty())
            LogString(QStringLiteral("Download ended early after %1 samples: %2").arg(samples).arg(why));
    }

    if (OutputFile.isOpen()) {
        const bool writeFailed = m_outputFailed;
        if (!closeOutputFile()) {
            // The name shown is the file's own: the user has to find the one that is incomplete.
            const QString text = writeFailed ? QStringLiteral("Cannot write file: \"%1\"").arg(fileName)
                                             : QStringLiteral("Cannot close file: \"%1\"").arg(fileName);
            platform::ShowMessage(this, QStringLiteral("Error"), text, QMessageBox::Critical);
        }
    }

    holdLink(false);
    m_downloadRunning = false;
    RescueDownloadCheckBox->setEnabled(true);
    DownloadButton->setEnabled(true);
    LogString(QStringLiteral("Stop downloading data"));
}

bool TLoggerForm::OpenOutputFile()
{
    if (OutputFile.isOpen())
        OutputFile.close();
    m_outputBuffer.clear();
    m_outputError.clear();
    m_outputFailed = false;

    if (!Output2FileCheckBox->isChecked())
        return true;

    const QString name = FileNameEditor->text();
    if (name.isEmpty()) {
        LogString(QStringLiteral("Output file name not specified!"));
        const auto answer = platform::ShowMessage(this, QStringLiteral("Error"),
                                                  QStringLiteral("Output file name is blank; Abort download?"),
                                                  QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            DownloadButton->setEnabled(true);
            return false;
        }
        Output2FileCheckBox->setChecked(false);
        return true;
    }

    OutputFile.setFileName(name);
    // Lines are gathered in m_outputBuffer and written in large pieces; a second buffer in
    // QFile would only copy them once more.
    if (!OutputFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        Output2FileCheckBox->setChecked(false);
        LogString(QStringLiteral("Cannot open datafile!"));
        const auto answer = platform::ShowMessage(
            this, QStringLiteral("Error"), QStringLiteral("Cannot open file: \"%1\"; Abort download?").arg(name),
            QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            DownloadButton->setEnabled(true);
            return false;
        }
        return true;
    }

    m_outputBuffer.reserve(kOutputChunk + 1024);
    (void)writeOutputLine(Brevix_API::MeasurementHeaderLine1());
    (void)writeOutputLine(Brevix_API::MeasurementHeaderLine2());
    LogString(QStringLiteral("Datafile opened"));
    return true;
}

bool TLoggerForm::writeOutputLine(const QString& line)
{
    if (m_outputFailed)
        return false;
    static QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const qsizetype used = m_outputBuffer.size();
    m_outputBuffer.resize(used + encoder.requiredSpace(line.size()) + 2);
    char* end = encoder.appendToBuffer(m_outputBuffer.data() + used, line);
    *end++ = '\r';
    *end++ = '\n';
    m_outputBuffer.resize(end - m_outputBuffer.constData());
    if (m_outputBuffer.size() >= kOutputChunk)
        return flushOutputFile();
    return true;
}

bool TLoggerForm::flushOutputFile()
{
    if (m_outputFailed)
        return false;
    if (m_outputBuffer.isEmpty())
        return true;
    if (OutputFile.write(m_outputBuffer) != m_outputBuffer.size()) {
        m_outputFailed = true;
        m_outputError = OutputFile.errorString();
        return false;
    }
    m_outputBuffer.resize(0);
    return true;
}

bool TLoggerForm::closeOutputFile()
{
    bool ok = flushOutputFile();
    OutputFile.unsetError();
    OutputFile.close();
    if (ok && OutputFile.error() != QFileDevice::NoError) {
        ok = false;
        m_outputError = OutputFile.errorString();
    }
    m_outputBuffer.clear();
    m_outputBuffer.squeeze();
    return ok;
}

void TLoggerForm::CancelDownloadClick()
{
    if (!m_downloadRunning)
        return;
    m_downloadCancelled = true;
    if (CancelDownloadButton)
        CancelDownloadButton->setEnabled(false);
}

void TLoggerForm::showDownloadProgress(bool show, std::int64_t bytesTotal)
{
    if (!DownloadProgress || !DownloadProgressLabel || !CancelDownloadButton)
        return;
    if (show) {
        CancelDownloadButton->setEnabled(true);
        updateDownloadProgress(m_downloadStartBytes, bytesTotal);
    }
    DownloadProgressLabel->setVisible(show);
    DownloadProgress->setVisible(show);
    CancelDownloadButton->setVisible(show);
}

void TLoggerForm::updateDownloadProgress(std::int64_t bytesDone, std::int64_t bytesTotal)
{
    if (!DownloadProgress || !DownloadProgressLabel)
        return;
    bytesTotal = std::max<std::int64_t>(bytesTotal, 0);
    bytesDone = std::clamp<std::int64_t>(bytesDone, 0, bytesTotal);
    // The whole memory is 8 MiB, well inside the bar's int range.
    DownloadProgress->setRange(0, static_cast<int>(std::max<std::int64_t>(bytesTotal, 1)));
    DownloadProgress->setValue(static_cast<int>(bytesDone));

    QString text = QStringLiteral("%1 of %2 bytes").arg(bytesDone).arg(bytesTotal);
    const std::uint32_t elapsed = platform::TickCountMs() - m_downloadStartMs;
    const std::int64_t sinceStart = bytesDone - m_downloadStartBytes;
    if (elapsed >= kRateAfterMs && sinceStart > 0) {
        const double rate = sinceStart * 1000.0 / elapsed;
        const auto left = static_cast<std::int64_t>((bytesTotal - bytesDone) / rate + 0.5);
        text += QStringLiteral(", %1 bytes/s, %2 left").arg(static_cast<std::int64_t>(rate + 0.5)).arg(durationText(left));
    }
    DownloadProgressLabel->setText(text);
}

} // namespace kelvane::mainwindow
