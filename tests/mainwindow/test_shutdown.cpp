// Every way the program ends, and who may use the link meanwhile: quitting the application,
// a close that has to wait for a running operation however long it runs, the settings file
// that cannot be written, and controls that stay off while another operation talks to the logger.
#include <functional>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "Brevix_API.h"
#include "FileNameEdit.h"
#include "MainWindowFixture.h"
#include "ModeSelectGroup.h"
#include "Scenarios.h"
#include "UF_StatusMsg.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kelvane::mainwindow::testing {
namespace {

// Section of the settings file that holds the values kept per logger, here those of the simulated
// one.
const QString kDevice = QString::fromLatin1(sim::ScenarioDeviceId);
const QStringList kSecondaryWindows = {QStringLiteral("StatusMsgForm"), QStringLiteral("VBatChartForm"),
                                       QStringLiteral("TempChartForm"), QStringLiteral("AccChartForm"),
                                       QStringLiteral("AnglesChartForm")};

// The scenario passed to the fixture decides what the simulated logger holds. The using lines make
// inherited helpers public, because the lambdas in the case table are not members and reach them
// through a ShutdownTest reference.
class ShutdownTest : public MainWindowFixture
{
public:
    // For the steps of table-driven cases.
    using MainWindowFixture::clickMode;
    using MainWindowFixture::control;
    using MainWindowFixture::form;

protected:
    ShutdownTest()
        : MainWindowFixture(sim::Scenario::Stored)
    {
    }
};

// ---- quitting the application ----

TEST_F(ShutdownTest, QuittingTheApplicationSavesTheWindowsAsTheUserSawThem)
{
    // Qt closes the windows on quit in an order of its own; a few runs meet more than one.
    for (int run = 0; run < 4; ++run) {
        createWindow();
        // quit() has no effect before exec() runs, so it is queued to fire on the loop's first
        // pass.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        // A null statusForm() is the sign these tests use for a finished shutdown; the main window
        // object itself still exists.
        ASSERT_EQ(form().statusForm(), nullptr) << "the window went through its shutdown, run " << run;
        for (const QString& section : kSecondaryWindows)
            EXPECT_EQ(iniValue(section, QStringLiteral("View")), QStringLiteral("1"))
                << section.toStdString() << ", run " << run;
        QStringList log = logFileLines();
        // Empty entries at the end of the log are dropped so that last() is the final written
        // line. The emptiness check comes first because last() needs a non-empty list.
        while (!log.isEmpty() && log.last().isEmpty())
            log.removeLast();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().startsWith(QStringLiteral("Kelvane session stopped at: ")))
            << log.join(QLatin1Char('\n')).toStdString();
        // The window is destroyed before the next run creates its own, so each run starts afresh
        // from the settings file.
        window.reset();
    }
}

// The download starts from inside the event loop and a second timer watches it, so the quit
// arrives while it is running. The neighbouring log lines then prove the order: cancelled,
// download stopped, session stopped.
TEST_F(ShutdownTest, QuittingDuringADownloadWaitsForItToEnd)
{
    connectWindow();
    sim.setLine(sim::LineOptions{0, 2});
    QTimer::singleShot(0, [this] { control<QPushButton>(QStringLiteral("DownloadButton"))->click(); });
    QTimer quitter;
    quitter.setInterval(20);
    QObject::connect(&quitter, &QTimer::timeout, [&] {
        // Once samples are coming: the progress shows.
        if (form().downloadRunning() && form().findChild<QWidget*>(QStringLiteral("DownloadProgress"))->isVisible()) {
            // Stopped first, so that the quit is requested only once even if the loop keeps
            // running while the download winds down.
            quitter.stop();
            QCoreApplication::quit();
        }
    });
    quitter.start();
    QCoreApplication::exec();
    quitter.stop();
    // Still there after the quit: it returned only once the window had closed for good.
    ASSERT_EQ(form().statusForm(), nullptr);
    const QStringList log = logFileLines();
    const qsizetype stop = log.indexOf(QStringLiteral("Stop downloading data"));
    ASSERT_GE(stop, 0);
    EXPECT_EQ(log.at(stop - 1), QStringLiteral("Download cancelled by the user"));
    EXPECT_TRUE(log.at(stop + 1).startsWith(QStringLiteral("Kelvane session stopped at: ")));
    for (const QString& section : kSecondaryWindows)
        EXPECT_EQ(iniValue(section, QStringLiteral("View")), QStringLiteral("1")) << section.toStdString();
}

