// Who is using the link: the activity guards, the busy flag that follows from them and the
// notifications the window derives its controls from.
#include <optional>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Brevix_API.h"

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
    ::testing::Values(KindCase{"Exchange", Activity::Exchange, true, false},
                      KindCase{"Poll", Activity::Poll, true, false},
                      KindCase{"Connect", Activity::Connect, false, true},
                      KindCase{"RecordControl", Activity::RecordControl, false, true},
                      KindCase{"Erase", Activity::Erase, false, true},
                      KindCase{"EraseWait", Activity::EraseWait, true, true},
                      KindCase{"Download", Activity::Download, false, true},
                      KindCase{"RawDump", Activity::RawDump, false, true},
                      KindCase{"MemoryTest", Activity::MemoryTest, false, true},
                      KindCase{"Reset", Activity::Reset, true, true},
                      KindCase{"Dialog", Activity::Dialog, false, true},
                      KindCase{"LiveMode", Activity::LiveMode, true, true},
                      KindCase{"MemoryCheck", Activity::MemoryCheck, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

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
