#pragma once

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "LoggerDevice.h"

namespace kelvane::sim {

/// Ready-made logger states.
enum class Scenario
{
    Empty,         ///< "empty": idle, memory erased, EEPROM with ID, calibration, settings and old stamps
    Blank,         ///< "blank": factory-new, EEPROM and memory erased (no ID, calibration invalid)
    Recording,     ///< "recording": mode 2, recording for 4 minutes and going on as time passes
    Stored,        ///< "stored": idle with a generated recording of about 24 KiB and its stamps
    WorkedExample, ///< "worked-example": the two-record recording 01 BF 00 00 00 00 04 FC 20 00 18 C8 08 19 10
    Full,          ///< "full": idle with a generated recording just under 8 MiB
    BatteryDied,   ///< "battery-died": memory holds a recording, counts are 0, stop stamp erased
};

QString scenarioName(Scenario scenario);
std::optional<Scenario> scenarioFromName(const QString& name);
QStringList scenarioNames();

/// EEPROM addresses used by the program.
namespace eeprom {
inline constexpr int Calibration = 0;
inline constexpr int WaitTime = 16;
inline constexpr int AccThreshold = 18;
inline constexpr int TempThreshold = 20;
inline constexpr int StartStamp = 54;
inline constexpr int StopStamp = 62;
inline constexpr int DeviceId = 528;
inline constexpr int OvFlag = 560;
} // namespace eeprom

/// The 7 bytes of a logger time stamp (year LE16, month, day, hour, minute, second).
QByteArray timeStampBytes(const QDateTime& when);
/// A valid calibration block: scales x 1000, validity word 0, offsets x 1000.
QByteArray calibrationBytes(double scaleX = 1.0, double scaleY = 1.0, double scaleZ = 1.0, double offsetX = 0.0,
                            double offsetY = 0.0, double offsetZ = 0.0, double tempOffset = 0.0);

/// Device ID the scenarios give the logger.
inline constexpr const char* ScenarioDeviceId = "BRX-2417";

/// Puts the device into the scenario's state. now is the device clock; wallClock is the
/// local time the stamps are based on; seed picks the generated recording.
void applyScenario(LoggerDevice& device, Scenario scenario, LoggerDevice::TimePoint now,
                   const QDateTime& wallClock = QDateTime::currentDateTime(), std::uint64_t seed = 1);

/// The two records of the worked example (format 1): tick 0 with all fields, then tick 25
/// with a temperature change of +16 counts.
std::vector<EncodedSample> workedExampleSamples();

/// How the scenario's recording is generated (nullopt for scenarios without a generated
/// recording), so a test can generate it again with the records and expected samples.
std::optional<GeneratorOptions> scenarioRecording(Scenario scenario, std::uint64_t seed = 1);

} // namespace kelvane::sim
