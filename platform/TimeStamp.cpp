/*
 * Converts between the PC's clock, the logger's stamp and the text shown for it.
 */
#include "TimeStamp.h"

#include <QDateTime>

namespace kelvane::platform {

QString FormatTimeStamp(const LoggerTimeStamp& stamp)
{
    const auto two = [](unsigned v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // The year goes in by itself because it is padded with spaces, the others with zeros: month 3
    // gives "03".
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(stamp.year, 4, 10, QLatin1Char(' '))
        .arg(two(stamp.month), two(stamp.day), two(stamp.hour), two(stamp.minute), two(stamp.second));
}

LoggerTimeStamp CurrentTimeStamp()
{
    // One reading of the clock serves both date and time; two could fall on either side of
    // midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return {static_cast<std::uint16_t>(d.year()),  static_cast<std::uint8_t>(d.month()),
            static_cast<std::uint8_t>(d.day()),    static_cast<std::uint8_t>(t.hour()),
            static_cast<std::uint8_t>(t.minute()), static_cast<std::uint8_t>(t.second())};
}

} // namespace kelvane::platform
