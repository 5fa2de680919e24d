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

#include <QDateTime>

namespace kelvane::sim {

namespace {

// A frame whose bytes stop coming for this long is dropped, as the firmware's receive
// time-out would; otherwise one lost byte would swallow the frames behind it.
constexpr auto InterByteTimeout = std::chrono::milliseconds(50);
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

Simulator::Simulator(Scenario scenario, std::uint64_t seed)
{
    applyScenario(m_device, scenario, Clock::now(), QDateTime::currentDateTime(), seed);
}

Simulator::~Simulator()
{
    stop();
}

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
    m_input.clear();
    m_waiting.clear();
    m_output.clear();
    m_silent = false;
    m_lineFree = {};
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

QString Simulator::portName() const
{
    std::lock_guard lock(m_mutex);
    return m_portName;
}

QString Simulator::errorString() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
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
    m_output.clear();
}

// ---------------------------------------------------------------- the serving thread

void Simulator::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const TimePoint now = Clock::now();
        if (m_master >= 0) {
            readInput(now);
            parseFrames(now);
            std::vector<OutFrame> frames;
            std::size_t backlog = 0;
            for (const Queued& q : m_output)
                backlog += std::size_t(q.bytes.size() - q.sent);
            m_device.advance(now, frames, backlog);
            queueFrames(frames, now, now + std::chrono::milliseconds(std::max(m_line.latencyMs, 0)));
            serveRequests(now);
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
        m_input.append(buf, int(n));
        m_lastInput = now;
    }
}

void Simulator::parseFrames(TimePoint now)
{
    for (;;) {
        const qsizetype stx = m_input.indexOf(char(0xAA));
        if (stx < 0) {
            m_input.clear(); // the 0x00 before each frame, and any other noise
            return;
        }
        m_input.remove(0, stx);
        if (m_input.size() < 3) {
            if (now - m_lastInput > InterByteTimeout)
                m_input.remove(0, 1);
            return;
        }
        const int len = std::uint8_t(m_input[2]);
        if (len < 4) {
            m_input.remove(0, 1);
            continue;
        }
        if (m_input.size() < len) {
            if (now - m_lastInput <= InterByteTimeout)
                return;
            m_input.remove(0, 1); // never completed: resynchronise behind its start byte
            continue;
        }
        std::uint8_t sum = 0;
        for (int i = 0; i < len - 1; ++i)
            sum = std::uint8_t(sum + std::uint8_t(m_input[i]));
        ReceivedRequest r;
        r.number = ++m_requestCount;
        r.cmd = std::uint8_t(m_input[1]);
        r.payload = m_input.mid(3, len - 4);
        r.checksumOk = sum == std::uint8_t(m_input[len - 1]);
        m_input.remove(0, len);
        m_log.push_back(r);
        m_waiting.push_back(r);
        m_requestSeen.notify_all();
    }
}

void Simulator::serveRequests(TimePoint now)
{
    while (!m_waiting.empty() && !m_device.busy(now)) {
        const ReceivedRequest r = m_waiting.front();
        m_waiting.pop_front();
        if (m_faults.hangUpAfter >= 0 && r.number > m_faults.hangUpAfter)
            continue; // the plug is being pulled
        if (m_faults.silentAfter >= 0 && r.number > m_faults.silentAfter)
            m_silent = true;
        if (m_silent)
            continue;
        std::vector<OutFrame> frames;
        if (r.checksumOk && m_faults.nackCommand == r.cmd)
            frames.push_back(OutFrame{buildFrame(0xFF, QByteArray(1, char(m_faults.nackError))), r.number});
        else
            m_device.handleRequest(r.number, r.cmd, r.payload, r.checksumOk, now, frames);
        // On a real line the reply cannot start before the request has fully arrived.
        const auto wire = byteTime() * (r.payload.size() + 4);
        queueFrames(frames, now, now + wire + std::chrono::milliseconds(std::max(m_line.latencyMs, 0)));
    }
}

QByteArray Simulator::noise(int count)
{
    QByteArray out;
    while (out.size() < count) {
        m_noiseState ^= m_noiseState << 13;
        m_noiseState ^= m_noiseState >> 7;
        m_noiseState ^= m_noiseState << 17;
        const char c = char(m_noiseState & 0xFF);
        if (std::uint8_t(c) != 0xAA)
            out.append(c);
    }
    return out;
}

void Simulator::queueFrames(std::vector<OutFrame>& frames, TimePoint now, TimePoint replyReady)
{
    for (OutFrame& f : frames) {
        if (m_silent)
            return;
        if (f.request == 0) {
            m_output.push_back(Queued{f.bytes, now});
            continue;
        }
        if (m_faults.dropReplies.count(f.request))
            continue;
        m_output.push_back(Queued{noise(m_faults.noiseBytes) + f.bytes, replyReady});
    }
}

