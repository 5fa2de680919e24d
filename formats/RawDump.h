#pragma once

#include <functional>

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include "RecordDecoder.h"

namespace Brevix_API {

/// The dump always covers this many blocks (64 KiB) ...
inline constexpr int RawDumpMinimumBlocks = 1024;
/// ... and never more than the whole 8 MiB memory.
inline constexpr int RawDumpMaximumBlocks = 0x800000 / 64;

/// A block as dump lines: 16 bytes a line, each as two upper-case hex digits and a blank,
/// CR LF. A block shorter than 64 bytes gives the lines of the bytes it has (the last line
/// then shorter), an empty one nothing.
QByteArray FormatRawDumpBlock(const QByteArray& block);

/// The empty line that closes a finished dump. A dump that stopped on a failed read has none,
/// so that a reader can tell it from one that reached erased memory or the memory's end.
QByteArray RawDumpTrailer();

/// Whether the dump goes on after writing `block` as its `blocksWritten`-th block: always
/// below RawDumpMinimumBlocks; then until a wholly erased block (IsErasedBlock) or the whole
/// memory has been written.
bool RawDumpContinues(int blocksWritten, const QByteArray& block);

struct RawDumpResult
{
    int Blocks = 0;      ///< blocks written
    bool WriteOk = true; ///< false when writing to the output failed (the dump stopped there)
    QString Error;       ///< the output's error text when WriteOk is false
    int ReadCode = 0;    ///< the code of the read that failed and ended the dump; 0 when none did

    /// The dump reached erased memory or the memory's end and was written whole.
    [[nodiscard]] bool finished() const { return WriteOk && ReadCode == 0; }
};

/// Runs a dump: `beforeEachBlock` (may be empty; the window lets its event loop run there),
/// then `readBlock` with kind 1 for the first block and 0 for every later one; a failed read
/// (any non-zero result, a cancel included) ends the dump with nothing written for it and no
/// closing empty line. Writes the closing empty line only when the dump finished. Does not
/// close `out`.
RawDumpResult RunRawDump(QIODevice& out, const BlockReader& readBlock, const std::function<void()>& beforeEachBlock = {});

} // namespace Brevix_API
