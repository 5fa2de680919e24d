// Data out and offline files with a near-full recording (the simulator's "full" scenario, just
// under 8 MiB, some 2.3 million samples):
//
//   OpenMeasurementFile  File > "Open measurement file..." in the main window: the file read in
//                        full, then drawn into the four chart windows (shown, offscreen). Wall
//                        time of the menu item, resident memory it leaves, and the process's
//                        peak resident memory.
//   DecodeRawDump        kelvane-cli decode of a dump of the whole memory, in process (the same
//                        RunCli as the binary), to a measurement file and to CSV.
//   ExportCsv            the CSV export of the last download's samples.
#include <cstdio>
#include <memory>
#include <string>

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "Brevix_API.h"
#include "CliCommands.h"
#include "CsvExport.h"
#include "MeasurementFile.h"
#include "MessageBox.h"
#include "ProcessMemory.h"
#include "RawDump.h"
#include "RawDumpReader.h"
#include "Recorder.h"
#include "SampleTable.h"
#include "Scenarios.h"
#include "UF_AccChart.h"
#include "UF_Brevix.h"

namespace {

namespace api = Brevix_API;
namespace sim = kelvane::sim;

constexpr double MiB = 1024.0 * 1024.0;

/// Peak resident memory of the process so far (VmHWM), bytes.
std::int64_t PeakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

/// The near-full recording, its dump and its measurement file, made once.
struct FullRecording
{
    QTemporaryDir dir;
    QByteArray memory;
    api::RecordingSamples samples;
    QString measurementFile;
    QString dumpFile;

    FullRecording()
    {
        const sim::GeneratedRecording rec = sim::generateRecording(*sim::scenarioRecording(sim::Scenario::Full));
        memory = rec.bytes;
        samples.start = {2026, 12, 1, 9, 0, 0};
        samples.ts = api::DefaultSamplePeriod;
        (void)api::DecodeMemory(memory, api::Calibration{}, [&](const api::DecodedSample& s) {
            samples.samples.append({static_cast<std::uint32_t>(s.Tick), s.AccX, s.AccY, s.AccZ, s.Temp, s.Roll, s.Pitch,
                                    s.VBat},
                                   static_cast<std::uint32_t>(s.Tick) * samples.ts);
            return true;
        });

        measurementFile = dir.filePath(QStringLiteral("Measurements.txt"));
        api::MeasurementFile file;
        (void)file.open(measurementFile);
        for (std::size_t i = 0; i < samples.samples.size(); ++i)
            (void)file.writeSample(samples.samples.sample(i), samples.ts);
        (void)file.close();

        dumpFile = dir.filePath(QStringLiteral("RawData.txt"));
        QFile dump(dumpFile);
        (void)dump.open(QIODevice::WriteOnly);
        (void)api::RunRawDump(dump, api::MemoryBlockReader(memory));
    }
};

FullRecording& Full()
{
    static FullRecording full;
    return full;
}

void BM_OpenMeasurementFile(benchmark::State& state)
{
    FullRecording& full = Full();
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work.path());
    kelvane::platform::SetMessageAnswerer([](const kelvane::platform::MessageRequest& request) {
        std::printf("  box: %s: %s\n", qPrintable(request.caption), qPrintable(request.text));
        return QMessageBox::Ok;
    });
    {
        kelvane::mainwindow::TLoggerForm form(work.filePath(QStringLiteral("Brevix.ini")));
        form.show();
        QCoreApplication::processEvents();
        form.setFileChooser([&](QWidget*, const QString&, const QString&, const QString&, bool) {
            return full.measurementFile;
        });
        auto* open = form.findChild<QAction*>(QStringLiteral("MenuItem_OpenMeasurementFile"));
        const std::int64_t before = kelvane::bench::residentBytes();
        // Resets the peak to what is resident now, so the peak below is that of the opening.
        if (QFile clear(QStringLiteral("/proc/self/clear_refs")); clear.open(QIODevice::WriteOnly))
            clear.write("5");
        for (auto _ : state) {
            open->trigger();
            QCoreApplication::processEvents(); // the redraws the charts asked for
        }
        state.counters["samples"] = static_cast<double>(full.samples.samples.size());
        state.counters["file_MiB"] = static_cast<double>(QFileInfo(full.measurementFile).size()) / MiB;
        state.counters["charts_rss_MiB"] = static_cast<double>(kelvane::bench::residentBytes() - before) / MiB;
        state.counters["rss_before_MiB"] = static_cast<double>(before) / MiB;
        state.counters["peak_rss_MiB"] = static_cast<double>(PeakResidentBytes()) / MiB;
        state.counters["acc_points"] = static_cast<double>(form.accChart()->series(0)->data()->size());
    }
    kelvane::platform::SetMessageAnswerer({});
    QDir::setCurrent(previous);
}

