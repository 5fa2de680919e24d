#pragma once

// A port opened by the protocol to a scripted peer: in memory (LinkTest, the default: waits
// cost no real time) or on the slave side of a real pseudo-terminal (PtyLinkTest).

#include <chrono>
#include <functional>
#include <thread>

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "Brevix_API.h"
#include "MemoryPeer.h"
#ifdef KELVANE_TEST_PTY
#include "PtyPeer.h"
#endif

namespace kelvane::test {

inline void ResetCalibration()
{
    Brevix_API::AccScaleX = Brevix_API::AccScaleY = Brevix_API::AccScaleZ = 1.0;
    Brevix_API::AccOffsetX = Brevix_API::AccOffsetY = Brevix_API::AccOffsetZ = 0.0;
    Brevix_API::TempOffset = 0.0;
}

inline std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// Milliseconds passed on a peer's clock: real time on a pseudo-terminal, the line's virtual
/// time in memory. Time-outs are checked by it, not speed.
class Stopwatch
{
public:
    Stopwatch()
        : m_now(&SteadyMs)
        , m_start(m_now())
    {
    }
    explicit Stopwatch(std::function<std::int64_t()> now)
        : m_now(std::move(now))
        , m_start(m_now())
    {
    }
    qint64 ms() const { return m_now() - m_start; }

private:
    std::function<std::int64_t()> m_now;
    std::int64_t m_start;
};

#ifdef KELVANE_TEST_PTY
inline std::int64_t PeerNowMs(const PtyPeer&)
{
    return SteadyMs();
}
#endif

inline std::int64_t PeerNowMs(const MemoryPeer& peer)
{
    return peer.nowMs();
}

template <class Peer>
class LinkTestOn : public ::testing::Test
{
public:
    void SetUp() override
    {
        ResetCalibration();
        ASSERT_EQ(Brevix_API::OpenComPort(m_peer.portName(), 115200), 0);
        ASSERT_TRUE(Brevix_API::PortOpen);
    }

    void TearDown() override
    {
        (void)Brevix_API::CloseComPort();
        Brevix_API::ComPort = QString();
        ResetCalibration();
    }

    /// Every byte the peer has received once the port's writes have reached it: sends a
    /// fence frame on a fresh exchange and waits for it, so that "nothing was sent" can be
    /// told without a fixed sleep.
    QByteArray receivedAfterFence()
    {
        bool reopened = false;
        if (!Brevix_API::PortOpen) {
            EXPECT_EQ(Brevix_API::OpenComPort(m_peer.portName(), 115200), 0);
            reopened = true;
        }
        Brevix_API::LoggerPort->SendCommand(0x7F);
        const QByteArray fence = QByteArray(1, '\0') + Frame(0x7F);
        EXPECT_TRUE(m_peer.waitForReceivedEnding(fence, 2000));
        if (reopened)
            (void)Brevix_API::CloseComPort();
        QByteArray bytes = m_peer.received();
        bytes.chop(fence.size());
        return bytes;
    }

    /// Lets every byte the peer still has to send arrive, then drops it: the next case of a
    /// table starts on a quiet line.
    void settle()
    {
        EXPECT_TRUE(m_peer.waitForAllSent(3000));
        Brevix_API::PurgeComPort();
    }

    /// The request frames sent so far, waiting up to 2 s for `count` of them.
    std::vector<QByteArray> requests(std::size_t count)
    {
        EXPECT_TRUE(m_peer.waitForRequests(count, 2000));
        return m_peer.requests();
    }

    /// Measures on the peer's clock.
    Stopwatch stopwatch() const
    {
        return Stopwatch([this] { return PeerNowMs(m_peer); });
    }

    Peer m_peer;
};

using LinkTest = LinkTestOn<MemoryPeer>;
#ifdef KELVANE_TEST_PTY
using PtyLinkTest = LinkTestOn<PtyPeer>;
#else
/// Where there are no pseudo-terminals the real-port cases are skipped, and say so.
class PtyLinkTest : public LinkTestOn<MemoryPeer>
{
public:
    void SetUp() override { GTEST_SKIP() << "needs a pseudo-terminal, which this system does not have"; }
    void TearDown() override {}
};
#endif

/// A data reply whose Cmd byte is 0: to the protocol the same as no reply, without the wait.
inline QByteArray NoReplyFrame()
{
    return Frame(0x00);
}

inline QByteArray AckFrame()
{
    return Frame(0xFE);
}

inline QByteArray NackFrame(std::uint8_t error)
{
    return Frame(0xFF, QByteArray(1, static_cast<char>(error)));
}

} // namespace kelvane::test
