// kelvane-cli: the logger from a shell or a test station. The commands are in CliCommands.
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define KELVANE_ISATTY _isatty
#define KELVANE_FILENO _fileno
#else
#include <unistd.h>
#define KELVANE_ISATTY isatty
#define KELVANE_FILENO fileno
#endif

#include <QCoreApplication>
#include <QFile>

#include "CliCommands.h"

namespace {

volatile std::sig_atomic_t StopRequested = 0;

extern "C" void RequestStop(int)
{
    StopRequested = 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Ctrl+C or a stop from a test station ends a download between two records, so the file
    // keeps every line and is closed properly.
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
#ifdef _WIN32
    std::signal(SIGBREAK, RequestStop); // Ctrl+Break, and the console window closing
    // The data on standard output are the file's bytes (its CR LF included), not text for the
    // C library to turn each LF into CR LF again. Messages on standard error stay text.
    _setmode(_fileno(stdout), _O_BINARY);
#endif

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvane-cli"));

    QFile out;
    QFile err;
    // Messages and the progress bar must show at once; the data may go out in large writes.
    if (!out.open(stdout, QIODevice::WriteOnly) || !err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        std::fputs("kelvane-cli: cannot use the standard streams\n", stderr);
        return kelvane::cli::ExitFailure;
    }
    kelvane::cli::Console console{out, err, KELVANE_ISATTY(KELVANE_FILENO(stderr)) != 0,
                                  KELVANE_ISATTY(KELVANE_FILENO(stdout)) != 0, [] { return StopRequested != 0; }};
    return kelvane::cli::RunCli(QCoreApplication::arguments(), console);
}
