/*
 * Lays out samples as fixed-width text, writes them behind two header lines, and checks an output
 * name beforehand. A run starts with open(), which empties the file at once, or openKeeping(),
 * which leaves that to begin(); writeSample() calls begin() itself when needed. Text goes out
 * through writeBytes(), which keeps the first error in m_error and sets m_failed. Later successful
 * writes do not clear that flag, so close() reports a failure from anywhere in the run; opening
 * again resets it.
 */
#include "MeasurementFile.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "FixedPoint.h"
#include "OwnFiles.h"
#include "ReplaceFile.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace Brevix_API {

QString MeasurementHeaderLine1()
{
    return QStringLiteral("  SampleNo       Time     AccX     AccY     AccZ     Temp     Roll    Pitch   Vbat");
}

QString MeasurementHeaderLine2()
{
    // The degree sign takes two bytes in UTF-8 and one in Latin-1. ReadMeasurementFile() accepts
    // either form but otherwise compares both header lines byte for byte, so changing even a blank
    // makes existing files unreadable.
    return QStringLiteral("        []        [s]  [m/s^2]  [m/s^2]  [m/s^2]     [\u00B0C]    [deg]    [deg]    [V]");
}

void AppendMeasurementLine(QByteArray& out, const MeasurementSample& sample, double ts)
{
    char tick[16];
    const auto [tickEnd, error] = std::to_chars(tick, tick + sizeof tick, sample.Tick);
    // Right-aligns the number in 10 characters: Tick 1234 gets six blanks. ParseMeasurementLine()
    // cuts this field by position, so the width must not change.
    for (qsizetype i = tickEnd - tick; i < 10; ++i)
        out.append(' ');
    out.append(tick, tickEnd - tick);
    // The time has no blank of its own before it: from 10,000,000 s on it fills its column
    // and would run into the sample number, so it then keeps one blank in front.
    const qsizetype timeAt = out.size();
    AppendFixed(out, sample.Tick * ts, 2, 11);
    if (out.at(timeAt) != ' ')
        out.insert(timeAt, ' ');
    const double twoDecimals[] = {sample.AccX, sample.AccY, sample.AccZ, sample.Temp};
    for (const double value : twoDecimals) {
        out.append(' ');
        AppendFixed(out, value, 2, 8);
    }
    out.append(' ');
    AppendFixed(out, sample.Roll, 1, 8);
    out.append(' ');
    AppendFixed(out, sample.Pitch, 1, 8);
    // Three blanks and four characters make the last column 7 wide, which brings the line to 10 +
    // 11 + 4 x 9 + 2 x 9 + 7 = 82 characters, like the headers.
    out.append("   ", 3);
    AppendFixed(out, sample.VBat, 2, 4);
}

QString FormatMeasurementLine(const MeasurementSample& sample, double ts)
{
    QByteArray line;
    line.reserve(96);
    AppendMeasurementLine(line, sample, ts);
    return QString::fromLatin1(line);
}

bool MeasurementFile::open(const QString& path)
{
    if (m_file.isOpen())
        m_file.close();
    m_failed = false;
    m_error.clear();
    m_file.setFileName(path);
    m_begun = false;
    m_created = false;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = m_file.errorString();
        return false;
    }
    // Set so that a later writeSample() does not call begin() and empty the file a second time.
    m_begun = true;
    return write(MeasurementHeaderLine1()) && write(MeasurementHeaderLine2());
}

bool MeasurementFile::openKeeping(const QString& path)
{
    if (m_file.isOpen())
        m_file.close();
    m_failed = false;
    m_error.clear();
    m_begun = false;
    m_file.setFileName(path);
    // Asked before opening, because ReadWrite creates a missing file and the answer would then be
    // yes either way.
    m_created = !QFileInfo::exists(path);
    // Read and write: the only way to open a file for writing without emptying it.
    if (!m_file.open(QIODevice::ReadWrite)) {
        m_error = m_file.errorString();
        m_created = false;
        return false;
    }
    return true;
}

bool MeasurementFile::begin()
{
    if (m_begun)
        return !m_failed;
    if (!m_file.isOpen())
        return false;
    m_begun = true;
    // A device (a terminal, /dev/full) has nothing to empty and cannot be resized.
    if (QFileInfo(m_file.fileName()).isFile() && !m_file.resize(0)) {
        m_error = m_file.errorString();
        m_failed = true;
        return false;
    }
    return write(MeasurementHeaderLine1()) && write(MeasurementHeaderLine2());
}

