/*
 * Runs a byte line against a LinePeer in the same process. A mutex-guarded registry maps port
 * names to peers, and open() looks its peer up there. Bytes sent go straight to the peer; bytes
 * coming back pass through collect() into m_input, where m_inputStart marks the first unread one.
 * Reads, writes and discards call collect() first, so they act on the line as it stands at that
 * moment. Waits go through waitUntil(), which moves the peer's clock on or really sleeps, as the
 * peer chooses.
 */
#include "MemoryLine.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace kelvane::platform {

namespace {

std::mutex& RegistryMutex()
{
    // Built on first use, so a peer can be attached even while other static objects are still
    // being initialised.
    static std::mutex mutex;
    return mutex;
}

std::map<QString, std::shared_ptr<LinePeer>>& Registry()
{
    static std::map<QString, std::shared_ptr<LinePeer>> peers;
    return peers;
}

// A peer whose next event stays in the past would keep a wait turning on the spot; the
// clock is then nudged on by this much.
constexpr auto MinStep = std::chrono::microseconds(1);

} // namespace

MemoryLine::MemoryLine(std::shared_ptr<LinePeer> peer)
    : m_peer(std::move(peer))
{
}

MemoryLine::~MemoryLine()
{
    close();
}

void MemoryLine::attach(const QString& name, std::shared_ptr<LinePeer> peer)
{
    const std::lock_guard lock(RegistryMutex());
    Registry()[name] = std::move(peer);
}

void MemoryLine::detach(const QString& name)
{
    const std::lock_guard lock(RegistryMutex());
    Registry().erase(name);
}

std::shared_ptr<LinePeer> MemoryLine::attached(const QString& name)
{
    // The returned copy shares ownership, so the peer outlives a detach() by another thread.
    const std::lock_guard lock(RegistryMutex());
    const auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second;
}

bool MemoryLine::open(const QString& name)
{
    // Must come before m_peer is replaced, so that the old peer is the one told of the close.
    close();
    // With no peer under this name, the one from the constructor or an earlier open stays in use.
    if (auto peer = attached(name))
        m_peer = std::move(peer);
    m_name = name;
    m_broken = false;
    m_input.clear();
    m_inputStart = 0;
    if (!m_peer) {
        m_lastError = QSerialPort::DeviceNotFoundError;
        m_lastErrorString = QStringLiteral("No such in-memory line");
        return false;
    }
    m_lastError = QSerialPort::NoError;
    m_lastErrorString.clear();
    m_open = true;
    m_peer->opened(m_peer->now());
    return true;
}

bool MemoryLine::configure(std::int32_t baud)
{
    if (!m_open)
        return false;
    m_baud = baud;
    return true;
}

bool MemoryLine::setReceiveBufferSize(std::int64_t bytes)
{
    m_bufferLimit = bytes;
    return true;
}

void MemoryLine::purge()
{
    discardInput();
}

void MemoryLine::discardInput()
{
    if (!m_open)
        return;
    // Fetches what the peer has ready first; otherwise those bytes would turn up in the next read.
    collect();
    m_input.clear();
    m_inputStart = 0;
}

bool MemoryLine::setDtr(bool on)
{
    if (!m_open)
        return false;
    m_dtr = on;
    return true;
}

std::int64_t MemoryLine::send(const char* data, std::int64_t count)
{
    if (!m_open || count <= 0)
        return 0;
    collect();
    if (m_broken)
        return 0;
    m_peer->written(QByteArray(data, static_cast<qsizetype>(count)), m_peer->now());
    return count;
}