void BM_DecodeRawDump(benchmark::State& state, const char* format)
{
    FullRecording& full = Full();
    const QString out = full.dir.filePath(QStringLiteral("decoded.") + QString::fromLatin1(format));
    QBuffer stdOut;
    QBuffer stdErr;
    stdOut.open(QIODevice::WriteOnly);
    stdErr.open(QIODevice::WriteOnly);
    kelvane::cli::Console console{stdOut, stdErr};
    int code = 0;
    for (auto _ : state) {
        code = kelvane::cli::RunCli({QStringLiteral("kelvane-cli"), QStringLiteral("decode"), full.dumpFile,
                                     QStringLiteral("--format"), QString::fromLatin1(format),
                                     QStringLiteral("--output"), out},
                                    console);
    }
    if (code != 0)
        state.SkipWithError(stdErr.data().constData());
    state.counters["dump_MiB"] = static_cast<double>(QFileInfo(full.dumpFile).size()) / MiB;
    state.counters["output_MiB"] = static_cast<double>(QFileInfo(out).size()) / MiB;
}

void BM_ExportCsv(benchmark::State& state)
{
    FullRecording& full = Full();
    const QString out = full.dir.filePath(QStringLiteral("export.csv"));
    for (auto _ : state) {
        QString error;
        if (!api::WriteCsvFile(out, full.samples, &error))
            state.SkipWithError(qPrintable(error));
    }
    state.counters["samples"] = static_cast<double>(full.samples.samples.size());
    state.counters["table_MiB"] = static_cast<double>(full.samples.samples.memoryBytes()) / MiB;
}

// The parts of a decode: the dump read and parsed, the records decoded, the lines formatted.
void BM_DecodeParts(benchmark::State& state)
{
    FullRecording& full = Full();
    double parse = 0, decode = 0, format = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        api::RawDumpContents dump;
        QString error;
        (void)api::ReadRawDumpFile(full.dumpFile, dump, &error);
        parse += clock.nsecsElapsed() / 1e9;
        clock.restart();
        std::int64_t samples = 0;
        (void)api::DecodeMemory(dump.memory, api::Calibration{}, [&](const api::DecodedSample&) {
            ++samples;
            return true;
        });
        decode += clock.nsecsElapsed() / 1e9;
        clock.restart();
        qsizetype length = 0;
        for (std::size_t i = 0; i < full.samples.samples.size(); ++i)
            length += api::FormatMeasurementLine(full.samples.samples.sample(i), full.samples.ts).size();
        format += clock.nsecsElapsed() / 1e9;
        benchmark::DoNotOptimize(length);
    }
    state.counters["parse_s"] = parse / state.iterations();
    state.counters["decode_s"] = decode / state.iterations();
    state.counters["format_s"] = format / state.iterations();
}

BENCHMARK(BM_DecodeParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OpenMeasurementFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_DecodeRawDump, txt, "txt")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_DecodeRawDump, csv, "csv")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
