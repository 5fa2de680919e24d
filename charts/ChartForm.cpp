/*
 * Draws recorded samples over time in a window where the user can zoom, read off values, save and
 * copy. addValues() puts the time in one shared time base and a value in each series, so one
 * sample index means the same moment throughout. Times stay in seconds; the ticker converts just
 * the labels. The ranges follow the data until the user or a linked window moves an axis, and
 * showWholeRecording() or ClearChart() resumes that. Between BeginChartUpdate() and
 * EndChartUpdate(), range fitting and redrawing wait. A hidden window notes that a redraw is owed
 * and showEvent() does it.
 */
#include "ChartForm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHideEvent>
#include <QImageWriter>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSaveFile>
#include <QShowEvent>

#include "ChartImage.h"
#include "MessageBox.h"
#include "OwnFiles.h"
#include "WindowPlacement.h"

namespace kelvane::charts {

// ---------------------------------------------------------------------------------------------
// LinearTransformTicker

void LinearTransformTicker::setScale(double scale)
{
    // generate() divides by the scale, so zero, a negative number or one that is not finite is
    // ignored and the former scale stays.
    if (std::isfinite(scale) && scale > 0.0)
        m_scale = scale;
}

// With a scale of 60, a range of 0 to 600 seconds goes to the base class as 0 to 10. A tick it
// puts at 2 gets the label "2" and then moves to 120, where that minute lies on the axis.
void LinearTransformTicker::generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                                     QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels)
{
    // Choose readable steps in the shown unit, then put the ticks back where those values lie
    // in seconds; the labels were made from the unit values and stay as they are.
    QCPAxisTicker::generate(QCPRange(range.lower / m_scale, range.upper / m_scale), locale, formatChar, precision,
                            ticks, subTicks, tickLabels);
    for (double& tick : ticks)
        tick *= m_scale;
    // The axis passes null here when it shows no sub ticks, which is how buildChart() sets up both
    // axes.
    if (subTicks) {
        for (double& tick : *subTicks)
            tick *= m_scale;
    }
}

// ---------------------------------------------------------------------------------------------
// ConstantLine

ConstantLine::ConstantLine(QCPAxis* keyAxis, QCPAxis* valueAxis, double value)
    : QCPAbstractPlottable(keyAxis, valueAxis)
    , m_value(value)
{
    setSelectable(QCP::stNone);
}

// QCustomPlot takes a negative distance as "not hit", so clicks and double clicks pass through the
// line.
double ConstantLine::selectTest(const QPointF&, bool, QVariant*) const
{
    return -1.0;
}

QCPRange ConstantLine::getKeyRange(bool& foundRange, QCP::SignDomain) const
{
    // A line without ends must not stretch the time axis.
    foundRange = false;
    return QCPRange();
}

// Reports the line's own value, provided it fits the sign domain asked for. A line at 0 is found
// for sdBoth alone, since 0 is neither positive nor negative.
QCPRange ConstantLine::getValueRange(bool& foundRange, QCP::SignDomain inSignDomain, const QCPRange&) const
{
    foundRange = inSignDomain == QCP::sdBoth || (inSignDomain == QCP::sdPositive && m_value > 0.0)
                 || (inSignDomain == QCP::sdNegative && m_value < 0.0);
    return QCPRange(m_value, m_value);
}

// Runs from edge to edge of the clip rectangle in pixels, so the line spans the view whatever time
// range is shown.
void ConstantLine::draw(QCPPainter* painter)
{
    // Both are guarded pointers that turn null when an axis is deleted before the plottable.
    QCPAxis* keyAxis = mKeyAxis.data();
    QCPAxis* valueAxis = mValueAxis.data();
    if (!keyAxis || !valueAxis)
        return;
    const QRect area = clipRect();
    const double y = valueAxis->coordToPixel(m_value);
    // The one pixel of tolerance keeps a line that lies exactly on the border of the plot from
    // vanishing through rounding.
    if (y < area.top() - 1 || y > area.bottom() + 1)
        return;
    applyDefaultAntialiasingHint(painter);
    painter->setPen(mPen);
    painter->setBrush(Qt::NoBrush);
    painter->drawLine(QLineF(area.left(), y, area.right(), y));
}

void ConstantLine::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const
{
    applyDefaultAntialiasingHint(painter);
    painter->setPen(mPen);
    painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}

// ---------------------------------------------------------------------------------------------
// SeriesGraph

namespace {

// Tells whether a point can end a line segment. A missing sample arrives here with y not a number.
bool drawable(const QPointF& p)
{
    return !qIsNaN(p.x()) && !qIsNaN(p.y()) && !qIsInf(p.y());
}

bool finite(float v)
{
    return std::isfinite(v);
}

} // namespace

// Refers to the window's time base, which all series share. append() therefore takes a value
// alone, and the caller has to append the matching time itself.
SeriesGraph::SeriesGraph(QCPAxis* keyAxis, QCPAxis* valueAxis, const TimeBase& times)
    : QCPGraph(keyAxis, valueAxis)
    , m_times(times)
{
    setSelectable(QCP::stNone);
}

// m_points counts what data() would return, two points a run, without building it: the values 5,
// 5, 5, 7 are two runs and count 4. The caller decides what starts a run, and must do so by the
// same comparison as data().
void SeriesGraph::append(double value, bool newRun)
{
    m_values.append(value);
    if (newRun)
        m_points += 2;
}

// m_columns is a working buffer that drawColumns() fills again at every use. Clearing it would
// keep its memory, hence the request to shrink.
void SeriesGraph::release()
{
    m_values.clear();
    m_points = 0;
    m_columns.clear();
    m_columns.shrink_to_fit();
}

