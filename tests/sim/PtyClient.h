#pragma once

// The program's end of the line for the simulator tests: plain POSIX I/O on the pty slave,
// so the tests check the simulator's bytes without any protocol code in between.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace simtest {

using Clock = std::chrono::steady_clock;

/// Bytes from a hex text such as "AA 02 04 B0".
inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

/// A request frame built here, independently of the simulator's own builder.
inline QByteArray frame(std::uint8_t cmd, const QByteArray& payload = {})
{
    QByteArray f;
    f.append(char(0xAA));
    f.append(char(cmd));
    f.append(char(payload.size() + 4));
    f.append(payload);
    int sum = 0;
    for (char c : f)
        sum += std::uint8_t(c);
    f.append(char(sum & 0xFF));
    return f;
}

class PtyClient
{
public:
    explicit PtyClient(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0) {
            termios t{};
            ::tcgetattr(m_fd, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~PtyClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    void send(const QByteArray& bytes)
    {
        [[maybe_unused]] const auto n = ::write(m_fd, bytes.constData(), std::size_t(bytes.size()));
    }

    /// As the program sends a command: one 0x00 byte, then the frame.
    void request(std::uint8_t cmd, const QByteArray& payload = {}) { send(QByteArray(1, '\0') + frame(cmd, payload)); }

    /// Everything that arrives until `ms` passes with the line quiet.
    QByteArray readQuiet(int ms)
    {
        QByteArray out = m_buffer;
        m_buffer.clear();
        while (waitReadable(ms))
            out += readAvailable();
        return out;
    }

    /// Reads until `count` bytes have arrived or the deadline passes.
    QByteArray readExactly(int count, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_buffer.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !waitReadable(int(left)))
                break;
            m_buffer += readAvailable();
        }
        const QByteArray out = m_buffer.left(count);
        m_buffer.remove(0, out.size());
        return out;
    }

    /// The next whole frame (from 0xAA to its checksum byte); bytes before 0xAA are
    /// skipped and counted in *skipped. nullopt when none completes in time.
    std::optional<QByteArray> readFrame(int timeoutMs, int* skipped = nullptr)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int dropped = 0;
        for (;;) {
            const qsizetype stx = m_buffer.indexOf(char(0xAA));
            if (stx > 0) {
                dropped += int(stx);
                m_buffer.remove(0, stx);
            } else if (stx < 0) {
                dropped += int(m_buffer.size());
                m_buffer.clear();
            }
            if (m_buffer.size() >= 3 && m_buffer.size() >= std::uint8_t(m_buffer[2])) {
                const QByteArray f = m_buffer.left(std::uint8_t(m_buffer[2]));
                m_buffer.remove(0, f.size());
                if (skipped)
                    *skipped = dropped;
                return f;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !waitReadable(int(left)))
                return std::nullopt;
            m_buffer += readAvailable();
        }
    }

    /// True once the other end has gone away (hang-up or read error).
    bool waitHangUp(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (::poll(&p, 1, int(std::max<long long>(left, 0))) > 0) {
                if (p.revents & (POLLHUP | POLLERR))
                    return true;
                char buf[256];
                const ssize_t n = ::read(m_fd, buf, sizeof buf);
                if (n < 0 && errno != EAGAIN)
                    return true;
            }
            if (Clock::now() >= deadline)
                return false;
        }
    }

private:
    bool waitReadable(int ms)
    {
        if (!m_buffer.isEmpty() && ms == 0)
            return true;
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
    }

    QByteArray readAvailable()
    {
        char buf[4096];
        QByteArray out;
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, int(n));
        }
        return out;
    }

    int m_fd = -1;
    QByteArray m_buffer;
};

} // namespace simtest
