// Reading a recording off the charts: the per-pixel-column drawing against a brute-force
// oracle, what a rendered chart shows (extremes, readout cursor, values), linked time axes and
// the recording summary.
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLayout>
#include <QMenuBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "ChartFolderTest.h"

#include "ChartForm.h"
#include "ChartGroup.h"
#include "MessageBox.h"
#include "RecordingSummary.h"
#include "SampleStore.h"
#include "SettingsFile.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_RecordingSummary.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

namespace charts = kelvane::charts;
namespace platform = kelvane::platform;

namespace {

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Period = 0.08;

// ---------------------------------------------------------------------------------------------
// Decimation against brute force

struct Series
{
    charts::TimeBase times;
    charts::ValueColumn values;
};

// Times at the period with now and then a gap (a recovered fault skips samples), a repeated
// time or a step back; values a random walk with spikes, repeats and the odd NaN or infinity.
void fillRandom(Series& s, std::mt19937& rng, std::size_t count)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double t = 3.0 * unit(rng);
    double v = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        s.times.append(t);
        const double r = unit(rng);
        double value = v;
        if (r < 0.002)
            value = Nan;
        else if (r < 0.003)
            value = std::numeric_limits<double>::infinity();
        else if (r < 0.01)
            value = v + 50.0 * (unit(rng) - 0.5);
        else if (r < 0.3)
            value = v; // a run of equal values
        else
            v = value = v + unit(rng) - 0.5;
        s.values.append(value);
        const double step = unit(rng);
        t += step < 0.001 ? 500.0 * Period : step < 0.002 ? 0.0 : step < 0.003 ? -Period : Period;
    }
}

TEST(Decimation, ColumnsHoldTheExtentOfTheirSamples)
{
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<charts::PixelColumn> columns;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Series s;
        const auto count = static_cast<std::size_t>(1 + unit(rng) * (round < 30 ? 3000 : 300000));
        fillRandom(s, rng, count);
        ASSERT_EQ(s.times.size(), count);

        // Views from the whole recording (and beyond) down to a few samples.
        const double first = s.times.at(0);
        const double last = s.times.at(count - 1);
        const double span = (last - first + 1.0) * std::pow(10.0, -4.0 * unit(rng));
        const double lower = first - 0.05 * span + unit(rng) * (last - first);
        const double upper = lower + span;
        const int width = 1 + static_cast<int>(unit(rng) * 1900);
        std::vector<double> edges(static_cast<std::size_t>(width) + 1);
        for (int c = 0; c <= width; ++c)
            edges[static_cast<std::size_t>(c)] = lower + (upper - lower) * c / width;

        charts::decimate(s.times, s.values, edges, columns);

        // Brute force: every sample, put in the column its time falls into.
        std::vector<charts::ValueExtent> expected(static_cast<std::size_t>(width));
        std::vector<long long> firstIndex(static_cast<std::size_t>(width), -1);
        std::vector<long long> lastIndex(static_cast<std::size_t>(width), -1);
        for (std::size_t i = 0; i < count; ++i) {
            const double t = s.times.at(i);
            if (i > 0) {
                ASSERT_GE(t, s.times.at(i - 1)) << "times never go down";
            }
            const auto it = std::upper_bound(edges.begin(), edges.end(), t);
            if (it == edges.begin() || it == edges.end())
                continue;
            const auto c = static_cast<std::size_t>(it - edges.begin() - 1);
            expected[c].add(s.values.at(i));
            if (firstIndex[c] < 0)
                firstIndex[c] = static_cast<long long>(i);
            lastIndex[c] = static_cast<long long>(i);
        }

        std::size_t k = 0;
        for (std::size_t c = 0; c < expected.size(); ++c) {
            if (firstIndex[c] < 0)
                continue;
            ASSERT_LT(k, columns.size()) << "column " << c << " missing";
            const charts::PixelColumn& got = columns[k++];
            ASSERT_EQ(got.column, static_cast<int>(c));
            EXPECT_EQ(got.extent.empty(), expected[c].empty()) << "column " << c;
            if (!expected[c].empty()) {
                EXPECT_EQ(got.extent.min, expected[c].min) << "column " << c;
                EXPECT_EQ(got.extent.max, expected[c].max) << "column " << c;
            }
            const float firstValue = s.values.at(static_cast<std::size_t>(firstIndex[c]));
            const float lastValue = s.values.at(static_cast<std::size_t>(lastIndex[c]));
            EXPECT_TRUE(got.first == firstValue || (std::isnan(got.first) && std::isnan(firstValue)));
            EXPECT_TRUE(got.last == lastValue || (std::isnan(got.last) && std::isnan(lastValue)));
        }
        EXPECT_EQ(k, columns.size()) << "no column without samples";
    }
}

