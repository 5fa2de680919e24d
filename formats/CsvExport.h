#pragma once

#include <cstdint>
#include <limits>

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QTimeZone>

#include "LocalTime.h"
#include "MeasurementFile.h"
#include "SampleTable.h"
#include "TimeStamp.h"

namespace Brevix_API {

/// One CSV field as RFC 4180 writes it: quoted (inner quotes doubled) when it holds a comma,
/// a double quote, a CR or a LF; as it is otherwise.
QByteArray CsvField(const QString& text);

/// A measured value in the shortest form that reads back as the same single-precision number,
/// with "." whatever the locale ("nan", "inf" for values that are no numbers). Seven
/// significant digits keep every step of the logger's 16-bit measurements apart, and leave out
/// the noise of the arithmetic that scaled them: "3.45312", not "3.4531199999999997".
QByteArray CsvNumber(double value);
/// Seconds in the shortest form that reads back as the value rounded to the microsecond.
QByteArray CsvSeconds(double seconds);

/// Writes samples as CSV: a line of column names, then one row a sample: the sample number
/// (the tick, as in the measurement file), the time as ISO 8601 with milliseconds and the UTC
/// offset, the seconds from the start, and AccX, AccY, AccZ, Temp, Roll, Pitch and Vbat.
/// CR LF line ends. What the rows do not say goes to the JSON sidecar (RecordingFactsJson).
///
/// The logger's start stamp is the PC's local time when the recording was started; the times
/// are taken in `zone` (this PC's zone unless given), each with the offset that held at that
/// instant, so a recording across a daylight-saving change stays continuous. The start stamp
/// is read as StampToInstant reads it (the earlier reading of a repeated local time).
class CsvWriter
{
public:
    CsvWriter(const kelvane::platform::LoggerTimeStamp& start, double ts,
              const QTimeZone& zone = QTimeZone::systemTimeZone());

    /// The line of column names.
    QByteArray header() const;
    /// Appends the row of `sample`; its time is `seconds` from the start (tick x ts when
    /// not given). The time column is empty when the start stamp is not a date.
    void appendRow(QByteArray& out, const MeasurementSample& sample,
                   double seconds = std::numeric_limits<double>::quiet_NaN());
    /// The ISO 8601 time of `seconds` from the start; empty when there is no start.
    QByteArray isoTime(double seconds);

    bool hasStart() const { return m_hasStart; }

private:
    kelvane::platform::LoggerTimeStamp m_start;
    double m_ts;
    QTimeZone m_zone;
    LocalClock m_clock;
    bool m_hasStart = false;
    std::int64_t m_startUtcMs = 0;
    int m_startOffset = 0;
    QByteArray m_offsetText;
    int m_offsetTextOf = 0;
    bool m_offsetTextValid = false;
};

/// The file beside a CSV file that holds the facts of its recording: "NAME.json" for
/// "NAME.csv" (or "NAME" without a suffix).
QString CsvSidecarPath(const QString& csvPath);

/// The facts of a recording as a JSON object: the Kelvane version, the device ID, the start and
/// stop stamps (the PC's local time, in `zone`), the sample period, the calibration, whether
/// the samples are the whole recording (and why not), the number of samples and the columns.
/// Facts that are not known are null.
QByteArray RecordingFactsJson(const RecordingFacts& facts, std::int64_t samples,
                              const QTimeZone& zone = QTimeZone::systemTimeZone());

/// Writes `json` to the sidecar of `csvPath`, replacing it only once complete.
bool WriteCsvSidecar(const QString& csvPath, const QByteArray& json, QString* error);

/// Writes a whole table as CSV to `out`; false with the device's error text in `error`.
bool WriteCsv(QIODevice& out, const RecordingSamples& recording, QString* error,
              const QTimeZone& zone = QTimeZone::systemTimeZone());

/// Writes a whole table as CSV to the file `path` and its facts to the sidecar, each replaced
/// only once everything has been written (an existing file stays as it was when writing fails).
bool WriteCsvFile(const QString& path, const RecordingSamples& recording, QString* error,
                  const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace Brevix_API
