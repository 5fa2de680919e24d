/*
 * Writes downloaded samples out as measurement-file text on disk, the same text on an open device,
 * or CSV to either. The caller runs open(), then write() for each sample, then close(). CsvSink
 * needs setRecording() before that, since open() hands the start stamp and period to its writer.
 * In the stream and CSV sinks the first failure sets m_failed and its message stays, so later
 * writes return false and errorString() still tells the original cause. CsvSink gathers rows in
 * m_buffer and replaces an existing file only in close().
 */
#include "SampleSink.h"

#include <cerrno>

#include <QFileDevice>

#include "ReplaceFile.h"

namespace kelvane::formats {

bool MeasurementFileSink::open()
{
    // What the file holds stays until the first line is written (or close() with none): a
    // download that cannot start leaves the last recording in it.
    return m_file.openKeeping(m_path);
}

void MeasurementFileSink::abandon()
{
    m_file.abandon();
}

bool MeasurementFileSink::write(const Brevix_API::MeasurementSample& sample, double ts)
{
    return m_file.writeSample(sample, ts);
}

bool MeasurementFileSink::close()
{
    // A download that started gets its header lines even when no sample came.
    const bool begun = m_file.begin();
    // close() stands first in the condition so that the file is closed even when begin() failed.
    return m_file.close() && begun;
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
    if (m_failed)
        return false;
    QByteArray bytes;
    bytes.reserve(96);
    Brevix_API::AppendMeasurementLine(bytes, sample, ts);
    bytes.append("\r\n", 2);
    // Cleared first, so that the errno passed on below cannot be left over from an earlier call.
    errno = 0;
    // A short write counts as a loss, just like the -1 of a failed one.
    if (m_device.write(bytes) != bytes.size()) {
        m_error = kelvane::platform::WriteErrorText(m_device, errno);
        m_failed = true;
    }
    return !m_failed;
}

bool StreamSink::writeLine(const QString& line)
{
    if (m_failed)
        return false;
    // Same encoding and line end as the measurement file, so both outputs are byte-identical.
    const QByteArray bytes = line.toUtf8() + "\r\n";
    errno = 0;
    if (m_device.write(bytes) != bytes.size()) {
        m_error = kelvane::platform::WriteErrorText(m_device, errno);
        m_failed = true;
    }
    return !m_failed;
}

bool StreamSink::close()
{
    // The cast gives null for a device that is no file, which then needs no flush here. The flush
    // runs even after a failed write, but its message is taken only when no earlier one is held.
    if (auto* file = qobject_cast<QFileDevice*>(&m_device); file && !file->flush() && !m_failed) {
        m_error = file->errorString();
        m_failed = true;
    }
    return !m_failed;
}

namespace {
constexpr qsizetype CsvChunk = 64 * 1024;
}

void CsvSink::setRecording(const kelvane::platform::LoggerTimeStamp& start, double ts)
{
    m_start = start;
    m_ts = ts;
}

QString CsvSink::name() const
{
    return m_device ? QStringLiteral("standard output") : QLatin1Char('"') + m_path + QLatin1Char('"');
}

bool CsvSink::open()
{
    m_failed = false;
    m_error.clear();
    if (!m_device) {
        m_file = std::make_unique<kelvane::platform::PendingFile>(m_path);
        if (!m_file->open(&m_error)) {
            m_file.reset();
            m_failed = true;
            return false;
        }
    }
    m_samples = 0;
    m_writer = std::make_unique<Brevix_API::CsvWriter>(m_start, m_ts);
    m_buffer = m_writer->header();
    // Leaves room for the row that crosses the limit: with 65,500 bytes held, a row of 100 makes
    // 65,600, which is over 65,536 and triggers the flush in write().
    m_buffer.reserve(CsvChunk + 512);
    return flush();
}

bool CsvSink::write(const Brevix_API::MeasurementSample& sample, double ts)
{
    if (m_failed || !m_writer)
        return false;
    m_writer->appendRow(m_buffer, sample, sample.Tick * ts);
    ++m_samples;
    return m_buffer.size() < CsvChunk || flush();
}

bool CsvSink::flush()
{
    // A failed open() leaves m_file null but m_failed set, so this return also keeps the null
    // pointer from being used below.
    if (m_failed)
        return false;
    QIODevice& out = m_device ? *m_device : m_file->device();
    errno = 0;
    if (!m_buffer.isEmpty() && out.write(m_buffer) != m_buffer.size()) {
        m_error = kelvane::platform::WriteErrorText(out, errno);
        m_failed = true;
        return false;
    }
    // resize(0) keeps the reserved memory for the next rows; clear() would release it.
    m_buffer.resize(0);
    return true;
}

bool CsvSink::close()
{
    bool ok = flush();
    if (m_device) {
        QFileDevice* file = qobject_cast<QFileDevice*>(m_device);
        if (file && file->isOpen() && !file->flush() && ok) {
            m_error = file->errorString();
            m_failed = true;
            ok = false;
        }
    } else if (m_file) {
        // The new content takes the old file's place only when all of it was written.
        QString error;
        if (!ok)
            m_file->discard();
        else if (!m_file->commit(&error)) {
            m_error = error;
            m_failed = true;
            ok = false;
        }
        m_file.reset();
    }
    // The sidecar follows the commit, so it never describes a CSV file that was not put in place.
    // When only the sidecar fails, close() returns false although the new CSV already stands.
    if (ok && !m_device) {
        Brevix_API::RecordingFacts facts = m_facts;
        facts.start = m_start;
        facts.ts = m_ts;
        QString error;
        if (!Brevix_API::WriteCsvSidecar(m_path, Brevix_API::RecordingFactsJson(facts, m_samples), &error)) {
            m_error = error;
            m_failed = true;
            ok = false;
        }
    }
    return ok;
}

void CsvSink::abandon()
{
    // m_file is null for a device and after a failed open().
    if (m_file)
        m_file->discard();
    m_file.reset();
    m_buffer.clear();
}

} // namespace kelvane::formats