// ---- a close that waits ----

TEST_F(ShutdownTest, CloseWaitsForTheDownloadHoweverLongItsQuestionStaysOpen)
{
    // The download's file question stays unanswered for longer than any close could be expected
    // to wait; the close must still not run the shutdown under it.
    const QString name = QStringLiteral("/nonexistent-folder/m.txt");
    // A file in a folder that does not exist cannot be opened, which brings up the question the
    // close has to wait behind.
    setIni(kDevice, QStringLiteral("FileName"), name);
    setIni(kDevice, QStringLiteral("Output2File"), QStringLiteral("1"));
    connectWindow();
    bool closeAsked = false;
    // Runs inside the download's own call, while it waits for the answer. Other messages get Ok;
    // only the file question triggers the close.
    setAnswerer([&](const platform::MessageRequest& request) {
        if (!request.text.startsWith(QStringLiteral("Cannot open file")))
            return QMessageBox::Ok;
        // close() returns with the window still visible and the close merely pending, because the
        // download is further up the same call stack.
        form().close();
        closeAsked = true;
        EXPECT_TRUE(form().isVisible());
        EXPECT_TRUE(form().closePending());
        // The condition never holds, so this waits the full 10.5 seconds. A shutdown that gave up
        // waiting within that time would have cleared statusForm() by the next check.
        WaitUntil([] { return false; }, 10500);
        EXPECT_NE(form().statusForm(), nullptr) << "shut down under the running download";
        return QMessageBox::No; // go on without the file
    });
    // The question is asked and answered before click() returns, which is why closeAsked is
    // checked without waiting. The shutdown itself may follow later, so it gets up to 5 seconds.
    control<QPushButton>(QStringLiteral("DownloadButton"))->click();
    ASSERT_TRUE(closeAsked);
    ASSERT_TRUE(WaitUntil([this] { return form().statusForm() == nullptr; }, 5000));
    // The download gave up at its next step instead of reading the recording.
    const QStringList log = logFileLines();
    const qsizetype refused = log.indexOf(QStringLiteral("Cannot open datafile!"));
    ASSERT_GE(refused, 0) << log.join(QLatin1Char('\n')).toStdString();
    // The system's reason, then the end of the run.
#ifdef Q_OS_WIN
    // Windows words it its own way.
    QFile probe(name);
    // The same open is tried here to obtain the system's wording. It has to fail, since
    // errorString() describes the reason only after a failure.
    ASSERT_FALSE(probe.open(QIODevice::WriteOnly | QIODevice::Append));
    EXPECT_EQ(log.at(refused + 1), probe.errorString());
#else
    EXPECT_EQ(log.at(refused + 1), QStringLiteral("No such file or directory"));
#endif
    EXPECT_TRUE(log.at(refused + 2).startsWith(QStringLiteral("Kelvane session stopped at: ")));
    EXPECT_TRUE(requestsWith(3).empty());
}

// ---- the settings file ----

