// Recovering from failed block fetches: after a failure the blocks before it are read again
// from the first, checked against the first reading, and the failed block fetched again.
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BlockRecovery.h"

namespace {

namespace api = Brevix_API;

QByteArray Memory(int blocks)
{
    QByteArray memory;
    for (int i = 0; i < blocks * 64; ++i)
        memory.append(static_cast<char>((i * 7 + i / 64) & 0xFF));
    return memory;
}

/// A logger's block pointer over `memory`, whose fetches numbered in `failing` (from 1) fail,
/// and whose memory reads differently from fetch `changeAt` on (0: never).
struct ScriptedLogger
{
    ScriptedLogger(QByteArray memory, std::set<int> failing, int changeAt = 0)
        : memory(std::move(memory))
        , failing(std::move(failing))
        , changeAt(changeAt)
    {
    }

    QByteArray memory;
    std::set<int> failing;
    int changeAt = 0;
    int calls = 0;
    std::vector<std::uint8_t> kinds;
    qsizetype pointer = 0;

    int read(std::uint8_t kind, QByteArray& block)
    {
        ++calls;
        kinds.push_back(kind);
        if (kind == 1)
            pointer = 0;
        // The logger moved on even when its reply was lost.
        block = memory.mid(pointer, 64);
        pointer += 64;
        if (changeAt > 0 && calls >= changeAt)
            block[0] = static_cast<char>(block[0] ^ 0x01);
        if (failing.count(calls)) {
            block.clear();
            return -998;
        }
        return 0;
    }
};

struct RecoveryCase
{
    const char* name;
    std::set<int> failing;
    int changeAt;
    bool whole; ///< every block read and equal to memory
    int recoveries;
    bool mismatch;
};

class Recovery : public ::testing::TestWithParam<RecoveryCase>
{
};

TEST_P(Recovery, ReadsTheMemoryWholeOrSaysWhyNot)
{
    const RecoveryCase& c = GetParam();
    ScriptedLogger logger{Memory(10), c.failing, c.changeAt};
    std::vector<std::pair<int, int>> notices;
    int flushes = 0;
    api::RecoveryHooks hooks;
    hooks.recovering = [&](int block, int k) { notices.emplace_back(block, k); };
    hooks.flush = [&] { ++flushes; };
    api::RecoveringBlockReader reader([&](std::uint8_t kind, QByteArray& b) { return logger.read(kind, b); }, hooks);

    QByteArray read;
    int failed = 0;
    for (int i = 0; i < 10; ++i) {
        QByteArray block;
        if (reader(i == 0 ? 1 : 0, block) != 0) {
            failed = 1;
            break;
        }
        read += block;
    }
    EXPECT_EQ(failed == 0, c.whole);
    EXPECT_EQ(read, logger.memory.left(read.size())) << "only blocks the logger holds, in order";
    EXPECT_EQ(reader.recoveries(), c.recoveries);
    EXPECT_EQ(reader.mismatch(), c.mismatch);
    EXPECT_EQ(flushes, c.recoveries);
    ASSERT_EQ(static_cast<int>(notices.size()), c.recoveries);
    for (int k = 0; k < c.recoveries; ++k)
        EXPECT_EQ(notices[static_cast<std::size_t>(k)].second, k + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Recovery,
                         ::testing::Values(RecoveryCase{"clean", {}, 0, true, 0, false},
                                           RecoveryCase{"first_block", {1}, 0, true, 1, false},
                                           RecoveryCase{"fifth_block", {5}, 0, true, 1, false},
                                           RecoveryCase{"last_block", {10}, 0, true, 1, false},
                                           // A fetch failing while the blocks are read again is one more recovery.
                                           RecoveryCase{"during_the_rereading", {5, 7}, 0, true, 2, false},
                                           RecoveryCase{"three_apart", {3, 8, 14}, 0, true, 3, false},
                                           RecoveryCase{"a_fourth_fault_ends_it", {3, 6, 9, 12}, 0, false, 3, false},
                                           // The memory reads differently the second time: nothing after it can be trusted.
                                           RecoveryCase{"block_read_again_differs", {5}, 6, false, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryRequests, ReadAgainFromTheFirstBlockUpToTheFailedOne)
{
    ScriptedLogger logger{Memory(6), {4}};
    api::RecoveringBlockReader reader([&](std::uint8_t kind, QByteArray& b) { return logger.read(kind, b); }, {});
    QByteArray block;
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(reader(i == 0 ? 1 : 0, block), 0);
    // 1 0 0 [0 failed] 1 0 0 [0 again] 0 0
    EXPECT_EQ(logger.kinds, (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(RecoveryRequests, TheRecordingsLastBlockIsOnlyFetchedAgain)
{
    ScriptedLogger logger{Memory(6), {3}};
    api::RecoveringBlockReader reader([&](std::uint8_t kind, QByteArray& b) { return logger.read(kind, b); }, {});
    QByteArray block;
    ASSERT_EQ(reader(1, block), 0);
    ASSERT_EQ(reader(0, block), 0);
    ASSERT_EQ(reader(2, block), 0);
    EXPECT_EQ(logger.kinds, (std::vector<std::uint8_t>{1, 0, 2, 2}));
    EXPECT_EQ(reader.recoveries(), 1);
}

// A cancel or a lost line ends a recovery at once: the reading again is no reason to wait.
TEST(RecoveryRequests, CancelAndALostLineStopTheRecovery)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "line lost");
        ScriptedLogger logger{Memory(200), {150}};
        bool stop = false;
        api::RecoveryHooks hooks;
        hooks.idle = [&] {
            if (logger.calls > 160)
                stop = true;
        };
        if (cancel)
            hooks.cancelled = [&] { return stop; };
        else
            hooks.lineLost = [&] { return stop; };
        api::RecoveringBlockReader reader([&](std::uint8_t kind, QByteArray& b) { return logger.read(kind, b); }, hooks);
        QByteArray block;
        int i = 0;
        for (; i < 200; ++i) {
            if (reader(i == 0 ? 1 : 0, block) != 0)
                break;
        }
        EXPECT_EQ(i, 149);
        EXPECT_LE(logger.calls, 162) << "no block read after the stop";
    }
}

TEST(RecoveryText, CountsBlocksFromOne)
{
    EXPECT_EQ(api::RecoveryText(0, 1), QStringLiteral("re-reading to block 1 (recovery 1 of 3)"));
    EXPECT_EQ(api::RecoveryText(4095, 3), QStringLiteral("re-reading to block 4096 (recovery 3 of 3)"));
}

} // namespace
