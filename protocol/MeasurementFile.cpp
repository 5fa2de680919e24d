#include "MeasurementFile.h"

#include <array>
#include <charconv>

#include "Conversions.h"

namespace Brevix_API {

QString FormatFixed(double value, int decimals, int width)
{
    // to_chars never looks at the C locale, which Qt sets from the environment.
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    QString text = error == std::errc() ? QString::fromLatin1(buffer.data(), end - buffer.data())
                                        : QString::number(value, 'f', decimals);
    if (text.startsWith(QLatin1Char('-'))) {
        bool allZero = true;
        for (qsizetype i = 1; i < text.size() && allZero; ++i)
            allZero = text.at(i) == QLatin1Char('0') || text.at(i) == QLatin1Char('.');
        if (allZero)
            text.remove(0, 1);
    }
    return text.rightJustified(width, QLatin1Char(' '));
}

QString MeasurementHeaderLine1()
{
    return QStringLiteral("  SampleNo       Time     AccX     AccY     AccZ     Temp     Roll    Pitch   Vbat");
}

QString MeasurementHeaderLine2()
{
    return QStringLiteral("        []        [s]  [m/s^2]  [m/s^2]  [m/s^2]     [\u00B0C]    [deg]    [deg]    [V]");
}

QString FormatMeasurementLine(const MeasurementSample& sample, double ts)
{
    const QLatin1Char blank(' ');
    QString line = QString::number(sample.Tick).rightJustified(10, blank);
    line += FormatFixed(sample.Tick * ts, 2, 11);
    line += blank + FormatFixed(sample.AccX, 2, 8);
    line += blank + FormatFixed(sample.AccY, 2, 8);
    line += blank + FormatFixed(sample.AccZ, 2, 8);
    line += blank + FormatFixed(sample.Temp, 2, 8);
    line += blank + FormatFixed(sample.Roll, 1, 8);
    line += blank + FormatFixed(sample.Pitch, 1, 8);
    line += QStringLiteral("   ") + FormatFixed(sample.VBat, 2, 4);
    return line;
}

SamplePeriodEstimate EstimateSamplePeriod(const kelvane::platform::LoggerTimeStamp& start,
                                          const kelvane::platform::LoggerTimeStamp& stop, std::uint32_t sampleCount)
{
    SamplePeriodEstimate estimate{DefaultSamplePeriod, {}};
    if (stop.year == 0 || start.year == 0 || sampleCount <= 100)
        return estimate;
    const auto startSeconds = TimeStampToSeconds(start);
    const auto stopSeconds = TimeStampToSeconds(stop);
    if (!startSeconds || !stopSeconds) {
        estimate.LogLines << QStringLiteral("Invalid start or stop time stamp; Ts set at default value : 0.08 [s]");
        return estimate;
    }
    const double ts = static_cast<double>(*stopSeconds - *startSeconds) / sampleCount;
    estimate.LogLines << QStringLiteral("Ts calculated at : ") + FormatFixed(ts, 4, 6) + QStringLiteral(" [s]");
    if (ts < 1.0 / 15 || ts > 0.1) {
        estimate.LogLines << QStringLiteral("Ts out of bounds; set at default value : 0.08 [s]");
        return estimate;
    }
    estimate.Ts = ts;
    return estimate;
}

bool MeasurementFile::open(const QString& path)
{
    if (m_file.isOpen())
        m_file.close();
    m_failed = false;
    m_error.clear();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = m_file.errorString();
        return false;
    }
    return write(MeasurementHeaderLine1()) && write(MeasurementHeaderLine2());
}

bool MeasurementFile::writeSample(const MeasurementSample& sample, double ts)
{
    return write(FormatMeasurementLine(sample, ts));
}

bool MeasurementFile::write(const QString& line)
{
    if (!m_file.isOpen())
        return false;
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (m_file.write(bytes) != bytes.size()) {
        if (!m_failed)
            m_error = m_file.errorString();
        m_failed = true;
        return false;
    }
    return true;
}

bool MeasurementFile::close()
{
    if (!m_file.isOpen())
        return !m_failed;
    if (!m_file.flush() && !m_failed) {
        m_error = m_file.errorString();
        m_failed = true;
    }
    m_file.close();
    if (m_file.error() != QFileDevice::NoError && !m_failed) {
        m_error = m_file.errorString();
        m_failed = true;
    }
    return !m_failed;
}

} // namespace Brevix_API
