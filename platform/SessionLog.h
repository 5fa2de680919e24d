#pragma once

#include <QFile>
#include <QString>
#include <QStringEncoder>

namespace kelvane::platform {

/// The session log file: every logged line of every run, appended, each flushed as it is
/// written, CR LF ended, in the system's 8-bit encoding (the ANSI code page on Windows, UTF-8
/// elsewhere). It never empties the file, so it keeps the history of every run. The status
/// window writes through it and tells the user when it fails.
class SessionLog
{
public:
    explicit SessionLog(const QString& path);

    /// Opens the log for appending (created when missing, never emptied). False with the
    /// reason in failureText() when it cannot be opened.
    bool open();
    /// Appends `text` as one line. A failed write closes the log: false, with the reason in
    /// failureText(); later lines are then dropped (false, nothing written).
    bool writeLine(const QString& text);
    void close();

    /// True while the log is open for writing.
    bool isOpen() const { return m_open; }
    /// The log's path as given.
    QString path() const { return m_file.fileName(); }
    /// Why the last open() or writeLine() failed: "Cannot open the session log "PATH": REASON."
    /// or "Cannot write to the session log "PATH": REASON." with the absolute path.
    QString failureText() const { return m_failure; }

private:
    QFile m_file;
    QStringEncoder m_encoder;
    QString m_failure;
    bool m_open = false;
};

} // namespace kelvane::platform
