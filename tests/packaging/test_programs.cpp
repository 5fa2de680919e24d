// The programs' own command lines: --help and --version on all three (the man pages are made
// from them), the window's refusal of arguments it does not know, and Qt's own arguments
// passing through.
#include <ostream>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "KelvaneVersion.h"
#include "ProgramOptions.h"
#include "BuiltProgram.h"

namespace kelvane::mainwindow {
namespace {

// What is left of a program once it has ended. exitCode stays at -1 for one that did not start,
// ran too long or crashed, so none of these can pass for an exit code of 0 or 2.
struct ProgramRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program with an edited copy of the environment and waits for its end before reading
// both streams. One that does not start, or is not done within 30 seconds, adds a failure without
// stopping the test: the caller gets empty output and -1, and its own expectations fail too.
ProgramRun runProgram(const QString& program, const QStringList& arguments, bool withDisplay)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a display QApplication would give up: --help and --version must not need one.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The offscreen platform draws without a display server, so a window program can start even
    // though both display variables are gone.
    if (withDisplay)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QCoreApplication::applicationDirPath());
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted() || !process.waitForFinished(30000)) {
        ADD_FAILURE() << program.toStdString() << " did not run to its end";
        // Killed and then waited for, so that no child is still running when the QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    // exitCode() means something only after a normal exit; a crash leaves -1.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

struct ProgramCase
{
    // Goes into the test's name, where gtest takes letters, digits and underscores; hence
    // kelvane_cli here beside the printed name kelvane-cli in program.
    const char* name;
    const char* path;
    const char* program;
};

class ProgramTest : public ::testing::TestWithParam<ProgramCase>
{
};

TEST_P(ProgramTest, VersionIsTheProjectVersion)
{
    const ProgramCase& c = GetParam();
    for (const char* option : {"--version", "-v"}) {
        SCOPED_TRACE(option);
        const ProgramRun run = runProgram(BuiltProgram(c.path), {QLatin1String(option)}, false);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The whole output must match, so a stray extra line on standard output fails as well.
        // KELVANE_VERSION is joined at compile time and has to be a string literal.
        EXPECT_EQ(run.out, QLatin1String(c.program) + QStringLiteral(" " KELVANE_VERSION "\n"));
    }
}

TEST_P(ProgramTest, HelpShowsUsageAndOptionsWithoutADisplay)
{
    const ProgramCase& c = GetParam();
    const ProgramRun run = runProgram(BuiltProgram(c.path), {QStringLiteral("--help")}, false);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: "))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("--version")));
    EXPECT_TRUE(run.out.contains(QLatin1String("--help")));
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest,
                         ::testing::Values(ProgramCase{"kelvane", KELVANE_PATH, "kelvane"},
                                           ProgramCase{"kelvane_cli", KELVANE_CLI_PATH, "kelvane-cli"},
                                           ProgramCase{"brevix_sim", BREVIX_SIM_PATH, "brevix-sim"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowProgramTest, UnknownArgumentsAreRefusedAndQtsOwnPassThrough)
{
    // Qt takes -platform itself; "--frobnicate" is left over and refused before any window.
    ProgramRun run =
        runProgram(BuiltProgram(KELVANE_PATH),
                   {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--frobnicate")}, true);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QLatin1String("kelvane: unknown option \"--frobnicate\""))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("kelvane --help")));
    EXPECT_TRUE(run.out.isEmpty());

    // No -platform here: the offscreen platform comes from the variable runProgram sets for
    // withDisplay.
    run = runProgram(BuiltProgram(KELVANE_PATH), {QStringLiteral("Measurements.txt")}, true);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QLatin1String("unexpected argument \"Measurements.txt\""))) << run.err.toStdString();
}

struct DecisionCase
{
    const char* name;
    // The program's own name comes first, as in argv.
    QStringList arguments;
    StartDecision::Action action;
    // An empty string asks for an empty text. The test reads the first character, so this must not
    // be null.
    const char* startsWith;
};

// gtest finds this by argument-dependent lookup and would otherwise print the struct's raw bytes.
void PrintTo(const DecisionCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecideBeforeStartTest : public ::testing::TestWithParam<DecisionCase>
{
};

TEST_P(DecideBeforeStartTest, PicksHelpVersionOrRun)
{
    const DecisionCase& c = GetParam();
    const StartDecision d = DecideBeforeStart(c.arguments);
    EXPECT_EQ(d.action, c.action);
    if (*c.startsWith)
        EXPECT_TRUE(d.text.startsWith(QLatin1String(c.startsWith))) << d.text.toStdString();
    else
        EXPECT_TRUE(d.text.isEmpty()) << d.text.toStdString();
}

// The first help or version option decides, so "-v --help" gives the version. One behind "-style
// fusion" still counts, while one behind "--" is left alone and the program runs.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, DecideBeforeStartTest,
    ::testing::Values(
        DecisionCase{"Nothing", {"kelvane"}, StartDecision::Action::Run, ""},
        DecisionCase{"QtOptionsOnly", {"kelvane", "-platform", "xcb", "-style", "fusion"}, StartDecision::Action::Run, ""},
        DecisionCase{"Help", {"kelvane", "--help"}, StartDecision::Action::ShowText, "Usage: kelvane [options]"},
        DecisionCase{"ShortHelp", {"kelvane", "-h"}, StartDecision::Action::ShowText, "Usage: kelvane [options]"},
        DecisionCase{"Version", {"kelvane", "--version"}, StartDecision::Action::ShowText, "kelvane " KELVANE_VERSION},
        DecisionCase{"FirstWins", {"kelvane", "-v", "--help"}, StartDecision::Action::ShowText, "kelvane " KELVANE_VERSION},
        DecisionCase{"AfterQtOption",
                     {"kelvane", "-style", "fusion", "--version"},
                     StartDecision::Action::ShowText,
                     "kelvane " KELVANE_VERSION},
        DecisionCase{"AfterDoubleDash", {"kelvane", "--", "--help"}, StartDecision::Action::Run, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckRemainingArgumentsTest, NothingLeftRuns)
{
    EXPECT_EQ(CheckRemainingArguments({QStringLiteral("kelvane")}).action, StartDecision::Action::Run);
    // The first entry is the program's name and is not judged; the "-x" after it is what makes the
    // usage error.
    EXPECT_EQ(CheckRemainingArguments({QStringLiteral("kelvane"), QStringLiteral("-x")}).action,
              StartDecision::Action::UsageError);
}

} // namespace
} // namespace kelvane::mainwindow
