#pragma once

#include "ChartForm.h"

namespace kelvane::charts {

/// Battery voltage chart: battery voltage against time, with the "Battery OK" and "Battery bad" reference lines.
class TVBatChartForm : public TChartForm
{
    Q_OBJECT
public:
    /// Places itself (stored placement under its window name) and shows or hides itself as
    /// its stored "View" flag says; starts empty, in automatic time units.
    explicit TVBatChartForm(platform::SettingsFile& settings, QWidget* parent = nullptr);

    /// Adds one sample: time in seconds, battery voltage in volts.
    void AddSample(double time, double voltage);
};

} // namespace kelvane::charts
