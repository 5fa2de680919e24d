#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "SessionLog.h"
#include "TimeStamp.h"

class QPlainTextEdit;

namespace kelvane::platform {
class SettingsFile;
}

namespace kelvane::charts {

/// The status window ("Status messages", objectName "StatusMsgForm"): shows every logged
/// line of this run and appends it to the session log, each run framed by a separator, a
/// start line and a stop line.
///
/// The log file (platform::SessionLog) gets every line, flushed as it is written, CR LF ended,
/// in the system's 8-bit encoding (the ANSI code page on Windows, UTF-8 elsewhere). The window
/// keeps at most `kMaxShownChars` characters, dropping the oldest lines. When the log cannot be
/// opened, or a write to it fails, an "Error" message box says so once and the window alone
/// goes on.
/// The close button only hides the window.
class TStatusMsgForm : public QWidget
{
    Q_OBJECT

public:
    using Clock = std::function<platform::LoggerTimeStamp()>;

    static constexpr int kMaxShownChars = 16384;

    /// Places the window (300, 250, then the stored placement), shows or hides it by its
    /// "View" flag, opens the log (appending; created when missing, never emptied) and writes
    /// the separator and the start line. `clock` defaults to the PC's local time.
    explicit TStatusMsgForm(platform::SettingsFile& settings, QWidget* parent = nullptr,
                            const QString& logPath = QStringLiteral("LogFile.txt"), Clock clock = {});
    ~TStatusMsgForm() override;

    /// Adds `text` as one line to the window and, while the log is open, to the file.
    void LogMessage(QString text);

    /// Writes the stop line and an empty line, closes the log, saves "View" and the
    /// placement. Later calls do nothing.
    void CloseLog();

    /// The time stamp used for the start and stop lines, "yyyy-mm-dd hh:mm:ss".
    QString DateTimeStamp() const;

    /// True while the session log is open for writing.
    bool logFileOpen() const;
    /// The session log's path as given.
    QString logFilePath() const { return m_log.path(); }

    /// The text the window shows.
    QString shownText() const;

signals:
    /// The window was shown or hidden (for the View menu's check mark).
    void visibilityChanged(bool visible);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void openLog();
    bool writeLine(const QString& text);
    void reportLogFailure(const QString& what);
    void trimShownText();

    platform::SettingsFile& m_settings;
    Clock m_clock;
    QPlainTextEdit* m_logOutput;
    platform::SessionLog m_log;
    bool m_closed = false;
};

} // namespace kelvane::charts