TEST(Decimation, TimesAtAFixedPeriodTakeOneRun)
{
    charts::TimeBase times;
    for (int tick = 1; tick <= 2'000'000; ++tick)
        times.append(tick * Period);
    EXPECT_EQ(times.runCount(), 1u);
    for (int tick : {1, 2, 1000, 1'234'567, 2'000'000})
        EXPECT_NEAR(times.at(static_cast<std::size_t>(tick - 1)), tick * Period, 1e-9) << tick;
    EXPECT_EQ(times.lowerBound(1000 * Period), 999u);
    EXPECT_EQ(times.upperBound(1000 * Period), 1000u);
    EXPECT_EQ(times.nearest(1000.49 * Period), 999u);
    EXPECT_EQ(times.nearest(1000.51 * Period), 1000u);
}

// ---------------------------------------------------------------------------------------------
// Windows

// The known recording: `count` samples at the period. Acceleration X is 0.5 but for a shock of
// 20 m/s^2 at sample `shock`, Y is -3, Z 9.81; the temperature falls from 25 to its lowest at
// `cold` and rises to 30 at the end; the battery is 3.0 V but for 2.6 V at sample `weak`.
struct Recording
{
    std::size_t count;
    std::size_t shock;
    std::size_t cold;
    std::size_t weak;

    double time(std::size_t i) const { return static_cast<double>(i + 1) * Period; }
    double accX(std::size_t i) const { return i == shock ? 20.0 : 0.5; }
    double temperature(std::size_t i) const
    {
        return i <= cold ? 25.0 - 10.0 * static_cast<double>(i) / static_cast<double>(cold)
                         : 15.0 + 15.0 * static_cast<double>(i - cold) / static_cast<double>(count - 1 - cold);
    }
    double battery(std::size_t i) const { return i == weak ? 2.6 : 3.0; }
    double roll(std::size_t i) const { return 0.001 * static_cast<double>(i % 1000); }
};

// The four windows of one recording with their group.
struct Windows
{
    std::unique_ptr<charts::TVBatChartForm> battery;
    std::unique_ptr<charts::TTempChartForm> temperature;
    std::unique_ptr<charts::TAccChartForm> acceleration;
    std::unique_ptr<charts::TAnglesChartForm> angles;
    std::unique_ptr<charts::ChartGroup> group;

    explicit Windows(platform::SettingsFile& settings)
        : battery(std::make_unique<charts::TVBatChartForm>(settings))
        , temperature(std::make_unique<charts::TTempChartForm>(settings))
        , acceleration(std::make_unique<charts::TAccChartForm>(settings))
        , angles(std::make_unique<charts::TAnglesChartForm>(settings))
        , group(std::make_unique<charts::ChartGroup>(battery.get(), temperature.get(), acceleration.get(), angles.get(),
                                                     settings))
    {
        // Side by side, so that the mouse is over the window it is moved to.
        int i = 0;
        for (charts::TChartForm* form : all()) {
            form->resize(900, 520);
            form->move(950 * (i % 2), 600 * (i / 2));
            form->layout()->activate();
            ++i;
        }
    }
    ~Windows() { group.reset(); } // it reads the windows: it goes first
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    std::vector<charts::TChartForm*> all() const
    {
        return {battery.get(), temperature.get(), acceleration.get(), angles.get()};
    }

    void load(const Recording& r)
    {
        for (charts::TChartForm* form : all()) {
            form->ClearChart();
            form->BeginChartUpdate();
        }
        for (std::size_t i = 0; i < r.count; ++i) {
            const double t = r.time(i);
            battery->AddSample(t, r.battery(i));
            temperature->AddSample(t, r.temperature(i));
            acceleration->AddSample(t, r.accX(i), -3.0, 9.81);
            angles->AddSample(t, r.roll(i), -2.0);
        }
        for (charts::TChartForm* form : all()) {
            form->EndChartUpdate();
            form->chart()->replot(QCustomPlot::rpImmediateRefresh); // lays out the axes
        }
    }
};

