#include "UF_Brevix.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopedValueRollback>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Brevix_API.h"
#include "FileNameEdit.h"
#include "MessageBox.h"
#include "ModeSelectGroup.h"
#include "PortDiscovery.h"
#include "PortList.h"
#include "PortOpenDiagnosis.h"
#include "ProgramClosing.h"
#include "SampleTable.h"
#include "UF_Manual.h"
#include "UF_PortDoctor.h"
#include "SettingsFile.h"
#include "ChartGroup.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_EraseWait.h"
#include "UF_StatusMsg.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"
#include "WindowPlacement.h"

namespace kelvane::mainwindow {

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kComPortKey = QStringLiteral("COM-port");
const QString kWaitTimeKey = QStringLiteral("WaitTime");
const QString kAccThresholdKey = QStringLiteral("AccThreshold");
const QString kTempThresholdKey = QStringLiteral("TemperatureThreshold");
const QString kFileNameKey = QStringLiteral("FileName");
const QString kOutput2FileKey = QStringLiteral("Output2File");

const QString kNoCount = QStringLiteral("-----");
const QString kNoStamp = QStringLiteral("---");

constexpr int kPollIntervalMs = 500;
// How often a close that waits for a running operation looks again.
constexpr int kCloseRetryMs = 50;

// Limits of the three recording settings; values are held in single precision.
constexpr float kWaitTimeMin = 0.021333333f;
constexpr float kWaitTimeMax = 87.0f;
constexpr float kAccThresholdMin = 0.01f;
constexpr float kAccThresholdMax = 100.0f;
constexpr float kTempThresholdMin = 0.0040625f;
constexpr float kTempThresholdMax = 100.0f;

using Brevix_API::Activity;
using Brevix_API::ActivityGuard;
using Brevix_API::busy;
namespace TimeOut = Brevix_API::TimeOut;

// Edits are read with "." whatever the locale; text that is not a number counts as 0, and so
// do "nan", "inf" and numbers too large for a float: none of them is a setting.
float fieldValue(const QString& text)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return 0.0f;
    // A number beyond a float is still a number: it meets the limits like any large one.
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -largest, largest));
}

// Fixed point with "." and `decimals` decimals, right-aligned in at least `width` characters.
QString fixed(double value, int decimals, int width)
{
    return QStringLiteral("%1").arg(value, width, 'f', decimals, QLatin1Char(' '));
}

QString connectErrorText(int result)
{
    switch (result) {
    case Brevix_API::Result::NoPortName: return QStringLiteral("No COM-port is specified");
    case Brevix_API::Result::CannotConnect:
        return QStringLiteral("Cannot connect to Brevix. Please reconnect and try again");
    case Brevix_API::Result::OpenPortFailed:
        return QStringLiteral("Cannot open COM-port. Please check the COM-port settings and try again");
    case Brevix_API::Result::ConfigurePortFailed: return QStringLiteral("Cannot confige COM-settings");
    case Brevix_API::Result::CalibrationNotRead: return QStringLiteral("Error reading calibration values");
    default: return QStringLiteral("Unknown error");
    }
}

QLineEdit* makeReadOnlyEdit(const QString& name, const QString& text, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    return edit;
}

QLineEdit* makeEdit(const QString& name, const QString& text, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    return edit;
}

QLabel* makeLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// Makes a field wide enough for the longest of `samples` in its own font, at any scale: the
// text plus what the style draws around it (frame and margins, read off the field's own size
// hint, which is 17 "x" wide) and room for the cursor.
void fitToContent(QLineEdit* edit, const QStringList& samples)
{
    const QFontMetrics metrics = edit->fontMetrics();
    int text = 0;
    for (const QString& sample : samples)
        text = std::max(text, metrics.horizontalAdvance(sample));
    const int around = edit->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    edit->setMinimumWidth(std::max(edit->minimumWidth(), text + around + metrics.horizontalAdvance(QLatin1Char(' '))));
}

QAction* makeAction(const QString& name, const QString& caption, QMenu* menu)
{
    auto* action = menu->addAction(caption);
    action->setObjectName(name);
    return action;
}

} // namespace

TLoggerForm::TLoggerForm(const QString& settingsPath, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("LoggerForm"));
    setWindowTitle(QStringLiteral("Brevix control"));
    // A new window is a new run of the program.
    platform::SetProgramClosing(false);
    buildControls();
    buildMenus();
    adjustSize();
    m_settings = std::make_unique<platform::SettingsFile>(settingsPath);
    m_settings->setWriteFailureHandler([this](const QString& path, const QString& reason) {
        reportSettingsWriteFailure(path, reason);
    });
    m_settings->setValueRefusedHandler([this](const QString&, const QString& key, const QString& value,
                                              const QString& reason) { reportSettingRefused(key, value, reason); });
    m_closeRetry = new QTimer(this);
    m_closeRetry->setInterval(kCloseRetryMs);
    connect(m_closeRetry, &QTimer::timeout, this, [this] {
        if (m_closePending && !m_closed)
            close();
    });
    connect(&Brevix_API::LinkActivity::instance(), &Brevix_API::LinkActivity::operationsChanged, this,
            &TLoggerForm::applyAvailability);
    FormCreate();
    QCoreApplication::instance()->installEventFilter(this);

    // Kept for the firmware installation that was planned; nothing shows it.
    m_firmwareForm = new QWidget(this, Qt::Window);
    m_firmwareForm->setObjectName(QStringLiteral("FirmwareForm"));
    m_firmwareForm->setWindowTitle(QStringLiteral("Installnew firmware"));
}

TLoggerForm::~TLoggerForm()
{
    if (!m_closed)
        FormClose();
}

bool TLoggerForm::downloadRunning() const
{
    return Brevix_API::LinkActivity::instance().running(Activity::Download);
}

bool TLoggerForm::linkHeld() const
{
    return Brevix_API::LinkActivity::instance().operationRunning();
}

charts::TStatusMsgForm* TLoggerForm::statusForm() const
{
    return m_statusForm.data();
}

charts::TVBatChartForm* TLoggerForm::vbatChart() const
{
    return m_vbatChart.data();
}

charts::TTempChartForm* TLoggerForm::tempChart() const
{
    return m_tempChart.data();
}

charts::TAccChartForm* TLoggerForm::accChart() const
{
    return m_accChart.data();
}

charts::ChartGroup* TLoggerForm::chartGroup() const
{
    return m_chartGroup.data();
}

charts::TAnglesChartForm* TLoggerForm::anglesChart() const
{
    return m_anglesChart.data();
}

// ---------------------------------------------------------------------------------------------
// Controls and menus

