#pragma once

#include <ctime>

#include <QByteArray>
#include <QtGlobal>

namespace kelvane::test {

/// The process's time zone set to `tz` (a TZ value such as "Europe/Amsterdam") for as long as
/// the object lives; the zone before it comes back afterwards.
///
/// Windows programs take their zone from the system and TZ reaches only the C runtime there, so
/// a test that needs a zone of its own skips itself on Windows, with `WhyNotOnWindows`.
class ScopedTimeZone
{
public:
    static constexpr const char* WhyNotOnWindows =
        "Windows programs take the time zone from the system; TZ cannot put this one into a zone with daylight saving.";

    explicit ScopedTimeZone(const char* tz)
        : m_wasSet(qEnvironmentVariableIsSet("TZ"))
        , m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_wasSet)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_wasSet;
    QByteArray m_previous;
};

} // namespace kelvane::test
