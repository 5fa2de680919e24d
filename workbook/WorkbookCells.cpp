/*
 * Finds, reads and writes single cells by editing the DOM of a worksheet's XML. A sheet passes
 * through loadSheet first, which numbers and sorts its rows and cells, loads its tables and caches
 * the result; the other methods rely on that order and take the LoadedSheet it hands out. Reads go
 * through cellAt and change nothing, while the three writers go through prepareCell, which creates
 * or empties the cell and updates the row span, dimension, tables and dirty mark around it. Shared
 * strings are loaded when a read first needs one and stay cached until clear.
 */
#include "WorkbookCells.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QDomDocument>
#include <QLocale>
#include <QRegularExpression>

#include "PackageParts.h"
#include "WorkbookError.h"
#include "WorkbookStyles.h"

namespace kelvane::platform::xlsx {

namespace {

constexpr int MaxRows = 1048576;
// 16384 is column "XFD": 24 * 676 + 6 * 26 + 4.
constexpr int MaxColumns = 16384;
// Counted in UTF-16 units, as QString::size gives them, and before any escaping.
constexpr int MaxTextLength = 32767;

// Column letters count in base 26 without a zero digit, hence the "column - 1" in both steps. For
// 28, rest is 1, giving "B", then column becomes 1, giving "A" in front: "AB". For 26, rest is 25
// and column becomes 0, so the result is "Z". Zero or less gives an empty name.
QString columnName(int column)
{
    QString name;
    while (column > 0) {
        const int rest = (column - 1) % 26;
        name.prepend(QChar(QLatin1Char('A').unicode() + rest));
        column = (column - 1) / 26;
    }
    return name;
}

// "B7" (absolute "$B$7" too) into row 7, column 2; false when malformed or outside the sheet.
bool parseCellName(const QString& text, int& row, int& column)
{
    // The outputs are written at the very end, so they keep their old values when the name is
    // rejected. Lower-case letters are accepted as well.
    int i = 0;
    const int n = int(text.size());
    if (i < n && text[i] == QLatin1Char('$'))
        ++i;
    qint64 col = 0;
    const int letters = i;
    while (i < n && text[i].toUpper() >= QLatin1Char('A') && text[i].toUpper() <= QLatin1Char('Z')) {
        col = col * 26 + (text[i].toUpper().unicode() - 'A' + 1);
        // Checking after each letter keeps a long run of letters from overflowing col.
        if (col > MaxColumns)
            return false;
        ++i;
    }
    if (i == letters)
        return false;
    if (i < n && text[i] == QLatin1Char('$'))
        ++i;
    bool ok = false;
    const qint64 r = text.mid(i).toLongLong(&ok);
    // toLongLong would take a sign, so the first character after the letters must be a digit;
    // "A+7" is rejected here. Testing i == n first keeps text[i] within the string.
    if (!ok || i == n || !text[i].isDigit() || r < 1 || r > MaxRows)
        return false;
    row = int(r);
    column = int(col);
    return true;
}

// The column of a cell name, or 0 when it cannot be parsed; real columns start at 1, so 0 cannot
// be mistaken for one.
int columnOfCell(const QString& text)
{
    int row = 0;
    int column = 0;
    return parseCellName(text, row, column) ? column : 0;
}

// "A1:D7" into its corners; a single cell is both.
bool parseRange(const QString& ref, int& r1, int& c1, int& r2, int& c2)
{
    // split gives at least one piece, so for a single cell the first and the last piece are the
    // same. The corners are taken as written, not sorted, and r1 and c1 may already be set when
    // the second corner fails.
    const QStringList ends = ref.split(QLatin1Char(':'));
    return ends.size() <= 2 && parseCellName(ends.value(0), r1, c1) && parseCellName(ends.value(ends.size() - 1), r2, c2);
}

// Characters XML 1.0 cannot carry go in the spreadsheet's own _xHHHH_ escape, and a literal
// "_xHHHH_" is protected so that it is not read back as an escape.
QString escapeCellText(const QString& text)
{
    static const QRegularExpression literalEscape(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    QString protectedText = text;
    // "_x0041_" becomes "_x005F_x0041_". On reading, "_x005F_" turns back into the underscore and
    // the remaining "x0041_" no longer starts with one, so it stays as text. This must come before
    // the loop below, or the escapes added there would be protected too.
    protectedText.replace(literalEscape, QStringLiteral("_x005F_\\1"));
    QString out;
    out.reserve(protectedText.size());
    for (qsizetype i = 0; i < protectedText.size(); ++i) {
        const QChar ch = protectedText[i];
        const char16_t u = ch.unicode();
        // Surrogates lie outside these ranges, so one without its partner is escaped like a
        // control character; U+0001 becomes "_x0001_".
        bool valid = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD);
        // Two surrogates that form a pair are one legal character and are copied together, before
        // the test of single units can escape them.
        if (ch.isHighSurrogate() && i + 1 < protectedText.size() && protectedText[i + 1].isLowSurrogate()) {
            out.append(ch);
            out.append(protectedText[++i]);
            continue;
        }
        if (valid)
            out.append(ch);
        else
            out.append(QStringLiteral("_x%1_").arg(QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0'))));
    }
    return out;
}

QString unescapeCellText(const QString& text)
{
    // Texts without the marker, the common case, skip the regular expression.
    if (!text.contains(QLatin1String("_x")))
        return text;
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = escape.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(from, m.capturedStart() - from);
        // An escape stands for one UTF-16 unit. Decoded characters go straight to the output and
        // are not scanned again, which is what lets a protected underscore survive.
        out += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
        from = m.capturedEnd();
    }
    out += text.mid(from);
    return out;
}

// A string item's text: its plain text or the runs of a rich text, without phonetic hints.
QString richText(const QDomElement& item)
{
    // Direct children alone are looked at, so the text inside a phonetic run (its own element,
    // neither "t" nor "r") is passed over. Unescaping waits until the pieces are joined.
    QString text;
    for (QDomElement e = item.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (localName(e) == QLatin1String("t"))
            text += e.text();
        else if (localName(e) == QLatin1String("r"))
            text += firstChild(e, QStringLiteral("t")).text();
    }
    return unescapeCellText(text);
}

// "1:4" style span lists widened to take in `column`.
QString widenSpans(const QString& spans, int column)
{
    // Starting both ends at the column makes it part of the result whatever the list holds.
    // Several spans merge into one: "1:2 5:8" with column 3 gives "1:8". An unreadable list gives
    // an empty string, which prepareCell takes as a sign to drop the attribute.
    int low = column;
    int high = column;
    const QStringList ranges = spans.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& range : ranges) {
        const QStringList ends = range.split(QLatin1Char(':'));
        bool okLow = false;
        bool okHigh = false;
        const int a = ends.value(0).toInt(&okLow);
        const int b = ends.value(ends.size() - 1).toInt(&okHigh);
        if (!okLow || !okHigh)
            return {};
        low = std::min(low, a);
        high = std::max(high, b);
    }
    return QStringLiteral("%1:%2").arg(low).arg(high);
}

// The sheet's dimension (its used range) widened to take in the cell.
void widenDimension(QDomElement dimension, int row, int column)
{
    // The element is a handle to a shared node, so setting the attribute here changes the document
    // although it was passed by value. "A1:C5" with row 6, column 4 becomes "A1:D6"; a missing or
    // unreadable reference is replaced by the cell alone.
    const QStringList ends = dimension.attribute(QStringLiteral("ref")).split(QLatin1Char(':'));
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    if (parseCellName(ends.value(0), r1, c1) && parseCellName(ends.value(ends.size() - 1), r2, c2)) {
        r1 = std::min(r1, row);
        c1 = std::min(c1, column);
        r2 = std::max(r2, row);
        c2 = std::max(c2, column);
        const QString from = cellName(r1, c1);
        const QString to = cellName(r2, c2);
        dimension.setAttribute(QStringLiteral("ref"), from == to ? from : from + QLatin1Char(':') + to);
    } else {
        dimension.setAttribute(QStringLiteral("ref"), cellName(row, column));
    }
}

// Appends without looking for an existing value, so the cell must have been emptied by prepareCell
// first. The prefix makes the new element match the sheet's own naming.
void setValue(QDomElement cell, const QString& prefix, const QString& value)
{
    QDomDocument doc = cell.ownerDocument();
    QDomElement v = doc.createElement(prefix + QStringLiteral("v"));
    v.appendChild(doc.createTextNode(value));
    cell.appendChild(v);
}

// Gives every cell of a row (number `number`) an explicit reference and puts them in order.
bool normaliseRow(QDomElement row, int number, QString& reason)
{
    struct CellItem
    {
        int column;
        QDomElement element;
    };
    // Collected in document order first, because moving elements while walking the siblings would
    // upset the walk.
    std::vector<CellItem> cells;
    int previousColumn = 0;
    for (QDomElement cell = row.firstChildElement(); !cell.isNull(); cell = cell.nextSiblingElement()) {
        if (localName(cell) != QLatin1String("c"))
            continue;
        // A cell without a reference sits right after the one before it: following C5 it becomes
        // D5. The first one in a row is column A.
        int column = previousColumn + 1;
        if (cell.hasAttribute(QStringLiteral("r"))) {
            int cellRow = 0;
            if (!parseCellName(cell.attribute(QStringLiteral("r")), cellRow, column)) {
                reason = QStringLiteral("bad cell reference \"%1\"").arg(cell.attribute(QStringLiteral("r")));
                return false;
            }
            // The row's number wins over the cell's: "B3" found in row 5 is renamed "B5".
            if (cellRow != number)
                cell.setAttribute(QStringLiteral("r"), cellName(number, column));
        } else {
            if (column > MaxColumns) {
                reason = QStringLiteral("too many cells in row %1").arg(number);
                return false;
            }
            cell.setAttribute(QStringLiteral("r"), cellName(number, column));
        }
        previousColumn = column;
        cells.push_back({column, cell});
    }
    const auto byColumn = [](const CellItem& a, const CellItem& b) { return a.column < b.column; };
    // Most of the cost is avoided when the cells are already in order. The stable sort keeps cells
    // that share a column in document order, and findCell then returns the first of them.
    if (!std::is_sorted(cells.begin(), cells.end(), byColumn)) {
        std::stable_sort(cells.begin(), cells.end(), byColumn);
        for (const CellItem& c : cells)
            row.appendChild(c.element); // moves it to the end, in order
    }
    return true;
}

// Gives every row and cell of the sheet an explicit reference and puts them in order, so
// that new rows and cells can be placed by their numbers alone.
bool normalise(LoadedSheet& sheet, QString& reason)
{
    struct RowItem
    {
        int number;
        QDomElement element;
    };
    std::vector<RowItem> rows;
    // Works like previousColumn in normaliseRow: a row without a number takes the one after the
    // row before it, and an explicit number restarts the count from there.
    int previousRow = 0;
    for (QDomElement row = sheet.sheetData.firstChildElement(); !row.isNull(); row = row.nextSiblingElement()) {
        if (localName(row) != QLatin1String("row"))
            continue;
        int number = previousRow + 1;
        if (row.hasAttribute(QStringLiteral("r"))) {
            bool ok = false;
            number = row.attribute(QStringLiteral("r")).toInt(&ok);
            if (!ok || number < 1 || number > MaxRows) {
                reason = QStringLiteral("bad row number \"%1\"").arg(row.attribute(QStringLiteral("r")));
                return false;
            }
        } else {
            if (number > MaxRows) {
                reason = QStringLiteral("too many rows");
                return false;
            }
            row.setAttribute(QStringLiteral("r"), number);
        }
        previousRow = number;
        rows.push_back({number, row});
        // Called once the row's number is settled, since the cells are named after it. A failure
        // leaves earlier rows already rewritten; loadSheet deals with that by forgetting the part.
        if (!normaliseRow(row, number, reason))
            return false;
    }
    const auto byNumber = [](const RowItem& a, const RowItem& b) { return a.number < b.number; };
    if (!std::is_sorted(rows.begin(), rows.end(), byNumber)) {
        // Rows sharing a number keep their document order; findRow, which searches from the end,
        // then meets the last of them first.
        std::stable_sort(rows.begin(), rows.end(), byNumber);
        for (const RowItem& r : rows)
            sheet.sheetData.appendChild(r.element);
    }
    return true;
}

} // namespace

bool isCellAddress(int row, int column)
{
    return row >= 1 && row <= MaxRows && column >= 1 && column <= MaxColumns;
}

// The arguments are not checked. Column 0 would give the bare row number, which parseCellName
// rejects, so check with isCellAddress beforehand.
QString cellName(int row, int column)
{
    return columnName(column) + QString::number(row);
}

std::optional<qint64> integerOf(const CellValue& value)
{
    double number = 0.0;
    bool ok = true;
    switch (value.kind) {
    case CellValue::Kind::Empty: break;
    case CellValue::Kind::Number: number = value.number; break;
    case CellValue::Kind::Text: number = value.text.trimmed().toDouble(&ok); break;
    case CellValue::Kind::Boolean:
    case CellValue::Kind::Error: ok = false; break;
    }
    // Round half to even, as the spreadsheet's own conversion does; keep within qint64.
    const double rounded = std::nearbyint(number);
    // The limit lies a little below 2^63 (about 9.223e18), so the cast cannot overflow. 2.5 rounds
    // to 2 and 3.5 to 4; infinities and NaN are refused.
    if (!ok || !std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18)
        return std::nullopt;
    return qint64(rounded);
}

// The four collaborators are held by reference and must outlive this object.
WorkbookCells::WorkbookCells(PackageParts& parts, WorkbookLayout& layout, WorkbookStyles& styles, WorkbookError& error)
    : m_parts(parts)
    , m_layout(layout)
    , m_styles(styles)
    , m_error(error)
{
}

// Pointers handed out by loadSheet dangle after this call.
void WorkbookCells::clear()
{
    m_loadedSheets.clear();
    m_sharedStrings.reset();
}

WorkbookStatus WorkbookCells::loadSheet(const SheetEntry& entry, LoadedSheet*& sheet)
{
    // Entries of a std::map stay in place as others are added, so a pointer to a loaded sheet
    // remains valid until clear. On failure the caller's pointer is left as it was.
    const auto found = m_loadedSheets.find(entry.part);
    if (found != m_loadedSheets.end()) {
        sheet = &found->second;
        return WorkbookStatus::Ok;
    }
    XmlPart* part = nullptr;
    const WorkbookStatus status = m_parts.load(entry.part, part);
    if (status != WorkbookStatus::Ok)
        return status;
    LoadedSheet loaded;
    loaded.part = entry.part;
    // These elements are handles into the part's own document, so changes made through them are
    // changes to that document.
    loaded.root = part->doc.documentElement();
    loaded.prefix = prefixOf(loaded.root);
    loaded.sheetData = firstChild(loaded.root, QStringLiteral("sheetData"));
    if (localName(loaded.root) != QLatin1String("worksheet") || loaded.sheetData.isNull())
        return m_error.fail(WorkbookStatus::BrokenFile,
                            QStringLiteral("worksheet \"%1\" has no cell data").arg(entry.name));
    // Renumbering by itself does not mark the part dirty; prepareCell does so at a write.
    QString reason;
    if (!normalise(loaded, reason)) {
        // The DOM may be half rewritten; let a later attempt start from the file again.
        m_parts.forget(entry.part);
        return m_error.fail(WorkbookStatus::BrokenFile, QStringLiteral("worksheet \"%1\": %2").arg(entry.name, reason));
    }
    const WorkbookStatus tables = loadTables(entry, loaded);
    if (tables != WorkbookStatus::Ok)
        return tables;
    // Cached once the tables have loaded too, so a sheet with a failing table is tried afresh next
    // time.
    sheet = &m_loadedSheets.emplace(entry.part, loaded).first->second;
    return WorkbookStatus::Ok;
}

// The tables defined on a sheet, loaded with it so that a broken one shows up at once.
WorkbookStatus WorkbookCells::loadTables(const SheetEntry& entry, LoadedSheet& sheet)
{
    const QList<QDomElement> tableParts = childElements(firstChild(sheet.root, QStringLiteral("tableParts")),
                                                        QStringLiteral("tablePart"));
    const QString rels = relsOf(entry.part);
    if (tableParts.isEmpty() || !m_parts.contains(rels))
        return WorkbookStatus::Ok;
    QList<Relationship> relationships;
    WorkbookStatus status = m_parts.readRelationships(rels, dirOf(entry.part), relationships);
    if (status != WorkbookStatus::Ok)
        return status;
    for (const QDomElement& tablePart : tableParts) {
        const QString id = relationshipIdOf(tablePart);
        for (const Relationship& r : relationships) {
            // The relationship must match both the id and the kind. Comparing just the end of the
            // type allows for different namespaces in front of it.
            if (r.id != id || !r.type.endsWith(QLatin1String("/table")) || r.target.isEmpty())
                continue;
            XmlPart* part = nullptr;
            status = m_parts.load(r.target, part);
            if (status != WorkbookStatus::Ok)
                return status;
            sheet.tables.append(r.target);
        }
    }
    return WorkbookStatus::Ok;
}

// A record appended right below a table belongs to it: the table (and its filter) grows by
// that row, as the spreadsheet does when a row is typed under a table. A table with a
// totals row is left alone, as is a row further down.
void WorkbookCells::extendTables(const LoadedSheet& sheet, int row, int column)
{
    // With a table at A1:C5, writing B6 makes it A1:C6. Writing C6 next finds the table already
    // ending at row 6 and changes nothing, while row 7 extends it again.
    for (const QString& name : sheet.tables) {
        XmlPart* part = m_parts.loaded(name);
        if (!part)
            continue;
        QDomElement table = part->doc.documentElement();
        if (localName(table) != QLatin1String("table")
            || table.attribute(QStringLiteral("totalsRowCount"), QStringLiteral("0")) != QLatin1String("0"))
            continue;
        int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
        if (!parseRange(table.attribute(QStringLiteral("ref")), r1, c1, r2, c2) || column < c1 || column > c2
            || row != r2 + 1)
            continue;
        table.setAttribute(QStringLiteral("ref"), cellName(r1, c1) + QLatin1Char(':') + cellName(row, c2));
        QDomElement filter = firstChild(table, QStringLiteral("autoFilter"));
        int f1 = 0, g1 = 0, f2 = 0, g2 = 0;
        // The filter follows if it ended on the table's old last row; one covering a different
        // range is left as it is.
        if (!filter.isNull() && parseRange(filter.attribute(QStringLiteral("ref")), f1, g1, f2, g2) && f2 == r2)
            filter.setAttribute(QStringLiteral("ref"), cellName(f1, g1) + QLatin1Char(':') + cellName(row, g2));
        part->dirty = true;
    }
}

// Rows are in order (see normalise); searching from the end finds an appended record's
// place at once in a long sheet.
QDomElement WorkbookCells::findRow(LoadedSheet& sheet, int row, bool create)
{
    // Becomes the nearest row above the wanted one. With rows 1, 2 and 9, a search for 5 passes 9
    // and stops at 2, and the new row goes in after 2.
    QDomElement after;
    for (QDomElement e = sheet.sheetData.lastChildElement(); !e.isNull(); e = e.previousSiblingElement()) {
        if (localName(e) != QLatin1String("row"))
            continue;
        const int number = e.attribute(QStringLiteral("r")).toInt();
        if (number == row)
            return e;
        if (number < row) {
            after = e;
            break;
        }
    }
    if (!create)
        return {};
    QDomElement added = sheet.root.ownerDocument().createElement(sheet.prefix + QStringLiteral("row"));
    added.setAttribute(QStringLiteral("r"), row);
    // Without a lower row the new one goes first. In an empty sheetData firstChild is null, and
    // insertBefore then simply inserts it as the first child.
    if (after.isNull())
        sheet.sheetData.insertBefore(added, sheet.sheetData.firstChild());
    else
        sheet.sheetData.insertAfter(added, after);
    return added;
}

QDomElement WorkbookCells::findCell(LoadedSheet& sheet, QDomElement rowElement, int row, int column, bool create)
{
    // A null row comes from findRow when it was told not to create; passing it on lets cellAt
    // chain the two calls.
    if (rowElement.isNull())
        return {};
    // Becomes the first cell to the right of the wanted column. With B and E present, a search for
    // D stops at E and the new cell goes in before it.
    QDomElement before;
    for (QDomElement e = rowElement.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (localName(e) != QLatin1String("c"))
            continue;
        const int number = columnOfCell(e.attribute(QStringLiteral("r")));
        if (number == column)
            return e;
        if (number > column) {
            before = e;
            break;
        }
    }
    if (!create)
        return {};
    QDomElement added = sheet.root.ownerDocument().createElement(sheet.prefix + QStringLiteral("c"));
    added.setAttribute(QStringLiteral("r"), cellName(row, column));
    if (before.isNull()) {
        // Cells come before a row's extension list, if it has one.
        const QDomElement ext = firstChild(rowElement, QStringLiteral("extLst"));
        if (ext.isNull())
            rowElement.appendChild(added);
        else
            rowElement.insertBefore(added, ext);
    } else {
        rowElement.insertBefore(added, before);
    }
    return added;
}

// Looks without creating; gives a null element when the row or the cell is absent.
QDomElement WorkbookCells::cellAt(LoadedSheet& sheet, int row, int column)
{
    return findCell(sheet, findRow(sheet, row, false), row, column, false);
}

// The cell emptied of its value (its style stays), created where needed, with the row span
// and the sheet's dimension widened to take it in.
QDomElement WorkbookCells::prepareCell(LoadedSheet& sheet, int row, int column)
{
    QDomElement rowElement = findRow(sheet, row, true);
    QDomElement cell = findCell(sheet, rowElement, row, column, true);
    // Must be tested before the children are removed below. The calculation chain lists the cells
    // that hold formulas, and this one is about to lose its formula, so the chain is flagged to be
    // dropped.
    if (!firstChild(cell, QStringLiteral("f")).isNull() && !m_layout.calcChainPart.isEmpty())
        m_layout.dropCalcChain = true;
    while (!cell.firstChild().isNull())
        cell.removeChild(cell.firstChild());
    // The type says how to read the old value, and "cm" and "vm" point to metadata belonging to
    // it. Without a type the cell counts as a number, which is what writeDate and writeInteger
    // rely on.
    cell.removeAttribute(QStringLiteral("t"));
    cell.removeAttribute(QStringLiteral("cm"));
    cell.removeAttribute(QStringLiteral("vm"));

    if (rowElement.hasAttribute(QStringLiteral("spans"))) {
        const QString spans = widenSpans(rowElement.attribute(QStringLiteral("spans")), column);
        // The attribute is optional, so leaving it out is better than keeping a list that cannot
        // be read.
        if (spans.isEmpty())
            rowElement.removeAttribute(QStringLiteral("spans"));
        else
            rowElement.setAttribute(QStringLiteral("spans"), spans);
    }
    const QDomElement dimension = firstChild(sheet.root, QStringLiteral("dimension"));
    if (!dimension.isNull())
        widenDimension(dimension, row, column);
    extendTables(sheet, row, column);
    m_parts.markDirty(sheet.part);
    return cell;
}

WorkbookStatus WorkbookCells::read(LoadedSheet& sheet, const QString& sheetName, int row, int column, CellValue& value)
{
    const QDomElement cell = cellAt(sheet, row, column);
    // Filled in separately and copied to `value` at the end, so a failed read leaves the caller's
    // value untouched.
    CellValue result;
    if (cell.isNull()) {
        value = result;
        return WorkbookStatus::Ok;
    }
    const QString where = QStringLiteral("cell %1 of \"%2\"").arg(cellName(row, column), sheetName);
    // A cell without a type is a number by default.
    const QString type = cell.attribute(QStringLiteral("t"), QStringLiteral("n"));
    const QDomElement v = firstChild(cell, QStringLiteral("v"));
    // The text normally sits in "is"; a plain value is taken in its place when "is" is absent.
    // With neither, the cell reads as Empty.
    if (type == QLatin1String("inlineStr")) {
        const QDomElement is = firstChild(cell, QStringLiteral("is"));
        if (!is.isNull()) {
            result.kind = CellValue::Kind::Text;
            result.text = richText(is);
        } else if (!v.isNull()) {
            result.kind = CellValue::Kind::Text;
            result.text = v.text();
        }
    } else if (v.isNull() || (type != QLatin1String("str") && v.text().trimmed().isEmpty())) {
        // a formula not yet calculated, or a cell with a style only
    } else if (type == QLatin1String("s")) {
        const WorkbookStatus status = sharedString(v.text(), where, result.text);
        if (status != WorkbookStatus::Ok)
            return status;
        result.kind = CellValue::Kind::Text;
    } else if (type == QLatin1String("str")) {
        // A formula's text result may be empty and still counts as Text, which is why the blank
        // test above leaves this type out.
        result.kind = CellValue::Kind::Text;
        result.text = v.text();
    } else if (type == QLatin1String("b")) {
        result.kind = CellValue::Kind::Boolean;
        result.number = v.text().trimmed() == QLatin1String("1") ? 1.0 : 0.0;
    } else if (type == QLatin1String("e")) {
        result.kind = CellValue::Kind::Error;
        result.text = v.text();
    } else if (type == QLatin1String("d")) {
        // The date becomes a serial number in the workbook's own date system, so the caller gets a
        // Number like any other.
        if (!serialOfIsoDate(v.text().trimmed(), m_layout.date1904, result.number))
            return m_error.fail(WorkbookStatus::BrokenFile, where + QStringLiteral(" holds a bad date"));
        result.kind = CellValue::Kind::Number;
    } else {
        bool ok = false;
        // Takes "n" and any type not named above.
        const double number = v.text().trimmed().toDouble(&ok);
        if (!ok)
            return m_error.fail(WorkbookStatus::BrokenFile, where + QStringLiteral(" holds a bad number"));
        result.kind = CellValue::Kind::Number;
        result.number = number;
    }
    value = result;
    return WorkbookStatus::Ok;
}

// The shared string a cell's value `index` names.
WorkbookStatus WorkbookCells::sharedString(const QString& index, const QString& where, QString& text)
{
    const WorkbookStatus status = loadSharedStrings();
    if (status != WorkbookStatus::Ok)
        return status;
    bool ok = false;
    // Indexes count from 0, so "3" names the fourth string. The range check also covers a workbook
    // without a shared strings part, whose list is empty.
    const int at = index.trimmed().toInt(&ok);
    if (!ok || at < 0 || at >= m_sharedStrings->size())
        return m_error.fail(WorkbookStatus::BrokenFile, where + QStringLiteral(" names a missing shared string"));
    text = m_sharedStrings->at(at);
    return WorkbookStatus::Ok;
}

WorkbookStatus WorkbookCells::loadSharedStrings()
{
    // An unset optional means not loaded yet; a loaded but empty list counts as loaded.
    if (m_sharedStrings)
        return WorkbookStatus::Ok;
    QStringList strings;
    if (!m_layout.sharedStringsPart.isEmpty()) {
        XmlPart* part = nullptr;
        const WorkbookStatus status = m_parts.load(m_layout.sharedStringsPart, part);
        if (status != WorkbookStatus::Ok)
            return status;
        // An item's position is its index, so one without text still adds an empty string to hold
        // its place.
        const QList<QDomElement> items = childElements(part->doc.documentElement(), QStringLiteral("si"));
        for (const QDomElement& si : items)
            strings.append(richText(si));
        // The shared strings are only ever read; keep no second copy of a large part.
        m_parts.forget(m_layout.sharedStringsPart);
    }
    m_sharedStrings = strings;
    return WorkbookStatus::Ok;
}

// The date style for a cell: its own, the one above it, its column's, or the added one.
WorkbookStatus WorkbookCells::dateStyleFor(LoadedSheet& sheet, int row, int column, QString& style)
{
    // A style is accepted from any of these places just when it is a date style; a cell with some
    // other format falls through to the next.
    const QDomElement own = cellAt(sheet, row, column);
    if (!own.isNull() && own.hasAttribute(QStringLiteral("s"))
        && m_styles.isDateStyle(own.attribute(QStringLiteral("s")))) {
        style = own.attribute(QStringLiteral("s"));
        return WorkbookStatus::Ok;
    }
    if (row > 1) {
        // Lets a record appended under others take on the date format of the record above it.
        const QDomElement above = cellAt(sheet, row - 1, column);
        if (!above.isNull() && above.hasAttribute(QStringLiteral("s"))
            && m_styles.isDateStyle(above.attribute(QStringLiteral("s")))) {
            style = above.attribute(QStringLiteral("s"));
            return WorkbookStatus::Ok;
        }
    }
    for (const QDomElement& col : childElements(firstChild(sheet.root, QStringLiteral("cols")), QStringLiteral("col"))) {
        // Both ends are included: min 2 and max 4 cover B to D. A missing max reads as 0 and so
        // matches no column.
        const int min = col.attribute(QStringLiteral("min")).toInt();
        const int max = col.attribute(QStringLiteral("max")).toInt();
        if (column >= min && column <= max && col.hasAttribute(QStringLiteral("style"))
            && m_styles.isDateStyle(col.attribute(QStringLiteral("style")))) {
            style = col.attribute(QStringLiteral("style"));
            return WorkbookStatus::Ok;
        }
    }
    int index = 0;
    const WorkbookStatus status = m_styles.dateStyle(index);
    if (status == WorkbookStatus::Ok)
        style = QString::number(index);
    return status;
}

WorkbookStatus WorkbookCells::writeDate(LoadedSheet& sheet, int row, int column, double stored)
{
    QString style;
    // The style is settled before prepareCell runs, so if none can be had the cell keeps its old
    // content.
    const WorkbookStatus status = dateStyleFor(sheet, row, column, style);
    if (status != WorkbookStatus::Ok)
        return status;
    QDomElement cell = prepareCell(sheet, row, column);
    cell.setAttribute(QStringLiteral("s"), style);
    // The shortest form that reads back as exactly the same double.
    setValue(cell, sheet.prefix, QString::number(stored, 'g', QLocale::FloatingPointShortest));
    return WorkbookStatus::Ok;
}

WorkbookStatus WorkbookCells::writeText(LoadedSheet& sheet, int row, int column, const QString& text)
{
    // Checked before prepareCell empties the cell, so a refused text leaves the old content in
    // place.
    if (text.size() > MaxTextLength)
        return m_error.fail(WorkbookStatus::BadValue, QStringLiteral("text of %1 characters").arg(text.size()));
    QDomElement cell = prepareCell(sheet, row, column);
    QDomDocument doc = cell.ownerDocument();
    // Inline text keeps the shared strings part out of the write; that part is read once and then
    // forgotten.
    cell.setAttribute(QStringLiteral("t"), QStringLiteral("inlineStr"));
    QDomElement is = doc.createElement(sheet.prefix + QStringLiteral("is"));
    QDomElement t = doc.createElement(sheet.prefix + QStringLiteral("t"));
    // Without this attribute a reader may drop white space at the ends of the text.
    if (text != text.trimmed())
        t.setAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
    t.appendChild(doc.createTextNode(escapeCellText(text)));
    is.appendChild(t);
    cell.appendChild(is);
    return WorkbookStatus::Ok;
}

void WorkbookCells::writeInteger(LoadedSheet& sheet, int row, int column, qint64 value)
{
    QDomElement cell = prepareCell(sheet, row, column);
    // Written digit by digit from the integer, without a detour through double, so large values
    // keep all their digits. The cell's style is left as it was.
    setValue(cell, sheet.prefix, QString::number(value));
}

} // namespace kelvane::platform::xlsx