// Builds a compressed copy on demand, as the samples are not held in QCustomPlot's own form. Every
// run of equal values becomes its first and last point: times 0, 1, 2, 3 with values 5, 5, 5, 7
// give (0, 5), (2, 5), (3, 7), (3, 7). Changing the returned container does not change the graph.
QSharedPointer<QCPGraphDataContainer> SeriesGraph::data() const
{
    auto out = QSharedPointer<QCPGraphDataContainer>::create();
    // addValues() appends the time before the values, so the columns can differ in length for a
    // moment; the shorter one sets the end.
    const std::size_t n = std::min(m_times.size(), m_values.size());
    QVector<QCPGraphData> points;
    std::size_t i = 0;
    while (i < n) {
        const float v = m_values.at(i);
        std::size_t last = i;
        // Not a number never equals itself, so every missing sample forms a run of its own.
        while (last + 1 < n && m_values.at(last + 1) == v)
            ++last;
        points.append(QCPGraphData(m_times.at(i), v));
        points.append(QCPGraphData(m_times.at(last), v));
        i = last + 1;
    }
    // The flag says that the points are already sorted by time. This relies on samples having been
    // added in time order.
    out->set(points, true);
    return out;
}

// Negative means "not hit", as for ConstantLine: the curves cannot be picked with the mouse.
double SeriesGraph::selectTest(const QPointF&, bool, QVariant*) const
{
    return -1.0;
}

// Takes the first and the last time without looking at those between, which is right as long as
// the times ascend.
QCPRange SeriesGraph::getKeyRange(bool& foundRange, QCP::SignDomain) const
{
    foundRange = !m_times.empty();
    return foundRange ? QCPRange(m_times.at(0), m_times.at(m_times.size() - 1)) : QCPRange();
}

// Covers the whole recording: the sign domain and the key range asked for are ignored.
QCPRange SeriesGraph::getValueRange(bool& foundRange, QCP::SignDomain, const QCPRange&) const
{
    const ValueExtent e = m_values.extent(0, m_values.size());
    foundRange = !e.empty();
    return foundRange ? QCPRange(e.min, e.max) : QCPRange();
}

// Finds the samples in view and picks one of two ways to draw them: sample by sample while they
// are few, or reduced to pixel columns when there are more than the plot can show apart.
void SeriesGraph::draw(QCPPainter* painter)
{
    QCPAxis* keyAxis = mKeyAxis.data();
    QCPAxis* valueAxis = mValueAxis.data();
    const std::size_t n = std::min(m_times.size(), m_values.size());
    // A time range without width has no pixel scale to draw by, and n is 0 until the first sample
    // has arrived.
    if (!keyAxis || !valueAxis || keyAxis->range().size() <= 0 || n == 0 || mLineStyle == lsNone)
        return;

    // The samples in view and one beyond each end, so that the line runs to the edges.
    const QCPRange range = keyAxis->range();
    // Stepping back gives the sample that precedes the view. At index 0 there is none, so the
    // first sample itself is used.
    std::size_t first = m_times.lowerBound(range.lower);
    first = first > 0 ? first - 1 : 0;
    // When the view reaches past the newest sample, the index is held at n - 1.
    const std::size_t last = std::min(m_times.upperBound(range.upper), n - 1);
    if (last < first)
        return;

    // Pixel columns of the device: on a screen of ratio 2, or in an image drawn at scale 2,
    // a column of the widget is two of the image.
    const QPaintDevice* device = painter->device();
    // Without a device the ratio counts as 1.
    const double deviceRatio = device ? device->devicePixelRatioF() : 1.0;
    // m11 is the painter's horizontal scale; its sign is dropped because a mirrored painter needs
    // as many columns. The upper limit of 8 bounds the work: a plot 800 pixels wide is split into
    // at most 6400 columns.
    const double pixelRatio = std::clamp(deviceRatio * std::abs(painter->transform().m11()), 1.0, 8.0);
    const double width = std::abs(keyAxis->coordToPixel(range.upper) - keyAxis->coordToPixel(range.lower));
    // The limit is about two samples a column. At 800 pixels and ratio 1, up to 1602 samples are
    // drawn one by one and 1603 go through drawColumns().
    if (static_cast<double>(last - first + 1) <= 2.0 * width * pixelRatio + 2.0)
        drawSamples(painter, first, last);
    else
        drawColumns(painter, first, last, pixelRatio);
}

void SeriesGraph::drawSamples(QCPPainter* painter, std::size_t first, std::size_t last)
{
    // Every sample: each run of equal values is one straight piece from its first to its
    // latest sample, as the run compression holds it.
    QCPAxis* keyAxis = mKeyAxis.data();
    QCPAxis* valueAxis = mValueAxis.data();
    QVector<QPointF> lines;
    // The worst case is two points for every sample, when no two neighbours are equal.
    lines.reserve(static_cast<qsizetype>(2 * (last - first + 1)));
    std::size_t i = first;
    while (i <= last) {
        const float v = m_values.at(i);
        std::size_t end = i;
        while (end < last && m_values.at(end + 1) == v)
            ++end;
        // For a missing value y is not a number, and drawLinePlot() leaves a gap there.
        const double y = valueAxis->coordToPixel(v);
        lines.append(QPointF(keyAxis->coordToPixel(m_times.at(i)), y));
        lines.append(QPointF(keyAxis->coordToPixel(m_times.at(end)), y));
        i = end + 1;
    }
    painter->setPen(mPen);
    painter->setBrush(Qt::NoBrush);
    drawLinePlot(painter, lines);
}

