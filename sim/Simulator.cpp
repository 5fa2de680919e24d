/*
 * Gives callers on other threads locked access to the simulated logger, whose state sits in m_core
 * and is shared with the transport that serves the port. Each public function here takes m_mutex
 * and then works on m_core or its device. Setters that can change when the logger next has
 * something to do also call wake(), so that a sleeping serving thread works out its wait again.
 * The mutex is not recursive: code holding it must not call another public function, and wake() is
 * usable there because it takes no lock.
 */
#include "Simulator.h"

#include <QDateTime>

namespace kelvane::sim {

Simulator::Simulator(Scenario scenario, std::uint64_t seed)
{
    applyScenario(m_core.device(), scenario, Clock::now(), QDateTime::currentDateTime(), seed);
}

Simulator::~Simulator()
{
    // A std::thread still joinable at destruction would end the program, and an attached in-memory
    // line would keep a pointer to this object. stop() returns at once if nothing was started.
    stop();
}

QString Simulator::portName() const
{
    // The lock matters even for a plain read, since start() assigns this string. The name stays
    // set after stop().
    std::lock_guard lock(m_mutex);
    return m_portName;
}

QString Simulator::errorString() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

// ---------------------------------------------------------------- state access

void Simulator::setScenario(Scenario scenario, std::uint64_t seed)
{
    std::lock_guard lock(m_mutex);
    // The clock is read once the lock is held, so time spent waiting for the mutex does not make
    // it stale.
    applyScenario(m_core.device(), scenario, Clock::now(), QDateTime::currentDateTime(), seed);
    wake();
}

void Simulator::setTiming(const DeviceTiming& timing)
{
    std::lock_guard lock(m_mutex);
    m_core.device().setTiming(timing, Clock::now());
    wake();
}

DeviceTiming Simulator::timing() const
{
    std::lock_guard lock(m_mutex);
    return m_core.device().timing();
}

void Simulator::setLine(const LineOptions& line)
{
    std::lock_guard lock(m_mutex);
    m_core.setLine(line);
    // The serving thread's sleep was computed from the old baud rate and pending events, and could
    // otherwise last up to 250 ms more.
    wake();
}

void Simulator::setFaults(const FaultOptions& faults)
{
    std::lock_guard lock(m_mutex);
    m_core.setFaults(faults);
    wake();
}

FaultOptions Simulator::faults() const
{
    std::lock_guard lock(m_mutex);
    return m_core.faults();
}

std::uint8_t Simulator::mode() const
{
    std::lock_guard lock(m_mutex);
    return m_core.device().mode();
}

void Simulator::setMode(std::uint8_t mode)
{
    std::lock_guard lock(m_mutex);
    m_core.device().setMode(mode, Clock::now());
    wake();
}

std::uint32_t Simulator::samplesTaken() const
{
    std::lock_guard lock(m_mutex);
    return m_core.device().samplesTaken();
}

std::int32_t Simulator::bytesStored() const
{
    std::lock_guard lock(m_mutex);
    return m_core.device().bytesStored();
}

void Simulator::setCounts(std::uint32_t samples, std::int32_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_core.device().setCounts(samples, bytes);
}

QByteArray Simulator::readEeprom(int address, int count) const
{
    std::lock_guard lock(m_mutex);
    return m_core.device().readEeprom(address, count);
}

void Simulator::writeEeprom(int address, const QByteArray& bytes)
{
    std::lock_guard lock(m_mutex);
    m_core.device().writeEeprom(address, bytes);
}

QByteArray Simulator::readFlash(std::int64_t address, int count) const
{
    std::lock_guard lock(m_mutex);
    return m_core.device().readFlash(address, count);
}

void Simulator::writeFlash(std::int64_t address, const QByteArray& bytes)
{
    std::lock_guard lock(m_mutex);
    m_core.device().writeFlash(address, bytes);
}

void Simulator::loadRecording(const QByteArray& bytes, std::uint32_t samplesTaken)
{
    std::lock_guard lock(m_mutex);
    m_core.device().loadRecording(bytes, samplesTaken);
}

void Simulator::setStatusByte(std::uint8_t status)
{
    std::lock_guard lock(m_mutex);
    m_core.device().setStatusByte(status);
}

void Simulator::setBatteryRaw(std::uint8_t raw)
{
    std::lock_guard lock(m_mutex);
    m_core.device().setBatteryRaw(raw);
}

void Simulator::setLiveSample(std::optional<Reading> reading)
{
    std::lock_guard lock(m_mutex);
    m_core.device().setLiveSample(reading);
}

bool Simulator::chipBusy() const
{
    std::lock_guard lock(m_mutex);
    return m_core.device().chipBusy(Clock::now());
}

std::vector<ReceivedRequest> Simulator::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_core.requests();
}

void Simulator::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_core.clearRequests();
    // Must restart along with the list. The transport notifies when the count differs from this
    // value, so with a stale 3, three new requests arriving together would look like no change and
    // a waiter would sleep until its time-out.
    m_requestsSeen = 0;
}

bool Simulator::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // Waiting releases the mutex, so requests can still be served. The count includes requests
    // received before the call: with 2 already there, waiting for 2 returns at once, and waiting
    // for one more takes 3.
    return m_requestSeen.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_core.requestCount() >= count; });
}

bool Simulator::isHungUp() const
{
    std::lock_guard lock(m_mutex);
    // Stays true until a start() that really opens a port. After a hang-up the simulator still
    // counts as started, so stop() has to come first.
    return m_hungUp;
}

} // namespace kelvane::sim
