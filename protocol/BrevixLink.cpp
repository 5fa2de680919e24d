#include "BrevixLink.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "Clock.h"
#include "LinkInternal.h"

namespace Brevix_API {

std::unique_ptr<TVeltraComm> LoggerPort;
ComPortName ComPort;
bool PortOpen = false;

namespace {

constexpr std::uint8_t Stx = 0xAA;
constexpr std::uint8_t Ack = 0xFE;
constexpr std::uint8_t Nack = 0xFF;

// A port closed while an exchange waits inside SendCommand (the event loop runs there) must
// outlive that exchange; it is kept here, closed, until no exchange is in its pause.
std::vector<std::unique_ptr<TVeltraComm>> RetiredPorts;
int PausedExchanges = 0;

void ReleasePort()
{
    if (LoggerPort) {
        LoggerPort->closePort();
        RetiredPorts.push_back(std::move(LoggerPort));
    }
    if (PausedExchanges == 0)
        RetiredPorts.clear();
}

void Diagnostic(const QString& line)
{
    std::cout << line.toStdString() << std::endl;
}

QString FailureReason;

// A reception that has to skip false starts (noise holding 0xAA, frames cut off) tries this
// many candidate frames before it gives up, so a line full of garbage cannot hold it for long.
constexpr int MaxCandidateFrames = 6;

// Bytes taken from the port in one go when they are already waiting.
constexpr std::int64_t MaxReadAhead = 4096;

} // namespace

void NoteFailure(const QString& reason)
{
    FailureReason = reason;
}

void ClearFailure()
{
    FailureReason.clear();
}

QString LastFailureReason()
{
    return FailureReason;
}

TVeltraComm* ActivePort()
{
    return PortOpen ? LoggerPort.get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Port

int OpenComPort(const QString& portName, std::int32_t baud)
{
    PortOpen = false;
    ReleasePort();
    LoggerPort = std::make_unique<TVeltraComm>();
    if (!LoggerPort->openPort(portName)) {
        ReleasePort();
        return -974;
    }
    if (!LoggerPort->configure(baud)) {
        ReleasePort();
        return -973;
    }
    LoggerPort->setReceiveBufferSize(65536);
    LoggerPort->purge();
    PortOpen = true;
    // Fails on pseudo-terminals, which have no modem lines; the link works without it.
    (void)LoggerPort->setDtr(true);
    return 0;
}

int CloseComPort()
{
    if (PortOpen) {
        PortOpen = false;
        ReleasePort();
    }
    return 0;
}

void PurgeComPort()
{
    if (TVeltraComm* port = ActivePort())
        port->Purge();
}

bool PortBroken()
{
    const TVeltraComm* port = ActivePort();
    return port && port->isBroken();
}

void DelayMs(int ms)
{
    // Timed on the monotonic clock to the microsecond: the millisecond tick counter alone
    // makes a 2 ms pause anything from just over 1 to 3 ms.
    using Clock = std::chrono::steady_clock;
    // A line with a clock of its own (the in-memory line of long test runs) takes the pause.
    if (LoggerPort && LoggerPort->line() && LoggerPort->line()->passTime(ms)) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        return;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    QCoreApplication* app = QCoreApplication::instance();
    const bool eventLoop = app && QThread::currentThread() == app->thread();
    if (eventLoop)
        QCoreApplication::processEvents();
    for (;;) {
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero())
            return;
        if (!eventLoop) {
            std::this_thread::sleep_for(remaining);
            continue;
        }
        // All but the last millisecond waits in the event loop (timers and input are served
        // there); a timer wakes late by up to about a millisecond, so the last one is spent
        // serving events as they come, and the pause ends on time. Yielding the processor
        // there could hand it away for a whole time slice.
        const auto sleepMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(remaining - std::chrono::milliseconds(1)).count();
        if (sleepMs >= 1) {
            QEventLoop loop;
            QTimer::singleShot(static_cast<int>(sleepMs), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            QCoreApplication::processEvents();
        }
    }
}

std::uint8_t CalcChecksum(const QByteArray& bytes)
{
    std::uint8_t sum = 0;
    for (const char c : bytes)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return sum;
}

// ---------------------------------------------------------------------------------------------
// Frames

bool TVeltraComm::Fill(int timeoutMs)
{
    if (m_aheadPos < m_ahead.size())
        return true;
    m_ahead.clear();
    m_aheadPos = 0;
    const std::int64_t waiting = std::min(waitingBytes(), MaxReadAhead);
    if (waiting > 0) {
        m_ahead.resize(static_cast<qsizetype>(waiting));
        const std::int64_t got = receive(m_ahead.data(), waiting, 0);
        m_ahead.resize(static_cast<qsizetype>(got));
        if (got > 0)
            return true;
    }
    char c = 0;
    if (receive(&c, 1, timeoutMs) != 1) {
        m_ahead.clear();
        return false;
    }
    m_ahead = QByteArray(1, c);
    return true;
}

void TVeltraComm::Unread(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    m_ahead = bytes + m_ahead.mid(m_aheadPos);
    m_aheadPos = 0;
}

bool TVeltraComm::ReadByte(std::uint8_t& byte, int timeoutMs)
{
    if (!Fill(timeoutMs))
        return false;
    byte = static_cast<std::uint8_t>(m_ahead.at(m_aheadPos++));
    return true;
}

void TVeltraComm::ReadBytes(QByteArray& data, int count, int timeoutMs)
{
    data.resize(std::max(count, 0));
    qsizetype got = 0;
    const qsizetype buffered = std::min<qsizetype>(m_ahead.size() - m_aheadPos, data.size());
    if (buffered > 0) {
        std::memcpy(data.data(), m_ahead.constData() + m_aheadPos, static_cast<std::size_t>(buffered));
        m_aheadPos += buffered;
        got = buffered;
    }
    if (got < data.size())
        got += static_cast<qsizetype>(receive(data.data() + got, data.size() - got, timeoutMs));
    data.resize(got);
}

std::int64_t TVeltraComm::WaitingBytes()
{
    return (m_ahead.size() - m_aheadPos) + waitingBytes();
}

void TVeltraComm::DiscardInput()
{
    m_ahead.clear();
    m_aheadPos = 0;
    discardInput();
}

void TVeltraComm::Purge()
{
    m_ahead.clear();
    m_aheadPos = 0;
    purge();
}

void TVeltraComm::SendCommand(std::uint8_t cmd, const QByteArray& data)
{
    QByteArray frame;
    frame.reserve(data.size() + 4);
    frame.append(static_cast<char>(Stx));
    frame.append(static_cast<char>(cmd));
    frame.append(static_cast<char>((data.size() + 4) & 0xFF));
    frame.append(data);
    frame.append(static_cast<char>(CalcChecksum(frame)));

    const char wake = 0;
    send(&wake, 1);

    {
        // The pause lets events through; no timer poll may start its own exchange in it.
        const ActivityGuard pause(Activity::Exchange);
        ++PausedExchanges;
        DelayMs(2);
        --PausedExchanges;
    }

    // Nothing received before the request can be its reply: a late reply to an exchange that
    // gave up, a frame nobody asked for, noise. Taking it would answer this request with
    // another one's data.
    DiscardInput();
    // Closed meanwhile (the event loop ran): the frame goes nowhere and the reply is missing.
    send(frame);
}

int TVeltraComm::GetResultCode(int timeOut)
{
    if (timeOut == 0)
        return 0;
    if (timeOut < 0)
        timeOut = 200;
    std::uint8_t byte = 0;
    do {
        if (!ReadByte(byte, timeOut))
            return -982;
    } while (byte != Stx);

    std::uint8_t cmd = 0;
    if (!ReadByte(cmd, 100))
        return -981;
    if (cmd != Ack && cmd != Nack)
        return -976;
    std::uint8_t len = 0;
    if (!ReadByte(len, 1000))
        return -979;
    if (len < 4 || len > 5)
        return -978;
    std::uint8_t error = 0;
    if (len == 5 && !ReadByte(error, 100))
        return -977;
    std::uint8_t checksum = 0;
    if (!ReadByte(checksum, 100))
        return -975;

    if (cmd == Ack)
        return 0;
    // A refusal must never read as success, not even when the logger gives no reason.
    if (error == 0)
        return RefusedWithoutCode;
    return -static_cast<int>(static_cast<std::int8_t>(error));
}

int TVeltraComm::GetResultString(std::uint8_t& cmd, QByteArray& data, int timeOut)
{
    cmd = 0;
    data.clear();
    if (timeOut == 0)
        return 0;
    if (timeOut < 0)
        timeOut = 1000;
    std::uint8_t byte = 0;
    do {
        if (!ReadByte(byte, timeOut))
            return -982;
    } while (byte != Stx);

    std::uint8_t replyCmd = 0;
    if (!ReadByte(replyCmd, 100))
        return -981;
    std::uint8_t len = 0;
    if (!ReadByte(len, 100))
        return -979;
    if (len < 4)
        return -978;
    QByteArray field;
    if (len > 4) {
        ReadBytes(field, len - 4, 1000);
        // A data field cut short is no reply: its tail was never received.
        if (field.size() != len - 4)
            return -977;
    }
    std::uint8_t checksum = 0;
    (void)ReadByte(checksum, 100);

    cmd = replyCmd;
    data = field;
    return 0;
}

int TVeltraComm::GetCheckedResultString(std::uint8_t& cmd, QByteArray& data, int timeOut)
{
    cmd = 0;
    data.clear();
    if (timeOut == 0)
        return 0;
    if (timeOut < 0)
        timeOut = 1000;
    int failure = -982;
    for (int candidate = 0; candidate < MaxCandidateFrames; ++candidate) {
        std::uint8_t byte = 0;
        do {
            if (!ReadByte(byte, timeOut))
                return failure;
        } while (byte != Stx);

        // Every byte behind this start byte goes back to the input when the candidate fails,
        // so the real frame is still found when a false start swallowed its beginning.
        QByteArray behind;
        std::uint8_t replyCmd = 0;
        if (!ReadByte(replyCmd, 100)) {
            failure = -981;
            continue;
        }
        behind.append(static_cast<char>(replyCmd));
        std::uint8_t len = 0;
        if (!ReadByte(len, 100)) {
            Unread(behind);
            failure = -979;
            continue;
        }
        behind.append(static_cast<char>(len));
        if (len < 4) {
            Unread(behind);
            failure = -978;
            continue;
        }
        QByteArray field;
        ReadBytes(field, len - 4, 1000);
        behind.append(field);
        if (field.size() != len - 4) {
            Unread(behind);
            failure = -977;
            continue;
        }
        std::uint8_t checksum = 0;
        if (!ReadByte(checksum, 100)) {
            Unread(behind);
            failure = -975;
            continue;
        }
        const std::uint8_t computed = CalcChecksum(QByteArray(1, static_cast<char>(Stx)) + behind);
        if (computed != checksum) {
            behind.append(static_cast<char>(checksum));
            Unread(behind);
            failure = -975;
            continue;
        }
        cmd = replyCmd;
        data = field;
        return 0;
    }
    return failure;
}

int WaitForAck(int timeOut)
{
    TVeltraComm* port = ActivePort();
    if (!port)
        return -1000;
    if (timeOut == 0)
        return 0;
    return port->GetResultCode(timeOut < 0 ? 200 : timeOut);
}

bool FewBytesWaiting()
{
    return !LoggerPort || LoggerPort->WaitingBytes() < 20;
}

// ---------------------------------------------------------------------------------------------
// Live frames

void TLivePacket::Receive(TVeltraComm& port)
{
    ChecksumOK = 0;
    Data.clear();
    if (DataLen > 0) {
        port.ReadBytes(Data, DataLen, 1000);
        if (Data.size() < DataLen) {
            Diagnostic(QStringLiteral("timeout fase 4, L=%1 cmd=%2").arg(DataLen).arg(Cmd));
            return;
        }
    }
    std::uint8_t received = 0;
    if (!port.ReadByte(received, 1000)) {
        Diagnostic(QStringLiteral("timeout fase 5, L=%1 cmd=%2").arg(DataLen).arg(Cmd));
        return;
    }
    ChecksumOK = received;
    QByteArray frame;
    frame.append(static_cast<char>(Stx));
    frame.append(static_cast<char>(Cmd));
    frame.append(static_cast<char>((DataLen + 4) & 0xFF));
    frame.append(Data);
    const std::uint8_t computed = CalcChecksum(frame);
    if (computed == received) {
        ChecksumOK = 1;
    } else {
        Diagnostic(QStringLiteral("Checksum Error: %1 %2 %3 %4").arg(Cmd).arg(received).arg(computed).arg(DataLen));
        ChecksumOK = 0;
    }
}

void TLiveCountPacket::Decode()
{
    if (Data.size() < 8)
        return;
    Value1 = ReadLe32(Data, 0);
    Value2 = static_cast<std::int32_t>(0xFFFFu - static_cast<std::uint32_t>(ReadLe32(Data, 4)));
}

void TLiveSamplePacket::Decode()
{
    if (Data.size() < 8)
        return;
    RawX = ReadLe16(Data, 0);
    RawY = ReadLe16(Data, 2);
    RawZ = ReadLe16(Data, 4);
    RawTemp = ReadLe16(Data, 6);
}

int ReceiveLivePacket(std::unique_ptr<TLivePacket>& packet)
{
    packet.reset();
    TVeltraComm* port = ActivePort();
    if (!port)
        return -1000;
    std::uint8_t cmd = 0;
    std::uint8_t len = 0;
    for (;;) {
        std::uint8_t byte = 0;
        if (!port->ReadByte(byte, 1000))
            return -982;
        if (byte != Stx)
            continue;
        if (!port->ReadByte(cmd, 1000))
            return -981;
        if (!port->ReadByte(len, 1000))
            return -980;
        if (cmd >= 1)
            break;
    }
    switch (cmd) {
    case 2:
        packet = std::make_unique<TLiveCountPacket>();
        break;
    case 4:
        packet = std::make_unique<TLiveSamplePacket>();
        break;
    case 254:
        packet = std::make_unique<TLivePacket>();
        break;
    default:
        // Unknown kinds are left in the input; the next search for 0xAA skips them.
        return 0;
    }
    packet->DataLen = static_cast<std::uint8_t>(len - 4);
    packet->Cmd = cmd;
    packet->ChecksumOK = 0;
    packet->Receive(*port);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Texts

QString ErrorCodeToText(int code)
{
    if (code > -256)
        return QStringLiteral("Veltra returned error code: ") + QString::number(-static_cast<qint64>(code));
    switch (code) {
    case -950: return QStringLiteral("Invalid time stamp in logger");
    case -952: return QStringLiteral("Veltra refused the command");
    case -955: return QStringLiteral("Cannot read calibration values from logger");
    case -956: return QStringLiteral("Cannot write calibration values to logger");
    case -973: return QStringLiteral("Error configuring COM port");
    case -974: return QStringLiteral("Error opening COM port");
    case -975: return QStringLiteral("TimeOut in receiving Checksum byte");
    case -976: return QStringLiteral("Error, ACK or NACK command expected");
    case -977: return QStringLiteral("TimeOut in receiving data bytes");
    case -978: return QStringLiteral("Invalid format of return package (L<4)");
    case -979: return QStringLiteral("TimeOut in receiving LEN byte");
    case -980: return QStringLiteral("TimeOut in receiving PL byte");
    case -981: return QStringLiteral("TimeOut in receiving Cmd byte");
    case -982: return QStringLiteral("TimeOut in receiving STX byte");
    case -983: return QStringLiteral("Error receiving data");
    case -987: return QStringLiteral("Error setting the sensor range");
    case -991: return QStringLiteral("Error setting the mode");
    case -993: return QStringLiteral("Error reading data from EEPROM");
    case -994: return QStringLiteral("Error storing data in EEPROM");
    case -996: return QStringLiteral("Cannot connect to the COM-port specified");
    case -997: return QStringLiteral("A COM-port is not specified during initialize");
    case -998: return QStringLiteral("No data received");
    case -999: return QStringLiteral("Error retreiving the number of samples");
    case -1000: return QStringLiteral("The serial COM-port is not initialized");
    default: return QStringLiteral("Unknown error");
    }
}

QString DescribeFailure(int code)
{
    const QString text = ErrorCodeToText(code);
    const QString reason = LastFailureReason();
    if (reason.isEmpty() || reason == text)
        return text;
    if (text == QStringLiteral("Unknown error"))
        return reason;
    return text + QStringLiteral(" (") + reason + QLatin1Char(')');
}

} // namespace Brevix_API
