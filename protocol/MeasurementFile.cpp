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

#include "Conversions.h"
#include "LocalTime.h"
#include "OwnFiles.h"
#include "ReplaceFile.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace Brevix_API {

namespace {

/// The digits of `value` rounded to `decimals` decimals, as to_chars writes them, when that
/// can be had from integer arithmetic: |value| x 10^decimals below 2^31 and not so near a
/// half that the product's rounding error could tip it. False otherwise (to_chars decides).
bool FastFixed(char* buffer, char*& end, double value, int decimals)
{
    static constexpr double Scale[] = {1.0, 10.0, 100.0, 1000.0};
    if (decimals < 0 || decimals > 3)
        return false;
    const double scaled = std::abs(value) * Scale[decimals];
    // Below 2^31 the product is off by at most 2^-23, far less than the margin to the tie.
    if (!(scaled < 2147483648.0))
        return false;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    // The product is within half an ulp of the exact one; keep well away from the tie.
    if (std::abs(fraction - 0.5) < 1e-6)
        return false;
    auto digits = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    char reversed[24];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    } while (digits > 0 || n <= decimals);
    char* p = buffer;
    // A value that rounds to zero keeps its sign here as to_chars does; the caller drops it.
    if (std::signbit(value))
        *p++ = '-';
    for (int i = n - 1; i >= 0; --i) {
        *p++ = reversed[i];
        if (i == decimals && decimals > 0)
            *p++ = '.';
    }
    end = p;
    return true;
}

/// FormatFixed into `out` without building strings on the way.
void AppendFixed(QByteArray& out, double value, int decimals, int width)
{
    char fast[48];
    char* fastEnd = nullptr;
    if (FastFixed(fast, fastEnd, value, decimals)) {
        const char* begin = fast;
        if (*begin == '-') {
            bool allZero = true;
            for (const char* p = begin + 1; p < fastEnd && allZero; ++p)
                allZero = *p == '0' || *p == '.';
            if (allZero)
                ++begin;
        }
        for (qsizetype i = fastEnd - begin; i < width; ++i)
            out.append(' ');
        out.append(begin, fastEnd - begin);
        return;
    }

    // to_chars never looks at the C locale, which Qt sets from the environment.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) {
        const QByteArray text = QByteArray::number(value, 'f', decimals);
        for (qsizetype i = text.size(); i < width; ++i)
            out.append(' ');
        out.append(text);
        return;
    }
    const char* begin = buffer;
    if (*begin == '-') {
        bool allZero = true;
        for (const char* p = begin + 1; p < end && allZero; ++p)
            allZero = *p == '0' || *p == '.';
        if (allZero)
            ++begin;
    }
    for (qsizetype i = end - begin; i < width; ++i)
        out.append(' ');
    out.append(begin, end - begin);
}

} // namespace

QString FormatFixed(double value, int decimals, int width)
{
    QByteArray text;
    AppendFixed(text, value, decimals, width);
    return QString::fromLatin1(text);
}

QString MeasurementHeaderLine1()
{
    return QStringLiteral("  SampleNo       Time     AccX     AccY     AccZ     Temp     Roll    Pitch   Vbat");
}

QString MeasurementHeaderLine2()
{
    return QStringLiteral("        []        [s]  [m/s^2]  [m/s^2]  [m/s^2]     [\u00B0C]    [deg]    [deg]    [V]");
}

void AppendMeasurementLine(QByteArray& out, const MeasurementSample& sample, double ts)
{
    char tick[16];
    const auto [tickEnd, error] = std::to_chars(tick, tick + sizeof tick, sample.Tick);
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

SamplePeriodEstimate EstimateSamplePeriod(const kelvane::platform::LoggerTimeStamp& start,
                                          const kelvane::platform::LoggerTimeStamp& stop, std::uint32_t sampleCount,
                                          const QTimeZone& zone)
{
    SamplePeriodEstimate estimate{DefaultSamplePeriod, {}};
    if (stop.year == 0 || start.year == 0 || sampleCount <= 100)
        return estimate;
    // The stamps are the PC's local times: across a daylight-saving change their wall-clock
    // difference is an hour off, so they are compared as instants.
    const auto seconds = SecondsBetweenStamps(start, stop, &estimate.LogLines, zone);
    if (!seconds) {
        estimate.LogLines << QStringLiteral("Invalid start or stop time stamp; Ts set at default value : 0.08 [s]");
        return estimate;
    }
    const double ts = *seconds / sampleCount;
    estimate.LogLines << QStringLiteral("Ts calculated at : ") + FormatFixed(ts, 4, 6) + QStringLiteral(" [s]");
    if (ts < 1.0 / 15 || ts > 0.1) {
        estimate.LogLines << QStringLiteral("Ts out of bounds; set at default value : 0.08 [s]");
        return estimate;
    }
    estimate.Ts = ts;
    return estimate;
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
    return {info.size() > 0 ? Verdict::HoldsData : Verdict::Fresh, {}};
}

} // namespace Brevix_API
