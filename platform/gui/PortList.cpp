#include "PortList.h"

#include <QComboBox>
#include <QSignalBlocker>

#include "PortDiscovery.h"

namespace kelvane::platform {

void FillComPortList(QComboBox& list, const QStringList& ports, const QString& preferred)
{
    const PortListEntries fill = BuildPortList(ports, preferred);
    list.setPlaceholderText(QStringLiteral("Select port"));
    {
        // Only the final selection is news to anyone listening; the emptying in between is not.
        const QSignalBlocker quiet(&list);
        list.clear();
        list.addItems(fill.entries);
        list.setCurrentIndex(-1);
    }
    list.setCurrentIndex(fill.selected);
}

} // namespace kelvane::platform
