#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QByteArray>

#include "LoggerDevice.h"

namespace kelvane::sim {

/// Line behaviour: how fast and how late the logger's bytes come out.
struct LineOptions
{
    int baud = 0;      ///< 0: bytes go out as fast as the pty takes them; else 10 bits a byte at this rate
    int latencyMs = 0; ///< extra delay before every reply (not before live frames)
    /// A USB-serial adapter between logger and program: bytes reach the program in packets of
    /// AdapterPacketBytes, and a packet that is not full waits this long after its first byte
    /// before it goes. -1: no adapter, every byte goes on as it arrives.
    int adapterLatencyMs = -1;
};

/// Payload bytes of one USB packet of such an adapter (64 with its two status bytes).
inline constexpr int AdapterPacketBytes = 62;

/// A frame the logger did not mean to send: `cmd` with `dataBytes` bytes of noise.
struct StrayFrame
{
    std::uint8_t cmd = 18;
    int dataBytes = 1;
};

/// Faults to inject. Request numbers count every complete frame received, from 1.
struct FaultOptions
{
    int noiseBytes = 0;            ///< garbage bytes (never 0xAA) sent before every reply
    std::set<int> dropReplies;     ///< requests whose reply is lost (the command is still carried out)
    int nackCommand = -1;          ///< command code refused with a NACK (not carried out); -1: none
    std::uint8_t nackError = 3;    ///< error byte of that NACK
    int silentAfter = -1;          ///< after this many requests the logger sends nothing more; -1: never
    int hangUpAfter = -1;          ///< after this many requests (replies sent) the port goes away; -1: never
    std::set<int> lateReplies;     ///< requests whose reply is held back by lateByMs, then sent
    int lateByMs = 1500;           ///< how long a late reply is held (past the program's 1000 ms)
    std::set<int> strayDataBefore; ///< an unasked data frame (a battery reply) goes out just before these replies
    std::set<int> strayAckBefore;  ///< an unasked ACK frame goes out just before these replies
    std::set<int> garbleBefore;    ///< noise with 0xAA bytes and cut-off frames goes out just before these replies
    /// Well-formed frames of a chosen command (noise as data, a right checksum) that go out just
    /// before these replies. One of the reply's own command is not sent: it would be the reply.
    std::map<int, std::vector<StrayFrame>> strayFramesBefore;
    std::map<int, QByteArray> rawBefore; ///< bytes sent as they are just before these replies (noise with fake headers)
    std::map<int, int> truncatedReplies; ///< requests whose reply stops after this many bytes; the rest never comes
    std::set<int> doubledReplies;        ///< requests whose reply goes out twice
    std::map<int, int> garbledReplies;   ///< requests whose reply has the byte at this offset inverted on the line
    int babbleAfter = -1; ///< after this many requests (replies sent) the line carries babbleByte without end; -1: never
    std::uint8_t babbleByte = 0x55;
    std::uint64_t noiseSeed = 0; ///< seeds the noise bytes when not 0 (else the line goes on with its own sequence)
};

/// A request frame as the logger received it.
struct ReceivedRequest
{
    int number = 0; ///< 1 for the first frame received
    std::uint8_t cmd = 0;
    QByteArray payload;
    bool checksumOk = true;
};

/// The logger's side of the line without any I/O: frames the bytes that come in, lets the
/// device answer them, injects the faults and paces what goes out. The pseudo-terminal
/// Simulator and the in-memory MemoryLogger both drive one, so both behave alike.
class LoggerLine
{
public:
    using Clock = LoggerDevice::Clock;
    using TimePoint = LoggerDevice::TimePoint;

    LoggerDevice& device() { return m_device; }
    const LoggerDevice& device() const { return m_device; }

    void setLine(const LineOptions& line) { m_line = line; }
    const LineOptions& line() const { return m_line; }
    /// Also ends an earlier silent-after fault.
    void setFaults(const FaultOptions& faults);
    const FaultOptions& faults() const { return m_faults; }

    /// Forgets bytes in flight in both directions (a new session on the line).
    void reset();
    /// Bytes from the program, arriving at `now`.
    void received(const char* bytes, qsizetype count, TimePoint now);
    /// Frames the input, lets the device's time run to `now` and serves the requests.
    void step(TimePoint now);
    /// The bytes that have reached the other side by `now` (all that is due on an unpaced line).
    QByteArray takeDue(TimePoint now);
    /// When step() or takeDue() next has something to do; nullopt: nothing is coming.
    std::optional<TimePoint> nextEvent(TimePoint now) const;
    /// Bytes queued and not yet taken.
    std::size_t backlog() const;
    bool outputPending() const { return !m_output.empty() || !m_adapterBuffer.isEmpty(); }
    /// The hang-up fault's moment has come: its request count is reached and every reply is out.
    bool hangUpDue() const;

    const std::vector<ReceivedRequest>& requests() const { return m_log; }
    int requestCount() const { return m_requestCount; }
    /// Also restarts request numbering for the fault options.
    void clearRequests();

private:
    struct Queued
    {
        QByteArray bytes;
        TimePoint readyAt;
        int sent = 0;
    };

    void parseFrames(TimePoint now);
    /// `count` bytes that came off the line, the first at `first`, each next one `step` later:
    /// on to the program at once, or into the adapter's packets.
    void arrived(const char* bytes, qsizetype count, TimePoint first, std::chrono::nanoseconds step, QByteArray& out);
    /// The adapter's packets whose time has come by `now`.
    void deliverPackets(TimePoint now, QByteArray& out);
    void serveRequests(TimePoint now);
    void queueFrames(std::vector<OutFrame>& frames, TimePoint now, TimePoint replyReady);
    QByteArray noise(int count);
    QByteArray garble();
    QByteArray strayFrame(const StrayFrame& frame);
    /// The endless bytes of the babble fault that have arrived by `now`.
    QByteArray babble(TimePoint now);
    bool babbling() const;
    std::chrono::nanoseconds byteTime() const;

    LoggerDevice m_device;
    LineOptions m_line;
    FaultOptions m_faults;

    QByteArray m_input;
    TimePoint m_lastInput{};
    std::deque<ReceivedRequest> m_waiting; // received while the logger was busy
    std::vector<ReceivedRequest> m_log;
    int m_requestCount = 0;
    bool m_silent = false;
    std::deque<Queued> m_output;
    TimePoint m_lineFree{}; // when the last byte sent has fully arrived
    std::uint64_t m_noiseState = DefaultNoiseState;
    std::optional<TimePoint> m_babbleNext;                         // when the next babble byte arrives, once babbling
    QByteArray m_adapterBuffer;                                    // bytes in the adapter's packet that is not full yet
    TimePoint m_adapterFlushAt{};                                  // when that packet goes if it does not fill up
    std::deque<std::pair<QByteArray, TimePoint>> m_adapterPackets; // packets ready, and when
    static constexpr std::uint64_t DefaultNoiseState = 0x9E3779B97F4A7C15ULL;
};

} // namespace kelvane::sim
