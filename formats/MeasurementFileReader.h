#pragma once

#include <QIODevice>
#include <QString>

#include "SampleTable.h"

namespace Brevix_API {

/// Reads a measurement file as Kelvane writes it (MeasurementFile): the two header lines, then
/// one sample line each. Lines may end in CR LF or LF; empty lines are skipped. Every sample goes
/// to `samples` with the time of the file's time column.
///
/// Returns false, with a message for the user in `error` that names the line at fault, when the
/// input is not such a file (other header, a line that is not nine numbers in the columns of a
/// sample line, a last line cut short, not text); `samples` then holds nothing.
bool ReadMeasurementFile(QIODevice& in, SampleTable& samples, QString* error);

/// The same for a file on disk; also fails when the file cannot be opened or read.
bool ReadMeasurementFile(const QString& path, SampleTable& samples, QString* error);

/// Parses one sample line (without line end) into `sample` and `time`; false when it is not one.
bool ParseMeasurementLine(const char* begin, const char* end, MeasurementSample& sample, double& time);

} // namespace Brevix_API