// Draws one vertical stroke a pixel column, from the smallest to the largest value in it, and
// joins the last value of one column to the first of the next. Short peaks stay visible this way,
// and the number of lines depends on the width of the plot instead of the length of the recording.
void SeriesGraph::drawColumns(QCPPainter* painter, std::size_t first, std::size_t last, double pixelRatio)
{
    QCPAxis* keyAxis = mKeyAxis.data();
    QCPAxis* valueAxis = mValueAxis.data();
    const QCPRange range = keyAxis->range();
    // The smaller pixel position is the left edge even if the axis runs in reverse.
    const double left = std::min(keyAxis->coordToPixel(range.lower), keyAxis->coordToPixel(range.upper));
    const double width = std::abs(keyAxis->coordToPixel(range.upper) - keyAxis->coordToPixel(range.lower));
    // Rounded up so that a partly covered pixel gets a column too: 500.3 pixels at ratio 2 make
    // 1000.6, thus 1001 columns.
    const int columns = std::max(1, static_cast<int>(std::ceil(width * pixelRatio)));

    // One edge more than there are columns: column c lies between edges c and c + 1. With the
    // plot's left at 50 and ratio 2, edge 3 is the time at pixel 51.5.
    std::vector<double> edges(static_cast<std::size_t>(columns) + 1);
    for (int c = 0; c <= columns; ++c)
        edges[static_cast<std::size_t>(c)] = keyAxis->pixelToCoord(left + c / pixelRatio);
    decimate(m_times, m_values, edges, m_columns);

    auto y = [&](double v) { return valueAxis->coordToPixel(v); };
    QVector<QLineF> lines;
    // A column adds at most two lines, its stroke and its join; the join to the sample after the
    // view comes on top.
    lines.reserve(static_cast<qsizetype>(2 * m_columns.size() + 2));
    // The sample before the view joins the first column, the one after it the last.
    bool joined = false;
    // Holds a usable point while joined is true; otherwise it must not be read.
    QPointF previous;
    // If the view starts before the recording, first is itself in view and already belongs to a
    // column, so nothing leads in from the left.
    if (m_times.at(first) < edges.front() && finite(m_values.at(first))) {
        previous = QPointF(keyAxis->coordToPixel(m_times.at(first)), y(m_values.at(first)));
        joined = true;
    }
    // The painter shifts antialiased drawing by half a pixel: x is then a column's middle.
    for (const PixelColumn& column : m_columns) {
        const double x = left + column.column / pixelRatio;
        // A join needs a finite value at both ends, so a missing sample at a column's border
        // leaves the line open there.
        const bool joinedIn = joined && finite(column.first);
        if (!column.extent.empty()) {
            // When both ends fall on the same height, the short stroke below is one device pixel
            // long: at ratio 2 it reaches 0.25 up and 0.25 down.
            const double top = y(column.extent.max);
            const double bottom = y(column.extent.min);
            // A column of one value alone would vanish; where a join comes in, it carries it
            // (a missing first value takes that join away, and the next join is not certain).
            if (top != bottom)
                lines.append(QLineF(x, bottom, x, top));
            else if (!joinedIn)
                lines.append(QLineF(x, top - 0.5 / pixelRatio, x, top + 0.5 / pixelRatio));
        }
        // This has to come before previous is overwritten, as it still needs the end point of the
        // column before.
        if (joinedIn)
            lines.append(QLineF(previous, QPointF(x, y(column.first))));
        joined = finite(column.last);
        previous = QPointF(x, y(column.last));
    }
    // A last sample inside the view has been drawn with its column; one at or beyond the right
    // edge still needs its line.
    if (joined && m_times.at(last) >= edges.back() && finite(m_values.at(last)))
        lines.append(QLineF(previous, QPointF(keyAxis->coordToPixel(m_times.at(last)), y(m_values.at(last)))));

    // A copy, because mPen must keep its width: drawSamples() uses it as well, and showReadout()
    // takes the colour of its marks from the graph's pen.
    QPen pen = mPen;
    if (qFuzzyCompare(pen.widthF(), 1.0))
        pen.setWidth(0); // same look, much faster in the raster engine
    applyDefaultAntialiasingHint(painter);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawLines(lines);
}

void SeriesGraph::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const
{
    // Renders into images (Save, Copy) the way it draws on screen: as separate segments. The
    // component strokes a joined polyline there instead, which for a line wider than one pixel
    // over a dense recording takes half a second and more.
    const QPen pen = painter->pen();
    // These cases go to the base class. A dash pattern must run on across the points, whereas
    // separate segments would start it anew at each one; vector output gets a joined line; and a
    // fully transparent pen leaves nothing to draw.
    if (painter->modes().testFlag(QCPPainter::pmVectorized) || pen.style() != Qt::SolidLine || pen.color().alpha() == 0) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    applyDefaultAntialiasingHint(painter);
    if (qFuzzyCompare(pen.widthF(), 1.0)) {
        QPen cosmetic = pen;
        cosmetic.setWidth(0); // same look, much faster in the raster engine
        painter->setPen(cosmetic);
    }
    // A segment is drawn when both its ends are valid, so one invalid point takes away the segment
    // before it and the one after it. With B missing between A and C, neither A to B nor B to C
    // appears.
    bool previousValid = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QPointF& p = lines.at(i);
        const bool valid = drawable(p);
        if (valid && previousValid)
            painter->drawLine(lines.at(i - 1), p);
        previousValid = valid;
    }
}

// ---------------------------------------------------------------------------------------------
// ChartReadout

ChartReadout::ChartReadout(QCustomPlot* plot, const QString& layer)
    : QCPLayerable(plot, layer)
{
}

// Stores what to show without drawing it. The caller has to replot the readout layer afterwards,
// as showReadout() does.
void ChartReadout::show(double time, QStringList lines, std::vector<Mark> marks)
{
    m_shown = true;
    m_time = time;
    m_lines = std::move(lines);
    m_marks = std::move(marks);
}

// Like show(), this needs a replot of the layer before the change is seen.
void ChartReadout::hide()
{
    m_shown = false;
    m_textRect = QRectF();
}

void ChartReadout::applyDefaultAntialiasingHint(QCPPainter* painter) const
{
    applyAntialiasingHint(painter, mAntialiased, QCP::aeOther);
}

