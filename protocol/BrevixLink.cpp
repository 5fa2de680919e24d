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

// The pause between the wake-up byte and the request frame.
constexpr int WakePauseMs = 2;
// The port's receive buffer: room for several replies at full speed.
constexpr std::int32_t ReceiveBufferBytes = 65536;
// Below this many waiting bytes a reader of the live stream has caught up: less than two of
// its 12-byte frames wait.
constexpr std::int64_t FewBytes = 20;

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

std::function<bool()> CancelCheck;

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
        return Result::OpenPortFailed;
    }
    if (!LoggerPort->configure(baud)) {
        ReleasePort();
        return Result::ConfigurePortFailed;
    }
    LoggerPort->setReceiveBufferSize(ReceiveBufferBytes);
    LoggerPort->purge();
    PortOpen = true;
    // Fails on pseudo-terminals, which have no modem lines; the link works without it.
    (void)LoggerPort->setDtr(true);
    return Result::Ok;
}

int CloseComPort()
{
    if (PortOpen) {
        PortOpen = false;
        ReleasePort();
    }
    return Result::Ok;
}

void PurgeComPort()
{
    if (TVeltraComm* port = ActivePort())
        port->Purge();
}

void DrainComPort()
{
    // A reply is late once its exchange gave up after 1 s; the quiet covers half as long again.
    constexpr int QuietMs = 600;
    constexpr int MaxMs = 3000;
    if (TVeltraComm* port = ActivePort())
        port->DrainUntilQuiet(QuietMs, MaxMs);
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
        DelayMs(WakePauseMs);
        --PausedExchanges;
    }

    // Nothing received before the request can be its reply: a late reply to an exchange that
    // gave up, a frame nobody asked for, noise. Taking it would answer this request with
    // another one's data.
    DiscardInput();
    // Closed meanwhile (the event loop ran): the frame goes nowhere and the reply is missing.
    send(frame);
}

TVeltraComm::TimePoint TVeltraComm::After(int ms) const
{
    return now() + std::chrono::milliseconds(std::max(ms, 0));
}

bool TVeltraComm::FillBy(TimePoint deadline)
{
    if (m_aheadPos < m_ahead.size())
        return true;
    // Waits are cut into slices so that a cancel is seen within one of them.
    constexpr auto Slice = std::chrono::milliseconds(100);
    for (;;) {
        if (LinkCancelled())
            return false;
        const auto remaining = deadline - now();
        const auto wait = std::min<std::chrono::steady_clock::duration>(std::max(remaining, {}), Slice);
        if (Fill(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count())))
            return true;
        if (remaining <= Slice || isBroken())
            return false;
    }
}

bool TVeltraComm::ReadByteBy(std::uint8_t& byte, TimePoint deadline)
{
    if (!FillBy(deadline))
        return false;
    byte = static_cast<std::uint8_t>(m_ahead.at(m_aheadPos++));
    return true;
}

bool TVeltraComm::ReadFieldBy(QByteArray& field, qsizetype count, TimePoint deadline)
{
    field.resize(count);
    qsizetype got = std::min<qsizetype>(m_ahead.size() - m_aheadPos, count);
    std::memcpy(field.data(), m_ahead.constData() + m_aheadPos, static_cast<std::size_t>(got));
    m_aheadPos += got;
    // The rest in reads of what is missing, each waiting a short slice: a reply comes as one
    // stream, read in a call or two, and a line that dribbles is held to the deadline.
    constexpr auto Slice = std::chrono::milliseconds(10);
    while (got < count) {
        const auto remaining = deadline - now();
        if (remaining <= std::chrono::steady_clock::duration::zero() || LinkCancelled() || isBroken())
            return false;
        const auto wait = std::min<std::chrono::steady_clock::duration>(remaining, Slice);
        got += static_cast<qsizetype>(
            receive(field.data() + got, count - got,
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count())));
    }
    return true;
}

int TVeltraComm::FindStart(TimePoint deadline, std::int64_t& budget)
{
    for (;;) {
        // Bytes already read ahead are searched without a clock reading each.
        const qsizetype from = m_aheadPos;
        const qsizetype at = m_ahead.indexOf(static_cast<char>(Stx), from);
        if (at >= 0) {
            budget -= at - from + 1;
            m_aheadPos = at + 1;
            if (budget < 0)
                break;
            return Result::Ok;
        }
        budget -= m_ahead.size() - from;
        m_aheadPos = m_ahead.size();
        if (budget < 0 || now() >= deadline || !FillBy(deadline))
            break;
    }
    if (LinkCancelled())
        NoteFailure(QStringLiteral("cancelled"));
    else if (budget < 0)
        NoteFailure(QStringLiteral("%1 bytes came and none began a reply").arg(ReceptionByteBudget));
    return Result::StxTimeOut;
}

