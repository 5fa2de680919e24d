/*
 * Words a device failure: Qt's text, or the C library's for a non-zero saved errno when Qt's says
 * nothing specific.
 */
#include "ReplaceFile.h"

#include <cstring>

namespace kelvane::platform {

QString WriteErrorText(const QIODevice& device, int savedErrno)
{
    const QString qtText = device.errorString();
    if (savedErrno != 0 && (qtText.isEmpty() || qtText == QLatin1String("Unknown error")))
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    return qtText;
}

} // namespace kelvane::platform
