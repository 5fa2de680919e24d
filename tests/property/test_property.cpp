// Never silently wrong, as a property: thousands of seeded random recordings (empty to several
// MiB, formats 0 and 1, calibrations, data rich in 0xFF and 0xAA, exact and padded byte counts,
// rescue downloads) read through a line with a random fault schedule (noise holding fake
// headers, stray frames of every command, late, dropped, garbled, cut-off and doubled replies,
// hang-ups, a line that never stops talking). Every download, dump and decode of a dump gives
// the whole recording with a "complete" end or an exact prefix with an end that says why, and
// no exchange runs past its deadline.
//
// One test, not thousands. A failure prints the seed and the case in one line:
//   KELVANE_PROPERTY_SEED=<seed> property_never_silently_wrong     replays that seed alone
//   KELVANE_PROPERTY_CASES=<n>                                      runs n seeded cases (default 5000)
//   KELVANE_PROPERTY_FIRST=<seed>                                   the first seed of the run (default 1)
//   KELVANE_PROPERTY_REPORT=<n>                                     failing cases shown (default 25)
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <vector>

#include <QByteArray>

#include <gtest/gtest.h>

#include "PropertyHarness.h"

namespace {

using kelvane::property::Case;
using kelvane::property::Choices;
using kelvane::property::GenerateCase;
using kelvane::property::GeneratorLimits;
using kelvane::property::Harness;
using kelvane::property::Outcome;

/// Cases that once broke the property, replayed on every run before the seeded ones: a seed,
/// or a fuzz input (hex) where the fuzzer found it.
struct NamedCase
{
    const char* name;
    std::uint64_t seed;
    const char* fuzzInputHex;
};

const NamedCase NamedCases[] = {
    {"final record written with the roll of the one before", 9172, nullptr},
    {"final record without fields not delivered", 4688, nullptr},
    {"period across the autumn clock change", 660, nullptr},
    {"period across the spring clock change", 3663, nullptr},
    {"block beginning FF FF FF FF ends a rescue download as complete", 8163, nullptr},
    {"block beginning FF FF FF FF ends a normal download as erased memory", 1081, nullptr},
    {"block beginning FF FF FF FF ends the decode of a dump as complete", 1908, nullptr},
    {"dump cut short by a lost reply looks finished", 19627, nullptr},
    {"a line that never stops talking keeps a reception past its deadline", 516, nullptr},
    {"cut-off block reply keeps a reception past its deadline", 6175, nullptr},
    {"cut-off block reply keeps a dump past its deadline", 5866, nullptr},
    {"stray frame of another command taken as a block", 19050, nullptr},
    {"stray frame of another command taken as a block of a dump", 4045, nullptr},
    {"stray battery frame taken as the mode: default period without a word", 9329, nullptr},
    {"noise with a fake header taken as the calibration", 16853, nullptr},
    {"garbled calibration reply accepted", 7480, nullptr},
    {"noise holding AA 03 44 taken as a block", 6550, nullptr},
    {"fuzz: stray frame of command 1 gives a rescue download samples of nothing", 0,
     "57510b000002b700000000000000006700002d00d061b78c840000eed108ff0100aeae36f700ffd1a130"},
    {"fuzz: a line of 0x00 bytes keeps a reception past its deadline", 0,
     "57510b000000007a00000000020000f700270800000000f3f708ff0100b11000d10000ae8eee0034"},
    {"fuzz: dump cut short by a garbled block looks finished", 0,
     "53518128007af70000000000004e31305f5f637878616269760000100000002828282828008400006053"},
    {"fuzz: the only record, ended by the exact count, has no roll", 0,
     "535181000000d061004200000000000000000000000027f7000060700000ed5203d4fff35051117e34c0"},
};

Case MakeCase(const NamedCase& named)
{
    if (!named.fuzzInputHex)
        return GenerateCase(named.seed);
    const QByteArray input = QByteArray::fromHex(named.fuzzInputHex);
    Choices choices(reinterpret_cast<const std::uint8_t*>(input.constData()), static_cast<std::size_t>(input.size()));
    GeneratorLimits limits;
    limits.largestRecording = 256 * 1024;
    return GenerateCase(choices, 0, limits);
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback)
{
    bool ok = false;
    const std::uint64_t v = qEnvironmentVariable(name).toULongLong(&ok, 0);
    return ok ? v : fallback;
}

std::string Report(const Case& c, const Outcome& o)
{
    return (c.describe() + QStringLiteral("\n    -> ") + o.summary + QStringLiteral("\n    violated: ")
            + o.violations.join(QStringLiteral("; ")))
        .toStdString();
}

TEST(NeverSilentlyWrong, DownloadsDumpsAndDecodesOverFaultyLines)
{
    Harness harness;

    if (qEnvironmentVariableIsSet("KELVANE_PROPERTY_SEED")) {
        const Case c = GenerateCase(EnvNumber("KELVANE_PROPERTY_SEED", 0));
        const Outcome o = harness.run(c);
        std::cout << c.describe().toStdString() << "\n    -> " << o.summary.toStdString() << "\n    " << o.exchanges
                  << " exchanges, longest " << o.longestExchangeMs << " ms\n";
        EXPECT_TRUE(o.ok()) << Report(c, o);
        return;
    }

    std::vector<Case> named;
    for (const NamedCase& n : NamedCases)
        named.push_back(MakeCase(n));

    const std::uint64_t count = EnvNumber("KELVANE_PROPERTY_CASES", 5000);
    const std::uint64_t first = EnvNumber("KELVANE_PROPERTY_FIRST", 1);
    const int MaxReported = int(EnvNumber("KELVANE_PROPERTY_REPORT", 25));
    int failed = 0;
    std::map<QString, std::pair<int, std::uint64_t>> tally; // kind -> cases, first seed
    std::int64_t exchanges = 0;
    const auto began = std::chrono::steady_clock::now();
    const auto check = [&](const Case& c, const char* name) {
        const Outcome o = harness.run(c);
        exchanges += o.exchanges;
        if (o.ok())
            return;
        for (const QString& kind : o.kinds) {
            auto& [cases, firstSeed] = tally[kind];
            if (cases++ == 0)
                firstSeed = c.seed;
        }
        if (++failed <= MaxReported)
            ADD_FAILURE() << (name ? std::string("[") + name + "] " : std::string()) << Report(c, o);
    };
    for (std::size_t i = 0; i < named.size(); ++i)
        check(named[i], NamedCases[i].name);
    for (std::uint64_t seed = first; seed < first + count; ++seed)
        check(GenerateCase(seed), nullptr);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << named.size() + count << " cases, " << exchanges << " exchanges, " << failed << " failed, " << seconds
              << " s\n";
    for (const auto& [kind, entry] : tally)
        std::cout << "  " << kind.toStdString() << ": " << entry.first << " cases, first seed " << entry.second << "\n";
    EXPECT_EQ(failed, 0) << "cases that broke the property (the first " << MaxReported << " are shown above)";
}

} // namespace
