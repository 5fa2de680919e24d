#include "SessionLog.h"

#include <QFileInfo>

namespace kelvane::platform {

namespace {
const QLatin1String kLineEnd("\r\n");
} // namespace

SessionLog::SessionLog(const QString& path)
    : m_file(path)
    , m_encoder(QStringConverter::System)
{
}

bool SessionLog::open()
{
    // Append creates a missing file and never empties an existing one: the log keeps the
    // history of every run.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_open = true;
        return true;
    }
    m_failure = QStringLiteral("Cannot open the session log \"%1\": %2.")
                    .arg(QFileInfo(m_file).absoluteFilePath(), m_file.errorString());
    return false;
}

bool SessionLog::writeLine(const QString& text)
{
    if (!m_open)
        return false;
    const QByteArray bytes = m_encoder.encode(text + kLineEnd);
    // Flushed per line, so a crash or a power cut keeps everything logged before it.
    if (m_file.write(bytes) == bytes.size() && m_file.flush())
        return true;
    const QString why = m_file.errorString();
    m_open = false;
    m_file.close();
    m_failure =
        QStringLiteral("Cannot write to the session log \"%1\": %2.").arg(QFileInfo(m_file).absoluteFilePath(), why);
    return false;
}

void SessionLog::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_file.close();
}

} // namespace kelvane::platform
