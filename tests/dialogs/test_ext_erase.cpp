#include <optional>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include "SimLink.h"
#include "UF_ExtErase.h"

namespace {

using kelvane::dialogs::TExtEraseForm;
using kelvane::dialogs::testing::SimLinkTest;

constexpr std::uint8_t EraseExtMemoryCmd = 13;
constexpr std::uint8_t GetExtMemoryStatusCmd = 14;

class ExtErase : public SimLinkTest
{
protected:
    void SetUp() override
    {
        SimLinkTest::SetUp();
        auto timing = m_sim.timing();
        timing.chipEraseMs = 1800;
        m_sim.setTiming(timing);
        form.show();
        status = form.findChild<QLineEdit*>("ExtStatus");
        elapsed = form.findChild<QLineEdit*>("TimeElapsedEdit");
        timer = form.findChild<QTimer*>("ElapsedTimer");
        ASSERT_TRUE(status && elapsed && timer);
        QObject::connect(status, &QLineEdit::textChanged, [this](const QString& t) { shown.push_back(t); });
    }

    void clickErase() { form.findChild<QPushButton*>("EraseButton")->click(); }

    TExtEraseForm form;
    QLineEdit* status = nullptr;
    QLineEdit* elapsed = nullptr;
    QTimer* timer = nullptr;
    QStringList shown;
};

TEST_F(ExtErase, IdleUntilEraseIsPressed)
{
    EXPECT_EQ(form.objectName(), "ExtEraseForm");
    EXPECT_EQ(form.windowTitle(), "External memory");
    EXPECT_EQ(elapsed->text(), "0");
    EXPECT_EQ(status->text(), "0");
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_TRUE(m_sim.requests().empty());
}

TEST_F(ExtErase, ErasesWholeChipAndPollsUntilDone)
{
    clickErase();
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(Brevix_API::CommBusy);
    const auto erase = requestsWith(EraseExtMemoryCmd);
    ASSERT_EQ(erase.size(), 1u);
    EXPECT_EQ(erase[0].payload, QByteArray::fromHex("0000000003"));

    // A second press while the poll runs starts nothing.
    clickErase();
    EXPECT_EQ(requestsWith(EraseExtMemoryCmd).size(), 1u);

    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Done"), 6000);
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(m_sim.chipBusy());
    EXPECT_FALSE(Brevix_API::CommBusy);
    // The chip reports busy as 3 (busy and write-enable bits) before it is ready.
    ASSERT_GE(shown.size(), 2);
    EXPECT_TRUE(shown.contains("3"));
    EXPECT_EQ(shown.at(shown.size() - 2), "0"); // the status byte, then "Done" in the same tick
    EXPECT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]$").match(elapsed->text()).hasMatch());
    EXPECT_GE(elapsed->text().toDouble(), 1.5);

    // The elapsed time stays where it stopped.
    const QString frozen = elapsed->text();
    const int polls = int(requestsWith(GetExtMemoryStatusCmd).size());
    QTest::qWait(700);
    EXPECT_EQ(elapsed->text(), frozen);
    EXPECT_EQ(int(requestsWith(GetExtMemoryStatusCmd).size()), polls);

    // Erase can be pressed again and starts a new erase.
    clickErase();
    EXPECT_EQ(requestsWith(EraseExtMemoryCmd).size(), 2u);
    EXPECT_TRUE(timer->isActive());
}

TEST_F(ExtErase, RefusedEraseShowsItsReasonAndNeverDone)
{
    auto faults = m_sim.faults();
    faults.nackCommand = EraseExtMemoryCmd;
    m_sim.setFaults(faults);

    clickErase();
    const QString reason = Brevix_API::ErrorCodeToText(-964) + QStringLiteral(" (-964)");
    EXPECT_EQ(status->text(), QStringLiteral("Not erased: ") + reason);
    EXPECT_EQ(form.refusal(), reason);
    // Nothing to watch: a chip that is not erasing would read as "Done" on the first poll.
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(requestsWith(GetExtMemoryStatusCmd).empty());
    EXPECT_FALSE(shown.contains("Done"));
    EXPECT_FALSE(Brevix_API::CommBusy);

    // Pressed again once the logger takes the command: the erase runs as usual.
    faults.nackCommand = -1;
    m_sim.setFaults(faults);
    clickErase();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(form.refusal(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Done"), 6000);
}

TEST_F(ExtErase, FailedStatusReadIsShownAndPollingGoesOn)
{
    // Request 1 is the erase; the reply to the first status poll gets lost.
    auto faults = m_sim.faults();
    faults.dropReplies = {2};
    m_sim.setFaults(faults);

    clickErase();
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains("Read failed (-963)"), 4000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(shown.contains("Done"));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Done"), 6000);
    EXPECT_FALSE(m_sim.chipBusy());
}

TEST_F(ExtErase, PollSkippedWhileLinkBusy)
{
    clickErase();
    // The main window's status poll has the link.
    std::optional<Brevix_API::ActivityGuard> poll(std::in_place, Brevix_API::Activity::Poll);
    const int polls = int(requestsWith(GetExtMemoryStatusCmd).size());
    const QString before = elapsed->text();
    QTRY_VERIFY_WITH_TIMEOUT(elapsed->text() != before && elapsed->text() != "0", 2000);
    QTest::qWait(600);
    EXPECT_EQ(int(requestsWith(GetExtMemoryStatusCmd).size()), polls);
    EXPECT_TRUE(Brevix_API::CommBusy);
    poll.reset();
    QTRY_VERIFY_WITH_TIMEOUT(int(requestsWith(GetExtMemoryStatusCmd).size()) > polls, 2000);
}

TEST_F(ExtErase, CancelStopsWatchingButNotTheChip)
{
    clickErase();
    QPushButton* cancel = form.findChild<QPushButton*>("CancelButton");
    QTimer::singleShot(0, cancel, &QPushButton::click);
    form.hide();
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(m_sim.chipBusy());
}

} // namespace
