#include "ReplaceFile.h"

#include <cerrno>
#include <cstring>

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

enum class Attempt { Done, Failed, UseFallback };

Attempt replaceByRename(const QByteArray& real, const struct stat& st, const QByteArray& data, QString& reason)
{
    const QFileInfo info(QFile::decodeName(real));
    QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName())
                         + QByteArrayLiteral(".XXXXXX");
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return Attempt::UseFallback; // the folder takes no new files
    const auto drop = [&](Attempt outcome, int code) {
        ::close(fd);
        ::unlink(pattern.constData());
        if (outcome == Attempt::Failed)
            reason = systemError(code);
        return outcome;
    };
    if (!writeAll(fd, data) || ::fsync(fd) != 0)
        return drop(Attempt::Failed, errno);
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        return drop(Attempt::Failed, errno);
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not allowed to give the file away: only rewriting it in place keeps its owner.
        return drop(Attempt::UseFallback, errno);
    }
    // fchown may clear the set-id bits; put the mode back.
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        return drop(Attempt::Failed, errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(pattern.constData());
        reason = systemError(code);
        return Attempt::Failed;
    }
    if (::rename(pattern.constData(), real.constData()) != 0) {
        const int code = errno;
        ::unlink(pattern.constData());
        reason = systemError(code);
        return Attempt::Failed;
    }
    // Make the rename itself durable.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return Attempt::Done;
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
    case Attempt::Done:
        return true;
    case Attempt::Failed:
        return fail(reason);
    case Attempt::UseFallback:
        break;
    }
    if (!rewriteInPlace(real, data, reason))
        return fail(reason);
    return true;
}

} // namespace kelvane::platform
