// The command-line tool's helpers, in-process: port names, stamps, modes, the progress line.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "BrevixLink.h"
#include "CliCommands.h"
#include "DownloadProgress.h"

namespace {

using kelvane::cli::FormatBytes;
using kelvane::cli::FormatProgress;
using kelvane::cli::ModeName;
using kelvane::cli::ResolvePortName;
using kelvane::cli::StampText;
using kelvane::platform::LoggerTimeStamp;

TEST(CliPortName, BareNamesAndPaths)
{
    struct Case
    {
        const char* given;
        const char* expected;
    };
    // Bare names are completed with /dev/ except on Windows, where they stay as they are. Names
    // that already are paths must come back unchanged on both.
    const Case cases[] = {
#ifndef Q_OS_WIN
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"ttyS3", "/dev/ttyS3"},
#else
        {"COM3", "COM3"},
        {"COM12", "COM12"},
#endif
        {"/dev/pts/7", "/dev/pts/7"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
#ifndef Q_OS_WIN
        // Longer than any Windows port name can be, and a Linux path only.
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolvePortName(QString::fromLatin1(c.given)), QString::fromLatin1(c.expected)) << c.given;
    // Longer than a port name can be: refused rather than cut to the name of another port.
    EXPECT_TRUE(ResolvePortName(QString(Brevix_API::ComPortName::MaxLength + 1, QLatin1Char('x'))).isEmpty());
}


TEST(CliInfo, StampsAndModes)
{
    struct StampCase
    {
        LoggerTimeStamp stamp;
        const char* expected;
    };
    // A year below 1000 is padded with a space to keep the columns aligned. Year 0 gives dashes
    // even though its month and day are valid, and so does a stamp with all bits set.
    const StampCase stamps[] = {
        {{2020, 12, 5, 14, 3, 9}, "2020-12-05 14:03:09"},
        {{999, 1, 2, 3, 4, 5}, " 999-01-02 03:04:05"},
        {{0, 1, 1, 0, 0, 0}, "---"},
        {{0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "---"},
    };
    for (const StampCase& c : stamps)
        EXPECT_EQ(StampText(c.stamp), QString::fromLatin1(c.expected)) << c.expected;

    // Values without a name are shown as their number. 3 is not read as a combination of 1 and 2.
    const std::pair<std::uint8_t, const char*> modes[] = {{1, "idle"},  {2, "recording"}, {4, "live"},
                                                          {255, "255"}, {0, "0"},         {3, "3"}};
    for (const auto& [mode, name] : modes)
        EXPECT_EQ(ModeName(mode), QString::fromLatin1(name)) << int(mode);
}

TEST(CliProgress, Lines)
{
    struct Case
    {
        std::int64_t done;
        std::int64_t total;
        double seconds;
        const char* expected;
    };
    // At 0 seconds there is no rate to divide by, so speed and time left are absent. In the fifth
    // row 1 MiB in 91 s leaves 7 MiB, so 7 * 91 = 637 s, shown as 10:37. With 79 MiB left it is
    // 7189 s, and the hours appear: 1:59:49. The row with 30000 bytes also computes its speed from
    // the capped 24576, since 30000 / 2 would give 14.6 KiB/s.
    const Case cases[] = {
        {0, 24576, 0.0, "       0 B of 24.0 KiB [----------]"},
        {12288, 24576, 1.0, "  12.0 KiB of 24.0 KiB [#####-----]  12.0 KiB/s  0:01 left"},
        {24576, 24576, 2.0, "  24.0 KiB of 24.0 KiB [##########]  12.0 KiB/s  0:00 left"},
        // More than announced (a rescue read) never overflows the bar.
        {30000, 24576, 2.0, "  24.0 KiB of 24.0 KiB [##########]  12.0 KiB/s  0:00 left"},
        {1048576, 8 * 1048576, 91.0, "   1.0 MiB of 8.0 MiB [#---------]  11.3 KiB/s  10:37 left"},
        {1048576, 80 * 1048576, 91.0, "   1.0 MiB of 80.0 MiB [----------]  11.3 KiB/s  1:59:49 left"},
        // Unknown size: no bar and no time left.
        {640, 0, 0.4, "     640 B  1.6 KiB/s"},
    };
    // The last argument is the width of the bar in characters; parts of a cell are dropped, so 1
    // of 8 MiB fills one of ten.
    for (const Case& c : cases)
        EXPECT_EQ(FormatProgress(c.done, c.total, c.seconds, 10), QString::fromLatin1(c.expected)) << c.expected;
    // These two values sit on either side of the step from plain bytes to KiB.
    EXPECT_EQ(FormatBytes(1023), QStringLiteral("1023 B"));
    EXPECT_EQ(FormatBytes(1024), QStringLiteral("1.0 KiB"));
}

} // namespace
