// The main window's download, as the user runs it: "Connect", then "Download" into the four
// chart windows (shown, offscreen) and the measurement file, against the simulated logger on a
// pseudo-terminal, with the status poll running as in the program.
//
//   WindowPaced/KiB/poll  the logger's bytes paced like a 115200-baud line: the download's time
//                      against the wire limit of its blocks (6 bytes out and 68 in at 10 bits a
//                      byte, plus the 2 ms pause before each frame, per 64-byte block); with the
//                      500 ms status poll running as in the program (poll 1), and stopped (0) to
//                      show what the poll's exchanges cost.
//   WindowUnpaced/KiB  no pacing: samples per second through decoding, charts and file, the
//                      GUI thread's CPU time per sample and the share of time in chart redraws.
//                      The 2 ms pause before every frame stays, so the wall rate is bounded by it.
//   WindowFull         a near-full 8 MiB recording, unpaced: resident memory afterwards and the
//                      time of one redraw of each chart (first and median of five).
//
// Sizes: KELVANE_BENCH_WINDOW_KIB (default 1024) for the first two. A paced 1 MiB takes about
// 2.5 minutes, the full memory about 5.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "Brevix_API.h"
#include "MessageBox.h"
#include "ProcessMemory.h"
#include "Recorder.h"
#include "Scenarios.h"
#include "SettingsFile.h"
#include "Simulator.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_Brevix.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

namespace {

namespace api = Brevix_API;
namespace sim = kelvane::sim;
using kelvane::mainwindow::TLoggerForm;

constexpr double Baud = 115200.0;
constexpr double BitsPerByte = 10.0;
constexpr double PauseSeconds = 0.002;
constexpr int BlockBytes = 64;
constexpr double BlockWireSeconds = (6 + 68) * BitsPerByte / Baud + PauseSeconds;

int WindowKib()
{
    const char* text = std::getenv("KELVANE_BENCH_WINDOW_KIB");
    const int kib = text ? std::atoi(text) : 0;
    return kib > 0 ? kib : 1024;
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::vector<kelvane::charts::TChartForm*> Charts(TLoggerForm& form)
{
    return {form.vbatChart(), form.tempChart(), form.accChart(), form.anglesChart()};
}

/// Sums the time the four charts spend replotting.
class RedrawClock
{
public:
    explicit RedrawClock(TLoggerForm& form)
    {
        for (kelvane::charts::TChartForm* chart : Charts(form)) {
            QCustomPlot* plot = chart->chart();
            QObject::connect(plot, &QCustomPlot::beforeReplot, plot, [this] { m_clock.start(); });
            QObject::connect(plot, &QCustomPlot::afterReplot, plot, [this] {
                m_seconds += m_clock.nsecsElapsed() / 1e9;
                ++m_count;
            });
        }
    }
    double seconds() const { return m_seconds; }
    int count() const { return m_count; }

private:
    QElapsedTimer m_clock;
    double m_seconds = 0.0;
    int m_count = 0;
};

/// A working folder, the simulated logger holding a recording and the main window connected
/// to it with "Output to file" on.
class WindowSession
{
public:
    explicit WindowSession(const std::function<void(sim::Simulator&)>& load)
        : m_previousDir(QDir::currentPath())
        , m_sim(sim::Scenario::Empty)
    {
        if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
            return;
        load(m_sim);
        const QString port = m_sim.start();
        if (port.isEmpty())
            return;
        {
            kelvane::platform::SettingsFile ini(QStringLiteral("Brevix.ini"));
            (void)ini.writeString(QStringLiteral("General"), QStringLiteral("ExtraPorts"), port);
            (void)ini.writeString(QStringLiteral("General"), QStringLiteral("COM-port"), port);
            const QString device = QString::fromLatin1(sim::ScenarioDeviceId);
            (void)ini.writeString(device, QStringLiteral("FileName"), QStringLiteral("Measurements.txt"));
            (void)ini.writeString(device, QStringLiteral("Output2File"), QStringLiteral("1"));
        }
        kelvane::platform::SetMessageAnswerer([](const kelvane::platform::MessageRequest& request) {
            std::printf("  box: %s: %s\n", qPrintable(request.caption), qPrintable(request.text));
            return request.buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
        });
        m_form = std::make_unique<TLoggerForm>();
        m_form->show();
        QCoreApplication::processEvents();
        m_form->findChild<QPushButton*>(QStringLiteral("ConnectButton"))->click();
        m_ok = api::PortOpen;
    }

    ~WindowSession()
    {
        m_form.reset();
        m_sim.stop();
        if (api::PortOpen)
            api::DisconnectLogger();
        api::PortOpen = false;
        kelvane::platform::SetMessageAnswerer({});
        QDir::setCurrent(m_previousDir);
    }

    bool ok() const { return m_ok; }
    sim::Simulator& simulator() { return m_sim; }
    TLoggerForm& form() { return *m_form; }

    /// Clicks "Download"; returns the seconds the click took (the whole download). A 1 ms
    /// timer runs meanwhile: the longest gap between its ticks is the longest time the event
    /// loop was kept from running (maxEventGapMs()).
    double download()
    {
        m_sim.clearRequests();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QElapsedTimer gapClock;
        m_maxGapMs = 0.0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (gapClock.isValid())
                m_maxGapMs = std::max(m_maxGapMs, gapClock.nsecsElapsed() / 1e6);
            gapClock.start();
        });
        ticker.start();
        QElapsedTimer clock;
        clock.start();
        m_form->findChild<QPushButton*>(QStringLiteral("DownloadButton"))->click();
        const double seconds = clock.nsecsElapsed() / 1e9;
        ticker.stop();
        return seconds;
    }

