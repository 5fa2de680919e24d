// Who is using the link: the activity guards, the busy flag that follows from them and the
// notifications the window derives its controls from.
#include <memory>
#include <optional>
#include <vector>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Brevix_API.h"
#include "ProgramClosing.h"

namespace api = Brevix_API;
using api::Activity;
using api::ActivityGuard;
using api::LinkActivity;

namespace {

struct KindCase
{
    const char* name;
    Activity kind;
    bool holdsLink;
    bool isOperation;
};

class ActivityKindTest : public ::testing::TestWithParam<KindCase>
{
};

TEST_P(ActivityKindTest, BusyFlagAndOperationFollowTheGuard)
{
    const KindCase& c = GetParam();
    LinkActivity& activity = LinkActivity::instance();
    ASSERT_FALSE(activity.anyRunning());
    ASSERT_FALSE(api::CommBusy);
    QSignalSpy operations(&activity, &LinkActivity::operationsChanged);
    QSignalSpy idle(&activity, &LinkActivity::idle);
    {
        const ActivityGuard guard(c.kind);
        EXPECT_TRUE(activity.running(c.kind));
        EXPECT_TRUE(activity.anyRunning());
        EXPECT_EQ(api::CommBusy, c.holdsLink);
        EXPECT_EQ(activity.operationRunning(), c.isOperation);
        EXPECT_EQ(idle.count(), 0);
    }
    EXPECT_FALSE(activity.running(c.kind));
    EXPECT_FALSE(api::CommBusy);
    EXPECT_FALSE(activity.operationRunning());
    EXPECT_EQ(operations.count(), c.isOperation ? 2 : 0);
    EXPECT_EQ(idle.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ActivityKindTest,
    ::testing::Values(
        KindCase{"Exchange", Activity::Exchange, true, false}, KindCase{"Poll", Activity::Poll, true, false},
        KindCase{"Connect", Activity::Connect, false, true},
        KindCase{"RecordControl", Activity::RecordControl, false, true}, KindCase{"Erase", Activity::Erase, false, true},
        KindCase{"EraseWait", Activity::EraseWait, true, true}, KindCase{"Download", Activity::Download, false, true},
        KindCase{"RawDump", Activity::RawDump, false, true}, KindCase{"MemoryTest", Activity::MemoryTest, false, true},
        KindCase{"Reset", Activity::Reset, true, true}, KindCase{"Dialog", Activity::Dialog, false, true},
        KindCase{"LiveMode", Activity::LiveMode, true, true}, KindCase{"MemoryCheck", Activity::MemoryCheck, true, true},
        KindCase{"FileItem", Activity::FileItem, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what may start while what runs ----

struct StartCase
{
    const char* name;
    std::vector<Activity> running; ///< outermost first
    Activity starting;
    bool mayStart;
};

class MayStartTest : public ::testing::TestWithParam<StartCase>
{
};

TEST_P(MayStartTest, FollowsWhatRuns)
{
    const StartCase& c = GetParam();
    std::vector<std::unique_ptr<ActivityGuard>> guards;
    for (const Activity kind : c.running)
        guards.push_back(std::make_unique<ActivityGuard>(kind));
    EXPECT_EQ(LinkActivity::instance().mayStart(c.starting), c.mayStart);
    // A program that is closing starts nothing, whatever runs.
    kelvane::platform::SetProgramClosing(true);
    EXPECT_FALSE(LinkActivity::instance().mayStart(c.starting));
    kelvane::platform::SetProgramClosing(false);
}

const Activity kOperations[] = {Activity::Connect,  Activity::RecordControl, Activity::Erase,
                                Activity::Download, Activity::RawDump,       Activity::MemoryTest,
                                Activity::Reset,    Activity::Dialog,        Activity::FileItem};

std::vector<StartCase> startCases()
{
    std::vector<StartCase> cases;
    // Nothing runs: anything may start.
    for (const Activity kind : kOperations)
        cases.push_back({"idle", {}, kind, true});
    cases.push_back({"idle", {}, Activity::Poll, true});
    // Inside a poll's exchange (its pause lets clicks through) no operation starts, nor a
    // second poll or a dialog's timer.
    for (const Activity kind : kOperations) {
        cases.push_back({"inPoll", {Activity::Poll}, kind, false});
        cases.push_back({"inExchange", {Activity::Exchange}, kind, false});
        cases.push_back({"inDownload", {Activity::Download}, kind, false});
        cases.push_back({"inDialog", {Activity::Dialog}, kind, false});
    }
    cases.push_back({"inPoll", {Activity::Poll}, Activity::Poll, false});
    cases.push_back({"inPoll", {Activity::Poll}, Activity::Exchange, false});
    // The status poll goes on between a download's exchanges, never inside one of them.
    cases.push_back({"inDownload", {Activity::Download}, Activity::Poll, true});
    cases.push_back({"inDownloadExchange", {Activity::Download, Activity::Exchange}, Activity::Poll, false});
    // A dialog's timer takes its turn between the exchanges of its dialog.
    cases.push_back({"inDialog", {Activity::Dialog}, Activity::Exchange, true});
    cases.push_back({"inDialogExchange", {Activity::Dialog, Activity::Exchange}, Activity::Exchange, false});
    // An activity that holds the link for itself goes on with its next step unless someone
    // else is in the middle of an exchange.
    for (const Activity kind : {Activity::LiveMode, Activity::MemoryCheck, Activity::EraseWait}) {
        cases.push_back({"ownHold", {Activity::Dialog, kind}, kind, true});
        cases.push_back({"ownHoldInExchange", {Activity::Dialog, kind, Activity::Exchange}, kind, false});
        cases.push_back({"ownHoldPolls", {Activity::Dialog, kind}, Activity::Poll, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rule, MayStartTest, ::testing::ValuesIn(startCases()), [](const auto& info) {
    return std::string(info.param.name) + "_" + std::to_string(info.index);
});

TEST(LinkActivityTest, AnExchangeEndingInsideALongerHoldLeavesTheLinkHeld)
{
    // What a hand-set flag got wrong: the inner exchange cleared it under the outer hold.
    std::optional<ActivityGuard> live(std::in_place, Activity::LiveMode);
    ASSERT_TRUE(api::CommBusy);
    (void)api::busy([] { return 0; });
    EXPECT_TRUE(api::CommBusy);
    {
        const ActivityGuard nested(Activity::Poll);
    }
    EXPECT_TRUE(api::CommBusy);
    live.reset();
    EXPECT_FALSE(api::CommBusy);
}

TEST(LinkActivityTest, ExchangesInsideADownloadLeaveTheFlagClearBetweenThem)
{
    const ActivityGuard download(Activity::Download);
    EXPECT_FALSE(api::CommBusy) << "the status poll runs between the samples of a download";
    bool inside = false;
    (void)api::busy([&inside] {
        inside = api::CommBusy;
        return 0;
    });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(api::CommBusy);
    EXPECT_TRUE(LinkActivity::instance().operationRunning());
}

TEST(LinkActivityTest, ReleaseEndsOnceAndTheDestructorDoesNothingMore)
{
    QSignalSpy idle(&LinkActivity::instance(), &LinkActivity::idle);
    ActivityGuard guard(Activity::Reset);
    guard.release();
    EXPECT_FALSE(guard.held());
    EXPECT_FALSE(api::CommBusy);
    guard.release();
    EXPECT_EQ(idle.count(), 1);
    EXPECT_FALSE(LinkActivity::instance().anyRunning());
}

TEST(LinkActivityTest, ExchangesDoNotNotifyTheWindow)
{
    QSignalSpy operations(&LinkActivity::instance(), &LinkActivity::operationsChanged);
    const ActivityGuard download(Activity::Download);
    for (int i = 0; i < 100; ++i)
        (void)api::busy([] { return 0; });
    EXPECT_EQ(operations.count(), 1);
}

} // namespace