TEST_F(ShutdownTest, SettingsThatCannotBeWrittenAreReportedOncePerRun)
{
    // The missing folder makes every attempt to write this file fail.
    const QString settings = QDir::current().absoluteFilePath(QStringLiteral("no-such-folder/Brevix.ini"));
    {
        // Built directly, because this test needs its own settings path. Inside the block the
        // variable hides the fixture's form(), and the block's end destroys the window before the
        // warnings are counted again.
        TLoggerForm form(settings);
        form.show();
        const auto warnings = boxesWithCaption(QStringLiteral("Warning"));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].text.contains(QDir::toNativeSeparators(settings))) << warnings[0].text.toStdString();
        EXPECT_EQ(warnings[0].icon, QMessageBox::Warning);
        form.close();
    }
    // Still one after closing and destruction: the shutdown adds no second box, and the log count
    // below confirms the same for the log.
    EXPECT_EQ(boxesWithCaption(QStringLiteral("Warning")).size(), 1u);
    const QStringList log = logFileLines();
    int reported = 0;
    for (const QString& line : log) {
        // Only the start of the line is compared, because the reason after the colon comes from
        // the system.
        if (line.startsWith(QStringLiteral("Cannot save settings to \"%1\": ").arg(QDir::toNativeSeparators(settings))))
            ++reported;
    }
    EXPECT_EQ(reported, 1) << log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ShutdownTest, SettingsFileThatIsNotTextIsLeftByteForByte)
{
    // The lengths are explicit because the tail contains zero bytes. Without the 17, the second
    // literal would end after its first two bytes, the line break, and the file would be plain
    // text. Recount both numbers when changing the literals.
    QByteArray bytes("[General]\r\nCOM-port=", 20);
    bytes += simPort.toUtf8() + QByteArray("\r\n\0\0\x7F binary tail", 17);
    {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    createWindow();
    ASSERT_EQ(boxesWithCaption(QStringLiteral("Warning")).size(), 1u);
    EXPECT_TRUE(boxesWithCaption(QStringLiteral("Warning"))[0].text.contains(QStringLiteral("not a text file")));
    closeWindow();
    // Read only after the window has closed, so the comparison covers startup and shutdown alike.
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

TEST_F(ShutdownTest, AValueTheFileCannotHoldIsRefusedAndLaterSettingsAreStillSaved)
{
    setIni(kDevice, QStringLiteral("Output2File"), QStringLiteral("1"));
    // A settings file from an older build, in its 8-bit code page.
    {
        // Appended after setIni(), and closed by the block before the window reads it. A lone FC
        // byte followed by "r" is not valid UTF-8, so the file can only be read as 8-bit text.
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("; Z\xFCrich test station\r\n");
    }
    connectWindow();
    // A letter that neither Latin-1 nor a Western Windows code page has.
    const QString foreignName = QString::fromUtf8("m\u4E2D.txt");
    {
        QLineEdit* edit = control<FileNameEdit>(QStringLiteral("FileNameEdit"))->lineEdit();
        edit->setFocus();
        edit->setText(foreignName);
        // setText() alone does not count as finished editing; the Return key commits the name as a
        // user would.
        QTest::keyClick(edit, Qt::Key_Return);
    }
    const auto warnings = boxesWithCaption(QStringLiteral("Warning"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains(foreignName)) << warnings[0].text.toStdString();
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("FileName"))) << warnings[0].text.toStdString();
    // The key is absent altogether: no shortened name and no name with a substitute character was
    // stored.
    EXPECT_FALSE(iniHasKey(kDevice, QStringLiteral("FileName")));
#ifdef Q_OS_WIN
    // The active code page differs between machines, so the expected message is built from the one
    // in use.
    const QString encoding = QStringLiteral("the Windows code page %1").arg(GetACP());
#else
    const QString encoding = QStringLiteral("Latin-1");
#endif
    EXPECT_TRUE(loggedLines().contains(
        QStringLiteral("Setting FileName not saved: the file is written in %1, which has no character \"\u4E2D\"")
            .arg(encoding)));

    // The threshold and the placements of this run are saved as ever.
    typeInto(QStringLiteral("AccThresholdEdit"), QStringLiteral("2.5"));
    // Checked before the window closes: the value is written as soon as it is entered, with two
    // decimals, so 2.5 becomes 2.50.
    EXPECT_EQ(iniValue(kDevice, QStringLiteral("AccThreshold")), QStringLiteral("2.50"));
    closeWindow();
    EXPECT_FALSE(iniValue(QStringLiteral("LoggerForm"), QStringLiteral("PosX")).isEmpty());
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared as raw bytes. Had the file been rewritten as UTF-8, the FC byte would have become
    // C3 BC and the search would fail.
    EXPECT_TRUE(file.readAll().contains("; Z\xFCrich test station\r\n")) << "still in its code page";
}

// ---- one owner of the link ----

TEST_F(ShutdownTest, DownloadCannotStartWhileTheLoggerRestarts)
{
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    connectWindow();
    auto* download = control<QPushButton>(QStringLiteral("DownloadButton"));
    ASSERT_TRUE(download->isEnabled());
    bool seen = false;
    // Starts as true so that a timer that never fires cannot pass for disabled controls.
    bool enabledDuringReset = true;
    // Armed before the reset is triggered. No event loop runs between the trigger and the check of
    // seen, so the timer can only have fired inside the reset.
    QTimer::singleShot(20, [&] {
        seen = true;
        // False only when both the button and the calibration item are off.
        enabledDuringReset = download->isEnabled()
                             || form().findChild<QAction*>(QStringLiteral("MenuItem_Calibration"))->isEnabled();
        // A disabled button ignores click(), so neither the log nor the simulated logger may show
        // a download afterwards.
        download->click();
    });
    // Drops the requests made while connecting, so that the later check sees only those sent from
    // here on.
    sim.clearRequests();
    form().findChild<QAction*>(QStringLiteral("Menu_Reset"))->trigger();
    ASSERT_TRUE(seen) << "the reset's pause lets events through";
    EXPECT_FALSE(enabledDuringReset);
    EXPECT_FALSE(loggedLines().contains(QStringLiteral("Start downloading data")));
    EXPECT_TRUE(requestsWith(3).empty());
    EXPECT_TRUE(download->isEnabled());
    EXPECT_FALSE(Brevix_API::CommBusy);
}

TEST_F(ShutdownTest, ControlsFollowTheOperationRunning)
{
    connectWindow();
    auto* download = control<QPushButton>(QStringLiteral("DownloadButton"));
    auto* erase = control<QPushButton>(QStringLiteral("EraseButton"));
    auto* rescue = control<QCheckBox>(QStringLiteral("RescueDownloadCheckBox"));
    auto* calibration = form().findChild<QAction*>(QStringLiteral("MenuItem_Calibration"));
    ASSERT_TRUE(download->isEnabled() && erase->isEnabled() && calibration->isEnabled());
    {
        // The guard holds the activity for its scope and ends it in its destructor. No events are
        // processed before the checks, so the controls have to follow at once, both on entry and
        // on exit.
        const Brevix_API::ActivityGuard dialog(Brevix_API::Activity::Dialog);
        EXPECT_FALSE(download->isEnabled());
        EXPECT_FALSE(erase->isEnabled());
        EXPECT_FALSE(calibration->isEnabled());
        // The rescue box stays usable under a dialog and is locked only by the download below.
        EXPECT_TRUE(rescue->isEnabled());
        EXPECT_TRUE(form().linkHeld());
    }
    EXPECT_TRUE(download->isEnabled() && erase->isEnabled() && calibration->isEnabled());
    {
        const Brevix_API::ActivityGuard downloading(Brevix_API::Activity::Download);
        EXPECT_FALSE(rescue->isEnabled());
        EXPECT_FALSE(form().findChild<QWidget*>(QStringLiteral("LoggerBox"))->isEnabled());
    }
    EXPECT_TRUE(rescue->isEnabled());
    EXPECT_TRUE(form().findChild<QWidget*>(QStringLiteral("LoggerBox"))->isEnabled());
}

// Every control that starts something asks LinkActivity::mayStart first: clicked inside a
// status poll's exchange (whose pause lets the click through) it does nothing there, and says so.
struct InsidePollCase
{
    // Becomes part of the test's name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    // Selects the starting state and the activity held during the action, and is also the port
    // state expected afterwards.
    bool connected;
    std::function<void(ShutdownTest&)> act;
};

class InsidePollTest : public ShutdownTest, public ::testing::WithParamInterface<InsidePollCase>
{
};

// A failed ASSERT_NE leaves only this helper, not the calling test, which then fails on the
// missing log line.
void triggerItem(ShutdownTest& t, const char* name)
{
    auto* item = t.form().findChild<QAction*>(QLatin1String(name));
    ASSERT_NE(item, nullptr) << name;
    item->trigger();
}

TEST_P(InsidePollTest, NothingStartsInsideAnExchange)
{
    const InsidePollCase& c = GetParam();
    setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1"));
    if (c.connected)
        connectWindow();
    else
        createWindow();
    int chosen = 0;
    // Stands in for the file dialog and counts its calls; an action that got past the busy check
    // would raise the count.
    form().setFileChooser([&chosen](QWidget*, const QString&, const QString&, const QString&, bool) {
        ++chosen;
        return QString();
    });
    // Log and box counts are taken after the setup, so that what connecting produced is not blamed
    // on the action.
    const qsizetype mark = loggedLines().size();
    const std::size_t boxesBefore = boxes.size();
    sim.clearRequests();
    {
        // The guard alone stands for the running exchange; nothing is really sent. It is released
        // before the checks.
        const Brevix_API::ActivityGuard poll(c.connected ? Brevix_API::Activity::Poll : Brevix_API::Activity::Exchange);
        c.act(*this);
    }
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(boxes.size(), boxesBefore) << boxes.back().text.toStdString();
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    const QStringList logged = loggedLines().mid(mark);
    // Exactly one line is expected. A disabled button would ignore the click and log nothing, so
    // this also shows that the buttons stay enabled during a poll, unlike under a dialog or a
    // download.
    ASSERT_EQ(logged.size(), 1) << logged.join('\n').toStdString();
    EXPECT_TRUE(logged[0].endsWith(QStringLiteral("not started: the logger is busy"))) << logged[0].toStdString();
    // Connect must not have opened the port, and the other actions must not have closed it.
    EXPECT_EQ(Brevix_API::PortOpen, c.connected);
}

// A new control that starts something needs an entry here. Connect is the one case that begins
// without a connection.
INSTANTIATE_TEST_SUITE_P(
    EveryHandler, InsidePollTest,
    ::testing::Values(
        InsidePollCase{"Connect", false,
                       [](ShutdownTest& t) { t.control<QPushButton>(QStringLiteral("ConnectButton"))->click(); }},
        InsidePollCase{"Download", true,
                       [](ShutdownTest& t) { t.control<QPushButton>(QStringLiteral("DownloadButton"))->click(); }},
        InsidePollCase{"Erase", true,
                       [](ShutdownTest& t) { t.control<QPushButton>(QStringLiteral("EraseButton"))->click(); }},
        InsidePollCase{"ModeSelect", true,
                       [](ShutdownTest& t) {
                           // The click must also leave the selection where it was, or the group
                           // would show a mode the logger was never given.
                           t.clickMode(1);
                           EXPECT_EQ(t.control<ModeSelectGroup>(QStringLiteral("ModeSelect"))->itemIndex(), 0);
                       }},
        InsidePollCase{"Reset", true, [](ShutdownTest& t) { triggerItem(t, "Menu_Reset"); }},
        InsidePollCase{"Status", true, [](ShutdownTest& t) { triggerItem(t, "Menu_DebugStatus"); }},
        InsidePollCase{"ResetStatus", true, [](ShutdownTest& t) { triggerItem(t, "Menu_ResetStatus"); }},
        InsidePollCase{"DownloadRaw", true, [](ShutdownTest& t) { triggerItem(t, "MenuItem_DownLoadRAW"); }},
        InsidePollCase{"CheckExtMem", true, [](ShutdownTest& t) { triggerItem(t, "Menu_CheckExtMem"); }},
        InsidePollCase{"TestExtMemory", true, [](ShutdownTest& t) { triggerItem(t, "Menu_TestExtMemory"); }},
        InsidePollCase{"EraseExtChip", true, [](ShutdownTest& t) { triggerItem(t, "Menu_EraseExtChip"); }},
        InsidePollCase{"SetDeviceID", true, [](ShutdownTest& t) { triggerItem(t, "Menu_SetDeviceID"); }},
        InsidePollCase{"VBatTest", true, [](ShutdownTest& t) { triggerItem(t, "Menu_VBatTest"); }},
        InsidePollCase{"Calibration", true, [](ShutdownTest& t) { triggerItem(t, "MenuItem_Calibration"); }},
        InsidePollCase{"OpenMeasurementFile", true,
                       [](ShutdownTest& t) { triggerItem(t, "MenuItem_OpenMeasurementFile"); }},
        InsidePollCase{"ExportCsv", true, [](ShutdownTest& t) { triggerItem(t, "MenuItem_ExportCSV"); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvane::mainwindow::testing
