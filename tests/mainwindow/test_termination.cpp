// The program asked to end by the system (kill, Ctrl+C, a hang-up) shuts down as its close
// button does: the session log gets its stop line and every window's placement is saved.
#include <algorithm>
#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "SettingsFile.h"
#include "BuiltProgram.h"

namespace kelvane::mainwindow::testing {
namespace {

struct SignalCase
{
    const char* name;
    int signalNumber;
};

class TerminationTest : public ::testing::TestWithParam<SignalCase>
{
};

QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Kelvane in `folder` (its settings and session log are there), on the test's own offscreen
// screen, large enough for every window at its built-in place.
void startKelvane(QProcess& program, const QString& folder)
{
    program.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")));
    program.setProcessEnvironment(environment);
    program.start(BuiltProgram(KELVANE_PATH), {});
}

TEST_P(TerminationTest, SignalEndsTheProgramThroughItsShutdown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess program;
    startKelvane(program, dir.path());
    ASSERT_TRUE(program.waitForStarted(10000)) << program.errorString().toStdString();

    const QString log = QDir(dir.path()).filePath(QStringLiteral("LogFile.txt"));
    // The request comes as soon as the session has started, while the window may still be
    // being built: it must wait for the event loop, not end the program there and then.
    ASSERT_TRUE(WaitUntil([&] { return fileLines(log).size() >= 2; }, 20000)) << "the program started its log";
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), GetParam().signalNumber), 0);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const QStringList lines = fileLines(log);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Kelvane session stopped at: "))
                || (lines.size() >= 2
                    && lines.at(lines.size() - 2).startsWith(QStringLiteral("Kelvane session stopped at: "))))
        << lines.join(QLatin1Char('\n')).toStdString();
    const platform::SettingsFile settings(QDir(dir.path()).filePath(QStringLiteral("Brevix.ini")));
    for (const char* section :
         {"LoggerForm", "StatusMsgForm", "VBatChartForm", "TempChartForm", "AccChartForm", "AnglesChartForm"})
        EXPECT_EQ(settings.readInteger(QString::fromLatin1(section), QStringLiteral("PosX"), -1), 300) << section;
    for (const char* section : {"StatusMsgForm", "VBatChartForm", "TempChartForm", "AccChartForm", "AnglesChartForm"})
        EXPECT_TRUE(settings.readBool(QString::fromLatin1(section), QStringLiteral("View"), false)) << section;
}

// A settings file the program cannot write is said in a box while the window starts. A request to
// end then closes that box without an answer and ends the program through its shutdown; before,
// it was lost inside the box and the program went on as if nothing had been asked.
TEST(Termination, SignalDuringAQuestionAtStartEndsTheProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder where the settings file should be: unreadable and unwritable, even for root.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Brevix.ini")));
    QProcess program;
    startKelvane(program, dir.path());
    ASSERT_TRUE(program.waitForStarted(10000)) << program.errorString().toStdString();

    const QString log = QDir(dir.path()).filePath(QStringLiteral("LogFile.txt"));
    ASSERT_TRUE(WaitUntil([&] { return fileLines(log).size() >= 2; }, 20000)) << "the program started its log";
    // The box comes right after the log's first lines; a request before it waits for its loop.
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program still runs after the request to end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QStringList lines = fileLines(log);
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("Cannot save settings to")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(),
                            [](const QString& line) { return line.startsWith(QStringLiteral("Kelvane session stopped at: ")); }))
        << lines.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationTest,
                         ::testing::Values(SignalCase{"Terminate", SIGTERM}, SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvane::mainwindow::testing
