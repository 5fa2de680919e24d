/*
 * Turns received bytes into numbered requests, has the simulated logger answer them, and sends the
 * replies back with configurable delays, faults, baud pacing and adapter buffering. Bytes enter
 * through received(), step() parses and serves them, takeDue() hands out what has arrived by then,
 * and nextEvent() tells when the next call can matter. Replies share one first-in, first-out
 * queue, so a delayed frame holds back those behind it. Most faults are looked up by request
 * number, which is counted as frames are parsed. No clock is read and nothing is locked here: the
 * caller passes the time in.
 */
#include "LoggerLine.h"

#include <algorithm>

namespace kelvane::sim {

namespace {

// A frame whose bytes stop coming for this long is dropped, as the firmware's receive
// time-out would; otherwise one lost byte would swallow the frames behind it.
constexpr auto InterByteTimeout = std::chrono::milliseconds(50);

} // namespace

// Applies to frames queued from now on; bytes already in m_output keep the faults they were built
// with. Silence ends and babbling has to start afresh, but request numbers run on.
void LoggerLine::setFaults(const FaultOptions& faults)
{
    m_faults = faults;
    m_silent = false;
    // Shifts and XORs never lead out of a zero state, which would make all noise 0x00. Seed 0
    // therefore lets the current sequence continue.
    if (faults.noiseSeed != 0)
        m_noiseState = faults.noiseSeed;
    m_babbleNext.reset();
}

// Drops whatever is in transit in both directions. The faults, the log and the request count
// survive, so later requests continue the old numbering until clearRequests().
void LoggerLine::reset()
{
    m_input.clear();
    m_waiting.clear();
    m_output.clear();
    m_silent = false;
    m_lineFree = {};
    m_babbleNext.reset();
    m_adapterBuffer.clear();
    m_adapterPackets.clear();
}

void LoggerLine::received(const char* bytes, qsizetype count, TimePoint now)
{
    // An empty read must not restart the inter-byte timeout, or polling could keep a stalled frame
    // alive.
    if (count <= 0)
        return;
    m_input.append(bytes, count);
    m_lastInput = now;
}

void LoggerLine::step(TimePoint now)
{
    parseFrames(now);
    std::vector<OutFrame> frames;
    // Runs before serveRequests() so that a reply falling due now, such as the ACK of a finished
    // erase, is queued ahead of the answers to requests that waited meanwhile.
    m_device.advance(now, frames, backlog());
    queueFrames(frames, now, now + std::chrono::milliseconds(std::max(m_line.latencyMs, 0)));
    serveRequests(now);
}

// Counts bytes still unsent plus those held in the adapter stage; the device uses the sum to
// decide whether to skip live frames.
std::size_t LoggerLine::backlog() const
{
    std::size_t bytes = 0;
    for (const Queued& q : m_output)
        bytes += std::size_t(q.bytes.size() - q.sent);
    for (const auto& packet : m_adapterPackets)
        bytes += std::size_t(packet.first.size());
    return bytes + std::size_t(m_adapterBuffer.size());
}

// Cuts complete frames out of m_input and leaves an unfinished one for the next call. A frame with
// a wrong checksum is still numbered and queued, since the device decides how to answer it.
void LoggerLine::parseFrames(TimePoint now)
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
        // Start byte, command, length and checksum already make 4. Only the start byte is dropped,
        // so a real frame beginning inside the rejected bytes is still found.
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
        // The sum covers everything before the last byte, start byte included: AA 04 04 adds up to
        // B2, so AA 04 04 B2 is a valid frame without payload.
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
    }
}

void LoggerLine::serveRequests(TimePoint now)
{
    // Busy is tested again for each request, because handling one can make the device busy; the
    // rest then stay queued in order.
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
        // The device never sees a request refused here, so its state does not change. One with a
        // bad checksum goes to the device even if its command matches.
        if (r.checksumOk && m_faults.nackCommand == r.cmd)
            frames.push_back(OutFrame{buildFrame(0xFF, QByteArray(1, char(m_faults.nackError))), r.number});
        else
            m_device.handleRequest(r.number, r.cmd, r.payload, r.checksumOk, now, frames);
        // On a real line the reply cannot start before the request has fully arrived.
        const auto wire = byteTime() * (r.payload.size() + 4);
        queueFrames(frames, now, now + wire + std::chrono::milliseconds(std::max(m_line.latencyMs, 0)));
    }
}

// Xorshift generator whose state carries over between calls, so a seed fixes the whole sequence.
// 0xAA is left out, so noise alone never looks like the start of a frame.
QByteArray LoggerLine::noise(int count)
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

