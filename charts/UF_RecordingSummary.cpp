/*
 * Shows a finished summary as a table and turns clicks on its rows into moments in the recording.
 * setSummary rebuilds the table on each call and stores the time of a row, where it has one, as
 * hidden data in the first cell. A click reads that number back through rowTime and emits
 * momentChosen, so the displayed text is never parsed.
 */
#include "UF_RecordingSummary.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kelvane::charts {

namespace {

// Kept above Qt::UserRole, the range Qt leaves to applications, so it does not clash with roles
// the table uses itself.
constexpr int TimeRole = Qt::UserRole + 1;

// Four decimals resolve 0.36 s: 5400 seconds become "1.5000 h".
QString hours(double seconds)
{
    return QStringLiteral("%1 h").arg(seconds / 3600.0, 0, 'f', 4);
}

QString momentText(double seconds, const QDateTime& start)
{
    if (!start.isValid())
        return hours(seconds);
    const QDateTime when = start.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
    return QStringLiteral("%1 (%2)").arg(hours(seconds), when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

} // namespace

TRecordingSummaryForm::TRecordingSummaryForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("RecordingSummaryForm"));
    setWindowTitle(QStringLiteral("Recording summary"));
    auto* rows = new QVBoxLayout(this);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("SummaryState"));
    rows->addWidget(m_state);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("SummaryTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Quantity"), QStringLiteral("Value"), QStringLiteral("Time")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setToolTip(QStringLiteral("Click a row with a time to centre the charts on that moment"));
    rows->addWidget(m_table);
    // The column is ignored, so a click anywhere in the row counts. Rows without a time emit
    // nothing.
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (const std::optional<double> time = rowTime(row))
            emit momentChosen(*time);
    });
    resize(560, 250);
}

// Gives nothing for a row that does not exist as well as for one without a stored time.
std::optional<double> TRecordingSummaryForm::rowTime(int row) const
{
    const QTableWidgetItem* item = m_table->item(row, 0);
    if (!item)
        return std::nullopt;
    const QVariant time = item->data(TimeRole);
    if (!time.isValid())
        return std::nullopt;
    return time.toDouble();
}

void TRecordingSummaryForm::setSummary(const std::optional<RecordingSummary>& summary, bool pending,
                                       const QDateTime& start)
{
    // Old rows go first, so the early returns below leave an empty table and not the values of an
    // earlier recording.
    m_table->setRowCount(0);
    if (pending) {
        m_state->setText(QStringLiteral("Working out the summary..."));
        return;
    }
    // A summary of zero samples is treated like none at all.
    if (!summary || summary->samples == 0) {
        m_state->setText(QStringLiteral("The charts hold no samples."));
        return;
    }
    m_state->setText(start.isValid()
                         ? QStringLiteral("Recording started %1").arg(start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                         : QStringLiteral("Recording start not known"));

    auto addRow = [this, &start](const QString& name, const QString& value, std::optional<double> time) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto* nameItem = new QTableWidgetItem(name);
        if (time)
            nameItem->setData(TimeRole, *time);
        // The table takes ownership of the items, so they are not deleted here.
        m_table->setItem(row, 0, nameItem);
        m_table->setItem(row, 1, new QTableWidgetItem(value));
        m_table->setItem(row, 2, new QTableWidgetItem(time ? momentText(*time, start) : QString()));
    };
    // A missing extreme still gets its row, with "-" and no time, so the table has the same rows
    // for every recording that holds samples.
    auto addExtreme = [&](const QString& name, const std::optional<TimedValue>& v, const QString& unit) {
        if (v)
            addRow(name, QStringLiteral("%1 %2").arg(v->value, 0, 'f', 3).arg(unit), v->time);
        else
            addRow(name, QStringLiteral("-"), std::nullopt);
    };
    addRow(QStringLiteral("Duration"), hours(summary->duration), std::nullopt);
    addRow(QStringLiteral("Samples"), QString::number(summary->samples), std::nullopt);
    addExtreme(QStringLiteral("Largest acceleration"), summary->largestAcceleration, QStringLiteral("m/s^2"));
    addExtreme(QStringLiteral("Lowest temperature"), summary->lowestTemperature, QStringLiteral("\u00B0C"));
    addExtreme(QStringLiteral("Highest temperature"), summary->highestTemperature, QStringLiteral("\u00B0C"));
    addExtreme(QStringLiteral("Lowest battery voltage"), summary->lowestBattery, QStringLiteral("V"));
    m_table->resizeColumnsToContents();
}

} // namespace kelvane::charts
