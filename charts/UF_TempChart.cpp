/*
 * Describes a chart window with one temperature curve for the shared TChartForm, which gets the
 * finished design at construction and the samples through addValues afterwards.
 */
#include "UF_TempChart.h"

namespace kelvane::charts {

namespace {

ChartDesign windowDesign()
{
    ChartDesign design;
    design.windowName = QStringLiteral("TempChartForm");
    design.caption = QStringLiteral("Temperature sensor");
    design.hint = QStringLiteral("This chart shows the temperature versus time");
    design.valueAxisTitle = QStringLiteral("Temperature [\u00B0C]");
    design.valueUnit = QStringLiteral("\u00B0C");
    design.series = {{QStringLiteral("TempSeries"), QStringLiteral("Temperature"), QColor(), 1.0, 100.0}};
    design.fileName = QStringLiteral("TemperatureChart.jpg");
    design.clientSize = QSize(1007, 318);
    design.saveHint = false;
    design.shortAxisCaptions = true;
    // The degree sign above is written as an escape, so the text does not depend on the source
    // file's encoding.
    design.tracking = ChartDesign::TimeTracking::OnChange;
    return design;
}

} // namespace

TTempChartForm::TTempChartForm(platform::SettingsFile& settings, QWidget* parent)
    : TChartForm(windowDesign(), settings, parent)
{
}

void TTempChartForm::AddSample(double time, double temperature)
{
    // The array holds one value for the one series in the design.
    const double values[] = {temperature};
    addValues(time, values);
}

} // namespace kelvane::charts
