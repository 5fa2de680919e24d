#pragma once

#include <functional>

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace kelvane::mainwindow {

/// A file-name line edit with a browse button that opens a file-selection dialog.
///
/// `editingFinished` is emitted when the user leaves the field or presses Enter;
/// `fileNameAccepted` when a name was chosen in the browse dialog (the field already shows it).
class FileNameEdit : public QWidget
{
    Q_OBJECT

public:
    /// Returns the chosen name, or an empty string when the dialog was cancelled.
    using Chooser = std::function<QString(QWidget* parent, const QString& current)>;

    explicit FileNameEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void setPlaceholderText(const QString& text);

    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* browseButton() const { return m_browse; }

    /// Replaces the browse dialog (tests); an empty chooser restores the real dialog.
    void setChooser(Chooser chooser);

    /// What the browse button does: ask for a name and, when one is chosen, take it.
    void browse();

signals:
    void editingFinished();
    void fileNameAccepted(const QString& fileName);

private:
    QLineEdit* m_edit = nullptr;
    QToolButton* m_browse = nullptr;
    Chooser m_chooser;
};

} // namespace kelvane::mainwindow
