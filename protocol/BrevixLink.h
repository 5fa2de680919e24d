#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QString>

#include "LinkActivity.h"
#include "ResultCodes.h"
#include "TBlockSerial.h"

namespace Brevix_API {

// Result codes are plain integers (0 success, negative failure) with names in ResultCodes.h.

/// A NACK that carried no error number, or the number 0.
inline constexpr int RefusedWithoutCode = Result::RefusedWithoutCode;
/// The logger's start or stop time stamp is not a date and time.
inline constexpr int InvalidTimeStamp = Result::InvalidTimeStamp;

/// The port name to connect to; a longer name is cut to `MaxLength` characters when stored.
class ComPortName
{
public:
#ifdef Q_OS_WIN
    static constexpr int MaxLength = 25;
#else
    // Device paths (/dev/serial/by-id/..., a link to a virtual port) are routinely longer
    // than a Windows port name; cutting one would only leave a port that cannot be opened.
    static constexpr int MaxLength = 4096;
#endif

    ComPortName& operator=(const QString& name)
    {
        m_name = name.left(MaxLength);
        return *this;
    }
    operator const QString&() const
    {
        return m_name;
    }
    const QString& value() const
    {
        return m_name;
    }
    bool isEmpty() const
    {
        return m_name.isEmpty();
    }

private:
    QString m_name;
};

/// Time-outs of the link in milliseconds. A time-out argument of 0 sends and awaits nothing;
/// `TimeOut::Default` (any negative value) stands for the default of the reception.
namespace TimeOut {
inline constexpr int Default = -1;
inline constexpr int AckMs = 200;        ///< default wait for an ACK/NACK reply
inline constexpr int DataMs = 1000;      ///< default wait for a data reply
inline constexpr int HeaderByteMs = 100; ///< each header byte and the checksum once 0xAA came
inline constexpr int AckLenMs = 1000;    ///< the LEN byte of an ACK/NACK
inline constexpr int DataFieldMs = 1000; ///< the whole data field of a frame
inline constexpr int LiveByteMs = 1000;  ///< each step of a live frame
} // namespace TimeOut

/// Bytes one reception reads at most before it gives up: a line that never stops talking
/// (a device printing text, noise) cannot hold the program, whatever its speed.
inline constexpr std::int64_t ReceptionByteBudget = 16384;

/// What a reception takes as its reply.
struct ReplyRule
{
    /// The reply's command byte: the request's own for a data reply; Reply::Ack for an
    /// ACK/NACK reply; 0 for any data frame (Cmd non-zero).
    std::uint8_t expected = 0;
    /// A data reception also ends at a NACK: the logger refused the request.
    bool nackEnds = true;
    /// Nothing may wait behind the reply: a frame with more bytes right behind it may have
    /// been cut from noise with the real reply after it.
    bool quietBehind = true;
};

/// The logger's port: frames out, replies in.
///
/// The link is guarded: whatever waits in the input when a request goes out (a reply that
/// came after its exchange gave up, a frame nobody asked for, noise) is discarded first, so
/// a reply is only ever taken from bytes that arrived after its request.
///
/// Every reception goes through one reader (ReceiveFrame). It skips bytes until a start
/// byte and whole frames, with a good checksum, of other commands; the first start byte that
/// does not begin such a frame is the one candidate, and a candidate that is cut off, too
/// short or has a wrong checksum ends the reception: a second search inside noise could take
/// a frame that noise faked. Each reception ends by a deadline on the line's clock, after a
/// byte budget, or when the link's cancel check says so.
class TVeltraComm : public kelvane::platform::TBlockSerial
{
public:
    /// Sends one request frame (a 0x00 byte, a 2 ms pause, then AA Cmd LEN Data CHK), after
    /// discarding every received byte not yet read. Reports nothing: a failed write shows up
    /// as a missing reply.
    void SendCommand(std::uint8_t cmd, const QByteArray& data = {});

