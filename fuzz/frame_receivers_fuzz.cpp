// The frame receivers (ACK/NACK, data reply, live frame) on arbitrary bytes from the line.
//
// The link reads through the real serial port, so the bytes come through a pseudo-terminal:
// the port is opened on its slave side, the input is written to the master side and, once the
// port has taken it all, the master is closed. The port then reports its other end gone, so
// every read past the input returns at once instead of waiting out its time-out.
//
// Input: byte 0 seeds the order in which the receivers are called; the rest is the line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>

#include "BrevixLink.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsReceiveCode(int r)
{
    switch (r) {
    case -975: case -976: case -977: case -978: case -979: case -980: case -981: case -982:
        return true;
    default:
        return false;
    }
}

/// The pseudo-terminal's input buffer holds 4 KiB; longer inputs are cut there.
constexpr std::size_t MaxLine = 4000;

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
    const std::size_t lineSize = std::min(size - 1, MaxLine);

    int master = -1;
    int slave = -1;
    char name[128] = {};
    Require(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
    termios raw{};
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);

    Require(Brevix_API::OpenComPort(QString::fromLatin1(name), 115200) == 0);
    ::close(slave); // the port holds its own descriptor

    std::size_t written = 0;
    while (written < lineSize) {
        const ssize_t n = ::write(master, data + 1 + written, lineSize - written);
        Require(n > 0);
        written += static_cast<std::size_t>(n);
    }
    // Let the port take everything before the line goes away.
    for (int i = 0; i < 1000 && Brevix_API::LoggerPort->waitingBytes() < static_cast<std::int64_t>(lineSize); ++i)
        ::usleep(50);
    Require(Brevix_API::LoggerPort->waitingBytes() == static_cast<std::int64_t>(lineSize));
    ::close(master);

    Brevix_API::TVeltraComm& port = *Brevix_API::LoggerPort;
    for (int turn = 0; turn < 4096 && port.waitingBytes() > 0; ++turn) {
        const std::int64_t before = port.waitingBytes();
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
        Require(port.waitingBytes() < before || port.waitingBytes() == 0);
        order = static_cast<std::uint8_t>(order * 37 + 11);
    }
    Require(Brevix_API::CloseComPort() == 0);
    return 0;
}