void TLoggerForm::buildControls()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("CentralWidget"));
    auto* column = new QVBoxLayout(central);
    setCentralWidget(central);

    buildConnectionBox(central);
    buildLoggerBox(central);
    buildDataBox(central);
    column->addWidget(ConnectionBox);
    column->addWidget(LoggerBox);
    column->addWidget(DataBox);
    fitFieldsToContent();

    UpdateTimer = new QTimer(this);
    UpdateTimer->setObjectName(QStringLiteral("UpdateTimer"));
    UpdateTimer->setInterval(kPollIntervalMs);

    buildDownloadProgress();
    connectControls();
}

void TLoggerForm::buildConnectionBox(QWidget* parent)
{
    ConnectionBox = new QGroupBox(QStringLiteral("Connection"), parent);
    ConnectionBox->setObjectName(QStringLiteral("ConnectionBox"));
    ConnectButton = new QPushButton(QStringLiteral("Connect"), ConnectionBox);
    ConnectButton->setObjectName(QStringLiteral("ConnectButton"));
    ConnectButton->setToolTip(QStringLiteral("Use this button to connect to the logger, \n"
                                             "using the COM-port number specified. \n"
                                             "If connection is successfull, \n"
                                             "the unique Device ID will be displayed."));
    DeviceIDLabel = makeLabel(QStringLiteral("DeviceIDLabel"), QStringLiteral("Device ID"), ConnectionBox);
    LoggerIDvalue = makeReadOnlyEdit(QStringLiteral("LoggerIDvalue"), QString(), ConnectionBox);
    LoggerIDvalue->setToolTip(QStringLiteral("This field shows the Unique Logger ID \nstored in the device."));
    ComPortEdit = new QComboBox(ConnectionBox);
    ComPortEdit->setObjectName(QStringLiteral("ComPortEdit"));
    ComPortEdit->setEditable(false);
    ComPortEdit->setPlaceholderText(QStringLiteral("Select port"));
    ComPortEdit->setMinimumContentsLength(12);
    {
        auto* grid = new QGridLayout(ConnectionBox);
        grid->addWidget(ConnectButton, 0, 0);
        grid->addWidget(ComPortEdit, 0, 1);
        grid->addWidget(DeviceIDLabel, 1, 0);
        grid->addWidget(LoggerIDvalue, 1, 1);
    }
}

void TLoggerForm::buildLoggerBox(QWidget* parent)
{
    LoggerBox = new QGroupBox(QStringLiteral("Logger control"), parent);
    LoggerBox->setObjectName(QStringLiteral("LoggerBox"));
    ModeSelect = new ModeSelectGroup(QStringLiteral("Logging mode"),
                                     {QStringLiteral("Idle"), QStringLiteral("Sample&store")}, LoggerBox);
    ModeSelect->setObjectName(QStringLiteral("ModeSelect"));
    ModeSelect->setToolTip(QStringLiteral("Current mode of the logger. \nSelect to change the mode."));
    SamplesTakenLabel = makeLabel(QStringLiteral("SamplesTakenLabel"), QStringLiteral("Samples taken"), LoggerBox);
    SampleCountStatus = makeReadOnlyEdit(QStringLiteral("SampleCountStatus"), QStringLiteral("0"), LoggerBox);
    SampleCountStatus->setToolTip(QStringLiteral("This shows the number of samples taken \n"
                                                 "from the sensor. \n"
                                                 "Not all samples are stored."));
    BytesStoredLabel = makeLabel(QStringLiteral("BytesStoredLabel"), QStringLiteral("Bytes stored"), LoggerBox);
    StoredBytesStatus = makeReadOnlyEdit(QStringLiteral("StoredBytesStatus"), QStringLiteral("0"), LoggerBox);
    StoredBytesStatus->setToolTip(QStringLiteral("Total number of bytes stored in memory. "));
    buildRecordingSettings();
    Label1 = makeLabel(QStringLiteral("Label1"), QStringLiteral("Start date/time"), LoggerBox);
    StartDTEdit = makeReadOnlyEdit(QStringLiteral("StartDTEdit"), kNoStamp, LoggerBox);
    StartDTEdit->setToolTip(QStringLiteral("The start date/time of the current recording stored in the logger"));
    Label2 = makeLabel(QStringLiteral("Label2"), QStringLiteral("Stop date/time"), LoggerBox);
    StopDTEdit = makeReadOnlyEdit(QStringLiteral("StopDTEdit"), kNoStamp, LoggerBox);
    StopDTEdit->setToolTip(QStringLiteral("The stop date/time of the current recording stored in the logger"));
    EraseButton = new QPushButton(QStringLiteral("Erase"), LoggerBox);
    EraseButton->setObjectName(QStringLiteral("EraseButton"));
    EraseButton->setToolTip(QStringLiteral("Press this button to erase the memory of the logger. \n"
                                           "This deletes all recorded data."));
    EraseButton->setEnabled(false);
    {
        auto* grid = new QGridLayout(LoggerBox);
        grid->addWidget(ModeSelect, 0, 0, 1, 2);
        const std::pair<QLabel*, QWidget*> rows[] = {
            {SamplesTakenLabel, SampleCountStatus},
            {BytesStoredLabel, StoredBytesStatus},
            {WaitTimelabel, SkipCountEdit},
            {AccThresholdlabel, AccThresholdEdit},
            {TempThresholdLabel, TempThresholdEdit},
            {Label1, StartDTEdit},
            {Label2, StopDTEdit},
        };
        int row = 1;
        for (const auto& [label, field] : rows) {
            grid->addWidget(label, row, 0);
            grid->addWidget(field, row, 1);
            ++row;
        }
        grid->addWidget(EraseButton, row, 0, 1, 2);
    }
    LoggerBox->setEnabled(false);
}

