#include "RawDumpReader.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <QFile>

#include "DownloadPipeline.h"
#include "ResultCodes.h"

namespace Brevix_API {

namespace {

constexpr qsizetype MemoryBytes = 0x800000;
constexpr qsizetype BlockBytes = 64;
constexpr qsizetype BytesPerLine = 16;
// A whole memory dumped takes some 26 MB of text; anything much larger is no dump.
constexpr qint64 LargestDumpFile = 64 * 1024 * 1024;

constexpr std::array<signed char, 256> HexTable = [] {
    std::array<signed char, 256> table{};
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<signed char>(10 + i);
        table['a' + i] = static_cast<signed char>(10 + i);
    }
    return table;
}();

QString tokenText(const char* begin, const char* end)
{
    QByteArray token(begin, std::min<qsizetype>(end - begin, 12));
    for (char& c : token) {
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
            c = '?';
    }
    return QString::fromLatin1(token);
}

/// Where the reading of a dump's lines stands.
struct DumpLines
{
    qsizetype lineNumber = 0;
    bool lastLineEmpty = false;
    bool endsWithLineEnd = true;
    // The program writes whole blocks, 16 bytes a line: a shorter line can only be the last
    // one of a file cut short. One with more lines behind it lost bytes that nobody can place,
    // so every byte from it on is in doubt.
    qsizetype shortLine = 0;
    qsizetype shortLineBytes = 0;
    qsizetype bytesBeforeShortLine = 0;
};

/// Appends the bytes of one line (`p` to `contentEnd`, without its line end) to `memory`: the
/// number of bytes, or -1 with the reason the text is no dump in `failure`. `lastLineCut`: the
/// line is the text's last and has no line end.
int ParseDumpLine(const char* p, const char* contentEnd, bool lastLineCut, qsizetype lineNumber, QByteArray& memory,
                  QString& failure)
{
    const auto failed = [&failure](const QString& message) {
        failure = message;
        return -1;
    };
    int bytesOnLine = 0;
    const char* q = p;
    for (;;) {
        while (q < contentEnd && (*q == ' ' || *q == '\t'))
            ++q;
        if (q == contentEnd)
            break;
        const char* tokenEnd = q;
        while (tokenEnd < contentEnd && *tokenEnd != ' ' && *tokenEnd != '\t')
            ++tokenEnd;
        const int high = tokenEnd - q == 2 ? HexTable[static_cast<unsigned char>(q[0])] : -1;
        const int low = tokenEnd - q == 2 ? HexTable[static_cast<unsigned char>(q[1])] : -1;
        if (high < 0 || low < 0) {
            // The last line of a dump cut short may end in half a byte.
            if (lastLineCut && tokenEnd == contentEnd && tokenEnd - q == 1
                && HexTable[static_cast<unsigned char>(q[0])] >= 0)
                break;
            return failed(QStringLiteral("Line %1: \"%2\" is not a byte written as two hexadecimal digits; this "
                                         "is not a raw memory dump (the RawData.txt format).")
                              .arg(lineNumber)
                              .arg(tokenText(q, tokenEnd)));
        }
        if (++bytesOnLine > BytesPerLine)
            return failed(QStringLiteral("Line %1 holds more than 16 bytes; this is not a raw memory dump (the "
                                         "RawData.txt format).")
                              .arg(lineNumber));
        if (memory.size() >= MemoryBytes)
            return failed(QStringLiteral("Line %1 goes beyond the 8 MiB of the logger's memory; this is not a raw "
                                         "memory dump.")
                              .arg(lineNumber));
        memory.append(static_cast<char>(high << 4 | low));
        q = tokenEnd;
    }
    return bytesOnLine;
}

/// A line with bytes behind a short one: the dump is read up to the short line and is not
/// complete. False, with the reason in `failure`, when that leaves no byte.
bool CutAtShortLine(const DumpLines& parse, RawDumpContents& out, QString& failure)
{
    // Only the bytes in front of the damaged line are known to be where they belong.
    out.memory.truncate(parse.bytesBeforeShortLine);
    out.complete = false;
    out.problem = QStringLiteral("line %1 holds %2 bytes where 16 were expected: the dump is damaged there "
                                 "and is read up to the line before it")
                      .arg(parse.shortLine)
                      .arg(parse.shortLineBytes);
    if (out.memory.isEmpty()) {
        failure = QStringLiteral("Line %1 holds %2 bytes where 16 were expected: the dump is damaged "
                                 "before its first whole line.")
                      .arg(parse.shortLine)
                      .arg(parse.shortLineBytes);
        return false;
    }
    return true;
}

/// The checks once every line is read: a dump without bytes, or one closed without whole blocks,
/// is none (false, the reason in `failure`); one cut short is read but not complete.
bool FinishDump(const DumpLines& parse, RawDumpContents& out, QString& failure)
{
    if (out.memory.isEmpty()) {
        failure = QStringLiteral("The file holds no byte of a memory dump.");
        return false;
    }

    const bool closed = parse.lastLineEmpty && parse.endsWithLineEnd;
    if (closed && out.memory.size() % BlockBytes != 0) {
        // A dump is closed only after whole blocks were written: bytes went missing (or came
        // in) somewhere inside it, and where cannot be told, so no decoding of it is sure.
        failure = QStringLiteral("The dump holds %1 bytes, not whole blocks of 64, though it ends with its closing "
                                 "empty line: bytes are missing or extra inside it, and where cannot be told.")
                      .arg(out.memory.size());
        return false;
    }
    if (out.memory.size() % BlockBytes != 0) {
        out.complete = false;
        out.problem = QStringLiteral("the dump is cut short: its last block is incomplete");
    } else if (!parse.lastLineEmpty || !parse.endsWithLineEnd) {
        out.complete = false;
        out.problem = QStringLiteral("the dump is cut short: it does not end with its closing empty line");
    }
    return true;
}

} // namespace

