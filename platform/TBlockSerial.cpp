/*
 * Puts one blocking interface over two kinds of line, in-memory or real serial, and picks between
 * them each time a port is opened. All later calls go to the line held in m_line. With no line
 * they return false, 0 or an empty string, or do nothing, so settings such as the baud rate can
 * only be applied after a successful open.
 */
#include "TBlockSerial.h"

#include "MemoryLine.h"
#include "SerialPortLine.h"

namespace kelvane::platform {

TBlockSerial::TBlockSerial() = default;

TBlockSerial::~TBlockSerial()
{
    closePort();
}

bool TBlockSerial::openPort(const QString& name)
{
    // The old line goes first, so reopening the same port doesn't find it still held by this
    // object.
    closePort();
    if (MemoryLine::attached(name))
        m_line = std::make_unique<MemoryLine>();
    else
        m_line = std::make_unique<SerialPortLine>();
    if (m_line->open(name)) {
        m_openError = QSerialPort::NoError;
        m_openErrorString.clear();
        return true;
    }
    // The reason outlives the line, which is dropped: a port that did not open is no port.
    m_openError = m_line->lastError();
    m_openErrorString = m_line->lastErrorString();
    m_line.reset();
    return false;
}

bool TBlockSerial::configure(std::int32_t baud)
{
    return m_line && m_line->configure(baud);
}

bool TBlockSerial::setReceiveBufferSize(std::int64_t bytes)
{
    return m_line && m_line->setReceiveBufferSize(bytes);
}

void TBlockSerial::purge()
{
    if (m_line)
        m_line->purge();
}

void TBlockSerial::discardInput()
{
    if (m_line)
        m_line->discardInput();
}

bool TBlockSerial::setDtr(bool on)
{
    return m_line && m_line->setDtr(on);
}

std::int64_t TBlockSerial::send(const char* data, std::int64_t count)
{
    return m_line ? m_line->send(data, count) : 0;
}

std::int64_t TBlockSerial::receive(char* buffer, std::int64_t count, int timeoutMs)
{
    // Without a line this returns 0 at once, not after timeoutMs, so a polling loop gets no pause
    // from it.
    return m_line ? m_line->receive(buffer, count, timeoutMs) : 0;
}

std::int64_t TBlockSerial::waitingBytes()
{
    return m_line ? m_line->waitingBytes() : 0;
}

void TBlockSerial::closePort()
{
    if (m_line) {
        m_line->close();
        m_line.reset();
    }
}

bool TBlockSerial::isOpen() const
{
    return m_line && m_line->isOpen();
}

bool TBlockSerial::isBroken() const
{
    return m_line && m_line->isBroken();
}

QSerialPort::SerialPortError TBlockSerial::lastError() const
{
    // Once a line is closed its own errors are gone; what remains is the result of the last open.
    return m_line ? m_line->lastError() : m_openError;
}

QString TBlockSerial::lastErrorString() const
{
    return m_line ? m_line->lastErrorString() : m_openErrorString;
}

QString TBlockSerial::portName() const
{
    return m_line ? m_line->name() : QString();
}

} // namespace kelvane::platform
