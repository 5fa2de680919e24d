// The frame receivers (ACK/NACK, data reply, live frame) on arbitrary bytes from the line.
//
// The port is opened on an in-memory line whose far end hands over the whole input at once and
// then goes away, like an unplugged adapter: every read past the input returns at once instead
// of waiting out its time-out, and no pseudo-terminal or thread is involved.
//
// Input: byte 0 seeds the order in which the receivers are called; the rest is the line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoreApplication>

#include "BrevixLink.h"
#include "MemoryLine.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsReceiveCode(int r)
{
    switch (r) {
    case -975:
    case -976:
    case -977:
    case -978:
    case -979:
    case -980:
    case -981:
    case -982: return true;
    default: return false;
    }
}

/// The far end of the line: the fuzz input, then nothing.
class InputPeer : public kelvane::platform::LinePeer
{
public:
    QByteArray bytes;
    bool delivered = false;

    void written(const QByteArray&, TimePoint) override {}
    QByteArray arrived(TimePoint) override
    {
        if (delivered)
            return {};
        delivered = true;
        return bytes;
    }
    std::optional<TimePoint> nextEvent(TimePoint now) const override
    {
        return delivered ? std::nullopt : std::optional<TimePoint>(now);
    }
    bool hungUp(TimePoint) const override { return delivered; }
};

const QString PortName = QStringLiteral("fuzz-line");

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    // The live receiver writes its diagnostic lines to standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::uint8_t order = data[0];
    auto peer = std::make_shared<InputPeer>();
    peer->bytes = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    kelvane::platform::MemoryLine::attach(PortName, peer);
    Require(Brevix_API::OpenComPort(PortName, 115200) == 0);
    // Opening purges the line; the input arrives after that, as bytes on a line would.
    peer->delivered = false;
    Require(Brevix_API::LoggerPort->WaitingBytes() == static_cast<std::int64_t>(size - 1));

    Brevix_API::TVeltraComm& port = *Brevix_API::LoggerPort;
    for (int turn = 0; turn < 4096 && port.WaitingBytes() > 0; ++turn) {
        const std::int64_t before = port.WaitingBytes();
        switch (order % 3) {
        case 0: {
            const int r = port.GetResultCode(1 + order % 50);
            Require(r == 0 || IsReceiveCode(r) || r == Brevix_API::RefusedWithoutCode || (r >= -127 && r <= 128));
            break;
        }
        case 1: {
            std::uint8_t cmd = 0xEE;
            QByteArray reply("stale");
            const int r = port.GetResultString(cmd, reply, 1 + order % 50);
            Require(r == 0 || IsReceiveCode(r));
            if (r != 0)
                Require(cmd == 0 && reply.isEmpty());
            Require(reply.size() <= 251);
            break;
        }
        default: {
            std::unique_ptr<Brevix_API::TLivePacket> packet;
            const int r = Brevix_API::ReceiveLivePacket(packet);
            Require(r == 0 || IsReceiveCode(r));
            if (packet) {
                Require(r == 0);
                Require(packet->ChecksumOK <= 1);
                Require(packet->Data.size() <= packet->DataLen);
                packet->Decode();
            }
            break;
        }
        }
        // Every call consumes input or reports that it ran out.
        Require(port.WaitingBytes() < before || port.WaitingBytes() == 0);
        order = static_cast<std::uint8_t>(order * 37 + 11);
    }
    Require(Brevix_API::CloseComPort() == 0);
    kelvane::platform::MemoryLine::detach(PortName);
    return 0;
}
