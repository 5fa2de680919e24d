#pragma once

#include <functional>

#include <QDialog>

#include "PortDoctor.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kelvane::dialogs {

/// Help > "Check serial ports...": the port check's report as the command-line tool prints it,
/// with "Copy" for a support request. Not modal: it talks to no logger and must not hold up a
/// download the main window lets events through for. The check runs on "Check again" and when
/// the window asks (showReport); it reads files only, so the GUI thread is not held for long.
class TPortDoctorForm : public QDialog
{
    Q_OBJECT

public:
    using CheckFn = std::function<platform::DoctorReport()>;

    /// `check` makes the report (tests give one over fixture trees).
    explicit TPortDoctorForm(CheckFn check, QWidget* parent = nullptr);

    /// Checks again and brings the window to the front.
    void showReport();
    /// Checks again and shows the new report.
    void CheckAgainButtonClick();
    /// Puts the report on the clipboard.
    void CopyButtonClick();

    QString reportText() const;

private:
    CheckFn m_check;
    QLabel* VerdictLabel = nullptr;
    QPlainTextEdit* ReportText = nullptr;
    QPushButton* CheckAgainButton = nullptr;
    QPushButton* CopyButton = nullptr;
    QPushButton* CloseButton = nullptr;
};

} // namespace kelvane::dialogs
