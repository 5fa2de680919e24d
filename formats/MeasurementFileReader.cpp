#include "MeasurementFileReader.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <QFile>

namespace Brevix_API {

namespace {

constexpr qsizetype ReadChunk = 1 << 20;
// Far above the 82 characters of a line written with the widest values.
constexpr qsizetype LongestLine = 1024;
constexpr int TickWidth = 10;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool parseNumber(const char*& p, const char* end, double& value)
{
    while (p < end && isBlank(*p))
        ++p;
    if (p == end)
        return false;
    const auto [next, error] = std::from_chars(p, end, value, std::chars_format::fixed);
    if (error != std::errc() || next == p || !std::isfinite(value))
        return false;
    // A number must end at a blank or at the end of the line ("1.5x" is no number).
    if (next < end && !isBlank(*next))
        return false;
    p = next;
    return true;
}

QString notOurFile(const QString& why)
{
    return QStringLiteral("This is not a measurement file written by Kelvane: %1.").arg(why);
}

/// The header lines as bytes; the second also as a Windows-1252/Latin-1 editor would have saved
/// it (the degree sign as the single byte B0).
struct Header
{
    QByteArray line1 = MeasurementHeaderLine1().toUtf8();
    QByteArray line2 = MeasurementHeaderLine2().toUtf8();
    QByteArray line2Latin1 = MeasurementHeaderLine2().toLatin1();
};

} // namespace

bool ParseMeasurementLine(const char* begin, const char* end, MeasurementSample& sample, double& time)
{
    // The sample number always fits its 10 characters. A wide time follows it after a blank,
    // but older files wrote one without, so the first field is cut by position.
    if (end - begin < TickWidth + 1)
        return false;
    const char* p = begin;
    const char* tickEnd = begin + TickWidth;
    while (p < tickEnd && *p == ' ')
        ++p;
    if (p == tickEnd)
        return false;
    std::uint32_t tick = 0;
    const auto [next, error] = std::from_chars(p, tickEnd, tick);
    if (error != std::errc() || next != tickEnd)
        return false;

    p = tickEnd;
    double values[8];
    for (double& value : values) {
        if (!parseNumber(p, end, value))
            return false;
    }
    while (p < end && isBlank(*p))
        ++p;
    if (p != end)
        return false;
    sample = MeasurementSample{tick, values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
    time = values[0];
    return true;
}

bool ReadMeasurementFile(QIODevice& in, SampleTable& samples, QString* error)
{
    samples.clear();
    const auto fail = [&](const QString& message) {
        samples.clear();
        if (error)
            *error = message;
        return false;
    };

    const Header header;
    QByteArray buffer;
    qsizetype lineNumber = 0;
    bool atEnd = false;
    qsizetype start = 0;
    for (;;) {
        // Next line: [start, newline) of the buffer, reading more when it holds no line end.
        const char* data = buffer.constData();
        const void* found = start < buffer.size() ? std::memchr(data + start, '\n', buffer.size() - start) : nullptr;
        if (!found && !atEnd) {
            if (buffer.size() - start > LongestLine)
                return fail(lineNumber < 2 ? notOurFile(QStringLiteral("its first lines are not the measurement "
                                                                       "header"))
                                           : QStringLiteral("Line %1 is too long for a sample line.").arg(lineNumber + 1));
            buffer.remove(0, start);
            start = 0;
            const QByteArray more = in.read(ReadChunk);
            if (more.isEmpty()) {
                if (const auto* file = qobject_cast<const QFileDevice*>(&in);
                    file && file->error() != QFileDevice::NoError) {
                    return fail(QStringLiteral("Cannot read the file: %1").arg(file->errorString()));
                }
                atEnd = true;
            }
            buffer.append(more);
            continue;
        }
        if (!found && start >= buffer.size())
            break; // every line read
        const bool complete = found != nullptr;
        const char* lineBegin = data + start;
        const char* lineEnd = complete ? static_cast<const char*>(found) : data + buffer.size();
        start = (lineEnd - data) + (complete ? 1 : 0);
        const char* contentEnd = lineEnd;
        if (contentEnd > lineBegin && contentEnd[-1] == '\r')
            --contentEnd;
        ++lineNumber;
        const QByteArrayView line(lineBegin, contentEnd - lineBegin);

        if (lineNumber == 1) {
            if (line != header.line1)
                return fail(notOurFile(QStringLiteral("its first line is not the measurement header")));
            continue;
        }
        if (lineNumber == 2) {
            if (line != header.line2 && line != header.line2Latin1)
                return fail(notOurFile(QStringLiteral("its second line is not the line of units")));
            continue;
        }
        if (line.isEmpty())
            continue;
        MeasurementSample sample;
        double time = 0.0;
        if (!ParseMeasurementLine(lineBegin, contentEnd, sample, time)) {
            if (!complete)
                return fail(QStringLiteral("Line %1 is incomplete: the file ends in the middle of a sample line "
                                           "(it may have been cut short).")
                                .arg(lineNumber));
            return fail(QStringLiteral("Line %1 is not a sample line: it must hold the sample number, the time and "
                                       "seven values (AccX, AccY, AccZ, Temp, Roll, Pitch, Vbat) in the columns "
                                       "of the header.")
                            .arg(lineNumber));
        }
        samples.append(sample, time);
    }
    if (lineNumber == 0)
        return fail(notOurFile(QStringLiteral("it is empty")));
    if (lineNumber == 1)
        return fail(notOurFile(QStringLiteral("it ends after its first line")));
    if (error)
        error->clear();
    return true;
}

bool ReadMeasurementFile(const QString& path, SampleTable& samples, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        samples.clear();
        if (error)
            *error = QStringLiteral("Cannot open the file: %1").arg(file.errorString());
        return false;
    }
    return ReadMeasurementFile(file, samples, error);
}

} // namespace Brevix_API
