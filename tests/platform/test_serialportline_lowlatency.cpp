// Low latency on a real serial port: asked for while Kelvane has the port, and the port left
// as it was found when Kelvane lets it go.
#include <optional>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>

#include <gtest/gtest.h>

#include "SerialPortLine.h"

namespace {

constexpr const char* Port = "/dev/ttyS0";

// Gives nullopt both when the port cannot be opened and when its driver refuses TIOCGSERIAL, so
// the test can skip on either.
std::optional<int> DriverFlags()
{
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    const int fd = ::open(Port, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    serial_struct info{};
    const bool ok = ::ioctl(fd, TIOCGSERIAL, &info) == 0;
    ::close(fd);
    return ok ? std::optional<int>(info.flags) : std::nullopt;
}

bool SetLowLatency(bool on)
{
    const int fd = ::open(Port, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    serial_struct info{};
    bool ok = ::ioctl(fd, TIOCGSERIAL, &info) == 0;
    if (ok) {
        // Only this one bit changes. The rest of info goes back as TIOCGSERIAL filled it in,
        // because TIOCSSERIAL sets the other fields too.
        info.flags = on ? (info.flags | ASYNC_LOW_LATENCY) : (info.flags & ~ASYNC_LOW_LATENCY);
        ok = ::ioctl(fd, TIOCSSERIAL, &info) == 0;
    }
    ::close(fd);
    return ok;
}

TEST(SerialPortLineLowLatency, IsOnWhileOpenAndAsFoundAfterClose)
{
    const std::optional<int> original = DriverFlags();
    if (!original)
        GTEST_SKIP() << Port << " is not here or gives no serial settings to this user";
    // Both starting states are needed: a close() that simply cleared the flag would pass with
    // "found off" and fail with "found on".
    for (const bool foundOn : {false, true}) {
        SCOPED_TRACE(foundOn ? "found on" : "found off");
        if (!SetLowLatency(foundOn))
            GTEST_SKIP() << "this user may not change the settings of " << Port;
        {
            kelvane::platform::SerialPortLine line;
            ASSERT_TRUE(line.open(QString::fromLatin1(Port)));
            EXPECT_TRUE(*DriverFlags() & ASYNC_LOW_LATENCY);
            line.close();
            EXPECT_EQ(bool(*DriverFlags() & ASYNC_LOW_LATENCY), foundOn);
        }
    }
    // The loop ends with the flag set on, so the state from before the test is put back here.
    SetLowLatency(*original & ASYNC_LOW_LATENCY);
}

} // namespace
