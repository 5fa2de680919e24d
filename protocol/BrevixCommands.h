#pragma once

#include <cstdint>

#include <QByteArray>
#include <QString>

#include "RecordDecoder.h"
#include "ResultCodes.h"
#include "TimeStamp.h"

namespace Brevix_API {

// Every command first tests PortOpen and returns -1000 without sending when it is clear.
// TimeOut arguments are milliseconds for the reply's first byte: 0 sends and waits for
// nothing (result 0), a negative value means the default (200 ms for ACK replies).
// Commands waiting for data give their own failure code when no complete reply arrived, when
// an ACK or NACK frame came instead of data, or when the data field has the wrong length for
// the command; out-parameters are left untouched on failure unless said otherwise, and
// LastFailureReason() says what went wrong.

/// Logger modes of SetMode/GetMode.
inline constexpr std::uint8_t ModeIdle = 1;
inline constexpr std::uint8_t ModeRecord = 2;
inline constexpr std::uint8_t ModeLive = 4;

/// Calibration values, loaded at connect, edited by the calibration dialog, used by the decoder.
extern double AccScaleX;
extern double AccScaleY;
extern double AccScaleZ;
extern double AccOffsetX;
extern double AccOffsetY;
extern double AccOffsetZ;
extern double TempOffset;

/// Opens ComPort at 115200 baud and reads the device ID and calibration. 0; -997 (no port
/// name), -974/-973 (port not opened), -996 (no answer), -955 (calibration not read). After
/// -996 and -955 the port is open: look at PortOpen.
[[nodiscard]] int ConnectLogger();
/// -1000 when the port is not open; else closes it and returns 0.
int DisconnectLogger();

/// Code 1. 0; -991.
[[nodiscard]] int SetMode(std::uint8_t mode, int timeOut);
/// Code 2. Exactly 8 data bytes set both. 0; -999.
[[nodiscard]] int GetSampleCount(std::uint32_t& samples, std::int32_t& bytes);
/// Code 3. Kind 1: first block, 0: next block, 2: a short last block. Data: the block, exactly
/// 64 bytes from a reply whose checksum matched (empty on failure). 0; -998.
[[nodiscard]] int ReadMemoryBlock(QByteArray& data, std::uint8_t kind);
/// Code 4. Mode 255 when the reply had no data byte; more than one is a failure. 0; -971.
[[nodiscard]] int GetMode(std::uint8_t& mode);
/// Code 5. The ACK arrives only when the erase is done; wait on with WaitForAck. 0; -970.
[[nodiscard]] int EraseMemory(int timeOut);
/// Code 6. No reply; returns after a 100 ms pause. 0.
int ResetLogger();
/// Code 8. Data: exactly `count` bytes. 0; -993.
[[nodiscard]] int ReadEEPROM(std::uint16_t address, std::uint8_t count, QByteArray& data);
/// Code 9. 0; -994.
[[nodiscard]] int WriteEEPROM(std::uint16_t address, const QByteArray& bytes, int timeOut);
/// Code 10. 0; -965.
[[nodiscard]] int SettingsChanged(int timeOut);
/// Code 11. Data: exactly `count` bytes. 0; -993.
[[nodiscard]] int ReadExtMemory(std::uint32_t address, std::uint8_t count, QByteArray& data);
/// Code 12. 0; -994.
[[nodiscard]] int WriteExtMemory(std::uint32_t address, const QByteArray& bytes, int timeOut);
/// Code 13. Kind 3 erases the whole chip. 0; -964.
[[nodiscard]] int EraseExtMemory(std::uint32_t address, std::uint8_t kind, int timeOut);
/// Code 14. Exactly one data byte; bit 0 = busy. 0; -963.
[[nodiscard]] int GetExtMemoryStatus(std::uint8_t& status);
/// Code 15. Exactly one data byte; bit 0 = external memory installed. 0; -962.
[[nodiscard]] int GetStatus(std::uint8_t& status);
/// Code 18. TimeOut 0: sends, returns 0, Raw untouched. Otherwise Raw is set to 0 and then to
/// the reply's one data byte. 0; -960.
[[nodiscard]] int GetVBat(std::uint8_t& raw, int timeOut);
/// Code 20. No reply awaited; the result comes later (WaitExtMemoryCheckResult). 0.
int StartExtMemoryCheck();
/// Sends nothing; waits (negative TimeOut: 200 ms) for the memory check's 4-byte result.
/// 0 with Address; -1 nothing complete arrived; -978 a data field of another length.
[[nodiscard]] int WaitExtMemoryCheckResult(std::uint32_t& address, int timeOut);

/// EEPROM 528, 16 bytes, trimmed of characters up to code 32; empty when no reply.
[[nodiscard]] int ReadDeviceID(QString& id);
/// The ID padded with blanks or cut to 16 characters (Latin-1), written at 528.
[[nodiscard]] int WriteDeviceID(const QString& id, int timeOut);
/// EEPROM 560: Flag = (byte = 1). 0; ReadEEPROM's code; -1 for an empty reply.
[[nodiscard]] int ReadOVStatus(bool& flag);
/// EEPROM 54 (start) or 62 (stop), 7 bytes. On failure the outputs are untouched; otherwise
/// Year is set to 0 and, when 7 bytes came, all fields are set. 0; ReadEEPROM's code.
[[nodiscard]] int ReadTimeStamp(bool start, std::uint16_t& year, std::uint8_t& month, std::uint8_t& day,
                                std::uint8_t& hour, std::uint8_t& minute, std::uint8_t& second);
[[nodiscard]] int ReadTimeStamp(bool start, kelvane::platform::LoggerTimeStamp& stamp);
/// Writes the 7-byte stamp at 54 (start) or 62 (stop). WriteEEPROM's result.
[[nodiscard]] int WriteTimeStamp(bool start, std::uint16_t year, std::uint8_t month, std::uint8_t day,
                                 std::uint8_t hour, std::uint8_t minute, std::uint8_t second, int timeOut);
[[nodiscard]] int WriteTimeStamp(bool start, const kelvane::platform::LoggerTimeStamp& stamp, int timeOut);
/// Each writes its 16-bit value (EEPROM 16, 18, 20), then SettingsChanged with the same
/// TimeOut (its result discarded). WriteEEPROM's result.
[[nodiscard]] int WriteWaitTime(std::uint16_t value, int timeOut);
[[nodiscard]] int WriteAccThreshold(std::uint16_t value, int timeOut);
[[nodiscard]] int WriteTempThreshold(std::uint16_t value, int timeOut);
/// Loads the calibration values from EEPROM 0 when the block is complete and valid (bytes 6-7
/// zero); otherwise they keep what they held. 0; ReadEEPROM's code.
[[nodiscard]] int ReadCalibration();
/// Stores the calibration values (x 1000, rounded half to even) at EEPROM 0. 0; -1000; -956.
[[nodiscard]] int WriteCalibration();

/// The calibration values in memory, as the decoder applies them.
[[nodiscard]] Calibration CurrentCalibration();
/// The calibration in words for the log: "AccScale X/Y/Z 1.000/1.000/1.000, AccOffset X/Y/Z
/// 0.50/0.00/0.00 m/s^2, TempOffset 0.00 °C".
[[nodiscard]] QString CalibrationText(const Calibration& calibration);
/// Empty while the values in memory are, at the logger's precision, those of the connected
/// logger's record (as last read from or written to it; a logger without a valid record counts
/// as uncalibrated). Otherwise a line that says which calibration decodes and what the logger
/// holds: an entry kept after a failed write, or a record that could not be read.
[[nodiscard]] QString CalibrationDifference();

} // namespace Brevix_API
