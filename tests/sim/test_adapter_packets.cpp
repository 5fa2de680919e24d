// The simulated USB-serial adapter against its promise, for many generated lines: every byte
// the logger sends reaches the program once and in order, in packets of at most 62 bytes, and
// no byte waits past its packet's timer. A twin line without the adapter, driven alike, tells
// when each byte came off the line.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "LoggerLine.h"

using namespace kelvane::sim;
using namespace std::chrono_literals;

namespace {

using TimePoint = LoggerLine::TimePoint;

struct Timed
{
    char byte;
    TimePoint at;
};

struct Generated
{
    LineOptions line;
    FaultOptions faults;
    std::vector<std::pair<TimePoint, QByteArray>> requests;
    std::vector<TimePoint> looks; ///< extra looks at odd moments
};

Generated Generate(std::mt19937_64& random, TimePoint t0)
{
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    Generated g;
    const int bauds[] = {0, 9600, 115200, 1000000};
    g.line.baud = bauds[pick(0, 3)];
    g.line.latencyMs = pick(0, 3);
    g.line.adapterLatencyMs = pick(0, 20);
    g.faults.noiseBytes = pick(0, 3) == 0 ? pick(1, 80) : 0;
    g.faults.noiseSeed = random() | 1U;
    g.faults.lateByMs = pick(1, 40);
    const int requests = pick(1, 12);
    TimePoint at = t0;
    for (int n = 1; n <= requests; ++n) {
        // Requests may follow each other before the replies are out.
        at += std::chrono::microseconds(pick(0, 30000));
        const bool block = pick(0, 1) == 1;
        g.requests.emplace_back(at, block ? buildFrame(3, QByteArray(1, char(pick(0, 20)))) : buildFrame(4));
        if (pick(0, 2) == 0) {
            // Bytes of any value, frame heads included, of any length around a packet's.
            QByteArray raw(pick(1, 200), Qt::Uninitialized);
            for (char& c : raw)
                c = char(pick(0, 255));
            g.faults.rawBefore[n] = raw;
        }
        if (pick(0, 5) == 0)
            g.faults.lateReplies.insert(n);
    }
    for (int i = pick(0, 30); i > 0; --i)
        g.looks.push_back(t0 + std::chrono::microseconds(pick(0, 400000)));
    std::sort(g.looks.begin(), g.looks.end());
    return g;
}

TEST(AdapterPackets, GeneratedLinesKeepEveryByteInOrderAndOnTime)
{
    constexpr int Runs = 300;
    for (int run = 0; run < Runs; ++run) {
        std::mt19937_64 random(0x5EED0000ULL + std::uint64_t(run));
        const TimePoint t0 = TimePoint{} + 1h;
        const Generated g = Generate(random, t0);
        SCOPED_TRACE("run " + std::to_string(run) + ", baud " + std::to_string(g.line.baud) + ", adapter latency "
                     + std::to_string(g.line.adapterLatencyMs) + " ms");

        LoggerLine adapter;
        LoggerLine wire; // the same line without the adapter: when each byte came off it
        LineOptions plain = g.line;
        plain.adapterLatencyMs = -1;
        adapter.setLine(g.line);
        wire.setLine(plain);
        adapter.setFaults(g.faults);
        wire.setFaults(g.faults);

        std::vector<Timed> arrived;
        std::vector<Timed> delivered;
        std::size_t nextRequest = 0;
        std::size_t nextLook = 0;
        TimePoint now = t0;
        int looks = 0;
        for (; looks < 200000; ++looks) {
            // Both lines are looked at whenever either has something to do, so each byte's
            // time is the moment it happened, and at odd moments in between.
            std::optional<TimePoint> next;
            const auto consider = [&](std::optional<TimePoint> t) {
                if (t && (!next || *t < *next))
                    next = std::max(*t, now);
            };
            consider(adapter.nextEvent(now));
            consider(wire.nextEvent(now));
            if (nextRequest < g.requests.size())
                consider(g.requests[nextRequest].first);
            if (nextLook < g.looks.size())
                consider(g.looks[nextLook]);
            if (!next)
                break;
            now = *next;
            while (nextRequest < g.requests.size() && g.requests[nextRequest].first <= now) {
                const QByteArray& frame = g.requests[nextRequest++].second;
                adapter.received(frame.constData(), frame.size(), now);
                wire.received(frame.constData(), frame.size(), now);
            }
            while (nextLook < g.looks.size() && g.looks[nextLook] <= now)
                ++nextLook;
            adapter.step(now);
            wire.step(now);
            for (const char c : wire.takeDue(now))
                arrived.push_back({c, now});
            for (const char c : adapter.takeDue(now))
                delivered.push_back({c, now});
            // A full packet never waits.
            ASSERT_LT(arrived.size() - std::min(arrived.size(), delivered.size()), std::size_t(AdapterPacketBytes))
                << "at look " << looks;
        }
        ASSERT_LT(looks, 200000) << "the lines never fell quiet";
        EXPECT_FALSE(adapter.outputPending());

        // In order, none lost, none twice.
        ASSERT_EQ(delivered.size(), arrived.size());
        for (std::size_t i = 0; i < arrived.size(); ++i)
            ASSERT_EQ(delivered[i].byte, arrived[i].byte) << "byte " << i;

        // A byte joins the packet being filled when that packet is still held as the byte
        // comes, has room and its timer has not run out; else it begins the next. A packet
        // goes whole, by its first byte's time plus the latency.
        const auto latency = std::chrono::milliseconds(g.line.adapterLatencyMs);
        const auto ns = [t0](TimePoint t) { return std::int64_t((t - t0).count()); };
        std::size_t first = 0; // the first byte of the packet being filled
        for (std::size_t i = 0; i < arrived.size(); ++i) {
            ASSERT_GE(ns(delivered[i].at), ns(arrived[i].at)) << "byte " << i << " went before it came";
            const bool held = first < i && delivered[first].at >= arrived[i].at && i - first < AdapterPacketBytes
                              && arrived[i].at <= arrived[first].at + latency;
            if (!held)
                first = i;
            ASSERT_LE(ns(delivered[i].at), ns(arrived[first].at + latency))
                << "byte " << i << " waited past its packet's timer";
            if (held) {
                ASSERT_EQ(ns(delivered[i].at), ns(delivered[first].at)) << "byte " << i << " left its packet";
            }
        }
    }
}

} // namespace
