#include "UF_AnglesChart.h"

namespace kelvane::charts {

namespace {

ChartSpec windowSpec()
{
    ChartSpec spec;
    spec.windowName = QStringLiteral("AnglesChartForm");
    spec.caption = QStringLiteral("Tilt angles");
    spec.hint = QStringLiteral("This chart shows the measured acceleration versus time, or the roll and pitch tilt angles");
    spec.valueAxisTitle = QStringLiteral("Angles [deg]");
    spec.series = {{QStringLiteral("Roll_Series"), QStringLiteral("Roll"), QColor(Qt::blue), 1.0, 1000.0},
                   {QStringLiteral("Pitch_Series"), QStringLiteral("Pitch"), QColor(Qt::red), 1.0, 1000.0}};
    spec.fileName = QStringLiteral("AnglesChart.jpg");
    spec.clientSize = QSize(1000, 452);
    spec.tracking = ChartSpec::TimeTracking::EverySample;
    return spec;
}

} // namespace

TAnglesChartForm::TAnglesChartForm(platform::SettingsFile& settings, QWidget* parent)
    : TChartForm(windowSpec(), settings, parent)
{
}

void TAnglesChartForm::AddSample(double time, double roll, double pitch)
{
    const double values[] = {roll, pitch};
    addValues(time, values);
}

} // namespace kelvane::charts
