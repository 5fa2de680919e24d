// Result codes to message texts.
#include <gtest/gtest.h>

#include "Brevix_API.h"

namespace {

// A code above -256 is shown as a device error with its sign turned, and a code from -256 down is
// looked up in the table. -255 gives "255", while -256 is already unknown.
TEST(ErrorCodeToText, Texts)
{
    // 128 stands for the device error -128: the link reads the error byte 0x80 as signed and
    // negates it, and the text negates it back. The smallest int has no positive counterpart; it
    // lies far below the device range and is expected as unknown. Codes that exist but have no
    // text share the answer of codes that do not exist.
    const std::pair<int, const char*> cases[] = {
        {-982, "TimeOut in receiving STX byte"},
        {-981, "TimeOut in receiving Cmd byte"},
        {-980, "TimeOut in receiving PL byte"},
        {-979, "TimeOut in receiving LEN byte"},
        {-978, "Invalid format of return package (L<4)"},
        {-977, "TimeOut in receiving data bytes"},
        {-976, "Error, ACK or NACK command expected"},
        {-975, "TimeOut in receiving Checksum byte"},
        {-974, "Error opening COM port"},
        {-973, "Error configuring COM port"},
        {-955, "Cannot read calibration values from logger"},
        {-956, "Cannot write calibration values to logger"},
        {-983, "Error receiving data"},
        {-987, "Error setting the sensor range"},
        {-991, "Error setting the mode"},
        {-993, "Error reading data from EEPROM"},
        {-994, "Error storing data in EEPROM"},
        {-996, "Cannot connect to the COM-port specified"},
        {-997, "A COM-port is not specified during initialize"},
        {-998, "No data received"},
        {-999, "Error retreiving the number of samples"},
        {-1000, "The serial COM-port is not initialized"},
        {-950, "Invalid time stamp in logger"},
        {-952, "Veltra refused the command"},
        // Codes of the table without a text, and codes outside it.
        {-960, "Unknown error"},
        {-962, "Unknown error"},
        {-970, "Unknown error"},
        {-971, "Unknown error"},
        {-256, "Unknown error"},
        {-1001, "Unknown error"},
        {-100000, "Unknown error"},
        {std::numeric_limits<int>::min(), "Unknown error"},
        // The NACK range and everything above it.
        {-5, "Veltra returned error code: 5"},
        {-1, "Veltra returned error code: 1"},
        {-255, "Veltra returned error code: 255"},
        {128, "Veltra returned error code: -128"},
        {12, "Veltra returned error code: -12"},
        {0, "Veltra returned error code: 0"},
    };
    // The left side is a std::string, so the contents are compared and not the pointers. The code
    // is printed on failure, because many entries share one text.
    for (const auto& [code, text] : cases)
        EXPECT_EQ(Brevix_API::ErrorCodeToText(code).toStdString(), text) << code;
}

} // namespace