int TVeltraComm::ReceiveFrame(const ReplyRule& rule, int timeOut, std::uint8_t& cmd, QByteArray& data)
{
    cmd = Reply::None;
    data.clear();
    if (timeOut == 0)
        return Result::Ok;
    const bool ackReply = rule.expected == Reply::Ack;
    if (timeOut < 0)
        timeOut = ackReply ? TimeOut::AckMs : TimeOut::DataMs;
    const TimePoint deadline = After(timeOut);
    std::int64_t budget = ReceptionByteBudget;
    bool otherFramesSkipped = false;

    for (;;) {
        if (FindStart(deadline, budget) != Result::Ok) {
            // Only frames of other commands came: to an ACK wait that is a data frame where an
            // ACK was expected; to a data wait it is no reply.
            return otherFramesSkipped && ackReply ? Result::AckOrNackExpected : Result::StxTimeOut;
        }
        std::uint8_t replyCmd = 0;
        if (!ReadByteBy(replyCmd, After(TimeOut::HeaderByteMs)))
            return Result::CmdTimeOut;
        const bool ackFrame = replyCmd == Reply::Ack || replyCmd == Reply::Nack;
        std::uint8_t len = 0;
        if (!ReadByteBy(len, After(ackFrame && ackReply ? TimeOut::AckLenMs : TimeOut::HeaderByteMs)))
            return Result::LenTimeOut;
        if (len < 4 || (ackFrame && len > 5))
            return Result::InvalidFrameLength;
        QByteArray field;
        if (len > 4 && !ReadFieldBy(field, len - 4, After(ackFrame ? TimeOut::HeaderByteMs : TimeOut::DataFieldMs)))
            return Result::DataTimeOut;
        std::uint8_t checksum = 0;
        if (!ReadByteBy(checksum, After(TimeOut::HeaderByteMs)))
            return Result::ChecksumTimeOut;
        QByteArray head(3, Qt::Uninitialized);
        head[0] = static_cast<char>(Stx);
        head[1] = static_cast<char>(replyCmd);
        head[2] = static_cast<char>(len);
        if (static_cast<std::uint8_t>(CalcChecksum(head) + CalcChecksum(field)) != checksum) {
            NoteFailure(QStringLiteral("a frame with a wrong checksum"));
            return Result::ChecksumTimeOut;
        }
        budget -= len;

        const bool isReply = ackReply ? ackFrame
                                      : (replyCmd == Reply::Nack && rule.nackEnds)
                                            || (!ackFrame && replyCmd != Reply::None
                                                && (rule.expected == 0 || replyCmd == rule.expected));
        if (!isReply) {
            // A whole frame of another command (a stray frame, a late reply that slipped past
            // the discard): not this reply, and not noise to be searched.
            otherFramesSkipped = true;
            if (budget < 0) {
                NoteFailure(QStringLiteral("%1 bytes came and none began a reply").arg(ReceptionByteBudget));
                return Result::StxTimeOut;
            }
            continue;
        }
        if (rule.quietBehind && !ackFrame && WaitingBytes() > 0) {
            NoteFailure(QStringLiteral("more bytes came right behind the reply"));
            return Result::ChecksumTimeOut;
        }
        cmd = replyCmd;
        data = field;
        return Result::Ok;
    }
}

int TVeltraComm::GetResultCode(int timeOut)
{
    std::uint8_t cmd = Reply::None;
    QByteArray data;
    const int result = ReceiveFrame(ReplyRule{Reply::Ack, true, false}, timeOut, cmd, data);
    if (result != Result::Ok || cmd == Reply::None)
        return result;
    if (cmd == Reply::Ack)
        return Result::Ok;
    // A refusal must never read as success, not even when the logger gives no reason.
    const std::uint8_t error = data.isEmpty() ? 0 : ByteAt(data, 0);
    if (error == 0)
        return Result::RefusedWithoutCode;
    return -static_cast<int>(static_cast<std::int8_t>(error));
}

int TVeltraComm::GetResultString(std::uint8_t& cmd, QByteArray& data, int timeOut, std::uint8_t expected)
{
    return ReceiveFrame(ReplyRule{expected, true, true}, timeOut, cmd, data);
}

void TVeltraComm::DrainUntilQuiet(int quietMs, int maxMs)
{
    const TimePoint end = After(maxMs);
    for (;;) {
        m_ahead.clear();
        m_aheadPos = 0;
        const TimePoint quietEnd = std::min(After(quietMs), end);
        if (!FillBy(quietEnd) || now() >= end)
            break;
    }
    DiscardInput();
}

int TVeltraComm::ReadLiveHeader(std::uint8_t& cmd, std::uint8_t& len, int timeOutMs, int stepMs)
{
    const TimePoint deadline = After(timeOutMs);
    std::int64_t budget = ReceptionByteBudget;
    for (;;) {
        if (FindStart(deadline, budget) != Result::Ok)
            return Result::StxTimeOut;
        if (!ReadByteBy(cmd, After(stepMs)))
            return Result::CmdTimeOut;
        if (!ReadByteBy(len, After(stepMs)))
            return Result::PayloadLenTimeOut;
        // A frame with Cmd 0 is no live frame; the search goes on behind its header.
        if (cmd >= 1)
            return Result::Ok;
    }
}

