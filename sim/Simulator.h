#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>

#include "LoggerDevice.h"
#include "LoggerLine.h"
#include "Scenarios.h"

namespace kelvane::sim {

/// A simulated logger behind a pseudo-terminal, or where the system has none (Windows) behind
/// an in-memory line.
///
/// start() opens a pty pair in raw mode and serves the logger end from its own thread; the
/// program under test opens the returned slave path with QSerialPort as it would a USB
/// adapter. Without ptys start() attaches the logger to an in-memory line under a made-up port
/// name instead, which the program opens the same way (through TBlockSerial) and which runs on
/// real time like the pty. All public functions are thread-safe and may be called before or
/// after start().
class Simulator
{
public:
    explicit Simulator(Scenario scenario = Scenario::Empty, std::uint64_t seed = 1);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    /// Opens the pty and starts serving. Returns the slave's path, or an empty string (and
    /// errorString()) when no pty could be opened. Calling it while running returns the path.
    QString start();
    /// Stops the thread and closes the pty (the other side sees the port go away).
    void stop();
    bool isRunning() const;
    QString portName() const;
    QString errorString() const;

    // --- device state ---
    void setScenario(Scenario scenario, std::uint64_t seed = 1);
    void setTiming(const DeviceTiming& timing);
    DeviceTiming timing() const;
    void setLine(const LineOptions& line);
    void setFaults(const FaultOptions& faults);
    FaultOptions faults() const;

    std::uint8_t mode() const;
    void setMode(std::uint8_t mode); ///< as a SetMode request would (starts or stops recording / live mode)
    std::uint32_t samplesTaken() const;
    std::int32_t bytesStored() const;
    void setCounts(std::uint32_t samples, std::int32_t bytes);
    QByteArray readEeprom(int address, int count) const;
    void writeEeprom(int address, const QByteArray& bytes);
    QByteArray readFlash(std::int64_t address, int count) const;
    void writeFlash(std::int64_t address, const QByteArray& bytes);
    void loadRecording(const QByteArray& bytes, std::uint32_t samplesTaken);
    void setStatusByte(std::uint8_t status);
    void setBatteryRaw(std::uint8_t raw);
    void setLiveSample(std::optional<Reading> reading);
    bool chipBusy() const;

    // --- what the logger saw ---
    std::vector<ReceivedRequest> requests() const;
    void clearRequests(); ///< also restarts request numbering for the fault options
    /// Waits until at least count requests have been received in total (true) or the
    /// time-out passed (false).
    bool waitForRequests(int count, int timeoutMs) const;

    // --- the cable ---
    /// Pulls the plug now: closes the pty's master, so the other side sees the port go away.
    void hangUp();
    bool isHungUp() const;

private:
    using Clock = LoggerDevice::Clock;
    using TimePoint = LoggerDevice::TimePoint;

    void run();
    void wake();
    void readInput(TimePoint now);
    void flushOutput(TimePoint now);
    void closePty();
    std::chrono::nanoseconds waitTime(TimePoint now) const;
    void checkHangUp();
    void pullPlug();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestSeen;
    LoggerLine m_core;

    int m_master = -1;
    int m_slaveKeeper = -1; // keeps the pty alive while the program has the port closed
    int m_wakePipe[2] = {-1, -1};
    QString m_portName;
    QString m_error;
    std::thread m_thread;
    bool m_stopping = false;
    bool m_hungUp = false;
    std::optional<TimePoint> m_hangUpBy; // a pending hang-up waits this long for the last reply to be read

    class MemoryEnd; // the in-memory line's far end, where there is no pty
    std::shared_ptr<MemoryEnd> m_memoryEnd;

    QByteArray m_pending; // due on the line, not yet taken by the pty
    bool m_outputBlocked = false;
    int m_requestsSeen = 0;
};

} // namespace kelvane::sim
