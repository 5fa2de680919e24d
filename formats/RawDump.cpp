/*
 * Turns memory blocks into hex text and drives a whole dump. RunRawDump() reads, formats and
 * writes one block at a time, and asks RawDumpContinues() after each whether to go on. A failed
 * read or block write returns at once with the result so far, so the closing line is reached only
 * through that stop rule.
 */
#include "RawDump.h"

namespace Brevix_API {

QByteArray FormatRawDumpBlock(const QByteArray& block)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(block.size() * 3 + (block.size() / 16 + 1) * 2);
    for (qsizetype i = 0; i < block.size(); ++i) {
        const auto byte = static_cast<unsigned char>(block.at(i));
        text.append(Hex[byte >> 4]);
        text.append(Hex[byte & 0x0F]);
        text.append(' ');
        // Ends a line after 16 bytes or at the block's end: 20 bytes give lines of 16 and 4, and
        // 16 bytes get a single line end.
        if (i % 16 == 15 || i + 1 == block.size())
            text.append("\r\n");
    }
    return text;
}

QByteArray RawDumpTrailer()
{
    return QByteArrayLiteral("\r\n");
}

bool RawDumpContinues(int blocksWritten, const QByteArray& block)
{
    if (blocksWritten >= RawDumpMaximumBlocks)
        return false;
    if (blocksWritten < RawDumpMinimumBlocks)
        return true;
    // The download's rule for erased memory: records may begin a block with 0xFF bytes.
    return !IsErasedBlock(block);
}

RawDumpResult RunRawDump(QIODevice& out, const BlockReader& readBlock, const std::function<void()>& beforeEachBlock)
{
    RawDumpResult result;
    const auto write = [&](const QByteArray& bytes) {
        if (bytes.isEmpty() || out.write(bytes) == bytes.size())
            return true;
        result.WriteOk = false;
        result.Error = out.errorString();
        return false;
    };
    std::uint8_t kind = 1;
    for (;;) {
        if (beforeEachBlock)
            beforeEachBlock();
        QByteArray block;
        const int read = readBlock(kind, block);
        kind = 0;
        if (read != 0) {
            // No closing line: the dump must not pass for one that reached erased memory.
            result.ReadCode = read;
            return result;
        }
        if (!write(FormatRawDumpBlock(block)))
            return result;
        ++result.Blocks;
        if (!RawDumpContinues(result.Blocks, block))
            break;
    }
    // The return value can be dropped: a failed write has already cleared WriteOk, so finished()
    // is false.
    write(RawDumpTrailer());
    return result;
}

} // namespace Brevix_API
