// The maintenance ("Debug"), "Calibration", "Help", "View" and "File" menus of the main window.
#include "UF_Brevix.h"

#include <cstdint>
#include <limits>
#include <utility>

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "Brevix_API.h"
#include "CsvExport.h"
#include "FileNameEdit.h"
#include "KelvaneVersion.h"
#include "MeasurementFileReader.h"
#include "MessageBox.h"
#include "OwnFiles.h"
#include "ProgramClosing.h"
#include "RawDump.h"
#include "ReplaceFile.h"
#include "SampleTable.h"
#include "SettingsFile.h"
#include "ChartGroup.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_Calibrate.h"
#include "UF_CheckExtMemory.h"
#include "UF_ExtErase.h"
#include "UF_Manual.h"
#include "UF_PortDoctor.h"
#include "UF_SetID.h"
#include "UF_StatusMsg.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"
#include "UF_VBatTest.h"


namespace kelvane::mainwindow {

namespace {

using Brevix_API::Activity;
using Brevix_API::ActivityGuard;
using Brevix_API::busy;
namespace TimeOut = Brevix_API::TimeOut;

const QString kRawDumpFile = QStringLiteral("RawData.txt");

// EEPROM byte of the OV status flag.
constexpr std::uint16_t kOvFlagAddress = 560;

// "TestExtMemory" writes into the first bytes of each 64 KiB block of the external memory.
constexpr int kTestBlocks = 128;
constexpr int kTestBlockShift = 16;
const QByteArray kTestPattern = QByteArrayLiteral("TEST");

// The web pages of the Help menu come from section "Help" of the settings file; there are no
// built-in addresses. Without a documentation address the manual inside the program is shown.
const QString kHelpSection = QStringLiteral("Help");
const QString kOnlineHelpKey = QStringLiteral("OnlineHelp");
const QString kOnlineDocKey = QStringLiteral("OnlineDoc");
const QString kContactKey = QStringLiteral("Contact");

QString hexBytes(const QByteArray& bytes)
{
    QString text;
    for (const char byte : bytes)
        text += QStringLiteral("%1 ").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
           && !url.host().isEmpty();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Guards

bool TLoggerForm::mayStart(Activity kind, const QString& item)
{
    // A download, an erase or a raw dump lets events through between its exchanges, and every
    // exchange in its pause before the frame: an item started now would run inside them.
    const Brevix_API::LinkActivity& activity = Brevix_API::LinkActivity::instance();
    if (activity.mayStart(kind) && !m_closePending)
        return true;
    if (m_closePending || platform::ProgramClosing())
        LogString(QStringLiteral("\"%1\" not started: the program is closing").arg(item));
    else if (activity.running(Activity::Download))
        LogString(QStringLiteral("\"%1\" not started: a download is running").arg(item));
    else
        LogString(QStringLiteral("\"%1\" not started: the logger is busy").arg(item));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Debug

void TLoggerForm::Menu_ResetClick()
{
    if (!mayStart(Activity::Reset, Menu_Reset->text()))
        return;
    // The reset's 100 ms pause lets events through; no status poll may talk to a restarting logger.
    const ActivityGuard resetting(Activity::Reset);
    Brevix_API::ResetLogger();
}

void TLoggerForm::Menu_DebugStatusClick()
{
    // One exchange from a menu: like every maintenance item, only when nothing else runs.
    if (!mayStart(Activity::Dialog, Menu_DebugStatus->text()))
        return;
    std::uint8_t status = 0;
    if (busy([&status] { return Brevix_API::GetStatus(status); }) == 0)
        LogString(QStringLiteral("Status=") + QStringLiteral("%1").arg(status, 2, 16, QLatin1Char('0')).toUpper());
    else
        LogString(QStringLiteral("Error receiving Logger status"));
}

void TLoggerForm::Menu_ResetStatusClick()
{
    if (!mayStart(Activity::Dialog, Menu_ResetStatus->text()))
        return;
    (void)busy([] { return Brevix_API::WriteEEPROM(kOvFlagAddress, QByteArray(1, '\0'), TimeOut::Default); });
}

void TLoggerForm::MenuItem_DownLoadRAWClick()
{
    if (!MenuItem_DownLoadRAW->isEnabled() || !mayStart(Activity::RawDump, MenuItem_DownLoadRAW->text()))
        return;
    const ActivityGuard dumping(Activity::RawDump);

    // The fixed name may be a link to one of the program's own files.
    if (const QString own = platform::OwnFileRefusal(kRawDumpFile, ownFiles()); !own.isEmpty()) {
        platform::ShowMessage(this, QStringLiteral("Error"),
                              QStringLiteral("Cannot create file: \"%1\" (%2)").arg(kRawDumpFile, own),
                              QMessageBox::Critical);
        return;
    }
    // The dump goes beside the old file and replaces it only once it holds a block: the old
    // one may be the last copy of a recording.
    platform::PendingFile file(kRawDumpFile);
    QString error;
    if (!file.open(&error)) {
        // The item stays disabled: the folder will not take the file this run either.
        m_rawDumpBroken = true;
        platform::ShowMessage(this, QStringLiteral("Error"),
                              QStringLiteral("Cannot create file: \"%1\" (%2)").arg(kRawDumpFile, error),
                              QMessageBox::Critical);
        return;
    }

    QString readFailure;
    const Brevix_API::BlockReader readBlock = [this, &readFailure](std::uint8_t kind, QByteArray& block) {
        // Closing the window or losing the connection ends the dump like a failed read.
        if (m_closePending || m_closed) {
            readFailure = QStringLiteral("the window is closing");
            return -1;
        }
        if (connectionLost()) {
            readFailure = QStringLiteral("the connection to the logger was lost");
            return -1;
        }
        const int r = Brevix_API::ReadMemoryBlock(block, kind);
        if (r != 0)
            readFailure = Brevix_API::DescribeFailure(r);
        return r;
    };
    const Brevix_API::RecoveringBlockReader recovering(readBlock, rawDumpRecoveryHooks());
    const Brevix_API::RawDumpResult result = Brevix_API::RunRawDump(file.device(), recovering,
                                                                    [] { QCoreApplication::processEvents(); });
    if (recovering.mismatch())
        readFailure = QStringLiteral("a block read again differed");
    if (!result.WriteOk)
        error = result.Error;
    if (!error.isEmpty() || result.Blocks == 0)
        file.discard();
    else
        (void)file.commit(&error);

    if (!error.isEmpty()) {
        m_rawDumpBroken = true;
        platform::ShowMessage(this, QStringLiteral("Error"),
                              QStringLiteral("Cannot write file: \"%1\" (%2)").arg(kRawDumpFile, error),
                              QMessageBox::Critical);
        return;
    }
    if (!result.finished())
        reportShortRawDump(result, readFailure);
}

Brevix_API::RecoveryHooks TLoggerForm::rawDumpRecoveryHooks()
{
    // A failed fetch is recovered as a download's is: the blocks are read again from the first.
    Brevix_API::RecoveryHooks hooks;
    hooks.cancelled = [this] { return m_closePending || m_closed; };
    hooks.lineLost = [this] { return !Brevix_API::PortOpen || connectionLost(); };
    hooks.idle = [] { QCoreApplication::processEvents(); };
    hooks.flush = [] { Brevix_API::DrainComPort(); };
    hooks.recovering = [this](int block, int recovery) {
        LogString(QStringLiteral("Download RAW: ") + Brevix_API::RecoveryText(block, recovery));
    };
    return hooks;
}

void TLoggerForm::reportShortRawDump(const Brevix_API::RawDumpResult& result, const QString& readFailure)
{
    // A dump cut short has no closing empty line, and nothing replaces the old file; say both,
    // so that the file is never taken for the whole memory.
    const QString where = result.Blocks == 0
                              ? QStringLiteral("The file \"%1\" is left as it was.").arg(kRawDumpFile)
                              : QStringLiteral("The file \"%1\" holds the blocks up to that point.").arg(kRawDumpFile);
    LogString(
        QStringLiteral("Download RAW ended early after %1 blocks: %2. %3").arg(result.Blocks).arg(readFailure, where));
    if (m_closePending || m_closed)
        return;
    platform::ShowMessage(this, QStringLiteral("Warning"),
                          QStringLiteral("The raw dump is incomplete (%1): %2 blocks were read. %3")
                              .arg(readFailure)
                              .arg(result.Blocks)
                              .arg(where),
                          QMessageBox::Warning);
}

void TLoggerForm::Menu_CheckExtMemClick()
{
    if (!mayStart(Activity::Dialog, Menu_CheckExtMem->text()))
        return;
    const ActivityGuard dialog(Activity::Dialog);
    dialogs::TCheckExtMemoryForm form(this);
    form.exec();
}

void TLoggerForm::Menu_TestExtMemoryClick()
{
    if (!mayStart(Activity::MemoryTest, Menu_TestExtMemory->text()))
        return;
    const ActivityGuard testing(Activity::MemoryTest);
    LogString(QStringLiteral("Testing external memory"));
    LogString(QStringLiteral("Writing \"TEST\" to all 128 blocks"));
    for (int block = 0; block < kTestBlocks && !m_closePending && !m_closed; ++block) {
        const auto address = static_cast<std::uint32_t>(block) << kTestBlockShift;
        (void)Brevix_API::WriteExtMemory(address, kTestPattern, TimeOut::Default);
        QByteArray data;
        (void)Brevix_API::ReadExtMemory(address, static_cast<std::uint8_t>(kTestPattern.size()), data);
        LogString(QStringLiteral("Data read back:") + QString::fromLatin1(data) + QStringLiteral(" (") + hexBytes(data)
                  + QStringLiteral(")"));
    }
}

void TLoggerForm::Menu_EraseExtChipClick()
{
    if (!mayStart(Activity::Dialog, Menu_EraseExtChip->text()))
        return;
    const ActivityGuard dialog(Activity::Dialog);
    LogString(QStringLiteral("Chip-erase command given. Erase may take up to 4 minutes."));
    QString refusal;
    bool started = false;
    {
        dialogs::TExtEraseForm form(this);
        form.exec();
        refusal = form.refusal();
        started = form.eraseStarted();
    }
    // Only an erase the logger took may be reported as one.
    if (!refusal.isEmpty())
        LogString(QStringLiteral("Logger ext. memory not erased: ") + refusal);
    else if (!started)
        LogString(QStringLiteral("Logger ext. memory not erased: the dialog was closed without erasing"));
    else
        LogString(QStringLiteral("Logger ext. memory erased"));
}

void TLoggerForm::Menu_SetDeviceIDClick()
{
    if (!mayStart(Activity::Dialog, Menu_SetDeviceID->text()))
        return;
    const ActivityGuard dialog(Activity::Dialog);
    {
        dialogs::TSetIDForm form(this);
        connect(&form, &dialogs::TSetIDForm::logMessage, this, &TLoggerForm::LogString);
        form.exec();
    }
    // Nothing goes to the logger once the program is closing.
    if (m_closePending || platform::ProgramClosing())
        return;
    QString id;
    if (busy([&id] { return Brevix_API::ReadDeviceID(id); }) == 0)
        LoggerIDvalue->setText(id);
}

void TLoggerForm::Menu_VBatTestClick()
{
    if (!mayStart(Activity::Dialog, Menu_VBatTest->text()))
        return;
    const ActivityGuard dialog(Activity::Dialog);
    // The dialog reads the battery ten times a second and the poll would come in between.
    const bool pollWasRunning = UpdateTimer->isActive();
    UpdateTimer->stop();
    {
        dialogs::TVBatTestForm form(this);
        form.exec();
    }
    if (pollWasRunning && !connectionLost() && !m_closed)
        UpdateTimer->start();
}

void TLoggerForm::MenuItem_CalibrationClick()
{
    if (!mayStart(Activity::Dialog, MenuItem_Calibration->text()))
        return;
    const ActivityGuard dialog(Activity::Dialog);
    dialogs::TCalibrateForm form(this);
    form.DeviceID = LoggerIDvalue->text();
    form.exec();
}

// ---------------------------------------------------------------------------------------------
// Help

void TLoggerForm::openHelpPage(const QString& key, const QString& what)
{
    const QString address = m_settings->readString(kHelpSection, key, QString()).trimmed();
    if (address.isEmpty()) {
        LogString(QStringLiteral("Cannot open the %1: no address is set (%2 in section [%3] of %4)")
                      .arg(what, key, kHelpSection, QFileInfo(m_settings->path()).fileName()));
        return;
    }
    const QUrl url(address, QUrl::StrictMode);
    // Whatever the settings file holds is handed to the system; only a web page may be opened
    // that way, never a local file or program.
    if (!isWebAddress(url)) {
        LogString(QStringLiteral("Cannot open the %1: \"%2\" is not a web address").arg(what, address));
        return;
    }
    if (!QDesktopServices::openUrl(url))
        LogString(QStringLiteral("Cannot open the %1: %2").arg(what, url.toString()));
}

void TLoggerForm::MenuItem_OnlineHelpClick()
{
    openHelpPage(kOnlineHelpKey, QStringLiteral("online help"));
}

void TLoggerForm::MenuItem_OnlineDocClick()
{
    // An address set by the site (an intranet copy, a newer edition) still wins.
    if (!m_settings->readString(kHelpSection, kOnlineDocKey, QString()).trimmed().isEmpty()) {
        openHelpPage(kOnlineDocKey, QStringLiteral("online documentation"));
        return;
    }
    if (!m_manualForm)
        m_manualForm = new TManualForm(this);
    m_manualForm->showManual();
}

void TLoggerForm::MenuItem_ContactClick()
{
    openHelpPage(kContactKey, QStringLiteral("contact page"));
}

void TLoggerForm::MenuItem_CheckPortsClick()
{
    if (m_closePending || platform::ProgramClosing())
        return;
    if (!m_portDoctorForm) {
        m_portDoctorForm = new dialogs::TPortDoctorForm(
            [this] {
                // Every port the system has, and the one chosen here (a pseudo-terminal from
                // ExtraPorts is in no system list).
                platform::DoctorOptions options;
                options.ports = platform::SysfsSerialPorts(options.roots);
                const QString chosen = ComPortEdit->currentText();
                if (!chosen.isEmpty() && !options.ports.contains(chosen)
                    && !options.ports.contains(QFileInfo(chosen).fileName()))
                    options.ports << chosen;
                return platform::RunPortDoctor(options);
            },
            this);
    }
    m_portDoctorForm->showReport();
}

QString TLoggerForm::aboutText() const
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(KELVANE_VERSION);
    // The contact is whatever the site has set; without one the line names no address at all.
    const QString contact = m_settings->readString(kHelpSection, kContactKey, QString()).trimmed();
    QString maker = QStringLiteral("Made by the Kelvane developers");
    if (!contact.isEmpty())
        maker += QStringLiteral(", ") + contact;
    return QStringLiteral("Kelvane - Brevix control\n"
                          "Version %1\n"
                          "Control program for the Brevix data logger.\n"
                          "%2")
        .arg(version, maker);
}

void TLoggerForm::MenuItem_AboutClick()
{
    platform::ShowMessage(this, QStringLiteral("About"), aboutText(), QMessageBox::Information);
}

// ---------------------------------------------------------------------------------------------
// View

void TLoggerForm::MenuViewClick()
{
    const std::pair<QAction*, QWidget*> items[] = {
        {MenuView_VBat, m_vbatChart.data()},       {MenuView_Temperature, m_tempChart.data()},
        {MenuView_Acc, m_accChart.data()},         {MenuView_Angles, m_anglesChart.data()},
        {MenuView_StatusMsg, m_statusForm.data()},
    };
    for (const auto& [item, window] : items)
        item->setChecked(window && window->isVisible());
}

void TLoggerForm::toggleWindow(QAction* item, QWidget* window)
{
    if (!window)
        return;
    // The window's own state decides, not the mark: a checkable item has already flipped its
    // mark when this runs, and the window may have been closed since the menu opened.
    if (window->isVisible())
        window->hide();
    else
        window->show();
    item->setChecked(window->isVisible());
}

void TLoggerForm::MenuView_VBatClick()
{
    toggleWindow(MenuView_VBat, m_vbatChart.data());
}

void TLoggerForm::MenuView_TemperatureClick()
{
    toggleWindow(MenuView_Temperature, m_tempChart.data());
}

void TLoggerForm::MenuView_AccClick()
{
    toggleWindow(MenuView_Acc, m_accChart.data());
}

void TLoggerForm::MenuView_AnglesClick()
{
    toggleWindow(MenuView_Angles, m_anglesChart.data());
}

void TLoggerForm::MenuView_LinkTimeAxesClick()
{
    if (m_chartGroup)
        m_chartGroup->setLinked(MenuView_LinkTimeAxes->isChecked());
}

void TLoggerForm::MenuView_StatusMsgClick()
{
    toggleWindow(MenuView_StatusMsg, m_statusForm.data());
}

// ---------------------------------------------------------------------------------------------
// File

void TLoggerForm::MenuItem_FileExitClick()
{
    close();
}

void TLoggerForm::buildFileDataItems()
{
    m_shownRecording = std::make_unique<Brevix_API::RecordingSamples>();
    MenuItem_OpenMeasurementFile = MenuItem_File->addAction(QStringLiteral("Open measurement file..."));
    MenuItem_OpenMeasurementFile->setObjectName(QStringLiteral("MenuItem_OpenMeasurementFile"));
    MenuItem_OpenMeasurementFile->setStatusTip(
        QStringLiteral("Show a measurement file written by Kelvane in the four charts"));
    MenuItem_ExportCSV = MenuItem_File->addAction(QStringLiteral("Export CSV..."));
    MenuItem_ExportCSV->setObjectName(QStringLiteral("MenuItem_ExportCSV"));
    MenuItem_ExportCSV->setStatusTip(
        QStringLiteral("Write what the charts show as CSV with absolute times (ISO 8601 with the UTC offset), and the "
                       "recording's facts as JSON beside it"));
    MenuItem_File->addSeparator();
    connect(MenuItem_OpenMeasurementFile, &QAction::triggered, this, &TLoggerForm::MenuItem_OpenMeasurementFileClick);
    connect(MenuItem_ExportCSV, &QAction::triggered, this, &TLoggerForm::MenuItem_ExportCSVClick);
}

void TLoggerForm::setFileChooser(FileChooser chooser)
{
    m_fileChooser = std::move(chooser);
}

QString TLoggerForm::chooseFile(const QString& caption, const QString& suggested, const QString& filter, bool save)
{
    if (m_fileChooser)
        return m_fileChooser(this, caption, suggested, filter, save);
    if (save)
        return QFileDialog::getSaveFileName(this, caption, suggested, filter);
    return QFileDialog::getOpenFileName(this, caption, suggested, filter);
}

void TLoggerForm::MenuItem_OpenMeasurementFileClick()
{
    // The charts belong to the download while it runs; and a file dialog opened inside an
    // exchange would keep the link held for as long as it stays open.
    if (!mayStart(Activity::FileItem, MenuItem_OpenMeasurementFile->text()))
        return;
    const ActivityGuard fileItem(Activity::FileItem);
    const QString suggested = FileNameEditor->text().isEmpty() ? QDir::currentPath() : FileNameEditor->text();
    const QString path = chooseFile(QStringLiteral("Open measurement file"), suggested,
                                    QStringLiteral("Measurement files (*.txt);;All files (*)"), false);
    if (path.isEmpty())
        return;

    // Read in full first: a file that is no measurement file leaves the charts as they were.
    Brevix_API::SampleTable samples;
    QString error;
    if (!Brevix_API::ReadMeasurementFile(path, samples, &error)) {
        LogString(QStringLiteral("Cannot open measurement file \"%1\": %2").arg(QDir::toNativeSeparators(path), error));
        platform::ShowMessage(
            this, QStringLiteral("Error"),
            QStringLiteral("Cannot open measurement file \"%1\":\n%2").arg(QDir::toNativeSeparators(path), error),
            QMessageBox::Critical);
        return;
    }

    ErasePlot();
    charts::TChartForm* const chartWindows[] = {m_vbatChart, m_tempChart, m_accChart, m_anglesChart};
    for (charts::TChartForm* chart : chartWindows)
        chart->BeginChartUpdate();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Brevix_API::SampleTable::Row& row = samples.row(i);
        m_vbatChart->AddSample(row.time, row.vbat);
        m_tempChart->AddSample(row.time, row.temp);
        m_accChart->AddSample(row.time, row.accX, row.accY, row.accZ);
        m_anglesChart->AddSample(row.time, row.roll, row.pitch);
    }
    for (charts::TChartForm* chart : chartWindows)
        chart->EndChartUpdate();
    // The file holds the samples and their times; the logger, the stamps, the period and the
    // calibration they came with are not in it.
    m_shownRecording->samples = std::move(samples);
    m_shownRecording->ts = std::numeric_limits<double>::quiet_NaN();
    m_shownRecording->sourceFile = QFileInfo(path).absoluteFilePath();
    updateChartCaptions();
    if (m_chartGroup)
        m_chartGroup->summarize();
    LogString(QStringLiteral("Measurement file opened: \"%1\" (%2 samples)")
                  .arg(QDir::toNativeSeparators(path))
                  .arg(m_shownRecording->samples.size()));
}

void TLoggerForm::MenuItem_ExportCSVClick()
{
    if (!mayStart(Activity::FileItem, MenuItem_ExportCSV->text()))
        return;
    const ActivityGuard fileItem(Activity::FileItem);
    const Brevix_API::RecordingSamples& shown = *m_shownRecording;
    if (shown.samples.empty()) {
        platform::ShowMessage(this, QStringLiteral("Info"), QStringLiteral("The charts hold no data to export."),
                              QMessageBox::Information);
        return;
    }
    // The name proposed for a partial download says so before anything else does.
    const QString suggested = shown.complete ? QStringLiteral("Measurements.csv")
                                             : QStringLiteral("Measurements-partial.csv");
    QString path = chooseFile(QStringLiteral("Export CSV"), QDir::current().filePath(suggested),
                              QStringLiteral("CSV files (*.csv);;All files (*)"), true);
    if (path.isEmpty())
        return;
    // The file dialog asked about the name it returned, not about one with ".csv" added, nor
    // about the facts file beside it.
    const bool suffixAdded = QFileInfo(path).suffix().isEmpty();
    if (suffixAdded)
        path += QStringLiteral(".csv");
    const QString sidecar = Brevix_API::CsvSidecarPath(path);
    for (const QString& target : {path, sidecar}) {
        if (const QString own = platform::OwnFileRefusal(target, ownFiles()); !own.isEmpty()) {
            const QString text =
                QStringLiteral("Cannot write file: \"%1\" (%2)").arg(QDir::toNativeSeparators(target), own);
            LogString(text);
            platform::ShowMessage(this, QStringLiteral("Error"), text, QMessageBox::Critical);
            return;
        }
    }
    QStringList existing;
    if (suffixAdded && QFileInfo::exists(path))
        existing << QDir::toNativeSeparators(path);
    if (QFileInfo::exists(sidecar))
        existing << QDir::toNativeSeparators(sidecar);
    if (!existing.isEmpty()) {
        const QString question =
            existing.size() == 1
                ? QStringLiteral("The file \"%1\" already exists. Replace it?").arg(existing[0])
                : QStringLiteral("The files \"%1\" and \"%2\" already exist. Replace them?").arg(existing[0], existing[1]);
        // Anything but Yes, a box closed by a shutdown included, keeps what is there.
        if (platform::ShowMessage(this, QStringLiteral("Confirm"), question, QMessageBox::Question,
                                  QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes) {
            LogString(QStringLiteral("CSV not exported: \"%1\" is kept").arg(existing[0]));
            return;
        }
    }

    QString error;
    if (!Brevix_API::WriteCsvFile(path, *m_shownRecording, &error)) {
        LogString(QStringLiteral("Cannot write file: \"%1\" (%2)").arg(QDir::toNativeSeparators(path), error));
        platform::ShowMessage(this, QStringLiteral("Error"),
                              QStringLiteral("Cannot write file: \"%1\" (%2)").arg(QDir::toNativeSeparators(path), error),
                              QMessageBox::Critical);
        return;
    }
    QString line =
        QStringLiteral("CSV exported: \"%1\" (%2 samples)").arg(QDir::toNativeSeparators(path)).arg(shown.samples.size());
    if (!shown.complete)
        line += QStringLiteral(", partial download (%1)").arg(shown.partialReason);
    LogString(line);
}

void TLoggerForm::clearShownRecording()
{
    if (!m_shownRecording)
        return;
    m_shownRecording->samples.clear();
    static_cast<Brevix_API::RecordingFacts&>(*m_shownRecording) = Brevix_API::RecordingFacts{};
    updateChartCaptions();
}

QStringList TLoggerForm::ownFiles() const
{
    return {m_settings ? m_settings->path() : QString(), m_statusForm ? m_statusForm->logFilePath() : QString()};
}

void TLoggerForm::updateChartCaptions()
{
    // What a saved chart shows: the logger and when its recording started, or the file it came from.
    const Brevix_API::RecordingSamples& shown = *m_shownRecording;
    QString caption;
    if (!shown.sourceFile.isEmpty()) {
        caption = QStringLiteral("Measurement file \"%1\"").arg(QFileInfo(shown.sourceFile).fileName());
    } else if (!shown.samples.empty()) {
        const QString device = shown.deviceId.isEmpty() ? QStringLiteral("(unknown)") : shown.deviceId;
        const QString start = Brevix_API::IsValidTimeStamp(shown.start)
                                  ? platform::FormatTimeStamp(shown.start).trimmed()
                                  : QStringLiteral("not known");
        caption = QStringLiteral("Device ID %1, recording started %2").arg(device, start);
        if (!shown.complete)
            caption += QStringLiteral(" (partial download)");
    }
    // The readout's date and time count from the logger's start stamp; a file does not hold it.
    QDateTime start;
    if (shown.sourceFile.isEmpty() && !shown.samples.empty() && Brevix_API::IsValidTimeStamp(shown.start))
        start = QDateTime(QDate(shown.start.year, shown.start.month, shown.start.day),
                          QTime(shown.start.hour, shown.start.minute, shown.start.second));
    charts::TChartForm* const chartWindows[] = {m_vbatChart, m_tempChart, m_accChart, m_anglesChart};
    for (charts::TChartForm* chart : chartWindows) {
        if (chart) {
            chart->setRecordingStart(start);
            chart->setRecordingCaption(caption);
            chart->setOwnFiles(ownFiles());
        }
    }
}

} // namespace kelvane::mainwindow
