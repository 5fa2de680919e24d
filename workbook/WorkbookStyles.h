#pragma once

#include <QString>

#include "Workbook.h"

namespace kelvane::platform::xlsx {

class PackageParts;
class WorkbookError;
struct WorkbookLayout;
struct XmlPart;

// Dates are numbers in a workbook: days since its first day with the time of day as the
// fraction. A date serial here counts from 30 December 1899 (the 1900 date system); a workbook
// of the 1904 date system stores it as days since 1 January 1904.

/// Whether `serial` is a date a spreadsheet can show (1900 count, up to 31 December 9999).
bool isDateSerialInRange(double serial);
/// The number stored for the date `serial` in a workbook of the given date system.
double storedDateSerial(double serial, bool date1904);
/// The number of an ISO 8601 date cell ("2024-05-01T10:20:30.5") in the workbook's date
/// system; false when the text is no date.
bool serialOfIsoDate(const QString& text, bool date1904, double& serial);

/// The cell formats of a workbook, as far as dates need them.
class WorkbookStyles
{
public:
    WorkbookStyles(PackageParts& parts, WorkbookLayout& layout, WorkbookError& error);

    /// Whether the cell format at index `styleIndex` (empty: the default one) shows a date.
    bool isDateStyle(const QString& styleIndex);
    /// The index of a plain "yyyy-mm-dd hh:mm:ss" cell format, added to the styles (and the
    /// styles to the package) when missing.
    WorkbookStatus dateStyle(int& index);

private:
    XmlPart* stylesDoc();
    WorkbookStatus createStylesPart();
    int addDateFormat(XmlPart& styles, int highestFormatId);

    PackageParts& m_parts;
    WorkbookLayout& m_layout;
    WorkbookError& m_error;
};

} // namespace kelvane::platform::xlsx
