#pragma once

#include <cstdint>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include "RecordDecoder.h"
#include "TimeStamp.h"

namespace Brevix_API {

/// The two header lines (82 characters each), without line end.
QString MeasurementHeaderLine1();
QString MeasurementHeaderLine2();

/// One sample line without line end; the time column is Tick x ts seconds. Columns keep their
/// widths; a value wider than its column shifts the rest of the line but always keeps at least
/// one blank before it.
QString FormatMeasurementLine(const MeasurementSample& sample, double ts);
/// The same line appended to `out` as bytes (it is plain ASCII), without line end; for the
/// millions of lines of a long recording, where building a QString a line would dominate.
void AppendMeasurementLine(QByteArray& out, const MeasurementSample& sample, double ts);

/// The measurement file: two header lines, then one line a sample, CR LF line ends, UTF-8.
class MeasurementFile
{
public:
    /// Creates the file (an existing one is emptied) and writes the header lines.
    bool open(const QString& path);
    /// Opens the file for writing but leaves what it holds: begin() empties it and writes the
    /// header lines once there is something to write, abandon() leaves it as it was (and
    /// removes it again when this call made it).
    bool openKeeping(const QString& path);
    bool begin();
    void abandon();
    /// True once the file was emptied and given its header lines.
    bool begun() const { return m_begun; }
    bool isOpen() const { return m_file.isOpen(); }
    QString fileName() const { return m_file.fileName(); }
    bool writeSample(const MeasurementSample& sample, double ts);
    /// Flushes and closes; false when any write or the close failed.
    bool close();
    QString errorString() const { return m_error; }

private:
    bool write(const QString& line);
    bool writeBytes(const QByteArray& bytes);

    QFile m_file;
    QString m_error;
    bool m_failed = false;
    bool m_begun = false;
    bool m_created = false;
};

/// What a measurement file name allows before a download: nothing is created or changed.
struct OutputFileCheck
{
    enum class Verdict
    {
        Fresh,     ///< absent or empty: nothing to lose
        HoldsData, ///< an existing file with content: emptying it needs the user's word
        OwnFile,   ///< one of the program's own files: never a measurement file
        Refused,   ///< cannot be used (a folder, no such folder, a file where a folder should be,
                   ///< no access); `reason` says why, without repeating the name
    };
    Verdict verdict = Verdict::Fresh;
    QString reason;
};

/// Checks `name` as a measurement file. `ownFiles` are the program's own files (settings,
/// session log), refused whatever way the name reaches them (relative, through a link).
OutputFileCheck CheckOutputFile(const QString& name, const QStringList& ownFiles);

} // namespace Brevix_API
