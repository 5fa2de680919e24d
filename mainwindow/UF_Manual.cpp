/*
 * Shows the manual built into the program in a window of its own, with a find bar below the text.
 * The first showManual loads the Markdown page, then prepareDocument gives the headings their
 * anchors and has fitPictures scale the pictures; later calls only bring the window forward. Links
 * go through followLink, which relies on those anchors. The event filter refits pictures when the
 * viewport changes size and routes the find keys to showFind and findNext. The text cursor of the
 * browser is the search position that typing, Enter and Shift+Enter share.
 */
#include "UF_Manual.h"

#include <algorithm>

#include <QAction>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvane::mainwindow {

namespace {

/// The natural size of a picture the document holds, empty when it has none.
QSize pictureSize(QTextDocument& document, const QString& name)
{
    // The resource may arrive as a decoded picture or as raw file bytes, so each form is tried in
    // turn. Bytes that cannot be decoded give an empty size too, and fitPictures skips such a
    // picture.
    const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(name));
    if (resource.canConvert<QImage>())
        return resource.value<QImage>().size();
    if (resource.canConvert<QPixmap>())
        return resource.value<QPixmap>().size();
    if (resource.canConvert<QByteArray>())
        return QImage::fromData(resource.toByteArray()).size();
    return {};
}

} // namespace

QUrl ManualSource()
{
    return QUrl(QStringLiteral("qrc:/doc/manual.md"));
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/kelvane-%1.png").arg(size), QSize(size, size));
    return icon;
}

// Letters are lowered, spaces become hyphens and other punctuation is dropped without closing the
// gap: "Export CSV..." gives "export-csv", and "Time & date" gives "time--date" with two hyphens.
// A link in the manual must spell its fragment the same way.
QString HeadingAnchor(const QString& heading)
{
    QString anchor;
    for (const QChar c : heading.trimmed().toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            anchor += c;
        else if (c == QLatin1Char(' '))
            anchor += QLatin1Char('-');
    }
    return anchor;
}

TManualForm::TManualForm(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("ManualForm"));
    setWindowTitle(QStringLiteral("Kelvane manual"));
    resize(880, 760);

    ManualBrowser = new QTextBrowser(this);
    ManualBrowser->setObjectName(QStringLiteral("ManualBrowser"));
    // Links inside the manual move within it (without reading the page again, which would
    // lose the anchors given to the headings); web addresses go to the user's browser.
    ManualBrowser->setOpenLinks(false);
    connect(ManualBrowser, &QTextBrowser::anchorClicked, this, &TManualForm::followLink);
    ManualBrowser->installEventFilter(this);
    // Both need the filter: key presses reach the browser itself, while the resize that matters
    // for the pictures is that of its viewport.
    ManualBrowser->viewport()->installEventFilter(this);

    FindBar = new QWidget(this);
    FindBar->setObjectName(QStringLiteral("FindBar"));
    FindEdit = new QLineEdit(FindBar);
    FindEdit->setObjectName(QStringLiteral("FindEdit"));
    FindEdit->setPlaceholderText(QStringLiteral("Find in the manual"));
    FindEdit->setClearButtonEnabled(true);
    FindEdit->installEventFilter(this);
    FindStatus = new QLabel(FindBar);
    FindStatus->setObjectName(QStringLiteral("FindStatus"));
    auto* close = new QToolButton(FindBar);
    close->setText(QStringLiteral("\u00D7"));
    close->setToolTip(QStringLiteral("Close the find bar (Esc)"));
    auto* findLayout = new QHBoxLayout(FindBar);
    findLayout->setContentsMargins(6, 3, 6, 3);
    findLayout->addWidget(new QLabel(QStringLiteral("Find:"), FindBar));
    findLayout->addWidget(FindEdit, 1);
    findLayout->addWidget(FindStatus);
    findLayout->addWidget(close);
    FindBar->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ManualBrowser, 1);
    layout->addWidget(FindBar);

    auto* find = new QAction(this);
    find->setObjectName(QStringLiteral("FindAction"));
    find->setShortcuts(QKeySequence::Find);
    // The shortcut answers only while this window or one of its children has the focus.
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(find);
    connect(find, &QAction::triggered, this, &TManualForm::showFind);
    connect(FindEdit, &QLineEdit::returnPressed, this, [this] { findNext(false); });
    connect(FindEdit, &QLineEdit::textEdited, this, [this] {
        // Typing searches from where the last match began, so the match grows in place.
        QTextCursor cursor = ManualBrowser->textCursor();
        // Setting the position drops the selection. With "lo" matched at 120 to 122, adding "g"
        // searches from 120 again, so "log" at that place is found instead of skipped.
        cursor.setPosition(cursor.selectionStart());
        ManualBrowser->setTextCursor(cursor);
        findNext(false);
    });
    connect(close, &QToolButton::clicked, this, [this] {
        FindBar->hide();
        ManualBrowser->setFocus();
    });
}

