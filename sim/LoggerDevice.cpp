/*
 * Simulates the logger behind its serial protocol. handleRequest() answers a request at once or
 * leaves a delayed reply in m_pending; advance() sends that reply and the live frames when they
 * are due, and nextDeadline() tells when to call it next. Time comes in only as `now`, which
 * catchUp() turns into recorder ticks. Each tick goes from the signal model through the recorder
 * and the encoder into the flash at m_bytes, from where the read commands serve it. The flash
 * array grows only as far as it was written, and addresses behind it read as 0xFF.
 */
#include "LoggerDevice.h"

#include <algorithm>
#include <cmath>

namespace kelvane::sim {

namespace {

// Byte offsets into the EEPROM. The wait time and the two thresholds are 16-bit values with the
// low byte first.
constexpr int EepromWaitTime = 16;
constexpr int EepromAccThreshold = 18;
constexpr int EepromTempThreshold = 20;
constexpr int EepromOvFlag = 560;
// ANDing an address with this wraps it at the end of the flash, which works only while FlashSize
// is a power of two.
constexpr std::int64_t FlashMask = LoggerDevice::FlashSize - 1;

// Beyond this backlog of unsent bytes a live frame is dropped, as a UART transmit buffer
// that nobody empties would drop it.
constexpr std::size_t LiveBacklogLimit = 512;
// Ticks caught up per call, so a very high tick rate cannot starve the line.
constexpr std::int64_t MaxTicksPerCatchUp = 200000;

// Each byte is made unsigned before it is widened, or a byte above 0x7F would spread its sign into
// the higher ones. The bytes 00 10 00 00 give 4096. The caller checks that four bytes are there.
std::uint32_t le32(const QByteArray& b, int at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(std::uint8_t(b[at + i])) << (8 * i);
    return v;
}

std::uint16_t le16(const QByteArray& b, int at)
{
    return std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}

// Appends the lowest `size` bytes, low byte first, and drops the rest: 0x1234 with size 2 becomes
// 34 12.
void appendLe(QByteArray& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// A negative setting counts as no delay.
std::chrono::milliseconds ms(int value)
{
    return std::chrono::milliseconds(std::max(value, 0));
}

} // namespace

// The length byte counts the whole frame, so it has room for at most 251 data bytes. The checksum
// is the low byte of the sum of everything before it: command 1 without data gives AA 01 04 AF.
QByteArray buildFrame(std::uint8_t cmd, const QByteArray& data)
{
    QByteArray f;
    f.reserve(data.size() + 4);
    f.append(char(0xAA));
    f.append(char(cmd));
    f.append(char((data.size() + 4) & 0xFF));
    f.append(data);
    std::uint8_t sum = 0;
    for (char c : f)
        sum = std::uint8_t(sum + std::uint8_t(c));
    f.append(char(sum));
    return f;
}

LoggerDevice::LoggerDevice()
{
    clear();
}

// Keeps the timing, the seed and a fixed live sample. A delayed reply still waiting is dropped.
void LoggerDevice::clear()
{
    // Until something is written, the wait time and both thresholds therefore read as 65535.
    m_eeprom.assign(EepromSize, 0xFF);
    m_flash.clear();
    m_flashUsedEnd = 0;
    m_mode = ModeIdle;
    m_samples = 0;
    m_bytes = 0;
    m_status = 0x01;
    m_battery = 208;
    m_blockAddress = 0;
    m_recorder.reset();
    m_encoder.reset();
    m_model.reset();
    m_ticksDone = 0;
    m_flashFull = false;
    m_liveCount = 0;
    m_busyUntil = {};
    m_chipBusyUntil = {};
    m_pending.reset();
}

QByteArray LoggerDevice::ack()
{
    return buildFrame(Cmd::Ack);
}

QByteArray LoggerDevice::nack(NackError error)
{
    return buildFrame(Cmd::Nack, QByteArray(1, char(error)));
}

void LoggerDevice::Request::reply(const QByteArray& frame)
{
    // A reply carries the number of its request; live frames carry 0.
    out.push_back(OutFrame{frame, number});
}

void LoggerDevice::handleRequest(int number, std::uint8_t cmd, const QByteArray& payload, bool checksumOk,
                                 TimePoint now, std::vector<OutFrame>& out)
{
    // Brings a running recording up to `now` first, so that the counts and the flash a command
    // sees include the ticks due by then, as far as the tick budget allows.
    catchUp(now);
    Request request{number, payload, now, out};
    // Checked before the command byte is looked at, so a damaged frame triggers no command.
    if (!checksumOk) {
        request.reply(nack(NackError::BadChecksum));
        return;
    }
    switch (cmd) {
    case Cmd::SetMode: onSetMode(request); return;
    case Cmd::GetSampleCount: onGetSampleCount(request); return;
    case Cmd::ReadMemoryBlock: onReadMemoryBlock(request); return;
    case Cmd::GetMode: onGetMode(request); return;
    case Cmd::EraseMemory: onEraseMemory(request); return;
    case Cmd::ResetLogger: onResetLogger(request); return;
    case Cmd::ReadEeprom: onReadEeprom(request); return;
    case Cmd::WriteEeprom: onWriteEeprom(request); return;
    case Cmd::SettingsChanged: onSettingsChanged(request); return;
    case Cmd::ReadExtMemory: onReadExtMemory(request); return;
    case Cmd::WriteExtMemory: onWriteExtMemory(request); return;
    case Cmd::EraseExtMemory: onEraseExtMemory(request); return;
    case Cmd::GetExtMemoryStatus: onGetExtMemoryStatus(request); return;
    case Cmd::GetStatus: onGetStatus(request); return;
    case Cmd::GetVBat: onGetVBat(request); return;
    case Cmd::StartExtMemoryCheck: onStartExtMemoryCheck(request); return;
    default: request.reply(nack(NackError::UnknownCommand)); return;
    }
}

void LoggerDevice::onSetMode(Request& r)
{
    if (r.payload.size() < 1) {
        r.reply(nack(NackError::BadParameter));
        return;
    }
    const std::uint8_t mode = std::uint8_t(r.payload[0]);
    if (mode != ModeIdle && mode != ModeRecord && mode != ModeLive) {
        r.reply(nack(NackError::BadParameter));
        return;
    }
    // The streaming loop finishes the frame it is on before it looks at the command,
    // so the ACK of a mode change in live mode trails a live frame.
    if (m_mode == ModeLive)
        r.out.push_back(OutFrame{liveFrame(), 0});
    // Asking for the mode already set changes nothing and is still acknowledged, so a second
    // record command does not restart a recording.
    setMode(mode, r.now);
    r.reply(ack());
}

void LoggerDevice::onGetSampleCount(Request& r)
{
    QByteArray data;
    appendLe(data, m_samples, 4);
    appendLe(data, std::uint32_t(m_bytes), 4);
    r.reply(buildFrame(Cmd::GetSampleCount, data));
}

void LoggerDevice::onReadMemoryBlock(Request& r)
{
    if (r.payload.size() < 1 || std::uint8_t(r.payload[0]) > BlockKindLast) {
        r.reply(nack(NackError::BadParameter));
        return;
    }
    std::int64_t address = m_blockAddress;
    // With 64-byte blocks, 130 stored bytes put the last block at 128. Exactly 128 bytes give 128
    // too, which is the block behind the data.
    switch (std::uint8_t(r.payload[0])) {
    case BlockKindFirst: address = 0; break;
    // The last, partly filled block of the recording, whatever was read before: a
    // download of a short recording asks for it first, a long one after its kind-0 blocks.
    case BlockKindLast: address = std::int64_t(std::max(m_bytes, 0)) / BlockSize * BlockSize; break;
    // Kind 0 keeps the address behind the block read last.
    default: break;
    }
    r.reply(buildFrame(Cmd::ReadMemoryBlock, readFlash(address, BlockSize)));
    // After the last block of the flash the address wraps to 0.
    m_blockAddress = (address + BlockSize) & FlashMask;
}

void LoggerDevice::onGetMode(Request& r)
{
    r.reply(buildFrame(Cmd::GetMode, QByteArray(1, char(m_mode))));
}

void LoggerDevice::onEraseMemory(Request& r)
{
    // The ACK comes when the erase is done.
    if (m_mode == ModeRecord || chipBusy(r.now)) {
        r.reply(nack(NackError::Busy));
        return;
    }
    // The memory is cleared at once; only the ACK waits until advance() finds it due.
    eraseFlash(0, FlashSize);
    m_samples = 0;
    m_bytes = 0;
    m_blockAddress = 0;
    m_flashFull = false;
    m_busyUntil = r.now + ms(m_timing.eraseMs);
    // There is one slot for a delayed reply, so setting it replaces a reply still waiting.
    m_pending = Pending{m_busyUntil, r.number, Cmd::EraseMemory};
}

void LoggerDevice::onResetLogger(Request& r)
{
    // No reply; the logger restarts idle.
    setMode(ModeIdle, r.now);
    // An erase or memory check in progress gets no reply after the restart. Flash, EEPROM and
    // counts survive it.
    m_pending.reset();
    m_blockAddress = 0;
    m_busyUntil = r.now + ms(m_timing.resetMs);
}

void LoggerDevice::onReadEeprom(Request& r)
{
    if (r.payload.size() < 3 || std::uint8_t(r.payload[2]) > MaxDataBytes) {
        r.reply(nack(NackError::BadParameter));
        return;
    }
    r.reply(buildFrame(Cmd::ReadEeprom, readEeprom(le16(r.payload, 0), std::uint8_t(r.payload[2]))));
}

void LoggerDevice::onWriteEeprom(Request& r)
{
    if (r.payload.size() < 2) {
        r.reply(nack(NackError::BadParameter));
        return;
    }
    // A payload of just the address writes nothing and is still acknowledged.
    writeEeprom(le16(r.payload, 0), r.payload.mid(2));
    r.reply(ack());
}

void LoggerDevice::onSettingsChanged(Request& r)
{
    // The settings are read from the EEPROM when a recording starts.
    r.reply(ack());
}

void LoggerDevice::onReadExtMemory(Request& r)
{
    if (r.payload.size() < 5 || std::uint8_t(r.payload[4]) > MaxDataBytes) {
        r.reply(nack(NackError::BadParameter));
        return;
    }
    r.reply(buildFrame(Cmd::ReadExtMemory, readFlash(le32(r.payload, 0), std::uint8_t(r.payload[4]))));
}

void LoggerDevice::onWriteExtMemory(Request& r)
{
    if (r.payload.size() < 4) {
        r.reply(nack(NackError::BadParameter));
        return;
    }
    if (chipBusy(r.now)) {
        r.reply(nack(NackError::Busy));
        return;
    }
    // Programming can only clear bits, so bytes written over old data may read back different from
    // what was sent.
    programFlash(le32(r.payload, 0), r.payload.mid(4));
    r.reply(ack());
}

void LoggerDevice::onEraseExtMemory(Request& r)
{
    if (r.payload.size() < 5 || std::uint8_t(r.payload[4]) > 3) {
        r.reply(nack(NackError::BadParameter));
        return;
    }
    if (chipBusy(r.now)) {
        r.reply(nack(NackError::Busy));
        return;
    }
    static constexpr std::int64_t sizes[4] = {4096, 32768, 65536, FlashSize};
    const std::int64_t size = sizes[std::uint8_t(r.payload[4])];
    // Rounds the address down to the erase unit that contains it: size code 1 with address 40000
    // erases from 32768.
    const std::int64_t start = (std::int64_t(le32(r.payload, 0)) & FlashMask) / size * size;
    eraseFlash(start, size);
    // Only erasing the whole chip resets the counts; a smaller erase leaves them and the append
    // position alone.
    if (size == FlashSize) {
        m_samples = 0;
        m_bytes = 0;
        m_blockAddress = 0;
        m_flashFull = false;
    }
    // The time shrinks with the erased share and is kept in microseconds so that small units do
    // not round to nothing: with 20000 ms for a flash of 8 MiB, 4096 bytes take 9766 microseconds.
    const double share = double(size) / double(FlashSize);
    m_chipBusyUntil = r.now + std::chrono::microseconds(std::llround(std::max(m_timing.chipEraseMs, 0) * 1000.0 * share));
    // Unlike EraseMemory, the ACK comes at once, and the host learns the end of the erase from
    // GetExtMemoryStatus.
    r.reply(ack());
}

void LoggerDevice::onGetExtMemoryStatus(Request& r)
{
    // Write-in-progress and write-enable bits of the chip.
    r.reply(buildFrame(Cmd::GetExtMemoryStatus, QByteArray(1, char(chipBusy(r.now) ? 0x03 : 0x00))));
}

void LoggerDevice::onGetStatus(Request& r)
{
    r.reply(buildFrame(Cmd::GetStatus, QByteArray(1, char(m_status))));
}

void LoggerDevice::onGetVBat(Request& r)
{
    r.reply(buildFrame(Cmd::GetVBat, QByteArray(1, char(m_battery))));
}

void LoggerDevice::onStartExtMemoryCheck(Request& r)
{
    // The logger is deaf until it reports the final address.
    m_busyUntil = r.now + ms(m_timing.memoryCheckMs);
    m_pending = Pending{m_busyUntil, r.number, Cmd::StartExtMemoryCheck};
}

void LoggerDevice::advance(TimePoint now, std::vector<OutFrame>& out, std::size_t txBacklog)
{
    catchUp(now);
    if (m_pending && now >= m_pending->due) {
        // Only EraseMemory and StartExtMemoryCheck set a pending reply, so the other branch is the
        // memory check. Its address is worked out now, not when the request came.
        if (m_pending->cmd == Cmd::EraseMemory) {
            out.push_back(OutFrame{ack(), m_pending->request});
        } else {
            QByteArray data;
            appendLe(data, memoryCheckAddress(), 4);
            out.push_back(OutFrame{buildFrame(Cmd::StartExtMemoryCheck, data), m_pending->request});
        }
        m_pending.reset();
    }
    if (m_mode == ModeLive && now >= m_nextLive) {
        // A dropped frame does not raise m_liveCount, but the schedule below moves on.
        if (txBacklog < LiveBacklogLimit) {
            out.push_back(OutFrame{liveFrame(), 0});
            // liveFrame() has already raised the counter, so with a setting of 10 a count frame
            // follows frames 10, 20 and so on.
            if (m_timing.liveCountEvery > 0 && m_liveCount % m_timing.liveCountEvery == 0)
                out.push_back(OutFrame{countFrame(), 0});
        }
        const auto interval = ms(std::max(m_timing.liveIntervalMs, 1));
        // Counting from the due time keeps the rate steady when calls come late. With an interval
        // of 80 ms and a frame due at 1000, a call at 1005 plans 1080, while one at 1200 plans
        // 1280.
        m_nextLive += interval;
        if (m_nextLive <= now) // fell behind (a stalled line): no burst to catch up
            m_nextLive = now + interval;
    }
}

// The earliest moment at which advance() has something to do, or empty when nothing is scheduled.
// The end of a chip erase is not among them, since nothing is sent then.
std::optional<LoggerDevice::TimePoint> LoggerDevice::nextDeadline() const
{
    std::optional<TimePoint> next;
    const auto consider = [&](TimePoint t) {
        if (!next || t < *next)
            next = t;
    };
    if (m_pending)
        consider(m_pending->due);
    if (m_mode == ModeLive)
        consider(m_nextLive);
    if (m_mode == ModeRecord && m_recorder && m_timing.tickRateHz > 0) {
        // Tick times count from m_recordStart: with 7 ticks done at 10 Hz, the next is due after
        // 0.8 s.
        const double seconds = double(m_ticksDone + 1) / m_timing.tickRateHz;
        consider(m_recordStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }
    return next;
}

void LoggerDevice::setMode(std::uint8_t mode, TimePoint now)
{
    if (mode == m_mode)
        return;
    // Ticks due before the switch still belong to the old mode, so they are recorded before the
    // recorder is dropped.
    catchUp(now);
    if (m_mode == ModeRecord) {
        m_recorder.reset();
        m_encoder.reset();
        m_model.reset();
    }
    m_mode = mode;
    if (mode == ModeRecord)
        startRecording(now);
    if (mode == ModeLive) {
        m_liveCount = 0;
        m_nextLive = now + ms(std::max(m_timing.liveIntervalMs, 1));
    }
}

void LoggerDevice::startRecording(TimePoint now)
{
    // Read once per recording, so EEPROM writes made while it runs take effect at the next start.
    const RecorderSettings settings = settingsFromEeprom();
    m_model.emplace(m_seed);
    m_recorder.emplace(settings);
    m_encoder.emplace(std::uint8_t(1));
    // Taken out even when it is not stored. recordTick() advances m_bytes by the size of the
    // record alone, so the format byte must not be left in the encoder.
    const QByteArray formatByte = m_encoder->takeBytes();
    // A recording belongs on erased memory; on memory that holds data it is appended.
    if (m_bytes <= 0) {
        programFlash(0, formatByte);
        m_bytes = int(formatByte.size());
    }
    // The sample count starts over even when records are appended behind older ones, while m_bytes
    // then goes on from its old value.
    m_samples = 0;
    m_ticksDone = 0;
    m_recordStart = now;
    m_flashFull = false;
}

RecorderSettings LoggerDevice::settingsFromEeprom() const
{
    RecorderSettings s;
    const auto word = [this](int at) { return std::uint16_t(m_eeprom[at] | (m_eeprom[at + 1] << 8)); };
    s.waitTicks = word(EepromWaitTime);
    s.accThreshold = word(EepromAccThreshold);
    s.tempThreshold = word(EepromTempThreshold);
    s.format = 1;
    return s;
}

void LoggerDevice::recordTick()
{
    const std::int32_t tick = std::int32_t(m_ticksDone);
    ++m_ticksDone;
    // Counts the ticks taken, not the records stored; a tick for which the recorder yields nothing
    // counts as well.
    m_samples = std::uint32_t(m_ticksDone);
    const Reading reading = m_model->at(tick);
    const auto record = m_recorder->feed(tick, reading);
    if (!record || m_flashFull)
        return;
    // The size is looked at before append(), so a record that does not fit is not added to the
    // encoder.
    const QByteArray bytes = m_encoder->peek(*record);
    if (m_bytes + bytes.size() > FlashSize) {
        // Memory full: the logger keeps counting but stores nothing more and raises OV.
        m_flashFull = true;
        // The flag stays set through a new recording or a flash erase, until the EEPROM byte is
        // written or clear() is called.
        m_eeprom[EepromOvFlag] = 1;
        return;
    }
    m_encoder->append(*record);
    programFlash(m_bytes, m_encoder->takeBytes());
    m_bytes += int(bytes.size());
}

void LoggerDevice::catchUp(TimePoint now)
{
    if (m_mode != ModeRecord || !m_recorder || m_timing.tickRateHz <= 0 || now < m_recordStart)
        return;
    // Ticks are counted from the start of the recording, not from the last call, so fractions are
    // not lost between calls: 2.5 s at 12 Hz makes 30 ticks due.
    const double elapsed = std::chrono::duration<double>(now - m_recordStart).count();
    // Capped because recordTick() passes the tick number on as a 32-bit signed value.
    const std::int64_t due = std::min<std::int64_t>(std::int64_t(elapsed * m_timing.tickRateHz), 0x7FFFFFFF);
    std::int64_t budget = MaxTicksPerCatchUp;
    // Ticks beyond the budget stay due and are made up by later calls.
    while (m_ticksDone < due && budget-- > 0)
        recordTick();
}

void LoggerDevice::fastForward(std::int64_t ticks, TimePoint now)
{
    if (m_mode != ModeRecord || !m_recorder)
        return;
    for (std::int64_t i = 0; i < ticks && m_ticksDone < 0x7FFFFFFF; ++i)
        recordTick();
    // Moves the start back to match the ticks done, or catchUp() would stand still until real time
    // had caught up: 1200 ticks at 12 Hz put the start 100 s before `now`.
    const double seconds = m_timing.tickRateHz > 0 ? double(m_ticksDone) / m_timing.tickRateHz : 0.0;
    m_recordStart = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void LoggerDevice::setTiming(const DeviceTiming& timing, TimePoint now)
{
    // The time up to `now` passed at the old rate, so its ticks are taken before the rate changes.
    catchUp(now);
    m_timing = timing;
    // Keep the tick count where it is and go on at the new rate.
    if (m_mode == ModeRecord && m_timing.tickRateHz > 0) {
        const double seconds = double(m_ticksDone) / m_timing.tickRateHz;
        m_recordStart = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
}

void LoggerDevice::setSeed(std::uint64_t seed)
{
    // A running recording keeps the model it was built with; the new seed applies to live frames
    // and to the next recording.
    m_seed = seed;
}

QByteArray LoggerDevice::liveFrame()
{
    // A set live sample replaces the model. Otherwise a model is built for each frame, so only
    // m_liveCount carries over from one to the next.
    const Reading r = m_liveSample ? *m_liveSample : SignalModel(m_seed).resting(m_liveCount);
    ++m_liveCount;
    QByteArray data;
    // The cast to 16 bits keeps the two's complement form of a negative reading: -2 goes out as FE
    // FF.
    appendLe(data, std::uint16_t(r.accX), 2);
    appendLe(data, std::uint16_t(r.accY), 2);
    appendLe(data, std::uint16_t(r.accZ), 2);
    appendLe(data, std::uint16_t(r.temperature), 2);
    return buildFrame(Cmd::LiveSample, data);
}

QByteArray LoggerDevice::countFrame() const
{
    // Frame counter and battery reading; the program decodes them and does not use them.
    QByteArray data;
    appendLe(data, std::uint32_t(m_liveCount), 4);
    // The battery reading is sent as its distance from 0xFFFF: 208 becomes 0xFF2F.
    appendLe(data, 0xFFFFu - m_battery, 4);
    return buildFrame(Cmd::LiveCount, data);
}

std::uint32_t LoggerDevice::memoryCheckAddress() const
{
    // Finds the first byte that is not erased. Searching the held part is enough, because
    // everything behind it is erased; FlashSize means the whole flash is.
    const auto it = std::find_if(m_flash.begin(), m_flash.end(), [](std::uint8_t b) { return b != 0xFF; });
    return it == m_flash.end() ? std::uint32_t(FlashSize) : std::uint32_t(it - m_flash.begin());
}

// Changes the counts without touching the flash. m_bytes is also where the next record is written
// and what decides the position of the last block.
void LoggerDevice::setCounts(std::uint32_t samples, std::int32_t bytes)
{
    m_samples = samples;
    m_bytes = bytes;
}

// Addresses wrap at the end of the EEPROM, which needs EepromSize to be a power of two.
QByteArray LoggerDevice::readEeprom(int address, int count) const
{
    QByteArray out;
    out.reserve(std::max(count, 0));
    for (int i = 0; i < count; ++i)
        out.append(char(m_eeprom[std::size_t((address + i) & (EepromSize - 1))]));
    return out;
}

void LoggerDevice::writeEeprom(int address, const QByteArray& bytes)
{
    for (int i = 0; i < bytes.size(); ++i)
        m_eeprom[std::size_t((address + i) & (EepromSize - 1))] = std::uint8_t(bytes[i]);
}

QByteArray LoggerDevice::readFlash(std::int64_t address, int count) const
{
    QByteArray out;
    out.reserve(std::max(count, 0));
    for (int i = 0; i < count; ++i) {
        const auto at = std::size_t((address + i) & FlashMask);
        out.append(char(at < m_flash.size() ? m_flash[at] : 0xFF));
    }
    return out;
}

// Replaces the bytes outright and can turn a 0 bit back into 1, unlike programFlash().
void LoggerDevice::writeFlash(std::int64_t address, const QByteArray& bytes)
{
    // Must come first: it grows m_flash so that the indices below exist.
    noteFlashUse(address, bytes.size());
    for (int i = 0; i < bytes.size(); ++i)
        m_flash[std::size_t((address + i) & FlashMask)] = std::uint8_t(bytes[i]);
}

// Programs as flash does, clearing bits but never setting them: 0x3C over 0xF0 leaves 0x30, and
// over erased 0xFF it leaves 0x3C.
void LoggerDevice::programFlash(std::int64_t address, const QByteArray& bytes)
{
    noteFlashUse(address, bytes.size());
    for (int i = 0; i < bytes.size(); ++i)
        m_flash[std::size_t((address + i) & FlashMask)] &= std::uint8_t(bytes[i]);
}

void LoggerDevice::noteFlashUse(std::int64_t address, qsizetype count)
{
    if (count <= 0)
        return;
    const std::int64_t start = address & FlashMask;
    // A write that runs past the end wraps to the start, so the whole flash then counts as used.
    // Otherwise the mark only rises here.
    m_flashUsedEnd = start + count > FlashSize ? FlashSize : std::max<std::int64_t>(m_flashUsedEnd, start + count);
    if (m_flash.size() < std::size_t(m_flashUsedEnd))
        m_flash.resize(std::size_t(m_flashUsedEnd), 0xFF);
}

void LoggerDevice::eraseFlash(std::int64_t address, std::int64_t size)
{
    const std::int64_t start = std::clamp<std::int64_t>(address, 0, FlashSize);
    // Limited to what was written, since the rest is 0xFF already: with 5000 bytes used, erasing
    // 4096 bytes from 4096 fills only 4096 to 4999.
    const std::int64_t end = std::clamp<std::int64_t>(address + size, start, std::max(start, m_flashUsedEnd));
    if (end > start) // then within what was written, which the flash holds
        std::fill(m_flash.begin() + start, m_flash.begin() + end, std::uint8_t(0xFF));
    // The mark goes back only when everything in use was erased. m_flash keeps its size, and its
    // bytes behind the mark are 0xFF.
    if (start == 0 && end >= m_flashUsedEnd)
        m_flashUsedEnd = 0;
}

void LoggerDevice::loadRecording(const QByteArray& bytes, std::uint32_t samplesTaken)
{
    // Without a count of its own, the recording is as long as its data, at most the size of the
    // flash.
    loadRecording(bytes, samplesTaken, std::int32_t(std::min<std::int64_t>(bytes.size(), FlashSize)));
}

void LoggerDevice::loadRecording(const QByteArray& bytes, std::uint32_t samplesTaken, std::int32_t bytesStored)
{
    // Data beyond the size of the flash is ignored.
    const std::int64_t size = std::min<std::int64_t>(bytes.size(), FlashSize);
    // Erasing only what was written keeps loading a small recording cheap.
    eraseFlash(0, FlashSize);
    noteFlashUse(0, size);
    std::copy(bytes.begin(), bytes.begin() + size, m_flash.begin());
    m_samples = samplesTaken;
    // Taken as given, even when it differs from the amount of data copied.
    m_bytes = bytesStored;
    m_blockAddress = 0;
}

} // namespace kelvane::sim
