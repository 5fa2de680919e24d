#pragma once

#include <map>

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>

#include "Workbook.h"
#include "ZipPackage.h"

namespace kelvane::platform::xlsx {

class WorkbookError;

/// The package's list of content types, which a new part is entered in.
extern const QString ContentTypesPart;
/// What every relationship type of the workbook's parts starts with.
extern const QString RelTypeBase;

// Reading parts as XML. They are matched by local name, so that a part written with a namespace
// prefix reads like one written without.
QString localName(const QString& qualified);
QString localName(const QDomElement& element);
/// The prefix (with its colon) under which a part writes its main-namespace elements; usually empty.
QString prefixOf(const QDomElement& element);
QDomElement firstChild(const QDomNode& parent, const QString& local);
QList<QDomElement> childElements(const QDomNode& parent, const QString& local);
/// Parses a part, keeping whitespace-only text and refusing document type declarations.
bool parseXml(const QByteArray& data, QDomDocument& doc, QString& error);

// Relationships between parts.
/// The relationship id of an element (r:id, whatever the prefix).
QString relationshipIdOf(const QDomElement& element);
/// The part a relationship target names, seen from `baseDir`; empty when it leaves the package.
QString resolveTarget(const QString& baseDir, const QString& target);
/// The folder of a part ("xl" for "xl/workbook.xml").
QString dirOf(const QString& part);
/// The relationships part of a part ("xl/_rels/workbook.xml.rels" for "xl/workbook.xml").
QString relsOf(const QString& part);

/// A part parsed into a document; `dirty` ones are written back on save.
struct XmlPart
{
    QDomDocument doc;
    bool dirty = false;
    bool isNew = false; ///< added since the file was read: not yet in the archive
};

struct Relationship
{
    QString id;
    QString type;
    QString target; ///< resolved part name; empty for an external target
};

struct SheetEntry
{
    QString name;
    QString part; ///< empty for a chart or dialog sheet
};

/// Where the workbook's parts are, as its relationships say.
struct WorkbookLayout
{
    bool date1904 = false; ///< dates count from 1 January 1904
    QString workbookDir;
    QString workbookRels;
    QString stylesPart;
    QString sharedStringsPart;
    QString calcChainPart;
    QList<SheetEntry> sheets;
    /// A formula was overwritten: the calculation chain goes at the next save.
    bool dropCalcChain = false;
};

/// The parts of an open workbook package: each parsed once, when first needed, and kept with
/// its changes until they are saved.
class PackageParts
{
public:
    explicit PackageParts(WorkbookError& error);

    /// Opens the archive held in `bytes`; the parsed parts are kept (see `ZipPackage::open`).
    bool openArchive(const QByteArray& bytes, int& code) { return m_archive.open(bytes, code); }
    bool isOpen() const { return m_archive.isOpen(); }
    /// Drops the archive, every part and the path.
    void close();
    ZipPackage& archive() { return m_archive; }

    /// The workbook file's path, for messages.
    const QString& path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }

    bool contains(const QString& name) const { return m_archive.contains(name); }
    /// `dir`/`stem`.xml, or with the first number that makes it a name no part has.
    QString freePartName(const QString& dir, const QString& stem) const;

    /// The parsed part, loaded once; `part` points into the parts kept here.
    WorkbookStatus load(const QString& name, XmlPart*& part);
    /// The part if it is loaded, else null.
    XmlPart* loaded(const QString& name);
    /// Marks a part changed, so that save writes it back.
    void markDirty(const QString& name) { m_parts[name].dirty = true; }
    /// Drops a loaded part (its changes too); it is read again when next needed.
    void forget(const QString& name) { m_parts.erase(name); }

    WorkbookStatus readRelationships(const QString& relsPart, const QString& baseDir, QList<Relationship>& result);
    /// Finds the workbook part, its date system, its worksheets and its other parts.
    WorkbookStatus readLayout(WorkbookLayout& layout);

    /// Adds a new part `name` holding `doc`, related from `relsPart` with type `relType` and
    /// entered in the content types as `contentType`.
    WorkbookStatus addPart(const QString& name, const QDomDocument& doc, const QString& relsPart,
                           const QString& baseDir, const QString& relType, const QString& contentType);
    /// Takes the relationships of a type ending in `relTypeSuffix` to part `name` out of
    /// `relsPart`, and `name` out of the content types. The archive entry stays until saved.
    WorkbookStatus unlinkPart(const QString& relsPart, const QString& baseDir, const QString& relTypeSuffix,
                              const QString& name);

    bool hasChanges() const;
    /// Stages every changed part in the archive; on failure `reason` says why.
    bool stageChanges(QString& reason);
    /// After a save: the staged parts are now the file's.
    void markSaved();

private:
    WorkbookStatus findWorkbookPart(QString& workbookPart);
    void readSheets(const QDomElement& workbook, const QList<Relationship>& rels, WorkbookLayout& layout);

    WorkbookError& m_error;
    ZipPackage m_archive;
    QString m_path;
    std::map<QString, XmlPart> m_parts;
};

} // namespace kelvane::platform::xlsx
