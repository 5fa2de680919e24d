// Replacing a file on a POSIX system: a temporary file beside it, renamed over it, with the
// old file's mode, owner and group.
#include "ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane::platform {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, p, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += written;
        left -= written;
    }
    return true;
}

// The fallback: the file keeps its inode, and so its owner, group, mode and hard links.
bool rewriteInPlace(const QByteArray& real, const QByteArray& data, QString& reason)
{
    const int fd = ::open(real.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = systemError(errno);
        return false;
    }
    // Written before truncating, so a file that gets shorter never lies empty in between.
    const bool ok = writeAll(fd, data) && ::ftruncate(fd, off_t(data.size())) == 0 && ::fsync(fd) == 0;
    const int code = errno;
    ::close(fd);
    if (!ok)
        reason = systemError(code) + QStringLiteral(" (the file may be incomplete)");
    return ok;
}

enum class Attempt
{
    Done,
    Failed,
    UseFallback
};

// A temporary file beside `real` for its new content; -1 (errno set) when the folder takes
// no new files.
int createTemporaryBeside(const QByteArray& real, QByteArray& temporary)
{
    const QFileInfo info(QFile::decodeName(real));
    temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName())
                + QByteArrayLiteral(".XXXXXX");
    return ::mkostemp(temporary.data(), O_CLOEXEC);
}

// The mode a file created now gets; mkostemp makes its files private.
mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the temporary file `fd`, which holds the new content, the mode, owner and group of
// the file it replaces (`old`; none for a file that does not exist yet) and renames it over
// `real`. Closes `fd` in every case. A failure removes the temporary file; UseFallback leaves
// it for the caller.
Attempt finishTemporary(int fd, const QByteArray& temporary, const QByteArray& real, const struct stat* old,
                        QString& reason)
{
    const auto drop = [&](Attempt outcome, int code) {
        ::close(fd);
        if (outcome == Attempt::Failed) {
            ::unlink(temporary.constData());
            reason = systemError(code);
        }
        return outcome;
    };
    if (::fsync(fd) != 0)
        return drop(Attempt::Failed, errno);
    const mode_t mode = old ? (old->st_mode & 07777) : newFileMode();
    if (::fchmod(fd, mode) != 0)
        return drop(Attempt::Failed, errno);
    if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
        // Not allowed to give the file away: only rewriting it in place keeps its owner.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0)
            return drop(Attempt::UseFallback, errno);
        // fchown may clear the set-id bits; put the mode back.
        if (::fchmod(fd, mode) != 0)
            return drop(Attempt::Failed, errno);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        reason = systemError(code);
        return Attempt::Failed;
    }
    if (::rename(temporary.constData(), real.constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        reason = systemError(code);
        return Attempt::Failed;
    }
    // Make the rename itself durable.
    const QFileInfo info(QFile::decodeName(real));
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return Attempt::Done;
}

Attempt replaceByRename(const QByteArray& real, const struct stat& st, const QByteArray& data, QString& reason)
{
    QByteArray temporary;
    const int fd = createTemporaryBeside(real, temporary);
    if (fd < 0)
        return Attempt::UseFallback; // the folder takes no new files
    if (!writeAll(fd, data)) {
        const int code = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        reason = systemError(code);
        return Attempt::Failed;
    }
    const Attempt outcome = finishTemporary(fd, temporary, real, &st, reason);
    if (outcome == Attempt::UseFallback)
        ::unlink(temporary.constData());
    return outcome;
}

} // namespace

bool ReplaceFileContents(const QString& path, const QByteArray& data, QString* error)
{
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason);
        return false;
    };
    // The file a chain of links ends at; a dangling link has no file to replace.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return fail(QStringLiteral("the file no longer exists"));
    const QByteArray real = QFile::encodeName(target);
    struct stat st = {};
    if (::stat(real.constData(), &st) != 0)
        return fail(systemError(errno));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file"));

    QString reason;
    switch (replaceByRename(real, st, data, reason)) {
    case Attempt::Done: return true;
    case Attempt::Failed: return fail(reason);
    case Attempt::UseFallback: break;
    }
    if (!rewriteInPlace(real, data, reason))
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
    QString target = info.absoluteFilePath();
    if (info.exists())
        target = info.canonicalFilePath();
    else if (info.isSymLink())
        target = QFileInfo(info.symLinkTarget()).absoluteFilePath(); // the file the link names is made
    m_real = QFile::encodeName(target);

    struct stat st = {};
    const bool exists = ::stat(m_real.constData(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error)
                *error = m_file.errorString();
            return false;
        }
        m_mode = Mode::Direct;
        return true;
    }
    m_fd = createTemporaryBeside(m_real, m_temporary);
    if (m_fd < 0) {
        const int code = errno;
        m_temporary.clear();
        if (!exists) {
            if (error)
                *error = systemError(code);
            return false;
        }
        // The folder takes no new files: the content waits for a rewrite in place.
        m_buffer.setData(QByteArray());
        m_buffer.open(QIODevice::WriteOnly);
        m_mode = Mode::InMemory;
        return true;
    }
    if (!m_file.open(m_fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        const QString reason = m_file.errorString();
        discard();
        if (error)
            *error = reason;
        return false;
    }
    m_mode = Mode::Temporary;
    return true;
}

QIODevice& PendingFile::device()
{
    if (m_mode == Mode::InMemory)
        return m_buffer;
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
    QString reason;
    switch (m_mode) {
    case Mode::Closed: return fail(QStringLiteral("the file was not opened"));
    case Mode::Direct: {
        const bool flushed = m_file.flush();
        m_file.close();
        m_mode = Mode::Closed;
        if (!flushed || m_file.error() != QFileDevice::NoError)
            return fail(m_file.errorString());
        return true;
    }
    case Mode::InMemory: {
        const QByteArray data = m_buffer.data();
        discard();
        if (!rewriteInPlace(m_real, data, reason))
            return fail(reason);
        return true;
    }
    case Mode::Temporary: break;
    }
    if (!m_file.flush())
        return fail(m_file.errorString());
    m_file.close();
    struct stat st = {};
    const bool exists = ::stat(m_real.constData(), &st) == 0;
    const int fd = std::exchange(m_fd, -1);
    const QByteArray temporary = std::exchange(m_temporary, QByteArray());
    m_mode = Mode::Closed;
    switch (finishTemporary(fd, temporary, m_real, exists ? &st : nullptr, reason)) {
    case Attempt::Done: return true;
    case Attempt::Failed: return fail(reason);
    case Attempt::UseFallback: break;
    }
    QFile written(QFile::decodeName(temporary));
    const bool read = written.open(QIODevice::ReadOnly);
    const QByteArray data = read ? written.readAll() : QByteArray();
    written.close();
    ::unlink(temporary.constData());
    if (!read)
        return fail(written.errorString());
    if (!rewriteInPlace(m_real, data, reason))
        return fail(reason);
    return true;
}

void PendingFile::discard()
{
    if (m_file.isOpen())
        m_file.close();
    if (m_buffer.isOpen())
        m_buffer.close();
    m_buffer.setData(QByteArray());
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
    m_temporary.clear();
    m_mode = Mode::Closed;
}

} // namespace kelvane::platform
