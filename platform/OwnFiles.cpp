/*
 * Tells whether a file name chosen for some use is really one of the program's own files. Both
 * sides are resolved to full paths before they are compared, so a link or a relative name is
 * recognised as well.
 */
#include "OwnFiles.h"

#include <QDir>
#include <QFileInfo>

namespace kelvane::platform {

namespace {

bool samePath(const QString& a, const QString& b)
{
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

} // namespace

QString ResolvedFilePath(const QString& name)
{
    const QFileInfo info(name);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // A file that does not exist yet has no canonical path, so only its folder's links are
    // resolved.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return QDir::cleanPath((folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName());
}

QString OwnFileRefusal(const QString& name, const QStringList& ownFiles)
{
    if (name.isEmpty())
        return {};
    const QString target = ResolvedFilePath(name);
    for (const QString& own : ownFiles) {
        if (!own.isEmpty() && samePath(target, ResolvedFilePath(own)))
            return QStringLiteral("\"%1\" is one of the program's own files").arg(QFileInfo(own).fileName());
    }
    // An empty text means no objection.
    return {};
}

} // namespace kelvane::platform
