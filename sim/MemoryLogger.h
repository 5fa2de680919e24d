#pragma once

#include <QString>

#include "LoggerLine.h"
#include "MemoryLine.h"
#include "Scenarios.h"

namespace kelvane::sim {

/// The simulated logger at the far end of an in-memory line: no thread, no pseudo-terminal.
/// The program's bytes go straight to the device model and its replies come back at the
/// times the line options and faults give them, on the line's virtual clock, so a download
/// that would take seconds on a paced line takes milliseconds.
///
/// attach() makes a port name reach it: Brevix_API::OpenComPort (TBlockSerial) then opens an
/// in-memory line instead of a serial port.
class MemoryLogger : public kelvane::platform::LinePeer
{
public:
    explicit MemoryLogger(Scenario scenario = Scenario::Empty, std::uint64_t seed = 1);

    /// The whole line model: device, line options, faults, request log.
    LoggerLine& line() { return m_line; }
    LoggerDevice& device() { return m_line.device(); }
    void setFaults(const FaultOptions& faults) { m_line.setFaults(faults); }
    void setLine(const LineOptions& options) { m_line.setLine(options); }
    const std::vector<ReceivedRequest>& requests() const { return m_line.requests(); }

    /// Sends bytes now, unasked (a frame the logger should not have sent, noise).
    void inject(const QByteArray& bytes);
    /// Pulls the plug now.
    void hangUp() { m_hungUp = true; }
    bool isOpen() const { return m_open; }

    void written(const QByteArray& bytes, TimePoint now) override;
    QByteArray arrived(TimePoint now) override;
    std::optional<TimePoint> nextEvent(TimePoint now) const override;
    bool hungUp(TimePoint now) const override;
    void opened(TimePoint now) override;
    void closed(TimePoint now) override;

private:
    LoggerLine m_line;
    QByteArray m_injected;
    bool m_hungUp = false;
    bool m_open = false;
};

} // namespace kelvane::sim
