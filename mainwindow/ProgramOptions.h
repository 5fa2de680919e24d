#pragma once

#include <QString>
#include <QStringList>

namespace kelvane::mainwindow {

/// What the program does with its command line. It has no options of its own besides --help
/// and --version; Qt's own (-platform, -style, -geometry, ...) are left to QApplication.
struct StartDecision
{
    enum class Action
    {
        Run,        ///< start the window
        ShowText,   ///< print `text` on standard output and exit with 0
        UsageError, ///< print `text` on standard error and exit with 2
    };
    Action action = Action::Run;
    QString text;
};

/// Looks for --help/-h and --version/-v in the raw command line (program name first). Done
/// before QApplication exists, so both work without a display.
StartDecision DecideBeforeStart(const QStringList& rawArguments);

/// After QApplication has taken its own arguments out: anything left over is a mistake.
StartDecision CheckRemainingArguments(const QStringList& remainingArguments);

/// The text of --help.
QString ProgramHelpText();

/// The text of --version: "kelvane " and the project's version.
QString ProgramVersionText();

} // namespace kelvane::mainwindow
