/*
 * Writes samples as measurement text, either through a measurement file object or straight to a Qt
 * device. Both sinks take open, write, then close, and report failure by returning false.
 * StreamSink sends header and sample lines through writeLine(), which holds its error state.
 */
#include "SampleSink.h"

#include <QFileDevice>

namespace kelvane::cli {

bool MeasurementFileSink::open()
{
    return m_file.open(m_path);
}

bool MeasurementFileSink::write(const Brevix_API::MeasurementSample& sample, double ts)
{
    return m_file.writeSample(sample, ts);
}

bool MeasurementFileSink::close()
{
    return m_file.close();
}

QString MeasurementFileSink::errorString() const
{
    return m_file.errorString();
}

QString MeasurementFileSink::name() const
{
    return QLatin1Char('"') + m_path + QLatin1Char('"');
}

bool StreamSink::open()
{
    return writeLine(Brevix_API::MeasurementHeaderLine1()) && writeLine(Brevix_API::MeasurementHeaderLine2());
}

bool StreamSink::write(const Brevix_API::MeasurementSample& sample, double ts)
{
    return writeLine(Brevix_API::FormatMeasurementLine(sample, ts));
}

bool StreamSink::writeLine(const QString& line)
{
    // The first failure sticks: later lines are refused, so no line follows a gap and the original
    // error text survives.
    if (m_failed)
        return false;
    // Same encoding and line end as the measurement file, so both outputs are byte-identical.
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (m_device.write(bytes) != bytes.size()) {
        m_error = m_device.errorString();
        m_failed = true;
    }
    return !m_failed;
}

bool StreamSink::close()
{
    // Only file devices are flushed, because buffered data can still fail here after write()
    // accepted it. The device itself stays open.
    if (auto* file = qobject_cast<QFileDevice*>(&m_device); file && !file->flush() && !m_failed) {
        m_error = file->errorString();
        m_failed = true;
    }
    return !m_failed;
}

} // namespace kelvane::cli
