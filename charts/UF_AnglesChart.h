#pragma once

#include "ChartForm.h"

namespace kelvane::charts {

/// Tilt-angle chart: roll and pitch against time.
class TAnglesChartForm : public TChartForm
{
    Q_OBJECT
public:
    /// Places itself (stored placement under its window name) and shows or hides itself as
    /// its stored "View" flag says; starts empty, in automatic time units.
    explicit TAnglesChartForm(platform::SettingsFile& settings, QWidget* parent = nullptr);

    /// Adds one sample: time in seconds, roll and pitch in degrees.
    void AddSample(double time, double roll, double pitch);
};

} // namespace kelvane::charts