    double maxEventGapMs() const { return m_maxGapMs; }

    /// Sample lines in the measurement file.
    std::int64_t fileSamples() const
    {
        QFile file(QStringLiteral("Measurements.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        std::int64_t lines = 0;
        QByteArray chunk;
        while (!(chunk = file.read(1 << 20)).isEmpty())
            lines += chunk.count('\n');
        return lines - 2;
    }

    std::int64_t blockRequests() const
    {
        std::int64_t n = 0;
        for (const sim::ReceivedRequest& r : m_sim.requests())
            n += r.cmd == 3;
        return n;
    }

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
    sim::Simulator m_sim;
    std::unique_ptr<TLoggerForm> m_form;
    bool m_ok = false;
    double m_maxGapMs = 0.0;
};

/// A generated recording of `kib` KiB with stamps that give the nominal period.
void LoadRecording(sim::Simulator& logger, int kib)
{
    sim::GeneratorOptions options;
    options.targetBytes = std::int64_t{kib} * 1024;
    options.keepSamples = false;
    const sim::GeneratedRecording rec = sim::generateRecording(options);
    logger.loadRecording(rec.bytes, rec.samplesTaken);
    const QDateTime stop = QDateTime::currentDateTime().addSecs(-3600);
    logger.writeEeprom(sim::eeprom::StartStamp,
                       sim::timeStampBytes(stop.addSecs(-std::llround(rec.samplesTaken * 0.08))));
    logger.writeEeprom(sim::eeprom::StopStamp, sim::timeStampBytes(stop));
}

void WindowPaced(benchmark::State& state)
{
    const int kib = static_cast<int>(state.range(0));
    for (auto _ : state) {
        WindowSession session([kib](sim::Simulator& logger) { LoadRecording(logger, kib); });
        if (!session.ok()) {
            state.SkipWithError("no logger");
            return;
        }
        session.simulator().setLine(sim::LineOptions{static_cast<int>(Baud), 0});
        const bool poll = state.range(1) != 0;
        if (!poll)
            session.form().findChild<QTimer*>(QStringLiteral("UpdateTimer"))->stop();
        const std::int32_t bytes = session.simulator().bytesStored();
        const double seconds = session.download();
        const auto blocks = (bytes + BlockBytes - 1) / BlockBytes;
        const double limit = blocks * BlockWireSeconds;
        const std::int64_t samples = session.fileSamples();
        state.SetIterationTime(seconds);
        state.counters["bytes"] = bytes;
        state.counters["samples"] = static_cast<double>(samples);
        state.counters["blocks"] = static_cast<double>(session.blockRequests());
        state.counters["exchanges"] = static_cast<double>(session.simulator().requests().size());
        state.counters["seconds"] = seconds;
        state.counters["wire_limit_s"] = limit;
        state.counters["over_limit_pct"] = (seconds / limit - 1.0) * 100.0;
        state.counters["ratio_to_limit"] = seconds / limit;
        state.counters["max_event_gap_ms"] = session.maxEventGapMs();
        std::printf("paced %d KiB, status poll %s: %lld samples in %.2f s; wire limit of its %lld blocks %.2f s; "
                    "ratio %.4f; longest event-loop stall %.1f ms\n",
                    kib, poll ? "on" : "off", static_cast<long long>(samples), seconds, static_cast<long long>(blocks),
                    limit, seconds / limit, session.maxEventGapMs());
    }
}

void WindowUnpaced(benchmark::State& state)
{
    const int kib = static_cast<int>(state.range(0));
    for (auto _ : state) {
        WindowSession session([kib](sim::Simulator& logger) { LoadRecording(logger, kib); });
        if (!session.ok()) {
            state.SkipWithError("no logger");
            return;
        }
        const RedrawClock redraws(session.form());
        const double cpuStart = ThreadCpuSeconds();
        const double seconds = session.download();
        const double cpu = ThreadCpuSeconds() - cpuStart;
        const std::int64_t samples = session.fileSamples();
        const std::int64_t blocks = session.blockRequests();
        // What the GUI thread does besides the exchanges' 2 ms pauses.
        const double pauses = session.simulator().requests().size() * PauseSeconds;
        state.SetIterationTime(seconds);
        state.counters["samples"] = static_cast<double>(samples);
        state.counters["samples_per_s"] = samples / seconds;
        state.counters["cpu_us_per_sample"] = cpu / samples * 1e6;
        state.counters["cpu_samples_per_s"] = samples / cpu;
        state.counters["redraws"] = redraws.count();
        state.counters["redraw_pct_of_wall"] = redraws.seconds() / seconds * 100.0;
        state.counters["redraw_pct_of_cpu"] = redraws.seconds() / cpu * 100.0;
        std::printf("unpaced %d KiB: %lld samples, %lld blocks in %.2f s (%.2f s of it the 2 ms pauses): "
                    "%.0f samples/s; GUI-thread CPU %.2f s = %.2f us a sample (%.0f samples/s); "
                    "%d redraws %.3f s = %.2f %% of the time, %.2f %% of the CPU\n",
                    kib, static_cast<long long>(samples), static_cast<long long>(blocks), seconds, pauses,
                    samples / seconds, cpu, cpu / samples * 1e6, samples / cpu, redraws.count(), redraws.seconds(),
                    redraws.seconds() / seconds * 100.0, redraws.seconds() / cpu * 100.0);
    }
}

void WindowFull(benchmark::State& state)
{
    for (auto _ : state) {
        WindowSession session([](sim::Simulator& logger) { logger.setScenario(sim::Scenario::Full); });
        if (!session.ok()) {
            state.SkipWithError("no logger");
            return;
        }
        const std::int64_t rssBefore = kelvane::bench::residentBytes();
        const double seconds = session.download();
        const std::int64_t samples = session.fileSamples();
        const std::int64_t rss = kelvane::bench::residentBytes();
        state.SetIterationTime(seconds);
        state.counters["bytes"] = session.simulator().bytesStored();
        state.counters["samples"] = static_cast<double>(samples);
        state.counters["rss_mib"] = rss / 1048576.0;
        state.counters["rss_growth_mib"] = (rss - rssBefore) / 1048576.0;
        std::printf("full: %d bytes, %lld samples in %.1f s; RSS %.1f MiB (%.1f MiB before the download)\n",
                    session.simulator().bytesStored(), static_cast<long long>(samples), seconds, rss / 1048576.0,
                    rssBefore / 1048576.0);

        const char* names[] = {"battery", "temperature", "acceleration", "angles"};
        int index = 0;
        for (kelvane::charts::TChartForm* chart : Charts(session.form())) {
            std::vector<double> ms;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer clock;
                clock.start();
                chart->chart()->replot(QCustomPlot::rpImmediateRefresh);
                ms.push_back(clock.nsecsElapsed() / 1e6);
            }
            const double first = ms.front();
            std::sort(ms.begin(), ms.end());
            std::int64_t points = 0;
            for (int s = 0; s < chart->seriesCount(); ++s)
                points += chart->series(s)->dataCount();
            state.counters[std::string(names[index]) + "_redraw_ms"] = ms[2];
            std::printf("  %-12s chart: %lld points, redraw %.1f ms first, %.1f ms median of 5\n", names[index],
                        static_cast<long long>(points), first, ms[2]);
            ++index;
        }
        std::printf("  RSS after the redraws %.1f MiB\n", kelvane::bench::residentBytes() / 1048576.0);
    }
}

const bool Registered = [] {
    const int kib = WindowKib();
    benchmark::RegisterBenchmark("WindowPaced", WindowPaced)
        ->Args({kib, 1})
        ->Args({kib, 0})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("WindowUnpaced", WindowUnpaced)
        ->Arg(kib)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("WindowFull", WindowFull)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    return true;
}();

} // namespace
