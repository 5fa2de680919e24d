#pragma once

#include <iostream>

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace kelvane::dialogs {

/// The date-time number of 1 January 2015 00:00:00, the zero of the unique IDs.
inline constexpr double IdEpoch = 42005.0;

/// Caption and text of the box shown for an eight-character ID that is not hexadecimal.
inline constexpr char WrongIdCaption[] = "Error";
inline constexpr char WrongIdText[] = R"(Wrong ID-entry. Use 8 characters: "0".."9" or "A".."F".)";

/// The line `SaveIDToDatabase` writes to standard output when the record cannot be made.
inline constexpr char WorkbookErrorLine[] = "Error opening Excel workbook";

/// The date-time number of `moment`'s date and wall-clock time as they stand (no time-zone
/// conversion): days since 30 December 1899 with the time of day as the fraction.
double ToDateTimeNumber(const QDateTime& moment);

/// The local date and time of a date-time number, to the millisecond.
QDateTime FromDateTimeNumber(double number);

/// A new unique ID for the local moment `now`: the seconds from 1 January 2015 00:00:00 (whole
/// days times 86400 plus the time of day rounded to the second), as eight upper-case
/// hexadecimal digits of the low 32 bits.
QString NewUniqueId(const QDateTime& now);

/// What `DecodeUniqueId` made of a text.
enum class IdDecode
{
    NotEightCharacters, ///< shorter or longer than eight characters: nothing changes
    Decoded,            ///< the creation moment was set
    NotHexadecimal,     ///< show `WrongIdCaption` / `WrongIdText`; nothing else changes
};

/// Decodes an ID text of exactly eight hexadecimal digits (either case) into its creation
/// moment as a date-time number. `idDateTime` is set only when the result is `Decoded`.
[[nodiscard]] IdDecode DecodeUniqueId(const QString& text, double& idDateTime);

/// The creation moment as the ID dialog shows it: the locale's short date, a blank and its
/// long time without the zone; the time is left out when it is exactly midnight.
QString FormatIdDateTime(double idDateTime, const QLocale& locale = QLocale::system());

/// Whether the ID read back from the logger is the one typed: equal, case-sensitive, once
/// characters with codes up to 32 are trimmed from both ends of each.
bool IdMatches(const QString& readBack, const QString& typed);

/// One record of the ID database.
struct IdRecord
{
    double idDateTime = 0.0; ///< date-time number; 0 when no ID was decoded
    QString uniqueId;
    QString customerName;
    QString remarks;
};

/// The workbook path of the dialog's file-name field as a full path; a relative path is
/// taken relative to the current directory.
QString IdDatabaseFullPath(const QString& fileName);

/// Appends `record` to the ID database workbook `fileName`: reads N = Globals!B1,
/// R = Globals!B2 and C = Globals!B3 (empty cells count as 0), writes on IDcodes at row R + N
/// the date (column C), the ID (C + 1), the customer (C + 2) and the remarks (C + 3), sets
/// Globals!B1 to N + 1 and saves. Any failure writes `WorkbookErrorLine` to `out`, leaves the
/// file as it was, puts the cause in `reason` (when given) and returns false; no box is shown.
/// N, R and C must lie in 0..65535 and R + N may not pass 65535: a row number that wrapped
/// around would overwrite earlier records.
[[nodiscard]] bool SaveIDToDatabase(const QString& fileName, const IdRecord& record, std::ostream& out = std::cout,
                                    QString* reason = nullptr);

} // namespace kelvane::dialogs
