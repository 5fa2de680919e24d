/*
 * Reads the XML parts of an Office Open XML package from its zip archive on demand and keeps each
 * as a DOM tree in m_parts, so later calls see earlier edits. readLayout follows the relationships
 * from the package root to the workbook part and on to its sheets, styles, shared strings and
 * calculation chain. addPart and unlinkPart keep relationships and content types in step with the
 * parts. An edit marks its part dirty; a save asks hasChanges, hands the dirty parts to the
 * archive with stageChanges and calls markSaved once the file is written.
 */
#include "PackageParts.h"

#include <QDir>
#include <QStringList>
#include <QUrl>
#include <QXmlStreamReader>

#include "WorkbookError.h"

namespace kelvane::platform::xlsx {

const QString ContentTypesPart = QStringLiteral("[Content_Types].xml");
// Start of the relationship types for new parts. The readers below compare only the end of a type,
// such as "/styles", so a package with another base is understood too.
const QString RelTypeBase = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");

// "x:sheet" becomes "sheet", and a name without a prefix stays as it is. Element lookups here go
// through this, since a package is free to choose its prefixes.
QString localName(const QString& qualified)
{
    const int colon = qualified.indexOf(QLatin1Char(':'));
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

QString localName(const QDomElement& element)
{
    return localName(element.tagName());
}

// Keeps the colon, "x:" for "x:workbook", so the result can be put straight before the name of a
// new element; without a prefix it is empty.
QString prefixOf(const QDomElement& element)
{
    const QString tag = element.tagName();
    const int colon = tag.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : tag.left(colon + 1);
}

// Gives a null element when nothing matches or the parent is null itself. Reading an attribute of
// a null element gives an empty string, so calls can be chained without checks.
QDomElement firstChild(const QDomNode& parent, const QString& local)
{
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (localName(e) == local)
            return e;
    }
    return {};
}

// Collects the matches before returning, so a caller may remove them from the tree while it goes
// through the list.
QList<QDomElement> childElements(const QDomNode& parent, const QString& local)
{
    QList<QDomElement> result;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (localName(e) == local)
            result.append(e);
    }
    return result;
}

namespace {

// Adds the reader's current node under `current`, which follows the elements down and up.
void addNode(QXmlStreamReader& reader, QDomDocument& doc, QDomNode& current)
{
    switch (reader.tokenType()) {
    case QXmlStreamReader::StartElement: {
        QDomElement element = doc.createElement(reader.qualifiedName().toString());
        const QXmlStreamAttributes attributes = reader.attributes();
        // With namespace processing off, the xmlns declarations arrive as ordinary attributes and
        // are kept here. Without them the part would lose its namespaces when it is written back.
        for (const QXmlStreamAttribute& a : attributes)
            element.setAttribute(a.qualifiedName().toString(), a.value().toString());
        current.appendChild(element);
        current = element;
        break;
    }
    case QXmlStreamReader::EndElement: current = current.parentNode(); break;
    case QXmlStreamReader::Characters:
        // Line breaks outside the root element arrive here too, and a document node cannot hold
        // text.
        if (current.isDocument())
            break;
        if (reader.isCDATA())
            current.appendChild(doc.createCDATASection(reader.text().toString()));
        else
            current.appendChild(doc.createTextNode(reader.text().toString()));
        break;
    case QXmlStreamReader::Comment: current.appendChild(doc.createComment(reader.text().toString())); break;
    case QXmlStreamReader::ProcessingInstruction:
        current.appendChild(doc.createProcessingInstruction(reader.processingInstructionTarget().toString(),
                                                            reader.processingInstructionData().toString()));
        break;
    // The file's own XML declaration ends up here and is dropped, because parseXml has already
    // added one.
    default: break;
    }
}

} // namespace

// Builds the DOM from a stream reader rather than QDomDocument::setContent, which drops
// whitespace-only text (a cell text of blanks would be lost) and would expand a DTD's entities.
bool parseXml(const QByteArray& data, QDomDocument& doc, QString& error)
{
    QXmlStreamReader reader(data);
    // Names keep their prefixes as written, so a part is written back with the same ones.
    reader.setNamespaceProcessing(false);
    QDomDocument result;
    // The declaration is also what gives an empty QDomDocument its implementation.
    result.appendChild(result.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral(R"(version="1.0" encoding="UTF-8" standalone="yes")")));
    QDomNode current = result;
    while (!reader.atEnd()) {
        // Stops at the declaration itself, before the content that could use its entities.
        if (reader.readNext() == QXmlStreamReader::DTD) {
            error = QStringLiteral("document type declarations are not allowed");
            return false;
        }
        addNode(reader, result, current);
    }
    // The loop also ends on an error, so a document that breaks off halfway is caught only here.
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
    // Assigned on success alone; after a failure the caller's document is unchanged.
    doc = result;
    return true;
}

