/*
 * Puts a LoggerDevice into one of a set of named starting states and maps those states to and from
 * their names. Except for the blank state, applyScenario() first calls configure(), which clears
 * the device and writes its EEPROM, and only then records or loads data. Time stamps are counted
 * back from the wall clock passed in, taken as local time, and generated recordings depend on the
 * seed.
 */
#include "Scenarios.h"

#include <cmath>

namespace kelvane::sim {

namespace {

struct NamedScenario
{
    Scenario scenario;
    const char* name;
};

// Serves the lookups in both directions; a scenario without an entry here has an empty name and
// cannot be found by name.
constexpr NamedScenario Names[] = {
    {Scenario::Empty, "empty"},
    {Scenario::Blank, "blank"},
    {Scenario::Recording, "recording"},
    {Scenario::Stored, "stored"},
    {Scenario::WorkedExample, "worked-example"},
    {Scenario::Full, "full"},
    {Scenario::BatteryDied, "battery-died"},
};

// Low byte first, so 815 gives 2F 03. Negative values come out in two's complement, -1 as FF FF,
// which calibration offsets below zero rely on.
QByteArray word(int value)
{
    QByteArray b;
    b.append(char(value & 0xFF));
    b.append(char((value >> 8) & 0xFF));
    return b;
}

void configure(LoggerDevice& device, const QDateTime& start, const QDateTime& stop)
{
    device.clear();
    device.writeEeprom(eeprom::Calibration, calibrationBytes());
    // These are the same defaults that scenarioRecording() leaves in its options, so the EEPROM
    // agrees with the thresholds a generated recording was made with. Changing one side alone
    // would break that.
    const RecorderSettings settings;
    device.writeEeprom(eeprom::WaitTime, word(settings.waitTicks));
    device.writeEeprom(eeprom::AccThreshold, word(settings.accThreshold));
    device.writeEeprom(eeprom::TempThreshold, word(settings.tempThreshold));
    device.writeEeprom(eeprom::StartStamp, timeStampBytes(start));
    device.writeEeprom(eeprom::StopStamp, timeStampBytes(stop));
    // Pads with spaces or cuts, so the field is always exactly 16 bytes.
    device.writeEeprom(eeprom::DeviceId, QByteArray(ScenarioDeviceId).leftJustified(16, ' ', true));
    device.writeEeprom(eeprom::OvFlag, QByteArray(1, '\0'));
}

qint64 durationSeconds(std::uint32_t ticks)
{
    // One tick is 0.08 s, so 3000 ticks give 240 seconds.
    return std::llround(ticks * 0.08);
}

} // namespace

QString scenarioName(Scenario scenario)
{
    for (const NamedScenario& n : Names)
        if (n.scenario == scenario)
            return QString::fromLatin1(n.name);
    return {};
}

std::optional<Scenario> scenarioFromName(const QString& name)
{
    for (const NamedScenario& n : Names)
        if (name == QLatin1String(n.name))
            return n.scenario;
    return std::nullopt;
}

QStringList scenarioNames()
{
    QStringList out;
    for (const NamedScenario& n : Names)
        out << QString::fromLatin1(n.name);
    return out;
}

QByteArray timeStampBytes(const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    // The year takes two bytes, low byte first (2024 is E8 07), and the other five fields one byte
    // each, seven in all.
    QByteArray b = word(d.year());
    b.append(char(d.month()));
    b.append(char(d.day()));
    b.append(char(t.hour()));
    b.append(char(t.minute()));
    b.append(char(t.second()));
    return b;
}

QByteArray calibrationBytes(double scaleX, double scaleY, double scaleZ, double offsetX, double offsetY, double offsetZ,
                            double tempOffset)
{
    // Values are stored in thousandths, so a scale of 1.0 becomes 1000. Rounding comes before the
    // cast, which would otherwise cut off a product that lands just below a whole number.
    const auto w = [](double v) { return word(int(std::nearbyint(v * 1000))); };
    return w(scaleX) + w(scaleY) + w(scaleZ) + word(0) + w(offsetX) + w(offsetY) + w(offsetZ) + w(tempOffset);
}

std::vector<EncodedSample> workedExampleSamples()
{
    EncodedSample first;
    first.tick = 0;
    first.timeKind = TimeKind::Absolute;
    first.accX = 4;
    first.accY = -4;
    first.accZ = 32;
    first.temperature = TemperatureField{TemperatureField::Kind::Absolute, 0x1800};
    first.battery = 200;
    // With automatic time and no axes this takes three bytes: flags 08, delta 19 (25 ticks) and
    // temperature change 10 (16 counts). With the format byte and the 11-byte first record that
    // makes 15.
    EncodedSample second;
    second.tick = 25;
    second.temperature = TemperatureField{TemperatureField::Kind::Relative, 16};
    return {first, second};
}

std::optional<GeneratorOptions> scenarioRecording(Scenario scenario, std::uint64_t seed)
{
    GeneratorOptions o;
    o.seed = seed;
    switch (scenario) {
    case Scenario::Stored: o.targetBytes = 24 * 1024; break;
    case Scenario::BatteryDied: o.targetBytes = 40 * 1024; break;
    case Scenario::Full:
        // The target is where generation stops, not a hard limit: the last record may start one
        // byte below it and end up to 10 bytes past it. Samples are not kept, to save memory at
        // this size.
        o.targetBytes = LoggerDevice::FlashSize - 2048;
        o.keepSamples = false;
        break;
    default: return std::nullopt;
    }
    return o;
}

void applyScenario(LoggerDevice& device, Scenario scenario, LoggerDevice::TimePoint now, const QDateTime& wallClock,
                   std::uint64_t seed)
{
    const QDateTime wall = wallClock.toLocalTime();
    device.setSeed(seed);
    switch (scenario) {
    case Scenario::Blank: device.clear(); return;
    case Scenario::Empty: configure(device, wall.addDays(-10), wall.addDays(-9)); return;
    case Scenario::Recording: {
        constexpr std::int64_t ticks = 3000; // four minutes at 12.5 ticks a second
        // The run is still going on, so the stop stamp is older than the start stamp.
        configure(device, wall.addSecs(-durationSeconds(ticks)), wall.addDays(-9));
        device.setMode(2, now);
        device.fastForward(ticks, now);
        return;
    }
    case Scenario::WorkedExample: {
        const QDateTime start = wall.addSecs(-3600);
        configure(device, start, start.addSecs(2));
        // 26 ticks (0 to 25) taken, the 15 bytes stored.
        device.loadRecording(encodeRecording(workedExampleSamples()), 26);
        return;
    }
    case Scenario::Stored:
    case Scenario::Full:
    case Scenario::BatteryDied: {
        // The dereference relies on scenarioRecording() having options for each of these three
        // scenarios; one added here needs a case there too.
        const GeneratedRecording rec = generateRecording(*scenarioRecording(scenario, seed));
        const QDateTime stop = wall.addSecs(-3600);
        // The start is worked out from the ticks taken, so the two stamps span the length of the
        // recording.
        const QDateTime start = stop.addSecs(-durationSeconds(rec.samplesTaken));
        configure(device, start, stop);
        device.loadRecording(rec.bytes, rec.samplesTaken);
        // Has to follow the two calls above, which have just written a real stop stamp and passed
        // in the real counts.
        if (scenario == Scenario::BatteryDied) {
            // The counts lived in RAM and the stop stamp is written by the program on stop.
            device.setCounts(0, 0);
            device.writeEeprom(eeprom::StopStamp, QByteArray(7, char(0xFF)));
            device.setBatteryRaw(215); // a fresh battery went in
        }
        return;
    }
    }
}

} // namespace kelvane::sim
