#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include "LinkActivity.h"
#include "MeasurementFile.h"
#include "TimeStamp.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

namespace Brevix_API {
class DownloadPipeline;
struct DownloadProgress;
struct DownloadReport;
struct RawDumpResult;
struct RecordingInfo;
struct RecordingSamples;
struct RecoveryHooks;
} // namespace Brevix_API
namespace kelvane::platform {
class SettingsFile;
class PortDiscovery;
}
namespace kelvane::charts {
class TChartForm;
class TStatusMsgForm;
class TVBatChartForm;
class TTempChartForm;
class TAccChartForm;
class TAnglesChartForm;
class ChartGroup;
} // namespace kelvane::charts
namespace kelvane::dialogs {
class TPortDoctorForm;
}

namespace kelvane::mainwindow {

class ModeSelectGroup;
class FileNameEdit;
class TManualForm;

/// The main window "Brevix control": connection, status polling, recording control,
/// download and the maintenance menus. It owns the settings file, the status window and
/// the four chart windows for the whole run.
///
/// The implementation is split by area: UF_Brevix.cpp (creation, shutdown, connection,
/// polling, recording control), UF_Brevix_Download.cpp (download to file and charts),
/// UF_Brevix_Menu.cpp (maintenance, help, view and file menus).
class TLoggerForm : public QMainWindow
{
    Q_OBJECT

public:
    /// `settingsPath` is "Brevix.ini" in the working directory in the program; tests pass their own.
    explicit TLoggerForm(const QString& settingsPath = QStringLiteral("Brevix.ini"), QWidget* parent = nullptr);
    ~TLoggerForm() override;

    /// Hands the line unchanged to the status window (and so to the session log).
    void LogString(const QString& text);

    void FillComPortList(QComboBox& list, const QString& preferred);

    // Accessors for the other windows and for tests.
    // (Defined out of line: the window classes are only forward-declared here.)
    platform::SettingsFile& settings() { return *m_settings; }
    charts::TStatusMsgForm* statusForm() const;
    charts::TVBatChartForm* vbatChart() const;
    charts::TTempChartForm* tempChart() const;
    charts::TAccChartForm* accChart() const;
    charts::TAnglesChartForm* anglesChart() const;
    charts::ChartGroup* chartGroup() const;
    platform::PortDiscovery* portDiscovery() const { return m_portDiscovery; }
    bool debugMode() const { return m_debugMode; }
    std::uint8_t loggerMode() const { return LoggerMode; }
    bool downloadRunning() const;
    /// True once the connection was lost: the window stays unusable until the program restarts.
    bool connectionLost() const { return m_connection == Connection::Lost; }
    /// True while an operation (connect, recording control, erase, download, dump, memory test,
    /// a maintenance dialog) uses the link; see Brevix_API::LinkActivity.
    bool linkHeld() const;
    /// True once a close was asked for and waits for the running operation to unwind.
    bool closePending() const { return m_closePending; }
    /// Closes the window without asking anything: the system asked the program to end (a
    /// termination signal, a quit, the session ending). A running download is cancelled.
    void shutDown();

    /// What the charts show, as "Export CSV..." writes it: the last download or the measurement
    /// file opened since (empty before either and after the charts were cleared).
    const Brevix_API::RecordingSamples& shownRecording() const { return *m_shownRecording; }

    /// Asks for a file name: `save` for a file to write. Returns the name, empty for Cancel.
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& suggested,
                                              const QString& filter, bool save)>;
    /// Replaces the file dialogs of the File menu (tests); an empty chooser restores them.
    void setFileChooser(FileChooser chooser);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    /// Sees the application's quit request (a session ending, QCoreApplication::quit()) before
    /// Qt closes the windows one by one, so that the shutdown saves what the user saw.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // ---- Start-up and shutdown, connection and polling (UF_Brevix.cpp) ----
private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void buildControls();
    // The parts of buildControls, in the order they run.
    void buildConnectionBox(QWidget* parent);
    void buildLoggerBox(QWidget* parent);
    /// Wait time and the two thresholds, in the logger box.
    void buildRecordingSettings();
    void buildDataBox(QWidget* parent);
    /// Every field as wide as its longest content.
    void fitFieldsToContent();
    void connectControls();
    void buildMenus();
    // The parts of buildMenus, in the order they run; "Calibration" is an item of the bar itself.
    void buildFileMenu(QMenuBar* bar);
    void buildViewMenu(QMenuBar* bar);
    void buildHelpMenu(QMenuBar* bar);
    void buildDebugMenu(QMenuBar* bar);
    void connectMenus();
    void ErasePlot();

