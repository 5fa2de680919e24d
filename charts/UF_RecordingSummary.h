#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QDialog>

#include "RecordingSummary.h"

class QLabel;
class QTableWidget;

namespace kelvane::charts {

/// "Recording summary": a small table of the recording shown (duration, samples and the
/// extremes with their times). A click on a row with a time centres the charts on it.
class TRecordingSummaryForm : public QDialog
{
    Q_OBJECT
public:
    explicit TRecordingSummaryForm(QWidget* parent = nullptr);

    /// Shows `summary`; nothing for a recording still being worked out or none at all.
    void setSummary(const std::optional<RecordingSummary>& summary, bool pending, const QDateTime& start);
    QTableWidget* table() const { return m_table; }
    /// The time of row `row`, if it has one.
    std::optional<double> rowTime(int row) const;

signals:
    /// A row with a time was clicked.
    void momentChosen(double time);

private:
    QTableWidget* m_table = nullptr;
    QLabel* m_state = nullptr;
};

} // namespace kelvane::charts