// Finds "r:id" under whatever prefix the workbook uses. The colon is required so that a plain id
// attribute is not mistaken for it.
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

// Turns a relationship target into a part name. With base "xl", "worksheets/sheet1.xml" gives
// "xl/worksheets/sheet1.xml" and "/xl/styles.xml" gives "xl/styles.xml". "../../a.xml" would leave
// the package and gives an empty string.
QString resolveTarget(const QString& baseDir, const QString& target)
{
    // Decoded before the path is cleaned, so ".." steps written in percent form are resolved as
    // well.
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

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", the place where a package keeps the
// relationships of a part.
QString relsOf(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    const QString dir = slash < 0 ? QString() : part.left(slash + 1);
    return dir + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

PackageParts::PackageParts(WorkbookError& error)
    : m_error(error)
{
}

// Drops the parsed parts with their unsaved edits, so part pointers from load or loaded must not
// be used afterwards.
void PackageParts::close()
{
    m_archive.close();
    m_path.clear();
    m_parts.clear();
}

// Tries "xl/styles.xml", then "xl/styles1.xml" and so on. m_parts is checked too, because a part
// added since the last save is not in the archive yet.
QString PackageParts::freePartName(const QString& dir, const QString& stem) const
{
    QString name;
    for (int n = 0;; ++n) {
        name = (dir.isEmpty() ? QString() : dir + QLatin1Char('/')) + stem + (n == 0 ? QString() : QString::number(n))
               + QStringLiteral(".xml");
        if (!m_archive.contains(name) && m_parts.find(name) == m_parts.end())
            return name;
    }
}

// The pointer leads into m_parts and is set on success alone. addPart and unlinkPart hold one
// while loading another, so m_parts must not move its elements on insertion.
WorkbookStatus PackageParts::load(const QString& name, XmlPart*& part)
{
    const auto found = m_parts.find(name);
    if (found != m_parts.end()) {
        part = &found->second;
        return WorkbookStatus::Ok;
    }
    QByteArray data;
    QString reason;
    switch (m_archive.read(name, data, reason)) {
    case ZipPackage::ReadResult::Ok: break;
    case ZipPackage::ReadResult::Missing:
        return m_error.fail(WorkbookStatus::BrokenFile, QStringLiteral("part %1 missing in %2").arg(name, m_path));
    case ZipPackage::ReadResult::Failed: return m_error.fail(WorkbookStatus::BrokenFile, reason);
    }
    XmlPart parsed;
    if (!parseXml(data, parsed.doc, reason))
        return m_error.fail(WorkbookStatus::BrokenFile, QStringLiteral("part %1: %2").arg(name, reason));
    // Reached only after a successful parse, so a broken part is not kept and would be read again
    // next time.
    part = &m_parts.emplace(name, parsed).first->second;
    return WorkbookStatus::Ok;
}

// Never reads the archive: null means that the part has not been loaded so far.
XmlPart* PackageParts::loaded(const QString& name)
{
    const auto found = m_parts.find(name);
    return found == m_parts.end() ? nullptr : &found->second;
}

WorkbookStatus PackageParts::readRelationships(const QString& relsPart, const QString& baseDir,
                                               QList<Relationship>& result)
{
    XmlPart* part = nullptr;
    const WorkbookStatus status = load(relsPart, part);
    if (status != WorkbookStatus::Ok)
        return status;
    result.clear();
    const QList<QDomElement> rels = childElements(part->doc.documentElement(), QStringLiteral("Relationship"));
    for (const QDomElement& rel : rels) {
        Relationship r;
        r.id = rel.attribute(QStringLiteral("Id"));
        r.type = rel.attribute(QStringLiteral("Type"));
        // An external target is not a part of this package, so its target stays empty while the id
        // and type are still reported.
        if (rel.attribute(QStringLiteral("TargetMode")).compare(QLatin1String("External"), Qt::CaseInsensitive) != 0)
            r.target = resolveTarget(baseDir, rel.attribute(QStringLiteral("Target")));
        result.append(r);
    }
    return WorkbookStatus::Ok;
}

// The package's root relationships name the workbook part; without them it is the usual one.
WorkbookStatus PackageParts::findWorkbookPart(QString& workbookPart)
{
    workbookPart = QStringLiteral("xl/workbook.xml");
    if (!m_archive.contains(QStringLiteral("_rels/.rels")))
        return WorkbookStatus::Ok;
    QList<Relationship> rootRels;
    const WorkbookStatus status = readRelationships(QStringLiteral("_rels/.rels"), QString(), rootRels);
    if (status != WorkbookStatus::Ok)
        return status;
    for (const Relationship& r : rootRels) {
        // The first usable match wins; other root relationships, such as document properties, end
        // differently.
        if (r.type.endsWith(QLatin1String("/officeDocument")) && !r.target.isEmpty()) {
            workbookPart = r.target;
            break;
        }
    }
    return WorkbookStatus::Ok;
}

// Expects a fresh layout: sheets are appended, and a part without a relationship leaves its field
// as it was.
WorkbookStatus PackageParts::readLayout(WorkbookLayout& layout)
{
    QString workbookPart;
    WorkbookStatus status = findWorkbookPart(workbookPart);
    if (status != WorkbookStatus::Ok)
        return status;
    XmlPart* workbook = nullptr;
    status = load(workbookPart, workbook);
    if (status != WorkbookStatus::Ok)
        return status;
    const QDomElement root = workbook->doc.documentElement();
    if (localName(root) != QLatin1String("workbook"))
        return m_error.fail(WorkbookStatus::BrokenFile, QStringLiteral("%1 is not a workbook part").arg(workbookPart));

    // Dates count from 1 January 1904 in a workbook that says so.
    const QString date1904Flag = firstChild(root, QStringLiteral("workbookPr")).attribute(QStringLiteral("date1904"));
    layout.date1904 = date1904Flag == QLatin1String("1")
                      || date1904Flag.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;

    // The directory comes first, since the relationship targets read next are relative to it.
    layout.workbookDir = dirOf(workbookPart);
    layout.workbookRels = relsOf(workbookPart);
    QList<Relationship> rels;
    status = readRelationships(layout.workbookRels, layout.workbookDir, rels);
    if (status != WorkbookStatus::Ok)
        return status;
    for (const Relationship& r : rels) {
        if (r.type.endsWith(QLatin1String("/styles")))
            layout.stylesPart = r.target;
        else if (r.type.endsWith(QLatin1String("/sharedStrings")))
            layout.sharedStringsPart = r.target;
        else if (r.type.endsWith(QLatin1String("/calcChain")))
            layout.calcChainPart = r.target;
    }
    readSheets(root, rels, layout);
    return WorkbookStatus::Ok;
}

// Keeps the workbook's sheet order. An entry without a matching worksheet relationship, such as a
// chart sheet, is still listed, but gets no part name.
void PackageParts::readSheets(const QDomElement& workbook, const QList<Relationship>& rels, WorkbookLayout& layout)
{
    const QList<QDomElement> sheetElements = childElements(firstChild(workbook, QStringLiteral("sheets")),
                                                           QStringLiteral("sheet"));
    for (const QDomElement& sheet : sheetElements) {
        const QString relId = relationshipIdOf(sheet);
        SheetEntry entry;
        entry.name = sheet.attribute(QStringLiteral("name"));
        for (const Relationship& r : rels) {
            if (r.id == relId && r.type.endsWith(QLatin1String("/worksheet")))
                entry.part = r.target;
        }
        layout.sheets.append(entry);
    }
}

// Loads both the relationships and the content types before changing either, so a failure leaves
// the package as it was.
WorkbookStatus PackageParts::addPart(const QString& name, const QDomDocument& doc, const QString& relsPart,
                                     const QString& baseDir, const QString& relType, const QString& contentType)
{
    XmlPart* rels = nullptr;
    WorkbookStatus status = load(relsPart, rels);
    if (status != WorkbookStatus::Ok)
        return status;
    XmlPart* types = nullptr;
    status = load(ContentTypesPart, types);
    if (status != WorkbookStatus::Ok)
        return status;

    QDomElement relsRoot = rels->doc.documentElement();
    QStringList ids;
    for (const QDomElement& rel : childElements(relsRoot, QStringLiteral("Relationship")))
        ids.append(rel.attribute(QStringLiteral("Id")));
    QString id;
    // Takes the lowest free number: with rId1 and rId3 in use, the new one is rId2.
    for (int n = 1;; ++n) {
        id = QStringLiteral("rId%1").arg(n);
        if (!ids.contains(id))
            break;
    }
    QDomElement rel = rels->doc.createElement(prefixOf(relsRoot) + QStringLiteral("Relationship"));
    rel.setAttribute(QStringLiteral("Id"), id);
    rel.setAttribute(QStringLiteral("Type"), relType);
    // The target is relative to baseDir, so "xl/styles.xml" under "xl" becomes "styles.xml". The
    // name must lie inside baseDir for this to hold.
    rel.setAttribute(QStringLiteral("Target"), name.mid(baseDir.isEmpty() ? 0 : baseDir.size() + 1));
    relsRoot.appendChild(rel);
    rels->dirty = true;

    QDomElement typesRoot = types->doc.documentElement();
    QDomElement override = types->doc.createElement(prefixOf(typesRoot) + QStringLiteral("Override"));
    override.setAttribute(QStringLiteral("PartName"), QLatin1Char('/') + name);
    override.setAttribute(QStringLiteral("ContentType"), contentType);
    typesRoot.appendChild(override);
    types->dirty = true;

    XmlPart part;
    part.doc = doc;
    part.dirty = true;
    part.isNew = true;
    // An entry already present under this name would be kept and the new one ignored, so the name
    // has to be free, as freePartName makes sure.
    m_parts.emplace(name, part);
    return WorkbookStatus::Ok;
}

// Removes the references to a part from the relationships and the content types; the part itself
// is not touched here. As in addPart, both are loaded before the first change.
WorkbookStatus PackageParts::unlinkPart(const QString& relsPart, const QString& baseDir, const QString& relTypeSuffix,
                                        const QString& name)
{
    XmlPart* rels = nullptr;
    WorkbookStatus status = load(relsPart, rels);
    if (status != WorkbookStatus::Ok)
        return status;
    XmlPart* types = nullptr;
    status = load(ContentTypesPart, types);
    if (status != WorkbookStatus::Ok)
        return status;
    for (const QDomElement& rel : childElements(rels->doc.documentElement(), QStringLiteral("Relationship"))) {
        // Targets are compared after resolving, so "calcChain.xml" and "/xl/calcChain.xml" both
        // match the part "xl/calcChain.xml".
        if (rel.attribute(QStringLiteral("Type")).endsWith(relTypeSuffix)
            && resolveTarget(baseDir, rel.attribute(QStringLiteral("Target"))) == name) {
            rels->doc.documentElement().removeChild(rel);
            rels->dirty = true;
        }
    }
    for (const QDomElement& o : childElements(types->doc.documentElement(), QStringLiteral("Override"))) {
        if (o.attribute(QStringLiteral("PartName")).compare(QLatin1Char('/') + name, Qt::CaseInsensitive) == 0) {
            types->doc.documentElement().removeChild(o);
            types->dirty = true;
        }
    }
    return WorkbookStatus::Ok;
}

bool PackageParts::hasChanges() const
{
    for (const auto& [name, part] : m_parts) {
        if (part.dirty)
            return true;
    }
    return false;
}

// Stops at the first part that cannot be staged. The dirty flags stay set either way, so a save
// that fails later can be repeated.
bool PackageParts::stageChanges(QString& reason)
{
    for (const auto& [name, part] : m_parts) {
        // An indent of -1 writes no added whitespace, which could otherwise end up in cell texts.
        if (part.dirty && !m_archive.stage(name, part.doc.toByteArray(-1), part.isNew, reason))
            return false;
    }
    return true;
}

// Belongs after a successful save; earlier, pending edits would count as written. Clearing isNew
// lets later edits of an added part be staged as changes to an existing entry.
void PackageParts::markSaved()
{
    for (auto& [name, part] : m_parts) {
        part.dirty = false;
        part.isNew = false;
    }
}

} // namespace kelvane::platform::xlsx
