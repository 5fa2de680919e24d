/*
 * Non-modal window that runs a check function supplied by its creator and shows the outcome as a
 * one-line verdict above a full text report. Opening it through showReport and pressing "Check
 * again" take the same path, so both replace verdict and report together. The check is called
 * directly from the click handler, so the window does not respond until it returns. Copy works
 * from the displayed text and runs no new check.
 */
#include "UF_PortDoctor.h"

#include <utility>

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvane::dialogs {

TPortDoctorForm::TPortDoctorForm(CheckFn check, QWidget* parent)
    : QDialog(parent)
    , m_check(std::move(check))
{
    setObjectName(QStringLiteral("PortDoctorDialog"));
    setWindowTitle(QStringLiteral("Check serial ports"));
    setModal(false);

    VerdictLabel = new QLabel(this);
    VerdictLabel->setObjectName(QStringLiteral("VerdictLabel"));
    VerdictLabel->setWordWrap(true);

    ReportText = new QPlainTextEdit(this);
    ReportText->setObjectName(QStringLiteral("ReportText"));
    ReportText->setReadOnly(true);
    ReportText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ReportText->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    CheckAgainButton = new QPushButton(QStringLiteral("Check again"), this);
    CheckAgainButton->setObjectName(QStringLiteral("CheckAgainButton"));
    // With auto-default off here and on Copy, Enter on either button goes to the default button,
    // Close, instead of pressing the focused one.
    CheckAgainButton->setAutoDefault(false);
    CopyButton = new QPushButton(QStringLiteral("Copy"), this);
    CopyButton->setObjectName(QStringLiteral("CopyButton"));
    CopyButton->setAutoDefault(false);
    CopyButton->setToolTip(QStringLiteral("Copies the report to the clipboard"));
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CheckAgainButton);
    buttons->addStretch(1);
    buttons->addWidget(CopyButton);
    buttons->addWidget(CloseButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(VerdictLabel);
    layout->addWidget(ReportText, 1);
    layout->addLayout(buttons);

    connect(CheckAgainButton, &QPushButton::clicked, this, &TPortDoctorForm::CheckAgainButtonClick);
    connect(CopyButton, &QPushButton::clicked, this, &TPortDoctorForm::CopyButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);

    // The report keeps within 80 columns: wide enough for them at the usual font, and well
    // inside a small screen.
    resize(680, 520);
}

void TPortDoctorForm::showReport()
{
    // The check runs before show(), so a first opening never appears with an empty report.
    CheckAgainButtonClick();
    show();
    // show() alone does nothing for a window that is already visible but covered; raising and
    // activating bring it forward.
    raise();
    activateWindow();
}

void TPortDoctorForm::CheckAgainButtonClick()
{
    // Without a check function, a default-constructed report is used rather than calling an empty
    // one.
    const platform::DoctorReport report = m_check ? m_check() : platform::DoctorReport{};
    const int problems = report.count(platform::FindingSeverity::Problem);
    const int warnings = report.count(platform::FindingSeverity::Warning);
    // Problems outrank warnings: 2 problems and 3 warnings give the first text, 0 and 1 the
    // second, 0 and 0 the last.
    VerdictLabel->setText(problems > 0
                              ? QStringLiteral("Something stands in the way: see the problems below and what to do.")
                          : warnings > 0 ? QStringLiteral("Nothing stands in the way; see the warnings below.")
                                         : QStringLiteral("Nothing stands in the way."));
    ReportText->setPlainText(platform::DoctorReportText(report));
}

void TPortDoctorForm::CopyButtonClick()
{
    // Takes what is on screen, so the clipboard matches the report the user is reading even if the
    // ports have changed since.
    QGuiApplication::clipboard()->setText(reportText());
}

QString TPortDoctorForm::reportText() const
{
    return ReportText->toPlainText();
}

} // namespace kelvane::dialogs
