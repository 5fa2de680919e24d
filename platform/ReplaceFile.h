#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QString>

namespace kelvane::platform {

/// Replaces the whole content of the existing file `path` with `data`, the way a shared file
/// must be replaced: a symbolic link is followed and the file it names is replaced (the link
/// stays a link), and the file keeps its owner, group and permissions.
///
/// The new content goes to a temporary file in the real file's folder, which gets the old
/// file's mode, owner and group and is then renamed over it, so a failure leaves the old
/// content in place. Where that cannot keep the owner or group (a shared file of another
/// user) or the folder takes no new files, the file is rewritten in place instead, which keeps
/// everything about the file but is not atomic.
///
/// Returns false with the reason in `error` (naming the file) when the file could not be
/// replaced.
[[nodiscard]] bool ReplaceFileContents(const QString& path, const QByteArray& data, QString* error = nullptr);

/// A file's new content, written as it comes and put in place only by commit(): until then,
/// and when it is dropped without commit(), the file keeps its old content (or stays absent).
/// The file need not exist yet. As with ReplaceFileContents, a symbolic link is followed, the
/// content goes to a temporary file in the real file's folder that is renamed over it, and the
/// file keeps its mode, owner and group; where the folder takes no new files or the owner
/// cannot be kept, commit() rewrites the file in place. A path that names no regular file (a
/// device, a pipe) is written directly: it has no old content to keep.
class PendingFile
{
public:
    explicit PendingFile(QString path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    /// Makes the device ready to take the content. False with the reason in `error`.
    [[nodiscard]] bool open(QString* error = nullptr);
    /// Where the content goes; valid after a successful open().
    QIODevice& device();
    /// Puts the content written in place of the file. False with the reason in `error`; the
    /// file then keeps its old content, except after a failed rewrite in place.
    [[nodiscard]] bool commit(QString* error = nullptr);
    /// Drops the content written; the file stays as it was.
    void discard();

private:
    enum class Mode
    {
        Closed,
        Direct,
        Temporary,
        InMemory
    };

    QString m_path;
    QByteArray m_real;      ///< the file the path ends at (after links)
    QByteArray m_temporary; ///< the temporary file beside it (Temporary)
    int m_fd = -1;          ///< the temporary file's descriptor (Temporary)
    Mode m_mode = Mode::Closed;
    QFile m_file;
    QBuffer m_buffer;
};

/// Why a write to `device` failed. Qt 6.4 says "Unknown error" when the system took only part of
/// a write (a disk that fills up in the middle of a buffer); then the system's own reason,
/// `savedErrno` read right after the failed call, says what happened.
QString WriteErrorText(const QIODevice& device, int savedErrno);

} // namespace kelvane::platform
