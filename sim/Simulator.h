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
#include "Scenarios.h"

namespace kelvane::sim {

/// Line behaviour: how fast and how late the logger's bytes come out.
struct LineOptions {
    int baud = 0;       ///< 0: bytes go out as fast as the pty takes them; else 10 bits a byte at this rate
    int latencyMs = 0;  ///< extra delay before every reply (not before live frames)
};

/// Faults to inject. Request numbers count every complete frame received, from 1.
struct FaultOptions {
    int noiseBytes = 0;               ///< garbage bytes (never 0xAA) sent before every reply
    std::set<int> dropReplies;        ///< requests whose reply is lost (the command is still carried out)
    int nackCommand = -1;             ///< command code refused with a NACK (not carried out); -1: none
    std::uint8_t nackError = 3;       ///< error byte of that NACK
    int silentAfter = -1;             ///< after this many requests the logger sends nothing more; -1: never
    int hangUpAfter = -1;             ///< after this many requests (replies sent) the port goes away; -1: never
};

/// A request frame as the logger received it.
struct ReceivedRequest {
    int number = 0;   ///< 1 for the first frame received
    std::uint8_t cmd = 0;
    QByteArray payload;
    bool checksumOk = true;
};

/// A simulated logger behind a pseudo-terminal.
///
/// start() opens a pty pair in raw mode and serves the logger end from its own thread; the
/// program under test opens the returned slave path with QSerialPort as it would a USB
/// adapter. All public functions are thread-safe and may be called before or after start().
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

    struct Queued {
        QByteArray bytes;
        TimePoint readyAt;
        int sent = 0;
    };

    void run();
    void wake();
    void readInput(TimePoint now);
    void parseFrames(TimePoint now);
    void serveRequests(TimePoint now);
    void queueFrames(std::vector<OutFrame>& frames, TimePoint now, TimePoint replyReady);
    void flushOutput(TimePoint now);
    void closePty();
    std::chrono::nanoseconds waitTime(TimePoint now) const;
    void checkHangUp();
    QByteArray noise(int count);
    std::chrono::nanoseconds byteTime() const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestSeen;
    LoggerDevice m_device;
    LineOptions m_line;
    FaultOptions m_faults;

    int m_master = -1;
    int m_slaveKeeper = -1; // keeps the pty alive while the program has the port closed
    int m_wakePipe[2] = {-1, -1};
    QString m_portName;
    QString m_error;
    std::thread m_thread;
    bool m_stopping = false;
    bool m_hungUp = false;
    std::optional<TimePoint> m_hangUpBy; // a pending hang-up waits this long for the last reply to be read

    QByteArray m_input;
    TimePoint m_lastInput{};
    std::deque<ReceivedRequest> m_waiting; // received while the logger was busy
    std::vector<ReceivedRequest> m_log;
    int m_requestCount = 0;
    bool m_silent = false;
    std::deque<Queued> m_output;
    TimePoint m_lineFree{}; // when the last byte sent has fully arrived
    bool m_outputBlocked = false;
    std::uint64_t m_noiseState = 0x9E3779B97F4A7C15ULL;
};

} // namespace kelvane::sim
