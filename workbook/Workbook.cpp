/*
 * Opens an .xlsx file as an in-memory zip package, lets cells of one selected worksheet be read
 * and written, and replaces the file on save. The public methods are thin: those that can fail at
 * length run through a guard that turns exceptions into a status, then work on the shared state in
 * Impl. Opening fills the archive and the layout, selecting a sheet sets an index into that
 * layout, and cell calls need both. Writes change only parsed parts in memory. Saving stages the
 * changed parts, builds a new archive, swaps the file's content and reopens the result, so work
 * can go on with the same parts.
 */
#include "Workbook.h"

#include <exception>

#include <QFile>
#include <QFileInfo>

#include "PackageParts.h"
#include "ReplaceFile.h"
#include "WorkbookCells.h"
#include "WorkbookError.h"
#include "WorkbookStyles.h"
#include "ZipPackage.h"

namespace kelvane::platform {

using namespace xlsx;

namespace {

// The whole file is held in memory while it is open.
constexpr qint64 MaxFileSize = 512 * 1024 * 1024;
// Every file of the older binary spreadsheet format starts with this compound-file signature.
constexpr char BinaryWorkbookSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

} // namespace

QString WorkbookStatusText(WorkbookStatus status)
{
    switch (status) {
    case WorkbookStatus::Ok: return QStringLiteral("no error");
    case WorkbookStatus::NotOpen: return QStringLiteral("no workbook is open");
    case WorkbookStatus::FileNotFound: return QStringLiteral("file not found");
    case WorkbookStatus::CannotRead: return QStringLiteral("file cannot be read");
    case WorkbookStatus::BrokenFile: return QStringLiteral("not a valid workbook");
    case WorkbookStatus::SheetNotFound: return QStringLiteral("worksheet not found");
    case WorkbookStatus::NoSheetSelected: return QStringLiteral("no worksheet selected");
    case WorkbookStatus::BadCellAddress: return QStringLiteral("cell address outside the worksheet");
    case WorkbookStatus::NotANumber: return QStringLiteral("cell does not hold a number");
    case WorkbookStatus::BadValue: return QStringLiteral("value cannot be stored in a cell");
    case WorkbookStatus::CannotSave: return QStringLiteral("workbook cannot be saved");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. Without a
    // default label in the switch, compilers can warn when a new status has no text.
    return QStringLiteral("unknown error");
}

struct Workbook::Impl
{
    // Members are initialised in the order they are declared, and each one below is built from
    // those above it. PackageParts holds on to a reference to this object, so it has to come first
    // and outlive the rest.
    WorkbookError error;
    PackageParts parts{error};
    WorkbookLayout layout;
    WorkbookStyles styles{parts, layout, error};
    WorkbookCells cells{parts, layout, styles, error};
    QString realPath; // the file's path with every symbolic link resolved: the file that save replaces
    // Index into layout.sheets, or -1 for none. It is only meaningful together with the layout it
    // was set for, so both are reset together.
    int selected = -1;

    // Runs a public operation so that no exception (an allocation failing on a huge part)
    // reaches the caller; whatever was half done in memory is dropped with the workbook.
    template <typename Operation>
    WorkbookStatus guard(WorkbookStatus onException, Operation&& operation)
    {
        try {
            return operation();
        } catch (const std::exception& e) {
            // The reset comes before fail, which then records the exception's text. Afterwards
            // isOpen() is false and pending changes are gone, so the caller has to open the
            // workbook again.
            reset();
            return fail(onException, QString::fromLocal8Bit(e.what()));
        } catch (...) {
            reset();
            return fail(onException, QString());
        }
    }

    WorkbookStatus fail(WorkbookStatus status, const QString& detail) { return error.fail(status, detail); }

    // Closes everything; the error text stays.
    void reset()
    {
        parts.close();
        realPath.clear();
        layout = WorkbookLayout();
        cells.clear();
        selected = -1;
    }

    WorkbookStatus readFile(const QString& path, QByteArray& bytes, QString& absolute);
    WorkbookStatus open(const QString& path);
    WorkbookStatus selectedSheet(int row, int column, LoadedSheet*& sheet);
    WorkbookStatus save();
    WorkbookStatus writeBack();
};

// The file's bytes, read through symbolic links (`realPath` is the file they end at).
WorkbookStatus Workbook::Impl::readFile(const QString& path, QByteArray& bytes, QString& absolute)
{
    const QFileInfo info(path);
    // QFileInfo follows symbolic links, so a link whose target is gone counts as a missing file
    // here.
    if (path.isEmpty() || !info.exists())
        return fail(WorkbookStatus::FileNotFound, path);
    if (!info.isFile())
        return fail(WorkbookStatus::CannotRead, QStringLiteral("%1 is not a file").arg(path));
    // Kept apart from realPath: this is the path as the user knows it, used in messages and
    // returned by path(), with links left unresolved.
    absolute = info.absoluteFilePath();
    // Through symbolic links: the file they end at is the one read and later replaced.
    realPath = info.canonicalFilePath();
    QFile file(realPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(WorkbookStatus::CannotRead, QStringLiteral("%1: %2").arg(absolute, file.errorString()));
    // Checked before reading, so an oversized file is never loaded. A file of exactly 536870912
    // bytes still passes.
    if (file.size() > MaxFileSize)
        return fail(WorkbookStatus::BrokenFile, QStringLiteral("%1 is too large").arg(absolute));
    bytes = file.readAll();
    // readAll has no failure result of its own and may return only part of the data, so the file's
    // error state decides whether the bytes can be used.
    if (file.error() != QFileDevice::NoError)
        return fail(WorkbookStatus::CannotRead, QStringLiteral("%1: %2").arg(absolute, file.errorString()));
    return WorkbookStatus::Ok;
}

WorkbookStatus Workbook::Impl::open(const QString& path)
{
    // The old workbook goes before the new path is even looked at, so a failed open leaves nothing
    // open.
    reset();
    QByteArray bytes;
    QString absolute;
    WorkbookStatus status = readFile(path, bytes, absolute);
    if (status != WorkbookStatus::Ok) {
        // readFile may have set realPath before it failed, for instance when the file could not be
        // opened. The rest is still empty from the reset above.
        realPath.clear();
        return status;
    }
    // sizeof counts the literal's terminating null, so 9 - 1 leaves the 8 signature bytes. Testing
    // this before the zip is opened gives a precise message instead of a general zip error.
    if (bytes.startsWith(QByteArray(BinaryWorkbookSignature, sizeof BinaryWorkbookSignature - 1))) {
        realPath.clear();
        return fail(WorkbookStatus::BrokenFile,
                    QStringLiteral("%1 is a workbook of the older binary format (.xls): only .xlsx "
                                   "workbooks can be updated")
                        .arg(absolute));
    }
    int code = 0;
    if (!parts.openArchive(bytes, code)) {
        // Running out of memory says nothing about the file, so it is not reported as a broken
        // one.
        status = ZipPackage::isOutOfMemory(code) ? WorkbookStatus::CannotRead : WorkbookStatus::BrokenFile;
        const QString reason = QStringLiteral("%1: %2").arg(absolute, ZipPackage::errorText(code));
        reset();
        return fail(status, reason);
    }
    parts.setPath(absolute);
    status = parts.readLayout(layout);
    if (status != WorkbookStatus::Ok) {
        const QString text = error.text();
        reset();
        error.setText(text);
    }
    return status;
}

// Common entry check of the cell operations. The order matters: selected is used as an index only
// after an open archive and a selection are confirmed, and the address is checked before the sheet
// is loaded. On success sheet points to the loaded sheet.
WorkbookStatus Workbook::Impl::selectedSheet(int row, int column, LoadedSheet*& sheet)
{
    if (!parts.isOpen())
        return fail(WorkbookStatus::NotOpen, QString());
    if (selected < 0)
        return fail(WorkbookStatus::NoSheetSelected, QString());
    if (!isCellAddress(row, column))
        return fail(WorkbookStatus::BadCellAddress, QStringLiteral("row %1, column %2").arg(row).arg(column));
    return cells.loadSheet(layout.sheets[selected], sheet);
}

WorkbookStatus Workbook::Impl::save()
{
    if (!parts.isOpen())
        return fail(WorkbookStatus::NotOpen, QString());
    if (layout.dropCalcChain) {
        // The calculation chain may name a formula that a write replaced; the spreadsheet
        // rebuilds a missing chain by itself.
        const WorkbookStatus status = parts.unlinkPart(layout.workbookRels, layout.workbookDir,
                                                       QStringLiteral("/calcChain"), layout.calcChainPart);
        if (status != WorkbookStatus::Ok)
            return status;
    }
    if (!layout.dropCalcChain && !parts.hasChanges())
        return WorkbookStatus::Ok;

    // The steps run left to right and stop at the first failure, whose text is left in reason.
    ZipPackage& archive = parts.archive();
    QString reason;
    // zip's commit writes the new archive over the private copy; only then does the file change.
    if (!parts.stageChanges(reason) || (layout.dropCalcChain && !archive.stageRemoval(layout.calcChainPart, reason))
        || !archive.commit(reason)) {
        // Nothing has reached the file yet; forget the staged entries so a retry starts clean.
        archive.unstageAll();
        return fail(WorkbookStatus::CannotSave, QStringLiteral("%1: %2").arg(parts.path(), reason));
    }
    return writeBack();
}

// Replaces the file's content with the archive just written, and opens that for further work.
WorkbookStatus Workbook::Impl::writeBack()
{
    // Called only after a successful commit. It ends in one of three states: saved and open, not
    // saved but open with the changes pending, or closed because an archive could not be reopened.
    ZipPackage& archive = parts.archive();
    QByteArray written;
    QString reason;
    const bool built = archive.writtenBytes(written, reason);
    if (!built || !ReplaceFileContents(realPath, written, &reason)) {
        // The file keeps its old content; reopen the old bytes so that the changes, still
        // marked in the parts, can be saved again.
        const QString detail = built ? reason : QStringLiteral("%1: %2").arg(parts.path(), reason);
        int code = 0;
        // Held in a local so that the old bytes stay alive while openArchive replaces the archive
        // they come from. Opening keeps the parsed parts, which is what preserves the unsaved
        // edits.
        const QByteArray old = archive.fileBytes();
        if (!parts.openArchive(old, code)) {
            reset();
            return fail(WorkbookStatus::CannotSave, detail);
        }
        return fail(WorkbookStatus::CannotSave, detail);
    }

    // The change marks and the calculation chain flag are cleared only now that the file has been
    // replaced. Clearing them earlier would make a retry after a failed save skip those changes.
    parts.markSaved();
    if (layout.dropCalcChain) {
        layout.calcChainPart.clear();
        layout.dropCalcChain = false;
    }
    int code = 0;
    if (!parts.openArchive(written, code)) {
        // The save itself went through; only further reading is no longer possible.
        const QString failure =
            QStringLiteral("%1 saved but cannot be reopened: %2").arg(parts.path(), ZipPackage::errorText(code));
        // The message is built before this call because reset clears the path it names. The caller
        // gets Ok with the workbook closed, and only isOpen() and errorString() tell the
        // difference.
        reset();
        error.setText(failure);
    }
    return WorkbookStatus::Ok;
}

Workbook::Workbook()
    : m_impl(std::make_unique<Impl>())
{
}

// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
Workbook::~Workbook()
{
    m_impl->reset();
}

WorkbookStatus Workbook::open(const QString& path)
{
    return m_impl->guard(WorkbookStatus::CannotRead, [&] { return m_impl->open(path); });
}

bool Workbook::isOpen() const
{
    return m_impl->parts.isOpen();
}

QString Workbook::path() const
{
    return m_impl->parts.path();
}

bool Workbook::uses1904Dates() const
{
    return m_impl->layout.date1904;
}

QStringList Workbook::sheetNames() const
{
    QStringList names;
    // Entries without a part are listed too, although selectSheet turns them away.
    for (const auto& sheet : m_impl->layout.sheets)
        names.append(sheet.name);
    return names;
}

WorkbookStatus Workbook::selectSheet(const QString& name)
{
    return m_impl->guard(WorkbookStatus::BrokenFile, [&]() -> WorkbookStatus {
        if (!m_impl->parts.isOpen())
            return m_impl->fail(WorkbookStatus::NotOpen, QString());
        const QList<SheetEntry>& sheets = m_impl->layout.sheets;
        for (int i = 0; i < sheets.size(); ++i) {
            const SheetEntry& entry = sheets[i];
            // The first name that matches wins, and a match without a worksheet part ends the
            // search with an error.
            if (entry.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (entry.part.isEmpty())
                return m_impl->fail(WorkbookStatus::SheetNotFound, QStringLiteral("\"%1\" is not a worksheet").arg(name));
            LoadedSheet* sheet = nullptr;
            const WorkbookStatus status = m_impl->cells.loadSheet(entry, sheet);
            if (status != WorkbookStatus::Ok)
                return status;
            // Set only after the sheet has loaded, so a failed status leaves the earlier selection
            // in force.
            m_impl->selected = i;
            return WorkbookStatus::Ok;
        }
        return m_impl->fail(WorkbookStatus::SheetNotFound,
                            QStringLiteral("no worksheet \"%1\" in %2").arg(name, m_impl->parts.path()));
    });
}

QString Workbook::selectedSheet() const
{
    return m_impl->selected < 0 ? QString() : m_impl->layout.sheets[m_impl->selected].name;
}

WorkbookStatus Workbook::readCell(int row, int column, CellValue& value)
{
    return m_impl->guard(WorkbookStatus::BrokenFile, [&]() -> WorkbookStatus {
        LoadedSheet* sheet = nullptr;
        const WorkbookStatus status = m_impl->selectedSheet(row, column, sheet);
        if (status != WorkbookStatus::Ok)
            return status;
        // The argument selectedSheet() is the public method giving the sheet's name, not the Impl
        // method of the same name called above.
        return m_impl->cells.read(*sheet, selectedSheet(), row, column, value);
    });
}

WorkbookStatus Workbook::readInteger(int row, int column, qint64& value)
{
    return m_impl->guard(WorkbookStatus::BrokenFile, [&]() -> WorkbookStatus {
        CellValue cell;
        // readCell has a guard of its own. If it catches an exception the workbook is already
        // closed, and the status returned here just passes through the outer guard.
        const WorkbookStatus status = readCell(row, column, cell);
        if (status != WorkbookStatus::Ok)
            return status;
        const std::optional<qint64> integer = integerOf(cell);
        // Tests whether there is a number at all; a cell holding 0 passes.
        if (!integer) {
            return m_impl->fail(WorkbookStatus::NotANumber,
                                QStringLiteral("cell %1 of \"%2\"").arg(cellName(row, column), selectedSheet()));
        }
        value = *integer;
        return WorkbookStatus::Ok;
    });
}

WorkbookStatus Workbook::writeDate(int row, int column, double serial)
{
    return m_impl->guard(WorkbookStatus::BadValue, [&]() -> WorkbookStatus {
        LoadedSheet* sheet = nullptr;
        const WorkbookStatus status = m_impl->selectedSheet(row, column, sheet);
        if (status != WorkbookStatus::Ok)
            return status;
        if (!isDateSerialInRange(serial))
            return m_impl->fail(WorkbookStatus::BadValue, QStringLiteral("date %1").arg(serial));
        // A workbook of the 1904 date system counts its days from 1 January 1904 and cannot
        // show an earlier date; storing the 1900 count there would show a date 4 years late.
        const double stored = storedDateSerial(serial, m_impl->layout.date1904);
        // 1 January 1904 is day 1462 counted from 30 December 1899. In a 1904 workbook a serial of
        // 1462.5 is therefore stored as 0.5, noon of the first day, while 1461 would become -1 and
        // is refused.
        if (stored < 0.0) {
            return m_impl->fail(WorkbookStatus::BadValue,
                                QStringLiteral("date %1 lies before 1 January 1904, the first day of this workbook's "
                                               "date system")
                                    .arg(serial));
        }
        return m_impl->cells.writeDate(*sheet, row, column, stored);
    });
}

WorkbookStatus Workbook::writeText(int row, int column, const QString& text)
{
    return m_impl->guard(WorkbookStatus::BadValue, [&]() -> WorkbookStatus {
        LoadedSheet* sheet = nullptr;
        const WorkbookStatus status = m_impl->selectedSheet(row, column, sheet);
        if (status != WorkbookStatus::Ok)
            return status;
        return m_impl->cells.writeText(*sheet, row, column, text);
    });
}

WorkbookStatus Workbook::writeInteger(int row, int column, qint64 value)
{
    return m_impl->guard(WorkbookStatus::BadValue, [&]() -> WorkbookStatus {
        LoadedSheet* sheet = nullptr;
        const WorkbookStatus status = m_impl->selectedSheet(row, column, sheet);
        if (status != WorkbookStatus::Ok)
            return status;
        // Past the sheet checks only an exception can make this operation fail; guard then closes
        // the workbook and returns BadValue.
        m_impl->cells.writeInteger(*sheet, row, column, value);
        return WorkbookStatus::Ok;
    });
}

WorkbookStatus Workbook::save()
{
    return m_impl->guard(WorkbookStatus::CannotSave, [&] { return m_impl->save(); });
}

void Workbook::close()
{
    m_impl->reset();
}

QString Workbook::errorString() const
{
    // The methods above do not clear the text on success, so it is meaningful right after a
    // failure, or after a save that returned Ok but left the workbook closed.
    return m_impl->error.text();
}

} // namespace kelvane::platform