void TManualForm::showManual()
{
    if (ManualBrowser->source().isEmpty()) {
        // The page's file name tells QTextBrowser to read it as Markdown; its pictures are
        // resolved beside it among the resources.
        ManualBrowser->setSource(ManualSource(), QTextDocument::MarkdownResource);
        prepareDocument();
    }
    // The pictures were fitted to the width before showing; if the viewport gets another width
    // now, its resize event fits them again.
    show();
    raise();
    activateWindow();
}

void TManualForm::prepareDocument()
{
    // Qt's Markdown reader gives headings no anchors; the contents link to them by the names
    // that Markdown renderers give, so the same links work here and on the web.
    QTextDocument* document = ManualBrowser->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // A heading without text would get an empty anchor name, so it is passed over like
        // ordinary text.
        if (block.blockFormat().headingLevel() == 0 || block.text().trimmed().isEmpty())
            continue;
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat anchor;
        anchor.setAnchor(true);
        anchor.setAnchorNames({HeadingAnchor(block.text())});
        // Merging adds the anchor properties and keeps the heading's own size and weight.
        cursor.mergeCharFormat(anchor);
    }
    document->setModified(false);
    // The available width is at least 64, so -1 never matches it and the next call is sure to run
    // for the new document.
    m_fittedWidth = -1;
    fitPictures();
}

void TManualForm::fitPictures()
{
    QTextDocument* document = ManualBrowser->document();
    // With a viewport of 880 and a margin of 4, 880 - 8 - 4 leaves 868. The floor of 64 keeps the
    // width positive in a very narrow window.
    const int available = std::max(64, ManualBrowser->viewport()->width()
                                           - 2 * static_cast<int>(document->documentMargin()) - 4);
    if (available == m_fittedWidth)
        return;
    // Stored before the formats change, so a resize event raised by the new layout at the same
    // width returns at once.
    m_fittedWidth = available;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const QSize natural = pictureSize(*document, image.name());
            // This also keeps a zero width out of the division below.
            if (natural.isEmpty())
                continue;
            // Never wider than the window, never larger than the picture itself.
            const double width = std::min<double>(natural.width(), available);
            image.setWidth(width);
            // The height follows the width to keep the proportions: 1200 x 600 with 868 available
            // becomes 868 x 434, while 400 x 300 stays as it is.
            image.setHeight(width * natural.height() / natural.width());
            QTextCursor cursor(document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }
}

void TManualForm::followLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        QDesktopServices::openUrl(url);
        return;
    }
    // A link within the page has no web scheme and arrives here. The fragment is decoded because
    // anchors hold plain letters, so "%C3%BC" has to become "ü" to match. Without a fragment
    // nothing happens.
    if (url.hasFragment())
        ManualBrowser->scrollToAnchor(url.fragment(QUrl::FullyDecoded));
}

void TManualForm::showFind()
{
    FindBar->show();
    FindEdit->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old text lets the next typed character replace it.
    FindEdit->selectAll();
}

bool TManualForm::findNext(bool backward)
{
    const QString text = FindEdit->text();
    if (text.isEmpty()) {
        FindStatus->clear();
        return false;
    }
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // A match becomes the browser's selection, so the next call goes on from there. No case flag
    // is set, so upper and lower case match alike.
    bool found = ManualBrowser->find(text, flags);
    if (!found) {
        // Round again from the other end.
        QTextCursor cursor = ManualBrowser->textCursor();
        cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        ManualBrowser->setTextCursor(cursor);
        // If this fails as well, the cursor stays at the end of the document it was moved to, with
        // nothing selected.
        found = ManualBrowser->find(text, flags);
    }
    FindStatus->setText(found ? QString() : QStringLiteral("Not found"));
    return found;
}

bool TManualForm::eventFilter(QObject* watched, QEvent* event)
{
    // The event is not consumed, so the viewport still handles its own resize.
    if (watched == ManualBrowser->viewport() && event->type() == QEvent::Resize)
        fitPictures();
    if (watched == ManualBrowser && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Find)) {
        showFind();
        return true;
    }
    if (watched == FindEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            FindBar->hide();
            ManualBrowser->setFocus();
            return true;
        }
        // Plain Enter is left to returnPressed, which searches forward. Consuming the key here
        // keeps Shift+Enter from setting off that forward search too.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() & Qt::ShiftModifier) {
            findNext(true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kelvane::mainwindow
