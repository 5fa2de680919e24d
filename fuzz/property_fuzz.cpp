// Never silently wrong, driven by fuzz input: the input picks the recording (size, format,
// calibration, stamps, data rich in 0xFF and 0xAA, byte count, rescue) and the fault schedule
// of the line, as the seeded property test's generator does from a seed. A download, dump or
// decode that is not the whole recording with a complete end, nor an exact prefix with an
// end that says why, or an exchange past its deadline, aborts with the case in one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>

#include "PropertyHarness.h"

namespace {

kelvane::property::Harness* TheHarness = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static kelvane::property::Harness harness;
    TheHarness = &harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelvane::property::Choices choices(data, size);
    kelvane::property::GeneratorLimits limits;
    limits.largestRecording = 256 * 1024;
    const kelvane::property::Case c = kelvane::property::GenerateCase(choices, 0, limits);
    const kelvane::property::Outcome outcome = TheHarness->run(c);
    if (!outcome.ok()) {
        std::fprintf(stderr, "%s\n    -> %s\n    violated: %s\n", qPrintable(c.describe()), qPrintable(outcome.summary),
                     qPrintable(outcome.violations.join(QStringLiteral("; "))));
        std::abort();
    }
    return 0;
}
