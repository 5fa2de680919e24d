/*
 * Joins a line edit and a browse button into one file-name field. Typing ends in editingFinished,
 * passed on from the edit, while the button runs browse(), which asks the chooser or the file
 * dialog and emits fileNameAccepted. setText() emits neither signal.
 */
#include "FileNameEdit.h"

#include <utility>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace kelvane::mainwindow {

namespace {
QString chooseWithDialog(QWidget* parent, const QString& current)
{
    // The dialog asks its usual question before a file that exists is chosen; the download
    // does not ask again for the name answered here.
    return QFileDialog::getSaveFileName(parent, QObject::tr("Output file"), current,
                                        QObject::tr("Text files (*.txt);;All files (*)"));
}
} // namespace

FileNameEdit::FileNameEdit(QWidget* parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
    , m_browse(new QToolButton(this))
{
    m_edit->setObjectName(QStringLiteral("FileNameLineEdit"));
    m_browse->setObjectName(QStringLiteral("FileNameBrowseButton"));
    m_browse->setText(QStringLiteral("..."));
    // Focus given to this widget goes to the edit, so a form can treat the pair as one field.
    setFocusProxy(m_edit);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_browse);

    connect(m_edit, &QLineEdit::editingFinished, this, &FileNameEdit::editingFinished);
    connect(m_browse, &QToolButton::clicked, this, &FileNameEdit::browse);
}

QString FileNameEdit::text() const
{
    return m_edit->text();
}

void FileNameEdit::setText(const QString& text)
{
    m_edit->setText(text);
}

void FileNameEdit::setPlaceholderText(const QString& text)
{
    m_edit->setPlaceholderText(text);
}

void FileNameEdit::setChooser(Chooser chooser)
{
    m_chooser = std::move(chooser);
}

void FileNameEdit::browse()
{
    const QString chosen = m_chooser ? m_chooser(this, text()) : chooseWithDialog(this, text());
    // A cancelled choice leaves the typed text alone and emits nothing.
    if (chosen.isEmpty())
        return;
    // Set before the signal, so that a slot calling text() already gets the new name.
    m_edit->setText(chosen);
    emit fileNameAccepted(chosen);
}

} // namespace kelvane::mainwindow
