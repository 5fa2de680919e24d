/*
 * Turns dates into the day counts a workbook stores, and finds or adds the cell format that makes
 * such a number show as a date. The free functions work on numbers and text alone, while the class
 * reads and edits the style sheet, found through the part name in the shared layout. A cell's
 * style index picks an `xf` in `cellXfs`, whose `numFmtId` is either a built-in id or one declared
 * in `numFmts`. `isDateStyle` follows that path to answer a question; `dateStyle` follows it
 * backwards from the wanted format code and adds what is missing on the way.
 */
#include "WorkbookStyles.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QList>
#include <QRegularExpression>

#include "PackageParts.h"
#include "WorkbookError.h"

namespace kelvane::platform::xlsx {

namespace {

// 31 December 9999, the last day a spreadsheet date can show.
constexpr double MaxDateSerial = 2958466.0;
// Days from 30 December 1899 (day 0 of the 1900 date system) to 1 January 1904 (day 0 of the
// 1904 date system).
constexpr double Days1904 = 1462.0;

const QString DateFormatCode = QStringLiteral("yyyy-mm-dd hh:mm:ss");
const QString StylesContentType = QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");

// Number formats 14-22, 27-36, 45-47 and 50-58 are the built-in date and time formats.
bool isBuiltinDateFormat(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A format code shows a date or time when its first section has a date or time letter outside
// quoted text, escapes, padding and bracketed colours or conditions ([h] and the like count).
bool isDateFormatCode(const QString& code)
{
    // Bracketed text counts only when it is one of these letters repeated: `[hh]:mm` is a time,
    // while `[Red]0.00` is not, although the colour's name holds a d.
    static const QRegularExpression elapsed(QStringLiteral("^(h+|m+|s+)$"), QRegularExpression::CaseInsensitiveOption);
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar ch = code[i];
        if (ch == QLatin1Char('"')) {
            const qsizetype end = code.indexOf(QLatin1Char('"'), i + 1);
            if (end < 0)
                return false;
            // Stops on the closing quote and lets the loop's increment step past it, so the
            // letters in `"days "0` are not taken for date letters.
            i = end;
        } else if (ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('*')) {
            // Each of these three applies to the character after it, which is skipped whatever it
            // is: `0\d` shows a literal d and is no date.
            ++i;
        } else if (ch == QLatin1Char('[')) {
            const qsizetype end = code.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0)
                return false;
            if (elapsed.match(code.mid(i + 1, end - i - 1)).hasMatch())
                return true;
            i = end;
        } else if (ch == QLatin1Char(';')) {
            // Later sections are not looked at, so `0;yyyy` counts as a number format.
            return false;
        } else if (QStringLiteral("ymdhsYMDHS").contains(ch)) {
            return true;
        }
    }
    return false;
}

// The index of a cell format with number format `formatId` and nothing else (no font, fill,
// border or parent style of its own); -1 when there is none.
int plainFormatIndex(const QList<QDomElement>& xfs, int formatId)
{
    // The position among the `xf` elements, counted from 0, is the number by which cells refer to
    // a format.
    for (int i = 0; i < xfs.size(); ++i) {
        const QDomElement& xf = xfs[i];
        // An absent attribute counts as 0, so a format that leaves out `fillId` still passes as
        // plain.
        const auto zero = [&](const char* name) {
            return xf.attribute(QLatin1String(name), QStringLiteral("0")) == QLatin1String("0");
        };
        if (xf.attribute(QStringLiteral("numFmtId")).toInt() == formatId && zero("fontId") && zero("fillId")
            && zero("borderId") && zero("xfId"))
            return i;
    }
    return -1;
}

// The smallest style sheet a package may hold: one font, the two fills every workbook has, one
// border and one cell format.
QDomDocument minimalStyleSheet()
{
    // The ids in the cell format are positions in the lists above it, so each 0 needs the one
    // entry given there. That format takes index 0, the one cells without a style use, and the
    // first date format added later gets index 1.
    QDomDocument doc;
    QString reason;
    const QByteArray minimal =
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
        "</styleSheet>";
    parseXml(minimal, doc, reason);
    return doc;
}

} // namespace

