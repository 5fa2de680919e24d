#include "SerialPortLine.h"

#include <algorithm>
#include <optional>

#ifdef __linux__
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace kelvane::platform {

namespace {

/// Asks the driver to hand over received bytes at once instead of batching them (USB-serial
/// adapters otherwise hold single bytes for up to 16 ms). Returns the flags the port had before,
/// so that closing can leave the adapter as it was found; nullopt where the port has no such
/// setting (pseudo-terminals, other systems) or nothing was changed.
std::optional<int> RequestLowLatency([[maybe_unused]] QSerialPort& port)
{
#ifdef __linux__
    const int fd = static_cast<int>(port.handle());
    if (fd < 0)
        return std::nullopt;
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return std::nullopt;
    if (info.flags & ASYNC_LOW_LATENCY)
        return std::nullopt;
    const int before = info.flags;
    info.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &info) != 0)
        return std::nullopt;
    return before;
#else
    return std::nullopt;
#endif
}

/// Puts back the low-latency flag as RequestLowLatency found it. Everything else the driver
/// holds now (another program may have set a speed meanwhile) stays as it is.
void RestoreLowLatency([[maybe_unused]] QSerialPort& port, [[maybe_unused]] int flagsBefore)
{
#ifdef __linux__
    const int fd = static_cast<int>(port.handle());
    if (fd < 0)
        return;
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return;
    info.flags = (info.flags & ~ASYNC_LOW_LATENCY) | (flagsBefore & ASYNC_LOW_LATENCY);
    (void)::ioctl(fd, TIOCSSERIAL, &info);
#endif
}

constexpr int WriteTimeoutMs = 1000;

} // namespace

SerialPortLine::SerialPortLine() = default;

SerialPortLine::~SerialPortLine()
{
    close();
}

bool SerialPortLine::open(const QString& name)
{
    close();
    m_port = std::make_unique<QSerialPort>();
    m_port->setPortName(name);
    m_broken = false;
    m_lastError = QSerialPort::NoError;
    m_lastErrorString.clear();
    if (!m_port->open(QIODevice::ReadWrite)) {
        m_lastError = m_port->error();
        m_lastErrorString = m_port->errorString();
        if (m_lastError == QSerialPort::NoError)
            m_lastError = QSerialPort::OpenError;
        m_port->clearError();
        return false;
    }
    m_flagsBeforeLowLatency = RequestLowLatency(*m_port);
    return true;
}

bool SerialPortLine::configure(std::int32_t baud)
{
    if (!isOpen())
        return false;
    const bool ok = m_port->setBaudRate(baud) && m_port->setDataBits(QSerialPort::Data8)
                    && m_port->setParity(QSerialPort::NoParity) && m_port->setStopBits(QSerialPort::OneStop)
                    && m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        m_lastError = m_port->error() == QSerialPort::NoError ? QSerialPort::UnsupportedOperationError : m_port->error();
        m_lastErrorString = m_port->errorString();
        m_port->clearError();
    }
    return ok;
}

bool SerialPortLine::setReceiveBufferSize(std::int64_t bytes)
{
    if (!m_port)
        return false;
    m_port->setReadBufferSize(bytes);
    return true;
}

void SerialPortLine::purge()
{
    if (!isOpen())
        return;
    m_port->clear(QSerialPort::AllDirections);
    // What Qt had already taken from the driver is ours to drop as well.
    m_port->skip(m_port->bytesAvailable());
    m_port->clearError();
}

void SerialPortLine::discardInput()
{
    if (!isOpen())
        return;
    m_port->clear(QSerialPort::Input);
    m_port->skip(m_port->bytesAvailable());
    m_port->clearError();
}

bool SerialPortLine::setDtr(bool on)
{
    if (!isOpen())
        return false;
    const bool ok = m_port->setDataTerminalReady(on);
    if (!ok)
        m_port->clearError();
    return ok;
}

std::int64_t SerialPortLine::send(const char* data, std::int64_t count)
{
    if (!isOpen() || count <= 0)
        return 0;
    const qint64 written = m_port->write(data, count);
    if (written < 0) {
        noteError();
        return 0;
    }
    while (m_port->bytesToWrite() > 0) {
        if (!m_port->waitForBytesWritten(WriteTimeoutMs)) {
            noteError();
            break;
        }
    }
    return written;
}

std::int64_t SerialPortLine::receive(char* buffer, std::int64_t count, int timeoutMs)
{
    if (!isOpen() || count <= 0)
        return 0;
    std::int64_t got = 0;
    while (got < count) {
        if (m_port->bytesAvailable() > 0) {
            const qint64 n = m_port->read(buffer + got, count - got);
            if (n <= 0)
                break;
            got += n;
            continue;
        }
        // A hung-up port answers every wait at once; there is nothing more to come.
        if (m_broken)
            break;
        if (!m_port->waitForReadyRead(std::max(timeoutMs, 0))) {
            noteError();
            break;
        }
    }
    return got;
}

std::int64_t SerialPortLine::waitingBytes()
{
    if (!isOpen())
        return 0;
    // Qt only sees what the driver holds after it has polled the descriptor.
    if (!m_broken && !m_port->waitForReadyRead(0))
        noteError();
    return m_port->bytesAvailable();
}

void SerialPortLine::close()
{
    if (m_port) {
        if (m_port->isOpen()) {
            if (m_flagsBeforeLowLatency)
                RestoreLowLatency(*m_port, *m_flagsBeforeLowLatency);
            m_port->close();
        }
        m_port.reset();
    }
    m_flagsBeforeLowLatency.reset();
    m_broken = false;
}

bool SerialPortLine::isOpen() const
{
    return m_port && m_port->isOpen();
}

QString SerialPortLine::name() const
{
    return m_port ? m_port->portName() : QString();
}

void SerialPortLine::noteError()
{
    const QSerialPort::SerialPortError error = m_port->error();
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::UnsupportedOperationError: break;
    // A hung-up pseudo-terminal reports ReadError, an unplugged adapter ResourceError; after
    // either, every wait fails at once and nothing more will come.
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    case QSerialPort::DeviceNotFoundError: m_broken = true; [[fallthrough]];
    default:
        m_lastError = error;
        m_lastErrorString = m_port->errorString();
        break;
    }
    m_port->clearError();
}

} // namespace kelvane::platform
