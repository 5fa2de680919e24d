#pragma once

#include <memory>
#include <optional>

#include "ByteLine.h"

namespace kelvane::platform {

/// The byte line over a real serial port (QSerialPort), used without an event loop.
///
/// Measured on Qt 6.4: bytesAvailable() sees the driver's bytes only after a poll, every
/// time-out raises TimeoutError, a pseudo-terminal refuses DTR, and a port whose other end
/// went away answers every wait at once with ReadError/ResourceError while it stays open.
class SerialPortLine : public ByteLine
{
public:
    SerialPortLine();
    ~SerialPortLine() override;

    bool open(const QString& name) override;
    bool configure(std::int32_t baud) override;
    bool setReceiveBufferSize(std::int64_t bytes) override;
    void purge() override;
    void discardInput() override;
    bool setDtr(bool on) override;
    std::int64_t send(const char* data, std::int64_t count) override;
    std::int64_t receive(char* buffer, std::int64_t count, int timeoutMs) override;
    std::int64_t waitingBytes() override;
    void close() override;

    bool isOpen() const override;
    bool isBroken() const override { return m_broken; }
    QSerialPort::SerialPortError lastError() const override { return m_lastError; }
    QString lastErrorString() const override { return m_lastErrorString; }
    QString name() const override;

private:
    /// Sorts an error the port reported after a wait: time-outs and unsupported modem-line
    /// requests are forgotten, a lost device marks the line broken.
    void noteError();

    std::unique_ptr<QSerialPort> m_port;
    bool m_broken = false;
    std::optional<int> m_flagsBeforeLowLatency; ///< the driver's flags before open asked for low latency
    QSerialPort::SerialPortError m_lastError = QSerialPort::NoError;
    QString m_lastErrorString;
};

} // namespace kelvane::platform
