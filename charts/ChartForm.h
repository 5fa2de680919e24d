#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <qcustomplot.h>

#include "ChartSaveAsDialog.h"
#include "SampleStore.h"

class QAction;
class QActionGroup;

namespace kelvane::platform {
class SettingsFile;
}

namespace kelvane::charts {

/// Tick generator of the time axis: tick positions stay in seconds (the unit the series hold),
/// while the labels show position / scale, so a change of unit never touches the data.
class LinearTransformTicker : public QCPAxisTicker
{
public:
    /// The divisor applied to the labels (1 seconds, 60 minutes, 3600 hours, 86400 days).
    void setScale(double scale);
    double scale() const { return m_scale; }

    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision, QVector<double>& ticks,
                  QVector<double>* subTicks, QVector<QString>* tickLabels) override;

private:
    double m_scale = 1.0;
};

/// A horizontal line at a fixed value across the whole plot, with an entry in the legend.
class ConstantLine : public QCPAbstractPlottable
{
    Q_OBJECT
public:
    ConstantLine(QCPAxis* keyAxis, QCPAxis* valueAxis, double value);

    double value() const { return m_value; }

    double selectTest(const QPointF& pos, bool onlySelectable, QVariant* details = nullptr) const override;
    QCPRange getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange& inKeyRange = QCPRange()) const override;

protected:
    void draw(QCPPainter* painter) override;
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

private:
    double m_value;
};

/// The line of one series: the window's sample times and one value a sample, drawn as the
/// pixel columns show them. Where the view holds fewer samples than twice its width in pixels
/// every sample is drawn, joined by straight lines; where it holds more, each pixel column
/// shows the smallest and largest value of its samples, joined to its neighbours, so a single
/// shock among millions of samples stays visible and a redraw costs the same at any length.
class SeriesGraph : public QCPGraph
{
public:
    SeriesGraph(QCPAxis* keyAxis, QCPAxis* valueAxis, const TimeBase& times);

    /// Appends the value of the next sample; `newRun` says that it differs from the one before.
    void append(double value, bool newRun);
    /// Drops every value and gives their memory back.
    void release();
    const ValueColumn& values() const { return m_values; }

    /// The points of the line as the run compression gives them: each run of equal values as
    /// its first and its latest sample, in seconds. Made on each call.
    QSharedPointer<QCPGraphDataContainer> data() const;
    int dataCount() const override { return static_cast<int>(m_points); }

    double selectTest(const QPointF& pos, bool onlySelectable, QVariant* details = nullptr) const override;
    QCPRange getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange& inKeyRange = QCPRange()) const override;

protected:
    void draw(QCPPainter* painter) override;
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;

private:
    void drawSamples(QCPPainter* painter, std::size_t first, std::size_t last);
    void drawColumns(QCPPainter* painter, std::size_t first, std::size_t last, double pixelRatio);

    const TimeBase& m_times;
    ValueColumn m_values;
    std::size_t m_points = 0;
    std::vector<PixelColumn> m_columns; // kept between redraws to spare the allocation
};

/// The cursor of the readout: a vertical line at one sample, a mark on every series at its
/// value, and beside the line the time and the values; drawn on a layer of its own, so that
/// following the mouse redraws neither the axes nor the lines.
class ChartReadout : public QCPLayerable
{
public:
    struct Mark
    {
        double value;
        QColor colour;
    };

    /// The colour of the cursor line and of the frame around the text.
    static inline const QColor CursorColour{64, 64, 64};

    ChartReadout(QCustomPlot* plot, const QString& layer);

    void show(double time, QStringList lines, std::vector<Mark> marks);
    void hide();
    bool shown() const { return m_shown; }
    double time() const { return m_time; }
    const QStringList& lines() const { return m_lines; }

    /// Where the text box was drawn last, in widget pixels.
    QRectF textRect() const { return m_textRect; }

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;

private:
    bool m_shown = false;
    double m_time = 0.0;
    QStringList m_lines;
    std::vector<Mark> m_marks;
    QRectF m_textRect;
};

/// The time-axis unit: 1 seconds, 2 minutes, 3 hours, 4 days.
struct TimeUnitInfo
{
    int unit;
    double divisor;
    const char* axisTitle;
};

/// Unit table (index 1..4); unknown units give seconds.
const TimeUnitInfo& timeUnitFor(int unit);

/// The unit that suits a largest sample time (automatic choice).
int automaticTimeUnit(double maxTime);