void TLoggerForm::buildRecordingSettings()
{
    WaitTimelabel = makeLabel(QStringLiteral("WaitTimelabel"), QStringLiteral("Wait time [min]"), LoggerBox);
    SkipCountEdit = makeEdit(QStringLiteral("SkipCountEdit"), QStringLiteral("0"), LoggerBox);
    // Digits only as the user types; the blank the field shows in front of a one-digit value
    // must not make the text unacceptable, or leaving the field would not count as done.
    SkipCountEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[ 0-9]*")),
                                                                SkipCountEdit));
    SkipCountEdit->setToolTip(
        QStringLiteral("The amount of time (in minutes) the Logger will wait before storing the samples. \n"
                       "During this time you can place the logger at its site; no samples are stored. \n"
                       "The maximum time is 87 minutes."));
    AccThresholdlabel = makeLabel(QStringLiteral("AccThresholdlabel"), QStringLiteral("Acc. threshold"), LoggerBox);
    AccThresholdEdit = makeEdit(QStringLiteral("AccThresholdEdit"), QStringLiteral("0"), LoggerBox);
    AccThresholdEdit->setToolTip(QStringLiteral("This specifies how much an acceleration axis must change \n"
                                                "before a sample is stored in memory.\n"
                                                "Large values decrease the memory consumption, but make \n"
                                                "the result more coarse.\n"
                                                "The value entered is in [m/s^2]"));
    TempThresholdLabel = makeLabel(QStringLiteral("TempThresholdLabel"), QStringLiteral("Temp. threshold"), LoggerBox);
    TempThresholdEdit = makeEdit(QStringLiteral("TempThresholdEdit"), QStringLiteral("0"), LoggerBox);
    TempThresholdEdit->setToolTip(QStringLiteral("This specifies how much the temperature must change \n"
                                                 "before a sample is stored in memory.\n"
                                                 "Large values decrease the memory consumption, but make \n"
                                                 "the result more coarse.\n"
                                                 "The value entered is in [\u00B0C]"));
}

void TLoggerForm::buildDataBox(QWidget* parent)
{
    DataBox = new QGroupBox(QStringLiteral("Output data"), parent);
    DataBox->setObjectName(QStringLiteral("DataBox"));
    DownloadButton = new QPushButton(QStringLiteral("Download"), DataBox);
    DownloadButton->setObjectName(QStringLiteral("DownloadButton"));
    DownloadButton->setToolTip(QStringLiteral("Press this button to download \nall data and present in a graph."));
    DownloadButton->setEnabled(false);
    RescueDownloadCheckBox = new QCheckBox(QStringLiteral("Rescue download"), DataBox);
    RescueDownloadCheckBox->setObjectName(QStringLiteral("RescueDownloadCheckBox"));
    RescueDownloadCheckBox->setToolTip(
        QStringLiteral("Select this option if the battery was depleted during recording. A recording may be "
                       "stored in memory, but no info is available."));
    Output2FileCheckBox = new QCheckBox(QStringLiteral("Output to file"), DataBox);
    Output2FileCheckBox->setObjectName(QStringLiteral("Output2FileCheckBox"));
    Output2FileCheckBox->setToolTip(QStringLiteral("Select this option to output the recorded \n"
                                                   "measurements to a file.\n"
                                                   "The filename can be entered in the edit box below."));
    FileNameEditor = new FileNameEdit(DataBox);
    FileNameEditor->setObjectName(QStringLiteral("FileNameEdit"));
    FileNameEditor->setPlaceholderText(QStringLiteral("Filename"));
    FileNameEditor->setToolTip(QStringLiteral("Here you can enter the filename where downloaded data is stored."));
    FileNameEditor->setEnabled(false);
    {
        auto* grid = new QGridLayout(DataBox);
        grid->addWidget(DownloadButton, 0, 0);
        grid->addWidget(RescueDownloadCheckBox, 0, 1);
        grid->addWidget(Output2FileCheckBox, 1, 0, 1, 2);
        grid->addWidget(FileNameEditor, 2, 0, 1, 2);
    }
    DataBox->setEnabled(false);
}

void TLoggerForm::fitFieldsToContent()
{
    // Every field shows its longest content whole: a date and time, a 16-character device ID,
    // counts up to the whole memory (8 MiB), the settings at their limits.
    const QString widestDigit = [this] {
        QChar widest = QLatin1Char('0');
        for (char c = '0'; c <= '9'; ++c)
            if (fontMetrics().horizontalAdvance(QLatin1Char(c)) > fontMetrics().horizontalAdvance(widest))
                widest = QLatin1Char(c);
        return QString(widest);
    }();
    const auto digits = [&widestDigit](const QString& pattern) {
        QString text = pattern;
        text.replace(QLatin1Char('9'), widestDigit);
        return text;
    };
    fitToContent(LoggerIDvalue, {QString(16, QLatin1Char('W'))});
    fitToContent(SampleCountStatus, {digits(QStringLiteral("99999999")), kNoCount});
    fitToContent(StoredBytesStatus, {digits(QStringLiteral("99999999")), kNoCount});
    fitToContent(StartDTEdit, {digits(QStringLiteral("9999-99-99 99:99:99"))});
    fitToContent(StopDTEdit, {digits(QStringLiteral("9999-99-99 99:99:99"))});
    fitToContent(SkipCountEdit, {digits(QStringLiteral("99"))});
    fitToContent(AccThresholdEdit, {digits(QStringLiteral("999.99"))});
    fitToContent(TempThresholdEdit, {digits(QStringLiteral("999.99"))});
}

void TLoggerForm::connectControls()
{
    connect(ConnectButton, &QPushButton::clicked, this, &TLoggerForm::ConnectButtonClick);
    connect(UpdateTimer, &QTimer::timeout, this, &TLoggerForm::UpdateTimerTimer);
    connect(ModeSelect, &ModeSelectGroup::itemIndexChanged, this, &TLoggerForm::ModeSelectClick);
    connect(SkipCountEdit, &QLineEdit::editingFinished, this, &TLoggerForm::SkipCountEditEditingDone);
    connect(AccThresholdEdit, &QLineEdit::editingFinished, this, &TLoggerForm::AccThresholdEditEditingDone);
    connect(TempThresholdEdit, &QLineEdit::editingFinished, this, &TLoggerForm::TempThresholdEditEditingDone);
    connect(EraseButton, &QPushButton::clicked, this, &TLoggerForm::EraseButtonClick);
    connect(DownloadButton, &QPushButton::clicked, this, &TLoggerForm::DownloadButtonClick);
    // toggled, not clicked: the handler must also run when the program changes the state.
    connect(Output2FileCheckBox, &QCheckBox::toggled, this, &TLoggerForm::Output2FileCheckBoxClick);
    connect(RescueDownloadCheckBox, &QCheckBox::toggled, this, &TLoggerForm::Output2FileCheckBoxClick);
    connect(FileNameEditor, &FileNameEdit::editingFinished, this, &TLoggerForm::FileNameEditEditingDone);
    connect(FileNameEditor, &FileNameEdit::fileNameAccepted, this, &TLoggerForm::FileNameEditAcceptFileName);
    connect(CancelDownloadButton, &QPushButton::clicked, this, &TLoggerForm::CancelDownloadClick);
}

void TLoggerForm::buildMenus()
{
    QMenuBar* bar = menuBar();
    buildFileMenu(bar);
    buildViewMenu(bar);
    MenuItem_Calibration = bar->addAction(QStringLiteral("Calibration"));
    MenuItem_Calibration->setObjectName(QStringLiteral("MenuItem_Calibration"));
    MenuItem_Calibration->setEnabled(false);
    buildHelpMenu(bar);
    buildDebugMenu(bar);
    connectMenus();
}

