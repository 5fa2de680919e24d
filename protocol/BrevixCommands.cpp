#include "BrevixCommands.h"

#include "BrevixLink.h"
#include "Conversions.h"
#include "LinkInternal.h"

namespace Brevix_API {

double AccScaleX = 1.0;
double AccScaleY = 1.0;
double AccScaleZ = 1.0;
double AccOffsetX = 0.0;
double AccOffsetY = 0.0;
double AccOffsetZ = 0.0;
double TempOffset = 0.0;

namespace {

constexpr int NotOpen = -1000;
constexpr std::uint16_t CalibrationAddress = 0;
constexpr std::uint16_t WaitTimeAddress = 16;
constexpr std::uint16_t AccThresholdAddress = 18;
constexpr std::uint16_t TempThresholdAddress = 20;
constexpr std::uint16_t StartStampAddress = 54;
constexpr std::uint16_t StopStampAddress = 62;
constexpr std::uint16_t DeviceIdAddress = 528;
constexpr std::uint16_t OvStatusAddress = 560;
constexpr int DeviceIdLength = 16;

/// A request answered by ACK/NACK: every non-zero result of the reply becomes `failure`.
int AckCommand(std::uint8_t cmd, const QByteArray& payload, int timeOut, int failure)
{
    TVeltraComm* port = ActivePort();
    if (!port)
        return NotOpen;
    port->SendCommand(cmd, payload);
    if (timeOut == 0)
        return 0;
    // The event loop ran during the frame's pause and may have closed the port.
    port = ActivePort();
    if (!port)
        return failure;
    return port->GetResultCode(timeOut < 0 ? 200 : timeOut) == 0 ? 0 : failure;
}

/// A request answered by data. `replied` tells whether a complete reply arrived; the
/// result code of the reception is returned for the few callers that look at it.
int DataCommand(std::uint8_t cmd, const QByteArray& payload, int timeOut, QByteArray& reply, bool& replied,
                std::uint8_t* replyCmdOut = nullptr)
{
    replied = false;
    reply.clear();
    TVeltraComm* port = ActivePort();
    if (!port)
        return NotOpen;
    port->SendCommand(cmd, payload);
    port = ActivePort();
    if (!port)
        return -982;
    std::uint8_t replyCmd = 0;
    const int result = port->GetResultString(replyCmd, reply, timeOut);
    replied = replyCmd != 0;
    if (replyCmdOut)
        *replyCmdOut = replyCmd;
    return result;
}

QByteArray Payload(std::initializer_list<std::uint8_t> bytes)
{
    QByteArray payload;
    for (const std::uint8_t b : bytes)
        payload.append(static_cast<char>(b));
    return payload;
}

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
        return -997;
    if (PortOpen)
        (void)DisconnectLogger();
    const int opened = OpenComPort(ComPort, 115200);
    if (!PortOpen)
        return opened;
    QByteArray id;
    if (ReadEEPROM(DeviceIdAddress, DeviceIdLength, id) != 0)
        return -996;
    if (ReadCalibration() != 0)
        return -955;
    return 0;
}

int DisconnectLogger()
{
    if (!PortOpen)
        return NotOpen;
    (void)CloseComPort();
    PortOpen = false;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Commands

int SetMode(std::uint8_t mode, int timeOut)
{
    return AckCommand(1, Payload({mode}), timeOut, -991);
}

int GetSampleCount(std::uint32_t& samples, std::int32_t& bytes)
{
    QByteArray data;
    bool replied = false;
    if (DataCommand(2, {}, -1, data, replied) == NotOpen)
        return NotOpen;
    if (!replied)
        return -999;
    if (data.size() >= 8) {
        samples = static_cast<std::uint32_t>(ReadLe32(data, 0));
        bytes = ReadLe32(data, 4);
    }
    return 0;
}

int ReadMemoryBlock(QByteArray& data, std::uint8_t kind)
{
    bool replied = false;
    std::uint8_t replyCmd = 0;
    if (DataCommand(3, Payload({kind}), -1, data, replied, &replyCmd) == NotOpen)
        return NotOpen;
    // A refusal (NACK, or a stray ACK) carries no recording bytes: taking its error byte as a
    // block would decode samples that the logger never stored.
    if (replyCmd == 0xFE || replyCmd == 0xFF) {
        data.clear();
        return -998;
    }
    return replied ? 0 : -998;
}

int GetMode(std::uint8_t& mode)
{
    QByteArray data;
    bool replied = false;
    if (DataCommand(4, {}, -1, data, replied) == NotOpen)
        return NotOpen;
    if (!replied)
        return -971;
    mode = data.isEmpty() ? 255 : ByteAt(data, 0);
    return 0;
}

int EraseMemory(int timeOut)
{
    return AckCommand(5, {}, timeOut, -970);
}

int ResetLogger()
{
    TVeltraComm* port = ActivePort();
    if (!port)
        return NotOpen;
    port->SendCommand(6);
    DelayMs(100);
    return 0;
}

int ReadEEPROM(std::uint16_t address, std::uint8_t count, QByteArray& data)
{
    QByteArray payload = AddressPayload16(address);
    payload.append(static_cast<char>(count));
    bool replied = false;
    if (DataCommand(8, payload, -1, data, replied) == NotOpen)
        return NotOpen;
    return replied ? 0 : -993;
}

int WriteEEPROM(std::uint16_t address, const QByteArray& bytes, int timeOut)
{
    return AckCommand(9, AddressPayload16(address) + bytes, timeOut, -994);
}

int SettingsChanged(int timeOut)
{
    return AckCommand(10, {}, timeOut, -965);
}

int ReadExtMemory(std::uint32_t address, std::uint8_t count, QByteArray& data)
{
    QByteArray payload = AddressPayload32(address);
    payload.append(static_cast<char>(count));
    bool replied = false;
    if (DataCommand(11, payload, -1, data, replied) == NotOpen)
        return NotOpen;
    return replied ? 0 : -993;
}

int WriteExtMemory(std::uint32_t address, const QByteArray& bytes, int timeOut)
{
    return AckCommand(12, AddressPayload32(address) + bytes, timeOut, -994);
}

int EraseExtMemory(std::uint32_t address, std::uint8_t kind, int timeOut)
{
    QByteArray payload = AddressPayload32(address);
    payload.append(static_cast<char>(kind));
    return AckCommand(13, payload, timeOut, -964);
}

namespace {

int OneByteQuery(std::uint8_t cmd, std::uint8_t& value, int failure)
{
    QByteArray data;
    bool replied = false;
    if (DataCommand(cmd, {}, -1, data, replied) == NotOpen)
        return NotOpen;
    if (!replied || data.size() != 1)
        return failure;
    value = ByteAt(data, 0);
    return 0;
}

} // namespace

int GetExtMemoryStatus(std::uint8_t& status)
{
    return OneByteQuery(14, status, -963);
}

int GetStatus(std::uint8_t& status)
{
    return OneByteQuery(15, status, -962);
}

int GetVBat(std::uint8_t& raw, int timeOut)
{
    TVeltraComm* port = ActivePort();
    if (!port)
        return NotOpen;
    port->SendCommand(18);
    if (timeOut == 0)
        return 0;
    raw = 0;
    port = ActivePort();
    if (!port)
        return -960;
    std::uint8_t replyCmd = 0;
    QByteArray data;
    (void)port->GetResultString(replyCmd, data, timeOut < 0 ? 200 : timeOut);
    if (replyCmd == 0 || data.isEmpty())
        return -960;
    raw = ByteAt(data, 0);
    return 0;
}

int StartExtMemoryCheck()
{
    TVeltraComm* port = ActivePort();
    if (!port)
        return NotOpen;
    port->SendCommand(20);
    return 0;
}

int WaitExtMemoryCheckResult(std::uint32_t& address, int timeOut)
{
    TVeltraComm* port = ActivePort();
    if (!port)
        return NotOpen;
    if (timeOut == 0)
        return 0;
    std::uint8_t replyCmd = 0;
    QByteArray data;
    if (port->GetResultString(replyCmd, data, timeOut < 0 ? 200 : timeOut) != 0)
        return -1;
    if (data.size() != 4)
        return -978;
    address = static_cast<std::uint32_t>(ReadLe32(data, 0));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// EEPROM

int ReadDeviceID(QString& id)
{
    QByteArray data;
    const int result = ReadEEPROM(DeviceIdAddress, DeviceIdLength, data);
    id = TrimControl(QString::fromLatin1(data));
    return result;
}

int WriteDeviceID(const QString& id, int timeOut)
{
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
        return -1;
    flag = ByteAt(data, 0) == 1;
    return 0;
}

int ReadTimeStamp(bool start, std::uint16_t& year, std::uint8_t& month, std::uint8_t& day, std::uint8_t& hour,
                  std::uint8_t& minute, std::uint8_t& second)
{
    QByteArray data;
    const int result = ReadEEPROM(start ? StartStampAddress : StopStampAddress, 7, data);
    if (result != 0)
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
    return 0;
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
    return WriteTimeStamp(start, stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second,
                          timeOut);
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

int ReadCalibration()
{
    QByteArray block;
    const int result = ReadEEPROM(CalibrationAddress, 16, block);
    if (result != 0)
        return result;
    if (block.size() == 16 && ByteAt(block, 6) == 0 && ByteAt(block, 7) == 0) {
        AccScaleX = ReadLe16(block, 0) / 1000.0;
        AccScaleY = ReadLe16(block, 2) / 1000.0;
        AccScaleZ = ReadLe16(block, 4) / 1000.0;
        AccOffsetX = ReadLe16(block, 8) / 1000.0;
        AccOffsetY = ReadLe16(block, 10) / 1000.0;
        AccOffsetZ = ReadLe16(block, 12) / 1000.0;
        TempOffset = ReadLe16(block, 14) / 1000.0;
    }
    return 0;
}

int WriteCalibration()
{
    if (!PortOpen)
        return NotOpen;
    QByteArray block;
    for (const double value : {AccScaleX, AccScaleY, AccScaleZ, 0.0, AccOffsetX, AccOffsetY, AccOffsetZ, TempOffset})
        AppendLe16(block, static_cast<std::uint16_t>(CalibrationWord(value)));
    return WriteEEPROM(CalibrationAddress, block, -1) == 0 ? 0 : -956;
}

} // namespace Brevix_API