bool isDateSerialInRange(double serial)
{
    // The limit itself is excluded so that the whole last day fits: 2958465.75, 18:00 on 31
    // December 9999, passes and 2958466 does not. NaN and infinities fail too.
    return std::isfinite(serial) && serial >= 0.0 && serial < MaxDateSerial;
}

double storedDateSerial(double serial, bool date1904)
{
    // 1 January 1904 is 1462 in the 1900 count and becomes 0; earlier dates come out negative.
    return date1904 ? serial - Days1904 : serial;
}

bool serialOfIsoDate(const QString& text, bool date1904, double& serial)
{
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        return false;
    // The date and time are used as written, with no shift to another time zone.
    // `2024-05-01T12:00:00` gives 45413 days plus 0.5, so 45413.5, or 43951.5 in a 1904 workbook.
    const QDate epoch(1899, 12, 30);
    serial = double(epoch.daysTo(moment.date())) + moment.time().msecsSinceStartOfDay() / 86400000.0;
    if (date1904)
        serial -= Days1904;
    return true;
}

WorkbookStyles::WorkbookStyles(PackageParts& parts, WorkbookLayout& layout, WorkbookError& error)
    : m_parts(parts)
    , m_layout(layout)
    , m_error(error)
{
}

// Null stands both for a workbook without a styles part and for a part that fails to load;
// `isDateStyle` answers false for either. `dateStyle` loads the part itself because it has to
// return the status.
XmlPart* WorkbookStyles::stylesDoc()
{
    XmlPart* part = nullptr;
    if (m_layout.stylesPart.isEmpty() || m_parts.load(m_layout.stylesPart, part) != WorkbookStatus::Ok)
        return nullptr;
    return part;
}

bool WorkbookStyles::isDateStyle(const QString& styleIndex)
{
    bool ok = false;
    const int index = styleIndex.isEmpty() ? 0 : styleIndex.toInt(&ok);
    // `ok` is also false for an empty index, as nothing was converted, so emptiness has to be
    // ruled out before the index is rejected.
    if (!styleIndex.isEmpty() && (!ok || index < 0))
        return false;
    XmlPart* styles = stylesDoc();
    if (!styles)
        return false;
    const QDomElement root = styles->doc.documentElement();
    const QList<QDomElement> xfs = childElements(firstChild(root, QStringLiteral("cellXfs")), QStringLiteral("xf"));
    if (index >= xfs.size())
        return false;
    const int formatId = xfs[index].attribute(QStringLiteral("numFmtId"), QStringLiteral("0")).toInt();
    // Built-in formats are known by their id alone, so they are settled before looking for a
    // declaration in `numFmts`.
    if (isBuiltinDateFormat(formatId))
        return true;
    const QList<QDomElement> formats = childElements(firstChild(root, QStringLiteral("numFmts")),
                                                     QStringLiteral("numFmt"));
    for (const QDomElement& format : formats) {
        if (format.attribute(QStringLiteral("numFmtId")).toInt() == formatId)
            return isDateFormatCode(format.attribute(QStringLiteral("formatCode")));
    }
    return false;
}

// The layout learns the part's name only once the part has been added. After a failure it stays
// empty, so the next `dateStyle` call tries again instead of loading a part that is not there.
WorkbookStatus WorkbookStyles::createStylesPart()
{
    const QString name = m_parts.freePartName(m_layout.workbookDir, QStringLiteral("styles"));
    const WorkbookStatus status = m_parts.addPart(name, minimalStyleSheet(), m_layout.workbookRels, m_layout.workbookDir,
                                                  RelTypeBase + QStringLiteral("styles"), StylesContentType);
    if (status == WorkbookStatus::Ok)
        m_layout.stylesPart = name;
    return status;
}

