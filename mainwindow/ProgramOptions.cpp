/*
 * Decides from the command line whether the program starts, prints a text or reports a usage
 * error. It works in two passes around the creation of QApplication: the first looks for help and
 * version requests in the raw arguments, the second rejects whatever Qt has not consumed. Both
 * return a decision and leave the printing and exiting to the caller.
 */
#include "ProgramOptions.h"

#include "KelvaneVersion.h"

namespace kelvane::mainwindow {

namespace {

const QString kProgram = QStringLiteral("kelvane");

StartDecision usageError(const QString& message)
{
    // Both values go into a single arg call, so a "%1" inside a user's argument is not replaced in
    // turn.
    return {StartDecision::Action::UsageError,
            QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(kProgram, message)};
}

} // namespace

QString ProgramHelpText()
{
    return QStringLiteral("Usage: kelvane [options]\n"
                          "The desktop control program for the Brevix data logger: connects to a logger on a serial\n"
                          "port, sets, starts and stops its recordings, downloads them into four charts and a\n"
                          "measurement file, calibrates its sensors and services the device.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     Shows this help and exits.\n"
                          "  -v, --version  Shows the version and exits.\n"
                          "\n"
                          "Qt's own options, such as -platform NAME, -style NAME or -geometry WxH+X+Y, are\n"
                          "accepted as by every Qt program.\n"
                          "\n"
                          "Files:\n"
                          "  Brevix.ini, LogFile.txt, RawData.txt and the chart images are read and written in the\n"
                          "  working directory; the measurement file goes where it is named in the window.\n"
                          "  The manual is under Help > Online documentation, and kelvane-cli(1) and brevix-sim(1)\n"
                          "  are the command-line tool and the logger simulator.\n");
}

QString ProgramVersionText()
{
    // KELVANE_VERSION has to be a string literal macro, because QStringLiteral works at compile
    // time.
    return kProgram + QLatin1Char(' ') + QStringLiteral(KELVANE_VERSION) + QLatin1Char('\n');
}

// Unknown arguments are passed over here, since they may be Qt's own. For example, "kelvane -style
// x -v" skips two arguments and then shows the version.
StartDecision DecideBeforeStart(const QStringList& rawArguments)
{
    // The first of the two wins, as with QCommandLineParser. "--" ends the options.
    for (qsizetype i = 1; i < rawArguments.size(); ++i) {
        const QString& a = rawArguments.at(i);
        // After "--" a help request no longer counts: "kelvane -- --help" yields the default
        // decision, Run.
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            return {StartDecision::Action::ShowText, ProgramHelpText()};
        if (a == QLatin1String("--version") || a == QLatin1String("-v"))
            return {StartDecision::Action::ShowText, ProgramVersionText()};
    }
    return {};
}

// Must get the list as QApplication left it; with the raw list, Qt's own options would be refused
// as unknown. Run results only when nothing but the program name remains.
StartDecision CheckRemainingArguments(const QStringList& remainingArguments)
{
    // Both paths in the body return, so only the first leftover is reported: "-x file" names "-x"
    // and never reaches "file".
    for (qsizetype i = 1; i < remainingArguments.size(); ++i) {
        const QString& a = remainingArguments.at(i);
        if (a.startsWith(QLatin1Char('-')))
            return usageError(QStringLiteral("unknown option \"%1\"").arg(a));
        return usageError(QStringLiteral("unexpected argument \"%1\"; the program takes no files or commands").arg(a));
    }
    return {};
}

} // namespace kelvane::mainwindow
