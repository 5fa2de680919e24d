// Download speed and memory: the command-line tool's download path (protocol, decoder and
// measurement-file lines) against the simulated logger on a pseudo-terminal.
//
//   Paced/KiB     the logger's bytes paced like a 115200-baud line; the time against the wire
//                 limit of the same exchanges (per frame: the 0x00 byte and the frame out, the
//                 reply in, 10 bits a byte, plus the 2 ms pause before each frame).
//   Unpaced/KiB   no pacing: the program's own CPU time per 64-byte block (receive, decode,
//                 format) against the wire time of a block, and how much the resident memory
//                 grows during the download (two sizes, to show it does not grow with length).
//   DecodeFormat  decoding and formatting alone, from memory, per block.
//   Pause, BlockExchange, PacedBlockExchange  the 2 ms pause before a frame, a whole block
//                 exchange unpaced, and one paced, split into request and reply.
//   Adapter/MS/KiB  the paced download through a simulated USB-serial adapter whose latency
//                 timer is MS ms (62-byte packets; one that is not full waits MS ms), against
//                 the same wire limit.
//   Recovery/PCT  a paced download whose block at PCT % of the recording is lost once: the
//                 time the recovery adds (the lost reply's wait, the line going quiet, the
//                 blocks read again), against the same download without the fault, and the
//                 figure it comes to for the whole 8 MiB memory at the wire limit.
//
// Sizes: KELVANE_BENCH_PACED_KIB (default 256; a paced 1 MiB takes about 2.5 minutes) and
// KELVANE_BENCH_UNPACED_KIB (default 64 and 512, comma-separated), KELVANE_BENCH_ADAPTER_KIB
// (default 64).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include <QIODevice>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "ProcessMemory.h"
#include "Brevix_API.h"
#include "CliCommands.h"
#include "Recorder.h"
#include "SampleSink.h"
#include "Scenarios.h"
#include "Simulator.h"