class ChartReading : public ChartFolderTest
{
};

bool near(const QColor& a, const QColor& b, int tolerance = 60)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// Rows within [top, bottom] with a pixel near `colour` in columns x - spread to x + spread.
int countInColumn(const QImage& image, int x, int top, int bottom, const QColor& colour, int spread = 0)
{
    int n = 0;
    for (int y = std::max(0, top); y <= std::min(bottom, image.height() - 1); ++y) {
        bool found = false;
        for (int dx = -spread; dx <= spread; ++dx)
            found = found || (image.rect().contains(x + dx, y) && near(image.pixelColor(x + dx, y), colour));
        n += found ? 1 : 0;
    }
    return n;
}

// Whether a pixel within `radius` of (x, y) is mostly green.
bool greenNear(const QImage& image, int x, int y, int radius = 1)
{
    for (int dy = -radius; dy <= radius; ++dy) {
        const QColor c = image.pixelColor(x, y + dy);
        if (c.green() - (c.red() + c.blue()) / 2 > 40)
            return true;
    }
    return false;
}

// Whether any pixel within `radius` of (x, y) is near `colour`.
bool drawnNear(const QImage& image, double x, double y, const QColor& colour, int radius = 2)
{
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(static_cast<int>(std::floor(x)) + dx, static_cast<int>(std::floor(y)) + dy);
            if (image.rect().contains(p) && near(image.pixelColor(p), colour))
                return true;
        }
    }
    return false;
}

// A single shock among two million samples stands in its pixel column at its full height, in
// the whole view and zoomed in, however many samples share the column.
TEST_F(ChartReading, ExtremesAreDrawnInTheirPixelColumn)
{
    Windows w(*m_settings);
    const Recording r{2'000'000, 1'234'567, 600'000, 1'500'000};
    w.load(r);
    charts::TAccChartForm& form = *w.acceleration;
    QCustomPlot* chart = form.chart();

    struct View
    {
        const char* name;
        double lower;
        double upper;
        bool columns; // more samples than pixels: drawn as pixel columns
    };
    const double shockTime = r.time(r.shock);
    const View views[] = {{"whole", 0.0, r.time(r.count - 1), true},
                          {"an hour", shockTime - 1800.0, shockTime + 1800.0, true},
                          {"a minute", shockTime - 17.0, shockTime + 43.0, false}};
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        form.setTimeRange(QCPRange(v.lower, v.upper));
        chart->replot(QCustomPlot::rpImmediateRefresh);
        const QImage image = form.renderChart(1.0).toImage();
        const QRect area = chart->axisRect()->rect();
        const int x = static_cast<int>(std::floor(chart->xAxis->coordToPixel(shockTime)));
        const int peak = static_cast<int>(std::round(chart->yAxis->coordToPixel(20.0)));
        const int base = static_cast<int>(std::round(chart->yAxis->coordToPixel(0.5)));
        ASSERT_GT(base - peak, 50) << "the shock stands well above the line";
        // The line of AccX goes from its base up to the peak in the shock's column (where every
        // sample is drawn, the slopes of the spike reach it)...
        if (v.columns) {
            EXPECT_GE(countInColumn(image, x, peak - 1, base + 1, QColor(Qt::blue)), (base - peak) * 3 / 4);
        }
        EXPECT_TRUE(drawnNear(image, x, peak, QColor(Qt::blue)));
        // ...and nowhere else reaches that high.
        for (int other : {area.left() + 5, (area.left() + x) / 2, x - 10, x + 10, area.right() - 5}) {
            if (std::abs(other - x) < 4 || other <= area.left() || other >= area.right())
                continue;
            EXPECT_EQ(countInColumn(image, other, peak - 2, (peak + base) / 2, QColor(Qt::blue)), 0) << other;
        }
        // The steady series are level lines at their values.
        const int yRow = static_cast<int>(std::round(chart->yAxis->coordToPixel(-3.0)));
        EXPECT_TRUE(greenNear(image, (area.left() + area.right()) / 2, yRow));
    }
}

