#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace kelvane::mainwindow {

/// A titled group of radio buttons in one column, at most one selected.
///
/// `itemIndexChanged` is emitted whenever the selected index becomes different from the one
/// last reported, whether the user clicked an item or the program called `setItemIndex`;
/// selecting the item that is already selected emits nothing. A slot may call `setItemIndex`
/// again: the nested change is reported at once, inside the running slot.
class ModeSelectGroup : public QGroupBox
{
    Q_OBJECT

public:
    ModeSelectGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr);

    /// The selected item, -1 when none is.
    int itemIndex() const;
    /// Selects item `index`; -1 (or any index outside the items) clears the selection.
    void setItemIndex(int index);

    int count() const { return static_cast<int>(m_buttons.size()); }
    QRadioButton* button(int index) const;

signals:
    void itemIndexChanged(int index);

private:
    void reportIfChanged();

    QButtonGroup* m_group = nullptr;
    QList<QRadioButton*> m_buttons;
    int m_lastReported = -1;
};

} // namespace kelvane::mainwindow
