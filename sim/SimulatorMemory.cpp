// The simulator's transport where the system has no pseudo-terminals (Windows): the logger sits
// at the far end of an in-memory line attached under a port name of its own. The line runs on
// real time, so a test drives the program against it as it would against the pty.
#include "Simulator.h"

#include <atomic>

#include "MemoryLine.h"

namespace kelvane::sim {

class Simulator::MemoryEnd : public platform::LinePeer
{
public:
    explicit MemoryEnd(Simulator& sim)
        : m_sim(&sim)
    {
    }

    /// The simulator stops: from now on the line behaves as an adapter pulled out.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_sim = nullptr;
    }

    void written(const QByteArray& bytes, TimePoint now) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_sim)
            return;
        std::lock_guard simLock(m_sim->m_mutex);
        if (m_sim->m_hungUp)
            return;
        m_sim->m_core.received(bytes.constData(), bytes.size(), now);
        m_sim->m_core.step(now);
        if (m_sim->m_core.requestCount() != m_sim->m_requestsSeen) {
            m_sim->m_requestsSeen = m_sim->m_core.requestCount();
            m_sim->m_requestSeen.notify_all();
        }
    }

    QByteArray arrived(TimePoint now) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_sim)
            return {};
        std::lock_guard simLock(m_sim->m_mutex);
        if (m_sim->m_hungUp)
            return {};
        m_sim->m_core.step(now);
        QByteArray out = m_sim->m_core.takeDue(now);
        // A hang-up fault pulls the plug once the last reply is on its way.
        if (m_sim->m_core.hangUpDue() && !m_sim->m_core.outputPending())
            m_sim->pullPlug();
        return out;
    }

    std::optional<TimePoint> nextEvent(TimePoint now) const override
    {
        std::lock_guard lock(m_mutex);
        if (!m_sim)
            return std::nullopt;
        std::lock_guard simLock(m_sim->m_mutex);
        return m_sim->m_hungUp ? std::nullopt : m_sim->m_core.nextEvent(now);
    }

    bool hungUp(TimePoint) const override
    {
        std::lock_guard lock(m_mutex);
        if (!m_sim)
            return true;
        std::lock_guard simLock(m_sim->m_mutex);
        return m_sim->m_hungUp;
    }

    bool keepsRealTime() const override { return true; }

private:
    mutable std::mutex m_mutex; // taken before the simulator's own
    Simulator* m_sim;
};

QString Simulator::start()
{
    static std::atomic<int> lines{0};
    std::lock_guard lock(m_mutex);
    if (m_memoryEnd)
        return m_portName;
    m_portName = QStringLiteral("SIM%1").arg(++lines);
    m_error.clear();
    m_stopping = false;
    m_hungUp = false;
    m_core.reset();
    m_memoryEnd = std::make_shared<MemoryEnd>(*this);
    platform::MemoryLine::attach(m_portName, m_memoryEnd);
    return m_portName;
}

void Simulator::stop()
{
    std::shared_ptr<MemoryEnd> end;
    {
        std::lock_guard lock(m_mutex);
        if (!m_memoryEnd)
            return;
        platform::MemoryLine::detach(m_portName);
        end = std::move(m_memoryEnd);
        m_core.reset();
    }
    // Outside our lock: the line takes the end's lock first and ours second.
    end->release();
}

bool Simulator::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_memoryEnd != nullptr;
}

void Simulator::wake()
{
}

void Simulator::pullPlug()
{
    // The port goes away with the cable: opening it again fails as for a missing adapter.
    platform::MemoryLine::detach(m_portName);
    m_hungUp = true;
}

void Simulator::hangUp()
{
    std::lock_guard lock(m_mutex);
    if (m_memoryEnd)
        pullPlug();
    m_hungUp = true;
}

} // namespace kelvane::sim