    void ConnectButtonClick();
    void UpdateSampleCount();
    void UpdateTimerTimer();
    void HandleModeSetting();
    void DisConnect();
    /// What the window says when the logger is gone.
    static QString connectionLostText();
    void DeviceChangeHook();
    void enterConnectedState();
    /// The one place that decides which controls may be used, from the connection, the
    /// logger's mode and the activities running on the link.
    void applyAvailability();
    /// A running operation should stop at its next chance: the user cancelled, or the window closes.
    bool cancelRequested() const { return m_downloadCancelled || m_closePending || m_closed; }
    /// Asks everything running to stop: the download, the erase wait, dumps and tests, and
    /// open dialogs (rejected, as their Cancel button would).
    void cancelForClose();
    /// Reports, once per run, that the settings file cannot be written.
    void reportSettingsWriteFailure(const QString& path, const QString& reason);
    /// Reports a value the settings file's encoding cannot hold; it was not kept.
    void reportSettingRefused(const QString& key, const QString& value, const QString& reason);

    // ---- Recording control (UF_Brevix.cpp) ----
    void ModeSelectClick(int index);
    /// Sets the selection of `ModeSelect` to follow the logger; its handler then runs as part
    /// of the operation that called this.
    void followMode(int index);
    /// The two halves of a selection: false when the selection's handling ends there.
    bool stopRecording();
    bool startRecording();
    void SkipCountEditEditingDone();
    void AccThresholdEditEditingDone();
    void TempThresholdEditEditingDone();
    void EraseButtonClick();
    void Output2FileCheckBoxClick();
    void FileNameEditEditingDone();
    void FileNameEditAcceptFileName(const QString& fileName);
    QString deviceSection() const;

    // ---- Download (UF_Brevix_Download.cpp) ----
    void DownloadButtonClick();
    /// Returns whether to go on; the file is open when `OutputFile` is. Asks what has to be
    /// asked and opens the file without emptying it: that happens once the download has started.
    bool OpenOutputFile();
    // The download's parts, in the order they run.
    /// The poll, "No data to download" and the output file's questions; `rescue` is read
    /// after the poll. False when the download does not go ahead.
    bool askDownloadQuestions(bool& rescue);
    /// The recording as the last poll found it.
    Brevix_API::RecordingInfo polledRecording() const;
    /// Where the samples go: the charts, the recording kept for export and the measurement
    /// file; and the progress, the event pauses and Cancel.
    void buildDownloadSinks(Brevix_API::DownloadPipeline& pipeline, bool rescue);
    /// Runs the pipeline and settles the charts, the kept recording and the file's header.
    Brevix_API::DownloadReport runDownload(Brevix_API::DownloadPipeline& pipeline);
    /// The report in words: the log lines, a file that could not be closed, a partial download.
    void reportDownload(const Brevix_API::DownloadReport& report);
    /// The log line for how the download ended; empty for a complete one without recoveries.
    QString downloadEndLine(const Brevix_API::DownloadReport& report) const;
    QString incompleteDownloadText(const Brevix_API::DownloadReport& report, const QString& fileName, bool fileOpen) const;
    std::array<charts::TChartForm*, 4> downloadCharts() const;
    void CancelDownloadClick();
    /// The progress text, bar and Cancel in the status bar, hidden until a download runs.
    void buildDownloadProgress();
    void updateDownloadProgress(const Brevix_API::DownloadProgress& progress);
    void showDownloadProgress(bool show, std::int64_t bytesTotal = 0);

