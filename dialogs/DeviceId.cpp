/*
 * Creates, decodes and compares the loggers' unique IDs and appends ID records to a workbook. An
 * ID counts seconds from the start of 2015, while the rest of the code handles moments as
 * date-time numbers, that is, days with the time of day as a fraction. DecodeUniqueId leads from
 * the first form to the second and FormatIdDateTime from there to display text. SaveIDToDatabase
 * takes its target row from counters in the workbook itself, so it keeps no state between calls.
 */
#include "DeviceId.h"

#include <cmath>

#include <QDir>
#include <QFileInfo>

#include "Workbook.h"

namespace kelvane::dialogs {

namespace {

// Day 0 of the date-time numbers. Counted from here, 1 January 2015 is day 42005, which is
// IdEpoch.
const QDate DateTimeZero(1899, 12, 30);
constexpr qint64 SecondsPerDay = 86400;
constexpr qint64 MsPerDay = 86400000;
constexpr qint64 MaxWord = 65535;

// Blanks and control characters inside the text stay; a text made up of nothing else becomes
// empty.
QString trimControls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// The locale's long time format without its time-zone field ("t" outside quoted text).
QString longTimeWithoutZone(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar ch : format) {
        // A doubled quote, which stands for a literal one, toggles twice and so leaves the state
        // as it was.
        if (ch == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && ch == QLatin1Char('t'))
            continue;
        out.append(ch);
    }
    // Dropping the zone can leave its separating blank behind: "HH:mm:ss t" becomes "HH:mm:ss "
    // and is trimmed here.
    return out.trimmed();
}

} // namespace

double ToDateTimeNumber(const QDateTime& moment)
{
    return double(DateTimeZero.daysTo(moment.date())) + double(moment.time().msecsSinceStartOfDay()) / double(MsPerDay);
}

QDateTime FromDateTimeNumber(double number)
{
    double whole = std::trunc(number);
    // The fraction counts forward within the day even for negative numbers: -1.25 is day -1 at
    // 06:00, so 29 December 1899 06:00.
    qint64 ms = std::llround(std::fabs(number - whole) * double(MsPerDay));
    // Rounding can reach a full day: 0.999999999 gives 86400000 ms, which is no valid QTime, so it
    // is carried into the next whole day.
    if (ms >= MsPerDay) {
        whole += number < 0 ? -1.0 : 1.0;
        ms -= MsPerDay;
    }
    return QDateTime(DateTimeZero.addDays(qint64(whole)), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

QString NewUniqueId(const QDateTime& now)
{
    const qint64 days = QDate(2015, 1, 1).daysTo(now.date());
    const double fraction = double(now.time().msecsSinceStartOfDay()) / double(MsPerDay);
    // For 2 January 2015 00:00:10 this is 1 * 86400 + 10 = 86410, which becomes "0001518A".
    const qint64 seconds = days * SecondsPerDay + qint64(std::nearbyint(fraction * double(SecondsPerDay)));
    return QStringLiteral("%1").arg(quint32(seconds), 8, 16, QLatin1Char('0')).toUpper();
}

IdDecode DecodeUniqueId(const QString& text, double& idDateTime)
{
    if (text.size() != 8)
        return IdDecode::NotEightCharacters;
    // Each character is checked here because toUInt is more lenient; it ignores surrounding
    // blanks, for example.
    for (const QChar ch : text) {
        const bool hex = (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))
                         || (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'))
                         || (ch >= QLatin1Char('a') && ch <= QLatin1Char('f'));
        if (!hex)
            return IdDecode::NotHexadecimal;
    }
    // Eight hexadecimal digits always fit 32 bits, so the conversion needs no success flag.
    // "0001518A" gives 86410, which is day 1 and 10 seconds, or about 42006.000116.
    const quint32 value = text.toUInt(nullptr, 16);
    const quint32 days = value / SecondsPerDay;
    const quint32 seconds = value - days * SecondsPerDay;
    idDateTime = IdEpoch + double(days) + double(seconds) / double(SecondsPerDay);
    return IdDecode::Decoded;
}

QString FormatIdDateTime(double idDateTime, const QLocale& locale)
{
    const QDateTime moment = FromDateTimeNumber(idDateTime);
    QString text = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time().msecsSinceStartOfDay() != 0)
        text += QLatin1Char(' ') + locale.toString(moment.time(), longTimeWithoutZone(locale));
    return text;
}

bool IdMatches(const QString& readBack, const QString& typed)
{
    return trimControls(readBack) == trimControls(typed);
}

QString IdDatabaseFullPath(const QString& fileName)
{
    return fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath();
}

bool SaveIDToDatabase(const QString& fileName, const IdRecord& record, std::ostream& out, QString* reason)
{
    using platform::WorkbookStatus;
    platform::Workbook book;
    QString cause;
    // Keeps the workbook's error text at the moment a step fails, before close() is called. The &&
    // chains below stop at the first failure, so a later step cannot replace the cause.
    const auto ok = [&](WorkbookStatus status) {
        if (status != WorkbookStatus::Ok)
            cause = book.errorString();
        return status == WorkbookStatus::Ok;
    };
    const auto appendRecord = [&]() -> bool {
        // The older binary format cannot be edited here; say so rather than "not a valid workbook".
        if (QFileInfo(fileName).suffix().compare(QLatin1String("xls"), Qt::CaseInsensitive) == 0) {
            cause = QStringLiteral("only .xlsx workbooks can be updated, and \"%1\" names an .xls workbook")
                        .arg(QDir::toNativeSeparators(IdDatabaseFullPath(fileName)));
            return false;
        }
        if (!ok(book.open(IdDatabaseFullPath(fileName))) || !ok(book.selectSheet(QStringLiteral("Globals"))))
            return false;
        qint64 globals[3] = {};
        for (int row = 1; row <= 3; ++row) {
            if (!ok(book.readInteger(row, 2, globals[row - 1])))
                return false;
            // Checked before the values are added or narrowed to int, so neither the row sum nor
            // the column can overflow.
            if (globals[row - 1] < 0 || globals[row - 1] > MaxWord) {
                cause = QStringLiteral("Globals!B%1 holds %2, outside 0..65535").arg(row).arg(globals[row - 1]);
                return false;
            }
        }
        const qint64 count = globals[0];
        // With 12 records and a first row of 5 the new record goes to row 17; the count then
        // becomes 13 and the next one goes to row 18. Existing IDs are not searched, so saving the
        // same ID twice makes two rows.
        const qint64 row = globals[1] + count;
        const int column = int(globals[2]);
        if (row > MaxWord) {
            cause = QStringLiteral("record row %1 is beyond 65535").arg(row);
            return false;
        }
        // The count is raised only after all four cells are written, and save() comes last, so a
        // failure at any earlier step skips the save.
        return ok(book.selectSheet(QStringLiteral("IDcodes"))) && ok(book.writeDate(int(row), column, record.idDateTime))
               && ok(book.writeText(int(row), column + 1, record.uniqueId))
               && ok(book.writeText(int(row), column + 2, record.customerName))
               && ok(book.writeText(int(row), column + 3, record.remarks))
               && ok(book.selectSheet(QStringLiteral("Globals"))) && ok(book.writeInteger(1, 2, count + 1))
               && ok(book.save());
    };
    const bool saved = appendRecord();
    book.close();
    if (!saved) {
        out << WorkbookErrorLine << std::endl;
        if (reason)
            *reason = cause;
    }
    return saved;
}

} // namespace kelvane::dialogs