void TLoggerForm::buildFileMenu(QMenuBar* bar)
{
    MenuItem_File = bar->addMenu(QStringLiteral("File"));
    MenuItem_File->setObjectName(QStringLiteral("MenuItem_File"));
    buildFileDataItems();
    MenuItem_FileExit = makeAction(QStringLiteral("MenuItem_FileExit"), QStringLiteral("Exit"), MenuItem_File);
}

void TLoggerForm::buildViewMenu(QMenuBar* bar)
{
    MenuView = bar->addMenu(QStringLiteral("View"));
    MenuView->setObjectName(QStringLiteral("MenuView"));
    MenuView_VBat = makeAction(QStringLiteral("MenuView_VBat"), QStringLiteral("Battery Voltage Chart"), MenuView);
    MenuView_Temperature = makeAction(QStringLiteral("MenuView_Temperature"), QStringLiteral("Temperature Chart"),
                                      MenuView);
    MenuView_Acc = makeAction(QStringLiteral("MenuView_Acc"), QStringLiteral("Gravitation Chart"), MenuView);
    MenuView_Angles = makeAction(QStringLiteral("MenuView_Angles"), QStringLiteral("Tilt angles Chart"), MenuView);
    MenuView_StatusMsg = makeAction(QStringLiteral("MenuView_StatusMsg"), QStringLiteral("Status msg window"), MenuView);
    for (QAction* item : {MenuView_VBat, MenuView_Temperature, MenuView_Acc, MenuView_Angles, MenuView_StatusMsg})
        item->setCheckable(true);
    MenuView->addSeparator();
    MenuView_LinkTimeAxes = makeAction(QStringLiteral("MenuView_LinkTimeAxes"), QStringLiteral("Link time axes"),
                                       MenuView);
    MenuView_LinkTimeAxes->setCheckable(true);
    MenuView_LinkTimeAxes->setChecked(true);
}

void TLoggerForm::buildHelpMenu(QMenuBar* bar)
{
    MenuItem_Help = bar->addMenu(QStringLiteral("Help"));
    MenuItem_Help->setObjectName(QStringLiteral("MenuItem_Help"));
    MenuItem_OnlineHelp = makeAction(QStringLiteral("MenuItem_OnlineHelp"), QStringLiteral("Online Help"), MenuItem_Help);
    MenuItem_OnlineHelp->setVisible(false);
    MenuItem_OnlineHelp->setEnabled(false);
    MenuItem_OnlineDoc = makeAction(QStringLiteral("MenuItem_OnlineDoc"), QStringLiteral("Online documentation"),
                                    MenuItem_Help);
    MenuItem_Contact = makeAction(QStringLiteral("MenuItem_Contact"), QStringLiteral("Contact"), MenuItem_Help);
    MenuItem_Contact->setVisible(false);
    MenuItem_CheckPorts = makeAction(QStringLiteral("MenuItem_CheckPorts"), QStringLiteral("Check serial ports..."),
                                     MenuItem_Help);
    MenuItem_About = makeAction(QStringLiteral("MenuItem_About"), QStringLiteral("About"), MenuItem_Help);
    MenuItem_OnlineUpdate = makeAction(QStringLiteral("MenuItem_OnlineUpdate"), QStringLiteral("Online updates"),
                                       MenuItem_Help);
    MenuItem_OnlineUpdate->setStatusTip(
        QStringLiteral("Download the latest version of this program from the manufacturer website"));
    MenuItem_OnlineUpdate->setToolTip(MenuItem_OnlineUpdate->statusTip());
    MenuItem_OnlineUpdate->setVisible(false);
}

void TLoggerForm::buildDebugMenu(QMenuBar* bar)
{
    Menu_Debug = bar->addMenu(QStringLiteral("Debug"));
    Menu_Debug->setObjectName(QStringLiteral("Menu_Debug"));
    Menu_Reset = makeAction(QStringLiteral("Menu_Reset"), QStringLiteral("Reset"), Menu_Debug);
    Menu_DebugStatus = makeAction(QStringLiteral("Menu_DebugStatus"), QStringLiteral("Status"), Menu_Debug);
    Menu_ResetStatus = makeAction(QStringLiteral("Menu_ResetStatus"), QStringLiteral("Reset status"), Menu_Debug);
    MenuItem_DownLoadRAW = makeAction(QStringLiteral("MenuItem_DownLoadRAW"), QStringLiteral("Download RAW"), Menu_Debug);
    Menu_CheckExtMem = makeAction(QStringLiteral("Menu_CheckExtMem"), QStringLiteral("CheckExtMemEmpty"), Menu_Debug);
    Menu_TestExtMemory = makeAction(QStringLiteral("Menu_TestExtMemory"), QStringLiteral("TestExtMemory"), Menu_Debug);
    Menu_EraseExtChip = makeAction(QStringLiteral("Menu_EraseExtChip"), QStringLiteral("Erase memorychip"), Menu_Debug);
    Menu_SetDeviceID = makeAction(QStringLiteral("Menu_SetDeviceID"), QStringLiteral("SetDeviceID"), Menu_Debug);
    Menu_VBatTest = makeAction(QStringLiteral("Menu_VBatTest"), QStringLiteral("TestVBattery"), Menu_Debug);
}