void MeasurementFile::abandon()
{
    if (!m_file.isOpen())
        return;
    m_file.close();
    // Removes only a file that openKeeping() made and begin() never started; one already begun
    // stays, even without samples.
    if (m_created && !m_begun)
        m_file.remove();
    m_created = false;
}

bool MeasurementFile::writeSample(const MeasurementSample& sample, double ts)
{
    if (!m_begun && !begin())
        return false;
    QByteArray line;
    line.reserve(96);
    AppendMeasurementLine(line, sample, ts);
    line.append("\r\n", 2);
    return writeBytes(line);
}

bool MeasurementFile::write(const QString& line)
{
    return writeBytes(line.toUtf8() + "\r\n");
}

bool MeasurementFile::writeBytes(const QByteArray& bytes)
{
    if (!m_file.isOpen())
        return false;
    // Cleared first so that an older error cannot explain this write; the value is saved before
    // further calls can overwrite it.
    errno = 0;
    if (m_file.write(bytes) != bytes.size()) {
        const int savedErrno = errno;
        if (!m_failed)
            m_error = kelvane::platform::WriteErrorText(m_file, savedErrno);
        m_failed = true;
        return false;
    }
    return true;
}

bool MeasurementFile::close()
{
    if (!m_file.isOpen())
        return !m_failed;
    // QFile buffers writes, so a full disk may show only here or in the close below. An earlier
    // error keeps its text.
    if (!m_file.flush() && !m_failed) {
        m_error = m_file.errorString();
        m_failed = true;
    }
    m_file.close();
    if (m_file.error() != QFileDevice::NoError && !m_failed) {
        m_error = m_file.errorString();
        m_failed = true;
    }
    return !m_failed;
}

OutputFileCheck CheckOutputFile(const QString& name, const QStringList& ownFiles)
{
    using Verdict = OutputFileCheck::Verdict;
    if (QString own = kelvane::platform::OwnFileRefusal(name, ownFiles); !own.isEmpty())
        return {Verdict::OwnFile, std::move(own)};

    const QFileInfo info(name);
    if (info.isDir())
        return {Verdict::Refused, QStringLiteral("it is a folder")};
    if (!info.exists()) {
        const QFileInfo folder(info.absolutePath());
        if (!folder.isDir()) {
            // The nearest part of the path that exists says why: a plain file where a folder
            // should be, or a folder that lacks the rest.
            QFileInfo existing = folder;
            // With only /data present, /data/a/b/out.txt climbs from /data/a/b to /data, a folder,
            // so the message names /data/a/b as missing. Were /data/a a plain file, the climb
            // would stop there and name it.
            while (!existing.exists() && !existing.isRoot())
                existing = QFileInfo(existing.absolutePath());
            if (existing.exists() && !existing.isDir())
                return {Verdict::Refused, QStringLiteral("\"%1\" is a file, not a folder")
                                              .arg(QDir::toNativeSeparators(existing.absoluteFilePath()))};
            return {Verdict::Refused, QStringLiteral("the folder \"%1\" does not exist")
                                          .arg(QDir::toNativeSeparators(folder.absoluteFilePath()))};
        }
        if (!folder.isWritable())
            return {Verdict::Refused, QStringLiteral("the folder \"%1\" cannot be written to")
                                          .arg(QDir::toNativeSeparators(folder.absoluteFilePath()))};
        return {Verdict::Fresh, {}};
    }
    // Only asked, not opened: opening a pipe for writing waits for its reader, and a device
    // cannot be wound to its end.
#ifdef Q_OS_UNIX
    if (::access(QFile::encodeName(info.absoluteFilePath()).constData(), W_OK) != 0)
        return {Verdict::Refused, QString::fromLocal8Bit(std::strerror(errno))};
#else
    if (!info.isWritable())
        return {Verdict::Refused, QStringLiteral("it cannot be written to")};
#endif
    // An existing file of size 0 counts as Fresh, like an absent one.
    return {info.size() > 0 ? Verdict::HoldsData : Verdict::Fresh, {}};
}

} // namespace Brevix_API
