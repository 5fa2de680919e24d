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

namespace {

/// The lines of a device one at a time, read in chunks: a line's bytes stay valid until the
/// next call.
class LineReader
{
public:
    enum class Next
    {
        Line,   ///< a line was read
        End,    ///< every line has been read
        Failed, ///< a line too long for the file, or the device failed
    };

    explicit LineReader(QIODevice& in)
        : m_in(in)
    {
    }

    /// The line after line `lineNumber`: its content (without CR LF or LF) from `lineBegin` to
    /// `contentEnd`; `complete` is false for a last line without a line end. On Failed, the
    /// message for the user is in `failure`.
    Next next(qsizetype lineNumber, const char*& lineBegin, const char*& contentEnd, bool& complete, QString& failure)
    {
        const auto fail = [&failure](const QString& message) {
            failure = message;
            return Next::Failed;
        };
        for (;;) {
            // Next line: [start, newline) of the buffer, reading more when it holds no line end.
            const char* data = m_buffer.constData();
            const void* found = m_start < m_buffer.size() ? std::memchr(data + m_start, '\n', m_buffer.size() - m_start)
                                                          : nullptr;
            if (!found && !m_atEnd) {
                if (m_buffer.size() - m_start > LongestLine)
                    return fail(lineNumber < 2
                                    ? notOurFile(QStringLiteral("its first lines are not the measurement "
                                                                "header"))
                                    : QStringLiteral("Line %1 is too long for a sample line.").arg(lineNumber + 1));
                m_buffer.remove(0, m_start);
                m_start = 0;
                const QByteArray more = m_in.read(ReadChunk);
                if (more.isEmpty()) {
                    if (const auto* file = qobject_cast<const QFileDevice*>(&m_in);
                        file && file->error() != QFileDevice::NoError) {
                        return fail(QStringLiteral("Cannot read the file: %1").arg(file->errorString()));
                    }
                    m_atEnd = true;
                }
                m_buffer.append(more);
                continue;
            }
            if (!found && m_start >= m_buffer.size())
                return Next::End; // every line read
            complete = found != nullptr;
            lineBegin = data + m_start;
            const char* lineEnd = complete ? static_cast<const char*>(found) : data + m_buffer.size();
            m_start = (lineEnd - data) + (complete ? 1 : 0);
            contentEnd = lineEnd;
            if (contentEnd > lineBegin && contentEnd[-1] == '\r')
                --contentEnd;
            return Next::Line;
        }
    }

private:
    QIODevice& m_in;
    QByteArray m_buffer;
    bool m_atEnd = false;
    qsizetype m_start = 0;
};

/// Takes line `lineNumber` of the file: the header lines are checked, empty lines skipped, and
/// a sample line goes to `samples`. False, with the message for the user in `failure`, when the
/// line is not what the file must hold there.
bool TakeLine(qsizetype lineNumber, const Header& header, const char* lineBegin, const char* contentEnd, bool complete,
              SampleTable& samples, QString& failure)
{
    const auto fail = [&failure](const QString& message) {
        failure = message;
        return false;
    };
    const QByteArrayView line(lineBegin, contentEnd - lineBegin);
    if (lineNumber == 1) {
        if (line != header.line1)
            return fail(notOurFile(QStringLiteral("its first line is not the measurement header")));
        return true;
    }
    if (lineNumber == 2) {
        if (line != header.line2 && line != header.line2Latin1)
            return fail(notOurFile(QStringLiteral("its second line is not the line of units")));
        return true;
    }
    if (line.isEmpty())
        return true;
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
    return true;
}

} // namespace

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
    LineReader reader(in);
    qsizetype lineNumber = 0;
    QString failure;
    for (;;) {
        const char* lineBegin = nullptr;
        const char* contentEnd = nullptr;
        bool complete = true;
        const LineReader::Next next = reader.next(lineNumber, lineBegin, contentEnd, complete, failure);
        if (next == LineReader::Next::Failed)
            return fail(failure);
        if (next == LineReader::Next::End)
            break;
        ++lineNumber;
        if (!TakeLine(lineNumber, header, lineBegin, contentEnd, complete, samples, failure))
            return fail(failure);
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
