// The maintenance ("Debug"), "Calibration", "Help", "View" and "File" menus of the main window.
#include "UF_Brevix.h"

#include <cstdint>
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
#include "FileNameEdit.h"
#include "KelvaneVersion.h"
#include "MessageBox.h"
#include "ProgramClosing.h"
#include "SettingsFile.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_Calibrate.h"
#include "UF_CheckExtMemory.h"
#include "UF_ExtErase.h"
#include "UF_Manual.h"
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
    (void)busy([] { return Brevix_API::WriteEEPROM(kOvFlagAddress, QByteArray(1, '\0'), -1); });
}

void TLoggerForm::MenuItem_DownLoadRAWClick()
{
    if (!MenuItem_DownLoadRAW->isEnabled() || !mayStart(Activity::RawDump, MenuItem_DownLoadRAW->text()))
        return;
    const ActivityGuard dumping(Activity::RawDump);

    QFile file(kRawDumpFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The item stays disabled: the folder will not take the file this run either.
        m_rawDumpBroken = true;
        platform::ShowMessage(this, QStringLiteral("Error"),
                              QStringLiteral("Cannot create file: \"%1\" (%2)").arg(kRawDumpFile, file.errorString()),
                              QMessageBox::Critical);
        return;
    }

    const Brevix_API::BlockReader readBlock = [this](std::uint8_t kind, QByteArray& block) {
        // Closing the window or losing the connection ends the dump like a failed read.
        if (m_closePending || m_closed || connectionLost())
            return -1;
        return Brevix_API::ReadMemoryBlock(block, kind);
    };
    const Brevix_API::RawDumpResult result =
        Brevix_API::RunRawDump(file, readBlock, [] { QCoreApplication::processEvents(); });
    QString error = result.WriteOk ? QString() : result.Error;
    if (error.isEmpty() && !file.flush())
        error = file.errorString();
    file.close();
    if (error.isEmpty() && file.error() != QFileDevice::NoError)
        error = file.errorString();

    if (!error.isEmpty()) {
        m_rawDumpBroken = true;
        platform::ShowMessage(this, QStringLiteral("Error"),
                              QStringLiteral("Cannot write file: \"%1\" (%2)").arg(kRawDumpFile, error),
                              QMessageBox::Critical);
    }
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
        (void)Brevix_API::WriteExtMemory(address, kTestPattern, -1);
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
        {MenuView_VBat, m_vbatChart.data()},   {MenuView_Temperature, m_tempChart.data()},
        {MenuView_Acc, m_accChart.data()},     {MenuView_Angles, m_anglesChart.data()},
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
    m_lastDownload = std::make_unique<Brevix_API::RecordingSamples>();
    MenuItem_OpenMeasurementFile = MenuItem_File->addAction(QStringLiteral("Open measurement file..."));
    MenuItem_OpenMeasurementFile->setObjectName(QStringLiteral("MenuItem_OpenMeasurementFile"));
    MenuItem_OpenMeasurementFile->setStatusTip(
        QStringLiteral("Show a measurement file written by Kelvane in the four charts"));
    MenuItem_ExportCSV = MenuItem_File->addAction(QStringLiteral("Export CSV..."));
    MenuItem_ExportCSV->setObjectName(QStringLiteral("MenuItem_ExportCSV"));
    MenuItem_ExportCSV->setStatusTip(
        QStringLiteral("Write the last download as CSV with absolute times (ISO 8601 with the UTC offset)"));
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
        platform::ShowMessage(this, QStringLiteral("Error"),
                              QStringLiteral("Cannot open measurement file \"%1\":\n%2")
                                  .arg(QDir::toNativeSeparators(path), error),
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
    LogString(QStringLiteral("Measurement file opened: \"%1\" (%2 samples)")
                  .arg(QDir::toNativeSeparators(path))
                  .arg(samples.size()));
}

void TLoggerForm::MenuItem_ExportCSVClick()
{
    if (!mayStart(Activity::FileItem, MenuItem_ExportCSV->text()))
        return;
    const ActivityGuard fileItem(Activity::FileItem);
    if (m_lastDownload->samples.empty()) {
        platform::ShowMessage(this, QStringLiteral("Info"), QStringLiteral("There is no downloaded data to export."),
                              QMessageBox::Information);
        return;
    }
    QString path = chooseFile(QStringLiteral("Export CSV"), QDir::current().filePath(QStringLiteral("Measurements.csv")),
                              QStringLiteral("CSV files (*.csv);;All files (*)"), true);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");

    QString error;
    if (!Brevix_API::WriteCsvFile(path, *m_lastDownload, &error)) {
        LogString(QStringLiteral("Cannot write file: \"%1\" (%2)").arg(QDir::toNativeSeparators(path), error));
        platform::ShowMessage(this, QStringLiteral("Error"),
                              QStringLiteral("Cannot write file: \"%1\" (%2)").arg(QDir::toNativeSeparators(path), error),
                              QMessageBox::Critical);
        return;
    }
    LogString(QStringLiteral("CSV exported: \"%1\" (%2 samples)")
                  .arg(QDir::toNativeSeparators(path))
                  .arg(m_lastDownload->samples.size()));
}

} // namespace kelvane::mainwindow
