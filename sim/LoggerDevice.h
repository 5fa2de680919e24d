#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>

#include "Recorder.h"
#include "SignalModel.h"

namespace kelvane::sim {

/// How fast the simulated logger does things. Tests shorten the long operations.
struct DeviceTiming
{
    double tickRateHz = 12.5;   ///< recording ticks per second (a real logger: 12.5)
    int liveIntervalMs = 100;   ///< live frames of command 4 in mode 4
    int liveCountEvery = 10;    ///< every n-th live frame is followed by a command-2 frame
    int eraseMs = 2000;         ///< recording-memory erase (command 5) until its ACK
    int chipEraseMs = 5000;     ///< chip erase (command 13, kind 3): busy bit set this long
    int memoryCheckMs = 130000; ///< memory check (command 20) until its data reply
    int resetMs = 50;           ///< the logger ignores the line this long after a reset
};

/// Error numbers the simulated logger puts into a NACK.
enum class NackError : std::uint8_t
{
    UnknownCommand = 1,
    BadChecksum = 2,
    BadParameter = 3,
    Busy = 4,
};

/// A frame the logger sends, tagged with the request it answers (0: sent on its own).
struct OutFrame
{
    QByteArray bytes;
    int request = 0;
};

/// Builds a frame: 0xAA, cmd, length (data + 4, kept to 8 bits), data, 8-bit sum.
QByteArray buildFrame(std::uint8_t cmd, const QByteArray& data = {});

/// The logger itself: EEPROM, external flash, mode, counts, recording, live stream and the
/// command interpreter. No I/O and no locking: the Simulator drives it from its thread and
/// guards it. Time comes in as arguments so the model is deterministic under test.
class LoggerDevice
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    static constexpr int EepromSize = 2048;
    static constexpr std::int64_t FlashSize = 0x800000;
    static constexpr int BlockSize = 64;
    static constexpr int MaxDataBytes = 251; ///< the most a frame can carry with an 8-bit length

    /// The command bytes the logger knows, and those of its own frames. The simulator keeps
    /// its own copy of them: it checks the program from outside.
    enum Cmd : std::uint8_t
    {
        SetMode = 1,
        GetSampleCount = 2,
        ReadMemoryBlock = 3,
        GetMode = 4,
        EraseMemory = 5,
        ResetLogger = 6,
        ReadEeprom = 8,
        WriteEeprom = 9,
        SettingsChanged = 10,
        ReadExtMemory = 11,
        WriteExtMemory = 12,
        EraseExtMemory = 13,
        GetExtMemoryStatus = 14,
        GetStatus = 15,
        GetVBat = 18,
        StartExtMemoryCheck = 20,
        LiveCount = 2,  ///< live mode: frame counter and battery reading
        LiveSample = 4, ///< live mode: one sample
        Ack = 0xFE,
        Nack = 0xFF,
    };

    /// The logger's modes.
    enum : std::uint8_t
    {
        ModeIdle = 1,
        ModeRecord = 2,
        ModeLive = 4,
    };

    /// Kinds of a ReadMemoryBlock request: the next block, the first, the recording's last.
    enum : std::uint8_t
    {
        BlockKindNext = 0,
        BlockKindFirst = 1,
        BlockKindLast = 2,
    };

    LoggerDevice();

    /// Factory-blank logger: EEPROM and flash erased, idle, counts 0.
    void clear();

    // --- the line ---
    /// Carries out one complete request frame. Replies that are due at once go to out;
    /// later ones (the erase ACK, the memory-check result) come from advance().
    void handleRequest(int number, std::uint8_t cmd, const QByteArray& payload, bool checksumOk, TimePoint now,
                       std::vector<OutFrame>& out);
    /// Lets time pass: recording ticks, live frames (skipped while txBacklog is large, as a
    /// full transmit buffer would), finished erases and checks.
    void advance(TimePoint now, std::vector<OutFrame>& out, std::size_t txBacklog);
    /// True while the logger does not read the line (erase, memory check, restart).
    bool busy(TimePoint now) const { return now < m_busyUntil; }
    TimePoint busyUntil() const { return m_busyUntil; }
    /// When advance() next has something to do.
    std::optional<TimePoint> nextDeadline() const;

    // --- state, for scenarios and tests ---
    std::uint8_t mode() const { return m_mode; }
    /// Switches mode as a SetMode request would (starts or stops recording and live mode).
    void setMode(std::uint8_t mode, TimePoint now);
    std::uint32_t samplesTaken() const { return m_samples; }
    std::int32_t bytesStored() const { return m_bytes; }
    void setCounts(std::uint32_t samples, std::int32_t bytes);