// Clears m_textRect first and sets it again at the very end, so it stays empty whenever the
// readout is not drawn.
void ChartReadout::draw(QCPPainter* painter)
{
    m_textRect = QRectF();
    QCPAxisRect* axisRect = mParentPlot->axisRect();
    if (!m_shown || !axisRect)
        return;
    const QRect area = axisRect->rect();
    QCPAxis* timeAxis = axisRect->axis(QCPAxis::atBottom);
    QCPAxis* valueAxis = axisRect->axis(QCPAxis::atLeft);
    // Whole pixels: the painter draws aliased lines on them and shifts antialiased drawing by
    // half a pixel, so the line and the marks share one pixel column.
    const double x = std::floor(timeAxis->coordToPixel(m_time));
    // After a drag or zoom the moment may lie outside the view. The readout then draws nothing but
    // stays set, and reappears when the view returns.
    if (x < area.left() || x > area.right())
        return;

    // There is no return between here and restore(), so the clip, pen and font set below do not
    // reach whatever is painted next.
    painter->save();
    painter->setClipRect(area);
    painter->setAntialiasing(false);
    painter->setPen(QPen(CursorColour, 0));
    painter->drawLine(QLineF(x, area.top(), x, area.bottom()));

    painter->setAntialiasing(true);
    for (const Mark& mark : m_marks) {
        // A missing value has no height and gets no mark; readoutText() shows it as "-".
        const double y = valueAxis->coordToPixel(mark.value);
        if (!std::isfinite(y))
            continue;
        painter->setPen(QPen(mark.colour, 1.5));
        painter->setBrush(Qt::white);
        painter->drawEllipse(QPointF(x, y), 3.5, 3.5);
    }

    // The text beside the line, on the side with room for it, at the top of the plot.
    const QFontMetrics metrics(mParentPlot->font());
    int textWidth = 0;
    for (const QString& line : std::as_const(m_lines))
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    constexpr double Padding = 4.0;
    constexpr double Gap = 8.0;
    const double boxWidth = textWidth + 2 * Padding;
    const double boxHeight = metrics.height() * m_lines.size() + 2 * Padding;
    // The right side is preferred. With a plot from 50 to 650, the line at 600 and a box 100 wide,
    // the right side would end at 708, so the box moves to 492. If neither side has room it stays
    // on the right and is clipped.
    double boxLeft = x + Gap;
    if (boxLeft + boxWidth > area.right() && x - Gap - boxWidth >= area.left())
        boxLeft = x - Gap - boxWidth;
    const QRectF box(std::round(boxLeft), area.top() + Gap, std::round(boxWidth), std::round(boxHeight));
    painter->setAntialiasing(false);
    painter->setPen(QPen(CursorColour, 0));
    painter->setBrush(QColor(255, 255, 255, 235));
    painter->drawRect(box);
    painter->setFont(mParentPlot->font());
    painter->setPen(Qt::black);
    for (int i = 0; i < m_lines.size(); ++i) {
        const QRectF row(box.left() + Padding, box.top() + Padding + i * metrics.height(), textWidth + 1,
                         metrics.height());
        painter->drawText(row, Qt::AlignLeft | Qt::AlignVCenter, m_lines.at(i));
    }
    m_textRect = box;
    painter->restore();
}

// ---------------------------------------------------------------------------------------------
// Time units

namespace {

// timeUnitFor() looks entries up by position, so unit u must stay at index u - 1. The second
// number is the seconds in one unit, used as the ticker's scale.
constexpr std::array<TimeUnitInfo, 4> TimeUnits{{
    {1, 1.0, "Time [s]"},
    {2, 60.0, "Time [min]"},
    {3, 3600.0, "Time [hours]"},
    {4, 86400.0, "Time [days]"},
}};

// Largest time (exclusive) still shown in units 1, 2 and 3.
constexpr double MinutesFrom = 300.0;
// 18000 seconds are 5 hours, so the axis counts to just under 300 minutes before it changes to
// hours.
constexpr double HoursFrom = 18000.0;
// 259200 seconds are 3 days, so hours run to just under 72.
constexpr double DaysFrom = 259200.0;

} // namespace

// A number outside 1 to 4 gives seconds, which keeps the index below within the table.
const TimeUnitInfo& timeUnitFor(int unit)
{
    if (unit < 1 || unit > 4)
        unit = 1;
    return TimeUnits[static_cast<std::size_t>(unit - 1)];
}

// A time exactly on a limit belongs to the larger unit: 299.9 gives seconds, 300 gives minutes.
// The -1 that stands for an empty chart gives seconds.
int automaticTimeUnit(double maxTime)
{
    if (maxTime < MinutesFrom)
        return 1;
    if (maxTime < HoursFrom)
        return 2;
    if (maxTime < DaysFrom)
        return 3;
    return 4;
}

// ---------------------------------------------------------------------------------------------
// TChartForm

TChartForm::TChartForm(ChartDesign design, platform::SettingsFile& settings, QWidget* parent)
    : QMainWindow(parent)
    , m_design(std::move(design))
    , m_settings(settings)
{
    // The placement is stored under the window name, so it must be set before anything is read.
    setObjectName(m_design.windowName);
    setWindowTitle(m_design.caption);
    if (!m_design.hint.isEmpty())
        setToolTip(m_design.hint);

    // FormCreate() uses the axis items, the readout and the axes, so the chart and the menu have
    // to exist before it runs.
    buildChart();
    buildMenu();
    // The menu bar takes its height from the window, so it is added to leave the chart the full
    // design size. Its size hint is used because nothing has been laid out yet.
    resize(m_design.clientSize.width(), m_design.clientSize.height() + menuBar()->sizeHint().height());

    FormCreate();
}

TChartForm::~TChartForm() = default;