void TLoggerForm::connectMenus()
{
    connect(MenuItem_FileExit, &QAction::triggered, this, &TLoggerForm::MenuItem_FileExitClick);
    connect(MenuView, &QMenu::aboutToShow, this, &TLoggerForm::MenuViewClick);
    connect(MenuView_VBat, &QAction::triggered, this, &TLoggerForm::MenuView_VBatClick);
    connect(MenuView_Temperature, &QAction::triggered, this, &TLoggerForm::MenuView_TemperatureClick);
    connect(MenuView_Acc, &QAction::triggered, this, &TLoggerForm::MenuView_AccClick);
    connect(MenuView_Angles, &QAction::triggered, this, &TLoggerForm::MenuView_AnglesClick);
    connect(MenuView_StatusMsg, &QAction::triggered, this, &TLoggerForm::MenuView_StatusMsgClick);
    connect(MenuView_LinkTimeAxes, &QAction::triggered, this, &TLoggerForm::MenuView_LinkTimeAxesClick);
    connect(MenuItem_Calibration, &QAction::triggered, this, &TLoggerForm::MenuItem_CalibrationClick);
    connect(MenuItem_OnlineHelp, &QAction::triggered, this, &TLoggerForm::MenuItem_OnlineHelpClick);
    connect(MenuItem_OnlineDoc, &QAction::triggered, this, &TLoggerForm::MenuItem_OnlineDocClick);
    connect(MenuItem_Contact, &QAction::triggered, this, &TLoggerForm::MenuItem_ContactClick);
    connect(MenuItem_CheckPorts, &QAction::triggered, this, &TLoggerForm::MenuItem_CheckPortsClick);
    connect(MenuItem_About, &QAction::triggered, this, &TLoggerForm::MenuItem_AboutClick);
    connect(Menu_Reset, &QAction::triggered, this, &TLoggerForm::Menu_ResetClick);
    connect(Menu_DebugStatus, &QAction::triggered, this, &TLoggerForm::Menu_DebugStatusClick);
    connect(Menu_ResetStatus, &QAction::triggered, this, &TLoggerForm::Menu_ResetStatusClick);
    connect(MenuItem_DownLoadRAW, &QAction::triggered, this, &TLoggerForm::MenuItem_DownLoadRAWClick);
    connect(Menu_CheckExtMem, &QAction::triggered, this, &TLoggerForm::Menu_CheckExtMemClick);
    connect(Menu_TestExtMemory, &QAction::triggered, this, &TLoggerForm::Menu_TestExtMemoryClick);
    connect(Menu_EraseExtChip, &QAction::triggered, this, &TLoggerForm::Menu_EraseExtChipClick);
    connect(Menu_SetDeviceID, &QAction::triggered, this, &TLoggerForm::Menu_SetDeviceIDClick);
    connect(Menu_VBatTest, &QAction::triggered, this, &TLoggerForm::Menu_VBatTestClick);
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void TLoggerForm::FormCreate()
{
    move(300, 250);
    charts::RestoreWindowPlacement(*this, *m_settings);

    // The session log opens here, before anything else can log.
    m_statusForm = new charts::TStatusMsgForm(*m_settings, this);

    // Said now rather than at the first change: a folder that takes no files would otherwise
    // lose every setting and placement of this run without a word.
    if (QString reason; !m_settings->checkWritable(&reason))
        reportSettingsWriteFailure(m_settings->path(), reason);

    StoredComPort = m_settings->readString(kGeneral, kComPortKey, QStringLiteral("COM3"));
    ComPortEdit->setCurrentText(StoredComPort);

    m_debugMode = m_settings->readBool(QStringLiteral("TALVO"), QStringLiteral("Debug"), false);
    if (!m_debugMode) {
        for (QAction* item : {Menu_Reset, Menu_DebugStatus, Menu_ResetStatus, Menu_CheckExtMem, Menu_TestExtMemory,
                              Menu_EraseExtChip, Menu_SetDeviceID, Menu_VBatTest})
            item->setVisible(false);
        RescueDownloadCheckBox->setVisible(false);
    }

    m_vbatChart = new charts::TVBatChartForm(*m_settings, this);
    m_tempChart = new charts::TTempChartForm(*m_settings, this);
    m_accChart = new charts::TAccChartForm(*m_settings, this);
    m_anglesChart = new charts::TAnglesChartForm(*m_settings, this);
    m_chartGroup = new charts::ChartGroup(m_vbatChart, m_tempChart, m_accChart, m_anglesChart, *m_settings, this);
    MenuView_LinkTimeAxes->setChecked(m_chartGroup->linked());

    m_portDiscovery = new platform::PortDiscovery(m_settings.get(), platform::PortDiscovery::Watch::Automatic, this);
    connect(m_portDiscovery, &platform::PortDiscovery::portsChanged, this, &TLoggerForm::DeviceChangeHook);

    FillComPortList(*ComPortEdit, StoredComPort);

    LoggerMode = 0;
    StartStamp.year = 0;
    StopStamp.year = 0;

    ErasePlot();
}

void TLoggerForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous() && !m_shownOnce) {
        m_shownOnce = true;
        FormShow();
        charts::BringToFrontOnceShown(*this);
    }
}

void TLoggerForm::FormShow()
{
    SampleCount = 0;
    BytesStored = 0;
    UpdateSampleCount();
    HandleModeSetting();
}

void TLoggerForm::shutDown()
{
    m_shutdownAsked = true;
    // Any question open now has no answer from here on.
    platform::SetProgramClosing(true);
    // Inside the close question a second close must not be started: the toolkit would report
    // it as accepted and take the native window away under the running close. End the
    // question instead; the close that asked it then goes ahead.
    if (m_askingToClose) {
        cancelForClose();
        return;
    }
    close();
}

void TLoggerForm::closeEvent(QCloseEvent* event)
{
    if (m_closed) {
        event->accept();
        return;
    }
    // The user closing the window while a download reads the recording is asked first (before
    // that, its own questions end without an answer); the system ending the program is not,
    // and a close already going ahead is not asked about again.
    if (!m_shutdownAsked && !m_closePending && m_downloadReading) {
        const QScopedValueRollback asking(m_askingToClose, true);
        const auto answer =
            platform::ShowMessage(this, QStringLiteral("Confirm"),
                                  QStringLiteral("A download is running (%1 of %2 bytes). Stop it and close?")
                                      .arg(m_downloadBytesRead)
                                      .arg(m_downloadBytesExpected),
                                  QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
        if (m_closed) {
            event->accept();
            return;
        }
        // No keeps the download running. Without an answer the system has asked the program to
        // end meanwhile, and that close goes ahead.
        if (answer != QMessageBox::Yes && !m_shutdownAsked) {
            event->ignore();
            return;
        }
    }
    platform::SetProgramClosing(true);
    // An exchange, an erase wait, a download or a dialog is running further down the stack and
    // would come back to destroyed windows: ask it to stop, and close once it has returned,
    // however long that takes. A guard always ends with its operation, so this cannot wait
    // for something that nobody will finish.
    if (Brevix_API::LinkActivity::instance().anyRunning() || QApplication::activeModalWidget()) {
        m_closePending = true;
        cancelForClose();
        event->ignore();
        if (!m_closeRetry->isActive())
            m_closeRetry->start();
        return;
    }
    m_closeRetry->stop();
    FormClose();
    event->accept();
}

bool TLoggerForm::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the application, so it sees every event: only the quit request matters.
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance() || m_closed)
        return false;
    // Qt closes every window on quit, in no fixed order: a chart closed before this window
    // would be saved as hidden. This window goes first and saves everything while it is shown.
    // Nothing is asked: the user is not the one ending the program.
    shutDown();
    if (m_closed)
        return false;
    // An operation has to unwind first; the window closes once it has, and the program ends
    // with its last window.
    event->ignore();
    return true;
}

