#include "UF_VBatChart.h"

namespace kelvane::charts {

namespace {

ChartSpec windowSpec()
{
    ChartSpec spec;
    spec.windowName = QStringLiteral("VBatChartForm");
    spec.caption = QStringLiteral("Battery voltage");
    spec.valueAxisTitle = QStringLiteral("VBat [V]");
    spec.fixedValueRange = true;
    spec.valueMin = 0.0;
    spec.valueMax = 3.5;
    spec.series = {{QStringLiteral("VBatSeries"), QStringLiteral("Battery voltage"), QColor(), 2.0, -1.0}};
    spec.lines = {{QStringLiteral("VBatOKLine"), QStringLiteral("Battery OK"), 2.8, QColor(Qt::darkGreen)},
                  {QStringLiteral("VBatBadLine"), QStringLiteral("Battery bad"), 2.5, QColor(Qt::red)}};
    spec.fileName = QStringLiteral("BatteryChart.jpg");
    spec.clientSize = QSize(1012, 340);
    spec.tracking = ChartSpec::TimeTracking::OnChange;
    return spec;
}

} // namespace

TVBatChartForm::TVBatChartForm(platform::SettingsFile& settings, QWidget* parent)
    : TChartForm(windowSpec(), settings, parent)
{
}

void TVBatChartForm::AddSample(double time, double voltage)
{
    const double values[] = {voltage};
    addValues(time, values);
}

} // namespace kelvane::charts
