#include "Workbook.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <optional>

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <zip.h>

#include "ReplaceFile.h"

namespace kelvane::platform {

namespace {

constexpr int MaxRows = 1048576;
constexpr int MaxColumns = 16384;
constexpr int MaxTextLength = 32767;
// 31 December 9999, the last day a spreadsheet date can show.
constexpr double MaxDateSerial = 2958466.0;
// Guards against a zip entry that claims or inflates to an absurd size.
constexpr zip_uint64_t MaxPartSize = 256u * 1024u * 1024u;
// The whole file is held in memory while it is open.
constexpr qint64 MaxFileSize = 512 * 1024 * 1024;
// Days from 30 December 1899 (day 0 of the 1900 date system) to 1 January 1904 (day 0 of the
// 1904 date system).
constexpr double Days1904 = 1462.0;
// Every file of the older binary spreadsheet format starts with this compound-file signature.
constexpr char BinaryWorkbookSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

const QString DateFormatCode = QStringLiteral("yyyy-mm-dd hh:mm:ss");
const QString ContentTypesPart = QStringLiteral("[Content_Types].xml");
const QString RelTypeBase = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");
const QString StylesContentType =
    QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");

QString localName(const QString& qualified)
{
    const int colon = qualified.indexOf(QLatin1Char(':'));
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

QString localName(const QDomElement& element)
{
    return localName(element.tagName());
}

// The prefix (with its colon) under which a part writes its main-namespace elements; usually empty.
QString prefixOf(const QDomElement& element)
{
    const QString tag = element.tagName();
    const int colon = tag.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : tag.left(colon + 1);
}

QDomElement firstChild(const QDomNode& parent, const QString& local)
{
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (localName(e) == local)
            return e;
    }
    return {};
}

QList<QDomElement> childElements(const QDomNode& parent, const QString& local)
{
    QList<QDomElement> result;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (localName(e) == local)
            result.append(e);
    }
    return result;
}

// Builds the DOM from a stream reader rather than QDomDocument::setContent, which drops
// whitespace-only text (a cell text of blanks would be lost) and would expand a DTD's entities.
bool parseXml(const QByteArray& data, QDomDocument& doc, QString& error)
{
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);
    QDomDocument result;
    // The declaration is also what gives an empty QDomDocument its implementation.
    result.appendChild(result.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral(R"(version="1.0" encoding="UTF-8" standalone="yes")")));
    QDomNode current = result;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            error = QStringLiteral("document type declarations are not allowed");
            return false;
        case QXmlStreamReader::StartElement: {
            QDomElement element = result.createElement(reader.qualifiedName().toString());
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute& a : attributes)
                element.setAttribute(a.qualifiedName().toString(), a.value().toString());
            current.appendChild(element);
            current = element;
            break;
        }
        case QXmlStreamReader::EndElement:
            current = current.parentNode();
            break;
        case QXmlStreamReader::Characters:
            if (current.isDocument())
                break;
            if (reader.isCDATA())
                current.appendChild(result.createCDATASection(reader.text().toString()));
            else
                current.appendChild(result.createTextNode(reader.text().toString()));
            break;
        case QXmlStreamReader::Comment:
            current.appendChild(result.createComment(reader.text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            current.appendChild(result.createProcessingInstruction(reader.processingInstructionTarget().toString(),
                                                                   reader.processingInstructionData().toString()));
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        error = QStringLiteral("%1 at line %2, column %3")
                    .arg(reader.errorString())
                    .arg(reader.lineNumber())
                    .arg(reader.columnNumber());
        return false;
    }
    if (result.documentElement().isNull()) {
        error = QStringLiteral("no root element");
        return false;
    }
    doc = result;
    return true;
}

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

QString cellName(int row, int column)
{
    return columnName(column) + QString::number(row);
}

// "B7" (absolute "$B$7" too) into row 7, column 2; false when malformed or outside the sheet.
bool parseCellName(const QString& text, int& row, int& column)
{
    int i = 0;
    const int n = int(text.size());
    if (i < n && text[i] == QLatin1Char('$'))
        ++i;
    qint64 col = 0;
    const int letters = i;
    while (i < n && text[i].toUpper() >= QLatin1Char('A') && text[i].toUpper() <= QLatin1Char('Z')) {
        col = col * 26 + (text[i].toUpper().unicode() - 'A' + 1);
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
    if (!ok || i == n || !text[i].isDigit() || r < 1 || r > MaxRows)
        return false;
    row = int(r);
    column = int(col);
    return true;
}

int columnOfCell(const QString& text)
{
    int row = 0;
    int column = 0;
    return parseCellName(text, row, column) ? column : 0;
}

// Characters XML 1.0 cannot carry go in the spreadsheet's own _xHHHH_ escape, and a literal
// "_xHHHH_" is protected so that it is not read back as an escape.
QString escapeCellText(const QString& text)
{
    static const QRegularExpression literalEscape(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    QString protectedText = text;
    protectedText.replace(literalEscape, QStringLiteral("_x005F_\\1"));
    QString out;
    out.reserve(protectedText.size());
    for (qsizetype i = 0; i < protectedText.size(); ++i) {
        const QChar ch = protectedText[i];
        const char16_t u = ch.unicode();
        bool valid = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD);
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
    if (!text.contains(QLatin1String("_x")))
        return text;
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = escape.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(from, m.capturedStart() - from);
        out += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
        from = m.capturedEnd();
    }
    out += text.mid(from);
    return out;
}

// Number formats 14-22, 27-36, 45-47 and 50-58 are the built-in date and time formats.
bool isBuiltinDateFormat(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A format code shows a date or time when its first section has a date or time letter outside
// quoted text, escapes, padding and bracketed colours or conditions ([h] and the like count).
bool isDateFormatCode(const QString& code)
{
    static const QRegularExpression elapsed(QStringLiteral("^(h+|m+|s+)$"), QRegularExpression::CaseInsensitiveOption);
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar ch = code[i];
        if (ch == QLatin1Char('"')) {
            const qsizetype end = code.indexOf(QLatin1Char('"'), i + 1);
            if (end < 0)
                return false;
            i = end;
        } else if (ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('*')) {
            ++i;
        } else if (ch == QLatin1Char('[')) {
            const qsizetype end = code.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0)
                return false;
            if (elapsed.match(code.mid(i + 1, end - i - 1)).hasMatch())
                return true;
            i = end;
        } else if (ch == QLatin1Char(';')) {
            return false;
        } else if (QStringLiteral("ymdhsYMDHS").contains(ch)) {
            return true;
        }
    }
    return false;
}

