#include <functional>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "SimLink.h"
#include "UF_Calibrate.h"

namespace {

using kelvane::dialogs::TCalibrateForm;
using kelvane::dialogs::testing::SimLinkTest;
namespace sim = kelvane::sim;

constexpr std::uint8_t WriteEepromCmd = 9;

class Calibrate : public SimLinkTest
{
protected:
    void SetUp() override
    {
        SimLinkTest::SetUp();
        auto timing = m_sim.timing();
        timing.liveIntervalMs = 20;
        m_sim.setTiming(timing);
        m_sim.writeEeprom(sim::eeprom::Calibration, sim::calibrationBytes(1.0, 1.0, 1.0, 0.5, 0.0, 0.0, 0.0));
        m_sim.setLiveSample(sim::Reading{800, -800, 8155, 3000, 0});
        form.DeviceID = QStringLiteral("CALLER-ID");
    }

    QLineEdit* edit(const char* name) { return form.findChild<QLineEdit*>(name); }
    QString text(const char* name) { return edit(name)->text(); }

    /// Types into a field and finishes editing with Enter, as a user would.
    void enter(const char* name, const QString& value)
    {
        QLineEdit* field = edit(name);
        field->setText(value);
        QTest::keyClick(field, Qt::Key_Return);
    }

    /// The logger is idle, the link released and nothing of the live stream is left behind.
    void expectLinkReleased()
    {
        EXPECT_EQ(m_sim.mode(), Brevix_API::ModeIdle);
        EXPECT_FALSE(Brevix_API::CommBusy);
        EXPECT_FALSE(form.findChild<QTimer*>("UpdateTimer")->isActive());
        EXPECT_EQ(pendingInput(), 0);
        std::uint8_t mode = 0;
        EXPECT_EQ(Brevix_API::GetMode(mode), 0);
        EXPECT_EQ(mode, Brevix_API::ModeIdle);
    }

    /// Runs the dialog modally and does `action` once, as soon as the logger streams; gives up
    /// (and closes the dialog) after a few seconds so that a failure cannot hang the test.
    int runModal(const std::function<void()>& action)
    {
        bool done = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &form, [&] {
            if (done || !form.findChild<QTimer*>("UpdateTimer")->isActive())
                return;
            done = true;
            action();
        });
        poll.start();
        QTimer::singleShot(8000, &form, [&] {
            if (form.isVisible()) {
                ADD_FAILURE() << "dialog still open";
                form.done(-1);
            }
        });
        return form.exec();
    }

    TCalibrateForm form;
};


TEST_F(Calibrate, ControlsCarryTheirTextsAndHints)
{
    const struct
    {
        const char* field;
        const char* initial;
        const char* placeholder;
        const char* hint;
    } fields[] = {
        {"TempOffsEdit", "0", "Temperature offset",
         "Enter a correction value in [°C] for the temperature sensor . \n"
         "It will be subtracted from the raw data measurements"},
        {"AccYScaleEdit", "1", "Acc scale",
         "Enter a scaling factor correction value for the Y-axis accelerometer. \n"
         "It will be multiplied with the raw data measurements"},
        {"AccZOffsEdit", "0", "Acc offset",
         "Enter a correction value in [m/s^2] for the Z-axis accelerometer . \n"
         "It will be subtracted from the raw data measurements"},
        {"TempMeas", "0", "", "This shows the actual measurement in [°C] of the temperature sensor"},
        {"TempCorrected", "0", "", "This shows the corrected temperature measurement in [°C]"},
        {"AccXMeas", "0", "", "This shows the actual measurement from the accelerometer"},
        {"AccZCorrected", "0", "", "This shows the corrected accelerometer measurement"},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        ASSERT_NE(edit(f.field), nullptr);
        EXPECT_EQ(text(f.field), QString::fromUtf8(f.initial));
        EXPECT_EQ(edit(f.field)->placeholderText(), QString::fromUtf8(f.placeholder));
        EXPECT_EQ(edit(f.field)->toolTip(), QString::fromUtf8(f.hint));
    }
    EXPECT_TRUE(edit("AccYMeas")->isReadOnly());
    EXPECT_FALSE(edit("AccYOffsEdit")->isReadOnly());
    EXPECT_EQ(form.findChild<QGroupBox*>("TemperatureGroupBox")->title(), "Temperature");
    EXPECT_EQ(form.findChild<QGroupBox*>("AccGroupBox")->title(), "Accelerometers");
    EXPECT_EQ(form.findChild<QTimer*>("UpdateTimer")->interval(), 100);
    EXPECT_FALSE(form.findChild<QTimer*>("UpdateTimer")->isActive());
}

