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

/// A number in the shortest form that reads back as the same double, with "." whatever the
/// locale ("nan", "inf" for values that are no numbers).
QByteArray CsvNumber(double value);

/// Writes samples as CSV: comment lines ("# ...") that say where the times come from, a line
/// of column names, then one row a sample: the sample number (the tick, as in the measurement
/// file), the time as ISO 8601 with milliseconds and the UTC offset, the seconds from the
/// start, and AccX, AccY, AccZ, Temp, Roll, Pitch and Vbat. CR LF line ends.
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

    /// Comment lines and the column names.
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

/// Writes a whole table as CSV to `out`; false with the device's error text in `error`.
bool WriteCsv(QIODevice& out, const RecordingSamples& recording, QString* error,
              const QTimeZone& zone = QTimeZone::systemTimeZone());

/// Writes a whole table as CSV to the file `path`, replacing it only once everything has been
/// written (an existing file stays as it was when writing fails).
bool WriteCsvFile(const QString& path, const RecordingSamples& recording, QString* error,
                  const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace Brevix_API