void SetLinkCancelCheck(std::function<bool()> cancelled)
{
    CancelCheck = std::move(cancelled);
}

bool LinkCancelled()
{
    return CancelCheck && CancelCheck();
}

int WaitForAck(int timeOut)
{
    TVeltraComm* port = ActivePort();
    if (!port)
        return Result::PortNotOpen;
    if (timeOut == 0)
        return Result::Ok;
    return port->GetResultCode(timeOut < 0 ? TimeOut::AckMs : timeOut);
}

bool FewBytesWaiting()
{
    return !LoggerPort || LoggerPort->WaitingBytes() < FewBytes;
}

// ---------------------------------------------------------------------------------------------
// Live frames

void TLivePacket::Receive(TVeltraComm& port)
{
    ChecksumOK = 0;
    Data.clear();
    if (DataLen > 0) {
        port.ReadBytes(Data, DataLen, TimeOut::LiveByteMs);
        if (Data.size() < DataLen) {
            Diagnostic(QStringLiteral("timeout fase 4, L=%1 cmd=%2").arg(DataLen).arg(Cmd));
            return;
        }
    }
    std::uint8_t received = 0;
    if (!port.ReadByte(received, TimeOut::LiveByteMs)) {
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
        return Result::PortNotOpen;
    std::uint8_t cmd = 0;
    std::uint8_t len = 0;
    if (const int r = port->ReadLiveHeader(cmd, len, TimeOut::LiveByteMs, TimeOut::LiveByteMs); r != Result::Ok)
        return r;
    switch (cmd) {
    case LiveFrame::Count: packet = std::make_unique<TLiveCountPacket>(); break;
    case LiveFrame::Sample: packet = std::make_unique<TLiveSamplePacket>(); break;
    case LiveFrame::Ack: packet = std::make_unique<TLivePacket>(); break;
    default:
        // Unknown kinds are left in the input; the next search for 0xAA skips them.
        return Result::Ok;
    }
    packet->DataLen = static_cast<std::uint8_t>(len - 4);
    packet->Cmd = cmd;
    packet->ChecksumOK = 0;
    packet->Receive(*port);
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// Texts

QString ErrorCodeToText(int code)
{
    if (code > Result::LoggerErrorFloor)
        return QStringLiteral("Veltra returned error code: ") + QString::number(-static_cast<qint64>(code));
    switch (code) {
    case Result::InvalidTimeStamp: return QStringLiteral("Invalid time stamp in logger");
    case Result::RefusedWithoutCode: return QStringLiteral("Veltra refused the command");
    case Result::CalibrationNotRead: return QStringLiteral("Cannot read calibration values from logger");
    case Result::CalibrationNotWritten: return QStringLiteral("Cannot write calibration values to logger");
    case Result::ConfigurePortFailed: return QStringLiteral("Error configuring COM port");
    case Result::OpenPortFailed: return QStringLiteral("Error opening COM port");
    case Result::ChecksumTimeOut: return QStringLiteral("TimeOut in receiving Checksum byte");
    case Result::AckOrNackExpected: return QStringLiteral("Error, ACK or NACK command expected");
    case Result::DataTimeOut: return QStringLiteral("TimeOut in receiving data bytes");
    case Result::InvalidFrameLength: return QStringLiteral("Invalid format of return package (L<4)");
    case Result::LenTimeOut: return QStringLiteral("TimeOut in receiving LEN byte");
    case Result::PayloadLenTimeOut: return QStringLiteral("TimeOut in receiving PL byte");
    case Result::CmdTimeOut: return QStringLiteral("TimeOut in receiving Cmd byte");
    case Result::StxTimeOut: return QStringLiteral("TimeOut in receiving STX byte");
    case Result::ReceiveError: return QStringLiteral("Error receiving data");
    case Result::SensorRangeFailed: return QStringLiteral("Error setting the sensor range");
    case Result::SetModeFailed: return QStringLiteral("Error setting the mode");
    case Result::EepromReadFailed: return QStringLiteral("Error reading data from EEPROM");
    case Result::EepromWriteFailed: return QStringLiteral("Error storing data in EEPROM");
    case Result::CannotConnect: return QStringLiteral("Cannot connect to the COM-port specified");
    case Result::NoPortName: return QStringLiteral("A COM-port is not specified during initialize");
    case Result::NoData: return QStringLiteral("No data received");
    case Result::SampleCountFailed: return QStringLiteral("Error retreiving the number of samples");
    case Result::PortNotOpen: return QStringLiteral("The serial COM-port is not initialized");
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
