/*
 * Reads and rewrites a zip archive through a scratch copy on disk, using libzip. `open` writes the
 * given bytes to the copy and opens that; staging then only records changes in the open archive,
 * and `commit` writes them out. After a commit the archive is closed but the copy remains, so
 * `writtenBytes` has to be called before `close` removes the folder or another `open` overwrites
 * the file.
 */
#include "ZipPackage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

namespace kelvane::platform::xlsx {

namespace {

// Guards against a zip entry that claims or inflates to an absurd size.
constexpr zip_uint64_t MaxPartSize = 256u * 1024u * 1024u;

QString lastError(zip_t* archive)
{
    return QString::fromLocal8Bit(zip_strerror(archive));
}

} // namespace

// Defined here, like the destructor, because `m_scratch` needs the complete `QTemporaryDir` type,
// which the header only declares.
ZipPackage::ZipPackage() = default;

ZipPackage::~ZipPackage()
{
    close();
}

bool ZipPackage::open(const QByteArray& bytes, int& code)
{
    if (m_zip)
        zip_discard(m_zip);
    m_zip = nullptr;
    m_fileBytes = bytes;
    // Reported if the folder or the copy cannot be written, as libzip has not run by then to give
    // a code of its own.
    code = ZIP_ER_TMPOPEN;
    if (!m_scratch) {
        m_scratch = std::make_unique<QTemporaryDir>();
        if (!m_scratch->isValid()) {
            m_scratch.reset();
            return false;
        }
        m_workCopy = m_scratch->filePath(QStringLiteral("workbook.xlsx"));
    }
    QFile copy(m_workCopy);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(m_fileBytes) != m_fileBytes.size() || !copy.flush())
        return false;
    copy.close();
    code = 0;
    m_zip = zip_open(QFile::encodeName(m_workCopy).constData(), ZIP_CHECKCONS, &code);
    return m_zip != nullptr;
}

bool ZipPackage::isOpen() const
{
    return m_zip != nullptr;
}

void ZipPackage::close()
{
    // Comes before the folder is removed, since the open archive still reads from the copy inside
    // it.
    if (m_zip)
        zip_discard(m_zip);
    m_zip = nullptr;
    m_scratch.reset();
    m_workCopy.clear();
    m_fileBytes.clear();
}

bool ZipPackage::contains(const QString& name) const
{
    return zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

ZipPackage::ReadResult ZipPackage::read(const QString& name, QByteArray& data, QString& reason) const
{
    const zip_int64_t index = zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        return ReadResult::Missing;
    const QString tooLarge = QStringLiteral("part %1 is too large").arg(name);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &st) != 0) {
        reason = QStringLiteral("%1: %2").arg(name, lastError(m_zip));
        return ReadResult::Failed;
    }
    // The declared size turns away an oversized entry before anything is inflated. It may be
    // absent or wrong, so the loop below also checks the running total.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > MaxPartSize) {
        reason = tooLarge;
        return ReadResult::Failed;
    }
    zip_file_t* file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!file) {
        reason = QStringLiteral("%1: %2").arg(name, lastError(m_zip));
        return ReadResult::Failed;
    }
    QByteArray result;
    char buffer[65536];
    // Reading on to the end lets the zip library check the entry's CRC.
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            // The error text belongs to the open entry, so it is copied before the entry is
            // closed.
            reason = QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(zip_file_strerror(file)));
            zip_fclose(file);
            return ReadResult::Failed;
        }
        if (got == 0)
            break;
        if (zip_uint64_t(result.size()) + zip_uint64_t(got) > MaxPartSize) {
            zip_fclose(file);
            reason = tooLarge;
            return ReadResult::Failed;
        }
        result.append(buffer, qsizetype(got));
    }
    zip_fclose(file);
    // Set only after a complete read, so a failure leaves the caller's `data` as it was.
    data = result;
    return ReadResult::Ok;
}

bool ZipPackage::stage(const QString& name, const QByteArray& bytes, bool isNew, QString& reason)
{
    // The archive frees the buffer once it has written it.
    void* buffer = std::malloc(std::max<size_t>(1, size_t(bytes.size())));
    // At least one byte is requested because `malloc(0)` may return null, which would look like
    // running out of memory for an empty part.
    if (!buffer) {
        reason = QStringLiteral("out of memory");
        return false;
    }
    std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    // The final 1 hands the buffer to the source, which releases it with `free`; if no source is
    // made, the buffer is still ours.
    zip_source_t* source = zip_source_buffer(m_zip, buffer, zip_uint64_t(bytes.size()), 1);
    if (!source) {
        std::free(buffer);
        reason = lastError(m_zip);
        return false;
    }
    zip_int64_t index = isNew ? -1 : zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0) {
        index = zip_file_add(m_zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    } else if (zip_file_replace(m_zip, zip_uint64_t(index), source, 0) != 0) {
        index = -1;
    }
    if (index < 0) {
        // Adding or replacing takes over the source only on success; otherwise it is freed here,
        // and the buffer with it.
        zip_source_free(source);
        reason = lastError(m_zip);
        return false;
    }
    zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
    return true;
}

bool ZipPackage::stageRemoval(const QString& name, QString& reason)
{
    const zip_int64_t index = zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index >= 0 && zip_delete(m_zip, zip_uint64_t(index)) != 0) {
        reason = lastError(m_zip);
        return false;
    }
    return true;
}

void ZipPackage::unstageAll()
{
    zip_unchange_all(m_zip);
}

bool ZipPackage::commit(QString& reason)
{
    if (zip_close(m_zip) != 0) {
        reason = lastError(m_zip);
        return false;
    }
    // A successful `zip_close` frees the handle, so keeping it would make `close` discard it a
    // second time. A failed one leaves it valid.
    m_zip = nullptr;
    return true;
}

bool ZipPackage::writtenBytes(QByteArray& bytes, QString& reason) const
{
    QFile copy(m_workCopy);
    if (!copy.open(QIODevice::ReadOnly)) {
        reason = copy.errorString();
        return false;
    }
    bytes = copy.readAll();
    // `readAll` returns what it got even when reading breaks off, so only the error state tells a
    // short result from a whole one.
    if (copy.error() != QFileDevice::NoError) {
        reason = copy.errorString();
        return false;
    }
    return true;
}

QString ZipPackage::errorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string first, as the text may be held by `error` and go with it.
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

bool ZipPackage::isOutOfMemory(int code)
{
    return code == ZIP_ER_MEMORY;
}

} // namespace kelvane::platform::xlsx
