// TBlockSerial over a real pseudo-terminal: what the protocol relies on from the port.
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "PtyPeer.h"
#include "TBlockSerial.h"

using kelvane::platform::TBlockSerial;
using kelvane::test::Hex;
using kelvane::test::PtyPeer;

namespace {

// The port is declared after the peer and so destroyed first, while the far end still exists. A
// fatal failure in SetUp keeps the test body from running.
class BlockSerialTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_port.openPort(m_peer.portName())) << m_port.lastErrorString().toStdString();
        ASSERT_TRUE(m_port.configure(115200));
    }

    PtyPeer m_peer;
    TBlockSerial m_port;
};

TEST(BlockSerialOpen, UnknownPortFailsWithAnError)
{
    TBlockSerial port;
    EXPECT_FALSE(port.openPort(QStringLiteral("/dev/kelvane-no-such-port")));
    EXPECT_NE(port.lastError(), QSerialPort::NoError);
    EXPECT_FALSE(port.isOpen());
}

TEST_F(BlockSerialTest, DtrOnAPtyIsRefusedWithoutBreakingThePort)
{
    (void)m_port.setDtr(true);
    EXPECT_FALSE(m_port.isBroken());
    EXPECT_TRUE(m_port.isOpen());
    EXPECT_EQ(m_port.send(Hex("01 02")), 2);
    EXPECT_TRUE(m_peer.waitForReceivedEnding(Hex("01 02"), 2000));
    // Comparing everything received shows that the attempt to set DTR put no byte of its own on
    // the line.
    EXPECT_EQ(m_peer.received(), Hex("01 02"));
}

TEST_F(BlockSerialTest, ReceiveCollectsBytesArrivingInPiecesWithinTheTimeOutOfEachPiece)
{
    // Each piece comes 60 ms after the previous one: more than the whole reads would take
    // with a time-out that does not restart, less than the 100 ms allowed between bytes.
    m_peer.send(Hex("11 22"), 0);
    m_peer.send(Hex("33"), 60);
    // The delay counts from the piece queued before it, if that is still waiting, so this one
    // falls due about 120 ms after the first, past a single 100 ms limit.
    m_peer.send(Hex("44 55"), 60);
    char buffer[5] = {};
    EXPECT_EQ(m_port.receive(buffer, 5, 100), 5);
    EXPECT_EQ(QByteArray(buffer, 5), Hex("11 22 33 44 55"));
}

TEST_F(BlockSerialTest, ReceiveReturnsWhatCameWhenTheLineFallsSilent)
{
    m_peer.send(Hex("AA BB"));
    char buffer[8] = {};
    EXPECT_EQ(m_port.receive(buffer, 8, 50), 2);
    // The first read took both bytes, so this one runs into its time-out with nothing to return.
    EXPECT_EQ(m_port.receive(buffer, 1, 20), 0);
    EXPECT_FALSE(m_port.isBroken()) << "a time-out is not a broken port";
}

TEST_F(BlockSerialTest, WaitingBytesSeesBytesStillInTheDriver)
{
    m_peer.send(QByteArray(30, 'x'));
    // The peer writes from its own thread, so the count is polled until all 30 bytes are there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_port.waitingBytes() == 30; }, 2000));
}

TEST_F(BlockSerialTest, PurgeDropsBytesAlreadyTakenFromTheDriver)
{
    m_peer.send(Hex("01 02 03 04"));
    // All four bytes must have arrived before the purge; a late one would turn up in the read
    // after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_port.waitingBytes() == 4; }, 2000));
    m_port.purge();
    EXPECT_EQ(m_port.waitingBytes(), 0);
    char c = 0;
    EXPECT_EQ(m_port.receive(&c, 1, 20), 0);
}

TEST_F(BlockSerialTest, HangUpMarksThePortBrokenAndReceiveReturnsAtOnce)
{
    m_peer.hangUp();
    char c = 0;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(m_port.receive(&c, 1, 1000), 0);
    EXPECT_TRUE(m_port.isBroken());
    EXPECT_TRUE(m_port.isOpen()) << "closing is the owner's decision";
    // If each call waited out its time-out, these twenty would take 20 s; the 500 ms limit covers
    // them and the first call together.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(m_port.receive(&c, 1, 1000), 0);
    EXPECT_LT(timer.elapsed(), 500);
    m_port.closePort();
    // Closing also clears the broken mark.
    EXPECT_FALSE(m_port.isBroken());
}

} // namespace