    QByteArray readEeprom(int address, int count) const; ///< addresses wrap at 2048
    void writeEeprom(int address, const QByteArray& bytes);
    QByteArray readFlash(std::int64_t address, int count) const;      ///< addresses wrap at 8 MiB
    void writeFlash(std::int64_t address, const QByteArray& bytes);   ///< overwrites (test set-up)
    void programFlash(std::int64_t address, const QByteArray& bytes); ///< as the chip does: bits only go 1 -> 0
    void eraseFlash(std::int64_t address, std::int64_t size);
    /// Puts a recording at flash address 0 and sets the counts (bytes = its size).
    void loadRecording(const QByteArray& bytes, std::uint32_t samplesTaken);
    /// The same with a byte count of its own (a count padded beyond the records, or lost); the
    /// memory behind the recording reads as erased.
    void loadRecording(const QByteArray& bytes, std::uint32_t samplesTaken, std::int32_t bytesStored);

    std::uint8_t statusByte() const { return m_status; }
    void setStatusByte(std::uint8_t status) { m_status = status; }
    std::uint8_t batteryRaw() const { return m_battery; }
    void setBatteryRaw(std::uint8_t raw) { m_battery = raw; }
    bool chipBusy(TimePoint now) const { return now < m_chipBusyUntil; }

    const DeviceTiming& timing() const { return m_timing; }
    void setTiming(const DeviceTiming& timing, TimePoint now);
    /// Seed of the signal the recording and the live stream measure.
    void setSeed(std::uint64_t seed);
    /// Fixes the values of live frames (nullopt: the seeded signal with noise).
    void setLiveSample(std::optional<Reading> reading) { m_liveSample = reading; }

    /// Runs a recording in mode 2 for this many ticks at once, as if it had been running that
    /// long; afterwards it goes on at the tick rate from now.
    void fastForward(std::int64_t ticks, TimePoint now);

private:
    struct Pending
    {
        TimePoint due;
        int request = 0;
        std::uint8_t cmd = 0; // Cmd::EraseMemory: its ACK; Cmd::StartExtMemoryCheck: the result
    };

    /// One request being answered.
    struct Request
    {
        int number;
        const QByteArray& payload;
        TimePoint now;
        std::vector<OutFrame>& out;
        /// Sends `frame` as the reply to this request.
        void reply(const QByteArray& frame);
    };

    // One handler per command.
    void onSetMode(Request& r);
    void onGetSampleCount(Request& r);
    void onReadMemoryBlock(Request& r);
    void onGetMode(Request& r);
    void onEraseMemory(Request& r);
    void onResetLogger(Request& r);
    void onReadEeprom(Request& r);
    void onWriteEeprom(Request& r);
    void onSettingsChanged(Request& r);
    void onReadExtMemory(Request& r);
    void onWriteExtMemory(Request& r);
    void onEraseExtMemory(Request& r);
    void onGetExtMemoryStatus(Request& r);
    void onGetStatus(Request& r);
    void onGetVBat(Request& r);
    void onStartExtMemoryCheck(Request& r);

    void startRecording(TimePoint now);
    void recordTick();
    void catchUp(TimePoint now);
    QByteArray liveFrame();
    QByteArray countFrame() const;
    RecorderSettings settingsFromEeprom() const;
    std::uint32_t memoryCheckAddress() const;
    void noteFlashUse(std::int64_t address, qsizetype count);
    static QByteArray ack();
    static QByteArray nack(NackError error);

    std::vector<std::uint8_t> m_eeprom;
    // Only as far as it was ever written: the rest reads erased (0xFF). A whole chip filled at
    // every reset cost more than most tests' own work, a simulator being made for each case.
    std::vector<std::uint8_t> m_flash;
    std::uint8_t m_mode = 1;
    std::uint32_t m_samples = 0;
    std::int32_t m_bytes = 0;
    std::uint8_t m_status = 0x01;
    std::uint8_t m_battery = 208;
    std::int64_t m_blockAddress = 0;
    std::int64_t m_flashUsedEnd = 0; // beyond this address the flash is known to be erased
    DeviceTiming m_timing;
    std::uint64_t m_seed = 1;

    // recording (mode 2)
    std::optional<SignalModel> m_model;
    std::optional<ThresholdRecorder> m_recorder;
    std::optional<RecordEncoder> m_encoder;
    TimePoint m_recordStart{};
    std::int64_t m_ticksDone = 0;
    bool m_flashFull = false;

    // live mode (mode 4)
    std::optional<Reading> m_liveSample;
    TimePoint m_nextLive{};
    std::int64_t m_liveCount = 0;

    TimePoint m_busyUntil{};
    TimePoint m_chipBusyUntil{};
    std::optional<Pending> m_pending;
};

} // namespace kelvane::sim
