#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLayout>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "ChartFolderTest.h"

#include "ChartForm.h"
#include "MessageBox.h"
#include "SettingsFile.h"
#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

// Readable failure output for the Qt and chart types compared below.
void PrintTo(const QPointF& p, std::ostream* os)
{
    *os << "(" << p.x() << ", " << p.y() << ")";
}
void PrintTo(const QCPRange& r, std::ostream* os)
{
    *os << "[" << r.lower << ", " << r.upper << "]";
}
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using kelvane::platform::SettingsFile;
namespace charts = kelvane::charts;
namespace platform = kelvane::platform;

namespace {

enum class Kind
{
    Battery,
    Temperature,
    Acceleration,
    Angles
};

std::unique_ptr<charts::TChartForm> makeForm(Kind kind, SettingsFile& settings)
{
    switch (kind) {
    case Kind::Battery: return std::make_unique<charts::TVBatChartForm>(settings);
    case Kind::Temperature: return std::make_unique<charts::TTempChartForm>(settings);
    case Kind::Acceleration: return std::make_unique<charts::TAccChartForm>(settings);
    case Kind::Angles: return std::make_unique<charts::TAnglesChartForm>(settings);
    }
    return nullptr;
}

// One sample through the window's own AddSample; `values` holds one value per series.
void addSample(charts::TChartForm& form, Kind kind, double t, const std::vector<double>& values)
{
    auto v = [&](std::size_t i) { return values.at(i < values.size() ? i : 0); };
    switch (kind) {
    case Kind::Battery: static_cast<charts::TVBatChartForm&>(form).AddSample(t, v(0)); break;
    case Kind::Temperature: static_cast<charts::TTempChartForm&>(form).AddSample(t, v(0)); break;
    case Kind::Acceleration: static_cast<charts::TAccChartForm&>(form).AddSample(t, v(0), v(1), v(2)); break;
    case Kind::Angles: static_cast<charts::TAnglesChartForm&>(form).AddSample(t, v(0), v(1)); break;
    }
}

std::vector<QPointF> points(const charts::TChartForm& form, int series)
{
    std::vector<QPointF> out;
    const auto data = form.series(series)->data();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        out.emplace_back(it->key, it->value);
    return out;
}

class ChartsTest : public ChartFolderTest
{
};

// ---------------------------------------------------------------------------------------------
// Run compression

struct Sample
{
    double t;
    std::vector<double> values;
};

struct CompressionCase
{
    const char* name;
    Kind kind;
    std::vector<Sample> samples;
    std::vector<std::vector<QPointF>> expected; // per series
};

void PrintTo(const CompressionCase& c, std::ostream* os)
{
    *os << c.name;
}

const CompressionCase kCompressionCases[] = {
    {"RunOfEqualValuesKeepsFirstAndLatest",
     Kind::Battery,
     {{0, {3.0}}, {10, {3.0}}, {20, {3.0}}, {30, {2.9}}},
     {{{0, 3.0}, {20, 3.0}, {30, 2.9}, {30, 2.9}}}},
    {"ReturnToEarlierValueStartsNewRun",
     Kind::Battery,
     {{0, {3.0}}, {1, {2.9}}, {2, {3.0}}, {3, {3.0}}},
     {{{0, 3.0}, {0, 3.0}, {1, 2.9}, {1, 2.9}, {2, 3.0}, {3, 3.0}}}},
    {"FirstTemperatureEqualToSentinelStillStartsRun",
     Kind::Temperature,
     {{0, {100.0}}, {10, {100.0}}},
     {{{0, 100.0}, {10, 100.0}}}},
    {"FirstBatteryValueEqualToSentinelStillStartsRun", Kind::Battery, {{5, {-1.0}}}, {{{5, -1.0}, {5, -1.0}}}},
    {"FirstAngleEqualToSentinelStillStartsRun",
     Kind::Angles,
     {{0, {1000.0, 4.0}}, {1, {1000.0, 4.5}}},
     {{{0, 1000.0}, {1, 1000.0}}, {{0, 4.0}, {0, 4.0}, {1, 4.5}, {1, 4.5}}}},
    {"AxesCompressIndependently",
     Kind::Acceleration,
     {{0, {1.0, 2.0, 3.0}}, {1, {1.0, 2.5, 3.0}}, {2, {1.0, 2.5, 4.0}}},
     {{{0, 1.0}, {2, 1.0}}, {{0, 2.0}, {0, 2.0}, {1, 2.5}, {2, 2.5}}, {{0, 3.0}, {1, 3.0}, {2, 4.0}, {2, 4.0}}}},
};

class RunCompression : public ChartsTest, public ::testing::WithParamInterface<CompressionCase>
{
};

TEST_P(RunCompression, LeavesExpectedPoints)
{
    const CompressionCase& c = GetParam();
    auto form = makeForm(c.kind, *m_settings);
    form->BeginChartUpdate();
    for (const Sample& s : c.samples)
        addSample(*form, c.kind, s.t, s.values);
    form->EndChartUpdate();

    ASSERT_EQ(form->seriesCount(), static_cast<int>(c.expected.size()));
    for (int i = 0; i < form->seriesCount(); ++i) {
        // The charts hold their values in single precision.
        std::vector<QPointF> expected;
        for (const QPointF& p : c.expected[static_cast<std::size_t>(i)])
            expected.emplace_back(p.x(), static_cast<float>(p.y()));
        EXPECT_EQ(points(*form, i), expected) << "series " << i;
    }
    EXPECT_EQ(form->PrevTime(), c.samples.back().t);
}

INSTANTIATE_TEST_SUITE_P(Charts, RunCompression, ::testing::ValuesIn(kCompressionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Automatic time unit

struct TimeUnitCase
{
    const char* name;
    Kind kind;
    std::vector<Sample> samples;
    int unit;
    double maxTime;
};

// Values that change with every sample.
std::vector<Sample> varying(std::vector<double> times)
{
    std::vector<Sample> out;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double v = 1.0 + 0.25 * static_cast<double>(i);
        out.push_back({times[i], {v, v + 1, v + 2}});
    }
    return out;
}

std::vector<Sample> constantEveryMinute(double until, double value)
{
    std::vector<Sample> out;
    for (double t = 0; t <= until; t += 60)
        out.push_back({t, {value, value, value}});
    return out;
}

void PrintTo(const TimeUnitCase& c, std::ostream* os)
{
    *os << c.name;
}

const TimeUnitCase kTimeUnitCases[] = {
    {"SecondsJustBelow300", Kind::Acceleration, varying({0, 150, 299.9}), 1, 299.9},
    {"MinutesFrom300", Kind::Acceleration, varying({0, 150, 300}), 2, 300},
    {"HoursFrom18000", Kind::Acceleration, varying({0, 9000, 18000}), 3, 18000},
    {"DaysFrom259200", Kind::Angles, varying({0, 100000, 200000, 259200}), 4, 259200},
    {"AtMostOneStepPerSample", Kind::Acceleration, varying({0, 259200}), 2, 259200},
    {"FirstSampleFarOutGivesMinutes", Kind::Acceleration, varying({300000}), 2, 300000},
    {"FurtherSamplesClimbToDays", Kind::Acceleration, varying({300000, 300001, 300002}), 4, 300002},
    {"ConstantBatteryStaysInSeconds", Kind::Battery, constantEveryMinute(7200, 3.0), 1, 0},
    {"ConstantAccelerationStillAdvances", Kind::Acceleration, constantEveryMinute(7200, 9.81), 2, 7200},
    {"ConstantAnglesStillAdvance", Kind::Angles, constantEveryMinute(7200, 12.0), 2, 7200},
    {"TemperatureAdvancesOnlyOnChange", Kind::Temperature, {{0, {20.0}}, {400, {20.0}}}, 1, 0},
    {"TemperatureChangeAdvances", Kind::Temperature, {{0, {20.0}}, {400, {20.0}}, {500, {21.0}}}, 2, 500},
};

const char* const kTitles[] = {"", "Time [s]", "Time [min]", "Time [hours]", "Time [days]"};
const double kDivisors[] = {0, 1, 60, 3600, 86400};

class AutomaticTimeUnit : public ChartsTest, public ::testing::WithParamInterface<TimeUnitCase>
{
};

TEST_P(AutomaticTimeUnit, FollowsTheSamples)
{
    const TimeUnitCase& c = GetParam();
    auto form = makeForm(c.kind, *m_settings);
    form->BeginChartUpdate();
    for (const Sample& s : c.samples)
        addSample(*form, c.kind, s.t, s.values);
    form->EndChartUpdate();

    EXPECT_EQ(form->TimeUnit(), c.unit);
    EXPECT_EQ(form->MaxTime(), c.maxTime);
    EXPECT_EQ(form->chart()->xAxis->label(), QString::fromLatin1(kTitles[c.unit]));
    EXPECT_EQ(form->timeAxisTransformation().scale(), kDivisors[c.unit]);
    // Points stay in seconds whatever the unit shown.
    const auto pts = points(*form, 0);
    ASSERT_FALSE(pts.empty());
    EXPECT_EQ(pts.back().x(), c.samples.back().t);
}

INSTANTIATE_TEST_SUITE_P(Charts, AutomaticTimeUnit, ::testing::ValuesIn(kTimeUnitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The labels show position / divisor at the position itself.
class TimeAxisLabels : public ::testing::TestWithParam<int>
{
};

TEST_P(TimeAxisLabels, ShowPositionDividedByUnit)
{
    const int unit = GetParam();
    charts::LinearTransformTicker ticker;
    ticker.setScale(kDivisors[unit]);
    QVector<double> ticks;
    QVector<QString> labels;
    const double span = 7.0 * kDivisors[unit];
    ticker.generate(QCPRange(0, span), QLocale::c(), QLatin1Char('g'), 6, ticks, nullptr, &labels);
    ASSERT_GE(ticks.size(), 3);
    ASSERT_EQ(ticks.size(), labels.size());
    for (int i = 0; i < ticks.size(); ++i) {
        EXPECT_NEAR(labels[i].toDouble(), ticks[i] / kDivisors[unit], 1e-9) << labels[i].toStdString();
        EXPECT_GE(ticks[i], -1e-9);
        EXPECT_LE(ticks[i], span + 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Charts, TimeAxisLabels, ::testing::Values(1, 2, 3, 4));

// ---------------------------------------------------------------------------------------------
// Axis menu

QAction* axisItem(charts::TChartForm& form, const char* name)
{
    auto* item = form.findChild<QAction*>(QString::fromLatin1(name));
    EXPECT_NE(item, nullptr) << name;
    return item;
}

struct AxisMenuCase
{
    Kind kind;
    std::vector<const char*> captions;
};

void PrintTo(const AxisMenuCase& c, std::ostream* os)
{
    *os << "window kind " << static_cast<int>(c.kind);
}

const AxisMenuCase kAxisMenuCases[] = {
    {Kind::Battery, {"Auto", "Seconds", "Minutes", "Hours", "Days"}},
    {Kind::Temperature, {"Auto", "Sec", "Min", "Hours", "Days"}},
    {Kind::Acceleration, {"Auto", "Seconds", "Minutes", "Hours", "Days"}},
    {Kind::Angles, {"Auto", "Seconds", "Minutes", "Hours", "Days"}},
};

const char* const kAxisItems[] = {"MenuAxis_Auto", "MenuAxis_Sec", "MenuAxis_Min", "MenuAxis_Hours", "MenuAxis_Days"};

class AxisMenu : public ChartsTest, public ::testing::WithParamInterface<AxisMenuCase>
{
};

TEST_P(AxisMenu, RadioItemsChooseTheUnit)
{
    const AxisMenuCase& c = GetParam();
    auto form = makeForm(c.kind, *m_settings);
    for (int tag = 0; tag < 5; ++tag) {
        QAction* item = axisItem(*form, kAxisItems[tag]);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(), QString::fromUtf8(c.captions[static_cast<std::size_t>(tag)]));
        EXPECT_TRUE(item->isCheckable());
        EXPECT_EQ(item->isChecked(), tag == 0) << "a new window starts in Auto";
    }
    for (int tag : {3, 1, 4, 2}) {
        axisItem(*form, kAxisItems[tag])->trigger();
        EXPECT_EQ(form->AxisChoice(), tag);
        EXPECT_EQ(form->TimeUnit(), tag);
        EXPECT_EQ(form->chart()->xAxis->label(), QString::fromLatin1(kTitles[tag]));
        for (int other = 0; other < 5; ++other)
            EXPECT_EQ(axisItem(*form, kAxisItems[other])->isChecked(), other == tag);
    }
}

INSTANTIATE_TEST_SUITE_P(Charts, AxisMenu, ::testing::ValuesIn(kAxisMenuCases));

TEST_F(ChartsTest, ChosenUnitHoldsThroughALongDownload)
{
    charts::TAccChartForm form(*m_settings);
    axisItem(form, "MenuAxis_Min")->trigger();
    form.ClearChart();
    form.BeginChartUpdate();
    for (double t : {0.0, 299.0, 18000.0, 259200.0, 600000.0}) {
        form.AddSample(t, t, -t, 1.0);
        EXPECT_EQ(form.TimeUnit(), 2);
        EXPECT_EQ(form.chart()->xAxis->label(), QStringLiteral("Time [min]"));
    }
    form.EndChartUpdate();
    EXPECT_EQ(form.MaxTime(), 600000.0);
}

TEST_F(ChartsTest, CheckedItemChangesNothingAndAutoJumpsToFittingUnit)
{
    charts::TAccChartForm form(*m_settings);
    form.AddSample(300000, 1, 2, 3);
    ASSERT_EQ(form.TimeUnit(), 2);

    // Auto is ticked already: the unit stays behind MaxTime.
    axisItem(form, "MenuAxis_Auto")->trigger();
    EXPECT_EQ(form.TimeUnit(), 2);
    EXPECT_TRUE(axisItem(form, "MenuAxis_Auto")->isChecked());

    axisItem(form, "MenuAxis_Sec")->trigger();
    EXPECT_EQ(form.TimeUnit(), 1);
    axisItem(form, "MenuAxis_Auto")->trigger();
    EXPECT_EQ(form.TimeUnit(), 4);
    EXPECT_EQ(form.chart()->xAxis->label(), QStringLiteral("Time [days]"));
}

TEST_F(ChartsTest, ClearChartResetsStateAndKeepsTheChoice)
{
    charts::TAnglesChartForm form(*m_settings);
    axisItem(form, "MenuAxis_Hours")->trigger();
    form.AddSample(10, 5, 6);
    form.AddSample(400000, 7, 8);
    form.ClearChart();

    EXPECT_EQ(form.MaxTime(), -1.0);
    EXPECT_EQ(form.PrevTime(), 0.0);
    EXPECT_EQ(form.previousValue(0), 1000.0);
    EXPECT_EQ(form.previousValue(1), 1000.0);
    EXPECT_TRUE(points(form, 0).empty());
    EXPECT_TRUE(points(form, 1).empty());
    EXPECT_EQ(form.AxisChoice(), 3);
    EXPECT_EQ(form.TimeUnit(), 3);

    axisItem(form, "MenuAxis_Auto")->trigger();
    EXPECT_EQ(form.TimeUnit(), 1) << "a cleared window in Auto shows seconds";
}

// ---------------------------------------------------------------------------------------------
// Window contract: names, captions, series, legend, sizes

struct SeriesContract
{
    const char* name;
    const char* title;
    std::optional<QColor> colour;
    double sentinel;
};

struct WindowContract
{
    Kind kind;
    const char* windowName;
    const char* caption;
    const char* valueTitle;
    const char* fileName;
    QSize client;
    const char* hint;
    bool saveHint;
    std::vector<SeriesContract> series;
};

const char* const kAccAnglesHint =
    "This chart shows the measured acceleration versus time, or the roll and pitch tilt angles";

void PrintTo(const WindowContract& c, std::ostream* os)
{
    *os << c.windowName;
}

const WindowContract kWindows[] = {
    {Kind::Battery,
     "VBatChartForm",
     "Battery voltage",
     "VBat [V]",
     "BatteryChart.jpg",
     {1012, 340},
     "",
     true,
     {{"VBatSeries", "Battery voltage", std::nullopt, -1.0}}},
    {Kind::Temperature,
     "TempChartForm",
     "Temperature sensor",
     "Temperature [\xC2\xB0"
     "C]",
     "TemperatureChart.jpg",
     {1007, 318},
     "This chart shows the temperature versus time",
     false,
     {{"TempSeries", "Temperature", std::nullopt, 100.0}}},
    {Kind::Acceleration,
     "AccChartForm",
     "Gravitation sensors",
     "Gravitation [m/s^2]",
     "AccelerationChart.jpg",
     {1008, 543},
     kAccAnglesHint,
     true,
     {{"AccX_Series", "AccX", QColor(Qt::blue), 100.0},
      {"AccY_Series", "AccY", QColor(Qt::darkGreen), 100.0},
      {"AccZ_Series", "AccZ", QColor(Qt::red), 100.0}}},
    {Kind::Angles,
     "AnglesChartForm",
     "Tilt angles",
     "Angles [deg]",
     "AnglesChart.jpg",
     {1000, 452},
     kAccAnglesHint,
     true,
     {{"Roll_Series", "Roll", QColor(Qt::blue), 1000.0}, {"Pitch_Series", "Pitch", QColor(Qt::red), 1000.0}}},
};

class WindowLayout : public ChartsTest, public ::testing::WithParamInterface<WindowContract>
{
};

TEST_P(WindowLayout, MatchesItsContract)
{
    const WindowContract& c = GetParam();
    auto form = makeForm(c.kind, *m_settings);
    form->layout()->activate();

    EXPECT_EQ(form->objectName(), QString::fromLatin1(c.windowName));
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(form->toolTip(), QString::fromUtf8(c.hint));
    EXPECT_EQ(form->fileName(), QString::fromLatin1(c.fileName));
    EXPECT_TRUE(form->isVisible()) << "no stored View flag: shown";
    EXPECT_EQ(form->pos(), QPoint(300, 250));

    auto* chart = form->findChild<QCustomPlot*>(QStringLiteral("Chart"));
    ASSERT_EQ(chart, form->chart());
    EXPECT_EQ(chart->size(), c.client) << "design client size";
    EXPECT_EQ(chart->yAxis->label(), QString::fromUtf8(c.valueTitle));
    EXPECT_EQ(chart->xAxis->label(), QStringLiteral("Time [s]"));
    EXPECT_TRUE(chart->legend->visible());
    EXPECT_EQ(chart->xAxis->range().lower, 0.0);
    EXPECT_TRUE(chart->interactions().testFlag(QCP::iRangeDrag));
    EXPECT_TRUE(chart->interactions().testFlag(QCP::iRangeZoom));

    auto* save = form->findChild<QAction*>(QStringLiteral("MenuSave"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), QStringLiteral("Save"));
    EXPECT_EQ(save->toolTip() == QStringLiteral("Save the graph to a jpeg-file"), c.saveHint);
    ASSERT_NE(form->findChild<QAction*>(QStringLiteral("MenuCopy")), nullptr);

    ASSERT_EQ(form->seriesCount(), static_cast<int>(c.series.size()));
    for (int i = 0; i < form->seriesCount(); ++i) {
        const SeriesContract& s = c.series[static_cast<std::size_t>(i)];
        QCPGraph* graph = form->findChild<QCPGraph*>(QString::fromLatin1(s.name));
        ASSERT_EQ(graph, form->series(i)) << s.name;
        EXPECT_EQ(graph->name(), QString::fromLatin1(s.title));
        EXPECT_TRUE(graph->adaptiveSampling());
        if (s.colour) {
            EXPECT_EQ(graph->pen().color(), *s.colour) << s.name;
        }
        EXPECT_EQ(form->previousValue(i), s.sentinel);
        EXPECT_TRUE(chart->legend->hasItemWithPlottable(graph));
    }
}

INSTANTIATE_TEST_SUITE_P(Charts, WindowLayout, ::testing::ValuesIn(kWindows),
                         [](const auto& info) { return std::string(info.param.windowName); });

TEST_F(ChartsTest, BatteryReferenceLinesAreInTheLegend)
{
    charts::TVBatChartForm form(*m_settings);
    QCustomPlot* chart = form.chart();
    EXPECT_EQ(chart->yAxis->range(), QCPRange(0.0, 3.5));
    EXPECT_EQ(form.series(0)->pen().widthF(), 2.0);

    struct Line
    {
        const char* name;
        const char* title;
        double value;
        QColor colour;
    };
    const Line lines[] = {{"VBatOKLine", "Battery OK", 2.8, QColor(Qt::darkGreen)},
                          {"VBatBadLine", "Battery bad", 2.5, QColor(Qt::red)}};
    ASSERT_EQ(chart->legend->itemCount(), 3);
    EXPECT_EQ(static_cast<QCPPlottableLegendItem*>(chart->legend->item(0))->plottable(), form.series(0));
    for (int i = 0; i < 2; ++i) {
        auto* line = form.findChild<charts::ConstantLine*>(QString::fromLatin1(lines[i].name));
        ASSERT_NE(line, nullptr) << lines[i].name;
        EXPECT_EQ(line->name(), QString::fromLatin1(lines[i].title));
        EXPECT_EQ(line->value(), lines[i].value);
        EXPECT_EQ(line->pen().style(), Qt::DashLine);
        EXPECT_EQ(line->pen().color(), lines[i].colour);
        auto* entry = dynamic_cast<QCPPlottableLegendItem*>(chart->legend->item(i + 1));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->plottable(), line);
    }
}

TEST_F(ChartsTest, BatteryRangeWidensToTakeInTheData)
{
    // The set range 0 to 3.5 V holds while the data stay inside it; a fresh battery reads up
    // to 4.096 V and must not be drawn above the plot.
    const struct
    {
        const char* name;
        std::vector<double> volts;
        QCPRange range;
    } cases[] = {
        {"empty", {}, QCPRange(0.0, 3.5)},
        {"inside", {3.0, 2.9, 3.5}, QCPRange(0.0, 3.5)},
        {"healthy battery", {3.52, 3.57, 3.55}, QCPRange(0.0, 3.57 + 0.175)},
        {"full scale", {4.096}, QCPRange(0.0, 4.096 + 0.175)},
        {"below zero", {-0.5, 3.0}, QCPRange(-0.5 - 0.175, 3.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        charts::TVBatChartForm form(*m_settings);
        form.BeginChartUpdate();
        for (std::size_t i = 0; i < c.volts.size(); ++i)
            form.AddSample(static_cast<double>(i), c.volts[i]);
        form.EndChartUpdate();
        const QCPRange range = form.chart()->yAxis->range();
        EXPECT_DOUBLE_EQ(range.lower, c.range.lower);
        EXPECT_DOUBLE_EQ(range.upper, c.range.upper);
        for (const double v : c.volts)
            EXPECT_TRUE(range.contains(v)) << v;
    }
}

// ---------------------------------------------------------------------------------------------
// Redrawing, zoom

TEST_F(ChartsTest, AxesFollowTheDataOnlyWhenUpdatesEnd)
{
    charts::TAccChartForm form(*m_settings);
    QCPAxis* time = form.chart()->xAxis;
    form.BeginChartUpdate();
    const QCPRange before = time->range();
    for (int i = 0; i < 100; ++i)
        form.AddSample(i * 10.0, i, -i, 0.5 * i);
    EXPECT_EQ(time->range(), before) << "nothing moves while updates are suspended";

    form.EndChartUpdate();
    EXPECT_EQ(time->range(), QCPRange(0, 990));
    EXPECT_LE(form.chart()->yAxis->range().lower, -99.0);
    EXPECT_GE(form.chart()->yAxis->range().upper, 99.0);
}

TEST_F(ChartsTest, UserZoomSurvivesRefreshAndDoubleClickRestoresFullView)
{
    charts::TTempChartForm form(*m_settings);
    QCPAxis* time = form.chart()->xAxis;
    form.BeginChartUpdate();
    form.AddSample(0, 20.0);
    form.AddSample(100, 21.0);
    form.EndChartUpdate();

    time->setRange(10, 20); // as a mouse zoom does
    form.BeginChartUpdate();
    form.AddSample(200, 22.0);
    form.EndChartUpdate();
    EXPECT_EQ(time->range(), QCPRange(10, 20));

    QTest::mouseDClick(form.chart(), Qt::LeftButton, Qt::NoModifier, form.chart()->rect().center());
    EXPECT_EQ(time->range(), QCPRange(0, 200));

    form.ClearChart();
    form.AddSample(0, 20.0);
    form.AddSample(50, 25.0);
    EXPECT_EQ(time->range(), QCPRange(0, 50));
}

// ---------------------------------------------------------------------------------------------
// Save and copy

TEST_F(ChartsTest, SaveWritesReadableJpegAndOverwrites)
{
    charts::TVBatChartForm form(*m_settings);
    form.layout()->activate();
    const QString path = m_dir.filePath(QStringLiteral("BatteryChart.jpg"));

    // An empty battery chart still shows its axes, legend and reference lines.
    ASSERT_TRUE(form.MenuSaveClick());
    EXPECT_TRUE(m_messages.empty());
    QImage empty;
    {
        // The reader keeps the file open while it lives, and Windows replaces no open file.
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        empty = reader.read();
    }
    ASSERT_FALSE(empty.isNull());
    EXPECT_EQ(empty.size(), form.chart()->size());

    form.chart()->replot(QCustomPlot::rpImmediateRefresh); // lays out the axes for coordToPixel
    const QRect plot = form.chart()->axisRect()->rect();
    // How much a colour stands out along a horizontal band; JPEG washes thin lines out, so
    // the band is compared with one that holds no line.
    auto excess = [&](double value, auto channel) {
        const int row = qRound(form.chart()->yAxis->coordToPixel(value));
        double sum = 0;
        for (int x = plot.left() + 1; x < plot.right(); ++x) {
            for (int dy = -1; dy <= 1; ++dy) {
                const QColor px = empty.pixelColor(x, row + dy);
                sum += channel(px);
            }
        }
        return sum / plot.width();
    };
    auto green = [](const QColor& c) { return c.green() - (c.red() + c.blue()) / 2.0; };
    auto red = [](const QColor& c) { return c.red() - (c.green() + c.blue()) / 2.0; };
    EXPECT_GT(excess(2.8, green), excess(1.25, green) + 5) << "the dashed \"Battery OK\" line is drawn";
    EXPECT_GT(excess(2.5, red), excess(1.25, red) + 5) << "the dashed \"Battery bad\" line is drawn";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    file.close();

    form.BeginChartUpdate();
    for (int i = 0; i < 50; ++i)
        form.AddSample(i, 3.0 - 0.01 * i);
    form.EndChartUpdate();
    axisItem(form, "MenuSave")->trigger();
    EXPECT_TRUE(m_messages.empty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_NE(file.readAll(), first) << "the second save replaced the file";
    EXPECT_FALSE(QImage(path).isNull());
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).filter(QStringLiteral("BatteryChart")).size(), 1);
}

struct SaveFailureCase
{
    const char* name;
    // Spoils the folder; returns false when this machine cannot be made to fail that way.
    std::function<bool(const QString& folder)> spoil;
};

void PrintTo(const SaveFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

const SaveFailureCase kSaveFailures[] = {
    {"NameTakenByAFolder", [](const QString& folder) { return QDir(folder).mkdir(QStringLiteral("AnglesChart.jpg")); }},
    {"WorkingFolderRemoved", [](const QString& folder) { return QDir(folder).removeRecursively(); }},
    {"ReadOnlyFolder",
     [](const QString& folder) {
         QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
         return ::access(folder.toLocal8Bit().constData(), W_OK) != 0; // root writes anyway
     }},
};

class SaveFailure : public ChartsTest, public ::testing::WithParamInterface<SaveFailureCase>
{
};

TEST_P(SaveFailure, IsReportedAsAnError)
{
    // A folder of its own, so the settings file stays writable.
    QTemporaryDir outer;
    ASSERT_TRUE(outer.isValid());
    const QString folder = outer.filePath(QStringLiteral("images"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir::setCurrent(folder));

    charts::TAnglesChartForm form(*m_settings);
    form.AddSample(0, 10, 20);
    const bool spoiled = GetParam().spoil(folder);
    if (!spoiled) {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        GTEST_SKIP() << "cannot make the folder fail here";
    }

    EXPECT_FALSE(form.MenuSaveClick());
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(m_messages[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(m_messages[0].text.contains(QStringLiteral("AnglesChart.jpg"))) << m_messages[0].text.toStdString();
    EXPECT_EQ(points(form, 0).size(), 2u) << "the chart is unchanged";

    QDir::setCurrent(m_dir.path());
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

INSTANTIATE_TEST_SUITE_P(Charts, SaveFailure, ::testing::ValuesIn(kSaveFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChartsTest, CopyPutsTheChartOnTheClipboard)
{
    charts::TTempChartForm form(*m_settings);
    form.layout()->activate();
    form.AddSample(0, 21.5);
    QGuiApplication::clipboard()->clear();
    axisItem(form, "MenuCopy")->trigger();
    const QImage image = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), form.chart()->size());
}

// ---------------------------------------------------------------------------------------------
// Placement and visibility

TEST_F(ChartsTest, CloseOnlyHidesAndStateComesBackNextRun)
{
    {
        charts::TAccChartForm form(*m_settings);
        QSignalSpy visibility(&form, &charts::TChartForm::visibilityChanged);
        form.move(120, 90);
        form.resize(700, 420);
        EXPECT_TRUE(form.close());
        EXPECT_FALSE(form.isVisible());
        ASSERT_EQ(visibility.size(), 1);
        EXPECT_FALSE(visibility.at(0).at(0).toBool());
        form.SaveWindowState();
    }
    EXPECT_FALSE(m_settings->readBool(QStringLiteral("AccChartForm"), QStringLiteral("View"), true));

    charts::TAccChartForm again(*m_settings);
    EXPECT_FALSE(again.isVisible());
    EXPECT_EQ(again.pos(), QPoint(120, 90));
    EXPECT_EQ(again.size(), QSize(700, 420));
    // A hidden window still saves its chart at the size it has in the window.
    ASSERT_TRUE(again.MenuSaveClick());
    const QImage saved(m_dir.filePath(QStringLiteral("AccelerationChart.jpg")));
    EXPECT_EQ(saved.size(), QSize(700, 420 - again.menuBar()->height()));

    again.show();
    again.SaveWindowState();
    charts::TAccChartForm third(*m_settings);
    EXPECT_TRUE(third.isVisible());
}

} // namespace