void MemoryLine::collect()
{
    if (!m_open)
        return;
    const LinePeer::TimePoint now = m_peer->now();
    const QByteArray bytes = m_peer->arrived(now);
    if (!bytes.isEmpty()) {
        // Read bytes are cut off only once they make up half of the buffer, which keeps the moving
        // of the rest rare: with 100 bytes held, 60 read ones are removed, 40 stay.
        if (m_inputStart > 0 && m_inputStart >= m_input.size() / 2) {
            m_input.remove(0, m_inputStart);
            m_inputStart = 0;
        }
        m_input.append(bytes);
        // A full receive buffer loses what comes after, as a driver's would.
        if (m_bufferLimit > 0 && m_input.size() - m_inputStart > m_bufferLimit)
            m_input.truncate(m_inputStart + static_cast<qsizetype>(m_bufferLimit));
    }
    // Asked after the bytes are taken, so the last ones sent before a hang-up remain readable;
    // receive() hands them out before it looks at m_broken.
    if (!m_broken && m_peer->hungUp(now)) {
        m_broken = true;
        m_lastError = QSerialPort::ResourceError;
        m_lastErrorString = QStringLiteral("The other end of the line went away");
    }
}

std::int64_t MemoryLine::receive(char* buffer, std::int64_t count, int timeoutMs)
{
    if (!m_open || count <= 0)
        return 0;
    const auto timeout = std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto deadline = m_peer->now() + timeout;
    std::int64_t got = 0;
    while (got < count) {
        collect();
        const qsizetype available = m_input.size() - m_inputStart;
        if (available > 0) {
            const qsizetype n = std::min<qsizetype>(available, static_cast<qsizetype>(count - got));
            std::memcpy(buffer + got, m_input.constData() + m_inputStart, static_cast<std::size_t>(n));
            m_inputStart += n;
            got += n;
            if (m_inputStart == m_input.size()) {
                m_input.clear();
                m_inputStart = 0;
            }
            // Each arrival restarts the time-out: with 50 ms, bytes at 40 and 80 ms are both read,
            // and the wait ends at 130 ms.
            deadline = m_peer->now() + timeout;
            continue;
        }
        if (m_broken)
            break;
        const LinePeer::TimePoint now = m_peer->now();
        const std::optional<LinePeer::TimePoint> next = m_peer->nextEvent(now);
        // Nothing is due before the deadline, so the wait goes straight to it, with one last look
        // for bytes there.
        if (!next || *next > deadline) {
            waitUntil(deadline);
            collect();
            if (m_input.size() > m_inputStart || m_peer->now() < deadline)
                continue; // bytes came, or a real-time wait took only its first step
            break;
        }
        // An event already due would leave the clock standing still; MinStep makes each pass
        // advance it.
        waitUntil(std::max(*next, now + MinStep));
    }
    return got;
}

void MemoryLine::waitUntil(LinePeer::TimePoint t)
{
    if (!m_peer->keepsRealTime()) {
        m_peer->skipTo(t);
        return;
    }
    // In short steps, so that what another thread does to the peer meanwhile (a hang-up, a
    // new reply) is seen about as soon as a real port would show it.
    constexpr auto Step = std::chrono::milliseconds(5);
    // One call may return before `t`, so the caller has to check the clock and call again: a 20 ms
    // wait takes at least four.
    std::this_thread::sleep_until(std::min(t, LinePeer::Clock::now() + Step));
}

std::int64_t MemoryLine::waitingBytes()
{
    if (!m_open)
        return 0;
    collect();
    return m_input.size() - m_inputStart;
}

void MemoryLine::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_broken = false;
    m_input.clear();
    m_inputStart = 0;
    m_peer->closed(m_peer->now());
}

std::chrono::steady_clock::time_point MemoryLine::now() const
{
    return m_peer ? m_peer->now() : std::chrono::steady_clock::now();
}

bool MemoryLine::passTime(int ms)
{
    // An open line always has a peer, since open() fails without one; m_open therefore guards the
    // pointer too.
    if (!m_open || !m_peer->skipsPauses())
        return false;
    m_peer->skipTo(m_peer->now() + std::chrono::milliseconds(std::max(ms, 0)));
    return true;
}

} // namespace kelvane::platform
