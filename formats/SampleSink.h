#pragma once

#include <memory>
#include <utility>

#include <QFile>

#include <QIODevice>
#include <QString>

#include "CsvExport.h"
#include "MeasurementFile.h"
#include "ReplaceFile.h"
#include "TimeStamp.h"

namespace kelvane::formats {

/// Where downloaded samples go: by default in the measurement-file format (two header lines,
/// then one line a sample, CR LF); CsvSink writes CSV.
class SampleSink
{
public:
    virtual ~SampleSink() = default;
    /// What the samples belong to, told before open(): the recording's start stamp (year 0 when
    /// not known) and the sample period. Formats with absolute times need it.
    virtual void setRecording(const kelvane::platform::LoggerTimeStamp& start, double ts)
    {
        (void)start;
        (void)ts;
    }
    /// What else is known of the recording once the samples are written (device ID, stamps,
    /// calibration, whether it is complete), told before close(). Formats with a sidecar need it.
    virtual void setFacts(const Brevix_API::RecordingFacts& facts) { (void)facts; }
    /// Whether setFacts() is worth the exchanges it takes to learn them (the device ID).
    virtual bool wantsFacts() const { return false; }
    /// Writes the header lines. False (see errorString()) when the output cannot be used.
    [[nodiscard]] virtual bool open() = 0;
    [[nodiscard]] virtual bool write(const Brevix_API::MeasurementSample& sample, double ts) = 0;
    /// Flushes and ends the output; false when anything written was lost.
    [[nodiscard]] virtual bool close() = 0;
    /// Ends the output of a download that never started: a file is left as it was before
    /// open() (a new one is removed again). Nothing to do for a stream.
    virtual void abandon() {}
    virtual QString errorString() const = 0;
    /// How messages name the output ("\"Measurements.txt\"", "standard output").
    virtual QString name() const = 0;
};

/// A measurement file on disk, through the same class the main window writes with.
class MeasurementFileSink : public SampleSink
{
public:
    explicit MeasurementFileSink(QString path)
        : m_path(std::move(path))
    {
    }
    bool open() override;
    bool write(const Brevix_API::MeasurementSample& sample, double ts) override;
    bool close() override;
    void abandon() override;
    QString errorString() const override;
    QString name() const override;

private:
    QString m_path;
    Brevix_API::MeasurementFile m_file;
};

/// The same lines on an already open device (standard output), which must not be truncated
/// or closed here: the shell may append to a file.
class StreamSink : public SampleSink
{
public:
    explicit StreamSink(QIODevice& device)
        : m_device(device)
    {
    }
    bool open() override;
    bool write(const Brevix_API::MeasurementSample& sample, double ts) override;
    bool close() override;
    QString errorString() const override { return m_error; }
    QString name() const override { return QStringLiteral("standard output"); }

private:
    bool writeLine(const QString& line);

    QIODevice& m_device;
    QString m_error;
    bool m_failed = false;
};

/// The samples as CSV with absolute times (CsvWriter), to a file created anew or to an open
/// device (standard output), which is then neither truncated nor closed. A file gets the facts
/// of its recording in the JSON sidecar beside it (CsvSidecarPath); standard output has none.
class CsvSink : public SampleSink
{
public:
    explicit CsvSink(QString path)
        : m_path(std::move(path))
    {
    }
    explicit CsvSink(QIODevice& device)
        : m_device(&device)
    {
    }
    void setRecording(const kelvane::platform::LoggerTimeStamp& start, double ts) override;
    void setFacts(const Brevix_API::RecordingFacts& facts) override { m_facts = facts; }
    bool wantsFacts() const override { return m_device == nullptr; }
    bool open() override;
    bool write(const Brevix_API::MeasurementSample& sample, double ts) override;
    bool close() override;
    void abandon() override;
    QString errorString() const override { return m_error; }
    QString name() const override;

private:
    bool flush();

    QString m_path;
    QIODevice* m_device = nullptr;
    /// A file is written beside the old one and takes its place when closed.
    std::unique_ptr<kelvane::platform::PendingFile> m_file;
    kelvane::platform::LoggerTimeStamp m_start;
    double m_ts = Brevix_API::DefaultSamplePeriod;
    std::unique_ptr<Brevix_API::CsvWriter> m_writer;
    QByteArray m_buffer;
    QString m_error;
    bool m_failed = false;
    Brevix_API::RecordingFacts m_facts;
    std::int64_t m_samples = 0;
};

} // namespace kelvane::formats
