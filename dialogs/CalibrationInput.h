#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace kelvane::dialogs {

/// Accepted range of one calibration edit field, compared in single precision.
struct FloatBounds
{
    float minimum;
    float maximum;
};

/// Scale factors of the three acceleration axes.
inline constexpr FloatBounds AccScaleBounds{0.8f, 1.2f};
/// Acceleration offsets in m/s^2.
inline constexpr FloatBounds AccOffsetBounds{-10.0f, 10.0f};
/// Temperature offset in degrees C. The logger stores the offset in thousandths as a signed
/// 16-bit word (-32.768 to 32.767); a wider entry would wrap to a wrong offset in the logger,
/// so the field accepts only what the record can hold, at the two decimals the field shows.
inline constexpr FloatBounds TempOffsetBounds{-32.76f, 32.76f};

/// Parses a field's text as a decimal number ("." separator, optional sign and exponent,
/// surrounding blanks allowed) and returns it as a single-precision value when it lies
/// within `bounds` (bounds included). Returns nothing for text that does not parse or lies outside.
std::optional<float> ParseBoundedFloat(const QString& text, FloatBounds bounds);

/// "Please enter a value between <min> and <max>", both with two decimals.
QString BoundsMessage(FloatBounds bounds);

/// The calibration as the live readout applies it.
struct LiveCalibration
{
    double accScale[3] = {1.0, 1.0, 1.0};
    double accOffset[3] = {0.0, 0.0, 0.0};
    double tempOffset = 0.0;
};

/// One streamed sample converted to user units, raw and corrected, each held in single precision.
/// The readout multiplies by the scale first and subtracts the offset second.
struct LiveReadout
{
    float acc[3] = {0.0f, 0.0f, 0.0f};          ///< m/s^2
    float accCorrected[3] = {0.0f, 0.0f, 0.0f}; ///< acc * scale - offset
    float temp = 0.0f;                          ///< degrees C
    float tempCorrected = 0.0f;                 ///< temp - offset
};

/// Converts the four raw counts of a live sample frame (X, Y, Z, temperature).
LiveReadout ComputeLiveReadout(std::int16_t rawX, std::int16_t rawY, std::int16_t rawZ, std::int16_t rawTemp,
                               const LiveCalibration& calibration);

/// Fixed-point text with `decimals` decimals, "." separator, no leading blanks.
QString FormatFixed(double value, int decimals);

} // namespace kelvane::dialogs
