#include "ChartForm.h"

#include <algorithm>
#include <array>
#include <cmath>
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
    if (std::isfinite(scale) && scale > 0.0)
        m_scale = scale;
}

void LinearTransformTicker::generate(const QCPRange& range, const QLocale& locale, QChar formatChar,
                                     int precision, QVector<double>& ticks, QVector<double>* subTicks,
                                     QVector<QString>* tickLabels)
{
    // Choose readable steps in the shown unit, then put the ticks back where those values lie
    // in seconds; the labels were made from the unit values and stay as they are.
    QCPAxisTicker::generate(QCPRange(range.lower / m_scale, range.upper / m_scale), locale, formatChar,
                            precision, ticks, subTicks, tickLabels);
    for (double& tick : ticks)
        tick *= m_scale;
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

QCPRange ConstantLine::getValueRange(bool& foundRange, QCP::SignDomain inSignDomain, const QCPRange&) const
{
    foundRange = inSignDomain == QCP::sdBoth || (inSignDomain == QCP::sdPositive && m_value > 0.0)
                 || (inSignDomain == QCP::sdNegative && m_value < 0.0);
    return QCPRange(m_value, m_value);
}

void ConstantLine::draw(QCPPainter* painter)
{
    QCPAxis* keyAxis = mKeyAxis.data();
    QCPAxis* valueAxis = mValueAxis.data();
    if (!keyAxis || !valueAxis)
        return;
    const QRect area = clipRect();
    const double y = valueAxis->coordToPixel(m_value);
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
// SeriesData

void SeriesData::append(double key, double value)
{
    if (isEmpty() || key >= (constEnd() - 1)->key)
        mData.append(QCPGraphData(key, value));
    else
        add(QCPGraphData(key, value)); // keeps the points sorted when time goes back
}

void SeriesData::release()
{
    clear();
    squeeze(true, true);
}

void SeriesData::replaceLast(double key, double value)
{
    if (isEmpty()) {
        append(key, value);
        return;
    }
    const auto last = end() - 1;
    if (size() == 1 || key >= (last - 1)->key) {
        *last = QCPGraphData(key, value); // stays the last point: no move needed
        return;
    }
    mData.removeLast();
    append(key, value);
}

// ---------------------------------------------------------------------------------------------
// SeriesGraph

namespace {

// Renders into images (Save, Copy) the way it draws on screen: as separate segments. The
// component strokes a joined polyline there instead, which for a line wider than one pixel
// over a dense recording takes half a second and more.
class SeriesGraph : public QCPGraph
{
public:
    using QCPGraph::QCPGraph;

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override
    {
        const QPen pen = painter->pen();
        if (painter->modes().testFlag(QCPPainter::pmVectorized) || pen.style() != Qt::SolidLine
            || pen.color().alpha() == 0) {
            QCPGraph::drawLinePlot(painter, lines);
            return;
        }
        applyDefaultAntialiasingHint(painter);
        if (qFuzzyCompare(pen.widthF(), 1.0)) {
            QPen cosmetic = pen;
            cosmetic.setWidth(0); // same look, much faster in the raster engine
            painter->setPen(cosmetic);
        }
        bool previousValid = false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QPointF& p = lines.at(i);
            const bool valid = !qIsNaN(p.x()) && !qIsNaN(p.y()) && !qIsInf(p.y());
            if (valid && previousValid)
                painter->drawLine(lines.at(i - 1), p);
            previousValid = valid;
        }
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Time units

namespace {

constexpr std::array<TimeUnitInfo, 4> TimeUnits{{
    {1, 1.0, "Time [s]"},
    {2, 60.0, "Time [min]"},
    {3, 3600.0, "Time [hours]"},
    {4, 86400.0, "Time [days]"},
}};

// Largest time (exclusive) still shown in units 1, 2 and 3.
constexpr double MinutesFrom = 300.0;
constexpr double HoursFrom = 18000.0;
constexpr double DaysFrom = 259200.0;

} // namespace

const TimeUnitInfo& timeUnitFor(int unit)
{
    if (unit < 1 || unit > 4)
        unit = 1;
    return TimeUnits[static_cast<std::size_t>(unit - 1)];
}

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

    buildChart();
    buildMenu();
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
    m_linearTransform = QSharedPointer<LinearTransformTicker>::create();
    timeAxis->setTicker(m_linearTransform);
    timeAxis->setLabel(QString::fromLatin1(timeUnitFor(1).axisTitle));
    timeAxis->setSubTicks(false);
    valueAxis->setLabel(m_design.valueAxisTitle);
    valueAxis->setSubTicks(false);

    for (const ChartDesign::Series& s : std::as_const(m_design.series)) {
        SeriesState state;
        state.graph = new SeriesGraph(timeAxis, valueAxis);
        state.graph->setObjectName(s.name);
        state.graph->setName(s.legendTitle);
        QPen pen = state.graph->pen();
        if (s.colour.isValid())
            pen.setColor(s.colour);
        pen.setWidthF(s.lineWidth);
        state.graph->setPen(pen);
        state.graph->setLineStyle(QCPGraph::lsLine);
        state.graph->setAdaptiveSampling(true);
        state.data = QSharedPointer<SeriesData>::create();
        state.graph->setData(state.data);
        state.sentinel = s.sentinel;
        state.previous = s.sentinel;
        m_series.push_back(std::move(state));
    }

    for (const ChartDesign::Line& l : std::as_const(m_design.lines)) {
        auto* line = new ConstantLine(timeAxis, valueAxis, l.value);
        line->setObjectName(l.name);
        line->setName(l.legendTitle);
        line->setPen(QPen(l.colour, 1.0, Qt::DashLine));
    }

    connect(timeAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &TChartForm::onRangeChanged);
    connect(valueAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &TChartForm::onRangeChanged);
    connect(m_chart, &QCustomPlot::mouseDoubleClick, this, [this] {
        m_followData = true;
        applyAutomaticRanges();
        m_chart->replot(QCustomPlot::rpQueuedReplot);
    });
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

    static constexpr std::array<const char*, 5> Names{"MenuAxis_Auto", "MenuAxis_Sec", "MenuAxis_Min",
                                                      "MenuAxis_Hours", "MenuAxis_Days"};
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
}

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
        s.data->release();
        s.previous = s.sentinel;
    }
    m_maxTime = -1.0;
    m_prevTime = 0.0;
    m_keyMax = 0.0;
    m_valueMin = 0.0;
    m_valueMax = 0.0;
    m_hasValues = false;
    m_followData = true;

    SetTimeUnit(m_axisChoice);
    applyAutomaticRanges();
    if (m_updateDepth == 0)
        redraw();
}

void TChartForm::BeginChartUpdate()
{
    ++m_updateDepth;
}

void TChartForm::EndChartUpdate()
{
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

QCPGraph* TChartForm::series(int index) const
{
    return m_series.at(static_cast<std::size_t>(index)).graph;
}

void TChartForm::addValues(double time, std::span<const double> values)
{
    // A point without a finite time has no place on the time axis and would break the order
    // of the points that the drawing relies on.
    if (!std::isfinite(time))
        return;

    bool changed = false;
    const std::size_t count = std::min(values.size(), m_series.size());
    for (std::size_t i = 0; i < count; ++i) {
        SeriesState& s = m_series[i];
        const double v = values[i];
        // An empty series always starts a new run, even for a value that equals the sentinel.
        if (v == s.previous && !s.data->isEmpty()) {
            s.data->replaceLast(time, v);
        } else {
            // The second copy is the one that later equal values move along.
            s.data->append(time, v);
            s.data->append(time, v);
            s.previous = v;
            changed = true;
        }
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
    m_keyMax = std::max(m_keyMax, time);
    m_prevTime = time;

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

void TChartForm::SetTimeUnit(int choice)
{
    applyTimeUnit(choice == 0 ? automaticTimeUnit(m_maxTime) : std::clamp(choice, 1, 4));
}

void TChartForm::StepTimeUnit()
{
    if (m_timeUnit == 1 && m_maxTime >= MinutesFrom)
        applyTimeUnit(2);
    else if (m_timeUnit == 2 && m_maxTime >= HoursFrom)
        applyTimeUnit(3);
    else if (m_timeUnit == 3 && m_maxTime >= DaysFrom)
        applyTimeUnit(4);
}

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
    m_settingRanges = true;
    m_chart->xAxis->setRange(0.0, m_keyMax > 0.0 ? m_keyMax : 1.0);
    if (m_design.fixedValueRange) {
        // The set range stays as it is for values inside it; values beyond it (a fresh battery
        // reads up to 4.096 V) widen it, with a margin so that they are not drawn on the edge.
        double lower = m_design.valueMin;
        double upper = m_design.valueMax;
        const double margin = (upper - lower) * 0.05;
        if (m_hasValues && m_valueMin < lower)
            lower = m_valueMin - margin;
        if (m_hasValues && m_valueMax > upper)
            upper = m_valueMax + margin;
        m_chart->yAxis->setRange(lower, upper);
    } else if (m_hasValues) {
        const double span = m_valueMax - m_valueMin;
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
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

void TChartForm::onRangeChanged()
{
    if (!m_settingRanges)
        m_followData = false;
}

void TChartForm::MenuAxisClick(QAction* item)
{
    if (!item || !m_axisItems.contains(item))
        return;
    const int tag = item->data().toInt();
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
            file.cancelWriting();
            file.commit();
        } else if (!file.commit()) {
            error = file.errorString();
        }
    }
    if (error.isEmpty())
        return true;

    platform::ShowMessage(this, QStringLiteral("Error"),
                          QStringLiteral("Cannot save the chart to \"%1\": %2")
                              .arg(QDir::toNativeSeparators(path), error),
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
    const qreal ratio = devicePixelRatio > 0.0 ? devicePixelRatio : 1.0;
    QPixmap pixmap = m_chart->toPixmap(0, 0, ratio);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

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
        error = QStringLiteral("no file name given");
    } else if (const QString own = platform::OwnFileRefusal(request.path, m_ownFiles); !own.isEmpty()) {
        error = own;
    } else {
        if (layout())
            layout()->activate();
        saved = saveChartImage(*m_chart, request.path, request.format, request.size, chartPixelRatio(*m_chart), &error,
                               m_recordingCaption);
    }
    if (saved) {
        m_saveAsFolder = QFileInfo(request.path).absolutePath();
        m_saveAsFormat = request.format;
        m_saveAsSize = request.size;
        return true;
    }
    platform::ShowMessage(this, QStringLiteral("Error"),
                          QStringLiteral("Cannot save the chart to \"%1\": %2")
                              .arg(QDir::toNativeSeparators(request.path), error),
                          QMessageBox::Critical);
    return false;
}

void TChartForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_redrawPending) {
        m_redrawPending = false;
        m_chart->replot(QCustomPlot::rpQueuedReplot);
    }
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
