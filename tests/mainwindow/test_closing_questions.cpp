// A question that the program's close ends has no answer: whatever the box reads as, the
// operation that asked stops without acting on either answer, stores nothing and asks no
// more. And the user closing the window during a download is asked first; the system is not.
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "Brevix_API.h"
#include "MainWindowFixture.h"
#include "ProgramClosing.h"
#include "Scenarios.h"

namespace kelvane::mainwindow::testing {
namespace {

constexpr std::uint8_t ReadMemoryBlockCmd = 3;
constexpr std::uint8_t EraseMemoryCmd = 5;
constexpr std::uint8_t WriteEepromCmd = 9;

// The settings section under which the cases below store the output options.
const QString kDevice = QString::fromLatin1(sim::ScenarioDeviceId);
const QString kKeptFile = QStringLiteral("kept.txt");
const QByteArray kKeptData("an earlier recording\r\n");

// Declared ahead because the table's functions take the test as a parameter, while the class
// itself is parameterised with the table's type.
class ClosingQuestionsTest;

/// How the close arrives while the question is open.
enum class CloseWay
{
    System, ///< a termination signal, a quit or the session ending: TLoggerForm::shutDown
    User,   ///< the window's close button or "Exit"
};

// One question and the steps around it. The test runs prepare, connects the window, runs start,
// waits for the close and then runs check. The question is compared as a prefix, so it must be
// long enough to tell it from the other boxes of the same operation.
struct QuestionCase
{
    const char* name;
    /// The start of the question's text.
    const char* question;
    /// The answer the closed box would read as: the one that acts.
    QMessageBox::StandardButton closedAs;
    /// Prepares the settings before the window is created.
    std::function<void(ClosingQuestionsTest&)> prepare;
    /// Starts the operation that asks.
    std::function<void(ClosingQuestionsTest&)> start;
    /// What must hold once the window has closed.
    std::function<void(ClosingQuestionsTest&)> check;
};

// The fixture's members are protected, and the table's steps are plain functions outside the
// class. The using lines make public what those steps need.
class ClosingQuestionsTest : public MainWindowFixture,
                             public ::testing::WithParamInterface<std::tuple<QuestionCase, CloseWay>>
{
public:
    ClosingQuestionsTest()
        : MainWindowFixture(sim::Scenario::Stored)
    {
    }
    // For the table's steps.
    using MainWindowFixture::form;
    using MainWindowFixture::iniValue;
    using MainWindowFixture::logFileLines;
    using MainWindowFixture::requestsWith;
    using MainWindowFixture::setIni;
    using MainWindowFixture::sim;
    void TearDown() override
    {
        // The timer's handler uses this object and acts on dialogs, so it goes before the window
        // is torn down. Deleting a null pointer does nothing.
        delete m_dialogDriver;
        MainWindowFixture::TearDown();
    }

    /// Runs `act` on the next modal dialog once it is up.
    void onNextDialog(std::function<void(QDialog&)> act)
    {
        delete m_dialogDriver;
        m_dialogDriver = new QTimer;
        m_dialogDriver->setInterval(10);
        // Call this before starting the operation: a modal dialog may hold its caller until it
        // closes, and then only events such as this timer's can reach it. Ticks that find no
        // visible dialog just wait for the next one.
        QObject::connect(m_dialogDriver, &QTimer::timeout, [this, act] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before acting, because the action may itself open a box and run events, and
            // another tick would then act a second time.
            m_dialogDriver->stop();
            act(*dialog);
        });
        m_dialogDriver->start();
    }

private:
    QTimer* m_dialogDriver = nullptr;
};

void clickDownload(ClosingQuestionsTest& t)
{
    t.form().findChild<QPushButton*>(QStringLiteral("DownloadButton"))->click();
}

void noDownload(ClosingQuestionsTest& t)
{
    // Three signs that neither answer was followed: no block was read, no start was logged, and
    // the output setting still has the value 1 that the prepare step gave it.
    EXPECT_TRUE(t.requestsWith(ReadMemoryBlockCmd).empty());
    EXPECT_FALSE(t.logFileLines().contains(QStringLiteral("Start downloading data")));
    EXPECT_EQ(t.iniValue(kDevice, QStringLiteral("Output2File")), QStringLiteral("1")) << "stored an answer";
}

std::vector<QuestionCase> questionCases()
{
    return {
        {"EraseConfirm",
         "Erase memory of Brevix.",
         QMessageBox::Yes,
         {},
         [](ClosingQuestionsTest& t) { t.form().findChild<QPushButton*>(QStringLiteral("EraseButton"))->click(); },
         [](ClosingQuestionsTest& t) {
             EXPECT_TRUE(t.requestsWith(EraseMemoryCmd).empty());
             EXPECT_FALSE(t.logFileLines().contains(QStringLiteral("Logger memory erased")));
         }},
        {"BlankFileName", "Output file name is blank", QMessageBox::No,
         [](ClosingQuestionsTest& t) {
             t.setIni(kDevice, QStringLiteral("Output2File"), QStringLiteral("1"));
             t.setIni(kDevice, QStringLiteral("FileName"), QString());
         },
         clickDownload, noDownload},
        {"FileCannotBeOpened", "Cannot open file", QMessageBox::No,
         [](ClosingQuestionsTest& t) {
             t.setIni(kDevice, QStringLiteral("Output2File"), QStringLiteral("1"));
             // The folder does not exist, so opening the file fails and the question comes up.
             t.setIni(kDevice, QStringLiteral("FileName"), QStringLiteral("/nonexistent-folder/m.txt"));
         },
         clickDownload, noDownload},
        {"FileHoldsData", "The file \"kept.txt\" already holds data", QMessageBox::Yes,
         [](ClosingQuestionsTest& t) {
             // The relative name lands in the fixture's temporary folder, which is the working
             // directory by now. The file needs content, as the question is about data it already
             // holds.
             QFile file(kKeptFile);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(kKeptData);
             t.setIni(kDevice, QStringLiteral("Output2File"), QStringLiteral("1"));
             t.setIni(kDevice, QStringLiteral("FileName"), kKeptFile);
         },
         clickDownload,
         [](ClosingQuestionsTest& t) {
             noDownload(t);
             // Reading the content back shows that the file was neither emptied nor appended to,
             // although the box read as Yes.
             QFile file(kKeptFile);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             EXPECT_EQ(file.readAll(), kKeptData);
         }},
        {"RetryDeviceId", "Error writing unique ID to Brevix! Do you wish to retry?", QMessageBox::Yes,
         [](ClosingQuestionsTest& t) { t.setIni(QStringLiteral("TALVO"), QStringLiteral("Debug"), QStringLiteral("1")); },
         [](ClosingQuestionsTest& t) {
             // The logger refuses the ID write, so the read-back differs and the dialog asks.
             auto faults = t.sim.faults();
             // Changes one field of the current faults and leaves the others as they are.
             faults.nackCommand = WriteEepromCmd;
             t.sim.setFaults(faults);
             // Armed before the menu action is triggered, since the dialog may not return control
             // until it is closed.
             t.onNextDialog([](QDialog& dialog) {
                 auto* id = dialog.findChild<QLineEdit*>(QStringLiteral("UniqueID"));
                 id->setText(QStringLiteral("0B27051D"));
                 dialog.findChild<QPushButton*>(QStringLiteral("ProgramButton"))->click();
             });
             t.form().findChild<QAction*>(QStringLiteral("Menu_SetDeviceID"))->trigger();
         },
         [](ClosingQuestionsTest& t) {
             // One write: the one before the question. None after it.
             EXPECT_EQ(t.requestsWith(WriteEepromCmd).size(), 1u);
             EXPECT_TRUE(
                 t.logFileLines().contains(QStringLiteral("Programming the device ID stopped: the program is closing")));
         }},
    };
}

// The answerer closes the program from inside the question and then returns the answer that would
// act, such as Yes for erasing. An operation that took this return value at its word would erase,
// download or write, and the case's check would see it.
TEST_P(ClosingQuestionsTest, AQuestionTheCloseEndsHasNoAnswer)
{
    const QuestionCase& c = std::get<0>(GetParam());
    const CloseWay way = std::get<1>(GetParam());
    // Settings have to be in place before connectWindow(), which creates the window. EraseConfirm
    // has no prepare step, and calling an empty std::function would throw.
    if (c.prepare)
        c.prepare(*this);
    connectWindow();
    int asked = 0;
    setAnswerer([&](const platform::MessageRequest& request) {
        // Boxes other than the one under test get the same answers as the fixture's default.
        if (!request.text.startsWith(QLatin1String(c.question)))
            return request.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        // A loop that asked again and again would otherwise never end this test.
        if (++asked > 3)
            return QMessageBox::No;
        if (way == CloseWay::System)
            form().shutDown();
        else
            form().close();
        // Both ways of closing must have set the flag before the box returns, so that the
        // operation that asked can tell a closed box from an answered one.
        EXPECT_TRUE(platform::ProgramClosing());
        return c.closedAs;
    });
    // From here on the simulator's list holds the operation's own requests, which lets
    // RetryDeviceId expect exactly one write.
    sim.clearRequests();
    c.start(*this);
    // The window object still exists after the close; its status form being gone is the sign that
    // the shutdown has finished. The log is therefore read from the file, as loggedLines() would
    // return nothing.
    ASSERT_TRUE(WaitUntil([this] { return form().statusForm() == nullptr; }, 10000)) << "the window closed";
    // A count of 0 would mean the question never came up, and 2 or more that the operation asked
    // again.
    EXPECT_EQ(asked, 1) << "asked again after the close";
    c.check(*this);
    QStringList log = logFileLines();
    // The file ends with a line end, so the split leaves an empty last element. The last real line
    // must be the session's end, which shows that the stopped operation logged nothing after it.
    while (!log.isEmpty() && log.last().isEmpty())
        log.removeLast();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("Kelvane session stopped at: "))) << log.join('\n').toStdString();
}

