/*
 * Shows messages in a window and writes the same messages to a log file. LogMessage is the common
 * path: it appends to the view, trims the oldest lines and then writes to the file, which may fail
 * without stopping the display. The constructor opens the log and writes the start lines. CloseLog
 * writes the stop line, closes the file and saves the window state; the destructor does none of
 * this, so CloseLog has to be called before it.
 */
#include "UF_StatusMsg.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "MessageBox.h"
#include "SettingsFile.h"
#include "WindowPlacement.h"

namespace kelvane::charts {

namespace {
const QString kSeparator(52, QLatin1Char('='));
} // namespace

TStatusMsgForm::TStatusMsgForm(platform::SettingsFile& settings, QWidget* parent, const QString& logPath, Clock clock)
    : QWidget(parent, Qt::Window)
    , m_settings(settings)
    , m_clock(clock ? std::move(clock) : Clock(&platform::CurrentTimeStamp))
    , m_logOutput(new QPlainTextEdit(this))
    , m_log(logPath)
{
    setObjectName(QStringLiteral("StatusMsgForm"));
    setWindowTitle(QStringLiteral("Status messages"));
    // Closing this window must never end the program; it is only hidden.
    setAttribute(Qt::WA_QuitOnClose, false);

    m_logOutput->setObjectName(QStringLiteral("LogOutput"));
    m_logOutput->setReadOnly(true);
    // A long line (a reason with its remedy) is read whole at the window's default width.
    m_logOutput->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_logOutput->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_logOutput->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_logOutput->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const QString fileName = QFileInfo(logPath).fileName();
    m_logOutput->setToolTip(QStringLiteral("This window shows the commands given to the logger and other "
                                           "information.\nThe same information is stored in \"%1\".\n"
                                           "The file is created if it does not exist.")
                                .arg(fileName));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_logOutput);
    resize(490, 349);

    // A default position, set before the stored placement is restored so that it cannot override
    // it.
    move(300, 250);
    RestoreWindowPlacement(*this, m_settings);
    RestoreWindowVisibility(*this, m_settings);

    openLog();
    // The start message is skipped when the separator could not be written, which has already been
    // reported.
    if (m_log.isOpen() && writeLine(kSeparator))
        LogMessage(QStringLiteral("Kelvane session started at: ") + DateTimeStamp());
}

TStatusMsgForm::~TStatusMsgForm() = default;

void TStatusMsgForm::openLog()
{
    if (!m_log.open())
        reportLogFailure(m_log.failureText());
}

// Returns false without a report when the log is not open, so a failed open is reported once and
// not again for every message.
bool TStatusMsgForm::writeLine(const QString& text)
{
    if (!m_log.isOpen())
        return false;
    if (m_log.writeLine(text))
        return true;
    reportLogFailure(m_log.failureText());
    return false;
}

void TStatusMsgForm::reportLogFailure(const QString& what)
{
    qWarning("%s", qPrintable(what));
    platform::ShowMessage(this, QStringLiteral("Error"),
                          what + QStringLiteral("\nMessages are shown in the status window only."),
                          QMessageBox::Critical);
}

// Only the shown text is cut to kMaxShownChars; the file gets the full message.
void TStatusMsgForm::LogMessage(QString text)
{
    if (text.size() > kMaxShownChars)
        m_logOutput->appendPlainText(text.left(kMaxShownChars));
    else
        m_logOutput->appendPlainText(text);
    trimShownText();
    writeLine(text);
}

// Removes whole lines from the top until the text fits. The last block always stays; a single-line
// message fits by itself because LogMessage has cut it.
void TStatusMsgForm::trimShownText()
{
    QTextDocument* doc = m_logOutput->document();
    // characterCount() counts one separator after every block, the last one included.
    while (doc->characterCount() - 1 > kMaxShownChars && doc->blockCount() > 1) {
        QTextCursor cursor(doc->firstBlock());
        // Moving to the next block selects the line together with its separator, so no empty line
        // is left behind. The cursor edits the document directly, which works although the view is
        // read-only.
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

void TStatusMsgForm::CloseLog()
{
    if (m_closed)
        return;
    // Set before the work begins, so a further call returns at once and the stop line is written
    // only once.
    m_closed = true;
    LogMessage(QStringLiteral("Kelvane session stopped at: ") + DateTimeStamp());
    if (m_log.isOpen()) {
        // An empty line sets this session apart from the next one in the file.
        writeLine(QString());
        m_log.close();
    }
    SaveSecondaryWindowState(*this, m_settings);
}

QString TStatusMsgForm::DateTimeStamp() const
{
    return platform::FormatTimeStamp(m_clock());
}

bool TStatusMsgForm::logFileOpen() const
{
    return m_log.isOpen();
}

QString TStatusMsgForm::shownText() const
{
    return m_logOutput->toPlainText();
}

void TStatusMsgForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as restoring a minimised window. Only
    // shows made by the program are signalled, and hideEvent keeps the same rule, so minimising
    // does not count as hiding.
    if (!event->spontaneous())
        emit visibilityChanged(true);
}

void TStatusMsgForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        emit visibilityChanged(false);
}

} // namespace kelvane::charts
