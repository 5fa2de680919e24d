#pragma once

#include <QString>

#include "Workbook.h"

namespace kelvane::platform::xlsx {

/// What the last failed workbook operation ran into. The parts of an open workbook share one,
/// so that a failure deep in a part reaches `Workbook::errorString()` as it was worded there.
class WorkbookError
{
public:
    /// Records `status` with its detail (file, part, sheet, cell) and returns it.
    WorkbookStatus fail(WorkbookStatus status, const QString& detail)
    {
        m_text = WorkbookStatusText(status);
        if (!detail.isEmpty())
            m_text += QStringLiteral(": ") + detail;
        return status;
    }

    const QString& text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }

private:
    QString m_text;
};

} // namespace kelvane::platform::xlsx
