// A station's speed: kelvane-cli downloading several simulated loggers at once into a folder,
// each paced like a 115200-baud line, against the same download of one logger alone. Each
// logger is downloaded by its own worker process, so the loggers should cost little more
// together than one: the target is 8 loggers in at most 1.15 times the time of one.
//
//   Single      one logger by the plain download (--port P download --output FILE), for
//               comparison: the time a user waits for one logger without a station.
//   Station/N   the whole run for N loggers, from starting kelvane-cli to its exit with every
//               file written; ratio_to_one is its time against Station/1, ratio_to_single
//               against Single, both of the same program run.
//
// Size: KELVANE_BENCH_STATION_KIB a logger (default 128; a paced 128 KiB takes about 18 s).
#include <cstdlib>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BuiltProgram.h"
#include "Recorder.h"
#include "Scenarios.h"
#include "Simulator.h"

namespace {

namespace sim = kelvane::sim;

int RecordingKib()
{
    const int kib = qEnvironmentVariableIntValue("KELVANE_BENCH_STATION_KIB");
    return kib > 0 ? kib : 128;
}

const sim::GeneratedRecording& Recording()
{
    static const sim::GeneratedRecording rec = [] {
        sim::GeneratorOptions options;
        options.seed = 1;
        options.targetBytes = std::int64_t{RecordingKib()} * 1024;
        options.keepSamples = false;
        return sim::generateRecording(options);
    }();
    return rec;
}

double OneLoggerSeconds = 0.0;
double SingleSeconds = 0.0;

/// Runs kelvane-cli against `loggers` paced loggers; `station` false: the plain download of one.
void Run(benchmark::State& state, int loggers, bool station)
{
    const sim::GeneratedRecording& rec = Recording();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<sim::Simulator>> sims;
        QStringList args{QStringLiteral("download")};
        for (int i = 0; i < loggers; ++i) {
            auto s = std::make_unique<sim::Simulator>(sim::Scenario::Empty);
            s->loadRecording(rec.bytes, rec.samplesTaken);
            s->writeEeprom(sim::eeprom::DeviceId, QByteArray("BENCH-") + QByteArray::number(i).leftJustified(10, ' '));
            s->setLine(sim::LineOptions{115200, 0});
            const QString port = s->start();
            if (port.isEmpty()) {
                state.SkipWithError("no pseudo-terminal");
                return;
            }
            args << QStringLiteral("--port") << port;
            sims.push_back(std::move(s));
        }
        QTemporaryDir dir;
        if (station)
            args << QStringLiteral("--output-dir") << dir.path();
        else
            args << QStringLiteral("--output") << dir.filePath(QStringLiteral("single.txt"));
        QProcess cli;
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        cli.start(BuiltProgram(KELVANE_CLI_PATH), args);
        const bool finished = cli.waitForFinished(-1);
        const double seconds = clock.nsecsElapsed() / 1e9;

        state.PauseTiming();
        if (!finished || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
            state.SkipWithError(cli.readAllStandardError().constData());
            return;
        }
        state.counters["seconds"] = seconds;
        state.counters["logger_kib"] = rec.bytes.size() / 1024.0;
        if (!station) {
            SingleSeconds = seconds;
        } else {
            if (loggers == 1)
                OneLoggerSeconds = seconds;
            if (OneLoggerSeconds > 0.0)
                state.counters["ratio_to_one"] = seconds / OneLoggerSeconds;
            if (SingleSeconds > 0.0)
                state.counters["ratio_to_single"] = seconds / SingleSeconds;
        }
        state.ResumeTiming();
    }
}

void Single(benchmark::State& state)
{
    Run(state, 1, false);
}

void Station(benchmark::State& state)
{
    Run(state, static_cast<int>(state.range(0)), true);
}

} // namespace

BENCHMARK(Single)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Station)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