    /// Receives one frame by `rule`. `timeOut` is the wait for the reply's start byte, in all
    /// (0: return 0 at once with nothing; negative: the default of the rule's kind). 0 with
    /// the frame's Cmd and data field; else a receive code (-982 .. -975, -976 when only
    /// frames of other commands came to an ACK/NACK reception) with Cmd 0 and Data empty.
    [[nodiscard]] int ReceiveFrame(const ReplyRule& rule, int timeOut, std::uint8_t& cmd, QByteArray& data);

    /// Receives one ACK/NACK reply. TimeOut as ReceiveFrame (negative: 200 ms). 0 for ACK; a
    /// NACK gives its error byte negated as a signed 8-bit number (5 -> -5, 0x80 -> +128),
    /// RefusedWithoutCode when it carried no number or 0; -982, -981, -979, -978, -977, -976
    /// or -975 when the reply is missing or malformed.
    [[nodiscard]] int GetResultCode(int timeOut);

    /// Receives one data reply to the request `expected` (0: any data frame), or a NACK.
    /// TimeOut as ReceiveFrame (negative: 1000 ms). On return Cmd is the reply's command byte
    /// and Data its data field; when no reply arrived (any non-zero result) Cmd is 0 and Data
    /// empty.
    [[nodiscard]] int GetResultString(std::uint8_t& cmd, QByteArray& data, int timeOut, std::uint8_t expected = 0);

    /// Reads exactly one byte; false when none came within `timeoutMs`.
    bool ReadByte(std::uint8_t& byte, int timeoutMs);
    /// Reads up to `count` bytes into `data`, resized to what arrived.
    void ReadBytes(QByteArray& data, int count, int timeoutMs);
    /// Received bytes not yet consumed, ours and the port's.
    [[nodiscard]] std::int64_t WaitingBytes();
    /// Drops every received byte not yet consumed.
    void DiscardInput();
    /// Drops everything pending in both directions.
    void Purge();
    /// Reads and drops input until the line has been quiet for `quietMs` or `maxMs` have
    /// passed: a reply still on its way after its exchange gave up is gone afterwards.
    void DrainUntilQuiet(int quietMs, int maxMs);

    /// Finds the next frame header (0xAA, Cmd, LEN) within `timeOutMs` in all, skipping other
    /// bytes, each header step waiting `stepMs`. 0; -982 (no start byte), -981 (no Cmd),
    /// -980 (no LEN).
    [[nodiscard]] int ReadLiveHeader(std::uint8_t& cmd, std::uint8_t& len, int timeOutMs, int stepMs);

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// Makes at least one byte available in the read-ahead (false: none within `timeoutMs`).
    /// Bytes that already wait are taken in bulk, so a frame's header costs one read.
    bool Fill(int timeoutMs);
    /// As Fill, waiting no later than `deadline` on the line's clock; false as well when the
    /// link's cancel check fires.
    bool FillBy(TimePoint deadline);
    bool ReadByteBy(std::uint8_t& byte, TimePoint deadline);
    /// Reads exactly `count` bytes by `deadline` (false: they did not all come, or a cancel).
    bool ReadFieldBy(QByteArray& field, qsizetype count, TimePoint deadline);
    /// Finds a start byte by `deadline`, counting skipped bytes against `budget`.
    int FindStart(TimePoint deadline, std::int64_t& budget);
    TimePoint After(int ms) const;

