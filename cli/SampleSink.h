#pragma once

#include <utility>

#include <QIODevice>
#include <QString>

#include "MeasurementFile.h"

namespace kelvane::cli {

/// Where downloaded samples go, in the measurement-file format (two header lines, then one
/// line a sample, CR LF).
class SampleSink
{
public:
    virtual ~SampleSink() = default;
    /// Writes the header lines. False (see errorString()) when the output cannot be used.
    [[nodiscard]] virtual bool open() = 0;
    [[nodiscard]] virtual bool write(const Brevix_API::MeasurementSample& sample, double ts) = 0;
    /// Flushes and ends the output; false when anything written was lost.
    [[nodiscard]] virtual bool close() = 0;
    virtual QString errorString() const = 0;
    /// How messages name the output ("\"Measurements.txt\"", "standard output").
    virtual QString name() const = 0;
};

/// A measurement file on disk, through the same class the main window writes with.
class MeasurementFileSink : public SampleSink
{
public:
    explicit MeasurementFileSink(QString path) : m_path(std::move(path)) {}
    bool open() override;
    bool write(const Brevix_API::MeasurementSample& sample, double ts) override;
    bool close() override;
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
    explicit StreamSink(QIODevice& device) : m_device(device) {}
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

} // namespace kelvane::cli
