// How the chart windows cope with a whole recording: appending millions of points through
// AddSample, one full redraw of a window, and the memory the points take.
//
// Every sample carries a new value, so each sample adds two points per series (the run
// compression only saves points on equal values); the argument is the number of points per
// series.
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
// A fixed threshold keeps every point array in its own mapping, given back on ClearChart.
const bool mallocPinned = [] { return mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1; }();

kelvane::platform::SettingsFile& settings()
{
    static QTemporaryDir dir;
    static kelvane::platform::SettingsFile file(dir.filePath(QStringLiteral("Brevix.ini")));
    return file;
}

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
void fill(Form& form, std::int64_t pointsPerSeries)
{
    const std::int64_t samples = pointsPerSeries / 2;
    form.BeginChartUpdate();
    for (std::int64_t i = 0; i < samples; ++i)
        add(form, static_cast<double>(i) * 0.08, signal(i));
    form.EndChartUpdate();
}

constexpr double MiB = 1024.0 * 1024.0;

void reportMemory(benchmark::State& state, const TChartForm& form, std::int64_t rssDelta)
{
    std::int64_t points = 0;
    for (int i = 0; i < form.seriesCount(); ++i)
        points += form.series(i)->data()->size();
    state.counters["points_per_series"] = static_cast<double>(form.series(0)->data()->size());
    state.counters["rss_MiB"] = static_cast<double>(rssDelta) / MiB;
    state.counters["malloc_pinned"] = mallocPinned ? 1 : 0;
    state.counters["bytes_per_point"] = points > 0 ? static_cast<double>(rssDelta) / static_cast<double>(points) : 0;
}

template <class Form>
void BM_AddSample(benchmark::State& state)
{
    const std::int64_t points = state.range(0);
    auto form = std::make_unique<Form>(settings());
    std::int64_t rssDelta = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form->ClearChart();
        const std::int64_t before = kelvane::bench::residentBytes();
        state.ResumeTiming();

        fill(*form, points);

        state.PauseTiming();
        rssDelta = kelvane::bench::residentBytes() - before;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (points / 2));
    reportMemory(state, *form, rssDelta);
}

enum class Render
{
    Replot,
    Pixmap
};

template <class Form, Render render>
void BM_Redraw(benchmark::State& state)
{
    const std::int64_t points = state.range(0);
    auto form = std::make_unique<Form>(settings());
    form->show();
    const std::int64_t before = kelvane::bench::residentBytes();
    fill(*form, points);
    const std::int64_t rssDelta = kelvane::bench::residentBytes() - before;
    QCoreApplication::processEvents(); // first layout and the redraw that EndChartUpdate asked for
    benchmark::DoNotOptimize(form->chart()->toPixmap()); // warms font and pixmap caches

    for (auto _ : state) {
        if constexpr (render == Render::Replot) {
            form->chart()->replot(QCustomPlot::rpImmediateRefresh);
        } else {
            QPixmap pixmap = form->chart()->toPixmap();
            benchmark::DoNotOptimize(pixmap);
        }
    }
    reportMemory(state, *form, rssDelta);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1'000'000)->Arg(3'000'000)->Arg(6'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_AddSample, TVBatChartForm)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_AddSample, TTempChartForm)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_AddSample, TAccChartForm)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_AddSample, TAnglesChartForm)->Apply(sizes);

BENCHMARK_TEMPLATE(BM_Redraw, TVBatChartForm, Render::Replot)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Redraw, TTempChartForm, Render::Replot)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Redraw, TAccChartForm, Render::Replot)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Redraw, TAnglesChartForm, Render::Replot)->Apply(sizes);

BENCHMARK_TEMPLATE(BM_Redraw, TVBatChartForm, Render::Pixmap)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Redraw, TTempChartForm, Render::Pixmap)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Redraw, TAccChartForm, Render::Pixmap)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Redraw, TAnglesChartForm, Render::Pixmap)->Apply(sizes);

} // namespace
