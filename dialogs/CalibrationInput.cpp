/*
 * Turns typed calibration text into bounded numbers and raw logger counts into the figures shown
 * beside them. ParseBoundedFloat and BoundsMessage work from the same FloatBounds, so the message
 * names the limits that were applied. ComputeLiveReadout handles one sample without keeping any
 * state, and FormatFixed supplies the text for limits and readouts alike.
 */
#include "CalibrationInput.h"

#include <QRegularExpression>

#include "Conversions.h"

namespace kelvane::dialogs {

std::optional<float> ParseBoundedFloat(const QString& text, FloatBounds bounds)
{
    // Stricter than QString::toDouble on purpose: no "nan"/"inf" (a NaN would pass both
    // bound comparisons), no group separators, no locale-dependent comma.
    static const QRegularExpression number(
        QStringLiteral("^\\s*[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\s*$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    // Narrowed before the comparison because the limits are floats: "0.8" as a double lies just
    // below 0.8f and would be refused, although 0.8 is the lower limit itself.
    const float value = static_cast<float>(parsed);
    if (value < bounds.minimum || value > bounds.maximum)
        return std::nullopt;
    return value;
}

QString BoundsMessage(FloatBounds bounds)
{
    return QStringLiteral("Please enter a value between ") + FormatFixed(bounds.minimum, 2) + QStringLiteral(" and ")
           + FormatFixed(bounds.maximum, 2);
}

LiveReadout ComputeLiveReadout(std::int16_t rawX, std::int16_t rawY, std::int16_t rawZ, std::int16_t rawTemp,
                               const LiveCalibration& calibration)
{
    LiveReadout r;
    const std::int16_t raw[3] = {rawX, rawY, rawZ};
    for (int axis = 0; axis < 3; ++axis) {
        r.acc[axis] = static_cast<float>(Brevix_API::AccCountsToMs2(raw[axis]));
        // With 10.0 m/s^2, scale 1.1 and offset 0.5 this gives 10.5; subtracting first would give
        // 10.45.
        r.accCorrected[axis] = static_cast<float>(r.acc[axis] * calibration.accScale[axis] - calibration.accOffset[axis]);
    }
    r.temp = static_cast<float>(Brevix_API::TempCountsToCelsius(rawTemp));
    r.tempCorrected = static_cast<float>(r.temp - calibration.tempOffset);
    return r;
}

QString FormatFixed(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    // A small negative number that rounds to zero reads as "0.000", not "-0.000".
    if (text.startsWith(QLatin1Char('-')) && !text.contains(QRegularExpression(QStringLiteral("[1-9]"))))
        text.remove(0, 1);
    return text;
}

} // namespace kelvane::dialogs
