#pragma once

#include <cstdint>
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
    operator const QString&() const { return m_name; }
    const QString& value() const { return m_name; }
    bool isEmpty() const { return m_name.isEmpty(); }

private:
    QString m_name;
};

/// The logger's port: frames out, replies in.
///
/// The link is guarded: whatever waits in the input when a request goes out (a reply that
/// came after its exchange gave up, a frame nobody asked for, noise) is discarded first, so
/// a reply is only ever taken from bytes that arrived after its request.
class TVeltraComm : public kelvane::platform::TBlockSerial
{
public:
    /// Sends one request frame (a 0x00 byte, a 2 ms pause, then AA Cmd LEN Data CHK), after
    /// discarding every received byte not yet read. Reports nothing: a failed write shows up
    /// as a missing reply.
    void SendCommand(std::uint8_t cmd, const QByteArray& data = {});

    /// Receives one ACK/NACK reply. TimeOut is the wait for the 0xAA byte (0: return 0 without
    /// reading). 0 for ACK; a NACK gives its error byte negated as a signed 8-bit number
    /// (5 -> -5, 0x80 -> +128), RefusedWithoutCode when it carried no number or 0;
    /// -982, -981, -979, -978, -977, -976 or -975 when the reply is missing or malformed.
    [[nodiscard]] int GetResultCode(int timeOut);

    /// Receives one data reply. TimeOut is the wait for the 0xAA byte (0: return 0 at once,
    /// negative: 1000 ms). On return Cmd is the reply's command byte and Data its data field;
    /// when no complete reply arrived (any non-zero result) Cmd is 0 and Data empty.
    [[nodiscard]] int GetResultString(std::uint8_t& cmd, QByteArray& data, int timeOut);

    /// Receives one data reply whose checksum matches, for replies that must not be taken
    /// from noise: a start byte in noise or a cut-off frame is skipped and the search goes on
    /// behind it. Same results and outputs as GetResultString; -975 when the last candidate
    /// frame had a missing or wrong checksum.
    [[nodiscard]] int GetCheckedResultString(std::uint8_t& cmd, QByteArray& data, int timeOut);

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

private:
    /// Makes at least one byte available in the read-ahead (false: none within `timeoutMs`).
    /// Bytes that already wait are taken in bulk, so a frame's header costs one read.
    bool Fill(int timeoutMs);
    /// Puts bytes back in front of the unread input.
    void Unread(const QByteArray& bytes);

    QByteArray m_ahead;
    qsizetype m_aheadPos = 0;
};

/// Why the last failed exchange failed, in words for messages ("TimeOut in receiving STX
/// byte", "the logger refused the command (error 3)", "a reply of 1 data byte where 64 were
/// expected", "the port went away"). Empty after a success.
[[nodiscard]] QString LastFailureReason();

/// The open port, or none.
extern std::unique_ptr<TVeltraComm> LoggerPort;
extern ComPortName ComPort;
/// True while the port is open; every command returns -1000 and sends nothing while it is clear.
extern bool PortOpen;
/// Guard for timer polls, tested by every poll before it sends: set while an activity holds
/// the link (see `LinkActivity`). Read-only: it follows the activity guards and nothing else.
extern const bool& CommBusy;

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
