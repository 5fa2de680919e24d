/*
 * Describes a battery voltage chart with one curve and two reference lines for the shared
 * TChartForm, which gets the design at construction and each sample through addValues.
 */
#include "UF_VBatChart.h"

namespace kelvane::charts {

namespace {

ChartDesign windowDesign()
{
    ChartDesign design;
    design.windowName = QStringLiteral("VBatChartForm");
    design.caption = QStringLiteral("Battery voltage");
    design.valueAxisTitle = QStringLiteral("VBat [V]");
    design.valueUnit = QStringLiteral("V");
    // The axis stays at 0 to 3.5 V, which keeps both reference lines in range.
    design.fixedValueRange = true;
    design.valueMin = 0.0;
    design.valueMax = 3.5;
    design.series = {{QStringLiteral("VBatSeries"), QStringLiteral("Battery voltage"), QColor(), 2.0, -1.0}};
    // A reading of 2.6 V lies between the two lines, above bad and below OK.
    design.lines = {{QStringLiteral("VBatOKLine"), QStringLiteral("Battery OK"), 2.8, QColor(Qt::darkGreen)},
                    {QStringLiteral("VBatBadLine"), QStringLiteral("Battery bad"), 2.5, QColor(Qt::red)}};
    design.fileName = QStringLiteral("BatteryChart.jpg");
    design.clientSize = QSize(1012, 340);
    design.tracking = ChartDesign::TimeTracking::OnChange;
    return design;
}

} // namespace

TVBatChartForm::TVBatChartForm(platform::SettingsFile& settings, QWidget* parent)
    : TChartForm(windowDesign(), settings, parent)
{
}

void TVBatChartForm::AddSample(double time, double voltage)
{
    const double values[] = {voltage};
    addValues(time, values);
}

} // namespace kelvane::charts
