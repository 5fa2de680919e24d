#pragma once

#include <QString>
#include <QStringList>

namespace kelvane::platform {

/// `name` as the system resolves it: absolute, through symbolic links, for a file that does
/// not exist yet through its folder's.
QString ResolvedFilePath(const QString& name);

/// Why no output may be written to `name`: empty unless it is one of `ownFiles` (the settings
/// file, the session log), however the name reaches it (relative, through a link); otherwise
/// "\"LogFile.txt\" is one of the program's own files".
QString OwnFileRefusal(const QString& name, const QStringList& ownFiles);

} // namespace kelvane::platform
