#pragma once

#include <QByteArray>
#include <QString>

namespace kelvane::platform {

/// Replaces the whole content of the existing file `path` with `data`, the way a shared file
/// must be replaced: a symbolic link is followed and the file it names is replaced (the link
/// stays a link), and the file keeps its owner, group and permissions.
///
/// The new content goes to a temporary file in the real file's folder, which gets the old
/// file's mode, owner and group and is then renamed over it, so a failure leaves the old
/// content in place. Where that cannot keep the owner or group (a shared file of another
/// user) or the folder takes no new files, the file is rewritten in place instead, which keeps
/// everything about the file but is not atomic.
///
/// Returns false with the reason in `error` (naming the file) when the file could not be
/// replaced.
[[nodiscard]] bool ReplaceFileContents(const QString& path, const QByteArray& data, QString* error = nullptr);

} // namespace kelvane::platform
