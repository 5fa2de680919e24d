// The port-check window over a report made from fixtures: the verdict, the report as the
// command-line tool prints it, "Check again" and "Copy".
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "UF_PortDoctor.h"

namespace kelvane::dialogs {
namespace {

// Each call builds an equal report from scratch: one port that exists, with a single finding whose
// severity is the caller's. The form's copy and the test's expected text can therefore come from
// separate calls.
platform::DoctorReport reportWith(platform::FindingSeverity severity)
{
    platform::PortCheck port;
    port.port = QStringLiteral("ttyUSB0");
    port.device = QStringLiteral("/dev/ttyUSB0");
    port.exists = true;
    port.findings << platform::DoctorFinding{QStringLiteral("latency"), severity, QStringLiteral("Something found."),
                                             QStringLiteral("What it is."), QStringLiteral("What helps.")};
    platform::DoctorReport report;
    report.ports << port;
    return report;
}

TEST(PortDoctorForm, ShowsTheVerdictAndTheReportAndChecksAgainOnRequest)
{
    // One case per severity. The report holds a single finding, so that finding alone decides the
    // verdict.
    const struct
    {
        platform::FindingSeverity severity;
        const char* verdict;
    } cases[] = {
        {platform::FindingSeverity::Ok, "Nothing stands in the way."},
        {platform::FindingSeverity::Warning, "Nothing stands in the way; see the warnings below."},
        {platform::FindingSeverity::Problem, "Something stands in the way: see the problems below and what to do."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        int checks = 0;
        // The form gets its report through this callback, so the counter shows how often a check
        // really ran.
        TPortDoctorForm form([&] {
            ++checks;
            return reportWith(c.severity);
        });
        // One check after this call also means that constructing the form and showing the report
        // do not check twice.
        form.showReport();
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("VerdictLabel"))->text(), QLatin1String(c.verdict));
        const QString expected = platform::DoctorReportText(reportWith(c.severity));
        EXPECT_EQ(form.findChild<QPlainTextEdit*>(QStringLiteral("ReportText"))->toPlainText(), expected);

        form.findChild<QPushButton*>(QStringLiteral("CheckAgainButton"))->click();
        EXPECT_EQ(checks, 2);

        // Emptied first, so the text found afterwards must come from this press and not from the
        // previous case.
        QGuiApplication::clipboard()->clear();
        form.findChild<QPushButton*>(QStringLiteral("CopyButton"))->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    }
}

} // namespace
} // namespace kelvane::dialogs
