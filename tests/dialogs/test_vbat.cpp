/*
 * Tests the battery voltage dialog against a simulated logger. The fixture finds the form's two
 * fields and its timer by object name; the tests set a raw reading in the simulator, let the event
 * loop run and wait for the text that a timer tick puts in the field. Both fields start at "0"
 * while a read writes three decimals, so "0" and "0.000" tell an untouched field from one that was
 * read as zero.
 */
#include <optional>

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

#include "SimLink.h"
#include "UF_VBatTest.h"

namespace {

using kelvane::dialogs::FormatBatteryVolts;
using kelvane::dialogs::TVBatTestForm;
using kelvane::dialogs::testing::SimLinkTest;

constexpr std::uint8_t GetVBatCmd = 18;

struct VoltCase
{
    std::uint8_t raw;
    const char* text;
};

// The text is raw * 4.096 / 255 rounded to three decimals: 200 gives 3.2125..., shown as 3.213.
constexpr VoltCase VoltCases[] = {{0, "0.000"}, {1, "0.016"}, {128, "2.056"}, {200, "3.213"}, {255, "4.096"}};

TEST(FormatBatteryVolts, ReadingsToVolts)
{
    for (const auto& c : VoltCases)
        EXPECT_EQ(FormatBatteryVolts(c.raw).toStdString(), c.text) << int(c.raw);
}

class VBatTest : public SimLinkTest
{
protected:
    void SetUp() override
    {
        SimLinkTest::SetUp();
        vbat = form.findChild<QLineEdit*>("VBatEdit");
        elapsed = form.findChild<QLineEdit*>("TimeElapsedEdit");
        timer = form.findChild<QTimer*>("UpdateTimer");
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the
        // three pointers unchecked.
        ASSERT_TRUE(vbat && elapsed && timer);
    }

    TVBatTestForm form;
    QLineEdit* vbat = nullptr;
    QLineEdit* elapsed = nullptr;
    QTimer* timer = nullptr;
};

TEST_F(VBatTest, ShowsEveryReadingOfTheLogger)
{
    EXPECT_EQ(form.objectName(), "VBatTestForm");
    EXPECT_EQ(form.windowTitle(), "Test VBattery");
    EXPECT_EQ(vbat->text(), "0");
    EXPECT_EQ(elapsed->text(), "0");
    form.show();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 100);
    for (const auto& c : VoltCases) {
        m_sim.setBatteryRaw(c.raw);
        QTRY_COMPARE_WITH_TIMEOUT(vbat->text(), QString(c.text), 2000);
    }
    EXPECT_FALSE(Brevix_API::CommBusy);
    // Voltage reads only: no mode change or anything else.
    EXPECT_EQ(requestsWith(GetVBatCmd).size(), m_sim.requests().size());
}

TEST_F(VBatTest, ElapsedSecondsWithThreeDecimals)
{
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(elapsed->text().toDouble() >= 0.3, 3000);
    EXPECT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]{3}$").match(elapsed->text()).hasMatch());
    EXPECT_LT(elapsed->text().toDouble(), 2.0);
}

TEST_F(VBatTest, NoReplyShowsZero)
{
    m_sim.setBatteryRaw(200);
    form.show();
    // A good value must be on display first, so that the later 0.000 shows a failed read replacing
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(vbat->text(), QString("3.213"), 2000);
    auto faults = m_sim.faults();
    faults.silentAfter = 0;
    m_sim.setFaults(faults);
    m_sim.clearRequests();
    QTRY_COMPARE_WITH_TIMEOUT(vbat->text(), QString("0.000"), 3000);
}

TEST_F(VBatTest, SkipsReadsWhileBusyOrClosed)
{
    m_sim.setBatteryRaw(128);
    // The main window's status poll has the link.
    std::optional<Brevix_API::ActivityGuard> poll(std::in_place, Brevix_API::Activity::Poll);
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(elapsed->text().toDouble() >= 0.3, 3000);
    EXPECT_TRUE(requestsWith(GetVBatCmd).empty());
    EXPECT_EQ(vbat->text(), "0");
    // Ends the guard in the middle of the test, which is why it sits in an optional.
    poll.reset();
    QTRY_COMPARE_WITH_TIMEOUT(vbat->text(), QString("2.056"), 2000);

    // Without a port the time goes on and the last voltage stays.
    Brevix_API::DisconnectLogger();
    // 255 would show as 4.096, so an unchanged 2.056 proves that no read got through.
    m_sim.setBatteryRaw(255);
    const QString at = elapsed->text();
    QTRY_VERIFY_WITH_TIMEOUT(elapsed->text().toDouble() > at.toDouble() + 0.2, 2000);
    EXPECT_EQ(vbat->text(), "2.056");
}

TEST_F(VBatTest, ClosingStopsTheTimer)
{
    // Queued before exec, which blocks until the dialog closes.
    QTimer::singleShot(250, &form, &QDialog::reject);
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(Brevix_API::CommBusy);
}

} // namespace
