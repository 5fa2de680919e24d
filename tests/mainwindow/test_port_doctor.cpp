// Help > "Check serial ports...": the port check's report in a window of its own, beside a
// running program, and gone with it.
#include <QAction>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "MainWindowFixture.h"
#include "UF_PortDoctor.h"

namespace kelvane::mainwindow::testing {
namespace {

class PortDoctorTest : public MainWindowFixture
{
protected:
    QPointer<dialogs::TPortDoctorForm> openCheck()
    {
        auto* item = control<QAction>(QStringLiteral("MenuItem_CheckPorts"));
        if (!item)
            return {};
        item->trigger();
        return form().findChild<dialogs::TPortDoctorForm*>(QStringLiteral("PortDoctorDialog"));
    }
};

TEST_F(PortDoctorTest, HelpMenuShowsTheReportOfEveryPortAndTheChosenOne)
{
    createWindow();
    auto* item = control<QAction>(QStringLiteral("MenuItem_CheckPorts"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Check serial ports..."));
    EXPECT_TRUE(control<QMenu>(QStringLiteral("MenuItem_Help"))->actions().contains(item));
    EXPECT_TRUE(item->isVisible());
    EXPECT_TRUE(item->isEnabled());

    const QPointer<dialogs::TPortDoctorForm> dialog = openCheck();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    // It talks to no logger: the main window goes on working beside it.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Check serial ports"));
    const QString text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("ReportText"))->toPlainText();
    EXPECT_EQ(text, dialog->reportText());
#ifdef Q_OS_WIN
    // The check reads what Linux tells of its ports; elsewhere the report says so.
    EXPECT_TRUE(text.contains(QStringLiteral("The serial-port check knows Linux only."))) << text.toStdString();
#else
    // The simulator in this process serves the chosen pseudo-terminal from ExtraPorts.
    const QString device = QFileInfo(simPort).canonicalFilePath();
    EXPECT_TRUE(text.contains(QStringLiteral("%1: pseudo-terminal\n  ok       %1 exists.\n").arg(device)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("This program has %1 open").arg(device))) << text.toStdString();
#endif
    EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("VerdictLabel"))->text().isEmpty());

    QGuiApplication::clipboard()->clear();
    dialog->findChild<QPushButton*>(QStringLiteral("CopyButton"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

    dialog->findChild<QPushButton*>(QStringLiteral("CloseButton"))->click();
    EXPECT_FALSE(dialog->isVisible());
    // Asked for again: the same window, checked afresh.
    EXPECT_EQ(openCheck(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PortDoctorTest, GoesAwayWithTheProgram)
{
    createWindow();
    const QPointer<dialogs::TPortDoctorForm> dialog = openCheck();
    ASSERT_FALSE(dialog.isNull());
    ASSERT_TRUE(dialog->isVisible());
    closeWindow();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(boxes.empty());
}

} // namespace
} // namespace kelvane::mainwindow::testing