void TChartForm::buildChart()
{
    m_chart = new QCustomPlot(this);
    m_chart->setObjectName(QStringLiteral("Chart"));
    setCentralWidget(m_chart);

    m_chart->setBackground(Qt::white);
    m_chart->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    m_chart->setNoAntialiasingOnDrag(true);
    m_chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_chart->legend->setVisible(true);

    QCPAxis* timeAxis = m_chart->xAxis;
    QCPAxis* valueAxis = m_chart->yAxis;
    // Kept as a member besides being given to the axis, so that applyTimeUnit() can change the
    // scale later.
    m_linearTransform = QSharedPointer<LinearTransformTicker>::create();
    timeAxis->setTicker(m_linearTransform);
    timeAxis->setLabel(QString::fromLatin1(timeUnitFor(1).axisTitle));
    timeAxis->setSubTicks(false);
    valueAxis->setLabel(m_design.valueAxisTitle);
    valueAxis->setSubTicks(false);

    for (const ChartDesign::Series& s : std::as_const(m_design.series)) {
        SeriesState state;
        // The graph registers itself with the plot, which owns it from then on; m_series keeps a
        // plain pointer.
        state.graph = new SeriesGraph(timeAxis, valueAxis, m_times);
        state.graph->setObjectName(s.name);
        state.graph->setName(s.legendTitle);
        QPen pen = state.graph->pen();
        // Without a valid colour in the design, the graph keeps the colour of its default pen.
        if (s.colour.isValid())
            pen.setColor(s.colour);
        pen.setWidthF(s.lineWidth);
        state.graph->setPen(pen);
        state.graph->setLineStyle(QCPGraph::lsLine);
        state.graph->setAdaptiveSampling(true);
        state.sentinel = s.sentinel;
        // previousValue() returns the sentinel until the first sample arrives, and again after
        // ClearChart().
        state.previous = s.sentinel;
        m_series.push_back(std::move(state));
    }

    for (const ChartDesign::Line& l : std::as_const(m_design.lines)) {
        auto* line = new ConstantLine(timeAxis, valueAxis, l.value);
        line->setObjectName(l.name);
        line->setName(l.legendTitle);
        line->setPen(QPen(l.colour, 1.0, Qt::DashLine));
    }

    // Both axes are watched because zooming the values, too, ends the automatic ranges. The
    // overload is named because the signal exists in two forms.
    connect(timeAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &TChartForm::onRangeChanged);
    connect(valueAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &TChartForm::onRangeChanged);
    connect(m_chart, &QCustomPlot::mouseDoubleClick, this, [this] {
        showWholeRecording();
        emit wholeRecordingShown();
    });

    // The readout on a layer of its own above everything else, buffered apart, so that moving
    // it redraws only itself.
    m_chart->addLayer(QStringLiteral("readout"), nullptr, QCustomPlot::limAbove);
    QCPLayer* readoutLayer = m_chart->layer(QStringLiteral("readout"));
    readoutLayer->setMode(QCPLayer::lmBuffered);
    // The layer is looked up by name, so it must have been added before.
    m_readout = new ChartReadout(m_chart, QStringLiteral("readout"));
    // Without tracking, mouse moves would arrive only while a button is held down.
    m_chart->setMouseTracking(true);
    connect(m_chart, &QCustomPlot::mouseMove, this, &TChartForm::onMouseMove);
    // The pointer leaving the chart comes as an event of the chart widget; eventFilter() uses it
    // to take the readout away.
    m_chart->installEventFilter(this);
}

void TChartForm::buildMenu()
{
    QMenuBar* bar = menuBar();

    QAction* save = bar->addAction(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("MenuSave"));
    if (m_design.saveHint) {
        save->setToolTip(QStringLiteral("Save the graph to a jpeg-file"));
        save->setStatusTip(save->toolTip());
    }
    connect(save, &QAction::triggered, this, [this] { MenuSaveClick(); });

    QAction* saveAs = bar->addAction(QStringLiteral("Save as..."));
    saveAs->setObjectName(QStringLiteral("MenuSaveAs"));
    saveAs->setToolTip(QStringLiteral("Save the graph as a PNG, PDF or JPEG file of a chosen size"));
    saveAs->setStatusTip(saveAs->toolTip());
    connect(saveAs, &QAction::triggered, this, [this] { MenuSaveAsClick(); });

    QAction* copy = bar->addAction(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("MenuCopy"));
    connect(copy, &QAction::triggered, this, &TChartForm::MenuCopyClick);

    QMenu* axis = bar->addMenu(QStringLiteral("Axis"));
    axis->setObjectName(QStringLiteral("MenuAxis"));
    m_axisGroup = new QActionGroup(this);
    m_axisGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);

    // The position in these lists is the tag stored in the item: 0 for Auto, and 1 to 4 for the
    // unit numbers of timeUnitFor(). The three lists must keep the same order.
    static constexpr std::array<const char*, 5> Names{"MenuAxis_Auto", "MenuAxis_Sec", "MenuAxis_Min", "MenuAxis_Hours",
                                                      "MenuAxis_Days"};
    static constexpr std::array<const char*, 5> LongCaptions{"Auto", "Seconds", "Minutes", "Hours", "Days"};
    static constexpr std::array<const char*, 5> ShortCaptions{"Auto", "Sec", "Min", "Hours", "Days"};
    const auto& captions = m_design.shortAxisCaptions ? ShortCaptions : LongCaptions;
    for (int tag = 0; tag < 5; ++tag) {
        QAction* item = axis->addAction(QString::fromLatin1(captions[static_cast<std::size_t>(tag)]));
        item->setObjectName(QString::fromLatin1(Names[static_cast<std::size_t>(tag)]));
        item->setCheckable(true);
        item->setData(tag);
        m_axisGroup->addAction(item);
        m_axisItems.append(item);
        connect(item, &QAction::triggered, this, [this, item] { MenuAxisClick(item); });
    }

    QAction* summary = bar->addAction(QStringLiteral("Summary..."));
    summary->setObjectName(QStringLiteral("MenuSummary"));
    summary->setToolTip(QStringLiteral("Show the duration and the extremes of the recording"));
    summary->setStatusTip(summary->toolTip());
    connect(summary, &QAction::triggered, this, &TChartForm::summaryRequested);
}

// The order matters: the stored placement replaces the default position, the axis choice is set
// before ClearChart() reads it, and the visibility comes last so that the window appears with its
// chart prepared.
void TChartForm::FormCreate()
{
    move(300, 250);
    RestoreWindowPlacement(*this, m_settings);

    m_maxTime = -1.0;
    m_timeUnit = 1;
    m_axisChoice = 0;
    m_axisItems.front()->setChecked(true);

    ClearChart();

    RestoreWindowVisibility(*this, m_settings);
}

