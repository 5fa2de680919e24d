// The simulator's transport where the system has pseudo-terminals: the program opens the
// slave end with QSerialPort as it would a USB adapter, so the real serial path is tested.
#include "Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kelvane::sim {

namespace {

// Longest sleep of the serving thread when nothing is due.
constexpr auto MaxWait = std::chrono::milliseconds(250);
// Shortest sleep while bytes are being paced, so a paced line costs few wake-ups.
constexpr auto MinPacedWait = std::chrono::microseconds(200);
// How long a hang-up fault waits for the other side to read the last reply.
constexpr auto HangUpGrace = std::chrono::milliseconds(500);
constexpr auto HangUpSettle = std::chrono::milliseconds(20);

bool makeRaw(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

void setFlags(int fd, bool nonBlocking)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    if (nonBlocking)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

QString Simulator::start()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        return m_portName;
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        m_error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    if (::pipe2(m_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        m_error = QStringLiteral("cannot create a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(master);
        ::close(slave);
        return {};
    }
    // Raw on both ends: no echo, no line editing, no CR/LF translation of binary frames.
    makeRaw(slave);
    makeRaw(master);
    setFlags(master, true);
    setFlags(slave, false);
    m_master = master;
    m_slaveKeeper = slave;
    m_portName = QString::fromLocal8Bit(name);
    m_error.clear();
    m_stopping = false;
    m_hungUp = false;
    m_hangUpBy.reset();
    m_core.reset();
    m_pending.clear();
    m_outputBlocked = false;
    m_thread = std::thread([this] { run(); });
    return m_portName;
}

void Simulator::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            return;
        m_stopping = true;
    }
    wake();
    m_thread.join();
    std::lock_guard lock(m_mutex);
    closePty();
    for (int& fd : m_wakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool Simulator::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_thread.joinable() && !m_stopping;
}

void Simulator::wake()
{
    if (m_wakePipe[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const auto n = ::write(m_wakePipe[1], &c, 1);
    }
}

void Simulator::closePty()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slaveKeeper >= 0)
        ::close(m_slaveKeeper);
    m_master = -1;
    m_slaveKeeper = -1;
    m_pending.clear();
    m_core.reset();
}

// ---------------------------------------------------------------- the serving thread

void Simulator::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const TimePoint now = Clock::now();
        if (m_master >= 0) {
            readInput(now);
            m_core.step(now);
            if (m_core.requestCount() != m_requestsSeen) {
                m_requestsSeen = m_core.requestCount();
                m_requestSeen.notify_all();
            }
            flushOutput(now);
            checkHangUp();
        }

        pollfd fds[2];
        nfds_t count = 0;
        fds[count++] = pollfd{m_wakePipe[0], POLLIN, 0};
        if (m_master >= 0)
            fds[count++] = pollfd{m_master, short(POLLIN | (m_outputBlocked ? POLLOUT : 0)), 0};
        const auto wait = waitTime(Clock::now());
        const timespec ts{time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
        lock.unlock();
        ::ppoll(fds, count, &ts, nullptr);
        lock.lock();
        char drain[64];
        while (m_wakePipe[0] >= 0 && ::read(m_wakePipe[0], drain, sizeof drain) > 0) {
        }
    }
}

void Simulator::readInput(TimePoint now)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            break;
        m_core.received(buf, n, now);
    }
}

void Simulator::flushOutput(TimePoint now)
{
    m_outputBlocked = false;
    if (m_pending.isEmpty())
        m_pending = m_core.takeDue(now);
    while (!m_pending.isEmpty() && m_master >= 0) {
        const ssize_t n = ::write(m_master, m_pending.constData(), std::size_t(m_pending.size()));
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                m_outputBlocked = true;
            return;
        }
        m_pending.remove(0, qsizetype(n));
        if (!m_pending.isEmpty()) {
            m_outputBlocked = true;
            return;
        }
    }
}

void Simulator::checkHangUp()
{
    if (!m_core.hangUpDue() || !m_pending.isEmpty())
        return;
    // Closing the master flushes what the other side has not read yet; an adapter pulled out
    // would still have delivered the bytes already on the wire, so give them a moment.
    // The pty hands written bytes to the other side a little later, so an empty queue only
    // counts after a short while.
    const auto now = Clock::now();
    if (!m_hangUpBy)
        m_hangUpBy = now + HangUpGrace;
    int unread = 0;
    const bool settled = now >= *m_hangUpBy - HangUpGrace + HangUpSettle;
    if (m_slaveKeeper >= 0 && ::ioctl(m_slaveKeeper, FIONREAD, &unread) == 0 && (unread > 0 || !settled)
        && now < *m_hangUpBy)
        return;
    closePty();
    m_hungUp = true;
    m_hangUpBy.reset();
}

std::chrono::nanoseconds Simulator::waitTime(TimePoint now) const
{
    TimePoint next = now + MaxWait;
    const auto consider = [&](TimePoint t) { next = std::min(next, t); };
    if (m_master >= 0) {
        if (auto event = m_core.nextEvent(now)) {
            if (m_core.line().baud > 0 && m_core.outputPending())
                consider(std::max(*event, now + MinPacedWait));
            else
                consider(*event);
        }
        if (m_hangUpBy)
            consider(now + std::chrono::milliseconds(2));
    }
    return std::max<std::chrono::nanoseconds>(next - now, std::chrono::nanoseconds(0));
}

void Simulator::hangUp()
{
    std::lock_guard lock(m_mutex);
    closePty();
    m_hungUp = true;
    wake();
}

} // namespace kelvane::sim
