#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

#include "RecordDecoder.h"

namespace Brevix_API {

/// The memory image held by a raw dump (the RawData.txt format of the "Download RAW" item).
struct RawDumpContents
{
    QByteArray memory;    ///< the dumped bytes, from the first byte of the memory
    bool complete = true; ///< whole blocks and the closing empty line are there
    QString problem;      ///< why the dump is not complete (empty when it is)
};

/// Parses dump text: lines of up to 16 bytes, each byte as two hexadecimal digits followed by a
/// blank; CR LF or LF line ends; empty lines are skipped. False with a message naming the line
/// when the text is not a dump (a token that is no byte, more than 16 bytes on a line, no byte
/// at all, more than the 8 MiB memory). A dump cut short is read: `complete` is then false.
/// Every line but the last holds 16 bytes in a dump the program wrote: a shorter one with
/// bytes behind it is damage, and only the bytes in front of it are read (`complete` false).
/// A dump that ends with its closing empty line but holds no whole number of blocks lost or
/// gained bytes at a place nobody can tell, and is refused.
bool ParseRawDump(const QByteArray& text, RawDumpContents& out, QString* error);

/// The same for a file; also fails when it cannot be read or is far too large to be a dump.
bool ReadRawDumpFile(const QString& path, RawDumpContents& out, QString* error);

/// Decodes a memory image as a rescue download decodes the logger's memory: from its first
/// byte until erased memory (a wholly erased block, or an erased record). Calls `deliver`
/// with each sample the download delivers (a record cut off by erased memory is none); stops
/// early when `deliver` returns false. Returns why the decoding ended: EndOfData at erased
/// memory, EndOfRecording at the end of the whole 8 MiB memory, NoReply when the image ends
/// before either (what follows it was never read, so the recording may go on there).
DownloadEnd DecodeMemory(const QByteArray& memory, const Calibration& calibration,
                         const std::function<bool(const DecodedSample&)>& deliver);

} // namespace Brevix_API
