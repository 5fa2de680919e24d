// How the chart windows cope with a whole recording: appending millions of samples through
// AddSample, one full redraw of a window at views from the whole recording down to a few
// samples, and the memory the series take.
//
// Every sample carries a new value (the worst case: no run of equal values to save on); the
// first argument is the number of samples per series. A full 8 MiB recording holds about
// 2.3 million samples.
#include <cstdint>
#include <memory>

#include <malloc.h>

#include <QCoreApplication>
#include <QPixmap>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "ProcessMemory.h"
#include "SettingsFile.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

namespace {

using namespace kelvane::charts;

// Once glibc has seen a big block freed it raises its mapping threshold and keeps later big
// blocks in the heap, where freed memory stays resident and the RSS deltas below would read 0.
// A fixed threshold keeps every big array in its own mapping, given back on ClearChart.
const bool mallocPinned = [] { return mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1; }();

kelvane::platform::SettingsFile& settings()
{
    static QTemporaryDir dir;
    static kelvane::platform::SettingsFile file(dir.filePath(QStringLiteral("Brevix.ini")));
    return file;
}

constexpr double Period = 0.08;

// A noisy saw tooth: never equal to the value before it, cheap enough not to hide AddSample.
double signal(std::int64_t i)
{
    return static_cast<double>(i % 2000) * 0.001 + ((i & 1) ? 0.0003 : 0.0);
}

void add(TVBatChartForm& form, double t, double v)
{
    form.AddSample(t, 2.4 + 0.5 * v);
}
void add(TTempChartForm& form, double t, double v)
{
    form.AddSample(t, 18.0 + 4.0 * v);
}
void add(TAccChartForm& form, double t, double v)
{
    form.AddSample(t, v, -v, 9.81 - v);
}
void add(TAnglesChartForm& form, double t, double v)
{
    form.AddSample(t, 90.0 * v, -45.0 * v);
}

template <class Form>
void fill(Form& form, std::int64_t samples)
{
    form.BeginChartUpdate();
    for (std::int64_t i = 0; i < samples; ++i)
        add(form, static_cast<double>(i) * Period, signal(i));
    form.EndChartUpdate();
}

constexpr double MiB = 1024.0 * 1024.0;

void reportMemory(benchmark::State& state, const TChartForm& form, std::int64_t samples, std::int64_t rssDelta)
{
    const double values = static_cast<double>(samples) * form.seriesCount();
    state.counters["samples_per_series"] = static_cast<double>(samples);
    state.counters["rss_MiB"] = static_cast<double>(rssDelta) / MiB;
    state.counters["malloc_pinned"] = mallocPinned ? 1 : 0;
    // One point is one sample of one series: what the charts hold per value drawn.
    state.counters["bytes_per_point"] = values > 0 ? static_cast<double>(rssDelta) / values : 0;
}

template <class Form>
void BM_AddSample(benchmark::State& state)
{
    const std::int64_t samples = state.range(0);
    auto form = std::make_unique<Form>(settings());
    std::int64_t rssDelta = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form->ClearChart();
        const std::int64_t before = kelvane::bench::residentBytes();
        state.ResumeTiming();

        fill(*form, samples);

        state.PauseTiming();
        rssDelta = kelvane::bench::residentBytes() - before;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * samples);
    reportMemory(state, *form, samples, rssDelta);
}

/// What the time axis shows: the whole recording, or a window of so many samples around the
/// middle (a day, an hour, a minute and a second at 12.5 samples a second).
enum View : std::int64_t
{
    Whole = 0,
    Day = 1'080'000,
    Hour = 45'000,
    Minute = 750,
    Few = 12,
};

// One filled window per kind kept between the benchmarks: filling six million samples takes
// longer than all the redraws measured on it.
template <class Form>
struct Filled
{
    std::unique_ptr<Form> form;
    std::int64_t samples = -1;
    std::int64_t rssDelta = 0;
};

template <class Form>
Filled<Form> filledCache;

template <class Form>
Filled<Form>& filled(std::int64_t samples)
{
    Filled<Form>& cache = filledCache<Form>;
    // The window goes with the application: destroyed after it, at exit, it would crash.
    [[maybe_unused]] static const bool released = (qAddPostRoutine([] { filledCache<Form>.form.reset(); }), true);
    if (cache.samples != samples) {
        cache.form.reset();
        cache.form = std::make_unique<Form>(settings());
        cache.form->show();
        const std::int64_t before = kelvane::bench::residentBytes();
        fill(*cache.form, samples);
        cache.rssDelta = kelvane::bench::residentBytes() - before;
        cache.samples = samples;
        QCoreApplication::processEvents(); // first layout and the redraw EndChartUpdate asked for
        benchmark::DoNotOptimize(cache.form->chart()->toPixmap()); // warms font and pixmap caches
    }
    return cache;
}

enum class Render
{
    Replot,
    Pixmap
};

template <class Form, Render render>
void BM_Redraw(benchmark::State& state)
{
    const std::int64_t samples = state.range(0);
    const std::int64_t view = state.range(1);
    Filled<Form>& f = filled<Form>(samples);
    QCustomPlot* chart = f.form->chart();
    const double end = static_cast<double>(samples - 1) * Period;
    if (view == Whole) {
        chart->xAxis->setRange(0.0, end);
    } else {
        const double middle = end / 2.0;
        const double half = static_cast<double>(view) * Period / 2.0;
        chart->xAxis->setRange(middle - half, middle + half);
    }

    for (auto _ : state) {
        if constexpr (render == Render::Replot) {
            chart->replot(QCustomPlot::rpImmediateRefresh);
        } else {
            QPixmap pixmap = chart->toPixmap();
            benchmark::DoNotOptimize(pixmap);
        }
    }
    state.counters["view_samples"] = static_cast<double>(view == Whole ? samples : view);
    reportMemory(state, *f.form, samples, f.rssDelta);
}

void fillSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1'000'000)->Arg(3'000'000)->Arg(6'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void wholeViews(benchmark::internal::Benchmark* b)
{
    for (std::int64_t samples : {3'000'000, 6'000'000})
        b->Args({samples, Whole});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void allViews(benchmark::internal::Benchmark* b)
{
    for (std::int64_t samples : {3'000'000, 6'000'000}) {
        for (std::int64_t view : {Whole, Day, Hour, Minute, Few})
            b->Args({samples, view});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_AddSample, TVBatChartForm)->Apply(fillSizes);
BENCHMARK_TEMPLATE(BM_AddSample, TTempChartForm)->Apply(fillSizes);
BENCHMARK_TEMPLATE(BM_AddSample, TAccChartForm)->Apply(fillSizes);
BENCHMARK_TEMPLATE(BM_AddSample, TAnglesChartForm)->Apply(fillSizes);

BENCHMARK_TEMPLATE(BM_Redraw, TAccChartForm, Render::Replot)->Apply(allViews);
BENCHMARK_TEMPLATE(BM_Redraw, TAccChartForm, Render::Pixmap)->Apply(wholeViews);
BENCHMARK_TEMPLATE(BM_Redraw, TAnglesChartForm, Render::Replot)->Apply(allViews);
BENCHMARK_TEMPLATE(BM_Redraw, TAnglesChartForm, Render::Pixmap)->Apply(wholeViews);
BENCHMARK_TEMPLATE(BM_Redraw, TVBatChartForm, Render::Replot)->Apply(wholeViews);
BENCHMARK_TEMPLATE(BM_Redraw, TTempChartForm, Render::Replot)->Apply(wholeViews);

} // namespace
