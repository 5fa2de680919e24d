// Replacing a file on Windows: the new content goes to a temporary file beside it, which
// MoveFileEx puts in place of the old one, so a failure leaves the old content. Windows files
// have no owner and mode to carry over in the POSIX sense; their access lists stay with the
// folder's inheritance.
#include "ReplaceFile.h"

#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <windows.h>

namespace kelvane::platform {

namespace {

QString systemError(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                         | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    ::LocalFree(text);
    return message;
}

// Opens a new, unused temporary file beside `real` in `file`.
bool createTemporaryBeside(const QString& real, QFile& file, QString& reason)
{
    const QFileInfo info(real);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = QStringLiteral("%1/.%2.%3")
                                 .arg(info.absolutePath(), info.fileName())
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        file.setFileName(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (file.error() != QFileDevice::OpenError || !QFileInfo::exists(name))
            break;
    }
    reason = file.errorString();
    return false;
}

bool moveOver(const QString& temporary, const QString& real, QString& reason)
{
    if (::MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(temporary).utf16()),
                      reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(real).utf16()),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    reason = systemError(::GetLastError());
    QFile::remove(temporary);
    return false;
}

} // namespace

bool ReplaceFileContents(const QString& path, const QByteArray& data, QString* error)
{
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason);
        return false;
    };
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return fail(QStringLiteral("the file no longer exists"));
    if (!QFileInfo(real).isFile())
        return fail(QStringLiteral("not a regular file"));
    QFile temporary;
    QString reason;
    if (!createTemporaryBeside(real, temporary, reason))
        return fail(reason);
    const bool written = temporary.write(data) == data.size() && temporary.flush();
    const QString writeError = temporary.errorString();
    temporary.close();
    if (!written) {
        temporary.remove();
        return fail(writeError);
    }
    if (!moveOver(temporary.fileName(), real, reason))
        return fail(reason);
    return true;
}

PendingFile::PendingFile(QString path)
    : m_path(std::move(path))
{
}

PendingFile::~PendingFile()
{
    discard();
}

bool PendingFile::open(QString* error)
{
    discard();
    const QFileInfo info(m_path);
    const QString real = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    m_real = QFile::encodeName(real);
    if (info.exists() && !QFileInfo(real).isFile()) {
        // No file can be put in place of a folder or a device: opened as it is, so what stands
        // in the way is known before anything is read for it, and a device is written to.
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error)
                *error = m_file.errorString();
            return false;
        }
        m_mode = Mode::Direct;
        return true;
    }
    QString reason;
    if (!createTemporaryBeside(real, m_file, reason)) {
        if (error)
            *error = reason;
        return false;
    }
    m_temporary = QFile::encodeName(m_file.fileName());
    m_mode = Mode::Temporary;
    return true;
}

QIODevice& PendingFile::device()
{
    return m_file;
}

bool PendingFile::commit(QString* error)
{
    const auto fail = [&](const QString& reason) {
        discard();
        if (error)
            *error = reason;
        return false;
    };
    if (m_mode == Mode::Direct) {
        const bool flushed = m_file.flush();
        m_file.close();
        m_mode = Mode::Closed;
        if (!flushed || m_file.error() != QFileDevice::NoError)
            return fail(m_file.errorString());
        return true;
    }
    if (m_mode != Mode::Temporary)
        return fail(QStringLiteral("the file was not opened"));
    if (!m_file.flush())
        return fail(m_file.errorString());
    m_file.close();
    const QString temporary = QFile::decodeName(std::exchange(m_temporary, QByteArray()));
    m_mode = Mode::Closed;
    QString reason;
    if (!moveOver(temporary, QFile::decodeName(m_real), reason))
        return fail(reason);
    return true;
}

void PendingFile::discard()
{
    if (m_file.isOpen())
        m_file.close();
    if (!m_temporary.isEmpty())
        QFile::remove(QFile::decodeName(m_temporary));
    m_temporary.clear();
    m_mode = Mode::Closed;
}

} // namespace kelvane::platform
