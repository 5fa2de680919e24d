#pragma once

#include <chrono>
#include <cstdint>

#include <QByteArray>
#include <QSerialPort>
#include <QString>

namespace kelvane::platform {

/// One byte line to a device: a serial port in the program, an in-memory line in tests and
/// fuzzing. Every operation blocks until it is done or its time-out has run out, without
/// needing an event loop. Time-outs are not errors of the line.
class ByteLine
{
public:
    virtual ~ByteLine() = default;

    /// Opens the line by name. On failure lastError() says why.
    virtual bool open(const QString& name) = 0;
    /// Baud rate, 8 data bits, no parity, 1 stop bit, no flow control of either kind.
    virtual bool configure(std::int32_t baud) = 0;
    /// Upper bound of bytes buffered on our side of the line.
    virtual bool setReceiveBufferSize(std::int64_t bytes) = 0;
    /// Discards everything pending in both directions, in the driver and in our own buffer.
    virtual void purge() = 0;
    /// Discards every received byte not yet read (in the driver and in our own buffer).
    virtual void discardInput() = 0;
    /// May fail on lines without modem lines (pseudo-terminals); that is not an error.
    virtual bool setDtr(bool on) = 0;
    /// Writes all bytes; returns how many were handed over.
    virtual std::int64_t send(const char* data, std::int64_t count) = 0;
    /// Reads up to `count` bytes. The time-out restarts whenever data arrives; returns the
    /// number of bytes read, 0 when nothing came within `timeoutMs`. Returns at once (with
    /// what is buffered) on a broken line.
    virtual std::int64_t receive(char* buffer, std::int64_t count, int timeoutMs) = 0;
    /// Bytes ready to be read, including those still in the driver.
    virtual std::int64_t waitingBytes() = 0;
    virtual void close() = 0;
    /// Lets `ms` milliseconds pass on a line that keeps its own clock, instead of a real wait.
    /// False (the default, and for real ports): the caller waits itself.
    virtual bool passTime(int /*ms*/) { return false; }

    virtual bool isOpen() const = 0;
    /// True once the other end has gone away; cleared only by closing or reopening.
    virtual bool isBroken() const = 0;
    /// The last error that was not a time-out (NoError after a clean open).
    virtual QSerialPort::SerialPortError lastError() const = 0;
    virtual QString lastErrorString() const = 0;
    virtual QString name() const = 0;
    /// The line's own clock, which deadlines spanning several reads are measured on: the
    /// steady clock for a real port, the virtual clock of an in-memory line.
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

} // namespace kelvane::platform