TEST_F(Calibrate, ShowReadsTheLoggerAndStartsLiveMode)
{
    Brevix_API::AccScaleY = 0.9; // replaced by the logger's record
    form.show();
    EXPECT_EQ(form.objectName(), "CalibrateForm");
    EXPECT_EQ(form.windowTitle(), "Set calibration values");
    EXPECT_EQ(form.findChild<QStatusBar*>("StatusBar1")->currentMessage(), "DeviceID=BRX-2417");
    EXPECT_EQ(form.DeviceID, "BRX-2417");
    EXPECT_EQ(text("AccXScaleEdit"), "1.000");
    EXPECT_EQ(text("AccYScaleEdit"), "1.000");
    EXPECT_EQ(text("AccZScaleEdit"), "1.000");
    EXPECT_EQ(text("AccXOffsEdit"), "0.50");
    EXPECT_EQ(text("AccYOffsEdit"), "0.00");
    EXPECT_EQ(text("AccZOffsEdit"), "0.00");
    EXPECT_EQ(text("TempOffsEdit"), "0.00");
    EXPECT_TRUE(Brevix_API::CommBusy);
    EXPECT_EQ(m_sim.mode(), Brevix_API::ModeLive);
    EXPECT_TRUE(form.findChild<QTimer*>("UpdateTimer")->isActive());

    QTRY_COMPARE_WITH_TIMEOUT(text("AccXMeas"), QString("0.981"), 3000);
    EXPECT_EQ(text("AccXCorrected"), "0.481");
    EXPECT_EQ(text("AccYMeas"), "-0.981");
    EXPECT_EQ(text("AccYCorrected"), "-0.981");
    EXPECT_EQ(text("AccZMeas"), "10.000");
    EXPECT_EQ(text("TempMeas"), "12.19");
    EXPECT_EQ(text("TempCorrected"), "12.19");

    // An accepted entry is used from the next frame on.
    enter("TempOffsEdit", "0.5");
    QTRY_COMPARE_WITH_TIMEOUT(text("TempCorrected"), QString("11.69"), 2000);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Calibrate, CallersIdAndInMemoryValuesWhenTheLoggerCannotTell)
{
    // The ID read gets no reply, and the calibration record is not valid.
    auto faults = m_sim.faults();
    faults.dropReplies = {1};
    m_sim.setFaults(faults);
    m_sim.writeEeprom(sim::eeprom::Calibration + 6, QByteArray::fromHex("FFFF"));
    Brevix_API::AccScaleX = 1.1;
    Brevix_API::TempOffset = -2.5;

    form.show();
    EXPECT_EQ(form.findChild<QStatusBar*>("StatusBar1")->currentMessage(), "DeviceID=CALLER-ID");
    EXPECT_EQ(text("AccXScaleEdit"), "1.100");
    EXPECT_EQ(text("TempOffsEdit"), "-2.50");
    EXPECT_EQ(text("AccXOffsEdit"), "0.00");
    form.reject();
}

struct EditCase
{
    const char* field;
    const char* text;
    double valueAfter;   // unused when rejected
    const char* message; // nullptr when accepted
    double* value;
};

TEST_F(Calibrate, FieldsAcceptOnlyTheirBounds)
{
    form.show();
    const EditCase cases[] = {
        {"AccXScaleEdit", "0.8", double(0.8f), nullptr, &Brevix_API::AccScaleX},
        {"AccYScaleEdit", "1.2", double(1.2f), nullptr, &Brevix_API::AccScaleY},
        {"AccZScaleEdit", "1.1", double(1.1f), nullptr, &Brevix_API::AccScaleZ},
        {"AccZScaleEdit", "1.21", 0, "Please enter a value between 0.80 and 1.20", &Brevix_API::AccScaleZ},
        {"AccXScaleEdit", "abc", 0, "Please enter a value between 0.80 and 1.20", &Brevix_API::AccScaleX},
        {"AccYScaleEdit", "", 0, "Please enter a value between 0.80 and 1.20", &Brevix_API::AccScaleY},
        {"AccXOffsEdit", "-10", -10.0, nullptr, &Brevix_API::AccOffsetX},
        {"AccYOffsEdit", "10.01", 0, "Please enter a value between -10.00 and 10.00", &Brevix_API::AccOffsetY},
        {"AccZOffsEdit", "0.1875", double(0.1875f), nullptr, &Brevix_API::AccOffsetZ},
        {"TempOffsEdit", "-32.76", double(-32.76f), nullptr, &Brevix_API::TempOffset},
        {"TempOffsEdit", "40", 0, "Please enter a value between -32.76 and 32.76", &Brevix_API::TempOffset},
        {"TempOffsEdit", "32.77", 0, "Please enter a value between -32.76 and 32.76", &Brevix_API::TempOffset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = '" + c.text + "'");
        messages.clear();
        const double before = *c.value;
        enter(c.field, QString::fromUtf8(c.text));
        EXPECT_TRUE(form.isVisible()); // Enter finishes the field, it does not press OK
        EXPECT_EQ(text(c.field), QString::fromUtf8(c.text));
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].caption, "Error");
            EXPECT_EQ(messages[0].text, QString::fromUtf8(c.message));
            EXPECT_EQ(messages[0].icon, QMessageBox::Critical);
            EXPECT_EQ(messages[0].buttons, QMessageBox::Ok);
            EXPECT_EQ(*c.value, before);
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(*c.value, c.valueAfter);
        }
    }
    EXPECT_EQ(requestsWith(WriteEepromCmd).size(), 0u);
    form.reject();
}

