#include "ModeSelectGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kelvane::mainwindow {

ModeSelectGroup::ModeSelectGroup(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent)
    , m_group(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(items.at(i), this);
        radio->setObjectName(QStringLiteral("ModeSelectItem%1").arg(i));
        m_group->addButton(radio, i);
        m_buttons.append(radio);
        layout->addWidget(radio);
    }
    // Only the "checked" half of a change is looked at: when the selection moves, the old
    // button's "unchecked" arrives first and would report a transient -1.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            reportIfChanged();
    });
}

int ModeSelectGroup::itemIndex() const
{
    return m_group->checkedId();
}

QRadioButton* ModeSelectGroup::button(int index) const
{
    return index >= 0 && index < count() ? m_buttons.at(index) : nullptr;
}

void ModeSelectGroup::setItemIndex(int index)
{
    if (index >= 0 && index < count()) {
        // Checking an already checked button emits nothing, which is what we want.
        m_buttons.at(index)->setChecked(true);
    } else if (QAbstractButton* checked = m_group->checkedButton()) {
        // An exclusive group refuses to uncheck its last button.
        m_group->setExclusive(false);
        checked->setChecked(false);
        m_group->setExclusive(true);
    }
    // Clearing emits no "checked", so it is reported here.
    reportIfChanged();
}

void ModeSelectGroup::reportIfChanged()
{
    const int current = itemIndex();
    if (current == m_lastReported)
        return;
    m_lastReported = current;
    emit itemIndexChanged(current);
}

} // namespace kelvane::mainwindow
