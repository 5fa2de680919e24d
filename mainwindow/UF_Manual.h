#pragma once

#include <QIcon>
#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTextBrowser;

namespace kelvane::mainwindow {

/// Where the user manual that ships inside the program is: a Markdown page among the
/// program's resources, so it always matches the program and needs no network.
QUrl ManualSource();

/// The program's icon in every size it ships (for the windows' title bars and task bars).
QIcon ProgramIcon();

/// The anchor a heading gets, as Markdown renderers make it: lower case, punctuation dropped,
/// blanks as hyphens ("9. The maintenance (Debug) menu" -> "9-the-maintenance-debug-menu").
QString HeadingAnchor(const QString& heading);

/// The offline manual, shown by Help > "Online documentation" when no address for the
/// documentation is set in the settings file. One window for the run, shown again on request.
/// The contents link to their sections, Ctrl+F finds text (`FindEdit`; Enter for the next
/// place, Shift+Enter for the one before, Esc closes it) and pictures shrink to the window's width.
class TManualForm : public QWidget
{
    Q_OBJECT

public:
    explicit TManualForm(QWidget* parent = nullptr);

    /// Loads the manual (once) and brings the window to the front.
    void showManual();

    QTextBrowser* browser() const { return ManualBrowser; }

    /// Opens the find bar with its text selected.
    void showFind();
    /// Finds the find bar's text after the cursor (`backward`: before it), from the other end
    /// when it is not found on the way; false when the manual does not hold it.
    bool findNext(bool backward = false);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void prepareDocument();
    void followLink(const QUrl& url);
    void fitPictures();

    QTextBrowser* ManualBrowser = nullptr;
    QWidget* FindBar = nullptr;
    QLineEdit* FindEdit = nullptr;
    QLabel* FindStatus = nullptr;
    int m_fittedWidth = -1;
};

} // namespace kelvane::mainwindow
