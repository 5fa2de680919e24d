// The simulated USB-serial adapter: what reaches the program, and when, for a block reply.
#include <gtest/gtest.h>

#include "LoggerLine.h"

using namespace kelvane::sim;
using namespace std::chrono_literals;

namespace {

constexpr int BlockReplyBytes = 64 + 4;

struct AdapterCase
{
    const char* name;
    int baud;             // 0: unpaced
    int adapterLatencyMs; // -1: no adapter
    // What has reached the program at each look, in microseconds after the request went in.
    std::vector<std::pair<int, int>> bytesBy;
};

class AdapterTiming : public ::testing::TestWithParam<AdapterCase>
{
};

TEST_P(AdapterTiming, BlockReplyArrivesInPacketsAndTheLastWaitsForTheTimer)
{
    const AdapterCase& c = GetParam();
    LoggerLine line;
    line.setLine(LineOptions{c.baud, 0, c.adapterLatencyMs});
    const LoggerLine::TimePoint t0 = LoggerLine::TimePoint{} + 1h;
    const QByteArray request = buildFrame(3, QByteArray(1, char(1)));
    line.received(request.constData(), request.size(), t0);
    line.step(t0);

    int got = 0;
    for (const auto& [us, expected] : c.bytesBy) {
        const auto now = t0 + std::chrono::microseconds(us);
        line.step(now);
        got += int(line.takeDue(now).size());
        EXPECT_EQ(got, expected) << "at " << us << " us";
    }
    EXPECT_FALSE(line.outputPending());
}

// At 115200 baud a byte takes 86.8 us. The 5-byte request is in at 434 us; reply byte k
// arrives at 434 + 86.8 k us: byte 1 at 521, byte 12 at 1476, byte 62 at 5816, byte 63 at
// 5903, byte 68 at 6337. A packet goes when it is full or its timer, started by its first
// byte, runs out.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterTiming,
    ::testing::Values(
        AdapterCase{"NoAdapterPaced", 115200, -1, {{5850, 62}, {6350, BlockReplyBytes}}},
        AdapterCase{"Latency0Paced", 115200, 0, {{5850, 62}, {6350, BlockReplyBytes}}},
        // The packet begun by byte 1 goes at 1521 us with 12 bytes; the last, begun by byte 61 at
        // 5729 us, at 6729 us.
        AdapterCase{"Latency1Paced", 115200, 1, {{1500, 0}, {1530, 12}, {6700, 60}, {6750, BlockReplyBytes}}},
        // The first 62 bytes fill a packet; the last 6 wait until 21903 us.
        AdapterCase{"Latency16Paced", 115200, 16, {{5800, 0}, {5850, 62}, {21850, 62}, {21950, BlockReplyBytes}}},
        AdapterCase{"Latency16Unpaced", 0, 16, {{0, 62}, {15900, 62}, {16000, BlockReplyBytes}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterTiming, NextEventIsTheTimerOfTheHeldPacket)
{
    LoggerLine line;
    line.setLine(LineOptions{0, 0, 16});
    const LoggerLine::TimePoint t0 = LoggerLine::TimePoint{} + 1h;
    const QByteArray request = buildFrame(4);
    line.received(request.constData(), request.size(), t0);
    line.step(t0);
    EXPECT_TRUE(line.takeDue(t0).isEmpty());
    const auto next = line.nextEvent(t0);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, t0 + 16ms);
    EXPECT_EQ(line.takeDue(*next).size(), 5);
}

} // namespace
