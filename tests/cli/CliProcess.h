#pragma once

// Runs the real kelvane-cli binary and parses what it writes.

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include "BuiltProgram.h"

// Readable failure messages for Qt strings (found by argument-dependent lookup).
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toStdString() << '"';
}

namespace kelvane::cli::testing {

struct CliResult
{
    int exitCode = -1; ///< -1 when the process crashed or had to be killed
    QByteArray out;
    QByteArray err;
};

/// Runs kelvane-cli with `args`; `stderrPath` (optional) sends its standard error to that file
/// or terminal instead of a pipe, `stdoutPath` its standard output.
inline CliResult RunCliBinary(const QStringList& args, const QString& stderrPath = {}, int timeoutMs = 60000,
                              const QString& stdoutPath = {})
{
    QProcess process;
    if (!stderrPath.isEmpty())
        process.setStandardErrorFile(stderrPath, QIODevice::Append);
    if (!stdoutPath.isEmpty())
        process.setStandardOutputFile(stdoutPath, QIODevice::Append);
    process.start(BuiltProgram(KELVANE_CLI_PATH), args);
    CliResult result;
    if (!process.waitForStarted()) {
        ADD_FAILURE() << "kelvane-cli did not start: " << process.errorString().toStdString();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        ADD_FAILURE() << "kelvane-cli " << args.join(QLatin1Char(' ')).toStdString() << " did not finish";
        process.kill();
        process.waitForFinished();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

/// Lines of text with CR LF ends; fails the test on a line that ends otherwise.
inline QList<QByteArray> CrLfLines(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    EXPECT_TRUE(lines.last().isEmpty()) << "the text does not end with a line end";
    lines.removeLast();
    for (QByteArray& line : lines) {
        EXPECT_TRUE(line.endsWith('\r')) << "line without CR: " << line.toStdString();
        line.chop(1);
    }
    return lines;
}

/// One sample line of the measurement file, split into its numbers.
struct MeasurementLine
{
    long long tick = 0;
    double time = 0, accX = 0, accY = 0, accZ = 0, temp = 0, roll = 0, pitch = 0, vbat = 0;
};

inline MeasurementLine ParseMeasurementLine(const QByteArray& line)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    MeasurementLine m;
    EXPECT_EQ(fields.size(), 9) << line.toStdString();
    if (fields.size() != 9)
        return m;
    m.tick = fields[0].toLongLong();
    double* values[] = {&m.time, &m.accX, &m.accY, &m.accZ, &m.temp, &m.roll, &m.pitch, &m.vbat};
    for (int i = 0; i < 8; ++i)
        *values[i] = fields[i + 1].toDouble();
    return m;
}

/// True when `printed` is `value` rounded to `decimals` decimals (allowing for the last bit of
/// a value computed in another order).
inline bool RoundsTo(double printed, double value, int decimals)
{
    return std::abs(printed - value) <= 0.5 * std::pow(10.0, -decimals) + 1e-9 * std::max(1.0, std::abs(value));
}

} // namespace kelvane::cli::testing