    // ---- Menus (UF_Brevix_Menu.cpp) ----
    void Menu_ResetClick();
    void Menu_DebugStatusClick();
    void Menu_ResetStatusClick();
    void MenuItem_DownLoadRAWClick();
    /// How "Download RAW" reads again after a failed block, and what it logs meanwhile.
    Brevix_API::RecoveryHooks rawDumpRecoveryHooks();
    /// The log line and the box for a raw dump that stopped before the memory's end.
    void reportShortRawDump(const Brevix_API::RawDumpResult& result, const QString& readFailure);
    void Menu_CheckExtMemClick();
    void Menu_TestExtMemoryClick();
    void Menu_EraseExtChipClick();
    void Menu_SetDeviceIDClick();
    void Menu_VBatTestClick();
    void MenuItem_CalibrationClick();
    void MenuItem_OnlineHelpClick();
    void MenuItem_OnlineDocClick();
    void MenuItem_ContactClick();
    void MenuItem_AboutClick();
    void MenuItem_CheckPortsClick();
    void MenuViewClick();
    void MenuView_VBatClick();
    void MenuView_TemperatureClick();
    void MenuView_AccClick();
    void MenuView_AnglesClick();
    void MenuView_StatusMsgClick();
    void MenuView_LinkTimeAxesClick();
    void MenuItem_FileExitClick();
    void MenuItem_OpenMeasurementFileClick();
    void MenuItem_ExportCSVClick();
    // Adds "Open measurement file..." and "Export CSV..." to the File menu.
    void buildFileDataItems();
    QString chooseFile(const QString& caption, const QString& suggested, const QString& filter, bool save);
    FileChooser m_fileChooser;
    // What the charts show, kept for "Export CSV...".
    std::unique_ptr<Brevix_API::RecordingSamples> m_shownRecording;
    // Starts what the charts show anew: no samples, nothing known.
    void clearShownRecording();
    // Tells the chart windows what they show, for the caption line of "Save as...".
    void updateChartCaptions();
    // The settings file and the session log: no output may replace them.
    QStringList ownFiles() const;
    // True when `kind` may start now (LinkActivity::mayStart); otherwise logs why `item`
    // was not started.
    bool mayStart(Brevix_API::Activity kind, const QString& item);
    // Opens the web page of the "Help" key `key`; logs when none is set or it cannot.
    void openHelpPage(const QString& key, const QString& what);
    QString aboutText() const;
    void toggleWindow(QAction* item, QWidget* window);

    // ---- Window state ----
    QString StoredComPort;
    std::uint8_t LoggerMode = 0;
    std::uint32_t SampleCount = 0;
    std::uint32_t BytesStored = 0;
    std::uint8_t PollFailures = 0;
    platform::LoggerTimeStamp StartStamp;
    platform::LoggerTimeStamp StopStamp;
    Brevix_API::MeasurementFile OutputFile;
    bool m_debugMode = false;

    enum class Connection
    {
        NotConnected,
        Connected,
        Lost, ///< final: only a restart connects again
    };
    Connection m_connection = Connection::NotConnected;
    /// Whether the logger's mode, as last followed, lets the recording settings, "Download",
    /// "Erase" and "Calibration" be used; empty until a mode was read.
    std::optional<bool> m_modeIdle;
    /// "Download RAW" could not write its file; the item stays off for the rest of the run.
    bool m_rawDumpBroken = false;
    /// A download was given up at its file question: "Rescue download" stays off until one runs.
    bool m_rescueOffUntilDownload = false;
    bool m_downloadCancelled = false;
    bool m_closed = false;
    bool m_closePending = false;
    /// The close comes from the system (shutDown): no question is asked.
    bool m_shutdownAsked = false;
    /// True while the close asks whether to stop the running download.
    bool m_askingToClose = false;
    /// Set while the window itself follows the logger's mode in `ModeSelect`: the selection
    /// handler then runs inside the operation that set it.
    bool m_followingMode = false;
    /// True while a download reads the recording (past its questions); the user's close asks then.
    bool m_downloadReading = false;
    /// The running download's progress as last shown, for the question on closing.
    std::int64_t m_downloadBytesRead = 0;
    std::int64_t m_downloadBytesExpected = 0;
    bool m_shownOnce = false;
    bool m_settingsFailureReported = false;
    /// The name the browse dialog's overwrite question was answered for.
    QString m_overwriteConfirmed;
    QTimer* m_closeRetry = nullptr;

