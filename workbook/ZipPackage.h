#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

class QTemporaryDir;
struct zip;

namespace kelvane::platform::xlsx {

/// The zip archive a workbook is stored in, read and rewritten entry by entry.
///
/// The archive is opened over a private copy of the file's bytes: the zip library saves by
/// renaming a new file over the one it opened, which would replace a symbolic link and drop the
/// file's owner. The file itself is only ever replaced by the caller, with `writtenBytes()`.
/// Entry names are matched without regard to case.
class ZipPackage
{
public:
    ZipPackage();
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    /// Opens the archive held in `bytes` (dropping any open one and its staged changes, but
    /// keeping the private copy's folder). On failure nothing is open and `code` holds the zip
    /// library's error.
    bool open(const QByteArray& bytes, int& code);
    bool isOpen() const;
    /// Drops the archive, its staged changes and the private copy.
    void close();

    /// The bytes last given to `open`.
    const QByteArray& fileBytes() const { return m_fileBytes; }

    bool contains(const QString& name) const;

    enum class ReadResult
    {
        Ok,
        Missing,
        Failed
    };
    /// Reads an entry whole, checking its checksum. On `Failed`, `reason` names the entry and
    /// what went wrong with it.
    ReadResult read(const QString& name, QByteArray& data, QString& reason) const;

    /// Stages `bytes` as the new, deflated content of entry `name`: added when `isNew` or when
    /// the archive has no such entry, else replacing it.
    bool stage(const QString& name, const QByteArray& bytes, bool isNew, QString& reason);
    /// Stages the removal of entry `name`; an absent entry is no failure.
    bool stageRemoval(const QString& name, QString& reason);
    /// Forgets everything staged.
    void unstageAll();
    /// Writes the archive with the staged changes over the private copy and closes it. On
    /// failure the archive stays open with its changes staged.
    bool commit(QString& reason);
    /// What `commit` wrote: the whole new archive.
    bool writtenBytes(QByteArray& bytes, QString& reason) const;

    /// The zip library's text for an error code from `open`.
    static QString errorText(int code);
    /// Whether an error code from `open` means memory ran out (rather than a broken archive).
    static bool isOutOfMemory(int code);

private:
    zip* m_zip = nullptr;
    std::unique_ptr<QTemporaryDir> m_scratch;
    QString m_workCopy;
    QByteArray m_fileBytes;
};

} // namespace kelvane::platform::xlsx
