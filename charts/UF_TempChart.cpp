#include "UF_TempChart.h"

namespace kelvane::charts {

namespace {

ChartSpec windowSpec()
{
    ChartSpec spec;
    spec.windowName = QStringLiteral("TempChartForm");
    spec.caption = QStringLiteral("Temperature sensor");
    spec.hint = QStringLiteral("This chart shows the temperature versus time");
    spec.valueAxisTitle = QStringLiteral("Temperature [\u00B0C]");
    spec.series = {{QStringLiteral("TempSeries"), QStringLiteral("Temperature"), QColor(), 1.0, 100.0}};
    spec.fileName = QStringLiteral("TemperatureChart.jpg");
    spec.clientSize = QSize(1007, 318);
    spec.saveHint = false;
    spec.shortAxisCaptions = true;
    spec.tracking = ChartSpec::TimeTracking::OnChange;
    return spec;
}

} // namespace

TTempChartForm::TTempChartForm(platform::SettingsFile& settings, QWidget* parent)
    : TChartForm(windowSpec(), settings, parent)
{
}

void TTempChartForm::AddSample(double time, double temperature)
{
    const double values[] = {temperature};
    addValues(time, values);
}

} // namespace kelvane::charts
