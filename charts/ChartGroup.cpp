/*
 * Keeps four chart windows in step and works out the recording's summary on a worker thread. While
 * the axes are linked, a chart's signal arrives together with its sender, and the handler passes
 * the change on to the other charts. summarize() takes snapshots of the series, starts the thread
 * and gives it a generation number; onWorkerFinished() takes over the result only if that number
 * is still current. Worker, stop flag and result slot belong to one run: they are set together and
 * let go together, there or in stopWorker().
 */
#include "ChartGroup.h"

#include <cmath>

#include <QThread>

#include "SettingsFile.h"

#include "UF_AccChart.h"
#include "UF_AnglesChart.h"
#include "UF_RecordingSummary.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

namespace kelvane::charts {

namespace {

const QString LinkSection = QStringLiteral("General");
const QString LinkKey = QStringLiteral("LinkTimeAxes");

} // namespace

ChartGroup::ChartGroup(TVBatChartForm* battery, TTempChartForm* temperature, TAccChartForm* acceleration,
                       TAnglesChartForm* angles, platform::SettingsFile& settings, QObject* parent)
    : QObject(parent)
    , m_charts{battery, temperature, acceleration, angles}
    , m_acceleration(acceleration)
    , m_temperature(temperature)
    , m_battery(battery)
    , m_settings(settings)
    , m_linked(settings.readBool(LinkSection, LinkKey, true))
{
    // The forms must all exist here, as they are used unchecked. The handlers below test the
    // QPointers because a window may be destroyed before the group.
    for (const QPointer<TChartForm>& chart : m_charts) {
        TChartForm* form = chart.data();
        connect(form, &TChartForm::timeRangeChanged, this, [this, form] { onTimeRangeChanged(form); });
        connect(form, &TChartForm::wholeRecordingShown, this, [this, form] { onWholeRecordingShown(form); });
        connect(form, &TChartForm::readoutMoved, this, [this, form](double time) { onReadoutMoved(form, time); });
        connect(form, &TChartForm::summaryRequested, this, &ChartGroup::showSummary);
    }
    // A new download or file starts with the clearing of the charts: the summary was the old one's.
    connect(acceleration, &TChartForm::cleared, this, &ChartGroup::dropSummary);
}

ChartGroup::~ChartGroup()
{
    // The thread has no parent that would delete it, and a QThread must not be destroyed while it
    // runs.
    stopWorker();
    // If its parent widget has already deleted the window, the QPointer is null and this does
    // nothing.
    delete m_summaryForm.data();
}

void ChartGroup::setLinked(bool linked)
{
    if (linked != m_linked)
        m_settings.writeBool(LinkSection, LinkKey, linked);
    m_linked = linked;
    // Once unlinked, readout moves are no longer passed on, so a readout already shown would stay
    // behind at an old time.
    if (!linked) {
        for (const QPointer<TChartForm>& chart : m_charts) {
            if (chart)
                chart->hideReadout();
        }
    }
}

void ChartGroup::onTimeRangeChanged(TChartForm* source)
{
    if (!m_linked || !source)
        return;
    const QCPRange range = source->chart()->xAxis->range();
    for (const QPointer<TChartForm>& chart : m_charts) {
        if (chart && chart != source)
            chart->setTimeRange(range);
    }
}

void ChartGroup::onWholeRecordingShown(TChartForm* source)
{
    if (!m_linked)
        return;
    for (const QPointer<TChartForm>& chart : m_charts) {
        if (chart && chart != source)
            chart->showWholeRecording();
    }
}

void ChartGroup::onReadoutMoved(TChartForm* source, double time)
{
    if (!m_linked)
        return;
    for (const QPointer<TChartForm>& chart : m_charts) {
        if (!chart || chart == source)
            continue;
        // NaN stands for "no readout", so the other charts hide theirs instead of moving it.
        if (std::isnan(time))
            chart->hideReadout();
        else
            chart->showReadout(time);
    }
}

void ChartGroup::centreOn(double time)
{
    // Works on all the charts whether or not the axes are linked, since no single window is the
    // source.
    for (const QPointer<TChartForm>& chart : m_charts) {
        if (chart) {
            chart->centreOn(time);
            chart->showReadout(time);
        }
    }
}

void ChartGroup::summarize()
{
    stopWorker();
    m_summary.reset();

    // The blocks of values are shared, not copied: the charts may be cleared or filled again
    // while the thread still reads them.
    auto input = std::make_shared<SummaryInput>();
    input->times = m_acceleration->times();
    input->accX = ColumnSnapshot::of(m_acceleration->series(0)->values());
    input->accY = ColumnSnapshot::of(m_acceleration->series(1)->values());
    input->accZ = ColumnSnapshot::of(m_acceleration->series(2)->values());
    input->temperature = ColumnSnapshot::of(m_temperature->series(0)->values());
    input->battery = ColumnSnapshot::of(m_battery->series(0)->values());

    // The thread's lambda holds its own references to input, flag and slot. The flag is atomic
    // because both threads use it during the run; the slot needs no lock, as it is read only after
    // wait().
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<std::optional<RecordingSummary>>();
    m_cancel = cancel;
    m_result = result;
    m_worker = QThread::create([input, cancel, result] { *result = summarizeRecording(*input, cancel.get()); });
    // Example: the first run gets 1. Starting another while it works makes stopWorker() count to 2
    // and this line to 3, so a late signal carrying 1 no longer matches.
    const quint64 generation = ++m_generation;
    // Queued: the signal comes from the worker's thread. One of a worker stopped meanwhile
    // comes with an old generation and is ignored.
    connect(
        m_worker, &QThread::finished, this, [this, generation] { onWorkerFinished(generation); }, Qt::QueuedConnection);
    // A hidden window is passed over here; showSummary() brings it up to date when it is opened.
    if (m_summaryForm && m_summaryForm->isVisible())
        m_summaryForm->setSummary(m_summary, true, m_acceleration->recordingStart());
    m_worker->start(QThread::LowPriority);
}

void ChartGroup::onWorkerFinished(quint64 generation)
{
    if (generation != m_generation || !m_worker)
        return;
    // finished is sent just before the thread ends; the wait is for those last steps.
    m_worker->wait();
    // With m_worker null, summaryPending() is already false when the window and the receivers of
    // summaryReady() are told.
    delete m_worker;
    m_worker = nullptr;
    m_summary = *m_result;
    m_result.reset();
    m_cancel.reset();
    if (m_summaryForm)
        m_summaryForm->setSummary(m_summary, false, m_acceleration->recordingStart());
    emit summaryReady();
}

void ChartGroup::stopWorker()
{
    if (!m_worker)
        return;
    // The flag has to be set before the wait, or the calling thread would be held up until the
    // whole summary is done.
    m_cancel->store(true);
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
    ++m_generation; // its finished signal may still be queued
    m_cancel.reset();
    m_result.reset();
}

void ChartGroup::dropSummary()
{
    // Stopping comes first, so that no result of the old recording can arrive after the summary is
    // emptied.
    stopWorker();
    m_summary.reset();
    if (m_summaryForm)
        m_summaryForm->setSummary(m_summary, false, QDateTime());
}

void ChartGroup::showSummary()
{
    if (!m_summaryForm) {
        // A parent that is no widget gives null here, and the window then has no owner but this
        // group.
        m_summaryForm = new TRecordingSummaryForm(qobject_cast<QWidget*>(parent()));
        connect(m_summaryForm, &TRecordingSummaryForm::momentChosen, this, &ChartGroup::centreOn);
    }
    m_summaryForm->setSummary(m_summary, summaryPending(), m_acceleration->recordingStart());
    m_summaryForm->show();
    m_summaryForm->raise();
    m_summaryForm->activateWindow();
}

} // namespace kelvane::charts
