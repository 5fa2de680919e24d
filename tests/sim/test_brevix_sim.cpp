// The brevix-sim tool as a person or a script uses it.
#include <csignal>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PtyClient.h"
#include "BuiltProgram.h"

using simtest::hex;
using simtest::PtyClient;

namespace {

// Runs the built simulator as a separate process and judges it by what a caller can see: its
// output, exit code, pseudo-terminal and link. The first test depends on its order: the port line
// is read before the link is opened, and the client closes before the signal is sent. The second
// runs once per bad argument list and expects a message on standard error, nothing on standard
// output and exit code 2.
TEST(BrevixSim, PrintsThePortServesItThroughTheLinkAndCleansUpOnSigterm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("brevix"));
    QProcess sim;
    sim.start(BuiltProgram(BREVIX_SIM_PATH),
              {QStringLiteral("--scenario"), QStringLiteral("worked-example"), QStringLiteral("--link"), link,
               QStringLiteral("--baud"), QStringLiteral("0"), QStringLiteral("--battery"), QStringLiteral("200")});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(sim.waitForReadyRead(10000)) << sim.readAllStandardError().toStdString();
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();
    EXPECT_TRUE(port.startsWith(QStringLiteral("/dev/pts/"))) << port.toStdString();
    // Checked without waiting, so the link has to exist by the time the port line is printed.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), port);

    {
        PtyClient client(link);
        ASSERT_TRUE(client.isOpen());
        client.request(18);
        // The third byte is the whole frame's length, the last the low byte of the sum of the
        // others: AA + 12 + 05 + C8 is 0x189, hence 89. C8 is the 200 given as --battery.
        EXPECT_EQ(client.readFrame(2000).value_or(QByteArray()), hex("AA 12 05 C8 89"));
        client.request(2);
        EXPECT_EQ(client.readFrame(2000).value_or(QByteArray()), hex("AA 02 0C 1A 00 00 00 0F 00 00 00 E1"));
    }

    ::kill(pid_t(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(5000));
    // SIGTERM's default action would end the process as a CrashExit, so NormalExit shows that the
    // simulator handled the signal.
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link goes with the simulator";
}

struct BadArgs
{
    const char* name;
    QStringList args;
};

class BrevixSimRefuses : public ::testing::TestWithParam<BadArgs>
{
};

TEST_P(BrevixSimRefuses, WithAMessageAndExitCode2)
{
    QProcess sim;
    sim.start(BuiltProgram(BREVIX_SIM_PATH), GetParam().args);
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 2);
    EXPECT_TRUE(sim.readAllStandardError().startsWith("brevix-sim: "));
    EXPECT_TRUE(sim.readAllStandardOutput().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, BrevixSimRefuses,
    ::testing::Values(BadArgs{"UnknownScenario", {QStringLiteral("--scenario"), QStringLiteral("nope")}},
                      BadArgs{"BatteryOutOfRange", {QStringLiteral("--battery"), QStringLiteral("256")}},
                      BadArgs{"BadNack", {QStringLiteral("--nack"), QStringLiteral("x")}},
                      BadArgs{"LinkOverARegularFile", {QStringLiteral("--link"), BuiltProgram(BREVIX_SIM_PATH)}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
