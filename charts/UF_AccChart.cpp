/*
 * Sets up the acceleration chart as a fixed design for the common TChartForm, which is given the
 * window name, texts, series and size once, at construction. After that AddSample packs the three
 * axes of a sample into one array and passes it on with its time.
 */
#include "UF_AccChart.h"

namespace kelvane::charts {

namespace {

ChartDesign windowDesign()
{
    ChartDesign design;
    design.windowName = QStringLiteral("AccChartForm");
    design.caption = QStringLiteral("Gravitation sensors");
    design.hint =
        QStringLiteral("This chart shows the measured acceleration versus time, or the roll and pitch tilt angles");
    design.valueAxisTitle = QStringLiteral("Gravitation [m/s^2]");
    design.valueUnit = QStringLiteral("m/s^2");
    design.series = {{QStringLiteral("AccX_Series"), QStringLiteral("AccX"), QColor(Qt::blue), 1.0, 100.0},
                     {QStringLiteral("AccY_Series"), QStringLiteral("AccY"), QColor(Qt::darkGreen), 1.0, 100.0},
                     {QStringLiteral("AccZ_Series"), QStringLiteral("AccZ"), QColor(Qt::red), 1.0, 100.0}};
    design.fileName = QStringLiteral("AccelerationChart.jpg");
    design.clientSize = QSize(1008, 543);
    design.tracking = ChartDesign::TimeTracking::EverySample;
    return design;
}

} // namespace

TAccChartForm::TAccChartForm(platform::SettingsFile& settings, QWidget* parent)
    : TChartForm(windowDesign(), settings, parent)
{
}

void TAccChartForm::AddSample(double time, double accX, double accY, double accZ)
{
    // The array carries no names, so its order has to stay that of the series in windowDesign():
    // X, Y, Z.
    const double values[] = {accX, accY, accZ};
    addValues(time, values);
}

} // namespace kelvane::charts
