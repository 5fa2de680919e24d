/*
 * Runs the modal dialog in which the calibration is edited while the logger streams live samples.
 * The values live in Brevix_API globals: FormShow reads them from the logger and keeps a copy, the
 * field handlers change them in place, and showSample applies them to each sample, so an edit
 * shows at once. OK writes them to the logger; any other way of closing puts the copy back. A
 * timer reads the stream between FormShow, which switches to live mode, and FormClose, which ends
 * it. Both let events run, so the handlers check for a sequence or exchange in progress before
 * they act.
 */
#include "UF_Calibrate.h"

#include <array>
#include <memory>

#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Brevix_API.h"
#include "CalibrationInput.h"
#include "MessageBox.h"

namespace kelvane::dialogs {

namespace {

// The Cmd value that UpdateTimerTimer shows as a sample; packets with another value are read and
// dropped.
constexpr int LiveSampleCmd = 4;
// Time the logger gets to stop streaming after the switch back to Idle; frames still arriving
// meanwhile are read and shown by the timer.
constexpr int DrainMs = 400;
// A stream that arrives as fast as it is read would otherwise keep one tick going for ever.
constexpr int MaxReadoutMsPerTick = 250;

// The seven values in one fixed order, for keeping and putting back.
std::array<double*, 7> calibrationValues()
{
    // These are pointers to the globals, not copies. FormShow saves and restoreOpenedValues writes
    // back by index through this list, so a value left out of it would keep its edits after
    // Cancel.
    return {&Brevix_API::AccScaleX,  &Brevix_API::AccScaleY,  &Brevix_API::AccScaleZ, &Brevix_API::AccOffsetX,
            &Brevix_API::AccOffsetY, &Brevix_API::AccOffsetZ, &Brevix_API::TempOffset};
}

QLineEdit* makeEdit(QWidget* parent, const char* name, const QString& text, const QString& hint,
                    const QString& placeholder, bool readOnly)
{
    // The parent widget owns the field and deletes it, so callers keep plain pointers.
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setToolTip(hint);
    edit->setReadOnly(readOnly);
    if (!placeholder.isEmpty())
        edit->setPlaceholderText(placeholder);
    return edit;
}

QLabel* makeCaption(QWidget* parent, const QString& text)
{
    return new QLabel(text, parent);
}

} // namespace

TCalibrateForm::TCalibrateForm(QWidget* parent)
    // The close sequence drains the port, which lets events run: not a thing to do in a hide.
    : TFormDialog(parent, QStringLiteral("CalibrateForm"), QStringLiteral("Set calibration values"), true,
                  CloseSequence::BeforeDone)
{
    // Has to come before the connections, which use the button and field pointers set in it.
    buildControls();

    UpdateTimer = new QTimer(this);
    UpdateTimer->setObjectName(QStringLiteral("UpdateTimer"));
    // Only prepared here; FormShow starts it once the logger is in live mode. One tick may read
    // for longer than this interval, up to about MaxReadoutMsPerTick.
    UpdateTimer->setInterval(100);

    connect(UpdateTimer, &QTimer::timeout, this, &TCalibrateForm::UpdateTimerTimer);
    connect(OKButton, &QPushButton::clicked, this, &TCalibrateForm::OKButtonClick);
    // reject() ends in done() with a result other than Accepted, the same path as Esc, so the
    // edits are undone in one place.
    connect(CancelButton, &QPushButton::clicked, this, &TCalibrateForm::reject);
    // editingFinished comes with Enter or the loss of focus, not with each keystroke, so a
    // half-typed "0." on the way to "0.95" is not judged.
    connect(TempOffsEdit, &QLineEdit::editingFinished, this, &TCalibrateForm::TempOffsEditEditingDone);
    connect(AccXScaleEdit, &QLineEdit::editingFinished, this, &TCalibrateForm::AccXScaleEditEditingDone);
    connect(AccYScaleEdit, &QLineEdit::editingFinished, this, &TCalibrateForm::AccYScaleEditEditingDone);
    connect(AccZScaleEdit, &QLineEdit::editingFinished, this, &TCalibrateForm::AccZScaleEditEditingDone);
    connect(AccXOffsEdit, &QLineEdit::editingFinished, this, &TCalibrateForm::AccXOffsEditEditingDone);
    connect(AccYOffsEdit, &QLineEdit::editingFinished, this, &TCalibrateForm::AccYOffsEditEditingDone);
    connect(AccZOffsEdit, &QLineEdit::editingFinished, this, &TCalibrateForm::AccZOffsEditEditingDone);
}

TCalibrateForm::~TCalibrateForm()
{
    // Gone without an answer (its parent went away): nothing the user typed was confirmed.
    restoreOpenedValues();
}

namespace {
const QString& SubtractedHint()
{
    // One shared string for the temperature and acceleration hints. It is static, so the returned
    // reference stays valid after the call.
    static const QString text = QStringLiteral("It will be subtracted from the raw data measurements");
    return text;
}
} // namespace

// The two group boxes must exist before buildButtonsAndLayout, which adds them to the dialog's
// layout.
void TCalibrateForm::buildControls()
{
    buildTemperatureBox();
    buildAccelerometerBox();
    buildButtonsAndLayout();
}

void TCalibrateForm::buildTemperatureBox()
{
    const QString& subtracted = SubtractedHint();
    TemperatureGroupBox = new QGroupBox(QStringLiteral("Temperature"), this);
    TemperatureGroupBox->setObjectName(QStringLiteral("TemperatureGroupBox"));
    // The "0" is only a starting text; FormShow replaces it with the calibration value.
    TempOffsEdit = makeEdit(TemperatureGroupBox, "TempOffsEdit", QStringLiteral("0"),
                            QStringLiteral("Enter a correction value in [°C] for the temperature sensor . \n")
                                + subtracted,
                            QStringLiteral("Temperature offset"), false);
    TempMeas = makeEdit(TemperatureGroupBox, "TempMeas", QStringLiteral("0"),
                        QStringLiteral("This shows the actual measurement in [°C] of the temperature sensor"), {}, true);
    TempCorrected = makeEdit(TemperatureGroupBox, "TempCorrected", QStringLiteral("0"),
                             QStringLiteral("This shows the corrected temperature measurement in [°C]"), {}, true);
    auto* tempLayout = new QGridLayout(TemperatureGroupBox);
    tempLayout->addWidget(makeCaption(TemperatureGroupBox, QStringLiteral("Offset")), 0, 0);
    tempLayout->addWidget(makeCaption(TemperatureGroupBox, QStringLiteral("Raw data")), 0, 1);
    tempLayout->addWidget(makeCaption(TemperatureGroupBox, QStringLiteral("Corrected")), 0, 2);
    tempLayout->addWidget(TempOffsEdit, 1, 0);
    tempLayout->addWidget(TempMeas, 1, 1);
    tempLayout->addWidget(TempCorrected, 1, 2);
}

void TCalibrateForm::buildAccelerometerBox()
{
    const QString& subtracted = SubtractedHint();
    const QString accMeasHint = QStringLiteral("This shows the actual measurement from the accelerometer");
    const QString accCorrHint = QStringLiteral("This shows the corrected accelerometer measurement");
    AccGroupBox = new QGroupBox(QStringLiteral("Accelerometers"), this);
    AccGroupBox->setObjectName(QStringLiteral("AccGroupBox"));
    auto* accLayout = new QGridLayout(AccGroupBox);
    accLayout->addWidget(makeCaption(AccGroupBox, QStringLiteral("Scale")), 0, 1);
    accLayout->addWidget(makeCaption(AccGroupBox, QStringLiteral("Offset")), 0, 2);
    accLayout->addWidget(makeCaption(AccGroupBox, QStringLiteral("Raw data")), 0, 3);
    accLayout->addWidget(makeCaption(AccGroupBox, QStringLiteral("Corrected")), 0, 4);

    // The last four members point to the form's own field pointers, so the loop below can create
    // each axis's fields and store them in the right members.
    struct AxisNames
    {
        char axis;
        const char* scale;
        const char* offset;
        const char* meas;
        const char* corrected;
        QLineEdit** scaleEdit;
        QLineEdit** offsetEdit;
        QLineEdit** measEdit;
        QLineEdit** correctedEdit;
    };
    const std::array<AxisNames, 3> axes{{
        {'X', "AccXScaleEdit", "AccXOffsEdit", "AccXMeas", "AccXCorrected", &AccXScaleEdit, &AccXOffsEdit, &AccXMeas,
         &AccXCorrected},
        {'Y', "AccYScaleEdit", "AccYOffsEdit", "AccYMeas", "AccYCorrected", &AccYScaleEdit, &AccYOffsEdit, &AccYMeas,
         &AccYCorrected},
        {'Z', "AccZScaleEdit", "AccZOffsEdit", "AccZMeas", "AccZCorrected", &AccZScaleEdit, &AccZOffsEdit, &AccZMeas,
         &AccZCorrected},
    }};
    // Row 0 holds the column captions, so the axes take rows 1 to 3.
    int row = 1;
    for (const auto& a : axes) {
        const QString axis = QString(QLatin1Char(a.axis));
        *a.scaleEdit = makeEdit(AccGroupBox, a.scale, QStringLiteral("1"),
                                QStringLiteral("Enter a scaling factor correction value for the %1-axis accelerometer. \n"
                                               "It will be multiplied with the raw data measurements")
                                    .arg(axis),
                                QStringLiteral("Acc scale"), false);
        *a.offsetEdit =
            makeEdit(AccGroupBox, a.offset, QStringLiteral("0"),
                     QStringLiteral("Enter a correction value in [m/s^2] for the %1-axis accelerometer . \n").arg(axis)
                         + subtracted,
                     QStringLiteral("Acc offset"), false);
        *a.measEdit = makeEdit(AccGroupBox, a.meas, QStringLiteral("0"), accMeasHint, {}, true);
        *a.correctedEdit = makeEdit(AccGroupBox, a.corrected, QStringLiteral("0"), accCorrHint, {}, true);
        accLayout->addWidget(makeCaption(AccGroupBox, QStringLiteral("Acc-") + axis), row, 0);
        accLayout->addWidget(*a.scaleEdit, row, 1);
        accLayout->addWidget(*a.offsetEdit, row, 2);
        accLayout->addWidget(*a.measEdit, row, 3);
        accLayout->addWidget(*a.correctedEdit, row, 4);
        ++row;
    }
}

void TCalibrateForm::buildButtonsAndLayout()
{
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Enter finishes editing a field; it must not also write the calibration and close.
    for (QPushButton* button : {OKButton, CancelButton}) {
        // A push button inside a dialog is auto-default unless told otherwise, so clearing the
        // default flag alone would still let Enter press one of them.
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);

    // Created without a parent; addLayout below hands it to the dialog's layout, which then owns
    // it.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TemperatureGroupBox);
    layout->addWidget(AccGroupBox);
    layout->addLayout(buttons);
    layout->addWidget(StatusBar1);
}

void TCalibrateForm::FormShow()
{
    // The exchanges below let events run. A close asked for in the meantime is remembered by the
    // base class and carried out after endOpening.
    beginOpening();
    QString id;
    // If the read fails, DeviceID keeps what it held before, and the status bar shows that.
    if (Brevix_API::ReadDeviceID(id) == 0)
        DeviceID = id.trimmed();
    StatusBar1->showMessage(QStringLiteral("DeviceID=") + DeviceID);

    (void)Brevix_API::ReadCalibration();
    // The copy is taken after the read and before any field can be edited, so it holds what the
    // user starts from. The result of the read is not used: whatever the globals hold after the
    // call is both shown and kept.
    std::array<double, 7> opened{};
    const auto values = calibrationValues();
    for (std::size_t i = 0; i < values.size(); ++i)
        opened[i] = *values[i];
    m_openedWith = opened;
    // setText does not emit editingFinished, so filling the fields leaves the globals at full
    // precision. A scale of 1.0004 shows as "1.000" but is still applied as 1.0004.
    TempOffsEdit->setText(FormatFixed(Brevix_API::TempOffset, 2));
    AccXScaleEdit->setText(FormatFixed(Brevix_API::AccScaleX, 3));
    AccYScaleEdit->setText(FormatFixed(Brevix_API::AccScaleY, 3));
    AccZScaleEdit->setText(FormatFixed(Brevix_API::AccScaleZ, 3));
    AccXOffsEdit->setText(FormatFixed(Brevix_API::AccOffsetX, 2));
    AccYOffsEdit->setText(FormatFixed(Brevix_API::AccOffsetY, 2));
    AccZOffsEdit->setText(FormatFixed(Brevix_API::AccOffsetZ, 2));

    // The base class calls FormClose from done() only while this hold exists. Without it, closing
    // the dialog would not switch the logger back to Idle.
    holdLink(Brevix_API::Activity::LiveMode);
    // The ACK may come behind live frames and then reads as a failure: not worth a look.
    (void)Brevix_API::SetMode(Brevix_API::ModeLive, Brevix_API::TimeOut::Default);
    // Started after the mode exchange, so that no tick can take the reply to SetMode for a live
    // frame.
    UpdateTimer->start();
    endOpening();
}

void TCalibrateForm::FormClose()
{
    (void)Brevix_API::SetMode(Brevix_API::ModeIdle, Brevix_API::TimeOut::Default);
    // The timer is still running during this wait and empties the port as frames come in. Purging
    // before the wait would miss the frames that the logger sends until it has stopped.
    Brevix_API::DelayMs(DrainMs);
    Brevix_API::PurgeComPort();
    UpdateTimer->stop();
    // Comes last, so the link counts as busy until the stream has been drained and the timer is
    // stopped. After it linkHeld() is false, and the next show runs FormShow again.
    releaseLink();
}

void TCalibrateForm::done(int result)
{
    // A close asked for during the show sequence comes back here once it has finished.
    if (!opening() && !closing()) {
        // Runs before the base class starts FormClose, so samples shown during the drain already
        // use the restored values. With Accepted the copy is just dropped, and the destructor then
        // finds nothing to undo.
        if (result != QDialog::Accepted)
            restoreOpenedValues();
        m_openedWith.reset();
    }
    // Called in every case: during the show sequence the base class stores the result and later
    // calls done() again with it, and during the close sequence it drops the request.
    TFormDialog::done(result);
}

// Works at most once for each copy taken, because the copy is cleared at the end. With no copy, as
// after a normal close, it changes nothing, so the destructor can call it unconditionally.
void TCalibrateForm::restoreOpenedValues()
{
    if (!m_openedWith)
        return;
    const auto values = calibrationValues();
    for (std::size_t i = 0; i < values.size(); ++i)
        *values[i] = (*m_openedWith)[i];
    m_openedWith.reset();
}

void TCalibrateForm::OKButtonClick()
{
    // Not while the show or close sequence is in the middle of an exchange with the logger.
    if (opening() || closing())
        return;
    // Nor inside an exchange of its own (the pause before a frame lets the click through).
    if (!Brevix_API::LinkActivity::instance().mayStart(Brevix_API::Activity::LiveMode))
        return;
    // A failed write leaves the logger's previous record; the edited values stay in memory.
    (void)Brevix_API::WriteCalibration();
    // Leads to done() with Accepted, which keeps the edited values in the globals, and from there
    // to FormClose.
    accept();
}

void TCalibrateForm::UpdateTimerTimer()
{
    // FewBytesWaiting needs an open port; a port lost under the dialog just freezes the readout.
    if (!Brevix_API::PortOpen)
        return;
    // Fired inside an exchange (the pause before a frame lets timers through), it would read
    // that exchange's reply as live frames.
    if (!Brevix_API::LinkActivity::instance().mayStart(Brevix_API::Activity::LiveMode))
        return;
    QElapsedTimer spent;
    spent.start();
    // The time is checked between packets, so a tick can overrun the limit by the length of one
    // receive. What is still waiting is left to the next tick.
    while (!Brevix_API::FewBytesWaiting() && spent.elapsed() < MaxReadoutMsPerTick) {
        std::unique_ptr<Brevix_API::TLivePacket> packet;
        (void)Brevix_API::ReceiveLivePacket(packet);
        // No packet came out of this receive. The loop tries again, still bound by the same time
        // limit.
        if (!packet)
            continue;
        packet->Decode();
        if (packet->Cmd != LiveSampleCmd)
            continue;
        // The cast gives null if the packet is not of the sample class despite its Cmd value, and
        // nothing is shown then.
        if (const auto* sample = dynamic_cast<const Brevix_API::TLiveSamplePacket*>(packet.get()))
            showSample(sample->RawX, sample->RawY, sample->RawZ, sample->RawTemp);
    }
}

void TCalibrateForm::showSample(std::int16_t rawX, std::int16_t rawY, std::int16_t rawZ, std::int16_t rawTemp)
{
    // Filled anew from the globals for each sample, so an accepted edit affects the very next one
    // without being written to the logger. A reading of 9.900 with scale 1.01 and offset 0.05
    // becomes 9.999 - 0.05 = 9.949.
    LiveCalibration calibration;
    calibration.accScale[0] = Brevix_API::AccScaleX;
    calibration.accScale[1] = Brevix_API::AccScaleY;
    calibration.accScale[2] = Brevix_API::AccScaleZ;
    calibration.accOffset[0] = Brevix_API::AccOffsetX;
    calibration.accOffset[1] = Brevix_API::AccOffsetY;
    calibration.accOffset[2] = Brevix_API::AccOffsetZ;
    calibration.tempOffset = Brevix_API::TempOffset;
    const LiveReadout r = ComputeLiveReadout(rawX, rawY, rawZ, rawTemp, calibration);

    AccXMeas->setText(FormatFixed(r.acc[0], 3));
    AccYMeas->setText(FormatFixed(r.acc[1], 3));
    AccZMeas->setText(FormatFixed(r.acc[2], 3));
    AccXCorrected->setText(FormatFixed(r.accCorrected[0], 3));
    AccYCorrected->setText(FormatFixed(r.accCorrected[1], 3));
    AccZCorrected->setText(FormatFixed(r.accCorrected[2], 3));
    TempMeas->setText(FormatFixed(r.temp, 2));
    TempCorrected->setText(FormatFixed(r.tempCorrected, 2));
}

bool TCalibrateForm::CheckFloatEditing(const QString& text, float minimum, float maximum, double& value)
{
    const FloatBounds bounds{minimum, maximum};
    const auto accepted = ParseBoundedFloat(text, bounds);
    // On refusal `value` is left alone: with 1.0 in memory and "1.5" typed as a scale, the box
    // names 0.80 and 1.20, the field still reads "1.5" and the calibration stays at 1.0.
    if (!accepted) {
        platform::ShowMessage(this, QStringLiteral("Error"), BoundsMessage(bounds), QMessageBox::Critical,
                              QMessageBox::Ok);
        return false;
    }
    // The number has passed through single precision, so "0.95" is stored as about 0.949999988.
    value = static_cast<double>(*accepted);
    return true;
}

void TCalibrateForm::checkField(QLineEdit* field, float minimum, float maximum, double& value)
{
    // The error box takes the focus from the field, which finishes its editing once more.
    if (m_checking)
        return;
    // One flag serves all seven fields, so while the box for one is open, another field that
    // finishes editing is not checked. It is cleared only after the box has been closed.
    m_checking = true;
    CheckFloatEditing(field->text(), minimum, maximum, value);
    m_checking = false;
}

void TCalibrateForm::TempOffsEditEditingDone()
{
    // The global is passed by reference, so accepted text changes the calibration in memory at
    // once. The offset is subtracted: a sensor that reads 0.50 degrees too high needs +0.50 here.
    checkField(TempOffsEdit, TempOffsetBounds.minimum, TempOffsetBounds.maximum, Brevix_API::TempOffset);
}

void TCalibrateForm::AccXScaleEditEditingDone()
{
    // The scale is a plain factor with 1 as neutral: a raw 9.50 with a scale of 1.02 reads 9.69
    // before the offset is taken off.
    checkField(AccXScaleEdit, AccScaleBounds.minimum, AccScaleBounds.maximum, Brevix_API::AccScaleX);
}

void TCalibrateForm::AccYScaleEditEditingDone()
{
    checkField(AccYScaleEdit, AccScaleBounds.minimum, AccScaleBounds.maximum, Brevix_API::AccScaleY);
}

void TCalibrateForm::AccZScaleEditEditingDone()
{
    checkField(AccZScaleEdit, AccScaleBounds.minimum, AccScaleBounds.maximum, Brevix_API::AccScaleZ);
}

void TCalibrateForm::AccXOffsEditEditingDone()
{
    // The offset applies to the scaled reading, so the scale should be settled first: 10.00 with
    // scale 1.1 becomes 11.00, and an offset of 1.19 then brings it to 9.81.
    checkField(AccXOffsEdit, AccOffsetBounds.minimum, AccOffsetBounds.maximum, Brevix_API::AccOffsetX);
}

void TCalibrateForm::AccYOffsEditEditingDone()
{
    checkField(AccYOffsEdit, AccOffsetBounds.minimum, AccOffsetBounds.maximum, Brevix_API::AccOffsetY);
}

void TCalibrateForm::AccZOffsEditEditingDone()
{
    checkField(AccZOffsEdit, AccOffsetBounds.minimum, AccOffsetBounds.maximum, Brevix_API::AccOffsetZ);
}

} // namespace kelvane::dialogs