// The relationship id of an element (r:id, whatever the prefix).
QString relationshipIdOf(const QDomElement& element)
{
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QString name = attributes.item(i).nodeName();
        if (name.contains(QLatin1Char(':')) && localName(name) == QLatin1String("id"))
            return attributes.item(i).nodeValue();
    }
    return {};
}

// "A1:D7" into its corners; a single cell is both.
bool parseRange(const QString& ref, int& r1, int& c1, int& r2, int& c2)
{
    const QStringList ends = ref.split(QLatin1Char(':'));
    return ends.size() <= 2 && parseCellName(ends.value(0), r1, c1) && parseCellName(ends.value(ends.size() - 1), r2, c2);
}

QString resolveTarget(const QString& baseDir, const QString& target)
{
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    QString joined;
    if (decoded.startsWith(QLatin1Char('/')))
        joined = decoded.mid(1);
    else
        joined = baseDir.isEmpty() ? decoded : baseDir + QLatin1Char('/') + decoded;
    const QString clean = QDir::cleanPath(joined);
    if (clean.startsWith(QLatin1String("..")) || clean.startsWith(QLatin1Char('/')))
        return {};
    return clean;
}

QString dirOf(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash);
}

QString relsOf(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    const QString dir = slash < 0 ? QString() : part.left(slash + 1);
    return dir + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// "1:4" style span lists widened to take in `column`.
QString widenSpans(const QString& spans, int column)
{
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
    return QStringLiteral("unknown error");
}

struct Workbook::Impl
{
    struct XmlPart
    {
        QDomDocument doc;
        bool dirty = false;
        bool isNew = false;
    };

    struct SheetEntry
    {
        QString name;
        QString part; // empty for a chart or dialog sheet
    };

    struct LoadedSheet
    {
        QString part;
        QString prefix;
        QDomElement root;
        QDomElement sheetData;
        QStringList tables; // the table parts of the sheet
    };

    zip_t* zip = nullptr;
    // libzip reads and writes a private copy of the file (libzip saves by renaming a new file
    // over the one it opened, which would replace a link and drop the owner); the file itself is
    // only touched by a successful save. `fileBytes` is the file's content as last read or saved.
    std::unique_ptr<QTemporaryDir> scratch;
    QString workCopy;
    QByteArray fileBytes;
    QString path;
    QString realPath; // `path` with every symbolic link resolved: the file that save replaces
    bool date1904 = false;
    QString error;
    QString workbookDir;
    QString workbookRels;
    QString stylesPart;
    QString sharedStringsPart;
    QString calcChainPart;
    QList<SheetEntry> sheets;
    std::map<QString, XmlPart> parts;
    std::map<QString, LoadedSheet> loadedSheets;
    std::optional<QStringList> sharedStrings;
    int selected = -1;
    bool dropCalcChain = false;

    // Runs a public operation so that no exception (an allocation failing on a huge part)
    // reaches the caller; whatever was half done in memory is dropped with the workbook.
    template <typename Operation>
    WorkbookStatus guard(WorkbookStatus onException, Operation&& operation)
    {
        try {
            return operation();
        } catch (const std::exception& e) {
            reset();
            return fail(onException, QString::fromLocal8Bit(e.what()));
        } catch (...) {
            reset();
            return fail(onException, QString());
        }
    }

    WorkbookStatus fail(WorkbookStatus status, const QString& detail)
    {
        error = WorkbookStatusText(status);
        if (!detail.isEmpty())
            error += QStringLiteral(": ") + detail;
        return status;
    }

    void reset()
    {
        if (zip)
            zip_discard(zip);
        zip = nullptr;
        scratch.reset();
        workCopy.clear();
        fileBytes.clear();
        path.clear();
        realPath.clear();
        date1904 = false;
        workbookDir.clear();
        workbookRels.clear();
        stylesPart.clear();
        sharedStringsPart.clear();
        calcChainPart.clear();
        sheets.clear();
        parts.clear();
        loadedSheets.clear();
        sharedStrings.reset();
        selected = -1;
        dropCalcChain = false;
    }

    // Opens the archive over a private copy of `bytes` (kept in `fileBytes`). On failure nothing
    // is open and `code` holds libzip's error.
    bool openArchive(const QByteArray& bytes, int& code)
    {
        if (zip)
            zip_discard(zip);
        zip = nullptr;
        fileBytes = bytes;
        code = ZIP_ER_TMPOPEN;
        if (!scratch) {
            scratch = std::make_unique<QTemporaryDir>();
            if (!scratch->isValid()) {
                scratch.reset();
                return false;
            }
            workCopy = scratch->filePath(QStringLiteral("workbook.xlsx"));
        }
        QFile copy(workCopy);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(fileBytes) != fileBytes.size() || !copy.flush())
            return false;
        copy.close();
        code = 0;
        zip = zip_open(QFile::encodeName(workCopy).constData(), ZIP_CHECKCONS, &code);
        return zip != nullptr;
    }

    // What zip_close wrote: the whole new archive.
    bool archiveBytes(QByteArray& bytes, QString& reason)
    {
        QFile copy(workCopy);
        if (!copy.open(QIODevice::ReadOnly)) {
            reason = copy.errorString();
            return false;
        }
        bytes = copy.readAll();
        if (copy.error() != QFileDevice::NoError) {
            reason = copy.errorString();
            return false;
        }
        return true;
    }

    zip_int64_t locate(const QString& name) const
    {
        return zip_name_locate(zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    }

    WorkbookStatus readEntry(const QString& name, QByteArray& data)
    {
        const zip_int64_t index = locate(name);
        if (index < 0)
            return fail(WorkbookStatus::BrokenFile, QStringLiteral("part %1 missing in %2").arg(name, path));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, zip_uint64_t(index), 0, &st) != 0)
            return fail(WorkbookStatus::BrokenFile, QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(zip_strerror(zip))));
        if ((st.valid & ZIP_STAT_SIZE) && st.size > MaxPartSize)
            return fail(WorkbookStatus::BrokenFile, QStringLiteral("part %1 is too large").arg(name));
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(index), 0);
        if (!file)
            return fail(WorkbookStatus::BrokenFile, QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(zip_strerror(zip))));
        QByteArray result;
        char buffer[65536];
        // Reading on to the end lets libzip check the entry's CRC.
        for (;;) {
            const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
            if (got < 0) {
                const QString reason = QString::fromLocal8Bit(zip_file_strerror(file));
                zip_fclose(file);
                return fail(WorkbookStatus::BrokenFile, QStringLiteral("%1: %2").arg(name, reason));
            }
            if (got == 0)
                break;
            if (zip_uint64_t(result.size()) + zip_uint64_t(got) > MaxPartSize) {
                zip_fclose(file);
                return fail(WorkbookStatus::BrokenFile, QStringLiteral("part %1 is too large").arg(name));
            }
            result.append(buffer, qsizetype(got));
        }
        zip_fclose(file);
        data = result;
        return WorkbookStatus::Ok;
    }

    // The parsed part, loaded once; `part` points into `parts`.
    WorkbookStatus loadPart(const QString& name, XmlPart*& part)
    {
        const auto found = parts.find(name);
        if (found != parts.end()) {
            part = &found->second;
            return WorkbookStatus::Ok;
        }
        QByteArray data;
        const WorkbookStatus status = readEntry(name, data);
        if (status != WorkbookStatus::Ok)
            return status;
        XmlPart loaded;
        QString reason;
        if (!parseXml(data, loaded.doc, reason))
            return fail(WorkbookStatus::BrokenFile, QStringLiteral("part %1: %2").arg(name, reason));
        part = &parts.emplace(name, loaded).first->second;
        return WorkbookStatus::Ok;
    }

    struct Relationship
    {
        QString id;
        QString type;
        QString target; // resolved part name; empty for an external target
    };

    WorkbookStatus readRelationships(const QString& relsPart, const QString& baseDir, QList<Relationship>& result)
    {
        XmlPart* part = nullptr;
        const WorkbookStatus status = loadPart(relsPart, part);
        if (status != WorkbookStatus::Ok)
            return status;
        result.clear();
        const QList<QDomElement> rels = childElements(part->doc.documentElement(), QStringLiteral("Relationship"));
        for (const QDomElement& rel : rels) {
            Relationship r;
            r.id = rel.attribute(QStringLiteral("Id"));
            r.type = rel.attribute(QStringLiteral("Type"));
            if (rel.attribute(QStringLiteral("TargetMode")).compare(QLatin1String("External"), Qt::CaseInsensitive) != 0)
                r.target = resolveTarget(baseDir, rel.attribute(QStringLiteral("Target")));
            result.append(r);
        }
        return WorkbookStatus::Ok;
    }

    WorkbookStatus readStructure()
    {
        QString workbookPart = QStringLiteral("xl/workbook.xml");
        if (locate(QStringLiteral("_rels/.rels")) >= 0) {
            QList<Relationship> rootRels;
            const WorkbookStatus status = readRelationships(QStringLiteral("_rels/.rels"), QString(), rootRels);
            if (status != WorkbookStatus::Ok)
                return status;
            for (const Relationship& r : rootRels) {
                if (r.type.endsWith(QLatin1String("/officeDocument")) && !r.target.isEmpty()) {
                    workbookPart = r.target;
                    break;
                }
            }
        }
        XmlPart* workbook = nullptr;
        WorkbookStatus status = loadPart(workbookPart, workbook);
        if (status != WorkbookStatus::Ok)
            return status;
        const QDomElement root = workbook->doc.documentElement();
        if (localName(root) != QLatin1String("workbook"))
            return fail(WorkbookStatus::BrokenFile, QStringLiteral("%1 is not a workbook part").arg(workbookPart));

        // Dates count from 1 January 1904 in a workbook that says so.
        const QString date1904Flag = firstChild(root, QStringLiteral("workbookPr")).attribute(QStringLiteral("date1904"));
        date1904 = date1904Flag == QLatin1String("1") || date1904Flag.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;

        workbookDir = dirOf(workbookPart);
        workbookRels = relsOf(workbookPart);
        QList<Relationship> rels;
        status = readRelationships(workbookRels, workbookDir, rels);
        if (status != WorkbookStatus::Ok)
            return status;
        for (const Relationship& r : rels) {
            if (r.type.endsWith(QLatin1String("/styles")))
                stylesPart = r.target;
            else if (r.type.endsWith(QLatin1String("/sharedStrings")))
                sharedStringsPart = r.target;
            else if (r.type.endsWith(QLatin1String("/calcChain")))
                calcChainPart = r.target;
        }

        const QList<QDomElement> sheetElements = childElements(firstChild(root, QStringLiteral("sheets")), QStringLiteral("sheet"));
        for (const QDomElement& sheet : sheetElements) {
            const QString relId = relationshipIdOf(sheet);
            SheetEntry entry;
            entry.name = sheet.attribute(QStringLiteral("name"));
            for (const Relationship& r : rels) {
                if (r.id == relId && r.type.endsWith(QLatin1String("/worksheet")))
                    entry.part = r.target;
            }
            sheets.append(entry);
        }
        return WorkbookStatus::Ok;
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

            struct CellItem
            {
                int column;
                QDomElement element;
            };
            std::vector<CellItem> cells;
            int previousColumn = 0;
            for (QDomElement cell = row.firstChildElement(); !cell.isNull(); cell = cell.nextSiblingElement()) {
                if (localName(cell) != QLatin1String("c"))
                    continue;
                int column = previousColumn + 1;
                if (cell.hasAttribute(QStringLiteral("r"))) {
                    int cellRow = 0;
                    if (!parseCellName(cell.attribute(QStringLiteral("r")), cellRow, column)) {
                        reason = QStringLiteral("bad cell reference \"%1\"").arg(cell.attribute(QStringLiteral("r")));
                        return false;
                    }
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
            if (!std::is_sorted(cells.begin(), cells.end(), byColumn)) {
                std::stable_sort(cells.begin(), cells.end(), byColumn);
                for (const CellItem& c : cells)
                    row.appendChild(c.element); // moves it to the end, in order
            }
        }
        const auto byNumber = [](const RowItem& a, const RowItem& b) { return a.number < b.number; };
        if (!std::is_sorted(rows.begin(), rows.end(), byNumber)) {
            std::stable_sort(rows.begin(), rows.end(), byNumber);
            for (const RowItem& r : rows)
                sheet.sheetData.appendChild(r.element);
        }
        return true;
    }

    WorkbookStatus loadSheet(const SheetEntry& entry, LoadedSheet*& sheet)
    {
        const auto found = loadedSheets.find(entry.part);
        if (found != loadedSheets.end()) {
            sheet = &found->second;
            return WorkbookStatus::Ok;
        }
        XmlPart* part = nullptr;
        const WorkbookStatus status = loadPart(entry.part, part);
        if (status != WorkbookStatus::Ok)
            return status;
        LoadedSheet loaded;
        loaded.part = entry.part;
        loaded.root = part->doc.documentElement();
        loaded.prefix = prefixOf(loaded.root);
        loaded.sheetData = firstChild(loaded.root, QStringLiteral("sheetData"));
        if (localName(loaded.root) != QLatin1String("worksheet") || loaded.sheetData.isNull())
            return fail(WorkbookStatus::BrokenFile, QStringLiteral("worksheet \"%1\" has no cell data").arg(entry.name));
        QString reason;
        if (!normalise(loaded, reason)) {
            // The DOM may be half rewritten; let a later attempt start from the file again.
            parts.erase(entry.part);
            return fail(WorkbookStatus::BrokenFile, QStringLiteral("worksheet \"%1\": %2").arg(entry.name, reason));
        }
        const WorkbookStatus tables = loadTables(entry, loaded);
        if (tables != WorkbookStatus::Ok)
            return tables;
        sheet = &loadedSheets.emplace(entry.part, loaded).first->second;
        return WorkbookStatus::Ok;
    }

    // The tables defined on a sheet, loaded with it so that a broken one shows up at once.
    WorkbookStatus loadTables(const SheetEntry& entry, LoadedSheet& sheet)
    {
        const QList<QDomElement> tableParts =
            childElements(firstChild(sheet.root, QStringLiteral("tableParts")), QStringLiteral("tablePart"));
        const QString rels = relsOf(entry.part);
        if (tableParts.isEmpty() || locate(rels) < 0)
            return WorkbookStatus::Ok;
        QList<Relationship> relationships;
        WorkbookStatus status = readRelationships(rels, dirOf(entry.part), relationships);
        if (status != WorkbookStatus::Ok)
            return status;
        for (const QDomElement& tablePart : tableParts) {
            const QString id = relationshipIdOf(tablePart);
            for (const Relationship& r : relationships) {
                if (r.id != id || !r.type.endsWith(QLatin1String("/table")) || r.target.isEmpty())
                    continue;
                XmlPart* part = nullptr;
                status = loadPart(r.target, part);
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
    void extendTables(const LoadedSheet& sheet, int row, int column)
    {
        for (const QString& name : sheet.tables) {
            const auto found = parts.find(name);
            if (found == parts.end())
                continue;
            XmlPart& part = found->second;
            QDomElement table = part.doc.documentElement();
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
            if (!filter.isNull() && parseRange(filter.attribute(QStringLiteral("ref")), f1, g1, f2, g2) && f2 == r2)
                filter.setAttribute(QStringLiteral("ref"), cellName(f1, g1) + QLatin1Char(':') + cellName(row, g2));
            part.dirty = true;
        }
    }

    WorkbookStatus selectedSheet(int row, int column, LoadedSheet*& sheet)
    {
        if (!zip)
            return fail(WorkbookStatus::NotOpen, QString());
        if (selected < 0)
            return fail(WorkbookStatus::NoSheetSelected, QString());
        if (row < 1 || row > MaxRows || column < 1 || column > MaxColumns)
            return fail(WorkbookStatus::BadCellAddress, QStringLiteral("row %1, column %2").arg(row).arg(column));
        return loadSheet(sheets[selected], sheet);
    }

    // Rows are in order (see normalise); searching from the end finds an appended record's
    // place at once in a long sheet.
    QDomElement findRow(LoadedSheet& sheet, int row, bool create)
    {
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
        if (after.isNull())
            sheet.sheetData.insertBefore(added, sheet.sheetData.firstChild());
        else
            sheet.sheetData.insertAfter(added, after);
        return added;
    }

    QDomElement findCell(LoadedSheet& sheet, QDomElement rowElement, int row, int column, bool create)
    {
        if (rowElement.isNull())
            return {};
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

    QDomElement cellAt(LoadedSheet& sheet, int row, int column)
    {
        return findCell(sheet, findRow(sheet, row, false), row, column, false);
    }

    // The cell emptied of its value (its style stays), created where needed, with the row span
    // and the sheet's dimension widened to take it in.
    QDomElement prepareCell(LoadedSheet& sheet, int row, int column)
    {
        QDomElement rowElement = findRow(sheet, row, true);
        QDomElement cell = findCell(sheet, rowElement, row, column, true);
        if (!firstChild(cell, QStringLiteral("f")).isNull() && !calcChainPart.isEmpty())
            dropCalcChain = true;
        while (!cell.firstChild().isNull())
            cell.removeChild(cell.firstChild());
        cell.removeAttribute(QStringLiteral("t"));
        cell.removeAttribute(QStringLiteral("cm"));
        cell.removeAttribute(QStringLiteral("vm"));

        if (rowElement.hasAttribute(QStringLiteral("spans"))) {
            const QString spans = widenSpans(rowElement.attribute(QStringLiteral("spans")), column);
            if (spans.isEmpty())
                rowElement.removeAttribute(QStringLiteral("spans"));
            else
                rowElement.setAttribute(QStringLiteral("spans"), spans);
        }
        QDomElement dimension = firstChild(sheet.root, QStringLiteral("dimension"));
        if (!dimension.isNull()) {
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
        extendTables(sheet, row, column);
        parts[sheet.part].dirty = true;
        return cell;
    }

    void setValue(QDomElement cell, const QString& prefix, const QString& value)
    {
        QDomDocument doc = cell.ownerDocument();
        QDomElement v = doc.createElement(prefix + QStringLiteral("v"));
        v.appendChild(doc.createTextNode(value));
        cell.appendChild(v);
    }

    WorkbookStatus loadSharedStrings()
    {
        if (sharedStrings)
            return WorkbookStatus::Ok;
        QStringList strings;
        if (!sharedStringsPart.isEmpty()) {
            XmlPart* part = nullptr;
            const WorkbookStatus status = loadPart(sharedStringsPart, part);
            if (status != WorkbookStatus::Ok)
                return status;
            const QList<QDomElement> items = childElements(part->doc.documentElement(), QStringLiteral("si"));
            for (const QDomElement& si : items)
                strings.append(richText(si));
            // The shared strings are only ever read; keep no second copy of a large part.
            parts.erase(sharedStringsPart);
        }
        sharedStrings = strings;
        return WorkbookStatus::Ok;
    }

    // A string item's text: its plain text or the runs of a rich text, without phonetic hints.
    static QString richText(const QDomElement& item)
    {
        QString text;
        for (QDomElement e = item.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (localName(e) == QLatin1String("t"))
                text += e.text();
            else if (localName(e) == QLatin1String("r"))
                text += firstChild(e, QStringLiteral("t")).text();
        }
        return unescapeCellText(text);
    }

    XmlPart* stylesDoc()
    {
        XmlPart* part = nullptr;
        if (stylesPart.isEmpty() || loadPart(stylesPart, part) != WorkbookStatus::Ok)
            return nullptr;
        return part;
    }

    bool isDateStyle(const QString& styleIndex)
    {
        bool ok = false;
        const int index = styleIndex.isEmpty() ? 0 : styleIndex.toInt(&ok);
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
        if (isBuiltinDateFormat(formatId))
            return true;
        const QList<QDomElement> formats = childElements(firstChild(root, QStringLiteral("numFmts")), QStringLiteral("numFmt"));
        for (const QDomElement& format : formats) {
            if (format.attribute(QStringLiteral("numFmtId")).toInt() == formatId)
                return isDateFormatCode(format.attribute(QStringLiteral("formatCode")));
        }
        return false;
    }

    WorkbookStatus createStylesPart()
    {
        XmlPart* workbook = nullptr;
        WorkbookStatus status = loadPart(workbookRels, workbook);
        if (status != WorkbookStatus::Ok)
            return status;
        XmlPart* types = nullptr;
        status = loadPart(ContentTypesPart, types);
        if (status != WorkbookStatus::Ok)
            return status;

        const QString& baseDir = workbookDir;
        QString name;
        for (int n = 0;; ++n) {
            name = (baseDir.isEmpty() ? QString() : baseDir + QLatin1Char('/'))
                   + (n == 0 ? QStringLiteral("styles.xml") : QStringLiteral("styles%1.xml").arg(n));
            if (locate(name) < 0 && parts.find(name) == parts.end())
                break;
        }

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

        QDomElement relsRoot = workbook->doc.documentElement();
        QStringList ids;
        for (const QDomElement& rel : childElements(relsRoot, QStringLiteral("Relationship")))
            ids.append(rel.attribute(QStringLiteral("Id")));
        QString id;
        for (int n = 1;; ++n) {
            id = QStringLiteral("rId%1").arg(n);
            if (!ids.contains(id))
                break;
        }
        QDomElement rel = workbook->doc.createElement(prefixOf(relsRoot) + QStringLiteral("Relationship"));
        rel.setAttribute(QStringLiteral("Id"), id);
        rel.setAttribute(QStringLiteral("Type"), RelTypeBase + QStringLiteral("styles"));
        rel.setAttribute(QStringLiteral("Target"), name.mid(baseDir.isEmpty() ? 0 : baseDir.size() + 1));
        relsRoot.appendChild(rel);
        workbook->dirty = true;

        QDomElement typesRoot = types->doc.documentElement();
        QDomElement override = types->doc.createElement(prefixOf(typesRoot) + QStringLiteral("Override"));
        override.setAttribute(QStringLiteral("PartName"), QLatin1Char('/') + name);
        override.setAttribute(QStringLiteral("ContentType"), StylesContentType);
        typesRoot.appendChild(override);
        types->dirty = true;

        XmlPart part;
        part.doc = doc;
        part.dirty = true;
        part.isNew = true;
        parts.emplace(name, part);
        stylesPart = name;
        return WorkbookStatus::Ok;
    }

    // The index of a plain "yyyy-mm-dd hh:mm:ss" cell style, added to the styles when missing.
    WorkbookStatus dateStyle(int& index)
    {
        if (stylesPart.isEmpty()) {
            const WorkbookStatus status = createStylesPart();
            if (status != WorkbookStatus::Ok)
                return status;
        }
        XmlPart* styles = nullptr;
        const WorkbookStatus status = loadPart(stylesPart, styles);
        if (status != WorkbookStatus::Ok)
            return status;
        QDomDocument& doc = styles->doc;
        QDomElement root = doc.documentElement();
        const QString prefix = prefixOf(root);

        QDomElement cellXfs = firstChild(root, QStringLiteral("cellXfs"));
        if (cellXfs.isNull())
            return fail(WorkbookStatus::BrokenFile, QStringLiteral("the styles have no cell formats"));

        QDomElement numFmts = firstChild(root, QStringLiteral("numFmts"));
        int formatId = -1;
        int highest = 163; // custom formats start at 164
        for (const QDomElement& format : childElements(numFmts, QStringLiteral("numFmt"))) {
            const int id = format.attribute(QStringLiteral("numFmtId")).toInt();
            highest = std::max(highest, id);
            if (format.attribute(QStringLiteral("formatCode")) == DateFormatCode)
                formatId = id;
        }

        const QList<QDomElement> xfs = childElements(cellXfs, QStringLiteral("xf"));
        if (formatId >= 0) {
            for (int i = 0; i < xfs.size(); ++i) {
                const QDomElement& xf = xfs[i];
                const auto zero = [&](const char* name) {
                    return xf.attribute(QLatin1String(name), QStringLiteral("0")) == QLatin1String("0");
                };
                if (xf.attribute(QStringLiteral("numFmtId")).toInt() == formatId && zero("fontId") && zero("fillId")
                    && zero("borderId") && zero("xfId")) {
                    index = i;
                    return WorkbookStatus::Ok;
                }
            }
        } else {
            if (numFmts.isNull()) {
                numFmts = doc.createElement(prefix + QStringLiteral("numFmts"));
                root.insertBefore(numFmts, root.firstChildElement()); // numFmts leads the style sheet
            }
            formatId = highest + 1;
            QDomElement format = doc.createElement(prefix + QStringLiteral("numFmt"));
            format.setAttribute(QStringLiteral("numFmtId"), formatId);
            format.setAttribute(QStringLiteral("formatCode"), DateFormatCode);
            numFmts.appendChild(format);
            numFmts.setAttribute(QStringLiteral("count"), int(childElements(numFmts, QStringLiteral("numFmt")).size()));
        }
        QDomElement xf = doc.createElement(prefix + QStringLiteral("xf"));
        xf.setAttribute(QStringLiteral("numFmtId"), formatId);
        xf.setAttribute(QStringLiteral("fontId"), 0);
        xf.setAttribute(QStringLiteral("fillId"), 0);
        xf.setAttribute(QStringLiteral("borderId"), 0);
        xf.setAttribute(QStringLiteral("xfId"), 0);
        xf.setAttribute(QStringLiteral("applyNumberFormat"), 1);
        cellXfs.appendChild(xf);
        cellXfs.setAttribute(QStringLiteral("count"), int(xfs.size() + 1));
        styles->dirty = true;
        index = int(xfs.size());
        return WorkbookStatus::Ok;
    }

    // The date style for a cell: its own, the one above it, its column's, or the added one.
    WorkbookStatus dateStyleFor(LoadedSheet& sheet, int row, int column, QString& style)
    {
        const QDomElement own = cellAt(sheet, row, column);
        if (!own.isNull() && own.hasAttribute(QStringLiteral("s")) && isDateStyle(own.attribute(QStringLiteral("s")))) {
            style = own.attribute(QStringLiteral("s"));
            return WorkbookStatus::Ok;
        }
        if (row > 1) {
            const QDomElement above = cellAt(sheet, row - 1, column);
            if (!above.isNull() && above.hasAttribute(QStringLiteral("s"))
                && isDateStyle(above.attribute(QStringLiteral("s")))) {
                style = above.attribute(QStringLiteral("s"));
                return WorkbookStatus::Ok;
            }
        }
        for (const QDomElement& col : childElements(firstChild(sheet.root, QStringLiteral("cols")), QStringLiteral("col"))) {
            const int min = col.attribute(QStringLiteral("min")).toInt();
            const int max = col.attribute(QStringLiteral("max")).toInt();
            if (column >= min && column <= max && col.hasAttribute(QStringLiteral("style"))
                && isDateStyle(col.attribute(QStringLiteral("style")))) {
                style = col.attribute(QStringLiteral("style"));
                return WorkbookStatus::Ok;
            }
        }
        int index = 0;
        const WorkbookStatus status = dateStyle(index);
        if (status == WorkbookStatus::Ok)
            style = QString::number(index);
        return status;
    }

    // Takes the calculation chain out of the package: it may name a formula that a write
    // replaced, and the spreadsheet rebuilds a missing chain by itself.
    WorkbookStatus removeCalcChain()
    {
        XmlPart* rels = nullptr;
        WorkbookStatus status = loadPart(workbookRels, rels);
        if (status != WorkbookStatus::Ok)
            return status;
        XmlPart* types = nullptr;
        status = loadPart(ContentTypesPart, types);
        if (status != WorkbookStatus::Ok)
            return status;
        for (const QDomElement& rel : childElements(rels->doc.documentElement(), QStringLiteral("Relationship"))) {
            if (rel.attribute(QStringLiteral("Type")).endsWith(QLatin1String("/calcChain"))
                && resolveTarget(workbookDir, rel.attribute(QStringLiteral("Target"))) == calcChainPart) {
                rels->doc.documentElement().removeChild(rel);
                rels->dirty = true;
            }
        }
        for (const QDomElement& o : childElements(types->doc.documentElement(), QStringLiteral("Override"))) {
            if (o.attribute(QStringLiteral("PartName")).compare(QLatin1Char('/') + calcChainPart, Qt::CaseInsensitive) == 0) {
                types->doc.documentElement().removeChild(o);
                types->dirty = true;
            }
        }
        return WorkbookStatus::Ok;
    }
};

Workbook::Workbook()
    : m_impl(std::make_unique<Impl>())
{
}

Workbook::~Workbook()
{
    m_impl->reset();
}

WorkbookStatus Workbook::open(const QString& path)
{
    return m_impl->guard(WorkbookStatus::CannotRead, [&]() -> WorkbookStatus {
        m_impl->reset();
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists())
            return m_impl->fail(WorkbookStatus::FileNotFound, path);
        if (!info.isFile())
            return m_impl->fail(WorkbookStatus::CannotRead, QStringLiteral("%1 is not a file").arg(path));
        const QString absolute = info.absoluteFilePath();
        // Through symbolic links: the file they end at is the one read and later replaced.
        const QString real = info.canonicalFilePath();
        QFile file(real);
        if (!file.open(QIODevice::ReadOnly))
            return m_impl->fail(WorkbookStatus::CannotRead, QStringLiteral("%1: %2").arg(absolute, file.errorString()));
        if (file.size() > MaxFileSize)
            return m_impl->fail(WorkbookStatus::BrokenFile, QStringLiteral("%1 is too large").arg(absolute));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return m_impl->fail(WorkbookStatus::CannotRead, QStringLiteral("%1: %2").arg(absolute, file.errorString()));
        file.close();
        if (bytes.startsWith(QByteArray(BinaryWorkbookSignature, sizeof BinaryWorkbookSignature - 1))) {
            return m_impl->fail(WorkbookStatus::BrokenFile,
                                QStringLiteral("%1 is a workbook of the older binary format (.xls): only .xlsx "
                                               "workbooks can be updated")
                                    .arg(absolute));
        }
        int code = 0;
        if (!m_impl->openArchive(bytes, code)) {
            const WorkbookStatus status = code == ZIP_ER_MEMORY ? WorkbookStatus::CannotRead : WorkbookStatus::BrokenFile;
            const QString reason = QStringLiteral("%1: %2").arg(absolute, zipErrorText(code));
            m_impl->reset();
            return m_impl->fail(status, reason);
        }
        m_impl->path = absolute;
        m_impl->realPath = real;
        const WorkbookStatus status = m_impl->readStructure();
        if (status != WorkbookStatus::Ok) {
            const QString error = m_impl->error;
            m_impl->reset();
            m_impl->error = error;
        }
        return status;
    });
}

bool Workbook::isOpen() const
{
    return m_impl->zip != nullptr;
}

QString Workbook::path() const
{
    return m_impl->path;
}

bool Workbook::uses1904Dates() const
{
    return m_impl->date1904;
}

QStringList Workbook::sheetNames() const
{
    QStringList names;
    for (const auto& sheet : m_impl->sheets)
        names.append(sheet.name);
    return names;
}

WorkbookStatus Workbook::selectSheet(const QString& name)
{
    return m_impl->guard(WorkbookStatus::BrokenFile, [&]() -> WorkbookStatus {
        if (!m_impl->zip)
            return m_impl->fail(WorkbookStatus::NotOpen, QString());
        for (int i = 0; i < m_impl->sheets.size(); ++i) {
            const Impl::SheetEntry& entry = m_impl->sheets[i];
            if (entry.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (entry.part.isEmpty())
                return m_impl->fail(WorkbookStatus::SheetNotFound, QStringLiteral("\"%1\" is not a worksheet").arg(name));
            Impl::LoadedSheet* sheet = nullptr;
            const WorkbookStatus status = m_impl->loadSheet(entry, sheet);
            if (status != WorkbookStatus::Ok)
                return status;
            m_impl->selected = i;
            return WorkbookStatus::Ok;
        }
        return m_impl->fail(WorkbookStatus::SheetNotFound,
                            QStringLiteral("no worksheet \"%1\" in %2").arg(name, m_impl->path));
    });
}

QString Workbook::selectedSheet() const
{
    return m_impl->selected < 0 ? QString() : m_impl->sheets[m_impl->selected].name;
}

WorkbookStatus Workbook::readCell(int row, int column, CellValue& value)
{
    return m_impl->guard(WorkbookStatus::BrokenFile, [&]() -> WorkbookStatus {
        Impl::LoadedSheet* sheet = nullptr;
        WorkbookStatus status = m_impl->selectedSheet(row, column, sheet);
        if (status != WorkbookStatus::Ok)
            return status;
        const QDomElement cell = m_impl->cellAt(*sheet, row, column);
        CellValue result;
        if (cell.isNull()) {
            value = result;
            return WorkbookStatus::Ok;
        }
        const QString where = QStringLiteral("cell %1 of \"%2\"").arg(cellName(row, column), selectedSheet());
        const QString type = cell.attribute(QStringLiteral("t"), QStringLiteral("n"));
        const QDomElement v = firstChild(cell, QStringLiteral("v"));
        if (type == QLatin1String("inlineStr")) {
            const QDomElement is = firstChild(cell, QStringLiteral("is"));
            if (!is.isNull()) {
                result.kind = CellValue::Kind::Text;
                result.text = Impl::richText(is);
            } else if (!v.isNull()) {
                result.kind = CellValue::Kind::Text;
                result.text = v.text();
            }
        } else if (v.isNull() || (type != QLatin1String("str") && v.text().trimmed().isEmpty())) {
            // a formula not yet calculated, or a cell with a style only
        } else if (type == QLatin1String("s")) {
            status = m_impl->loadSharedStrings();
            if (status != WorkbookStatus::Ok)
                return status;
            bool ok = false;
            const int index = v.text().trimmed().toInt(&ok);
            if (!ok || index < 0 || index >= m_impl->sharedStrings->size())
                return m_impl->fail(WorkbookStatus::BrokenFile, where + QStringLiteral(" names a missing shared string"));
            result.kind = CellValue::Kind::Text;
            result.text = m_impl->sharedStrings->at(index);
        } else if (type == QLatin1String("str")) {
            result.kind = CellValue::Kind::Text;
            result.text = v.text();
        } else if (type == QLatin1String("b")) {
            result.kind = CellValue::Kind::Boolean;
            result.number = v.text().trimmed() == QLatin1String("1") ? 1.0 : 0.0;
        } else if (type == QLatin1String("e")) {
            result.kind = CellValue::Kind::Error;
            result.text = v.text();
        } else if (type == QLatin1String("d")) {
            QDateTime moment = QDateTime::fromString(v.text().trimmed(), Qt::ISODateWithMs);
            if (!moment.isValid())
                return m_impl->fail(WorkbookStatus::BrokenFile, where + QStringLiteral(" holds a bad date"));
            const QDate epoch(1899, 12, 30);
            result.kind = CellValue::Kind::Number;
            result.number = double(epoch.daysTo(moment.date())) + moment.time().msecsSinceStartOfDay() / 86400000.0;
            if (m_impl->date1904)
                result.number -= Days1904;
        } else {
            bool ok = false;
            const double number = v.text().trimmed().toDouble(&ok);
            if (!ok)
                return m_impl->fail(WorkbookStatus::BrokenFile, where + QStringLiteral(" holds a bad number"));
            result.kind = CellValue::Kind::Number;
            result.number = number;
        }
        value = result;
        return WorkbookStatus::Ok;
    });
}

WorkbookStatus Workbook::readInteger(int row, int column, qint64& value)
{
    return m_impl->guard(WorkbookStatus::BrokenFile, [&]() -> WorkbookStatus {
        CellValue cell;
        const WorkbookStatus status = readCell(row, column, cell);
        if (status != WorkbookStatus::Ok)
            return status;
        double number = 0.0;
        bool ok = true;
        switch (cell.kind) {
        case CellValue::Kind::Empty:
            break;
        case CellValue::Kind::Number:
            number = cell.number;
            break;
        case CellValue::Kind::Text:
            number = cell.text.trimmed().toDouble(&ok);
            break;
        case CellValue::Kind::Boolean:
        case CellValue::Kind::Error:
            ok = false;
            break;
        }
        // Round half to even, as the spreadsheet's own conversion does; keep within qint64.
        const double rounded = std::nearbyint(number);
        if (!ok || !std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18) {
            return m_impl->fail(WorkbookStatus::NotANumber,
                                QStringLiteral("cell %1 of \"%2\"").arg(cellName(row, column), selectedSheet()));
        }
        value = qint64(rounded);
        return WorkbookStatus::Ok;
    });
}

WorkbookStatus Workbook::writeDate(int row, int column, double serial)
{
    return m_impl->guard(WorkbookStatus::BadValue, [&]() -> WorkbookStatus {
        Impl::LoadedSheet* sheet = nullptr;
        WorkbookStatus status = m_impl->selectedSheet(row, column, sheet);
        if (status != WorkbookStatus::Ok)
            return status;
        if (!std::isfinite(serial) || serial < 0.0 || serial >= MaxDateSerial)
            return m_impl->fail(WorkbookStatus::BadValue, QStringLiteral("date %1").arg(serial));
        // A workbook of the 1904 date system counts its days from 1 January 1904 and cannot
        // show an earlier date; storing the 1900 count there would show a date 4 years late.
        const double stored = m_impl->date1904 ? serial - Days1904 : serial;
        if (stored < 0.0) {
            return m_impl->fail(WorkbookStatus::BadValue,
                                QStringLiteral("date %1 lies before 1 January 1904, the first day of this workbook's "
                                               "date system")
                                    .arg(serial));
        }
        QString style;
        status = m_impl->dateStyleFor(*sheet, row, column, style);
        if (status != WorkbookStatus::Ok)
            return status;
        QDomElement cell = m_impl->prepareCell(*sheet, row, column);
        cell.setAttribute(QStringLiteral("s"), style);
        m_impl->setValue(cell, sheet->prefix, QString::number(stored, 'g', QLocale::FloatingPointShortest));
        return WorkbookStatus::Ok;
    });
}

WorkbookStatus Workbook::writeText(int row, int column, const QString& text)
{
    return m_impl->guard(WorkbookStatus::BadValue, [&]() -> WorkbookStatus {
        Impl::LoadedSheet* sheet = nullptr;
        const WorkbookStatus status = m_impl->selectedSheet(row, column, sheet);
        if (status != WorkbookStatus::Ok)
            return status;
        if (text.size() > MaxTextLength)
            return m_impl->fail(WorkbookStatus::BadValue, QStringLiteral("text of %1 characters").arg(text.size()));
        QDomElement cell = m_impl->prepareCell(*sheet, row, column);
        QDomDocument doc = cell.ownerDocument();
        cell.setAttribute(QStringLiteral("t"), QStringLiteral("inlineStr"));
        QDomElement is = doc.createElement(sheet->prefix + QStringLiteral("is"));
        QDomElement t = doc.createElement(sheet->prefix + QStringLiteral("t"));
        if (text != text.trimmed())
            t.setAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
        t.appendChild(doc.createTextNode(escapeCellText(text)));
        is.appendChild(t);
        cell.appendChild(is);
        return WorkbookStatus::Ok;
    });
}

WorkbookStatus Workbook::writeInteger(int row, int column, qint64 value)
{
    return m_impl->guard(WorkbookStatus::BadValue, [&]() -> WorkbookStatus {
        Impl::LoadedSheet* sheet = nullptr;
        const WorkbookStatus status = m_impl->selectedSheet(row, column, sheet);
        if (status != WorkbookStatus::Ok)
            return status;
        QDomElement cell = m_impl->prepareCell(*sheet, row, column);
        m_impl->setValue(cell, sheet->prefix, QString::number(value));
        return WorkbookStatus::Ok;
    });
}

WorkbookStatus Workbook::save()
{
    return m_impl->guard(WorkbookStatus::CannotSave, [&]() -> WorkbookStatus {
        Impl& d = *m_impl;
        if (!d.zip)
            return d.fail(WorkbookStatus::NotOpen, QString());
        if (d.dropCalcChain) {
            const WorkbookStatus status = d.removeCalcChain();
            if (status != WorkbookStatus::Ok)
                return status;
        }
        bool anyChange = d.dropCalcChain;
        for (const auto& [name, part] : d.parts)
            anyChange = anyChange || part.dirty;
        if (!anyChange)
            return WorkbookStatus::Ok;

        const auto abandon = [&d](const QString& reason) {
            // Nothing has reached the file yet; forget the staged entries so a retry starts clean.
            zip_unchange_all(d.zip);
            return d.fail(WorkbookStatus::CannotSave, QStringLiteral("%1: %2").arg(d.path, reason));
        };
        for (const auto& [name, part] : d.parts) {
            if (!part.dirty)
                continue;
            const QByteArray bytes = part.doc.toByteArray(-1);
            void* buffer = std::malloc(std::max<size_t>(1, size_t(bytes.size())));
            if (!buffer)
                return abandon(QStringLiteral("out of memory"));
            std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
            zip_source_t* source = zip_source_buffer(d.zip, buffer, zip_uint64_t(bytes.size()), 1);
            if (!source) {
                std::free(buffer);
                return abandon(QString::fromLocal8Bit(zip_strerror(d.zip)));
            }
            zip_int64_t index = part.isNew ? -1 : d.locate(name);
            if (index < 0) {
                index = zip_file_add(d.zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
            } else if (zip_file_replace(d.zip, zip_uint64_t(index), source, 0) != 0) {
                index = -1;
            }
            if (index < 0) {
                zip_source_free(source);
                return abandon(QString::fromLocal8Bit(zip_strerror(d.zip)));
            }
            zip_set_file_compression(d.zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
        }
        if (d.dropCalcChain) {
            const zip_int64_t index = d.locate(d.calcChainPart);
            if (index >= 0 && zip_delete(d.zip, zip_uint64_t(index)) != 0)
                return abandon(QString::fromLocal8Bit(zip_strerror(d.zip)));
        }
        // libzip writes the new archive over the private copy; only then does the file change.
        if (zip_close(d.zip) != 0)
            return abandon(QString::fromLocal8Bit(zip_strerror(d.zip)));
        d.zip = nullptr;

        QByteArray written;
        QString reason;
        const bool built = d.archiveBytes(written, reason);
        if (!built || !ReplaceFileContents(d.realPath, written, &reason)) {
            // The file keeps its old content; reopen the old bytes so that the changes, still
            // marked in the parts, can be saved again.
            const QString detail = built ? reason : QStringLiteral("%1: %2").arg(d.path, reason);
            int code = 0;
            const QByteArray old = d.fileBytes;
            if (!d.openArchive(old, code)) {
                d.reset();
                return d.fail(WorkbookStatus::CannotSave, detail);
            }
            return d.fail(WorkbookStatus::CannotSave, detail);
        }

        for (auto& [name, part] : d.parts) {
            part.dirty = false;
            part.isNew = false;
        }
        if (d.dropCalcChain) {
            d.calcChainPart.clear();
            d.dropCalcChain = false;
        }
        int code = 0;
        if (!d.openArchive(written, code)) {
            // The save itself went through; only further reading is no longer possible.
            const QString failure = QStringLiteral("%1 saved but cannot be reopened: %2").arg(d.path, zipErrorText(code));
            d.reset();
            d.error = failure;
        }
        return WorkbookStatus::Ok;
    });
}

void Workbook::close()
{
    m_impl->reset();
}

QString Workbook::errorString() const
{
    return m_impl->error;
}

} // namespace kelvane::platform