void TChartForm::ClearChart()
{
    // A long recording holds hundreds of megabytes; an erased logger should not keep them.
    for (SeriesState& s : m_series) {
        s.graph->release();
        s.previous = s.sentinel;
    }
    m_times.clear();
    m_readout->hide();
    // A value below any real time marks that no sample has counted yet, so even a first sample at
    // time 0 raises it.
    m_maxTime = -1.0;
    m_prevTime = 0.0;
    m_keyMax = 0.0;
    m_valueMin = 0.0;
    m_valueMax = 0.0;
    m_hasValues = false;
    // A view the user had zoomed belonged to the erased recording; new data is followed again.
    m_followData = true;

    // A unit picked by the user survives the clearing. With Auto the axis returns to seconds,
    // since m_maxTime is now -1.
    SetTimeUnit(m_axisChoice);
    applyAutomaticRanges();
    // Inside a chart update the redraw is left to EndChartUpdate().
    if (m_updateDepth == 0)
        redraw();
    emit cleared();
}

// Calls may be nested; the ranges and the redraw wait for the outermost EndChartUpdate().
void TChartForm::BeginChartUpdate()
{
    ++m_updateDepth;
}

void TChartForm::EndChartUpdate()
{
    // A call without a matching BeginChartUpdate() does not push the count below zero; it just
    // fits the ranges and redraws.
    if (m_updateDepth > 0)
        --m_updateDepth;
    if (m_updateDepth == 0) {
        applyAutomaticRanges();
        redraw();
    }
}

void TChartForm::SaveWindowState()
{
    SaveSecondaryWindowState(*this, m_settings);
}

double TChartForm::previousValue(int index) const
{
    return m_series.at(static_cast<std::size_t>(index)).previous;
}

SeriesGraph* TChartForm::series(int index) const
{
    return m_series.at(static_cast<std::size_t>(index)).graph;
}

// Adds one sample to every series. Values are matched to series by position: surplus ones are
// ignored, absent ones are stored as missing. Samples are expected in time order, as this is not
// checked here.
void TChartForm::addValues(double time, std::span<const double> values)
{
    // A point without a finite time has no place on the time axis and would break the order
    // of the points that the drawing relies on.
    if (!std::isfinite(time))
        return;

    // Every series holds a value for every sample; one missing counts as not a number.
    bool changed = false;
    // Must be read before the time is appended, or it would be false for the first sample as well.
    const bool first = m_times.empty();
    m_times.append(time);
    for (std::size_t i = 0; i < m_series.size(); ++i) {
        SeriesState& s = m_series[i];
        const double v = i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
        // An empty series always starts a new run, even for a value that equals the sentinel.
        const bool newRun = first || v != s.previous;
        // Not a number differs from everything, itself included, so each missing value counts as a
        // new run, just as in data().
        s.graph->append(v, newRun);
        if (newRun) {
            s.previous = v;
            changed = true;
        }
        // Missing and infinite values must not reach the extremes, which set the value axis.
        if (std::isfinite(v)) {
            if (!m_hasValues) {
                m_valueMin = m_valueMax = v;
                m_hasValues = true;
            } else {
                m_valueMin = std::min(m_valueMin, v);
                m_valueMax = std::max(m_valueMax, v);
            }
        }
    }
    // m_keyMax sets the length of the time axis and grows with every sample; m_maxTime below
    // chooses the unit and may lag behind it.
    m_keyMax = std::max(m_keyMax, time);
    m_prevTime = time;

    // Unless the design tracks every sample, unchanged values do not advance m_maxTime. A constant
    // recording from 0 to 400 seconds leaves it at 0, so the axis still counts in seconds although
    // it reaches 400.
    if (changed || m_design.tracking == ChartDesign::TimeTracking::EverySample) {
        if (time > m_maxTime)
            m_maxTime = time;
        if (m_axisChoice == 0)
            StepTimeUnit();
    }

    if (m_updateDepth == 0) {
        applyAutomaticRanges();
        redraw();
    }
}

// Choice 0 picks the unit that fits m_maxTime directly, across several steps if need be. Other
// choices are held within 1 to 4, so 7 becomes days.
void TChartForm::SetTimeUnit(int choice)
{
    applyTimeUnit(choice == 0 ? automaticTimeUnit(m_maxTime) : std::clamp(choice, 1, 4));
}

// Goes up by at most one unit a call and never back. If the time jumps from 100 to 20000 seconds,
// this call changes to minutes and the next one to hours.
void TChartForm::StepTimeUnit()
{
    if (m_timeUnit == 1 && m_maxTime >= MinutesFrom)
        applyTimeUnit(2);
    else if (m_timeUnit == 2 && m_maxTime >= HoursFrom)
        applyTimeUnit(3);
    else if (m_timeUnit == 3 && m_maxTime >= DaysFrom)
        applyTimeUnit(4);
}

// Changes the title and the tick labels, while samples and ranges stay in seconds. It does not
// redraw; that is up to the callers.
void TChartForm::applyTimeUnit(int unit)
{
    const TimeUnitInfo& info = timeUnitFor(unit);
    m_chart->xAxis->setLabel(QString::fromLatin1(info.axisTitle));
    m_linearTransform->setScale(info.divisor);
    m_timeUnit = info.unit;
}

void TChartForm::applyAutomaticRanges()
{
    if (!m_followData)
        return;
    // setRange() emits rangeChanged at once. Without this flag onRangeChanged() would take the fit
    // for a user's zoom and stop following the data.
    m_settingRanges = true;
    // An empty chart gets 0 to 1, because an axis needs a range with some width.
    m_chart->xAxis->setRange(0.0, m_keyMax > 0.0 ? m_keyMax : 1.0);
    if (m_design.fixedValueRange) {
        // The set range stays as it is for values inside it; values beyond it (a fresh battery
        // reads up to 4.096 V) widen it, with a margin so that they are not drawn on the edge.
        double lower = m_design.valueMin;
        double upper = m_design.valueMax;
        // Set to 3 to 4, the margin is 0.05, so a value of 4.096 moves the upper end to 4.146.
        const double margin = (upper - lower) * 0.05;
        if (m_hasValues && m_valueMin < lower)
            lower = m_valueMin - margin;
        if (m_hasValues && m_valueMax > upper)
            upper = m_valueMax + margin;
        m_chart->yAxis->setRange(lower, upper);
    } else if (m_hasValues) {
        const double span = m_valueMax - m_valueMin;
        // Values from 10 to 30 give a margin of 1 and the range 9 to 31. A flat recording has no
        // span, so the margin comes from the value: 20 gives 19 to 21, and 0 gives -0.5 to 0.5.
        const double margin = span > 0.0 ? span * 0.05 : std::max(std::abs(m_valueMax) * 0.05, 0.5);
        m_chart->yAxis->setRange(m_valueMin - margin, m_valueMax + margin);
    } else {
        m_chart->yAxis->setRange(0.0, 1.0);
    }
    m_settingRanges = false;
}

