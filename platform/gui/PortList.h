#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

namespace kelvane::platform {

/// Refills a port drop-down list: entries in text order ("COM10" before "COM3"), the entry
/// equal to `preferred` (exact case) selected when present, otherwise no selection and the
/// list shows "Select port" (its current text then reads as empty).
void FillComPortList(QComboBox& list, const QStringList& ports, const QString& preferred);

} // namespace kelvane::platform
