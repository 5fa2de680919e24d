#pragma once

#include "ChartForm.h"

namespace kelvane::charts {

/// Temperature chart: sensor temperature against time.
class TTempChartForm : public TChartForm
{
    Q_OBJECT
public:
    /// Places itself (stored placement under its window name) and shows or hides itself as
    /// its stored "View" flag says; starts empty, in automatic time units.
    explicit TTempChartForm(platform::SettingsFile& settings, QWidget* parent = nullptr);

    /// Adds one sample: time in seconds, temperature in degrees Celsius.
    void AddSample(double time, double temperature);
};

} // namespace kelvane::charts
