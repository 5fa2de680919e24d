#pragma once

#include <QByteArray>
#include <QString>

namespace Brevix_API {

/// Fixed point with `decimals` decimals and ".", right-aligned in at least `width` characters.
/// A value that rounds to zero is written without a minus sign.
QString FormatFixed(double value, int decimals, int width);
/// The same text appended to `out`, without building strings on the way: for the millions of
/// lines of a long recording.
void AppendFixed(QByteArray& out, double value, int decimals, int width);

} // namespace Brevix_API
