#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include "RecordingSummary.h"
#include "UF_RecordingSummary.h"

class QThread;

namespace kelvane::platform {
class SettingsFile;
}

namespace kelvane::charts {

class TChartForm;
class TVBatChartForm;
class TTempChartForm;
class TAccChartForm;
class TAnglesChartForm;

/// The four chart windows of one recording as a whole: with linked time axes a zoom or pan in
/// one window is applied to the other three and the readout cursor shows at the same instant
/// in all four; "Summary..." in any of them shows the one summary of the recording, worked out
/// on a thread of its own when the recording has been loaded.
class ChartGroup : public QObject
{
    Q_OBJECT
public:
    /// Links the time axes as "General"/"LinkTimeAxes" says (default on).
    ChartGroup(TVBatChartForm* battery, TTempChartForm* temperature, TAccChartForm* acceleration,
               TAnglesChartForm* angles, platform::SettingsFile& settings, QObject* parent = nullptr);
    /// Stops a summary still being worked out and waits for its thread (it looks at its stop
    /// flag every few thousand samples).
    ~ChartGroup() override;

    /// Links or unlinks the time axes and stores the choice.
    void setLinked(bool linked);
    bool linked() const { return m_linked; }

    /// Works out the summary of what the charts now hold, once a download or a file is loaded.
    void summarize();
    /// The summary, once it is known.
    const std::optional<RecordingSummary>& summary() const { return m_summary; }
    bool summaryPending() const { return m_worker != nullptr; }

    /// Puts `time` in the middle of all four charts, with the readout at that moment.
    void centreOn(double time);
    /// Shows the summary window (made on first use).
    void showSummary();
    TRecordingSummaryForm* summaryForm() const { return m_summaryForm.data(); }

signals:
    /// The summary asked for has been worked out.
    void summaryReady();

private:
    void onTimeRangeChanged(TChartForm* source);
    void onWholeRecordingShown(TChartForm* source);
    void onReadoutMoved(TChartForm* source, double time);
    void dropSummary();
    void stopWorker();
    void onWorkerFinished(quint64 generation);

    QPointer<TChartForm> m_charts[4];
    TAccChartForm* m_acceleration;
    TTempChartForm* m_temperature;
    TVBatChartForm* m_battery;
    platform::SettingsFile& m_settings;
    bool m_linked = true;

    std::optional<RecordingSummary> m_summary;
    QThread* m_worker = nullptr;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<std::optional<RecordingSummary>> m_result;
    QPointer<TRecordingSummaryForm> m_summaryForm;
};

} // namespace kelvane::charts
