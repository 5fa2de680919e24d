#pragma once

// A scripted logger at the far end of an in-memory line: the same script as PtyPeer, on the
// line's virtual clock, so waits and time-outs cost no real time.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "MemoryLine.h"
#include "PtyPeer.h"

namespace kelvane::test {

class MemoryPeer
{
public:
    using Chunk = PtyPeer::Chunk;
    using Reply = PtyPeer::Reply;
    using Responder = PtyPeer::Responder;

    MemoryPeer();
    ~MemoryPeer();
    MemoryPeer(const MemoryPeer&) = delete;
    MemoryPeer& operator=(const MemoryPeer&) = delete;

    /// The name under which the in-memory line is attached.
    QString portName() const { return m_name; }

    void reply(const QByteArray& bytes, int delayMs = 0);
    void reply(Reply chunks);
    void silence();
    void setResponder(Responder responder);
    void send(const QByteArray& bytes, int delayMs = 0);
    void hangUp();

    QByteArray received() const;
    std::vector<QByteArray> requests() const;
    /// Nothing runs behind the test's back: the requests are there or they are not.
    bool waitForRequests(std::size_t count, int timeoutMs) const;
    /// Moves the line's clock on until every scheduled byte is out.
    bool waitForAllSent(int timeoutMs) const;
    bool waitForReceivedEnding(const QByteArray& tail, int timeoutMs) const;
    void clearReceived();

    /// Milliseconds on the line's clock (which skips the waits).
    std::int64_t nowMs() const;

private:
    class Endpoint;
    std::shared_ptr<Endpoint> m_endpoint;
    QString m_name;
};

} // namespace kelvane::test