QByteArray LoggerLine::garble()
{
    // Start bytes in the middle of nothing, then the heads of frames whose rest never comes:
    // one announcing a whole block, one an ACK, one a short data reply.
    QByteArray out;
    out.append(char(0xAA));
    out.append(noise(3));
    // Length 0x44 is 68, a 64-byte block plus 4. In the heads below, AAFE takes the noise byte
    // after it as its length, and AA1205 promises one data byte and a checksum.
    out.append(QByteArray::fromHex("AA0344"));
    out.append(noise(5));
    out.append(QByteArray::fromHex("AAFE"));
    out.append(noise(2));
    out.append(QByteArray::fromHex("AA1205"));
    return out;
}

QByteArray LoggerLine::strayFrame(const StrayFrame& frame)
{
    // 251 data bytes plus 4 give 255, the largest length that fits the 8-bit field.
    return buildFrame(frame.cmd, noise(std::clamp(frame.dataBytes, 0, LoggerDevice::MaxDataBytes)));
}

bool LoggerLine::babbling() const
{
    return m_faults.babbleAfter >= 0 && m_requestCount >= m_faults.babbleAfter && m_output.empty() && m_waiting.empty();
}

QByteArray LoggerLine::babble(TimePoint now)
{
    // Once started, babbling goes on without testing babbling() again; it only pauses while
    // takeDue() has queued output.
    if (!m_babbleNext) {
        if (!babbling())
            return {};
        m_babbleNext = now;
    }
    // A babbling device talks at line speed even where the line is otherwise unpaced.
    const auto bt = byteTime().count() > 0 ? byteTime() : std::chrono::nanoseconds(10'000'000'000LL / 115200);
    if (now < *m_babbleNext)
        return {};
    // The first call yields one byte. At 115200 baud a byte takes 86805 ns, so a call 1 ms past
    // the due time yields 11 + 1 = 12. Beyond the cap the remainder is not lost, as the due time
    // moves only by the bytes returned.
    const qsizetype count = qsizetype(std::min<std::int64_t>((now - *m_babbleNext) / bt + 1, 65536));
    *m_babbleNext += bt * count;
    return QByteArray(count, char(m_faults.babbleByte));
}

void LoggerLine::queueFrames(std::vector<OutFrame>& frames, TimePoint now, TimePoint replyReady)
{
    for (OutFrame& f : frames) {
        if (m_silent)
            return;
        // Frames the logger sends on its own skip the latency and the per-request faults; only
        // silence stops them.
        if (f.request == 0) {
            m_output.push_back(Queued{f.bytes, now});
            continue;
        }
        if (m_faults.dropReplies.count(f.request))
            continue;
        // Everything put before the reply shares its queue entry, so no other frame can come
        // between them.
        QByteArray bytes = noise(m_faults.noiseBytes);
        if (m_faults.garbleBefore.count(f.request))
            bytes += garble();
        if (m_faults.strayDataBefore.count(f.request))
            bytes += buildFrame(18, QByteArray(1, char(m_device.batteryRaw())));
        if (m_faults.strayAckBefore.count(f.request))
            bytes += buildFrame(0xFE);
        if (const auto raw = m_faults.rawBefore.find(f.request); raw != m_faults.rawBefore.end())
            bytes += raw->second;
        if (const auto stray = m_faults.strayFramesBefore.find(f.request); stray != m_faults.strayFramesBefore.end()) {
            const std::uint8_t replyCmd = f.bytes.size() > 1 ? std::uint8_t(f.bytes[1]) : 0;
            for (const StrayFrame& frame : stray->second) {
                // A stray frame with the reply's own command is left out, as a reader matching by
                // command could take it for the reply.
                if (frame.cmd != replyCmd)
                    bytes += strayFrame(frame);
            }
        }
        QByteArray reply = f.bytes;
        if (const auto g = m_faults.garbledReplies.find(f.request); g != m_faults.garbledReplies.end()) {
            if (g->second >= 0 && g->second < reply.size())
                reply[g->second] = char(~std::uint8_t(reply[g->second]));
        }
        if (const auto t = m_faults.truncatedReplies.find(f.request); t != m_faults.truncatedReplies.end())
            reply.truncate(std::max(t->second, 0));
        bytes += reply;
        // Comes after garbling and truncating, so both copies carry the same damage.
        if (m_faults.doubledReplies.count(f.request))
            bytes += reply;
        TimePoint ready = replyReady;
        if (m_faults.lateReplies.count(f.request))
            ready += std::chrono::milliseconds(std::max(m_faults.lateByMs, 0));
        m_output.push_back(Queued{bytes, ready});
    }
}

std::chrono::nanoseconds LoggerLine::byteTime() const
{
    if (m_line.baud <= 0)
        return std::chrono::nanoseconds(0);
    // Ten bit times per byte: start bit, eight data bits and stop bit.
    return std::chrono::nanoseconds(10'000'000'000LL / m_line.baud);
}

QByteArray LoggerLine::takeDue(TimePoint now)
{
    QByteArray out;
    const auto bt = byteTime();
    while (!m_output.empty()) {
        Queued& q = m_output.front();
        if (now < q.readyAt)
            break;
        const int remaining = int(q.bytes.size()) - q.sent;
        int count = remaining;
        // Bytes held behind a reply that is late come off the line after it, not when they
        // were ready: the adapter's timer for them starts then.
        TimePoint firstArrival = std::max(q.readyAt, m_lineFree);
        if (bt.count() > 0) {
            // Absolute deadlines: byte k arrives at first + k x byte time, however late we look.
            firstArrival += bt;
            if (now < firstArrival)
                break;
            // With 86805 ns per byte, a look 200000 ns after the first arrival takes 2 + 1 = 3
            // bytes. m_lineFree becomes the arrival of the third, so the fourth is due one byte
            // time later.
            count = int(std::min<qint64>(remaining, (now - firstArrival) / bt + 1));
            m_lineFree = firstArrival + bt * (count - 1);
        } else {
            m_lineFree = firstArrival;
        }
        arrived(q.bytes.constData() + q.sent, count, firstArrival, bt, out);
        q.sent += count;
        if (q.sent < q.bytes.size())
            break;
        m_output.pop_front();
    }
    if (m_output.empty()) {
        const QByteArray babbled = babble(now);
        arrived(babbled.constData(), babbled.size(), now, std::chrono::nanoseconds(0), out);
    }
    deliverPackets(now, out);
    return out;
}

// Models an adapter that passes bytes on when a packet is full or its timer ends. The first byte
// of a packet starts the timer: with 16 ms latency, a byte exactly 16 ms later still joins, a
// later one opens a new packet.
void LoggerLine::arrived(const char* bytes, qsizetype count, TimePoint first, std::chrono::nanoseconds step,
                         QByteArray& out)
{
    if (m_line.adapterLatencyMs < 0) {
        out.append(bytes, count);
        return;
    }
    const auto latency = std::chrono::milliseconds(m_line.adapterLatencyMs);
    for (qsizetype i = 0; i < count; ++i) {
        const TimePoint at = first + step * i;
        // The timer ran out before this byte came: the packet went without it.
        if (!m_adapterBuffer.isEmpty() && at > m_adapterFlushAt) {
            m_adapterPackets.emplace_back(m_adapterBuffer, m_adapterFlushAt);
            m_adapterBuffer.clear();
        }
        if (m_adapterBuffer.isEmpty())
            m_adapterFlushAt = at + latency;
        m_adapterBuffer.append(bytes[i]);
        if (m_adapterBuffer.size() == AdapterPacketBytes) {
            m_adapterPackets.emplace_back(m_adapterBuffer, at);
            m_adapterBuffer.clear();
        }
    }
}

void LoggerLine::deliverPackets(TimePoint now, QByteArray& out)
{
    while (!m_adapterPackets.empty() && m_adapterPackets.front().second <= now) {
        out.append(m_adapterPackets.front().first);
        m_adapterPackets.pop_front();
    }
    // Every byte that has come off the line by now is in; none can join the packet any more.
    if (m_adapterPackets.empty() && !m_adapterBuffer.isEmpty() && m_adapterFlushAt <= now) {
        out.append(m_adapterBuffer);
        m_adapterBuffer.clear();
    }
}

std::optional<LoggerLine::TimePoint> LoggerLine::nextEvent(TimePoint now) const
{
    std::optional<TimePoint> next;
    const auto consider = [&](TimePoint t) {
        if (!next || t < *next)
            next = t;
    };
    if (!m_output.empty()) {
        const Queued& q = m_output.front();
        // Must match the first arrival computed in takeDue(); an earlier time would wake the
        // caller for nothing, a later one would delay bytes.
        TimePoint due = q.readyAt;
        if (byteTime().count() > 0)
            due = std::max(q.readyAt, m_lineFree) + byteTime();
        consider(due);
    }
    if (!m_adapterPackets.empty())
        consider(m_adapterPackets.front().second);
    else if (!m_adapterBuffer.isEmpty())
        consider(m_adapterFlushAt);
    if (auto d = m_device.nextDeadline())
        consider(*d);
    if (m_babbleNext)
        consider(*m_babbleNext);
    else if (babbling())
        consider(now);
    if (!m_waiting.empty())
        consider(std::max(m_device.busyUntil(), now));
    // The extra millisecond is needed because parseFrames() gives up only when strictly more than
    // the timeout has passed.
    if (!m_input.isEmpty())
        consider(m_lastInput + InterByteTimeout + std::chrono::milliseconds(1));
    return next;
}

// With hangUpAfter at 3, request 3 is still answered and the line drops once its output has gone;
// serveRequests() discards later requests.
bool LoggerLine::hangUpDue() const
{
    return m_faults.hangUpAfter >= 0 && m_requestCount >= m_faults.hangUpAfter && m_output.empty() && m_waiting.empty()
           && !outputPending();
}

// The next frame parsed becomes request 1, so faults keyed by number count from here. Requests
// already waiting keep their old numbers.
void LoggerLine::clearRequests()
{
    m_log.clear();
    m_requestCount = 0;
}

} // namespace kelvane::sim
