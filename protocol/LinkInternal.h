#pragma once

// Shared by the protocol's own sources only; not part of Brevix_API.h.

#include <cstdint>

#include <QByteArray>
#include <QString>

namespace Brevix_API {

class TVeltraComm;

/// LoggerPort while PortOpen is set, else null.
TVeltraComm* ActivePort();

/// Records why the exchange under way failed (LastFailureReason), or that it did not.
void NoteFailure(const QString& reason);
void ClearFailure();

inline std::uint8_t ByteAt(const QByteArray& bytes, qsizetype i)
{
    return static_cast<std::uint8_t>(bytes.at(i));
}

inline std::int16_t ReadLe16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<std::int16_t>(ByteAt(bytes, at) | (ByteAt(bytes, at + 1) << 8));
}

inline std::int32_t ReadLe32(const QByteArray& bytes, qsizetype at)
{
    const std::uint32_t v = static_cast<std::uint32_t>(ByteAt(bytes, at))
                            | static_cast<std::uint32_t>(ByteAt(bytes, at + 1)) << 8
                            | static_cast<std::uint32_t>(ByteAt(bytes, at + 2)) << 16
                            | static_cast<std::uint32_t>(ByteAt(bytes, at + 3)) << 24;
    return static_cast<std::int32_t>(v);
}

inline void AppendLe16(QByteArray& bytes, std::uint16_t value)
{
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>(value >> 8));
}

inline void AppendLe32(QByteArray& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(static_cast<char>((value >> shift) & 0xFF));
}

} // namespace Brevix_API
