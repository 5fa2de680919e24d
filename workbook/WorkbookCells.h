#pragma once

#include <map>
#include <optional>

#include <QDomElement>
#include <QString>
#include <QStringList>

#include "Workbook.h"

namespace kelvane::platform::xlsx {

class PackageParts;
class WorkbookError;
class WorkbookStyles;
struct SheetEntry;
struct WorkbookLayout;

/// Whether row and column lie on a worksheet (1..1048576, 1..16384).
bool isCellAddress(int row, int column);
/// The cell's name as a spreadsheet shows it, e.g. "B7".
QString cellName(int row, int column);
/// A cell's value as an integer, the way a spreadsheet's value conversion gives it: empty is
/// 0; a number, or a text holding a number, is rounded to the nearest integer with halves to
/// even; anything else, or a number beyond 64 bits, is none.
std::optional<qint64> integerOf(const CellValue& value);

/// A worksheet part loaded for cell work, its rows and cells put in order.
struct LoadedSheet
{
    QString part;
    QString prefix; ///< the prefix of its elements (see prefixOf)
    QDomElement root;
    QDomElement sheetData;
    QStringList tables; ///< the table parts of the sheet
};

/// The cells of a workbook's worksheets: finding, reading and writing them.
class WorkbookCells
{
public:
    WorkbookCells(PackageParts& parts, WorkbookLayout& layout, WorkbookStyles& styles, WorkbookError& error);

    /// Forgets the loaded sheets and shared strings.
    void clear();

    /// The worksheet, loaded once with its tables; a broken one fails here.
    WorkbookStatus loadSheet(const SheetEntry& entry, LoadedSheet*& sheet);

    /// Reads a cell of `sheet` (named `sheetName` in messages); missing reads as Empty.
    WorkbookStatus read(LoadedSheet& sheet, const QString& sheetName, int row, int column, CellValue& value);
    /// Stores the number `stored` with a date format (see `Workbook::writeDate`).
    WorkbookStatus writeDate(LoadedSheet& sheet, int row, int column, double stored);
    /// Stores a text as an inline string; too long a text is `BadValue`.
    WorkbookStatus writeText(LoadedSheet& sheet, int row, int column, const QString& text);
    void writeInteger(LoadedSheet& sheet, int row, int column, qint64 value);

private:
    WorkbookStatus loadTables(const SheetEntry& entry, LoadedSheet& sheet);
    void extendTables(const LoadedSheet& sheet, int row, int column);
    QDomElement findRow(LoadedSheet& sheet, int row, bool create);
    QDomElement findCell(LoadedSheet& sheet, QDomElement rowElement, int row, int column, bool create);
    QDomElement cellAt(LoadedSheet& sheet, int row, int column);
    QDomElement prepareCell(LoadedSheet& sheet, int row, int column);
    WorkbookStatus sharedString(const QString& index, const QString& where, QString& text);
    WorkbookStatus loadSharedStrings();
    WorkbookStatus dateStyleFor(LoadedSheet& sheet, int row, int column, QString& style);

    PackageParts& m_parts;
    WorkbookLayout& m_layout;
    WorkbookStyles& m_styles;
    WorkbookError& m_error;
    std::map<QString, LoadedSheet> m_loadedSheets;
    std::optional<QStringList> m_sharedStrings;
};

} // namespace kelvane::platform::xlsx
