/*
 * Describes the tilt-angle window as a design for TChartForm and feeds it samples. The design is
 * built once, as the base class is constructed; AddSample then hands over roll and pitch together
 * under one time.
 */
#include "UF_AnglesChart.h"

namespace kelvane::charts {

namespace {

ChartDesign windowDesign()
{
    ChartDesign design;
    design.windowName = QStringLiteral("AnglesChartForm");
    design.caption = QStringLiteral("Tilt angles");
    design.hint =
        QStringLiteral("This chart shows the measured acceleration versus time, or the roll and pitch tilt angles");
    design.valueAxisTitle = QStringLiteral("Angles [deg]");
    design.valueUnit = QStringLiteral("deg");
    design.series = {{QStringLiteral("Roll_Series"), QStringLiteral("Roll"), QColor(Qt::blue), 1.0, 1000.0},
                     {QStringLiteral("Pitch_Series"), QStringLiteral("Pitch"), QColor(Qt::red), 1.0, 1000.0}};
    design.fileName = QStringLiteral("AnglesChart.jpg");
    design.clientSize = QSize(1000, 452);
    design.tracking = ChartDesign::TimeTracking::EverySample;
    return design;
}

} // namespace

TAnglesChartForm::TAnglesChartForm(platform::SettingsFile& settings, QWidget* parent)
    : TChartForm(windowDesign(), settings, parent)
{
}

void TAnglesChartForm::AddSample(double time, double roll, double pitch)
{
    // Position alone tells the two angles apart, so roll stays before pitch, as in the series list
    // of windowDesign().
    const double values[] = {roll, pitch};
    addValues(time, values);
}

} // namespace kelvane::charts
