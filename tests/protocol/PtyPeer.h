#pragma once

// A scripted logger on the master side of a real pseudo-terminal: the code under test opens
// the slave side with QSerialPort like any serial port.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>

namespace kelvane::test {

/// "AA 01 05" -> bytes.
QByteArray Hex(const char* text);
/// A complete frame: AA cmd LEN data CHK.
QByteArray Frame(std::uint8_t cmd, const QByteArray& data = {});

class PtyPeer
{
public:
    /// One piece of a reply, sent `delayMs` after the previous piece (or after the request).
    struct Chunk
    {
        int delayMs = 0;
        QByteArray bytes;
    };
    using Reply = std::vector<Chunk>;
    /// Called for a request when no scripted reply is queued; an empty result sends nothing.
    using Responder = std::function<std::optional<Reply>(const QByteArray& frame)>;

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    /// Path of the slave side ("/dev/pts/N").
    QString portName() const { return m_name; }

    /// Queues the answer to the next request frame.
    void reply(const QByteArray& bytes, int delayMs = 0);
    void reply(Reply chunks);
    /// The next request gets no answer.
    void silence();
    void setResponder(Responder responder);
    /// Sends bytes now (after `delayMs`), unasked.
    void send(const QByteArray& bytes, int delayMs = 0);
    /// Closes the master side, as an unplugged adapter would.
    void hangUp();

    /// Every byte received so far, including the 0x00 before each frame.
    QByteArray received() const;
    /// The request frames received so far (from 0xAA to the checksum).
    std::vector<QByteArray> requests() const;
    /// Waits until `count` request frames have arrived.
    bool waitForRequests(std::size_t count, int timeoutMs) const;
    /// Waits until every scheduled byte has been written to the line.
    bool waitForAllSent(int timeoutMs) const;
    /// Waits until the bytes received so far end with `tail`.
    bool waitForReceivedEnding(const QByteArray& tail, int timeoutMs) const;
    void clearReceived();

private:
    void run();
    void schedule(const Reply& reply);
    void parse(char byte);

    int m_master = -1;
    int m_slave = -1;
    QString m_name;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stop = false;
    bool m_hangUp = false;
    std::deque<std::optional<Reply>> m_script;
    Responder m_responder;
    struct Pending
    {
        std::int64_t dueMs;
        QByteArray bytes;
    };
    std::deque<Pending> m_outgoing;
    QByteArray m_received;
    std::vector<QByteArray> m_requests;
    QByteArray m_frame;
};

} // namespace kelvane::test
