#pragma once

#include <QIcon>
#include <QUrl>
#include <QWidget>

class QTextBrowser;

namespace kelvane::mainwindow {

/// Where the user manual that ships inside the program is: a Markdown page among the
/// program's resources, so it always matches the program and needs no network.
QUrl ManualSource();

/// The program's icon in every size it ships (for the windows' title bars and task bars).
QIcon ProgramIcon();

/// The offline manual, shown by Help > "Online documentation" when no address for the
/// documentation is set in the settings file. One window for the run, shown again on request.
class TManualForm : public QWidget
{
    Q_OBJECT

public:
    explicit TManualForm(QWidget* parent = nullptr);

    /// Loads the manual (once) and brings the window to the front.
    void showManual();

    QTextBrowser* browser() const { return ManualBrowser; }

private:
    QTextBrowser* ManualBrowser = nullptr;
};

} // namespace kelvane::mainwindow
