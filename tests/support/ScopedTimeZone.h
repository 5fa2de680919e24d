#pragma once

#include <ctime>

#include <QByteArray>
#include <QtGlobal>

namespace kelvane::test {

/// The process's time zone set to `tz` (a TZ value such as "Europe/Amsterdam") for as long as
/// the object lives; the zone before it comes back afterwards.
class ScopedTimeZone
{
public:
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