// Five questions with two ways of closing give ten tests, named like "EraseConfirm_System".
INSTANTIATE_TEST_SUITE_P(EveryQuestion, ClosingQuestionsTest,
                         ::testing::Combine(::testing::ValuesIn(questionCases()),
                                            ::testing::Values(CloseWay::System, CloseWay::User)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) == CloseWay::System ? "_System" : "_User");
                         });

// ---- closing the window during a download ----

class CloseDuringDownloadTest : public MainWindowFixture
{
protected:
    CloseDuringDownloadTest()
        : MainWindowFixture(sim::Scenario::Stored)
    {
    }

    /// Starts a slow download and runs `whileRunning` once samples are coming.
    void downloadAnd(const std::function<void()>& whileRunning)
    {
        connectWindow();
        // Set after connecting, so that the slower line affects the download and not the
        // connection.
        sim.setLine(sim::LineOptions{0, 2});
        QTimer probe;
        probe.setInterval(20);
        bool done = false;
        // The click below does not return before the download has been seen running, so the probe
        // works from the events that are handled meanwhile.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!done && form().downloadRunning()
                && form().findChild<QWidget*>(QStringLiteral("DownloadProgress"))->isVisible()) {
                // Marked done and stopped first: whileRunning can open the question or start the
                // shutdown, and a further tick must not run it twice.
                done = true;
                probe.stop();
                whileRunning();
            }
        });
        probe.start();
        control<QPushButton>(QStringLiteral("DownloadButton"))->click();
        // Fails when the download was over before the probe saw it with its progress showing, in
        // which case the test would have proved nothing.
        ASSERT_TRUE(done);
    }
};

