#include "UF_AccChart.h"

namespace kelvane::charts {

namespace {

ChartSpec windowSpec()
{
    ChartSpec spec;
    spec.windowName = QStringLiteral("AccChartForm");
    spec.caption = QStringLiteral("Gravitation sensors");
    spec.hint = QStringLiteral("This chart shows the measured acceleration versus time, or the roll and pitch tilt angles");
    spec.valueAxisTitle = QStringLiteral("Gravitation [m/s^2]");
    spec.series = {{QStringLiteral("AccX_Series"), QStringLiteral("AccX"), QColor(Qt::blue), 1.0, 100.0},
                   {QStringLiteral("AccY_Series"), QStringLiteral("AccY"), QColor(Qt::darkGreen), 1.0, 100.0},
                   {QStringLiteral("AccZ_Series"), QStringLiteral("AccZ"), QColor(Qt::red), 1.0, 100.0}};
    spec.fileName = QStringLiteral("AccelerationChart.jpg");
    spec.clientSize = QSize(1008, 543);
    spec.tracking = ChartSpec::TimeTracking::EverySample;
    return spec;
}

} // namespace

TAccChartForm::TAccChartForm(platform::SettingsFile& settings, QWidget* parent)
    : TChartForm(windowSpec(), settings, parent)
{
}

void TAccChartForm::AddSample(double time, double accX, double accY, double accZ)
{
    const double values[] = {accX, accY, accZ};
    addValues(time, values);
}

} // namespace kelvane::charts