void TLoggerForm::cancelForClose()
{
    applyAvailability();
    // Every dialog open now runs a nested event loop on top of a handler of this window.
    platform::RejectOpenDialogs();
}

void TLoggerForm::FormClose()
{
    m_closed = true;
    m_closePending = false;
    // Nothing may reach the logger from here on, and no handler may run on released parts.
    // This goes first: hiding or closing moves the focus, and an edit the user is still typing
    // in would count as finished and store a half-typed value.
    UpdateTimer->stop();
    if (m_closeRetry)
        m_closeRetry->stop();
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    disconnect(&Brevix_API::LinkActivity::instance(), nullptr, this, nullptr);
    QCoreApplication::instance()->removeEventFilter(this);

    charts::SaveWindowPlacement(*this, *m_settings);

    // Before the charts: a summary still being worked out reads their values.
    delete m_chartGroup.data();

    for (QPointer<charts::TChartForm> chart :
         {QPointer<charts::TChartForm>(m_vbatChart.data()), QPointer<charts::TChartForm>(m_tempChart.data()),
          QPointer<charts::TChartForm>(m_accChart.data()), QPointer<charts::TChartForm>(m_anglesChart.data())}) {
        if (chart) {
            chart->SaveWindowState();
            delete chart.data();
        }
    }

    delete m_manualForm.data();
    delete m_portDoctorForm.data();

    if (m_statusForm) {
        m_statusForm->CloseLog();
        delete m_statusForm.data();
    }

    // Port discovery reads the extra ports from the settings; it goes before them.
    delete m_portDiscovery;
    m_portDiscovery = nullptr;

    // Closing the port sends nothing; it only lets the port go for the next program.
    if (Brevix_API::PortOpen)
        Brevix_API::DisconnectLogger();

    m_settings.reset();
}

void TLoggerForm::LogString(const QString& text)
{
    if (m_statusForm)
        m_statusForm->LogMessage(text);
}

void TLoggerForm::FillComPortList(QComboBox& list, const QString& preferred)
{
    const QStringList ports = m_portDiscovery ? m_portDiscovery->ports() : QStringList();
    platform::FillComPortList(list, ports, preferred);
}

void TLoggerForm::DeviceChangeHook()
{
    FillComPortList(*ComPortEdit, StoredComPort);
}

void TLoggerForm::ErasePlot()
{
    if (m_vbatChart)
        m_vbatChart->ClearChart();
    if (m_tempChart)
        m_tempChart->ClearChart();
    if (m_accChart)
        m_accChart->ClearChart();
    if (m_anglesChart)
        m_anglesChart->ClearChart();
    // What an export writes is what the charts show: nothing, once they are cleared.
    clearShownRecording();
}

// ---------------------------------------------------------------------------------------------
// What may be used when

void TLoggerForm::applyAvailability()
{
    if (m_closed)
        return;
    const Brevix_API::LinkActivity& activity = Brevix_API::LinkActivity::instance();
    const bool connected = m_connection == Connection::Connected;
    const bool lost = m_connection == Connection::Lost;
    // Anything that lets events through between its exchanges keeps every other way of
    // talking to the logger shut, and so does a close that waits for it.
    const bool inUse = activity.operationRunning() || m_closePending;
    // A mode change or a connect runs inside the "Logger control" group itself (its selection
    // handler, the nested mode handling); greying the group under the user's click would move
    // the focus. The other operations take the group away.
    const bool groupTaken = activity.running(Activity::Erase) || activity.running(Activity::Download)
                            || activity.running(Activity::RawDump) || activity.running(Activity::MemoryTest)
                            || activity.running(Activity::Reset) || activity.running(Activity::Dialog) || m_closePending;
    const bool idle = m_modeIdle.value_or(false);

    ConnectionBox->setEnabled(!lost);
    ConnectButton->setEnabled(m_connection == Connection::NotConnected && !inUse);
    LoggerBox->setEnabled(connected && !groupTaken);
    for (QWidget* edit : {static_cast<QWidget*>(SkipCountEdit), static_cast<QWidget*>(AccThresholdEdit),
                          static_cast<QWidget*>(TempThresholdEdit)})
        edit->setEnabled(m_modeIdle.value_or(true));
    EraseButton->setEnabled(idle && !inUse);
    DataBox->setEnabled(connected);
    DownloadButton->setEnabled(idle && !inUse);
    RescueDownloadCheckBox->setEnabled(!activity.running(Activity::Download) && !m_rescueOffUntilDownload);
    FileNameEditor->setEnabled(Output2FileCheckBox->isChecked());
    CancelDownloadButton->setEnabled(activity.running(Activity::Download) && !cancelRequested());
    MenuItem_Calibration->setEnabled(connected && idle && !inUse);
    MenuItem_DownLoadRAW->setEnabled(!m_rawDumpBroken && !activity.running(Activity::RawDump));
    Menu_Debug->setEnabled(!lost && !inUse);
    Menu_Debug->menuAction()->setEnabled(!lost && !inUse);
}

void TLoggerForm::reportSettingsWriteFailure(const QString& path, const QString& reason)
{
    if (m_settingsFailureReported)
        return;
    m_settingsFailureReported = true;
    const QString file = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    LogString(QStringLiteral("Cannot save settings to \"%1\": %2").arg(file, reason));
    // At shutdown the log line is all: a box then would stand in the way of the program ending.
    if (m_closed || !m_statusForm)
        return;
    platform::ShowMessage(this, QStringLiteral("Warning"),
                          QStringLiteral("Settings cannot be saved to \"%1\": %2\n"
                                         "Changes made in this session will be lost when the program ends.")
                              .arg(file, reason),
                          QMessageBox::Warning);
}

void TLoggerForm::reportSettingRefused(const QString& key, const QString& value, const QString& reason)
{
    LogString(QStringLiteral("Setting %1 not saved: %2").arg(key, reason));
    if (m_closed || !m_statusForm)
        return;
    platform::ShowMessage(this, QStringLiteral("Warning"),
                          QStringLiteral("The setting %1 = \"%2\" cannot be saved: %3.\n"
                                         "It is not kept; the other settings are saved as before.")
                              .arg(key, value, reason),
                          QMessageBox::Warning);
}

// ---------------------------------------------------------------------------------------------
// Connection and polling