/// What makes one chart window differ from another.
struct ChartDesign
{
    struct Series
    {
        QString name;        ///< objectName of the QCPGraph
        QString legendTitle; ///< QCPGraph name, shown in the legend
        QColor colour;       ///< invalid: the chart component's default colour
        double lineWidth = 1.0;
        double sentinel = 0.0; ///< previous value after ClearChart
    };
    struct Line
    {
        QString name;
        QString legendTitle;
        double value = 0.0;
        QColor colour;
    };
    /// When the largest time and the automatic unit follow a sample.
    enum class TimeTracking
    {
        OnChange,    ///< only when some series took a new value
        EverySample, ///< after every sample
    };

    QString windowName;
    QString caption;
    QString hint;
    QString valueAxisTitle;
    QString valueUnit; ///< shown after the values of the readout
    /// The value axis shows valueMin to valueMax, widened only as far as the data reach beyond.
    bool fixedValueRange = false;
    double valueMin = 0.0;
    double valueMax = 0.0;
    QList<Series> series;
    QList<Line> lines;
    QString fileName;
    QSize clientSize;
    bool saveHint = true;           ///< the "Save" item carries its hint
    bool shortAxisCaptions = false; ///< "Sec"/"Min" instead of "Seconds"/"Minutes"
    TimeTracking tracking = TimeTracking::EverySample;
};

/// The shared chart window: one QCustomPlot (`Chart`) with a line per series, a legend, a value
/// axis on the left and a time axis at the bottom whose unit is chosen from the "Axis" menu or
/// automatically. Series keep their points in seconds; a run of equal consecutive values is held
/// as its first and its latest sample. Redrawing is suspended between BeginChartUpdate and
/// EndChartUpdate; points are never redrawn one by one.
class TChartForm : public QMainWindow
{
    Q_OBJECT
public:
    ~TChartForm() override;

    /// Empties every series, resets MaxTime, PrevTime and the previous values, and applies the
    /// time unit of AxisChoice.
    void ClearChart();
    /// Suspends redrawing (calls nest).
    void BeginChartUpdate();
    /// Resumes redrawing and redraws with every point added meanwhile.
    void EndChartUpdate();
    /// Shutdown step: writes "View" and the placement to the window's section.
    void SaveWindowState();

    /// Largest sample time counted so far, seconds; -1.0 after ClearChart.
    double MaxTime() const { return m_maxTime; }
    /// Time of the previous sample, seconds; 0.0 after ClearChart.
    double PrevTime() const { return m_prevTime; }
    /// Unit now shown on the time axis: 1 seconds, 2 minutes, 3 hours, 4 days.
    int TimeUnit() const { return m_timeUnit; }
    /// Tag of the ticked Axis item; 0 is automatic.
    int AxisChoice() const { return m_axisChoice; }
    /// Previous value of series `index` (the sentinel after ClearChart).
    double previousValue(int index) const;

    /// The fixed image name, without a directory.
    QString fileName() const { return m_design.fileName; }
    QCustomPlot* chart() const { return m_chart; }
    /// The line of series `index`, in the order of the window's AddSample arguments.
    SeriesGraph* series(int index) const;
    int seriesCount() const { return static_cast<int>(m_series.size()); }
    /// The label transformation of the time axis.
    const LinearTransformTicker& timeAxisTransformation() const { return *m_linearTransform; }

    /// Handler of the five Axis items (tag in the action's data).
    void MenuAxisClick(QAction* item);
    /// Writes the chart at its on-screen size as a JPEG to fileName() in the working directory;
    /// a failure is shown as an error message. Returns whether the file was written.
    bool MenuSaveClick();
    /// Puts the chart at its on-screen size on the clipboard as a bitmap.
    void MenuCopyClick();
    /// The chart at its on-screen size, drawn with as many pixels as the screen shows it with:
    /// on a screen of device pixel ratio 2 the image is twice as wide and high as the widget,
    /// and carries that ratio. Every image and copy of the chart comes from here.
    QPixmap renderChart();
    /// As renderChart(), at the given device pixel ratio.
    QPixmap renderChart(qreal devicePixelRatio);
    /// "Save as...": asks for a file, a format (PNG, PDF, JPEG) and a size, then saveChartAs().
    /// Returns whether a file was written.
    bool MenuSaveAsClick();
    /// Writes the chart as `request` says, images at the screen's device pixel ratio; a failure
    /// is shown as an error message. Returns whether the file was written.
    bool saveChartAs(const ChartSaveRequest& request);