namespace {

namespace api = Brevix_API;
namespace sim = kelvane::sim;

constexpr double Baud = 115200.0;
constexpr double BitsPerByte = 10.0;
constexpr double PauseSeconds = 0.002;
constexpr int BlockBytes = 64;
/// Wire time of one block exchange without the pause: 6 bytes out, 68 in.
constexpr double BlockLineSeconds = (6 + 68) * BitsPerByte / Baud;

std::vector<int> SizesFromEnvironment(const char* name, std::vector<int> fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    std::vector<int> sizes;
    for (const QByteArray& part : QByteArray(text).split(',')) {
        bool ok = false;
        const int kib = part.trimmed().toInt(&ok);
        if (ok && kib > 0)
            sizes.push_back(kib);
    }
    return sizes.empty() ? fallback : sizes;
}

/// Generated recordings by size, made once (a megabyte takes a moment).
const sim::GeneratedRecording& Recording(int kib)
{
    static std::map<int, sim::GeneratedRecording> cache;
    auto it = cache.find(kib);
    if (it == cache.end()) {
        sim::GeneratorOptions options;
        options.seed = 1;
        options.targetBytes = std::int64_t{kib} * 1024;
        options.keepSamples = false;
        it = cache.emplace(kib, sim::generateRecording(options)).first;
    }
    return it->second;
}

/// Reply bytes of each command the download uses (frame overhead of 4 included).
int ReplyBytes(const sim::ReceivedRequest& r)
{
    switch (r.cmd) {
    case 2: return 8 + 4;
    case 3: return BlockBytes + 4;
    case 4: return 1 + 4;
    case 8: return (r.payload.size() >= 3 ? static_cast<unsigned char>(r.payload.at(2)) : 0) + 4;
    default: return 4;
    }
}

/// What the exchanges the logger saw take at least on a real line.
double WireLimitSeconds(const std::vector<sim::ReceivedRequest>& requests)
{
    double seconds = 0.0;
    for (const sim::ReceivedRequest& r : requests) {
        const int bytesOut = 1 + static_cast<int>(r.payload.size()) + 4;
        seconds += (bytesOut + ReplyBytes(r)) * BitsPerByte / Baud + PauseSeconds;
    }
    return seconds;
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/// A logger holding the recording, connected through the protocol as the tool connects.
class ConnectedLogger
{
public:
    ConnectedLogger(const sim::GeneratedRecording& rec, bool paced, int adapterLatencyMs = -1)
        : m_sim(sim::Scenario::Empty)
    {
        m_sim.loadRecording(rec.bytes, rec.samplesTaken);
        if (paced)
            m_sim.setLine(sim::LineOptions{static_cast<int>(Baud), 0, adapterLatencyMs});
        api::ComPort = m_sim.start();
        m_ok = api::ConnectLogger() == 0;
        m_sim.clearRequests();
    }
    ~ConnectedLogger()
    {
        api::DisconnectLogger();
        m_sim.stop();
    }
    bool ok() const { return m_ok; }
    sim::Simulator& simulator() { return m_sim; }

private:
    sim::Simulator m_sim;
    bool m_ok = false;
};

/// Takes every byte and keeps none, so that the lines written do not count as memory.
class NullDevice : public QIODevice
{
protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override { return len; }
};

/// The tool's download into a discarded stream; returns the samples written.
std::int64_t RunDownload(const std::function<void(std::int64_t)>& onProgress = {})
{
    NullDevice sinkDevice;
    sinkDevice.open(QIODevice::WriteOnly);
    kelvane::formats::StreamSink sink(sinkDevice);
    const auto outcome = kelvane::cli::DownloadRecording({}, sink, [&](std::int64_t done, std::int64_t) {
        if (onProgress)
            onProgress(done);
    });
    if (!outcome.ok())
        return -1;
    return outcome.report.samples;
}

/// A paced download of `kib` through an adapter with this latency timer (-1: none), against
/// the wire limit.
void PacedDownload(benchmark::State& state, int kib, int adapterLatencyMs)
{
    const sim::GeneratedRecording& rec = Recording(kib);
    for (auto _ : state) {
        ConnectedLogger logger(rec, true, adapterLatencyMs);
        if (!logger.ok()) {
            state.SkipWithError("no logger");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        const std::int64_t samples = RunDownload();
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (samples < 0) {
            state.SkipWithError("download failed");
            return;
        }
        const auto requests = logger.simulator().requests();
        const double limit = WireLimitSeconds(requests);
        state.SetIterationTime(seconds);
        state.counters["bytes"] = static_cast<double>(rec.bytes.size());
        state.counters["exchanges"] = static_cast<double>(requests.size());
        state.counters["seconds"] = seconds;
        state.counters["wire_limit_s"] = limit;
        state.counters["over_limit_pct"] = (seconds / limit - 1.0) * 100.0;
        // Against the blocks alone (6 bytes out, 68 in and the pause each): the figure the
        // download is judged by, since the few exchanges before the blocks are the tool's own.
        std::int64_t blocks = 0;
        for (const sim::ReceivedRequest& r : requests)
            blocks += r.cmd == 3;
        const double blockLimit = blocks * (BlockLineSeconds + PauseSeconds);
        state.counters["blocks"] = static_cast<double>(blocks);
        state.counters["ratio_to_block_limit"] = seconds / blockLimit;
        const QByteArray adapter = adapterLatencyMs < 0
                                       ? QByteArray("no adapter")
                                       : "adapter latency " + QByteArray::number(adapterLatencyMs) + " ms";
        std::printf("paced %d KiB, %s: %lld samples, %lld blocks in %.3f s; block wire limit %.3f s; ratio %.4f "
                    "(all %zu exchanges' limit %.3f s: ratio %.4f)\n",
                    kib, adapter.constData(), static_cast<long long>(samples), static_cast<long long>(blocks), seconds,
                    blockLimit, seconds / blockLimit, requests.size(), limit, seconds / limit);
    }
}

void Paced(benchmark::State& state)
{
    PacedDownload(state, static_cast<int>(state.range(0)), -1);
}

/// Arguments: the adapter's latency timer in ms, the recording in KiB.
void Adapter(benchmark::State& state)
{
    PacedDownload(state, static_cast<int>(state.range(1)), static_cast<int>(state.range(0)));
}

void Unpaced(benchmark::State& state)
{
    const sim::GeneratedRecording& rec = Recording(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ConnectedLogger logger(rec, false);
        if (!logger.ok()) {
            state.SkipWithError("no logger");
            return;
        }
        // The simulator logs every request in this same process; its log is emptied as the
        // download goes, so that only the program's own memory is measured.
        std::size_t exchangeCount = 0;
        const auto takeRequests = [&] {
            exchangeCount += logger.simulator().requests().size();
            logger.simulator().clearRequests();
        };
        const std::int64_t before = kelvane::bench::residentBytes();
        std::int64_t peak = before;
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = ThreadCpuSeconds();
        const std::int64_t samples = RunDownload([&](std::int64_t) {
            // Progress comes every 200 ms at most: often enough to see the memory grow.
            takeRequests();
            peak = std::max(peak, kelvane::bench::residentBytes());
        });
        const double cpu = ThreadCpuSeconds() - cpuStart;
        const double wall = clock.nsecsElapsed() / 1e9;
        takeRequests();
        peak = std::max(peak, kelvane::bench::residentBytes());
        if (samples < 0) {
            state.SkipWithError("download failed");
            return;
        }
        const auto exchanges = static_cast<double>(exchangeCount);
        state.SetIterationTime(wall);
        state.counters["bytes"] = static_cast<double>(rec.bytes.size());
        state.counters["samples"] = static_cast<double>(samples);
        state.counters["cpu_us_per_block"] = cpu / exchanges * 1e6;
        state.counters["wall_us_per_block"] = wall / exchanges * 1e6;
        state.counters["cpu_pct_of_block_wire"] = cpu / exchanges / BlockLineSeconds * 100.0;
        state.counters["rss_growth_kib"] = (peak - before) / 1024.0;
    }
}

void DecodeFormat(benchmark::State& state)
{
    const sim::GeneratedRecording& rec = Recording(static_cast<int>(state.range(0)));
    const auto bytes = static_cast<std::int32_t>(rec.bytes.size());
    QByteArray out;
    const double cpuStart = ThreadCpuSeconds();
    for (auto _ : state) {
        api::DownloadState download;
        api::RecordDecoder decoder(download, api::MemoryBlockReader(rec.bytes));
        decoder.begin(bytes, false);
        (void)decoder.takeFormatByte();
        api::DecodedSample sample;
        api::Calibration calibration;
        for (;;) {
            const int r = decoder.next(calibration, sample);
            api::MeasurementSample line{static_cast<std::uint32_t>(sample.Tick),
                                        sample.AccX,
                                        sample.AccY,
                                        sample.AccZ,
                                        sample.Temp,
                                        sample.Roll,
                                        sample.Pitch,
                                        sample.VBat};
            out = api::FormatMeasurementLine(line, api::DefaultSamplePeriod).toUtf8();
            benchmark::DoNotOptimize(out.data());
            if (r <= 0)
                break;
        }
    }
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double blocks = static_cast<double>((rec.bytes.size() + BlockBytes - 1) / BlockBytes) * state.iterations();
    state.counters["cpu_us_per_block"] = cpu / blocks * 1e6;
    state.counters["cpu_pct_of_block_wire"] = cpu / blocks / BlockLineSeconds * 100.0;
}

/// The 2 ms pause before every frame, as the link makes it.
/// The 2 ms pause with events arriving all the while (a 1 ms timer, as the window's poll and
/// redraws would): its average length and how many events it served.
void Pause(benchmark::State& state)
{
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    std::int64_t served = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&served] { ++served; });
    ticker.start();
    double totalUs = 0.0;
    double longestUs = 0.0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        api::DelayMs(2);
        const double us = clock.nsecsElapsed() / 1e3;
        totalUs += us;
        longestUs = std::max(longestUs, us);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["pause_avg_us"] = totalUs / n;
    state.counters["pause_max_us"] = longestUs;
    state.counters["events_per_pause"] = static_cast<double>(served) / n;
    std::printf("pause: average %.1f us, longest %.1f us over %.0f pauses, %.2f timer events served a pause\n",
                totalUs / n, longestUs, n, static_cast<double>(served) / n);
}

/// One block exchange with an unpaced logger: pause, frame out, reply in.
void BlockExchange(benchmark::State& state)
{
    ConnectedLogger logger(Recording(64), false);
    if (!logger.ok()) {
        state.SkipWithError("no logger");
        return;
    }
    QByteArray block;
    std::uint8_t kind = 1;
    for (auto _ : state) {
        if (api::ReadMemoryBlock(block, kind) != 0) {
            state.SkipWithError("no reply");
            return;
        }
        kind = 0;
    }
}

/// One block exchange with a paced logger, split into the request (pause and frame) and the
/// reply, against the wire times of both.
void PacedBlockExchange(benchmark::State& state)
{
    ConnectedLogger logger(Recording(64), true);
    if (!logger.ok()) {
        state.SkipWithError("no logger");
        return;
    }
    double sendSeconds = 0.0;
    double receiveSeconds = 0.0;
    std::uint8_t kind = 1;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        api::LoggerPort->SendCommand(3, QByteArray(1, static_cast<char>(kind)));
        const qint64 sent = clock.nsecsElapsed();
        std::uint8_t cmd = 0;
        QByteArray block;
        (void)api::LoggerPort->GetResultString(cmd, block, 1000);
        const qint64 done = clock.nsecsElapsed();
        if (cmd == 0 || block.size() != BlockBytes) {
            state.SkipWithError("no reply");
            return;
        }
        sendSeconds += sent / 1e9;
        receiveSeconds += (done - sent) / 1e9;
        kind = 0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["send_us"] = sendSeconds / n * 1e6;
    state.counters["send_wire_us"] = (PauseSeconds + 6 * BitsPerByte / Baud) * 1e6;
    state.counters["reply_us"] = receiveSeconds / n * 1e6;
    state.counters["reply_wire_us"] = (5 + 68) * BitsPerByte / Baud * 1e6; // request frame in, then the reply
}

void Recovery(benchmark::State& state)
{
    const int kib = static_cast<int>(SizesFromEnvironment("KELVANE_BENCH_RECOVERY_KIB", {128}).front());
    const sim::GeneratedRecording& rec = Recording(kib);
    const double share = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        double seconds[2] = {0.0, 0.0};
        for (const bool faulty : {false, true}) {
            ConnectedLogger logger(rec, true);
            if (!logger.ok()) {
                state.SkipWithError("no logger");
                return;
            }
            if (faulty) {
                // The download's requests: four for the counts and stamps, the count, the first
                // block, the two stamps, then block k (from 1) as request 8 + k.
                const int blocks = static_cast<int>((rec.bytes.size() + BlockBytes - 1) / BlockBytes);
                sim::FaultOptions faults;
                faults.dropReplies = {8 + std::max(1, static_cast<int>(share * blocks))};
                logger.simulator().setFaults(faults);
            }
            QElapsedTimer clock;
            clock.start();
            if (RunDownload() < 0) {
                state.SkipWithError("download failed");
                return;
            }
            seconds[faulty] = clock.nsecsElapsed() / 1e9;
        }
        const double added = seconds[1] - seconds[0];
        const double blocksBefore = share * (static_cast<double>(rec.bytes.size()) / BlockBytes);
        const double fullBlocks = share * (0x800000 / BlockBytes);
        // The lost reply's 1 s wait and the 0.6 s of quiet are the same at any size.
        const double fixed = added - blocksBefore * (BlockLineSeconds + PauseSeconds);
        const double fullSeconds = fixed + fullBlocks * (BlockLineSeconds + PauseSeconds);
        state.SetIterationTime(seconds[1]);
        state.counters["added_s"] = added;
        state.counters["fixed_s"] = fixed;
        state.counters["full_8MiB_s"] = fullSeconds;
        std::printf("recovery at %lld %% of %d KiB: %.3f s clean, %.3f s with one lost block: %.3f s added "
                    "(%.3f s besides the blocks read again); at %lld %% of 8 MiB: %.1f s\n",
                    static_cast<long long>(state.range(0)), kib, seconds[0], seconds[1], added, fixed,
                    static_cast<long long>(state.range(0)), fullSeconds);
    }
}

const bool Registered = [] {
    for (const int pct : {10, 50, 90})
        benchmark::RegisterBenchmark("Recovery", Recovery)->Arg(pct)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    for (const int kib : SizesFromEnvironment("KELVANE_BENCH_PACED_KIB", {256}))
        benchmark::RegisterBenchmark("Paced", Paced)->Arg(kib)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    for (const int latency : {0, 1, 4, 16}) {
        for (const int kib : SizesFromEnvironment("KELVANE_BENCH_ADAPTER_KIB", {64}))
            benchmark::RegisterBenchmark("Adapter", Adapter)
                ->Args({latency, kib})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
    }
    for (const int kib : SizesFromEnvironment("KELVANE_BENCH_UNPACED_KIB", {64, 512}))
        benchmark::RegisterBenchmark("Unpaced", Unpaced)->Arg(kib)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("DecodeFormat", DecodeFormat)->Arg(256)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Pause", Pause)->Iterations(500)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BlockExchange", BlockExchange)->Iterations(500)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PacedBlockExchange", PacedBlockExchange)->Iterations(300)->Unit(benchmark::kMicrosecond);
    return true;
}();

} // namespace
