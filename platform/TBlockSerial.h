#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include "ByteLine.h"

namespace kelvane::platform {

/// A blocking serial port: every operation returns when it is done or its time-out has run out,
/// without needing an event loop. Time-outs are not errors of the port; a port whose other end
/// went away (adapter unplugged, pseudo-terminal closed) is reported by isBroken() and stays
/// open until the owner closes it.
///
/// The bytes travel over a ByteLine: a real serial port, or an in-memory line when a
/// MemoryLine peer is attached under the name being opened (tests, fuzzing).
class TBlockSerial
{
public:
    TBlockSerial();
    virtual ~TBlockSerial();
    TBlockSerial(const TBlockSerial&) = delete;
    TBlockSerial& operator=(const TBlockSerial&) = delete;

    /// Opens the port by name ("/dev/ttyUSB0", "ttyUSB0", "COM3"). On failure lastError() says why.
    bool openPort(const QString& name);
    /// Baud rate, 8 data bits, no parity, 1 stop bit, no flow control of either kind.
    bool configure(std::int32_t baud);
    /// Upper bound of bytes buffered on our side of the port.
    bool setReceiveBufferSize(std::int64_t bytes);
    /// Discards everything pending in both directions, in the driver and in our own buffer.
    void purge();
    /// Discards every received byte not yet read, in the driver and in our own buffer.
    void discardInput();
    /// Fails on ports without modem lines (pseudo-terminals); that is not an error of the port.
    bool setDtr(bool on);
    /// Writes all bytes; returns how many were handed to the driver.
    std::int64_t send(const char* data, std::int64_t count);
    std::int64_t send(const QByteArray& bytes) { return send(bytes.constData(), bytes.size()); }
    /// Reads up to `count` bytes. The time-out restarts whenever data arrives; returns the number
    /// of bytes read, 0 when nothing came within `timeoutMs`. Returns at once (with what is
    /// buffered) on a broken port.
    std::int64_t receive(char* buffer, std::int64_t count, int timeoutMs);
    /// Bytes ready to be read, including those still in the driver.
    std::int64_t waitingBytes();
    void closePort();

    bool isOpen() const;
    /// True once the other end has gone away; cleared only by closing or reopening.
    bool isBroken() const;
    /// The last error that was not a time-out (NoError after a clean open).
    QSerialPort::SerialPortError lastError() const;
    QString lastErrorString() const;
    QString portName() const;
    /// The line's clock (see ByteLine::now); the steady clock when no line is open.
    std::chrono::steady_clock::time_point now() const
    {
        return m_line ? m_line->now() : std::chrono::steady_clock::now();
    }

    /// The line in use (after openPort), or none.
    ByteLine* line() const { return m_line.get(); }

private:
    std::unique_ptr<ByteLine> m_line;
    QSerialPort::SerialPortError m_openError = QSerialPort::NoError;
    QString m_openErrorString;
};

} // namespace kelvane::platform