    std::unique_ptr<platform::SettingsFile> m_settings;
    platform::PortDiscovery* m_portDiscovery = nullptr;
    QPointer<charts::TStatusMsgForm> m_statusForm;
    QPointer<charts::TVBatChartForm> m_vbatChart;
    QPointer<charts::TTempChartForm> m_tempChart;
    QPointer<charts::TAccChartForm> m_accChart;
    QPointer<charts::TAnglesChartForm> m_anglesChart;
    QPointer<charts::ChartGroup> m_chartGroup;
    QWidget* m_firmwareForm = nullptr;
    QPointer<TManualForm> m_manualForm;
    QPointer<dialogs::TPortDoctorForm> m_portDoctorForm;

    // ---- Controls (objectName = the member name without m_) ----
    QGroupBox* ConnectionBox = nullptr;
    QPushButton* ConnectButton = nullptr;
    QLabel* DeviceIDLabel = nullptr;
    QLineEdit* LoggerIDvalue = nullptr;
    QComboBox* ComPortEdit = nullptr;

    QGroupBox* LoggerBox = nullptr;
    ModeSelectGroup* ModeSelect = nullptr;
    QLabel* SamplesTakenLabel = nullptr;
    QLineEdit* SampleCountStatus = nullptr;
    QLabel* BytesStoredLabel = nullptr;
    QLineEdit* StoredBytesStatus = nullptr;
    QLabel* WaitTimelabel = nullptr;
    QLineEdit* SkipCountEdit = nullptr;
    QLabel* AccThresholdlabel = nullptr;
    QLineEdit* AccThresholdEdit = nullptr;
    QLabel* TempThresholdLabel = nullptr;
    QLineEdit* TempThresholdEdit = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* StartDTEdit = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* StopDTEdit = nullptr;
    QPushButton* EraseButton = nullptr;

    QGroupBox* DataBox = nullptr;
    QPushButton* DownloadButton = nullptr;
    QCheckBox* RescueDownloadCheckBox = nullptr;
    QCheckBox* Output2FileCheckBox = nullptr;
    FileNameEdit* FileNameEditor = nullptr; // objectName "FileNameEdit"

    QTimer* UpdateTimer = nullptr;

    // Download progress in the status bar, shown only while a download runs.
    QProgressBar* DownloadProgress = nullptr;
    QLabel* DownloadProgressLabel = nullptr;
    QPushButton* CancelDownloadButton = nullptr;

    // Menus and actions.
    QMenu* MenuItem_File = nullptr;
    QAction* MenuItem_FileExit = nullptr;
    QAction* MenuItem_OpenMeasurementFile = nullptr;
    QAction* MenuItem_ExportCSV = nullptr;
    QMenu* MenuView = nullptr;
    QAction* MenuView_VBat = nullptr;
    QAction* MenuView_Temperature = nullptr;
    QAction* MenuView_Acc = nullptr;
    QAction* MenuView_Angles = nullptr;
    QAction* MenuView_StatusMsg = nullptr;
    QAction* MenuView_LinkTimeAxes = nullptr;
    QAction* MenuItem_Calibration = nullptr;
    QMenu* MenuItem_Help = nullptr;
    QAction* MenuItem_OnlineHelp = nullptr;
    QAction* MenuItem_OnlineDoc = nullptr;
    QAction* MenuItem_Contact = nullptr;
    QAction* MenuItem_About = nullptr;
    QAction* MenuItem_CheckPorts = nullptr;
    QAction* MenuItem_OnlineUpdate = nullptr;
    QMenu* Menu_Debug = nullptr;
    QAction* Menu_Reset = nullptr;
    QAction* Menu_DebugStatus = nullptr;
    QAction* Menu_ResetStatus = nullptr;
    QAction* MenuItem_DownLoadRAW = nullptr;
    QAction* Menu_CheckExtMem = nullptr;
    QAction* Menu_TestExtMemory = nullptr;
    QAction* Menu_EraseExtChip = nullptr;
    QAction* Menu_SetDeviceID = nullptr;
    QAction* Menu_VBatTest = nullptr;
};

} // namespace kelvane::mainwindow