void TChartForm::redraw()
{
    // A hidden window catches up when it is shown; until then drawing would be wasted.
    if (!isVisible()) {
        m_redrawPending = true;
        return;
    }
    m_redrawPending = false;
    // A queued replot waits for the event loop, so several requests in a row end in a single
    // drawing.
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

// Reached with m_settingRanges unset, a change comes from the user or from setTimeRange(). Either
// ends the automatic ranges, but just the user's change of the time axis is announced; otherwise
// linked windows would send the range back and forth.
void TChartForm::onRangeChanged()
{
    if (m_settingRanges)
        return;
    m_followData = false;
    if (!m_followingLink && sender() == m_chart->xAxis)
        emit timeRangeChanged(m_chart->xAxis->range());
}

void TChartForm::setTimeRange(const QCPRange& range)
{
    m_followingLink = true;
    m_chart->xAxis->setRange(range);
    m_followingLink = false;
    // Set here as well because setRange() emits nothing when the range is already the same, and
    // onRangeChanged() would then not run.
    m_followData = false;
    if (isVisible())
        m_chart->replot(QCustomPlot::rpQueuedReplot);
    else
        m_redrawPending = true;
}

void TChartForm::centreOn(double time)
{
    const QCPRange shown = m_chart->xAxis->range();
    const double whole = m_keyMax > 0.0 ? m_keyMax : 1.0;
    // A view of the whole recording is narrowed to a tenth, while one already zoomed in keeps its
    // width. For 36000 seconds shown in full, centring on 1000 gives -800 to 2800.
    const double span = shown.size() >= whole ? whole / 10.0 : shown.size();
    setTimeRange(QCPRange(time - span / 2.0, time + span / 2.0));
}

// Emits no timeRangeChanged, since the fit runs under m_settingRanges. The double click handler
// announces it with a signal of its own.
void TChartForm::showWholeRecording()
{
    m_followData = true;
    applyAutomaticRanges();
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

QStringList TChartForm::readoutText(double time) const
{
    QStringList lines;
    if (m_times.empty())
        return lines;
    // The text describes the sample nearest to the time asked for, not the time itself.
    const std::size_t index = m_times.nearest(time);
    const double at = m_times.at(index);
    // In hours whatever unit the axis shows: 5400 seconds read "1.5000 h".
    lines << QStringLiteral("%1 h").arg(at / 3600.0, 0, 'f', 4);
    if (m_recordingStart.isValid()) {
        const QDateTime when = m_recordingStart.addMSecs(static_cast<qint64>(std::llround(at * 1000.0)));
        lines << when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    const QString unit = m_design.valueUnit.isEmpty() ? QString() : QLatin1Char(' ') + m_design.valueUnit;
    for (std::size_t i = 0; i < m_series.size(); ++i) {
        const ValueColumn& values = m_series[i].graph->values();
        const double v = index < values.size() ? values.at(index) : std::numeric_limits<double>::quiet_NaN();
        // Passing the three texts in one call replaces the markers in a single pass, so a percent
        // sign and digit in a legend title are not taken for a marker.
        lines << QStringLiteral("%1: %2%3")
                     .arg(m_design.series.at(static_cast<qsizetype>(i)).legendTitle,
                          std::isfinite(v) ? QString::number(v, 'f', 3) : QStringLiteral("-"), unit);
    }
    return lines;
}

// Emits nothing, so a readout passed on from another window does not come back to it. A time that
// is not a number hides the readout, which matches what readoutMoved() carries when the mouse
// leaves.
void TChartForm::showReadout(double time)
{
    if (m_times.empty() || !std::isfinite(time)) {
        hideReadout();
        return;
    }
    const std::size_t index = m_times.nearest(time);
    std::vector<ChartReadout::Mark> marks;
    for (const SeriesState& s : m_series) {
        const ValueColumn& values = s.graph->values();
        if (index < values.size())
            marks.push_back({values.at(index), s.graph->pen().color()});
    }
    m_readout->show(m_times.at(index), readoutText(time), std::move(marks));
    // Replots this layer alone; the curves below are not drawn again while the mouse moves.
    m_chart->layer(QStringLiteral("readout"))->replot();
}

void TChartForm::hideReadout()
{
    if (!m_readout->shown())
        return;
    m_readout->hide();
    m_chart->layer(QStringLiteral("readout"))->replot();
}

void TChartForm::onMouseMove(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_times.empty() || !m_chart->axisRect()->rect().contains(pos.toPoint())) {
        // The signal goes out once, on the way out of the plot area; further moves outside it find
        // the readout already hidden.
        if (m_readout->shown()) {
            hideReadout();
            emit readoutMoved(std::numeric_limits<double>::quiet_NaN());
        }
        return;
    }
    const double time = m_chart->xAxis->pixelToCoord(pos.x());
    showReadout(time);
    // Passes on the time of the sample found, not that of the mouse, so receivers get a moment
    // that exists in this recording.
    emit readoutMoved(m_readout->time());
}

bool TChartForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_chart && event->type() == QEvent::Leave && m_readout->shown()) {
        hideReadout();
        emit readoutMoved(std::numeric_limits<double>::quiet_NaN());
    }
    // The event is watched, not consumed: the chart still receives it.
    return QMainWindow::eventFilter(watched, event);
}

