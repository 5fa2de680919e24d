#pragma once

#include <QString>

namespace Brevix_API {

/// Wire time of one block exchange at 115200 baud, the floor a download cannot go below: the
/// 0x00 byte and the 5-byte request out, the 68-byte reply in, 10 bits a byte, and the 2 ms
/// pause before each frame.
inline constexpr double BlockExchangeWireMs = (6 + 68) * 10 * 1000.0 / 115200 + 2.0;

/// Blocks of the whole 8 MiB memory.
inline constexpr int MemoryBlocks = 8 * 1024 * 1024 / 64;

/// The log line for an adapter that holds each block's reply back for `latencyMs`: what the
/// timer is, what it costs a download, and the remedy.
QString AdapterLatencyText(const QString& portName, int latencyMs);

/// After a connection: AdapterLatencyText when the port's USB-serial adapter has a latency
/// timer above what a download can bear; empty for every other port.
QString AdapterLatencyNotice(const QString& portName, const QString& sysRoot = QStringLiteral("/sys"));

} // namespace Brevix_API