    QByteArray m_ahead;
    qsizetype m_aheadPos = 0;
};

/// Lets every reception end early: while `cancelled` returns true, receptions give up at
/// once (their reason says "cancelled"). The command-line tool and the window hang their
/// stop requests here, so neither a silent nor a chattering line can outlast them.
void SetLinkCancelCheck(std::function<bool()> cancelled);
/// True when the link's cancel check fires now.
[[nodiscard]] bool LinkCancelled();

/// Why the last failed exchange failed, in words for messages ("TimeOut in receiving STX
/// byte", "the logger refused the command (error 3)", "a reply of 1 data byte where 64 were
/// expected", "the port went away"). Empty after a success.
[[nodiscard]] QString LastFailureReason();

/// The open port, or none.
extern std::unique_ptr<TVeltraComm> LoggerPort;
extern ComPortName ComPort;
/// True while the port is open; every command returns -1000 and sends nothing while it is clear.
extern bool PortOpen;

/// Runs one exchange as an `Activity::Exchange` and returns its result, so a timer poll let in
/// by event processing never falls inside it.
template <typename Exchange>
auto busy(Exchange&& exchange)
{
    const ActivityGuard guard(Activity::Exchange);
    return exchange();
}

/// Creates LoggerPort, opens and configures it (8N1, no flow control, 64 KiB receive buffer,
/// purged, DTR on). 0; -974 (cannot open) or -973 (cannot configure), LoggerPort then released
/// and PortOpen false.
[[nodiscard]] int OpenComPort(const QString& portName, std::int32_t baud);
/// Closes and releases the port when it is open. Always 0.
int CloseComPort();
/// Drops everything pending in both directions when the port is open.
void PurgeComPort();
/// Drops what the line still carries when the port is open: input is read and dropped until
/// the line has been quiet long enough for a reply still on its way after its exchange gave
/// up (a late one) to have come.
void DrainComPort();
/// True when the port is open but its other end went away (adapter unplugged); commands then
/// fail at once as if the logger did not answer. The owner of the connection should close it.
[[nodiscard]] bool PortBroken();

/// Waits `ms` milliseconds on the tick counter, letting the Qt event loop run meanwhile.
void DelayMs(int ms);
/// 8-bit sum of all bytes.
[[nodiscard]] std::uint8_t CalcChecksum(const QByteArray& bytes);

/// Waits for an ACK/NACK without sending: -1000 when the port is not open, 0 for TimeOut 0,
/// else GetResultCode with a negative TimeOut taken as 200 ms.
[[nodiscard]] int WaitForAck(int timeOut);
/// True when fewer than 20 received bytes wait to be read (or there is no port).
[[nodiscard]] bool FewBytesWaiting();

/// A frame the logger sends on its own in live mode.
class TLivePacket
{
public:
    virtual ~TLivePacket() = default;
    /// Fills the kind's own fields from Data; the base has none.
    virtual void Decode() {}
    /// Reads the data field and the checksum of a frame whose header has been read.
    virtual void Receive(TVeltraComm& port);

    std::uint8_t DataLen = 0;
    std::uint8_t Cmd = 0;
    /// 1 when the whole frame arrived and its checksum matched, else 0.
    std::uint8_t ChecksumOK = 0;
    /// The data field; shorter than DataLen when the frame was cut off.
    QByteArray Data;
};

/// Live frame with Cmd 2.
class TLiveCountPacket : public TLivePacket
{
public:
    void Decode() override;
    std::int32_t Value1 = 0;
    std::int32_t Value2 = 0;
};

/// Live frame with Cmd 4: one sample in device units.
class TLiveSamplePacket : public TLivePacket
{
public:
    void Decode() override;
    std::int16_t RawX = 0;
    std::int16_t RawY = 0;
    std::int16_t RawZ = 0;
    std::int16_t RawTemp = 0;
};

/// Receives one live frame. Packet is a TLiveCountPacket (Cmd 2), TLiveSamplePacket (Cmd 4),
/// TLivePacket (Cmd 254) or empty for any other Cmd. 0, also for an incomplete frame (its
/// ChecksumOK is then 0); -982, -981 or -980 when the header did not arrive; -1000 when the
/// port is not open.
[[nodiscard]] int ReceiveLivePacket(std::unique_ptr<TLivePacket>& packet);

/// Message text of a result code.
[[nodiscard]] QString ErrorCodeToText(int code);
/// A failure for messages and logs: the code's text with the reason of the failed exchange
/// (LastFailureReason) in brackets; the reason alone where the code has no text of its own.
[[nodiscard]] QString DescribeFailure(int code);

} // namespace Brevix_API