bool ParseRawDump(const QByteArray& text, RawDumpContents& out, QString* error)
{
    out = RawDumpContents{};
    const auto fail = [&](const QString& message) {
        out = RawDumpContents{};
        if (error)
            *error = message;
        return false;
    };
    out.memory.reserve(std::min<qsizetype>(text.size() / 3 + 16, MemoryBytes));

    const char* p = text.constData();
    const char* const end = p + text.size();
    DumpLines parse;
    QString failure;
    while (p < end) {
        ++parse.lineNumber;
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', end - p));
        parse.endsWithLineEnd = lineEnd != nullptr;
        if (!lineEnd)
            lineEnd = end;
        const char* contentEnd = lineEnd;
        if (contentEnd > p && contentEnd[-1] == '\r')
            --contentEnd;
        const int bytesOnLine = ParseDumpLine(p, contentEnd, !parse.endsWithLineEnd, parse.lineNumber, out.memory,
                                              failure);
        if (bytesOnLine < 0)
            return fail(failure);
        if (parse.shortLine > 0 && bytesOnLine > 0) {
            if (!CutAtShortLine(parse, out, failure))
                return fail(failure);
            if (error)
                error->clear();
            return true;
        }
        if (bytesOnLine > 0 && bytesOnLine < BytesPerLine && parse.shortLine == 0) {
            parse.shortLine = parse.lineNumber;
            parse.shortLineBytes = bytesOnLine;
            parse.bytesBeforeShortLine = out.memory.size() - bytesOnLine;
        }
        parse.lastLineEmpty = bytesOnLine == 0 && contentEnd == p;
        p = lineEnd < end ? lineEnd + 1 : end;
    }
    if (!FinishDump(parse, out, failure))
        return fail(failure);
    if (error)
        error->clear();
    return true;
}

bool ReadRawDumpFile(const QString& path, RawDumpContents& out, QString* error)
{
    out = RawDumpContents{};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot open the file: %1").arg(file.errorString());
        return false;
    }
    if (file.size() > LargestDumpFile) {
        if (error)
            *error = QStringLiteral("The file is too large to be a raw memory dump (%1 bytes).").arg(file.size());
        return false;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("Cannot read the file: %1").arg(file.errorString());
        return false;
    }
    return ParseRawDump(text, out, error);
}

DownloadEnd DecodeMemory(const QByteArray& memory, const Calibration& calibration,
                         const std::function<bool(const DecodedSample&)>& deliver)
{
    // Past the image nothing is known: a record that reaches beyond it ends the decoding as a
    // block that did not come, never as erased memory.
    qsizetype position = 0;
    const BlockReader dumped = [&memory, &position](std::uint8_t kind, QByteArray& block) {
        if (kind == 1)
            position = 0;
        if (position >= memory.size())
            return static_cast<int>(Result::NoData);
        block = memory.mid(position, BlockBytes);
        position += BlockBytes;
        return static_cast<int>(Result::Ok);
    };
    DownloadState state;
    RecordDecoder decoder(state, dumped);
    decoder.begin(0, true);
    if (decoder.takeFormatByte() != 0)
        return state.EndReason;

    // The record that uses up the whole memory is written with what it carried, one reaching
    // into erased memory is no sample: as a download decides.
    DecodedSample sample;
    for (;;) {
        bool taken = false;
        const int r = DecodeNextSample([&](DecodedSample& call) { return decoder.next(calibration, call); }, state,
                                       sample, taken);
        if (taken && deliver && !deliver(sample))
            break;
        if (r <= 0)
            break;
    }
    return state.EndReason;
}

} // namespace Brevix_API