void TLoggerForm::ConnectButtonClick()
{
    if (!mayStart(Activity::Connect, ConnectButton->text()))
        return;
    const QString port = ComPortEdit->currentText();
    Brevix_API::ComPort = port;

    // From here to the end the attempt uses the link: a second click during its waits would
    // start a second attempt inside the first.
    const ActivityGuard connecting(Activity::Connect);
    const int result = busy([] { return Brevix_API::ConnectLogger(); });

    if (result != 0) {
        // The system's reason and the remedy go into the box, under its own text, where the
        // user is looking; the log keeps them too.
        QString why;
        if (result == Brevix_API::Result::OpenPortFailed)
            why = platform::DiagnosePortOpen(Brevix_API::ComPort);
        if (!why.isEmpty())
            LogString(why);
        platform::ShowMessage(this, QStringLiteral("Error"), connectErrorText(result), why, QMessageBox::Critical);
        if (!Brevix_API::PortOpen || m_closePending)
            return;
    }

    StoredComPort = ComPortEdit->currentText();
    m_settings->writeString(kGeneral, kComPortKey, StoredComPort);
    Brevix_API::PortOpen = true;
    if (const QString notice = Brevix_API::AdapterLatencyNotice(Brevix_API::ComPort); !notice.isEmpty())
        LogString(notice);

    QString id;
    const int idResult = busy([&id] { return Brevix_API::ReadDeviceID(id); });
    id = id.trimmed();
    if (idResult == 0)
        LoggerIDvalue->setText(id);
    LogString(QStringLiteral("Logger deviceID = ") + (idResult == 0 ? id : QString()));

    std::uint8_t status = 0;
    if (busy([&status] { return Brevix_API::GetStatus(status); }) != 0)
        LogString(QStringLiteral("Error receiving Logger status"));
    else if (status & 0x01)
        LogString(QStringLiteral("External memory installed"));
    else
        LogString(QStringLiteral("No external memory installed"));

    bool overVoltage = false;
    if (busy([&overVoltage] { return Brevix_API::ReadOVStatus(overVoltage); }) != 0)
        LogString(QStringLiteral("Error receiving Logger OVstatus"));

    const QString section = deviceSection();
    const auto acc = static_cast<float>(m_settings->readFloat(section, kAccThresholdKey, 1.0));
    AccThresholdEdit->setText(fixed(acc, 2, 0).trimmed());
    const auto temp = static_cast<float>(m_settings->readFloat(section, kTempThresholdKey, 0.1));
    TempThresholdEdit->setText(fixed(temp, 2, 0).trimmed());
    const auto wait = static_cast<std::uint16_t>(m_settings->readInteger(section, kWaitTimeKey, 30));
    SkipCountEdit->setText(QString::number(wait));
    FileNameEditor->setText(m_settings->readString(section, kFileNameKey, QString()));
    Output2FileCheckBox->setChecked(m_settings->readBool(section, kOutput2FileKey, false));

    enterConnectedState();

    UpdateSampleCount();
    LoggerMode = 0;
    HandleModeSetting();
    PollFailures = 0;
}

void TLoggerForm::enterConnectedState()
{
    m_connection = Connection::Connected;
    applyAvailability();
    UpdateTimer->start();
}

QString TLoggerForm::deviceSection() const
{
    return LoggerIDvalue->text();
}

void TLoggerForm::UpdateTimerTimer()
{
    UpdateSampleCount();
}

void TLoggerForm::UpdateSampleCount()
{
    if (!Brevix_API::PortOpen || !Brevix_API::LinkActivity::instance().mayStart(Activity::Poll) || connectionLost())
        return;
    // The poll keeps the link to itself, the lost-connection box included.
    const ActivityGuard polling(Activity::Poll);

    std::uint32_t samples = SampleCount;
    std::int32_t bytes = static_cast<std::int32_t>(BytesStored);
    const int result = busy([&] { return Brevix_API::GetSampleCount(samples, bytes); });

    if (result != 0) {
        SampleCountStatus->setText(kNoCount);
        StoredBytesStatus->setText(kNoCount);
        StartDTEdit->setText(kNoStamp);
        StopDTEdit->setText(kNoStamp);
        ++PollFailures;
        if (PollFailures > 2) {
            DisConnect();
            return;
        }
    } else {
        SampleCount = samples;
        BytesStored = static_cast<std::uint32_t>(bytes);
        SampleCountStatus->setText(QString::number(SampleCount));
        StoredBytesStatus->setText(QString::number(BytesStored));
        if (SampleCount == 0) {
            StartDTEdit->setText(kNoStamp);
            StopDTEdit->setText(kNoStamp);
        } else {
            (void)busy([this] { return Brevix_API::ReadTimeStamp(true, StartStamp); });
            StartDTEdit->setText(platform::FormatTimeStamp(StartStamp));
            if (LoggerMode > 1) {
                StopDTEdit->setText(kNoStamp);
            } else {
                (void)busy([this] { return Brevix_API::ReadTimeStamp(false, StopStamp); });
                StopDTEdit->setText(platform::FormatTimeStamp(StopStamp));
            }
        }
    }

    std::uint8_t battery = 0;
    (void)busy([&battery] { return Brevix_API::GetVBat(battery, TimeOut::Default); });
}

void TLoggerForm::HandleModeSetting()
{
    if (!Brevix_API::PortOpen)
        return;

    std::uint8_t mode = LoggerMode;
    if (busy([&mode] { return Brevix_API::GetMode(mode); }) == 0)
        LoggerMode = mode;

    bool idle = false;
    if (LoggerMode == Brevix_API::ModeIdle) {
        followMode(0);
        idle = true;
    } else if (LoggerMode == Brevix_API::ModeRecord) {
        followMode(1);
    } else {
        return;
    }
    // The nested selection handler may have found the connection lost meanwhile.
    if (connectionLost())
        return;
    m_modeIdle = idle;
    applyAvailability();
}

QString TLoggerForm::connectionLostText()
{
    return QStringLiteral("Brevix connection is lost. Restart the program if you re-connect the logger");
}

void TLoggerForm::DisConnect()
{
    // Final from here on; the box below lets events through, and no poll may come back here.
    m_connection = Connection::Lost;
    UpdateTimer->stop();
    // A download that is reading says it in its own warning, together with how much it read:
    // two boxes stacked would hide the more useful one.
    if (!m_downloadReading)
        platform::ShowMessage(this, QStringLiteral("Warning"), connectionLostText(), QMessageBox::Warning);
    LogString(QStringLiteral("Logger disconnected. COM-port will be closed: "));
    applyAvailability();
    LoggerIDvalue->clear();
    Brevix_API::DisconnectLogger();
    Brevix_API::PortOpen = false;
    LoggerMode = 0;
    followMode(-1);
    applyAvailability();
}

// ---------------------------------------------------------------------------------------------
// Recording control

void TLoggerForm::followMode(int index)
{
    const bool outer = m_followingMode;
    m_followingMode = true;
    ModeSelect->setItemIndex(index);
    m_followingMode = outer;
}

