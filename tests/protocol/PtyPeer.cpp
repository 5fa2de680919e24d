/*
 * Plays the far end of a serial line on the master of a pseudo-terminal, driven by one background
 * thread. The thread writes queued bytes when they fall due, reads what the other side sent and
 * cuts it into request frames. A complete frame takes the next script entry, or the responder's
 * answer if the script is empty, and that answer joins the outgoing queue. Test threads change the
 * script, the queue and the flags under m_mutex and wait on m_changed for the thread's progress.
 */
#include "PtyPeer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kelvane::test {

namespace {

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace


PtyPeer::PtyPeer()
{
    termios raw{};
    // Raw mode keeps the terminal from echoing bytes, translating line ends or acting on control
    // characters, which would corrupt binary frames.
    cfmakeraw(&raw);
    char name[128] = {};
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_name = QString::fromLocal8Bit(name);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Started last, when the descriptor is open and non-blocking and the members run() uses, some
    // declared after m_thread, have been constructed.
    m_thread = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    // The lock is released by now, since run() needs it to see m_stop. The descriptors are closed
    // only after the join, because run() polls and reads m_master without the lock.
    m_thread.join();
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

void PtyPeer::reply(const QByteArray& bytes, int delayMs)
{
    reply(Reply{{delayMs, bytes}});
}

void PtyPeer::reply(Reply chunks)
{
    std::lock_guard lock(m_mutex);
    m_script.emplace_back(std::move(chunks));
}

void PtyPeer::silence()
{
    std::lock_guard lock(m_mutex);
    // An empty entry uses up one request; an empty script would pass that request on to the
    // responder.
    m_script.emplace_back(std::nullopt);
}

void PtyPeer::setResponder(Responder responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void PtyPeer::send(const QByteArray& bytes, int delayMs)
{
    std::lock_guard lock(m_mutex);
    schedule(Reply{{delayMs, bytes}});
}

void PtyPeer::hangUp()
{
    std::unique_lock lock(m_mutex);
    m_hangUp = true;
    // Waiting releases the mutex, so run() can see the flag, close the master itself and set it to
    // -1.
    m_changed.wait_for(lock, std::chrono::seconds(2), [this] { return m_master < 0; });
}

QByteArray PtyPeer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<QByteArray> PtyPeer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool PtyPeer::waitForRequests(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
}

bool PtyPeer::waitForAllSent(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // Covers only what is queued now: the answer to a request not yet parsed is not counted.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_outgoing.empty(); });
}

bool PtyPeer::waitForReceivedEnding(const QByteArray& tail, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_received.endsWith(tail); });
}

void PtyPeer::clearReceived()
{
    std::lock_guard lock(m_mutex);
    m_received.clear();
    m_requests.clear();
}

// Delays add up, starting from now or from the last queued piece if that is later. With a piece
// due at 1000 and the clock at 990, delays of 0 and 60 give 1000 and 1060. The caller holds
// m_mutex.
void PtyPeer::schedule(const Reply& reply)
{
    std::int64_t due = NowMs();
    if (!m_outgoing.empty())
        due = std::max(due, m_outgoing.back().dueMs);
    for (const Chunk& chunk : reply) {
        due += chunk.delayMs;
        m_outgoing.push_back({due, chunk.bytes});
    }
}

void PtyPeer::parse(char byte)
{
    // Frames are told apart by their LEN byte; anything before 0xAA is the wake-up byte.
    if (m_frame.isEmpty() && static_cast<std::uint8_t>(byte) != 0xAA)
        return;
    m_frame.append(byte);
    if (m_frame.size() >= 3) {
        // LEN counts the whole frame: AA 02 04 B0 is complete at its fourth byte. A smaller LEN is
        // taken as 4, the size of a frame without data.
        const int len = std::max<int>(static_cast<std::uint8_t>(m_frame.at(2)), 4);
        if (m_frame.size() >= len) {
            m_requests.push_back(m_frame);
            std::optional<Reply> answer;
            // The responder runs with m_mutex held, so it must not call the peer's own locking
            // methods.
            if (!m_script.empty()) {
                answer = m_script.front();
                m_script.pop_front();
            } else if (m_responder) {
                answer = m_responder(m_frame);
            }
            if (answer)
                schedule(*answer);
            m_frame.clear();
            m_changed.notify_all();
        }
    }
}

void PtyPeer::run()
{
    char buffer[4096];
    for (;;) {
        // Nothing wakes the poll when a test thread queues bytes or sets a flag, so 5 ms bounds
        // how late that is noticed.
        int waitMs = 5;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            if (m_hangUp) {
                ::close(m_master);
                m_master = -1;
                m_changed.notify_all();
                return;
            }
            const std::int64_t now = NowMs();
            while (!m_outgoing.empty() && m_outgoing.front().dueMs <= now) {
                QByteArray& bytes = m_outgoing.front().bytes;
                const ssize_t n = ::write(m_master, bytes.constData(), bytes.size());
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    m_outgoing.pop_front();
                    continue;
                }
                // A partial write leaves the unsent rest at the front, which keeps the byte order.
                if (n > 0)
                    bytes.remove(0, n);
                if (!bytes.isEmpty())
                    break; // the other side is not reading: try again on the next turn
                m_outgoing.pop_front();
                m_changed.notify_all();
            }
            if (!m_outgoing.empty())
                waitMs = static_cast<int>(std::clamp<std::int64_t>(m_outgoing.front().dueMs - now, 0, 5));
        }
        pollfd fd{m_master, POLLIN, 0};
        const int ready = ::poll(&fd, 1, waitMs);
        if (ready > 0 && (fd.revents & POLLIN)) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                // Bytes and the frames cut from them are stored under one lock, so a waiter sees
                // both in step.
                std::lock_guard lock(m_mutex);
                m_received.append(buffer, n);
                for (ssize_t i = 0; i < n; ++i)
                    parse(buffer[i]);
                m_changed.notify_all();
            }
        } else if (ready > 0) {
            // Hang-up of the slave side while nobody has it open: nothing to read, do not spin.
            ::usleep(1000);
        }
    }
}

} // namespace kelvane::test
