/*
 * Plays the device end of an in-memory serial line for tests: it cuts the bytes written to it into
 * request frames and answers each from a script or a responder. Written bytes go through a
 * byte-wise parser, and each finished frame may put timed chunks in an outgoing queue, which the
 * line drains as its clock reaches their due times. The public methods work on the state of one
 * shared endpoint, so script entries must be queued before the request they answer.
 */
#include "MemoryPeer.h"

#include <algorithm>
#include <atomic>

namespace kelvane::test {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The length byte counts the whole frame: three header bytes, the data and the checksum. With
// command 0xFF and data 05 the result is AA FF 05 05 B3, the sum being 0x1B3 cut to 8 bits. Data
// beyond 251 bytes wraps the length.
QByteArray Frame(std::uint8_t cmd, const QByteArray& data)
{
    QByteArray frame;
    frame.append(static_cast<char>(0xAA));
    frame.append(static_cast<char>(cmd));
    frame.append(static_cast<char>((data.size() + 4) & 0xFF));
    frame.append(data);
    std::uint8_t sum = 0;
    for (const char c : frame)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    frame.append(static_cast<char>(sum));
    return frame;
}

class MemoryPeer::Endpoint : public kelvane::platform::LinePeer
{
public:
    struct Pending
    {
        TimePoint due;
        QByteArray bytes;
    };

    void written(const QByteArray& bytes, TimePoint now) override
    {
        if (m_hungUp)
            return;
        m_received.append(bytes);
        for (const char byte : bytes)
            parse(byte, now);
    }

    QByteArray arrived(TimePoint now) override
    {
        QByteArray out;
        // Looking only at the front is enough because schedule() keeps due times in ascending
        // order.
        while (!m_outgoing.empty() && m_outgoing.front().due <= now) {
            out.append(m_outgoing.front().bytes);
            m_outgoing.pop_front();
        }
        return out;
    }

    std::optional<TimePoint> nextEvent(TimePoint /*now*/) const override
    {
        if (m_outgoing.empty())
            return std::nullopt;
        return m_outgoing.front().due;
    }

    bool hungUp(TimePoint /*now*/) const override { return m_hungUp; }

    // Delays add up, and a reply starts no earlier than the last queued chunk. At 100 ms with a
    // chunk due at 150, delays of 10 and 20 give 160 and 180.
    void schedule(const Reply& reply, TimePoint now)
    {
        TimePoint due = now;
        if (!m_outgoing.empty())
            due = std::max(due, m_outgoing.back().due);
        for (const Chunk& chunk : reply) {
            due += std::chrono::milliseconds(chunk.delayMs);
            m_outgoing.push_back({due, chunk.bytes});
        }
    }

    void parse(char byte, TimePoint now)
    {
        // Between frames, anything but the 0xAA start byte is skipped, such as a leading zero
        // byte.
        if (m_frame.isEmpty() && static_cast<std::uint8_t>(byte) != 0xAA)
            return;
        m_frame.append(byte);
        if (m_frame.size() < 3)
            return;
        // A length below 4, the size of a frame without data, counts as 4. The checksum is not
        // verified.
        const int len = std::max<int>(static_cast<std::uint8_t>(m_frame.at(2)), 4);
        if (m_frame.size() < len)
            return;
        m_requests.push_back(m_frame);
        std::optional<Reply> answer;
        // An empty script entry still uses up its request, so silence() also keeps the responder
        // from answering it.
        if (!m_script.empty()) {
            answer = m_script.front();
            m_script.pop_front();
        } else if (m_responder) {
            answer = m_responder(m_frame);
        }
        if (answer)
            schedule(*answer, now);
        m_frame.clear();
    }

    std::deque<std::optional<Reply>> m_script;
    Responder m_responder;
    std::deque<Pending> m_outgoing;
    QByteArray m_received;
    std::vector<QByteArray> m_requests;
    QByteArray m_frame;
    bool m_hungUp = false;
};

MemoryPeer::MemoryPeer()
    : m_endpoint(std::make_shared<Endpoint>())
{
    static std::atomic<int> next{1};
    m_name = QStringLiteral("memory-peer-%1").arg(next++);
    kelvane::platform::MemoryLine::attach(m_name, m_endpoint);
}

MemoryPeer::~MemoryPeer()
{
    kelvane::platform::MemoryLine::detach(m_name);
}

void MemoryPeer::reply(const QByteArray& bytes, int delayMs)
{
    reply(Reply{{delayMs, bytes}});
}

void MemoryPeer::reply(Reply chunks)
{
    m_endpoint->m_script.emplace_back(std::move(chunks));
}

void MemoryPeer::silence()
{
    m_endpoint->m_script.emplace_back(std::nullopt);
}

void MemoryPeer::setResponder(Responder responder)
{
    m_endpoint->m_responder = std::move(responder);
}

void MemoryPeer::send(const QByteArray& bytes, int delayMs)
{
    m_endpoint->schedule(Reply{{delayMs, bytes}}, m_endpoint->now());
}

void MemoryPeer::hangUp()
{
    m_endpoint->m_hungUp = true;
    // arrived() does not look at the hang-up flag, so queued chunks would still be delivered if
    // they stayed here.
    m_endpoint->m_outgoing.clear();
}

QByteArray MemoryPeer::received() const
{
    return m_endpoint->m_received;
}

std::vector<QByteArray> MemoryPeer::requests() const
{
    return m_endpoint->m_requests;
}

bool MemoryPeer::waitForRequests(std::size_t count, int /*timeoutMs*/) const
{
    // Requests are recorded during the write itself, so there is nothing to wait for.
    return m_endpoint->m_requests.size() >= count;
}

bool MemoryPeer::waitForAllSent(int /*timeoutMs*/) const
{
    if (!m_endpoint->m_outgoing.empty())
        m_endpoint->skipTo(m_endpoint->m_outgoing.back().due);
    return true;
}

bool MemoryPeer::waitForReceivedEnding(const QByteArray& tail, int /*timeoutMs*/) const
{
    return m_endpoint->m_received.endsWith(tail);
}

void MemoryPeer::clearReceived()
{
    // Pending replies, the script and a partly parsed frame are kept.
    m_endpoint->m_received.clear();
    m_endpoint->m_requests.clear();
}

std::int64_t MemoryPeer::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_endpoint->now().time_since_epoch()).count();
}

} // namespace kelvane::test