std::chrono::nanoseconds Simulator::byteTime() const
{
    if (m_line.baud <= 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(10'000'000'000LL / m_line.baud);
}

void Simulator::flushOutput(TimePoint now)
{
    m_outputBlocked = false;
    const auto bt = byteTime();
    while (!m_output.empty() && m_master >= 0) {
        Queued& q = m_output.front();
        if (now < q.readyAt)
            return;
        const int remaining = int(q.bytes.size()) - q.sent;
        int count = remaining;
        TimePoint firstArrival{};
        if (bt.count() > 0) {
            // Absolute deadlines: byte k arrives at first + k x byte time, however late we woke.
            firstArrival = std::max(q.readyAt, m_lineFree) + bt;
            if (now < firstArrival)
                return;
            count = std::min<qint64>(remaining, (now - firstArrival) / bt + 1);
        }
        const ssize_t n = ::write(m_master, q.bytes.constData() + q.sent, std::size_t(count));
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                m_outputBlocked = true;
            return;
        }
        if (bt.count() > 0)
            m_lineFree = firstArrival + bt * (n - 1);
        q.sent += int(n);
        if (q.sent < q.bytes.size()) {
            if (n < count)
                m_outputBlocked = true;
            if (m_outputBlocked || bt.count() == 0)
                return;
            continue;
        }
        m_output.pop_front();
    }
}

void Simulator::checkHangUp()
{
    if (m_faults.hangUpAfter < 0 || m_requestCount < m_faults.hangUpAfter || !m_output.empty()
        || !m_waiting.empty())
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
        if (!m_output.empty() && !m_outputBlocked) {
            const Queued& q = m_output.front();
            TimePoint due = q.readyAt;
            if (byteTime().count() > 0)
                due = std::max(std::max(q.readyAt, m_lineFree) + byteTime(), now + MinPacedWait);
            consider(due);
        }
        if (auto d = m_device.nextDeadline())
            consider(*d);
        if (!m_waiting.empty())
            consider(m_device.busyUntil());
        if (!m_input.isEmpty())
            consider(m_lastInput + InterByteTimeout + std::chrono::milliseconds(1));
        if (m_hangUpBy)
            consider(now + std::chrono::milliseconds(2));
    }
    return std::max<std::chrono::nanoseconds>(next - now, std::chrono::nanoseconds(0));
}

// ---------------------------------------------------------------- state access

void Simulator::setScenario(Scenario scenario, std::uint64_t seed)
{
    std::lock_guard lock(m_mutex);
    applyScenario(m_device, scenario, Clock::now(), QDateTime::currentDateTime(), seed);
    wake();
}

void Simulator::setTiming(const DeviceTiming& timing)
{
    std::lock_guard lock(m_mutex);
    m_device.setTiming(timing, Clock::now());
    wake();
}

DeviceTiming Simulator::timing() const
{
    std::lock_guard lock(m_mutex);
    return m_device.timing();
}

void Simulator::setLine(const LineOptions& line)
{
    std::lock_guard lock(m_mutex);
    m_line = line;
    wake();
}

void Simulator::setFaults(const FaultOptions& faults)
{
    std::lock_guard lock(m_mutex);
    m_faults = faults;
    m_silent = false;
    wake();
}

FaultOptions Simulator::faults() const
{
    std::lock_guard lock(m_mutex);
    return m_faults;
}

std::uint8_t Simulator::mode() const
{
    std::lock_guard lock(m_mutex);
    return m_device.mode();
}

void Simulator::setMode(std::uint8_t mode)
{
    std::lock_guard lock(m_mutex);
    m_device.setMode(mode, Clock::now());
    wake();
}

std::uint32_t Simulator::samplesTaken() const
{
    std::lock_guard lock(m_mutex);
    return m_device.samplesTaken();
}

std::int32_t Simulator::bytesStored() const
{
    std::lock_guard lock(m_mutex);
    return m_device.bytesStored();
}

void Simulator::setCounts(std::uint32_t samples, std::int32_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_device.setCounts(samples, bytes);
}

QByteArray Simulator::readEeprom(int address, int count) const
{
    std::lock_guard lock(m_mutex);
    return m_device.readEeprom(address, count);
}

void Simulator::writeEeprom(int address, const QByteArray& bytes)
{
    std::lock_guard lock(m_mutex);
    m_device.writeEeprom(address, bytes);
}

QByteArray Simulator::readFlash(std::int64_t address, int count) const
{
    std::lock_guard lock(m_mutex);
    return m_device.readFlash(address, count);
}

void Simulator::writeFlash(std::int64_t address, const QByteArray& bytes)
{
    std::lock_guard lock(m_mutex);
    m_device.writeFlash(address, bytes);
}

void Simulator::loadRecording(const QByteArray& bytes, std::uint32_t samplesTaken)
{
    std::lock_guard lock(m_mutex);
    m_device.loadRecording(bytes, samplesTaken);
}

void Simulator::setStatusByte(std::uint8_t status)
{
    std::lock_guard lock(m_mutex);
    m_device.setStatusByte(status);
}

void Simulator::setBatteryRaw(std::uint8_t raw)
{
    std::lock_guard lock(m_mutex);
    m_device.setBatteryRaw(raw);
}

void Simulator::setLiveSample(std::optional<Reading> reading)
{
    std::lock_guard lock(m_mutex);
    m_device.setLiveSample(reading);
}

bool Simulator::chipBusy() const
{
    std::lock_guard lock(m_mutex);
    return m_device.chipBusy(Clock::now());
}

std::vector<ReceivedRequest> Simulator::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void Simulator::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
    m_requestCount = 0;
}

bool Simulator::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_requestSeen.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_requestCount >= count; });
}

void Simulator::hangUp()
{
    std::lock_guard lock(m_mutex);
    closePty();
    m_hungUp = true;
    wake();
}

bool Simulator::isHungUp() const
{
    std::lock_guard lock(m_mutex);
    return m_hungUp;
}

} // namespace kelvane::sim
