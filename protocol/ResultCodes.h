#pragma once

#include <cstdint>

namespace Brevix_API {

/// Result codes of the protocol operations. The numbers are the logger protocol's own and
/// never change; 0 is success, negative is failure. A NACK passed on unchanged is the
/// negated error byte (-127 .. 128) and has no name.
namespace Result {
enum Code : int
{
    Ok = 0,
    NoCheckResult = -1,        ///< ReadOVStatus: empty reply; WaitExtMemoryCheckResult: nothing yet
    InvalidTimeStamp = -950,   ///< a start or stop stamp is not a date and time
    RefusedWithoutCode = -952, ///< a NACK without an error number, or with 0
    CalibrationNotRead = -955,
    CalibrationNotWritten = -956,
    VBatFailed = -960,
    StatusFailed = -962,
    ExtMemoryStatusFailed = -963,
    ExtEraseFailed = -964,
    SettingsChangedFailed = -965,
    EraseFailed = -970,
    GetModeFailed = -971,
    ConfigurePortFailed = -973,
    OpenPortFailed = -974,
    ChecksumTimeOut = -975,
    AckOrNackExpected = -976,
    DataTimeOut = -977,
    InvalidFrameLength = -978,
    LenTimeOut = -979,
    PayloadLenTimeOut = -980,
    CmdTimeOut = -981,
    StxTimeOut = -982,
    ReceiveError = -983,
    SensorRangeFailed = -987,
    SetModeFailed = -991,
    EepromReadFailed = -993,
    EepromWriteFailed = -994,
    CannotConnect = -996,
    NoPortName = -997,
    NoData = -998,
    SampleCountFailed = -999,
    PortNotOpen = -1000,
};

/// Codes above this one are the logger's own error numbers passed on from a NACK.
inline constexpr int LoggerErrorFloor = -256;
} // namespace Result

/// Command codes of the request frames, as the logger knows them.
namespace Command {
enum Code : std::uint8_t
{
    SetMode = 1,
    GetSampleCount = 2,
    ReadMemoryBlock = 3,
    GetMode = 4,
    EraseMemory = 5,
    ResetLogger = 6,
    ReadEEPROM = 8,
    WriteEEPROM = 9,
    SettingsChanged = 10,
    ReadExtMemory = 11,
    WriteExtMemory = 12,
    EraseExtMemory = 13,
    GetExtMemoryStatus = 14,
    GetStatus = 15,
    GetVBat = 18,
    StartExtMemoryCheck = 20,
};
} // namespace Command

/// Command bytes of the logger's replies.
namespace Reply {
enum Code : std::uint8_t
{
    None = 0x00, ///< no reply arrived
    Ack = 0xFE,
    Nack = 0xFF,
};
} // namespace Reply

/// Command bytes of the frames the logger sends on its own in live mode.
namespace LiveFrame {
enum Kind : std::uint8_t
{
    Count = 2,        ///< frame counter and battery reading
    Sample = 4,       ///< one sample in device units
    Ack = Reply::Ack, ///< an ACK frame inside the stream
};
} // namespace LiveFrame

} // namespace Brevix_API
