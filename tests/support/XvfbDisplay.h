#pragma once

// For the test programs whose names end in "_xcb": their main starts a private Xvfb and runs
// Qt on it with the xcb platform, so that windows go through a real X server (window
// creation, mapping, configure events) rather than the offscreen platform.

#include <QString>

namespace kelvane::testsupport {

/// Empty when the tests run on the private X display; otherwise why not (Xvfb missing or
/// failing), and the tests skip with that message.
QString xvfbSkipReason();

} // namespace kelvane::testsupport

/// Skips the current test when there is no X display to run it on.
#define KELVANE_REQUIRE_XVFB()                                                                                         \
    do {                                                                                                               \
        if (!::kelvane::testsupport::xvfbSkipReason().isEmpty())                                                       \
            GTEST_SKIP() << ::kelvane::testsupport::xvfbSkipReason().toStdString();                                    \
    } while (false)
