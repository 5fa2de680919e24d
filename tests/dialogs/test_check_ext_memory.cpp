#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "SimLink.h"
#include "UF_CheckExtMemory.h"

namespace {

using kelvane::dialogs::TCheckExtMemoryForm;
using kelvane::dialogs::testing::SimLinkTest;

constexpr std::uint8_t StartExtMemoryCheckCmd = 20;

class CheckExtMemory : public SimLinkTest
{
protected:
    CheckExtMemory()
        : SimLinkTest(kelvane::sim::Scenario::Blank)
    {
    }

    void SetUp() override
    {
        SimLinkTest::SetUp();
        auto timing = m_sim.timing();
        timing.memoryCheckMs = 700;
        m_sim.setTiming(timing);
        // The check stops at the first byte that is not erased.
        m_sim.writeFlash(0x123456, QByteArray(1, '\0'));
        log = form.findChild<QPlainTextEdit*>("LogOutput");
        elapsed = form.findChild<QLineEdit*>("TimeElapsedEdit");
        timer = form.findChild<QTimer*>("ElapsedTimer");
        ASSERT_TRUE(log && elapsed && timer);
    }

    QStringList lines() const
    {
        const QString text = log->toPlainText();
        return text.isEmpty() ? QStringList{} : text.split('\n');
    }

    TCheckExtMemoryForm form;
    QPlainTextEdit* log = nullptr;
    QLineEdit* elapsed = nullptr;
    QTimer* timer = nullptr;
};

TEST_F(CheckExtMemory, ShowsTheResultLinesThenStops)
{
    EXPECT_EQ(form.objectName(), "CheckExtMemoryForm");
    EXPECT_EQ(form.windowTitle(), "Check external memory");
    form.show();
    EXPECT_TRUE(Brevix_API::CommBusy);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 100);
    ASSERT_TRUE(m_sim.waitForRequests(1, 2000));
    ASSERT_EQ(requestsWith(StartExtMemoryCheckCmd).size(), 1u);

    QTRY_VERIFY_WITH_TIMEOUT(form.finished(), 5000);
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 3) << log->toPlainText().toStdString();
    EXPECT_EQ(l[0], "Done checking ExtMemory");
    EXPECT_EQ(l[1], "Final address=$123456");
    EXPECT_EQ(l[2], "Total time=" + elapsed->text() + " [s]");
    EXPECT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]{3}$").match(elapsed->text()).hasMatch());
    EXPECT_GE(elapsed->text().toDouble(), 0.3);
    EXPECT_TRUE(Brevix_API::CommBusy); // held until the window closes

    // Further ticks add nothing and the elapsed time stays frozen.
    const QString frozen = elapsed->text();
    QTest::qWait(400);
    EXPECT_EQ(lines().size(), 3);
    EXPECT_EQ(elapsed->text(), frozen);

    form.close();
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(Brevix_API::CommBusy);
}

TEST_F(CheckExtMemory, AFrameOfAnotherCommandIsNoResult)
{
    // A frame of one data byte (a battery reply) comes in front of the check's result: it is
    // no answer to the check, and the wait goes on to the result behind it.
    m_sim.clearRequests();
    kelvane::sim::FaultOptions faults;
    faults.strayDataBefore = {1};
    m_sim.setFaults(faults);

    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(form.finished(), 5000);
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 3) << log->toPlainText().toStdString();
    EXPECT_EQ(l[0], "Done checking ExtMemory");
    EXPECT_EQ(l[1], "Final address=$123456");
}

TEST_F(CheckExtMemory, ClosedPortIsReportedOnEveryTick)
{
    Brevix_API::DisconnectLogger();
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(lines().size() >= 3, 2000);
    for (const QString& line : lines())
        EXPECT_EQ(line, "Error receiving waitResult-1000");
    EXPECT_FALSE(form.finished());
}

TEST_F(CheckExtMemory, AbortStopsWaitingAndReleasesTheLink)
{
    QPushButton* abort = form.findChild<QPushButton*>("AbortButton");
    QTimer::singleShot(300, abort, &QPushButton::click);
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    EXPECT_EQ(lines().value(lines().size() - 1), "Aborting");
    EXPECT_FALSE(form.finished());
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(Brevix_API::CommBusy);
}

TEST_F(CheckExtMemory, AbortWhileTheCheckIsBeingSentStillCloses)
{
    // Sending the start command lets events run; an Abort there must end the modal loop.
    QPushButton* abort = form.findChild<QPushButton*>("AbortButton");
    QTimer::singleShot(0, abort, &QPushButton::click);
    bool returned = false;
    QTimer::singleShot(5000, &form, [&] {
        if (!returned) {
            ADD_FAILURE() << "modal loop did not end";
            QDialog* d = &form;
            d->QDialog::done(-1);
        }
    });
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    returned = true;
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(Brevix_API::CommBusy);
    EXPECT_EQ(lines().value(0), "Aborting");
    ASSERT_TRUE(m_sim.waitForRequests(1, 2000));
    EXPECT_EQ(requestsWith(StartExtMemoryCheckCmd).size(), 1u);
}

TEST_F(CheckExtMemory, TestButtonDoesNothing)
{
    form.show();
    form.findChild<QPushButton*>("TestButton")->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(lines().isEmpty());
    ASSERT_TRUE(m_sim.waitForRequests(1, 2000));
    EXPECT_EQ(requestsWith(StartExtMemoryCheckCmd).size(), 1u);
    EXPECT_EQ(m_sim.requests().size(), 1u);
}

} // namespace
