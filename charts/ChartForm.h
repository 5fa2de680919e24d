#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <qcustomplot.h>

#include "ChartSaveAsDialog.h"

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

    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks,
                  QVector<QString>* tickLabels) override;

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

/// Point store of one series: appends in amortised constant time and can replace its last
/// point, which the run compression of equal values needs.
class SeriesData : public QCPGraphDataContainer
{
public:
    void append(double key, double value);
    /// Drops the last point and appends (key, value); on an empty store this is a plain append.
    void replaceLast(double key, double value);
    /// Drops every point and gives their memory back (a plain clear keeps it reserved).
    void release();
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
        QString name;         ///< objectName of the QCPGraph
        QString legendTitle;  ///< QCPGraph name, shown in the legend
        QColor colour;        ///< invalid: the chart component's default colour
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
    /// The QCPGraph of series `index`, in the order of the window's AddSample arguments.
    QCPGraph* series(int index) const;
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

signals:
    /// Shown or hidden by the program or the user (the close button only hides).
    void visibilityChanged(bool visible);

protected:
    TChartForm(ChartDesign design, platform::SettingsFile& settings, QWidget* parent);

    /// Adds one sample: `values` holds one value per series, in series order.
    void addValues(double time, std::span<const double> values);

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct SeriesState
    {
        QCPGraph* graph = nullptr;
        QSharedPointer<SeriesData> data;
        double previous = 0.0;
        double sentinel = 0.0;
    };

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
    bool m_followData = true;   // false once the user zoomed or panned, until a double-click
    bool m_settingRanges = false;
    bool m_redrawPending = false;
};

} // namespace kelvane::charts