// A pixel column whose only finite value stands between missing ones is drawn, also when the
// column before it ended with a value: no line joins it to that one, nor to the next.
TEST_F(ChartReading, ALoneValueAmongMissingOnesIsDrawnInItsColumn)
{
    charts::TTempChartForm form(*m_settings);
    form.resize(900, 520);
    form.layout()->activate();
    QCustomPlot* chart = form.chart();
    chart->legend->setVisible(false);
    constexpr std::size_t Count = 20'000;
    // The same extent of times and values as below, so that the axes take the same room.
    form.AddSample(0.0, 20.0);
    form.AddSample(static_cast<double>(Count - 1) * Period, 40.0);
    form.setTimeRange(QCPRange(0.0, static_cast<double>(Count - 1) * Period));
    chart->replot(QCustomPlot::rpImmediateRefresh);
    // The columns as the chart splits the view: one in the middle holds missing values and,
    // among them, the single value 40; the column after it holds only missing values.
    const double left = chart->xAxis->coordToPixel(0.0);
    const int column = 400;
    const double from = chart->xAxis->pixelToCoord(left + column);
    const double to = chart->xAxis->pixelToCoord(left + column + 2);
    std::vector<std::size_t> inColumn;
    form.ClearChart();
    form.BeginChartUpdate();
    for (std::size_t i = 0; i < Count; ++i) {
        const double t = static_cast<double>(i) * Period;
        if (t >= from && t < to)
            inColumn.push_back(i);
    }
    ASSERT_GT(inColumn.size(), 20u);
    const std::size_t lone = inColumn[inColumn.size() / 4];
    for (std::size_t i = 0; i < Count; ++i) {
        const double t = static_cast<double>(i) * Period;
        form.AddSample(t, i == lone ? 40.0 : t >= from && t < to ? Nan : 20.0);
    }
    form.EndChartUpdate();
    form.setTimeRange(QCPRange(0.0, static_cast<double>(Count - 1) * Period));
    chart->replot(QCustomPlot::rpImmediateRefresh);
    ASSERT_DOUBLE_EQ(chart->xAxis->coordToPixel(0.0), left);

    const QImage image = form.renderChart(1.0).toImage();
    const double x = chart->xAxis->coordToPixel(static_cast<double>(lone) * Period);
    EXPECT_TRUE(drawnNear(image, x, chart->yAxis->coordToPixel(40.0), form.series(0)->pen().color(), 1));
}

