/*
 * Carries out the logger's commands over the open port: connecting, recording memory, modes, and
 * the EEPROM records for ID, stamps, settings and calibration. Requests answered by an ACK go
 * through AckCommand and those answered by data through DataCommand; both note why an exchange
 * failed and return the failure code their caller chose. A few commands use the port directly
 * because they do not wait for a reply or collect it later. ConnectLogger comes first and ends by
 * reading the calibration, which fills the globals below and the remembered logger record that
 * CalibrationDifference compares them with.
 */
#include "BrevixCommands.h"

#include <array>

#include "BrevixLink.h"
#include "Conversions.h"
#include "LinkInternal.h"
#include "FixedPoint.h"

namespace Brevix_API {

// The calibration in use, as CurrentCalibration() returns it. ReadCalibration() replaces it only
// from a valid record, WriteCalibration() sends it to the logger, and DisconnectLogger() leaves it
// as it is.
double AccScaleX = 1.0;
double AccScaleY = 1.0;
double AccScaleZ = 1.0;
double AccOffsetX = 0.0;
double AccOffsetY = 0.0;
double AccOffsetZ = 0.0;
double TempOffset = 0.0;

namespace {

constexpr int NotOpen = Result::PortNotOpen;
constexpr qsizetype MemoryBlockSize = 64;
// The calibration record fills bytes 0 to 15 and the three settings follow as 16-bit words at 16,
// 18 and 20. A stamp takes seven bytes, so the start stamp ends at 60, before the stop stamp at
// 62.
constexpr std::uint16_t CalibrationAddress = 0;
constexpr std::uint16_t WaitTimeAddress = 16;
constexpr std::uint16_t AccThresholdAddress = 18;
constexpr std::uint16_t TempThresholdAddress = 20;
constexpr std::uint16_t StartStampAddress = 54;
constexpr std::uint16_t StopStampAddress = 62;
constexpr std::uint16_t DeviceIdAddress = 528;
constexpr std::uint16_t OvStatusAddress = 560;
constexpr int DeviceIdLength = 16;
// The longest data field a frame can carry (LEN is one byte and counts the four frame bytes).
constexpr qsizetype MaxReplyData = 251;

/// The connected logger's calibration record as last read or written: the seven stored words
/// (scales, offsets, temperature offset), or why they are not known.
enum class RecordState
{
    NotRead,
    Invalid,
    Valid,
};
RecordState LoggerRecordState = RecordState::NotRead;
// Meaningful only while LoggerRecordState is Valid; the order is that of WordsOf().
std::array<std::int16_t, 7> LoggerRecordWords{};

std::array<std::int16_t, 7> WordsOf(const Calibration& c)
{
    return {CalibrationWord(c.AccScaleX),  CalibrationWord(c.AccScaleY),  CalibrationWord(c.AccScaleZ),
            CalibrationWord(c.AccOffsetX), CalibrationWord(c.AccOffsetY), CalibrationWord(c.AccOffsetZ),
            CalibrationWord(c.TempOffset)};
}

// Refusal codes arrive negated, so -5 reads as "error 5".
QString RefusalText(int code)
{
    if (code == RefusedWithoutCode)
        return QStringLiteral("the logger refused the command");
    return QStringLiteral("the logger refused the command (error %1)").arg(-code);
}

/// Notes why an exchange on `port` failed: a port whose other end went away says so, whatever
/// the reception made of the silence.
void NoteExchangeFailure(TVeltraComm* port, const QString& reason)
{
    NoteFailure(port && port->isBroken() ? QStringLiteral("the port went away") : reason);
}

/// The reason the reader noted for a failed reception, else the text of its code.
QString ReceptionFailure(int result)
{
    // Anything noted here belongs to the current exchange, because AckCommand and DataCommand
    // clear the old reason before they send.
    const QString noted = LastFailureReason();
    return noted.isEmpty() ? ErrorCodeToText(result) : noted;
}

/// A request answered by ACK/NACK: every non-zero result of the reply becomes `failure`.
int AckCommand(std::uint8_t cmd, const QByteArray& payload, int timeOut, int failure)
{
    ClearFailure();
    TVeltraComm* port = ActivePort();
    if (!port) {
        NoteFailure(ErrorCodeToText(Result::PortNotOpen));
        return Result::PortNotOpen;
    }
    port->SendCommand(cmd, payload);
    // A time-out of 0 means send only: Ok then says nothing about whether the logger carried the
    // command out. A negative one stands for TimeOut::AckMs.
    if (timeOut == 0)
        return Result::Ok;
    // The event loop ran during the frame's pause and may have closed the port.
    port = ActivePort();
    if (!port) {
        NoteFailure(QStringLiteral("the port was closed during the exchange"));
        return failure;
    }
    const int result = port->GetResultCode(timeOut < 0 ? TimeOut::AckMs : timeOut);
    if (result == Result::Ok)
        return Result::Ok;
    if (result == Result::AckOrNackExpected)
        NoteExchangeFailure(port, QStringLiteral("a data frame where an ACK was expected"));
    else if (result > Result::LoggerErrorFloor)
        NoteExchangeFailure(port, RefusalText(result));
    else
        NoteExchangeFailure(port, ReceptionFailure(result));
    return failure;
}

/// A request answered by data. Succeeds only with a data reply to `cmd` (not an ACK or NACK
/// frame) whose data field has `minLength` to `maxLength` bytes; every other outcome is
/// `failure` with its reason noted, and `reply` is then empty. Frames of other commands in
/// front of the reply are skipped.
int DataCommand(std::uint8_t cmd, const QByteArray& payload, int timeOut, QByteArray& reply, int failure,
                qsizetype minLength, qsizetype maxLength)
{
    ClearFailure();
    reply.clear();
    TVeltraComm* port = ActivePort();
    if (!port) {
        NoteFailure(ErrorCodeToText(Result::PortNotOpen));
        return Result::PortNotOpen;
    }
    port->SendCommand(cmd, payload);
    // Fetched again because events handled during the send may have closed the port and left the
    // old pointer stale.
    port = ActivePort();
    if (!port) {
        NoteFailure(QStringLiteral("the port was closed during the exchange"));
        return failure;
    }
    std::uint8_t replyCmd = Reply::None;
    QByteArray data;
    const int result = port->GetResultString(replyCmd, data, timeOut, cmd);
    // The kind of frame decides from here on, so the case of no frame at all has to be dealt with
    // first.
    if (replyCmd == Reply::None) {
        NoteExchangeFailure(port, result != Result::Ok ? ReceptionFailure(result) : QStringLiteral("no reply"));
        return failure;
    }
    if (replyCmd == Reply::Ack) {
        NoteExchangeFailure(port, QStringLiteral("an ACK frame where data was expected"));
        return failure;
    }
    if (replyCmd == Reply::Nack) {
        // A NACK's single data byte is the logger's error number, negated to match what
        // RefusalText() expects: byte 5 becomes -5 and is shown as "error 5". A byte of 0, or any
        // other length, carries no number.
        const int code = data.size() == 1 && ByteAt(data, 0) != 0
                             ? -static_cast<int>(static_cast<std::int8_t>(ByteAt(data, 0)))
                             : RefusedWithoutCode;
        NoteExchangeFailure(port, RefusalText(code));
        return failure;
    }
    if (data.size() < minLength || data.size() > maxLength) {
        // The wording follows the limits: 64 and 64 give "64", while 8 and 251 give "at least 8",
        // since no frame can hold more than 251.
        const QString expected = minLength == maxLength      ? QString::number(minLength)
                                 : maxLength >= MaxReplyData ? QStringLiteral("at least %1").arg(minLength)
                                                             : QStringLiteral("%1 to %2").arg(minLength).arg(maxLength);
        NoteFailure(QStringLiteral("a reply of %1 data bytes where %2 were expected").arg(data.size()).arg(expected));
        return failure;
    }
    // Filled only once every check has passed, so a caller never sees the bytes of a rejected
    // reply.
    reply = data;
    return Result::Ok;
}

QByteArray Payload(std::initializer_list<std::uint8_t> bytes)
{
    QByteArray payload;
    for (const std::uint8_t b : bytes)
        payload.append(static_cast<char>(b));
    return payload;
}

// Low byte first: address 528 (0x0210) goes out as 10 02.
QByteArray AddressPayload16(std::uint16_t address)
{
    QByteArray payload;
    AppendLe16(payload, address);
    return payload;
}

QByteArray AddressPayload32(std::uint32_t address)
{
    QByteArray payload;
    AppendLe32(payload, address);
    return payload;
}

// Strips spaces and control characters, NUL included, from both ends but not from the middle. Text
// made up of nothing else comes back empty.
QString TrimControl(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// Stores one 16-bit setting and then tells the logger that its settings changed. The caller gets
// the result of the write; that of the notice is dropped. A closed port ends it before the notice.
int WriteSetting(std::uint16_t address, std::uint16_t value, int timeOut)
{
    QByteArray bytes;
    AppendLe16(bytes, value);
    const int result = WriteEEPROM(address, bytes, timeOut);
    if (result == NotOpen)
        return result;
    (void)SettingsChanged(timeOut);
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Connection

int ConnectLogger()
{
    if (ComPort.isEmpty())
        return Result::NoPortName;
    if (PortOpen)
        (void)DisconnectLogger();
    const int opened = OpenComPort(ComPort, 115200);
    // PortOpen decides here, not the returned code, which is only passed on as the reason.
    if (!PortOpen)
        return opened;
    QByteArray id;
    // Reading the ID shows that a logger answers at all; the ID itself is not used. This failure
    // and the next leave the port open, and a further ConnectLogger() closes it before opening it
    // again.
    if (ReadEEPROM(DeviceIdAddress, DeviceIdLength, id) != Result::Ok)
        return Result::CannotConnect;
    if (ReadCalibration() != Result::Ok)
        return Result::CalibrationNotRead;
    return Result::Ok;
}

int DisconnectLogger()
{
    if (!PortOpen)
        return NotOpen;
    (void)CloseComPort();
    PortOpen = false;
    // The next logger may hold another record, so the remembered one must not outlive the
    // connection.
    LoggerRecordState = RecordState::NotRead;
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// Commands

int SetMode(std::uint8_t mode, int timeOut)
{
    return AckCommand(Command::SetMode, Payload({mode}), timeOut, Result::SetModeFailed);
}

// The reply holds two 32-bit values, low byte first: samples at 0 and bytes at 4. On failure both
// outputs keep their old values.
int GetSampleCount(std::uint32_t& samples, std::int32_t& bytes)
{
    QByteArray data;
    // A longer reply is taken: the counts are its first eight bytes.
    const int r = DataCommand(Command::GetSampleCount, {}, TimeOut::Default, data, Result::SampleCountFailed, 8,
                              MaxReplyData);
    if (r != Result::Ok)
        return r;
    samples = static_cast<std::uint32_t>(ReadLe32(data, 0));
    bytes = ReadLe32(data, 4);
    return Result::Ok;
}

int ReadMemoryBlock(QByteArray& data, std::uint8_t kind)
{
    // Only a whole block with a matching checksum is a block: anything else decoded as
    // recording bytes would put samples in the file that the logger never stored.
    return DataCommand(Command::ReadMemoryBlock, Payload({kind}), TimeOut::Default, data, Result::NoData,
                       MemoryBlockSize, MemoryBlockSize);
}

int GetMode(std::uint8_t& mode)
{
    QByteArray data;
    const int r = DataCommand(Command::GetMode, {}, TimeOut::Default, data, Result::GetModeFailed, 0, MaxReplyData);
    if (r != Result::Ok)
        return r;
    // A data reply without any data still counts as success and is reported as mode 255.
    mode = data.isEmpty() ? 255 : ByteAt(data, 0);
    return Result::Ok;
}

int EraseMemory(int timeOut)
{
    return AckCommand(Command::EraseMemory, {}, timeOut, Result::EraseFailed);
}

// Waits for no reply: Ok means that the port was open and the command was handed to it. The pause
// keeps the caller from sending again for 100 ms.
int ResetLogger()
{
    TVeltraComm* port = ActivePort();
    if (!port)
        return NotOpen;
    port->SendCommand(Command::ResetLogger);
    DelayMs(100);
    return Result::Ok;
}

// The reply must hold exactly `count` bytes, so a short read is a failure, never partial data. A
// count above 251 cannot succeed, as no frame carries that much.
int ReadEEPROM(std::uint16_t address, std::uint8_t count, QByteArray& data)
{
    QByteArray payload = AddressPayload16(address);
    payload.append(static_cast<char>(count));
    return DataCommand(Command::ReadEEPROM, payload, TimeOut::Default, data, Result::EepromReadFailed, count, count);
}

int WriteEEPROM(std::uint16_t address, const QByteArray& bytes, int timeOut)
{
    return AckCommand(Command::WriteEEPROM, AddressPayload16(address) + bytes, timeOut, Result::EepromWriteFailed);
}

int SettingsChanged(int timeOut)
{
    return AckCommand(Command::SettingsChanged, {}, timeOut, Result::SettingsChangedFailed);
}

// Works like ReadEEPROM() but with a 32-bit address; failures share its code.
int ReadExtMemory(std::uint32_t address, std::uint8_t count, QByteArray& data)
{
    QByteArray payload = AddressPayload32(address);
    payload.append(static_cast<char>(count));
    return DataCommand(Command::ReadExtMemory, payload, TimeOut::Default, data, Result::EepromReadFailed, count, count);
}

int WriteExtMemory(std::uint32_t address, const QByteArray& bytes, int timeOut)
{
    return AckCommand(Command::WriteExtMemory, AddressPayload32(address) + bytes, timeOut, Result::EepromWriteFailed);
}

int EraseExtMemory(std::uint32_t address, std::uint8_t kind, int timeOut)
{
    QByteArray payload = AddressPayload32(address);
    payload.append(static_cast<char>(kind));
    return AckCommand(Command::EraseExtMemory, payload, timeOut, Result::ExtEraseFailed);
}

namespace {

int OneByteQuery(std::uint8_t cmd, std::uint8_t& value, int failure, int timeOut = TimeOut::Default,
                 qsizetype maxLength = 1)
{
    QByteArray data;
    const int r = DataCommand(cmd, {}, timeOut, data, failure, 1, maxLength);
    if (r != Result::Ok)
        return r;
    value = ByteAt(data, 0);
    return Result::Ok;
}

} // namespace

int GetExtMemoryStatus(std::uint8_t& status)
{
    return OneByteQuery(Command::GetExtMemoryStatus, status, Result::ExtMemoryStatusFailed);
}

int GetStatus(std::uint8_t& status)
{
    return OneByteQuery(Command::GetStatus, status, Result::StatusFailed);
}

int GetVBat(std::uint8_t& raw, int timeOut)
{
    // Send only: `raw` is not touched and the reply is not collected here.
    if (timeOut == 0) {
        TVeltraComm* port = ActivePort();
        if (!port)
            return NotOpen;
        port->SendCommand(Command::GetVBat);
        return Result::Ok;
    }
    if (!PortOpen)
        return NotOpen;
    // From here on a failed query leaves 0 in `raw`; a port that is not open leaves it unchanged.
    raw = 0;
    std::uint8_t value = 0;
    const int r = OneByteQuery(Command::GetVBat, value, Result::VBatFailed, timeOut < 0 ? TimeOut::AckMs : timeOut,
                               MaxReplyData);
    if (r == Result::Ok)
        raw = value;
    return r;
}

// Only starts the check. WaitExtMemoryCheckResult() collects the outcome in a separate call, so
// the caller can do other work in between.
int StartExtMemoryCheck()
{
    TVeltraComm* port = ActivePort();
    if (!port)
        return NotOpen;
    port->SendCommand(Command::StartExtMemoryCheck);
    return Result::Ok;
}

// Waits for the four-byte address that ends a check begun by StartExtMemoryCheck(). With a
// time-out of 0 it returns Ok at once and `address` is not set, so Ok alone does not prove a
// result.
int WaitExtMemoryCheckResult(std::uint32_t& address, int timeOut)
{
    TVeltraComm* port = ActivePort();
    if (!port)
        return NotOpen;
    if (timeOut == 0)
        return Result::Ok;
    std::uint8_t replyCmd = 0;
    QByteArray data;
    const int received = port->GetResultString(replyCmd, data, timeOut < 0 ? TimeOut::AckMs : timeOut,
                                               Command::StartExtMemoryCheck);
    if (received != Result::Ok)
        return Result::NoCheckResult;
    // An ACK or NACK frame is no final address, whatever its length.
    if (data.size() != 4 || replyCmd == Reply::Ack || replyCmd == Reply::Nack)
        return Result::InvalidFrameLength;
    address = static_cast<std::uint32_t>(ReadLe32(data, 0));
    return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// EEPROM

int ReadDeviceID(QString& id)
{
    QByteArray data;
    const int result = ReadEEPROM(DeviceIdAddress, DeviceIdLength, data);
    // Set on failure too: the reply is empty then, and so is `id`. Trimming takes off the spaces
    // that WriteDeviceID() pads with.
    id = TrimControl(QString::fromLatin1(data));
    return result;
}

int WriteDeviceID(const QString& id, int timeOut)
{
    // Adding 16 spaces and cutting to 16 gives the full field for any length: "AB12" gets 12
    // spaces, and a longer ID loses its end. Writing the whole field also wipes what a longer
    // earlier ID left behind.
    const QString padded = (id + QString(DeviceIdLength, QLatin1Char(' '))).left(DeviceIdLength);
    return WriteEEPROM(DeviceIdAddress, padded.toLatin1(), timeOut);
}

int ReadOVStatus(bool& flag)
{
    QByteArray data;
    const int result = ReadEEPROM(OvStatusAddress, 1, data);
    if (result < 0)
        return result;
    if (data.isEmpty())
        return Result::NoCheckResult;
    // Only the value 1 sets the flag; any other byte reads as false.
    flag = ByteAt(data, 0) == 1;
    return Result::Ok;
}

// Reads the layout that WriteTimeStamp() stores: the year in two bytes, low byte first, then
// month, day, hour, minute and second in one byte each. Year 2024 (0x07E8) is E8 07. A failed read
// leaves the outputs alone.
int ReadTimeStamp(bool start, std::uint16_t& year, std::uint8_t& month, std::uint8_t& day, std::uint8_t& hour,
                  std::uint8_t& minute, std::uint8_t& second)
{
    QByteArray data;
    const int result = ReadEEPROM(start ? StartStampAddress : StopStampAddress, 7, data);
    if (result != Result::Ok)
        return result;
    year = 0;
    if (data.size() >= 7) {
        year = static_cast<std::uint16_t>(ReadLe16(data, 0));
        month = ByteAt(data, 2);
        day = ByteAt(data, 3);
        hour = ByteAt(data, 4);
        minute = ByteAt(data, 5);
        second = ByteAt(data, 6);
    }
    return Result::Ok;
}

int ReadTimeStamp(bool start, kelvane::platform::LoggerTimeStamp& stamp)
{
    return ReadTimeStamp(start, stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second);
}

int WriteTimeStamp(bool start, std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                   std::uint8_t minute, std::uint8_t second, int timeOut)
{
    QByteArray bytes;
    AppendLe16(bytes, year);
    for (const std::uint8_t b : {month, day, hour, minute, second})
        bytes.append(static_cast<char>(b));
    return WriteEEPROM(start ? StartStampAddress : StopStampAddress, bytes, timeOut);
}

int WriteTimeStamp(bool start, const kelvane::platform::LoggerTimeStamp& stamp, int timeOut)
{
    return WriteTimeStamp(start, stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second, timeOut);
}

int WriteWaitTime(std::uint16_t value, int timeOut)
{
    return WriteSetting(WaitTimeAddress, value, timeOut);
}

int WriteAccThreshold(std::uint16_t value, int timeOut)
{
    return WriteSetting(AccThresholdAddress, value, timeOut);
}

int WriteTempThreshold(std::uint16_t value, int timeOut)
{
    return WriteSetting(TempThresholdAddress, value, timeOut);
}

// Takes the logger's calibration into use if its record is valid, which means that bytes 6 and 7
// are both zero. The words are thousandths, so 1002 becomes 1.002. An invalid record still returns
// Ok and leaves the calibration in use unchanged; only CalibrationDifference() tells the two cases
// apart. If the read itself fails, the remembered state stays too.
int ReadCalibration()
{
    QByteArray block;
    const int result = ReadEEPROM(CalibrationAddress, 16, block);
    if (result != Result::Ok)
        return result;
    LoggerRecordState = RecordState::Invalid;
    if (block.size() == 16 && ByteAt(block, 6) == 0 && ByteAt(block, 7) == 0) {
        AccScaleX = ReadLe16(block, 0) / 1000.0;
        AccScaleY = ReadLe16(block, 2) / 1000.0;
        AccScaleZ = ReadLe16(block, 4) / 1000.0;
        AccOffsetX = ReadLe16(block, 8) / 1000.0;
        AccOffsetY = ReadLe16(block, 10) / 1000.0;
        AccOffsetZ = ReadLe16(block, 12) / 1000.0;
        TempOffset = ReadLe16(block, 14) / 1000.0;
        LoggerRecordState = RecordState::Valid;
        // Converted back from the values rather than copied from the block, so that
        // CalibrationDifference() compares words made by the same rounding.
        LoggerRecordWords = WordsOf(CurrentCalibration());
    }
    return Result::Ok;
}

int WriteCalibration()
{
    if (!PortOpen)
        return NotOpen;
    QByteArray block;
    // The 0.0 in fourth place fills bytes 6 and 7, the mark by which ReadCalibration() knows a
    // valid record. The order must match the offsets read there.
    for (const double value : {AccScaleX, AccScaleY, AccScaleZ, 0.0, AccOffsetX, AccOffsetY, AccOffsetZ, TempOffset})
        AppendLe16(block, static_cast<std::uint16_t>(CalibrationWord(value)));
    if (WriteEEPROM(CalibrationAddress, block, TimeOut::Default) != Result::Ok)
        return Result::CalibrationNotWritten;
    // Updated only after the logger has acknowledged the write, since this stands for what the
    // logger holds.
    LoggerRecordState = RecordState::Valid;
    LoggerRecordWords = WordsOf(CurrentCalibration());
    return Result::Ok;
}

Calibration CurrentCalibration()
{
    return {AccScaleX, AccScaleY, AccScaleZ, AccOffsetX, AccOffsetY, AccOffsetZ, TempOffset};
}

QString CalibrationText(const Calibration& c)
{
    return QStringLiteral("AccScale X/Y/Z %1/%2/%3, AccOffset X/Y/Z %4/%5/%6 m/s^2, TempOffset %7 \u00B0C")
        .arg(FormatFixed(c.AccScaleX, 3, 0), FormatFixed(c.AccScaleY, 3, 0), FormatFixed(c.AccScaleZ, 3, 0),
             FormatFixed(c.AccOffsetX, 2, 0), FormatFixed(c.AccOffsetY, 2, 0), FormatFixed(c.AccOffsetZ, 2, 0),
             FormatFixed(c.TempOffset, 2, 0));
}

// Returns the line to report when decoding uses another calibration than the logger's own, or
// empty when there is nothing to report. A record that has not been read is always reported.
QString CalibrationDifference()
{
    const Calibration used = CurrentCalibration();
    QString logger;
    switch (LoggerRecordState) {
    case RecordState::Valid:
        // Compared as stored words, so a difference too small to change a word does not count.
        if (WordsOf(used) == LoggerRecordWords)
            return {};
        logger = QStringLiteral("the logger holds ")
                 + CalibrationText({LoggerRecordWords[0] / 1000.0, LoggerRecordWords[1] / 1000.0,
                                    LoggerRecordWords[2] / 1000.0, LoggerRecordWords[3] / 1000.0,
                                    LoggerRecordWords[4] / 1000.0, LoggerRecordWords[5] / 1000.0,
                                    LoggerRecordWords[6] / 1000.0});
        break;
    case RecordState::Invalid:
        // Without a valid record, the default calibration is the one that needs no mention.
        if (WordsOf(used) == WordsOf(Calibration{}))
            return {};
        logger = QStringLiteral("the logger holds no valid calibration record");
        break;
    case RecordState::NotRead: logger = QStringLiteral("the logger's calibration record has not been read"); break;
    }
    return QStringLiteral("Decoding with calibration %1; %2").arg(CalibrationText(used), logger);
}

} // namespace Brevix_API
