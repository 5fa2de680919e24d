#pragma once

#include "ChartForm.h"

namespace kelvane::charts {

/// Acceleration chart: the three acceleration axes against time.
class TAccChartForm : public TChartForm
{
    Q_OBJECT
public:
    /// Places itself (stored placement under its window name) and shows or hides itself as
    /// its stored "View" flag says; starts empty, in automatic time units.
    explicit TAccChartForm(platform::SettingsFile& settings, QWidget* parent = nullptr);

    /// Adds one sample: time in seconds, accelerations in m/s^2.
    void AddSample(double time, double accX, double accY, double accZ);
};

} // namespace kelvane::charts