// What the chart shows in a file or on the clipboard is the recording, never where the mouse
// happened to be.
class TChartForm::ReadoutHidden
{
public:
    explicit ReadoutHidden(QCustomPlot* chart)
        : m_layer(chart->layer(QStringLiteral("readout")))
        , m_visible(m_layer->visible())
    {
        m_layer->setVisible(false);
    }
    // Restores the former state instead of switching the layer on, so a layer that was hidden
    // before stays hidden and nested use works.
    ~ReadoutHidden() { m_layer->setVisible(m_visible); }
    ReadoutHidden(const ReadoutHidden&) = delete;
    ReadoutHidden& operator=(const ReadoutHidden&) = delete;

private:
    QCPLayer* m_layer;
    bool m_visible;
};

void TChartForm::MenuAxisClick(QAction* item)
{
    if (!item || !m_axisItems.contains(item))
        return;
    const int tag = item->data().toInt();
    // Sets the check mark for calls that do not come from a click on the item, where Qt has not
    // done so already.
    item->setChecked(true);
    if (tag == m_axisChoice)
        return;
    m_axisChoice = tag;
    SetTimeUnit(tag);
    if (isVisible())
        m_chart->replot(QCustomPlot::rpQueuedReplot);
    else
        m_redrawPending = true;
}

// Writes the image under the design's file name in the working folder, replacing an earlier one
// without asking. An empty error text means success throughout.
bool TChartForm::MenuSaveClick()
{
    // With the working folder gone, Qt reports an empty current path and would resolve the
    // name against the root folder instead of failing.
    const QString folder = QDir::currentPath();
    const QString path = folder.isEmpty() ? m_design.fileName : QDir(folder).filePath(m_design.fileName);
    const QImage image = renderChart().toImage();

    QString error;
    QSaveFile file(path);
    // A folder that takes no new files may still let the existing image be overwritten.
    file.setDirectWriteFallback(true);
    if (folder.isEmpty()) {
        error = QStringLiteral("the working folder no longer exists");
    } else if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
    } else {
        QImageWriter writer(&file, "jpg");
        writer.setQuality(90);
        if (!writer.write(image)) {
            error = writer.errorString();
            // The writer's message has been taken already. After cancelWriting(), commit()
            // discards what was written, and its result adds nothing.
            file.cancelWriting();
            file.commit();
        } else if (!file.commit()) {
            error = file.errorString();
        }
    }
    if (error.isEmpty())
        return true;

    platform::ShowMessage(this, QStringLiteral("Error"),
                          QStringLiteral("Cannot save the chart to \"%1\": %2").arg(QDir::toNativeSeparators(path), error),
                          QMessageBox::Critical);
    return false;
}

void TChartForm::MenuCopyClick()
{
    QGuiApplication::clipboard()->setPixmap(renderChart());
}

QPixmap TChartForm::renderChart()
{
    return renderChart(m_chart->devicePixelRatioF());
}

QPixmap TChartForm::renderChart(qreal devicePixelRatio)
{
    if (layout())
        layout()->activate(); // a window never shown has not yet given the chart its size
    // At scale 1 a HiDPI screen would get a blurred image with half its detail.
    const ReadoutHidden hidden(m_chart);
    return renderChartPixmap(*m_chart, QSize(), devicePixelRatio);
}

// Proposes the folder, format and size of the last successful save, or the working folder and the
// chart's present size at first. Returns false without a message when the user cancels.
bool TChartForm::MenuSaveAsClick()
{
    if (layout())
        layout()->activate();
    ChartSaveRequest proposal;
    const QString folder = m_saveAsFolder.isEmpty() ? QDir::currentPath() : m_saveAsFolder;
    const QString base = QFileInfo(m_design.fileName).completeBaseName();
    proposal.path = QDir(folder).filePath(base + QLatin1Char('.') + chartImageSuffix(m_saveAsFormat));
    proposal.format = m_saveAsFormat;
    proposal.size = m_saveAsSize.isEmpty() ? m_chart->size() : m_saveAsSize;

    std::optional<ChartSaveRequest> request;
    // A function set here answers in place of the dialog, so the save can run without a user.
    if (m_saveAsAsker) {
        request = m_saveAsAsker(proposal);
    } else {
        TChartSaveAsDialog dialog(proposal, chartPixelRatio(*m_chart), this);
        if (dialog.exec() == QDialog::Accepted)
            request = dialog.request();
    }
    if (!request)
        return false;
    return saveChartAs(*request);
}

bool TChartForm::saveChartAs(const ChartSaveRequest& request)
{
    QString error;
    bool saved = false;
    if (request.path.isEmpty()) {
        // The refusals come before any drawing, so a request without a name or for one of the
        // program's own files leaves the disk untouched.
        error = QStringLiteral("no file name given");
    } else if (const QString own = platform::OwnFileRefusal(request.path, m_ownFiles); !own.isEmpty()) {
        error = own;
    } else {
        if (layout())
            layout()->activate();
        const ReadoutHidden hidden(m_chart);
        saved = saveChartImage(*m_chart, request.path, request.format, request.size, chartPixelRatio(*m_chart), &error,
                               m_recordingCaption);
    }
    if (saved) {
        // Remembered after a success alone, so a failed attempt does not change the next proposal.
        // The path is made absolute so that it still holds if the working folder changes.
        m_saveAsFolder = QFileInfo(request.path).absolutePath();
        m_saveAsFormat = request.format;
        m_saveAsSize = request.size;
        return true;
    }
    platform::ShowMessage(
        this, QStringLiteral("Error"),
        QStringLiteral("Cannot save the chart to \"%1\": %2").arg(QDir::toNativeSeparators(request.path), error),
        QMessageBox::Critical);
    return false;
}

void TChartForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Makes up for the drawing that was skipped while the window was hidden.
    if (m_redrawPending) {
        m_redrawPending = false;
        m_chart->replot(QCustomPlot::rpQueuedReplot);
    }
    // Spontaneous events come from the window system, as when a minimised window is restored. They
    // are not reported, because the program did not show or hide the window.
    if (!event->spontaneous())
        emit visibilityChanged(true);
}

void TChartForm::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    if (!event->spontaneous())
        emit visibilityChanged(false);
}

} // namespace kelvane::charts
