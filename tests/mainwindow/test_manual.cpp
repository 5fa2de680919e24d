// The manual inside the program: contents that lead to their sections, Ctrl+F, and pictures
// that fit the window.
#include <algorithm>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include <gtest/gtest.h>

#include "UF_Manual.h"

namespace kelvane::mainwindow {
namespace {

// Drives the built-in manual in a real TManualForm and checks heading anchors, contents links,
// text search and picture sizes. The tests that need a window build their own form and call
// showManual() before they read the browser's document. This helper walks the blocks and fragments
// of a document and gathers the anchor names held in their character formats. The contents test
// holds the link targets found in the Markdown source against that set, then clicks one link to
// see the page move.
QSet<QString> anchorsOf(QTextDocument& document)
{
    QSet<QString> names;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            for (const QString& name : it.fragment().charFormat().anchorNames())
                names.insert(name);
        }
    }
    return names;
}

TEST(Manual, HeadingAnchorsAreThoseOfMarkdownRenderers)
{
    // The second heading shows the rules at work: full stop and parentheses drop out, letters
    // become lower case, digits stay and each blank turns into a hyphen.
    const struct
    {
        const char* heading;
        const char* anchor;
    } cases[] = {
        {"1. Getting started with the simulator", "1-getting-started-with-the-simulator"},
        {"9. The maintenance (Debug) menu", "9-the-maintenance-debug-menu"},
        {"14. Help and About", "14-help-and-about"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeadingAnchor(QString::fromUtf8(c.heading)).toStdString(), c.anchor);
}

TEST(Manual, ContentsLeadToTheirSections)
{
    QFile source(QStringLiteral(":/doc/manual.md"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(source.readAll());
    // The first section() keeps what follows the Contents heading, the second cuts at the next
    // heading of that level, so links further down the manual are not counted.
    const QString contents = text.section(QStringLiteral("## Contents"), 1).section(QStringLiteral("\n## "), 0, 0);
    QStringList targets;
    // Captures what stands between "](#" and the closing parenthesis: a link ending in
    // "](#14-help-and-about)" yields "14-help-and-about".
    const QRegularExpression link(QStringLiteral("\\]\\(#([^)]+)\\)"));
    for (auto it = link.globalMatch(contents); it.hasNext();)
        targets << it.next().captured(1);
    ASSERT_GE(targets.size(), 14) << "every section is linked from the contents";

    TManualForm form;
    form.resize(700, 500);
    form.showManual();
    const QSet<QString> anchors = anchorsOf(*form.browser()->document());
    for (const QString& target : targets)
        EXPECT_TRUE(anchors.contains(target)) << target.toStdString();

    // Clicking the last entry of the contents moves to its section, within the page.
    QTextBrowser* browser = form.browser();
    QScrollBar* scroll = browser->verticalScrollBar();
    // Starting from the top makes a value above 0 after the click proof that the page moved.
    scroll->setValue(0);
    QCoreApplication::processEvents();
    // The search runs from the start of the document, so it meets the entry in the contents before
    // the section's own heading.
    QTextCursor entry = browser->document()->find(QStringLiteral("Help and About"));
    ASSERT_FALSE(entry.isNull());
    // Setting a position drops the selection; two characters in, the cursor's rectangle lies
    // within the link text and not on its edge.
    entry.setPosition(entry.selectionStart() + 2);
    const QPoint at = browser->cursorRect(entry).center();
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_GT(scroll->value(), 0);
    // The anchors are still there, so the click did not load another document.
    EXPECT_TRUE(anchorsOf(*browser->document()).contains(targets.first()));
}

TEST(Manual, CtrlFFindsTextAndGoesRound)
{
    TManualForm form;
    form.showManual();
    auto* find = form.findChild<QLineEdit*>(QStringLiteral("FindEdit"));
    ASSERT_NE(find, nullptr);
    EXPECT_FALSE(find->isVisible());
    QTest::keyClick(form.browser(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(find->isVisible());

    QTest::keyClicks(find, QStringLiteral("Calibration"));
    // No Enter has been pressed yet: the search follows the typing, and the whole word is already
    // selected.
    const int first = form.browser()->textCursor().selectionStart();
    EXPECT_EQ(form.browser()->textCursor().selectedText(), QStringLiteral("Calibration"));
    // Enter goes on to the next place; Shift+Enter back to the one before.
    QTest::keyClick(find, Qt::Key_Return);
    const int second = form.browser()->textCursor().selectionStart();
    EXPECT_GT(second, first);
    QTest::keyClick(find, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(form.browser()->textCursor().selectionStart(), first);

    // Text the manual does not hold says so.
    find->clear();
    QTest::keyClicks(find, QStringLiteral("no such words anywhere"));
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("FindStatus"))->text(), QStringLiteral("Not found"));
    QTest::keyClick(find, Qt::Key_Escape);
    EXPECT_FALSE(find->isVisible());
}

TEST(Manual, PicturesFitTheWindowsWidth)
{
    TManualForm form;
    // One form serves both widths, so the second pass also covers resizing a window that is
    // already shown.
    for (const int width : {420, 1400}) {
        SCOPED_TRACE(width);
        form.resize(width, 600);
        form.showManual();
        // The document is laid out anew once the window has its size.
        const auto widest = [&form] {
            // Stays 0 while no picture has a width, which the wait below takes as not laid out
            // yet.
            double most = 0;
            for (QTextBlock b = form.browser()->document()->begin(); b.isValid(); b = b.next())
                for (auto it = b.begin(); !it.atEnd(); ++it)
                    if (it.fragment().charFormat().isImageFormat())
                        most = std::max(most, it.fragment().charFormat().toImageFormat().width());
            return most;
        };
        QTRY_VERIFY_WITH_TIMEOUT(widest() > 0 && widest() <= form.browser()->viewport()->width(), 3000);
        // Read after the wait, because a scroll bar that comes with the new layout takes its width
        // from the viewport.
        const int available = form.browser()->viewport()->width();
        int pictures = 0;
        for (QTextBlock block = form.browser()->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isImageFormat())
                    continue;
                ++pictures;
                const QTextImageFormat image = format.toImageFormat();
                // A colon before the path of the resolved address makes a resource path that
                // QImage can load, which gives the picture's own size.
                const QImage natural(QLatin1Char(':') + ManualSource().resolved(QUrl(image.name())).path());
                ASSERT_GT(image.width(), 0.0);
                EXPECT_LE(image.width(), available);
                EXPECT_LE(image.width(), natural.width()) << "never larger than the picture";
                // The proportions must survive the scaling: a picture of 800 by 600 shown 400 wide
                // has to be about 300 high, 0.75 both ways.
                EXPECT_NEAR(image.height() / image.width(), double(natural.height()) / natural.width(), 0.01);
            }
        }
        // Without pictures the loop would check nothing and still pass.
        EXPECT_GT(pictures, 0);
    }
}

} // namespace
} // namespace kelvane::mainwindow