TEST_F(CloseDuringDownloadTest, NoKeepsTheDownloadRunning)
{
    // Stays empty if the question never comes, and the pattern below then fails to match.
    QString asked;
    setAnswerer([&](const platform::MessageRequest& request) {
        if (request.text.startsWith(QStringLiteral("A download is running"))) {
            asked = request.text;
            EXPECT_EQ(request.caption, QStringLiteral("Confirm"));
            return QMessageBox::No;
        }
        return QMessageBox::Ok;
    });
    downloadAnd([this] { form().close(); });
    // A text such as "A download is running (128 of 4096 bytes). Stop it and close?" matches; the
    // numbers themselves are not checked.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^A download is running \\((\\d+) of (\\d+) bytes\\)\\. Stop it and close\\?$"))
                    .match(asked)
                    .hasMatch())
        << asked.toStdString();
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(form().closePending());
    // The window is still open here, so its own status lines can be read. They must show the
    // download's stop without a cancellation.
    const QStringList log = loggedLines();
    EXPECT_FALSE(log.contains(QStringLiteral("Download cancelled by the user")));
    EXPECT_TRUE(log.contains(QStringLiteral("Stop downloading data")));
}

TEST_F(CloseDuringDownloadTest, YesStopsItAndCloses)
{
    int asked = 0;
    setAnswerer([&](const platform::MessageRequest& request) {
        // Counts just the question about the running download; other boxes are answered but not
        // counted.
        asked += request.text.startsWith(QStringLiteral("A download is running")) ? 1 : 0;
        return request.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
    downloadAnd([this] { form().close(); });
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(WaitUntil([this] { return form().statusForm() == nullptr; }));
    EXPECT_TRUE(logFileLines().contains(QStringLiteral("Download cancelled by the user")));
}

TEST_F(CloseDuringDownloadTest, TheSystemClosesWithoutAsking)
{
    downloadAnd([this] { form().shutDown(); });
    ASSERT_TRUE(WaitUntil([this] { return form().statusForm() == nullptr; }));
    // No answerer is set in this test, so the fixture's default replies to any box. The recorded
    // list shows whether the question was asked.
    for (const platform::MessageRequest& box : boxes)
        EXPECT_FALSE(box.text.startsWith(QStringLiteral("A download is running"))) << box.text.toStdString();
    EXPECT_TRUE(logFileLines().contains(QStringLiteral("Download cancelled by the user")));
}

TEST_F(CloseDuringDownloadTest, AShutdownDuringTheQuestionClosesAnyway)
{
    setAnswerer([&](const platform::MessageRequest& request) {
        if (request.text.startsWith(QStringLiteral("A download is running"))) {
            // The shutdown arrives while close() is still waiting for its answer. Taken as an
            // answer, the No returned next would keep the window open, as in
            // NoKeepsTheDownloadRunning; here the window must close and the download must be
            // cancelled.
            form().shutDown();
            return QMessageBox::No; // what the closed box reads as: not an answer
        }
        return QMessageBox::Ok;
    });
    downloadAnd([this] { form().close(); });
    ASSERT_TRUE(WaitUntil([this] { return form().statusForm() == nullptr; }));
    EXPECT_TRUE(logFileLines().contains(QStringLiteral("Download cancelled by the user")));
}

} // namespace
} // namespace kelvane::mainwindow::testing
