#pragma once

#include <memory>

#include <QString>

namespace kelvane::platform {

/// What a workbook operation ended with. Only `Ok` is success; every failure leaves the file on
/// disk as it was and sets `Workbook::errorString()`.
enum class WorkbookStatus
{
    Ok,
    NotOpen,         ///< no workbook is open
    FileNotFound,    ///< the path names no file
    CannotRead,      ///< the file exists but could not be opened or read
    BrokenFile,      ///< not a readable .xlsx: bad zip, a required part missing, malformed XML
    SheetNotFound,   ///< no worksheet of that name
    NoSheetSelected, ///< a cell operation before `selectSheet`
    BadCellAddress,  ///< row or column outside 1..1048576 / 1..16384
    NotANumber,      ///< `readInteger` on a cell that holds no number
    BadValue,        ///< a value the sheet cannot store (text over 32767 characters, date < 0, NaN)
    CannotSave,      ///< the workbook could not be written back; the file keeps its old content
};

/// A short English description of a status, e.g. "worksheet not found".
QString WorkbookStatusText(WorkbookStatus status);

/// One cell's content as read.
struct CellValue
{
    enum class Kind
    {
        Empty,
        Number,
        Text,
        Boolean,
        Error
    };
    Kind kind = Kind::Empty;
    double number = 0.0; ///< Number (dates are numbers too), Boolean (1 or 0)
    QString text;        ///< Text; for Error the error code such as "#N/A"
};

/// An .xlsx workbook opened for reading and writing cells of its worksheets.
///
/// Only the parts of the package that were changed are rewritten on `save()`; every other zip
/// entry keeps its bytes. Nothing reaches the file before `save()`, which builds the new file in
/// memory and replaces the file's content with `ReplaceFileContents`: through symbolic links,
/// keeping the file's owner, group and permissions, and leaving the file as it was on failure.
/// A file of the older binary format (.xls) is refused with a message saying that only .xlsx
/// workbooks can be updated. No operation throws. Rows and columns count from 1.
class Workbook
{
public:
    Workbook();
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    /// Opens the workbook at `path` (closing any open one first, unsaved changes dropped).
    [[nodiscard]] WorkbookStatus open(const QString& path);
    bool isOpen() const;
    QString path() const;

    /// Whether the workbook counts its dates from 1 January 1904 rather than from 1900.
    bool uses1904Dates() const;

    /// The names of the worksheets in workbook order.
    QStringList sheetNames() const;

    /// Makes the worksheet called `name` (matched without regard to case) the one the cell
    /// operations act on. On failure the previous selection is kept.
    [[nodiscard]] WorkbookStatus selectSheet(const QString& name);
    /// The selected worksheet's name as the workbook spells it; empty when none is selected.
    QString selectedSheet() const;

    /// Reads a cell; a missing cell, or a formula without a cached result, reads as Empty.
    /// On failure `value` is left unchanged.
    [[nodiscard]] WorkbookStatus readCell(int row, int column, CellValue& value);
    /// Reads a cell as an integer the way a spreadsheet's value conversion does: an empty cell
    /// gives 0; a number, or a text holding a number, is rounded to the nearest integer with
    /// halves to even; anything else is `NotANumber`. On failure `value` is left unchanged.
    [[nodiscard]] WorkbookStatus readInteger(int row, int column, qint64& value);

    /// Stores a date: `serial` is days since 30 December 1899 with the time of day as the
    /// fraction, whatever the workbook's date system; in a workbook of the 1904 date system it
    /// is stored as days since 1 January 1904 (a date before that is `BadValue`). The cell gets a date number format: its own when it already has one, else
    /// that of the cell in the row above or of its column when that is a date format, else a
    /// "yyyy-mm-dd hh:mm:ss" style added to the workbook's styles.
    [[nodiscard]] WorkbookStatus writeDate(int row, int column, double serial);
    /// Stores a text (as an inline string); the cell keeps its style.
    [[nodiscard]] WorkbookStatus writeText(int row, int column, const QString& text);
    /// Stores an integer; the cell keeps its style.
    [[nodiscard]] WorkbookStatus writeInteger(int row, int column, qint64 value);

    /// Writes the changes back to the file (nothing is written when there are none). On
    /// failure the file is untouched and the changes stay pending.
    [[nodiscard]] WorkbookStatus save();
    /// Closes the workbook, dropping unsaved changes.
    void close();

    /// What the last failed operation ran into, with detail (file, part, sheet, cell).
    QString errorString() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kelvane::platform
