/*
 * Carries bytes between the program's in-memory line and the LoggerLine model, which sets the
 * timing, and puts injected bytes ahead of the model's own. Once the hang-up flag is set, writes
 * are dropped and reads come back empty.
 */
#include "MemoryLogger.h"

#include <QDateTime>

namespace kelvane::sim {

MemoryLogger::MemoryLogger(Scenario scenario, std::uint64_t seed)
{
    applyScenario(m_line.device(), scenario, now(), QDateTime::currentDateTime(), seed);
}

void MemoryLogger::inject(const QByteArray& bytes)
{
    m_injected.append(bytes);
}

void MemoryLogger::written(const QByteArray& bytes, TimePoint now)
{
    if (m_hungUp)
        return;
    // Brings the model up to now before the new bytes arrive; the second step serves them at once.
    m_line.step(now);
    m_line.received(bytes.constData(), bytes.size(), now);
    m_line.step(now);
}

QByteArray MemoryLogger::arrived(TimePoint now)
{
    if (m_hungUp)
        return {};
    m_line.step(now);
    QByteArray out = m_injected;
    m_injected.clear();
    out.append(m_line.takeDue(now));
    // Checked after takeDue(), so the last bytes still go out with this call.
    if (m_line.hangUpDue())
        m_hungUp = true;
    return out;
}

std::optional<MemoryLogger::TimePoint> MemoryLogger::nextEvent(TimePoint now) const
{
    if (m_hungUp)
        return std::nullopt;
    if (!m_injected.isEmpty())
        return now;
    return m_line.nextEvent(now);
}

bool MemoryLogger::hungUp(TimePoint /*now*/) const
{
    return m_hungUp;
}

void MemoryLogger::opened(TimePoint /*now*/)
{
    m_open = true;
    m_line.reset();
}

void MemoryLogger::closed(TimePoint /*now*/)
{
    m_open = false;
}

} // namespace kelvane::sim