// The readout: a cursor line in the sample's pixel column, a mark on each series at its value,
// and beside the line a box with the time and the values; none of it in the saved image.
TEST_F(ChartReading, ReadoutDrawsCursorValuesAndTime)
{
    Windows w(*m_settings);
    const Recording r{5000, 2500, 1000, 4000};
    w.load(r);
    charts::TAccChartForm& form = *w.acceleration;
    form.setRecordingStart(QDateTime(QDate(2026, 3, 14), QTime(9, 30, 0)));
    QCustomPlot* chart = form.chart();
    form.setTimeRange(QCPRange(r.time(2400), r.time(2600)));
    chart->replot(QCustomPlot::rpImmediateRefresh);

    // The mouse over the shock's pixel shows its sample.
    const double shockTime = r.time(r.shock);
    const QPoint at(static_cast<int>(chart->xAxis->coordToPixel(shockTime)), chart->axisRect()->rect().center().y());
    QTest::mouseMove(chart, at);
    ASSERT_TRUE(form.readout().shown());
    EXPECT_DOUBLE_EQ(form.readout().time(), shockTime);
    const QStringList expected{QStringLiteral("%1 h").arg(shockTime / 3600.0, 0, 'f', 4),
                               QStringLiteral("2026-03-14 09:33:20"), QStringLiteral("AccX: 20.000 m/s^2"),
                               QStringLiteral("AccY: -3.000 m/s^2"), QStringLiteral("AccZ: 9.810 m/s^2")};
    EXPECT_EQ(form.readout().lines(), expected);

    const QImage image = chart->grab().toImage();
    const QRect area = chart->axisRect()->rect();
    const double x = std::floor(chart->xAxis->coordToPixel(shockTime));
    EXPECT_GE(countInColumn(image, static_cast<int>(x), area.top(), area.bottom(), charts::ChartReadout::CursorColour),
              area.height() / 3)
        << "the cursor runs down the plot";
    EXPECT_TRUE(drawnNear(image, x, chart->yAxis->coordToPixel(20.0) + 3.5, QColor(Qt::blue), 1)) << "AccX mark";
    EXPECT_TRUE(drawnNear(image, x, chart->yAxis->coordToPixel(-3.0) + 3.5, QColor(Qt::darkGreen), 1)) << "AccY mark";
    EXPECT_TRUE(drawnNear(image, x, chart->yAxis->coordToPixel(9.81) + 3.5, QColor(Qt::red), 1)) << "AccZ mark";

    // The box sits beside the cursor, inside the plot, with dark text on white.
    const QRectF box = form.readout().textRect();
    ASSERT_FALSE(box.isEmpty());
    EXPECT_TRUE(QRectF(area).contains(box));
    EXPECT_TRUE(box.left() > x || box.right() < x) << "beside the line, not over it";
    int dark = 0;
    for (int yy = static_cast<int>(box.top()) + 3; yy < static_cast<int>(box.bottom()) - 3; ++yy)
        for (int xx = static_cast<int>(box.left()) + 3; xx < static_cast<int>(box.right()) - 3; ++xx)
            dark += image.pixelColor(xx, yy).lightness() < 100 ? 1 : 0;
    EXPECT_GT(dark, 100) << "the text is drawn in the box";

    // A saved image shows the recording, not the mouse.
    const QImage saved = form.renderChart(1.0).toImage();
    EXPECT_LT(countInColumn(saved, static_cast<int>(x), area.top(), area.bottom(), charts::ChartReadout::CursorColour),
              area.height() / 10);

    // Leaving the plot takes the readout away.
    QTest::mouseMove(chart, QPoint(2, 2));
    EXPECT_FALSE(form.readout().shown());
}

TEST_F(ChartReading, ReadoutSnapsToTheNearestSampleWithoutADateWhenTheStartIsUnknown)
{
    charts::TTempChartForm form(*m_settings);
    form.AddSample(10.0, 20.0);
    form.AddSample(20.0, 21.5);
    EXPECT_EQ(form.readoutText(14.9),
              (QStringList{QStringLiteral("0.0028 h"), QStringLiteral("Temperature: 20.000 \u00B0C")}));
    EXPECT_EQ(form.readoutText(15.1),
              (QStringList{QStringLiteral("0.0056 h"), QStringLiteral("Temperature: 21.500 \u00B0C")}));
    form.ClearChart();
    EXPECT_TRUE(form.readoutText(15.0).isEmpty());
}

// With linked axes a zoom, a pan, the cursor and the whole view follow from any window to the
// other three; unlinked, each window keeps its own. The choice is kept in the settings file.
TEST_F(ChartReading, LinkedTimeAxesFollowEachOther)
{
    const Recording r{20000, 100, 200, 300};
    {
        Windows w(*m_settings);
        w.load(r);
        EXPECT_TRUE(w.group->linked()) << "on by default";

        for (charts::TChartForm* source : w.all()) {
            SCOPED_TRACE(source->objectName().toStdString());
            const QCPRange zoom(100.0 + source->seriesCount(), 250.0);
            source->chart()->xAxis->setRange(zoom); // as a mouse zoom or drag does
            for (charts::TChartForm* other : w.all())
                EXPECT_EQ(other->chart()->xAxis->range(), zoom) << other->objectName().toStdString();

            QCustomPlot* chart = source->chart();
            chart->replot(QCustomPlot::rpImmediateRefresh); // the axes as the mouse finds them
            const double t = r.time(1700);
            QTest::mouseMove(chart, QPoint(static_cast<int>(chart->xAxis->coordToPixel(t)),
                                           chart->axisRect()->rect().center().y()));
            // The sample under the mouse, whatever pixel rounding picked, in every window.
            ASSERT_TRUE(source->readout().shown());
            EXPECT_NEAR(source->readout().time(), t, 2 * Period);
            for (charts::TChartForm* other : w.all()) {
                EXPECT_TRUE(other->readout().shown()) << other->objectName().toStdString();
                EXPECT_DOUBLE_EQ(other->readout().time(), source->readout().time()) << other->objectName().toStdString();
            }
            QTest::mouseMove(chart, QPoint(1, 1));
            for (charts::TChartForm* other : w.all())
                EXPECT_FALSE(other->readout().shown()) << other->objectName().toStdString();
        }

        QTest::mouseDClick(w.angles->chart(), Qt::LeftButton, Qt::NoModifier, w.angles->chart()->rect().center());
        for (charts::TChartForm* form : w.all())
            EXPECT_EQ(form->chart()->xAxis->range(), QCPRange(0.0, r.time(r.count - 1)));

        w.group->setLinked(false);
        w.temperature->chart()->xAxis->setRange(QCPRange(10.0, 20.0));
        for (charts::TChartForm* other :
             std::vector<charts::TChartForm*>{w.battery.get(), w.acceleration.get(), w.angles.get()})
            EXPECT_EQ(other->chart()->xAxis->range(), QCPRange(0.0, r.time(r.count - 1)));
    }
    EXPECT_FALSE(platform::SettingsFile(m_dir.filePath(QStringLiteral("Brevix.ini")))
                     .readBool(QStringLiteral("General"), QStringLiteral("LinkTimeAxes"), true));
    Windows again(*m_settings);
    EXPECT_FALSE(again.group->linked()) << "the choice comes back next run";
    again.group->setLinked(true);
    EXPECT_TRUE(m_settings->readBool(QStringLiteral("General"), QStringLiteral("LinkTimeAxes"), false));
}