void TLoggerForm::ModeSelectClick(int index)
{
    // A click that arrives inside another operation (a poll's exchange lets it through) must
    // not run there: the selection goes back to what the logger does.
    if (!m_followingMode && !mayStart(Activity::RecordControl, ModeSelect->title())) {
        const QSignalBlocker quiet(ModeSelect);
        ModeSelect->setItemIndex(!m_modeIdle.has_value() ? -1 : (*m_modeIdle ? 0 : 1));
        return;
    }
    // Runs nested inside itself (HandleModeSetting sets the selection); each level holds its own.
    const ActivityGuard recordControl(Activity::RecordControl);
    if (index == 0 && !stopRecording())
        return;
    if (index == 1 && !startRecording())
        return;
    HandleModeSetting();
}

bool TLoggerForm::stopRecording()
{
    const Brevix_API::RecordingOutcome stopped = Brevix_API::StopRecording(StartStamp);
    UpdateSampleCount();
    if (connectionLost())
        return false;
    if (LoggerMode == Brevix_API::ModeRecord) {
        if (!stopped.ok()) {
            // Still recording as far as anyone knows: the mode read below shows what it does.
            LogString(Brevix_API::RefusedStopText(stopped));
            HandleModeSetting();
            return false;
        }
        (void)Brevix_API::StampRecordingStop(StartStamp, SampleCount, BytesStored, StopStamp,
                                             [this](const QString& line) { LogString(line); });
    }
    LoggerMode = Brevix_API::ModeIdle;
    return true;
}

bool TLoggerForm::startRecording()
{
    if (LoggerMode == Brevix_API::ModeIdle) {
        UpdateSampleCount();
        if (connectionLost())
            return false;
        if (BytesStored > 0) {
            platform::ShowMessage(this, QStringLiteral("Error"),
                                  QStringLiteral("Brevix memory is not empty. You must erase memory first "
                                                 "before starting a new recording."),
                                  QMessageBox::Critical);
            LogString(QStringLiteral("Logger not empty: "));
            followMode(0);
            return false;
        }
        Brevix_API::RecordingSettings settings;
        settings.accThreshold = Brevix_API::AccThresholdToCounts(fieldValue(AccThresholdEdit->text()));
        settings.tempThreshold = Brevix_API::TempThresholdToCounts(fieldValue(TempThresholdEdit->text()));
        settings.waitTime = Brevix_API::WaitTimeToTicks(fieldValue(SkipCountEdit->text()));
        const Brevix_API::RecordingOutcome started = Brevix_API::StartRecording(settings, [this](const QString& line) {
            LogString(line);
        });
        if (!started.ok()) {
            HandleModeSetting();
            return false;
        }
    }
    LoggerMode = Brevix_API::ModeRecord;
    return true;
}

void TLoggerForm::SkipCountEditEditingDone()
{
    const float v = std::clamp(fieldValue(SkipCountEdit->text()), kWaitTimeMin, kWaitTimeMax);
    const QString s = fixed(v, 0, 2);
    SkipCountEdit->setText(s);
    m_settings->writeString(deviceSection(), kWaitTimeKey, s.trimmed());
    LogString(QStringLiteral("Skip count set at : ") + s + QStringLiteral("[min]"));
}

void TLoggerForm::AccThresholdEditEditingDone()
{
    const float v = std::clamp(fieldValue(AccThresholdEdit->text()), kAccThresholdMin, kAccThresholdMax);
    const QString s = fixed(v, 2, 6);
    AccThresholdEdit->setText(s.trimmed());
    m_settings->writeString(deviceSection(), kAccThresholdKey, s.trimmed());
    LogString(QStringLiteral("New acceleration threshold value set at : ") + s + QStringLiteral("[m/s^2]"));
}

void TLoggerForm::TempThresholdEditEditingDone()
{
    const float v = std::clamp(fieldValue(TempThresholdEdit->text()), kTempThresholdMin, kTempThresholdMax);
    const QString s = fixed(v, 2, 5);
    TempThresholdEdit->setText(s.trimmed());
    m_settings->writeString(deviceSection(), kTempThresholdKey, s.trimmed());
    LogString(QStringLiteral("New temperature threshold value set at : ") + s + QStringLiteral("[\u00B0C]"));
}

void TLoggerForm::EraseButtonClick()
{
    if (!mayStart(Activity::Erase, EraseButton->text()))
        return;
    // From the question to the last line: "Erase" and "Download" stay off meanwhile.
    const ActivityGuard erasing(Activity::Erase);
    const auto answer = platform::ShowMessage(
        this, QStringLiteral("Confirm"),
        QStringLiteral("Erase memory of Brevix. This will delete any recording stored. Are you sure?"),
        QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
    // No, or no answer at all (the program's close ended the question).
    if (answer != QMessageBox::Yes || m_closePending)
        return;

    bool linkGone = false;
    {
        const ActivityGuard waiting(Activity::EraseWait);
        auto* wait = new dialogs::TEraseWaitForm(this);
        wait->setObjectName(QStringLiteral("EraseWaitForm"));
        wait->show();

        int result = Brevix_API::EraseMemory(TimeOut::Default);
        while (result != 0 && !wait->Aborted && !m_closePending) {
            // A port whose other end is gone fails every wait at once; no acknowledgement can come.
            if (!Brevix_API::PortOpen || Brevix_API::PortBroken()) {
                linkGone = true;
                break;
            }
            result = Brevix_API::WaitForAck(TimeOut::Default);
            QCoreApplication::processEvents();
        }

        wait->close();
        delete wait;
    }

    ErasePlot();
    LogString(linkGone ? QStringLiteral("Logger memory erase not confirmed: the connection was lost")
                       : QStringLiteral("Logger memory erased"));
}

void TLoggerForm::Output2FileCheckBoxClick()
{
    const bool toFile = Output2FileCheckBox->isChecked();
    m_settings->writeBool(deviceSection(), kOutput2FileKey, toFile);
    applyAvailability();
}

void TLoggerForm::FileNameEditEditingDone()
{
    const QString name = FileNameEditor->text();
    m_settings->writeString(deviceSection(), kFileNameKey, name);
    LogString(QStringLiteral("Save downloaded data to: ") + name);
}

void TLoggerForm::FileNameEditAcceptFileName(const QString& fileName)
{
    // The browse dialog has asked whether to replace this file; the download need not ask again.
    m_overwriteConfirmed = fileName;
    m_settings->writeString(deviceSection(), kFileNameKey, fileName);
    LogString(QStringLiteral("Save downloaded data to: ") + fileName);
}

} // namespace kelvane::mainwindow
