// The notice for a USB-serial adapter whose latency timer slows every block down, read from a
// sysfs tree laid out as the kernel lays it out.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AdapterLatency.h"
#include "AdapterNotice.h"

namespace {

struct NoticeCase
{
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    const char* port;
    const char* latencyFile; // nullptr: the device has no latency_timer
    bool noticed;
};

class AdapterNotice : public ::testing::TestWithParam<NoticeCase>
{
};

TEST_P(AdapterNotice, OnlyForATimerAboveTwoMilliseconds)
{
    const NoticeCase& c = GetParam();
#ifdef Q_OS_WIN
    GTEST_SKIP()
        << "The latency timer is read from Linux's sysfs; Windows keeps it in the driver's settings, out of the program's reach.";
#endif
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    // The tree holds ttyUSB0 alone, so the ttyACM0 case looks for a device that is not there.
    const QString device = sys.filePath(QStringLiteral("class/tty/ttyUSB0/device"));
    ASSERT_TRUE(QDir().mkpath(device));
    // A missing file and a file without a number in it are separate cases; both must give no
    // notice.
    if (c.latencyFile) {
        QFile file(device + QStringLiteral("/latency_timer"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.latencyFile);
    }
    const QString notice = Brevix_API::AdapterLatencyNotice(QString::fromLatin1(c.port), sys.path());
    // Compares only whether there is a notice; its text is printed when the case fails.
    EXPECT_EQ(!notice.isEmpty(), c.noticed) << notice.toStdString();
}

// Two and three milliseconds sit on either side of the limit, and the full path must find the same
// device as the bare name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterNotice,
    ::testing::Values(NoticeCase{"Default16", "ttyUSB0", "16\n", true},
                      NoticeCase{"FullPath", "/dev/ttyUSB0", "16\n", true}, NoticeCase{"Three", "ttyUSB0", "3\n", true},
                      NoticeCase{"Two", "ttyUSB0", "2\n", false}, NoticeCase{"One", "ttyUSB0", "1\n", false},
                      NoticeCase{"NoTimer", "ttyUSB0", nullptr, false},
                      NoticeCase{"Unreadable", "ttyUSB0", "fast\n", false},
                      NoticeCase{"OtherPort", "ttyACM0", "16\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The minutes follow from 8 MiB being 131072 blocks of 64 data bytes: at 8.42 ms each that is
// about 1104 s, or 18 minutes, and at 24.42 ms about 3201 s, or 53 minutes.
TEST(AdapterNotice, SaysTheTimerTheCostAndTheRemedy)
{
    // A block: 74 bytes at 115200 baud and the 2 ms pause, 8.42 ms; 16 ms more is 2.9 times.
    EXPECT_EQ(Brevix_API::AdapterLatencyText(QStringLiteral("/dev/ttyUSB0"), 16).toStdString(),
              "The USB-serial adapter on ttyUSB0 holds short replies back for 16 ms (its latency timer): a download "
              "takes about 2.9 times as long as the line allows, 8 MiB about 53 minutes instead of 18. A udev rule "
              "that sets the timer to 1 ms mends this; the manual shows one under \"Slow downloads on a USB-serial "
              "adapter\".");
}

TEST(AdapterNotice, PseudoTerminalsAndMissingPortsHaveNoTimer)
{
    // An existing device without a timer and a name that does not exist both give an empty
    // optional, not a number such as 0.
    EXPECT_FALSE(kelvane::platform::ReadLatencyTimerMs(QStringLiteral("/dev/ptmx")).has_value());
    EXPECT_FALSE(kelvane::platform::ReadLatencyTimerMs(QStringLiteral("ttyNoSuchPort")).has_value());
}

} // namespace