// The summary of a known recording; a click on a row centres all four charts on its moment.
TEST_F(ChartReading, SummaryHoldsTheExtremesAndARowCentresTheCharts)
{
    Windows w(*m_settings);
    const Recording r{300'000, 123'456, 45'678, 234'567};
    w.load(r);
    w.group->summarize();
    QTRY_VERIFY(w.group->summary().has_value());
    const charts::RecordingSummary& s = *w.group->summary();
    EXPECT_EQ(s.samples, r.count);
    EXPECT_NEAR(s.duration, r.time(r.count - 1), 1e-6);
    ASSERT_TRUE(s.largestAcceleration && s.lowestTemperature && s.highestTemperature && s.lowestBattery);
    EXPECT_NEAR(s.largestAcceleration->value, std::sqrt(20.0 * 20.0 + 9.0 + 9.81 * 9.81), 1e-4);
    EXPECT_NEAR(s.largestAcceleration->time, r.time(r.shock), 1e-6);
    EXPECT_NEAR(s.lowestTemperature->value, 15.0, 1e-4);
    EXPECT_NEAR(s.lowestTemperature->time, r.time(r.cold), 1e-6);
    EXPECT_NEAR(s.highestTemperature->value, 30.0, 1e-4);
    EXPECT_NEAR(s.highestTemperature->time, r.time(r.count - 1), 1e-6);
    EXPECT_NEAR(s.lowestBattery->value, 2.6, 1e-6);
    EXPECT_NEAR(s.lowestBattery->time, r.time(r.weak), 1e-6);

    // "Summary..." in any window shows the one table.
    QAction* item = w.temperature->findChild<QAction*>(QStringLiteral("MenuSummary"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Summary..."));
    item->trigger();
    charts::TRecordingSummaryForm* summary = w.group->summaryForm();
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->isVisible());
    EXPECT_EQ(summary->windowTitle(), QStringLiteral("Recording summary"));
    QTableWidget* table = summary->table();
    ASSERT_EQ(table->rowCount(), 6);
    const char* const names[] = {"Duration",
                                 "Samples",
                                 "Largest acceleration",
                                 "Lowest temperature",
                                 "Highest temperature",
                                 "Lowest battery voltage"};
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(table->item(row, 0)->text(), QString::fromLatin1(names[row]));
    EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("300000"));
    EXPECT_EQ(table->item(2, 1)->text(), QStringLiteral("22.477 m/s^2"));
    EXPECT_EQ(table->item(5, 1)->text(), QStringLiteral("2.600 V"));
    EXPECT_EQ(table->item(5, 2)->text(), QStringLiteral("%1 h").arg(r.time(r.weak) / 3600.0, 0, 'f', 4));

    struct RowCase
    {
        int row;
        std::size_t sample;
    };
    for (const RowCase c : {RowCase{2, r.shock}, RowCase{3, r.cold}, RowCase{5, r.weak}}) {
        SCOPED_TRACE(c.row);
        const QRect cell = table->visualItemRect(table->item(c.row, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        for (charts::TChartForm* form : w.all()) {
            const QCPRange range = form->chart()->xAxis->range();
            EXPECT_NEAR(range.center(), r.time(c.sample), 1e-6) << form->objectName().toStdString();
            EXPECT_LT(range.size(), r.time(r.count - 1)) << "zoomed in to show the moment";
            EXPECT_TRUE(form->readout().shown());
            EXPECT_NEAR(form->readout().time(), r.time(c.sample), 1e-6);
        }
    }
    // Rows without a moment leave the charts where they are.
    const QCPRange before = w.angles->chart()->xAxis->range();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(0, 1)).center());
    EXPECT_EQ(w.angles->chart()->xAxis->range(), before);

    // A new recording clears the old summary.
    w.acceleration->ClearChart();
    EXPECT_FALSE(w.group->summary().has_value());
    EXPECT_EQ(table->rowCount(), 0);
}