WorkbookStatus WorkbookStyles::dateStyle(int& index)
{
    if (m_layout.stylesPart.isEmpty()) {
        const WorkbookStatus status = createStylesPart();
        if (status != WorkbookStatus::Ok)
            return status;
    }
    XmlPart* styles = nullptr;
    const WorkbookStatus status = m_parts.load(m_layout.stylesPart, styles);
    if (status != WorkbookStatus::Ok)
        return status;
    QDomDocument& doc = styles->doc;
    const QDomElement root = doc.documentElement();
    // DOM elements are handles to shared nodes, so changes made through this one land in the
    // loaded part's document.
    QDomElement cellXfs = firstChild(root, QStringLiteral("cellXfs"));
    if (cellXfs.isNull())
        return m_error.fail(WorkbookStatus::BrokenFile, QStringLiteral("the styles have no cell formats"));

    int formatId = -1;
    int highest = 163; // custom formats start at 164
    for (const QDomElement& format :
         childElements(firstChild(root, QStringLiteral("numFmts")), QStringLiteral("numFmt"))) {
        const int id = format.attribute(QStringLiteral("numFmtId")).toInt();
        // Taking the highest id in use keeps a new one from clashing: with 164 and 170 declared,
        // the next is 171; with none declared, it is 164.
        highest = std::max(highest, id);
        if (format.attribute(QStringLiteral("formatCode")) == DateFormatCode)
            formatId = id;
    }

    const QList<QDomElement> xfs = childElements(cellXfs, QStringLiteral("xf"));
    if (formatId >= 0) {
        // A declared number format may have no plain cell format yet; then only the `xf` is added
        // below, under the existing id.
        const int plain = plainFormatIndex(xfs, formatId);
        if (plain >= 0) {
            index = plain;
            return WorkbookStatus::Ok;
        }
    } else {
        formatId = addDateFormat(*styles, highest);
    }
    QDomElement xf = doc.createElement(prefixOf(root) + QStringLiteral("xf"));
    xf.setAttribute(QStringLiteral("numFmtId"), formatId);
    xf.setAttribute(QStringLiteral("fontId"), 0);
    xf.setAttribute(QStringLiteral("fillId"), 0);
    xf.setAttribute(QStringLiteral("borderId"), 0);
    xf.setAttribute(QStringLiteral("xfId"), 0);
    xf.setAttribute(QStringLiteral("applyNumberFormat"), 1);
    cellXfs.appendChild(xf);
    // `xfs` was listed before the append, so its size is the new format's index: with 5 formats
    // before, the count becomes 6 and the index 5.
    cellXfs.setAttribute(QStringLiteral("count"), int(xfs.size() + 1));
    // Covers the number format as well, since `addDateFormat` changes the document without setting
    // the flag.
    styles->dirty = true;
    index = int(xfs.size());
    return WorkbookStatus::Ok;
}

// Adds the "yyyy-mm-dd hh:mm:ss" number format under the next free id and returns that id.
int WorkbookStyles::addDateFormat(XmlPart& styles, int highestFormatId)
{
    QDomDocument& doc = styles.doc;
    QDomElement root = doc.documentElement();
    const QString prefix = prefixOf(root);
    QDomElement numFmts = firstChild(root, QStringLiteral("numFmts"));
    if (numFmts.isNull()) {
        numFmts = doc.createElement(prefix + QStringLiteral("numFmts"));
        root.insertBefore(numFmts, root.firstChildElement()); // numFmts leads the style sheet
    }
    const int formatId = highestFormatId + 1;
    QDomElement format = doc.createElement(prefix + QStringLiteral("numFmt"));
    format.setAttribute(QStringLiteral("numFmtId"), formatId);
    format.setAttribute(QStringLiteral("formatCode"), DateFormatCode);
    numFmts.appendChild(format);
    // Counted from the children after the append, so the result is right even if the old attribute
    // was absent or wrong.
    numFmts.setAttribute(QStringLiteral("count"), int(childElements(numFmts, QStringLiteral("numFmt")).size()));
    return formatId;
}

} // namespace kelvane::platform::xlsx