struct CloseCase
{
    const char* name;
    std::function<void(TCalibrateForm&)> close;
    int result;
    bool writes;
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class CalibrateClose : public Calibrate, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(CalibrateClose, LeavesLiveModeAndDrainsTheLink)
{
    const CloseCase& c = GetParam();
    const QByteArray recordBefore = m_sim.readEeprom(sim::eeprom::Calibration, 16);
    const int result = runModal([&] {
        enter("AccXScaleEdit", "1.1");
        enter("AccYOffsEdit", "1.25");
        enter("AccZOffsEdit", "-0.5");
        enter("TempOffsEdit", "12.34");
        // Close only once the stream is seen, so that frames are in flight at the close.
        QTRY_COMPARE_WITH_TIMEOUT(text("AccXCorrected"), QString("0.579"), 3000);
        c.close(form);
    });
    EXPECT_EQ(result, c.result);
    expectLinkReleased();

    // OK keeps the accepted entries in memory; every other way back puts the values the
    // dialog opened with (the logger's record) back, so no later download decodes with them.
    if (c.writes) {
        EXPECT_EQ(Brevix_API::AccScaleX, double(1.1f));
        EXPECT_EQ(Brevix_API::AccOffsetY, double(1.25f));
        EXPECT_EQ(Brevix_API::AccOffsetZ, -0.5);
        EXPECT_EQ(Brevix_API::TempOffset, double(12.34f));
    } else {
        EXPECT_EQ(Brevix_API::AccScaleX, 1.0);
        EXPECT_EQ(Brevix_API::AccOffsetX, 0.5);
        EXPECT_EQ(Brevix_API::AccOffsetY, 0.0);
        EXPECT_EQ(Brevix_API::AccOffsetZ, 0.0);
        EXPECT_EQ(Brevix_API::TempOffset, 0.0);
    }

    const QByteArray record = m_sim.readEeprom(sim::eeprom::Calibration, 16);
    if (c.writes) {
        // Words: scales 1100, 1000, 1000; validity 0; offsets 500, 1250, -500; temperature 12340.
        EXPECT_EQ(record.toHex().toStdString(), "4c04e803e8030000f401e2040cfe3430");
    } else {
        EXPECT_EQ(record, recordBefore);
        EXPECT_TRUE(requestsWith(WriteEepromCmd).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CalibrateClose,
    ::testing::Values(CloseCase{"OK", [](TCalibrateForm& f) { f.findChild<QPushButton*>("OKButton")->click(); },
                                QDialog::Accepted, true},
                      CloseCase{"Cancel", [](TCalibrateForm& f) { f.findChild<QPushButton*>("CancelButton")->click(); },
                                QDialog::Rejected, false},
                      CloseCase{"Escape", [](TCalibrateForm& f) { QTest::keyClick(&f, Qt::Key_Escape); },
                                QDialog::Rejected, false},
                      CloseCase{"CloseButton", [](TCalibrateForm& f) { f.close(); }, QDialog::Rejected, false}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(Calibrate, CloseRequestedWhileOpeningWaitsForTheShowSequence)
{
    // The show sequence lets events run during its exchanges; a close arriving there must
    // neither hang the modal loop nor skip the way back to Idle.
    QTimer::singleShot(0, &form, [&] { form.reject(); });
    bool returned = false;
    QTimer::singleShot(8000, &form, [&] {
        if (!returned) {
            ADD_FAILURE() << "modal loop did not end";
            QDialog* d = &form;
            d->QDialog::done(-1);
        }
    });
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    returned = true;
    expectLinkReleased();
}

TEST_F(Calibrate, CancelPutsBackWhatTheDialogOpenedWith)
{
    // Memory held other values before; the dialog opened with the logger's record.
    Brevix_API::AccOffsetX = -3.0;
    QString correctedWhileOpen;
    EXPECT_EQ(runModal([&] {
                  enter("AccXOffsEdit", "5.5");
                  // The live readout follows the accepted entry while the dialog is open.
                  QTRY_COMPARE_WITH_TIMEOUT(text("AccXCorrected"), QString("-4.519"), 3000);
                  correctedWhileOpen = text("AccXCorrected");
                  form.reject();
              }),
              QDialog::Rejected);
    EXPECT_EQ(correctedWhileOpen, "-4.519");
    EXPECT_EQ(Brevix_API::AccOffsetX, 0.5);
    EXPECT_TRUE(requestsWith(WriteEepromCmd).empty());
}

TEST_F(Calibrate, DialogDestroyedWithoutAnAnswerPutsBackWhatItOpenedWith)
{
    {
        TCalibrateForm other;
        other.show();
        other.findChild<QLineEdit*>("AccYScaleEdit")->setText("0.9");
        QTest::keyClick(other.findChild<QLineEdit*>("AccYScaleEdit"), Qt::Key_Return);
        EXPECT_EQ(Brevix_API::AccScaleY, double(0.9f));
    }
    EXPECT_EQ(Brevix_API::AccScaleY, 1.0);
    EXPECT_FALSE(Brevix_API::CommBusy);
}

} // namespace
