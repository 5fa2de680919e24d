#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "ByteLine.h"

namespace kelvane::platform {

/// The far end of an in-memory line: a device model that takes the program's bytes and
/// hands back the bytes it sends, each at the time it would arrive.
///
/// The line runs on virtual time: a wait for bytes does not sleep, it moves the line's clock
/// on to the moment the peer next has something (or to the wait's end). The clock runs with
/// real time otherwise, so pauses the program really takes (the event loop) count too.
class LinePeer
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    virtual ~LinePeer() = default;

    /// Bytes the program wrote; they reach the peer at `now`.
    virtual void written(const QByteArray& bytes, TimePoint now) = 0;
    /// Every byte that has reached the program's side by `now` and was not handed over yet.
    virtual QByteArray arrived(TimePoint now) = 0;
    /// When the peer next has something to do or to deliver; nullopt: nothing is coming.
    virtual std::optional<TimePoint> nextEvent(TimePoint now) const = 0;
    /// True once the peer's side has gone away (an unplugged adapter) and nothing is left.
    virtual bool hungUp(TimePoint /*now*/) const { return false; }
    /// The program opened or closed its end of the line.
    virtual void opened(TimePoint /*now*/) {}
    virtual void closed(TimePoint /*now*/) {}
    /// True when the program's own pauses (the one before each request) pass on this clock
    /// instead of taking real time: for runs of thousands of exchanges. Off by default, since
    /// a window under test relies on its events being served during those pauses.
    virtual bool skipsPauses() const { return false; }
    /// True when waits on this line take real time instead of moving the clock on: for a
    /// peer that other threads also act on (a simulator a test drives while the program
    /// waits), whose events virtual time would run ahead of.
    virtual bool keepsRealTime() const { return false; }

    /// The line's clock: real time plus every wait that was skipped.
    TimePoint now() const { return Clock::now() + m_skipped; }
    /// Moves the clock on to `t` without sleeping (never backwards).
    void skipTo(TimePoint t)
    {
        const TimePoint current = now();
        if (t > current)
            m_skipped += t - current;
    }

private:
    Clock::duration m_skipped{0};
};

/// A byte line whose other end is a LinePeer in the same process. Peers are attached under a
/// port name; opening that name (through TBlockSerial as well) reaches the peer.
class MemoryLine : public ByteLine
{
public:
    MemoryLine() = default;
    explicit MemoryLine(std::shared_ptr<LinePeer> peer);
    ~MemoryLine() override;

    /// Makes `name` open an in-memory line to `peer` (replacing any peer of that name).
    static void attach(const QString& name, std::shared_ptr<LinePeer> peer);
    static void detach(const QString& name);
    /// The peer attached under `name`, or none.
    static std::shared_ptr<LinePeer> attached(const QString& name);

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
    bool passTime(int ms) override;

    bool isOpen() const override { return m_open; }
    bool isBroken() const override { return m_broken; }
    QSerialPort::SerialPortError lastError() const override { return m_lastError; }
    QString lastErrorString() const override { return m_lastErrorString; }
    QString name() const override { return m_name; }
    std::chrono::steady_clock::time_point now() const override;

    std::int32_t baudRate() const { return m_baud; }
    bool dtr() const { return m_dtr; }
    LinePeer* peer() const { return m_peer.get(); }

private:
    /// Takes what has arrived by now into our buffer; notes a peer that went away.
    void collect();
    /// Lets the line's clock reach `t`: skipped on virtual time, waited for on real time.
    void waitUntil(LinePeer::TimePoint t);

    std::shared_ptr<LinePeer> m_peer;
    QByteArray m_input;
    qsizetype m_inputStart = 0;
    QString m_name;
    std::int32_t m_baud = 0;
    std::int64_t m_bufferLimit = 0;
    bool m_open = false;
    bool m_broken = false;
    bool m_dtr = false;
    QSerialPort::SerialPortError m_lastError = QSerialPort::NoError;
    QString m_lastErrorString;
};

} // namespace kelvane::platform