    /// The line "Save as..." draws above the chart in the file: what the chart shows (the
    /// device ID and the recording's start); empty for none. The fixed-name "Save" has none.
    void setRecordingCaption(const QString& caption) { m_recordingCaption = caption; }
    QString recordingCaption() const { return m_recordingCaption; }
    /// The program's own files (settings, session log), which "Save as..." refuses to replace.
    void setOwnFiles(const QStringList& files) { m_ownFiles = files; }

    /// Replaces the "Save as" dialog (tests): gets the proposal, returns the request or nothing
    /// for Cancel. An empty asker restores the dialog.
    using SaveAsAsker = std::function<std::optional<ChartSaveRequest>(const ChartSaveRequest& proposal)>;
    void setSaveAsAsker(SaveAsAsker asker) { m_saveAsAsker = std::move(asker); }

    /// The times of the samples held, shared by every series of the window.
    const TimeBase& times() const { return m_times; }

    /// When the recording shown began, for the date and time of the readout; invalid for not known.
    void setRecordingStart(const QDateTime& start) { m_recordingStart = start; }
    QDateTime recordingStart() const { return m_recordingStart; }

    /// Shows the readout at the sample nearest to `time` (seconds); nothing when the window
    /// holds no samples.
    void showReadout(double time);
    void hideReadout();
    const ChartReadout& readout() const { return *m_readout; }
    /// The text of the readout at the sample nearest to `time`: the time from the start in
    /// hours, the date and time when the start is known, then one line per series.
    QStringList readoutText(double time) const;

    /// Shows `range` of the time axis, as a zoom or pan by the user does.
    void setTimeRange(const QCPRange& range);
    /// Puts `time` in the middle of the time axis: the shown span stays as it is, unless it
    /// holds the whole recording, in which case a tenth of it is shown around `time`.
    void centreOn(double time);
    /// Shows the whole recording again and follows new samples, as a double-click does.
    void showWholeRecording();

signals:
    /// Shown or hidden by the program or the user (the close button only hides).
    void visibilityChanged(bool visible);
    /// The user zoomed or panned the time axis.
    void timeRangeChanged(const QCPRange& range);
    /// The user asked for the whole recording (double-click).
    void wholeRecordingShown();
    /// The mouse moved the readout to `time`, or (NaN) left the chart.
    void readoutMoved(double time);
    /// The series were emptied.
    void cleared();
    /// "Summary..." was chosen.
    void summaryRequested();

protected:
    TChartForm(ChartDesign design, platform::SettingsFile& settings, QWidget* parent);

    /// Adds one sample: `values` holds one value per series, in series order.
    void addValues(double time, std::span<const double> values);

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct SeriesState
    {
        SeriesGraph* graph = nullptr;
        double previous = 0.0;
        double sentinel = 0.0;
    };

    bool eventFilter(QObject* watched, QEvent* event) override;
    void onMouseMove(QMouseEvent* event);
    // Hides the readout while the chart is drawn into a file or onto the clipboard.
    class ReadoutHidden;

    void FormCreate();
    void buildChart();
    void buildMenu();
    void SetTimeUnit(int choice);
    void StepTimeUnit();
    void applyTimeUnit(int unit);
    void applyAutomaticRanges();
    void redraw();
    void onRangeChanged();

    ChartDesign m_design;
    platform::SettingsFile& m_settings;
    QCustomPlot* m_chart = nullptr;
    ChartReadout* m_readout = nullptr;
    TimeBase m_times;
    QDateTime m_recordingStart;
    QSharedPointer<LinearTransformTicker> m_linearTransform;
    std::vector<SeriesState> m_series;
    QActionGroup* m_axisGroup = nullptr;
    QList<QAction*> m_axisItems;

    double m_maxTime = -1.0;
    double m_prevTime = 0.0;
    int m_timeUnit = 1;
    int m_axisChoice = 0;

    // Extent of the points, kept while they arrive so that fitting the axes never scans them.
    double m_keyMax = 0.0;
    double m_valueMin = 0.0;
    double m_valueMax = 0.0;
    bool m_hasValues = false;

    // What "Save as..." proposes next: the folder, format and size chosen last.
    QString m_saveAsFolder;
    ChartImageFormat m_saveAsFormat = ChartImageFormat::Png;
    QSize m_saveAsSize;
    SaveAsAsker m_saveAsAsker;
    QString m_recordingCaption;
    QStringList m_ownFiles;

    int m_updateDepth = 0;
    bool m_followData = true; // false once the user zoomed or panned, until a double-click
    bool m_settingRanges = false;
    bool m_followingLink = false; // a range set from another window is not passed on again
    bool m_redrawPending = false;
};

} // namespace kelvane::charts