// Clearing the charts or closing while a summary is being worked out neither waits long nor
// leaves the thread reading freed values; a newer summary replaces an older one.
TEST_F(ChartReading, SummaryThreadEndsWithTheCharts)
{
    const Recording r{4'000'000, 3'999'000, 10, 20};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto w = std::make_unique<Windows>(*m_settings);
        w->load(r);
        w->group->summarize();
        EXPECT_TRUE(w->group->summaryPending());
        if (round == 0) {
            w->acceleration->ClearChart(); // a new download starts
            EXPECT_FALSE(w->group->summaryPending());
            EXPECT_FALSE(w->group->summary().has_value());
        } else if (round == 1) {
            w->group->summarize(); // loaded again before the first was done
            QTRY_VERIFY_WITH_TIMEOUT(w->group->summary().has_value(), 20000);
            EXPECT_EQ(w->group->summary()->samples, r.count);
        }
        w.reset(); // the program closes
    }
}

// The line through every point as the charts drew it before they drew pixel columns: a
// straight piece between each two points of the run compression.
class EveryPointGraph : public QCPGraph
{
public:
    using QCPGraph::QCPGraph;

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override
    {
        applyDefaultAntialiasingHint(painter);
        QPen pen = painter->pen();
        if (qFuzzyCompare(pen.widthF(), 1.0))
            pen.setWidth(0);
        painter->setPen(pen);
        for (qsizetype i = 1; i < lines.size(); ++i)
            painter->drawLine(lines.at(i - 1), lines.at(i));
    }
};

// For a recording small enough that every sample is drawn, the saved image is the one of the
// line through every point, pixel for pixel.
TEST_F(ChartReading, SmallRecordingIsDrawnAsEveryPoint)
{
    Windows w(*m_settings);
    const Recording r{400, 200, 150, 300};
    w.load(r);
    for (charts::TChartForm* form : w.all()) {
        SCOPED_TRACE(form->objectName().toStdString());
        // The reference lines are drawn after the series; the lines added here would come
        // after them, so they are left out of both images.
        for (charts::ConstantLine* line : form->findChildren<charts::ConstantLine*>())
            line->setVisible(false);
        const QImage own = form->renderChart(1.0).toImage();

        std::vector<QCPGraph*> reference;
        for (int i = 0; i < form->seriesCount(); ++i) {
            charts::SeriesGraph* series = form->series(i);
            auto* graph = new EveryPointGraph(form->chart()->xAxis, form->chart()->yAxis);
            graph->setData(series->data());
            graph->setPen(series->pen());
            graph->setAdaptiveSampling(false);
            graph->removeFromLegend();
            series->setVisible(false);
            reference.push_back(graph);
        }
        const QImage theirs = form->renderChart(1.0).toImage();
        for (QCPGraph* graph : reference)
            form->chart()->removeGraph(graph);
        for (int i = 0; i < form->seriesCount(); ++i)
            form->series(i)->setVisible(true);

        ASSERT_EQ(own.size(), theirs.size());
        EXPECT_TRUE(own == theirs);
    }
}

} // namespace
