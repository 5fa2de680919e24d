#include "AdapterNotice.h"

#include <QFileInfo>

#include "AdapterLatency.h"

namespace Brevix_API {

QString AdapterLatencyText(const QString& portName, int latencyMs)
{
    // Each block's reply ends in a packet that is not full, so every block waits for the
    // timer once on top of its wire time.
    const double ratio = (BlockExchangeWireMs + latencyMs) / BlockExchangeWireMs;
    const double fullMinutes = MemoryBlocks * (BlockExchangeWireMs + latencyMs) / 60000.0;
    const double wireMinutes = MemoryBlocks * BlockExchangeWireMs / 60000.0;
    return QStringLiteral("The USB-serial adapter on %1 holds short replies back for %2 ms (its latency timer): "
                          "a download takes about %3 times as long as the line allows, 8 MiB about %4 minutes "
                          "instead of %5. A udev rule that sets the timer to 1 ms mends this; the manual shows one "
                          "under \"Slow downloads on a USB-serial adapter\".")
        .arg(QFileInfo(portName).fileName())
        .arg(latencyMs)
        .arg(ratio, 0, 'f', 1)
        .arg(qRound(fullMinutes))
        .arg(qRound(wireMinutes));
}

QString AdapterLatencyNotice(const QString& portName, const QString& sysRoot)
{
    const auto latency = kelvane::platform::ReadLatencyTimerMs(portName, sysRoot);
    if (!latency || *latency <= kelvane::platform::LatencyTimerGoodMs)
        return {};
    return AdapterLatencyText(portName, *latency);
}

} // namespace Brevix_API
