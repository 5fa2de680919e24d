// The ID dialog against the simulated logger: the ID read at show, new IDs from a known moment,
// decoding what is typed, programming with verify and retry, and the record appended to the
// ID database workbook (read back with openpyxl, an independent reader of the format).
#include <deque>
#include <functional>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "DeviceId.h"
#include "Openpyxl.h"
#include "SimLink.h"
#include "TestSettings.h"
#include "UF_SetID.h"

namespace {

namespace dlg = kelvane::dialogs;
using dlg::TSetIDForm;
using dlg::testing::SimLinkTest;
using kelvane::platform::MessageRequest;
using kelvane::testsupport::dumpWorkbook;
using kelvane::testsupport::haveOpenpyxl;

// Command codes as the simulator records them; the tests count and order requests by these.
constexpr std::uint8_t ReadEepromCmd = 8;
constexpr std::uint8_t WriteEepromCmd = 9;
constexpr int DeviceIdAddress = kelvane::sim::eeprom::DeviceId;

// Both texts are compared whole with what the dialog shows, so they must match it letter for
// letter.
const QString SuccessText = QStringLiteral("Unique ID succesfully written to Brevix.");
const QString RetryText = QStringLiteral("Error writing unique ID to Brevix! Do you wish to retry?");

// Gives the 16-byte form in which the logger holds an ID. Shorter text is filled with blanks on
// the right, so "0B27051D" gets eight of them, and the last argument makes longer text be cut at
// 16.
QByteArray idBytes(const char* id)
{
    return QByteArray(id).leftJustified(16, ' ', true);
}

// A path that cannot be opened, be it absent or a folder, gives a marker instead of empty bytes.
// Comparing before and after then also notices a file that was created empty in between.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The path is taken from where this source file lies, so the sources must still be there when the
// test runs.
QString shippedDatabase()
{
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath(QStringLiteral("../../resources/IDDatabase.xlsx"));
}

// ---------------------------------------------------------------- the workbook, read by openpyxl

// "type:value" of one cell, numbers of either kind as "number".
QString cellText(const QJsonObject& book, const char* sheet, const char* cell)
{
    // A missing sheet or cell turns into an empty object at each step, so it ends as an empty
    // string and the comparison fails in the test instead of crashing here.
    const QJsonObject c = book.value(QLatin1String(sheet)).toObject().value(QLatin1String(cell)).toObject();
    if (c.isEmpty())
        return {};
    const QString type = c.value(QStringLiteral("type")).toString();
    const QJsonValue value = c.value(QStringLiteral("value"));
    // The reader tells int from float, but the tests care only about the value: a 2 of either kind
    // becomes "number:2".
    if (type == QLatin1String("int") || type == QLatin1String("float"))
        return QStringLiteral("number:") + QString::number(value.toDouble(), 'g', 17);
    return type + QLatin1Char(':') + value.toString();
}

// ---------------------------------------------------------------- fixture

class SetIDTest : public SimLinkTest
{
protected:
    // The simulated link is set up first, then the answerer, then the form, so that a box raised
    // by the form already finds its answer.
    void SetUp() override
    {
        SimLinkTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        // Questions are answered from `answers` (then No, so that no test can loop for ever).
        kelvane::platform::SetMessageAnswerer([this](const MessageRequest& r) {
            // The box is recorded before the hook runs, and the hook runs before an answer is
            // picked. A hook can thus change the simulator while the question is still open, and a
            // retry meets the new state.
            messages.push_back(r);
            if (onBox)
                onBox(r);
            // A box without a Yes button only informs: it gets Ok and uses up none of the queued
            // answers.
            if (!r.buttons.testFlag(QMessageBox::Yes))
                return QMessageBox::Ok;
            if (answers.empty())
                return QMessageBox::No;
            const QMessageBox::StandardButton answer = answers.front();
            answers.pop_front();
            return answer;
        });
        // No test creates this file, so the default form works with empty settings.
        m_settings = std::make_unique<kelvane::platform::TestSettings>(m_dir.filePath(QStringLiteral("absent.ini")));
        form = std::make_unique<TSetIDForm>(nullptr, m_settings.get());
    }

    // The form is destroyed while the link still exists; only then does the base fixture take its
    // part down.
    void TearDown() override
    {
        form.reset();
        SimLinkTest::TearDown();
    }

    template <typename T>
    T* child(const char* name) const
    {
        // A wrong name is reported with EXPECT because ASSERT cannot be used in a function that
        // returns a value. The caller still receives null, so tests that go on to use the pointer
        // at length check it themselves.
        T* found = form->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }

    // Writes straight into the simulator's memory, not through the link, so preparing an ID is not
    // meant to appear among the requests a test counts.
    void setLoggerId(const char* id) { m_sim.writeEeprom(DeviceIdAddress, idBytes(id)); }
    QByteArray loggerId() const { return m_sim.readEeprom(DeviceIdAddress, 16); }

    // The captions in the order the boxes appeared, which lets a test compare a whole dialogue in
    // one line.
    QStringList captions() const
    {
        QStringList out;
        for (const MessageRequest& r : messages)
            out.append(r.caption);
        return out;
    }

    /// A copy of the shipped, empty ID database in the test's folder.
    QString copyOfShippedDatabase(const QString& name = QStringLiteral("IDDatabase.xlsx"))
    {
        const QString path = m_dir.filePath(name);
        // QFile::copy does not overwrite, so a name can be used once per test folder.
        EXPECT_TRUE(QFile::copy(shippedDatabase(), path)) << shippedDatabase().toStdString();
        // The copy takes over the permissions of its source. With a read-only source tree the
        // dialog could not update it without this.
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    QTemporaryDir m_dir;
    // Declared before the form, so it is destroyed after it: the form is given a plain pointer to
    // these settings.
    std::unique_ptr<kelvane::platform::TestSettings> m_settings;
    std::unique_ptr<TSetIDForm> form;
    // Used from the front, one for each box that offers Yes. When it runs dry the answer is No.
    std::deque<QMessageBox::StandardButton> answers;
    // Optional hook called for each box; an empty function is skipped.
    std::function<void(const MessageRequest&)> onBox;
};

// ---------------------------------------------------------------- controls

TEST_F(SetIDTest, ControlsAsCreated)
{
    EXPECT_EQ(form->objectName(), "SetIDForm");
    EXPECT_EQ(form->windowTitle(), "Set Veltra ID");

    struct EditCase
    {
        const char* name;
        const char* placeholder;
        const char* hint;
    };
    const EditCase edits[] = {
        {"UniqueID", "Enter Unique ID", "Enter an existing Unique ID for this unit, or create a new one."},
        {"IDDate", "Enter Unique ID", "Date/time the ID was created"},
        {"CustomerNameEdit", "Customer name", "Enter name of customer"},
        {"RemarkEdit", "Remarks", "Enter some remarks"},
    };
    // The form has not been shown here, so no ID has been read and the fields still have to be
    // empty.
    for (const EditCase& c : edits) {
        QLineEdit* e = edit(c.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->text(), QString()) << c.name;
        EXPECT_EQ(e->placeholderText(), QLatin1String(c.placeholder)) << c.name;
        EXPECT_EQ(e->toolTip(), QLatin1String(c.hint)) << c.name;
    }

    const std::pair<const char*, const char*> captionsByName[] = {
        {"Label1", "Unique ID string"}, {"Label2", "ID Date/Time"}, {"NewIDButton", "Create New ID"},
        {"ProgramButton", "Program"},   {"CancelButton", "Cancel"},
    };
    for (const auto& [name, caption] : captionsByName) {
        QWidget* w = child<QWidget>(name);
        ASSERT_NE(w, nullptr);
        // The table holds labels and push buttons only. Any other kind of widget would make the
        // second cast null, so a new entry of another kind needs its own branch.
        const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                      : qobject_cast<QPushButton*>(w)->text();
        EXPECT_EQ(text, QLatin1String(caption)) << name;
    }

    auto* save = child<QCheckBox>("SaveIDSelect");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), "Save ID to database");
    EXPECT_FALSE(save->isChecked());
    EXPECT_TRUE(save->toolTip().endsWith(QLatin1String("Use with caution!")));
    EXPECT_NE(child<QToolButton>("SaveFileNameBrowse"), nullptr);
    // No test-station settings: the two empty values around the backslash.
    EXPECT_EQ(edit("SaveFileName")->text(), "\\");
}

TEST_F(SetIDTest, WorkbookFieldJoinsTheTestStationSettings)
{
    struct Case
    {
        QStringList ini;
        const char* field;
        const char* path; // as opened on this system
    };
    // Folder and file name are joined with a backslash whatever the system, even when one or both
    // are empty: "/srv/ids" and "ids.xlsx" give "/srv/ids\ids.xlsx" in the field. WorkbookPath
    // then turns the backslashes into slashes for opening the file.
    const Case cases[] = {
        {{}, "\\", "/"},
        {{"[Paths]", "Databases=D:\\Orvelle\\Data", "[Files]", "UniqueIDDatabase=IDDatabase.xlsx"},
         "D:\\Orvelle\\Data\\IDDatabase.xlsx",
         "D:/Orvelle/Data/IDDatabase.xlsx"},
        {{"[Paths]", "Databases=/srv/ids", "[Files]", "UniqueIDDatabase=ids.xlsx"},
         "/srv/ids\\ids.xlsx",
         "/srv/ids/ids.xlsx"},
        {{"[Files]", "UniqueIDDatabase=only.xlsx"}, "\\only.xlsx", "/only.xlsx"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has a file name of its own, so no case sees the settings of the one before.
        // The first case writes no file at all.
        const QString ini = m_dir.filePath(QStringLiteral("station%1.ini").arg(n++));
        if (!c.ini.isEmpty()) {
            // The file object ends with this block, which flushes and closes it before the
            // settings are read below.
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.ini.join(QStringLiteral("\r\n")).toUtf8());
        }
        const kelvane::platform::TestSettings settings(ini);
        const TSetIDForm dialog(nullptr, &settings);
        const QString field = dialog.findChild<QLineEdit*>(QStringLiteral("SaveFileName"))->text();
        EXPECT_EQ(field, QLatin1String(c.field));
#ifndef Q_OS_WIN
        // The expected paths use forward slashes, so they hold only for systems other than
        // Windows.
        EXPECT_EQ(TSetIDForm::WorkbookPath(field), QLatin1String(c.path));
#endif
    }
}

// ---------------------------------------------------------------- the ID shown and decoded

TEST_F(SetIDTest, ShowPutsTheLoggerIdInTheField)
{
    struct Case
    {
        const char* stored; // nullptr: no port open
        const char* shown;
        bool decoded;
        bool errorBox;
    };
    // The case without a port comes last because the loop does not connect again. In the third
    // case the blanks around the stored ID are dropped for display, and the five characters left
    // are too few to decode, so no box appears.
    const Case cases[] = {
        {"0B27051D", "0B27051D", true, false},
        // Eight characters that are not hexadecimal: the wrong-ID box, nothing decoded.
        {kelvane::sim::ScenarioDeviceId, kelvane::sim::ScenarioDeviceId, false, true},
        {"  LAB-7 ", "LAB-7", false, false},
        {nullptr, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "no port");
        if (c.stored)
            setLoggerId(c.stored);
        else
            Brevix_API::DisconnectLogger();
        messages.clear();
        // A new form for each case: the fields start empty, so what is seen after show() comes
        // from this read alone.
        form = std::make_unique<TSetIDForm>(nullptr, m_settings.get());
        form->show();
        EXPECT_EQ(edit("UniqueID")->text(), QLatin1String(c.shown));
        EXPECT_EQ(!edit("IDDate")->text().isEmpty(), c.decoded);
        // Zero stands for "no moment decoded", so this must agree with whether the date field is
        // filled.
        EXPECT_EQ(form->idDateTime() != 0.0, c.decoded);
        // Stops the test on a wrong count, because the first message is accessed next.
        ASSERT_EQ(messages.size(), c.errorBox ? 1u : 0u);
        if (c.errorBox) {
            EXPECT_EQ(messages[0].caption, "Error");
            EXPECT_EQ(messages[0].text, QLatin1String(dlg::WrongIdText));
            EXPECT_EQ(messages[0].icon, QMessageBox::Critical);
        }
        form->close();
    }
}

TEST_F(SetIDTest, NewIdComesFromTheClockAndIsDecoded)
{
    struct Case
    {
        QDateTime now;
        const char* id;
        bool timeShown; // midnight shows the date alone
    };
    // The ID is the number of seconds since the first case's moment, as eight hexadecimal digits.
    // One day and one second later is 86401 = 0x15181, padded to "00015181". The third case is
    // 2165 days and 50589 seconds later: 187106589 = 0x0B27051D.
    const Case cases[] = {
        {QDateTime(QDate(2015, 1, 1), QTime(0, 0)), "00000000", false},
        {QDateTime(QDate(2015, 1, 2), QTime(0, 0, 1)), "00015181", true},
        {QDateTime(QDate(2020, 12, 5), QTime(14, 3, 9)), "0B27051D", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The clock is read when the button is pressed, so it has to be replaced before the click.
        form->setClock([&c] { return c.now; });
        child<QPushButton>("NewIDButton")->click();
        EXPECT_EQ(edit("UniqueID")->text(), QLatin1String(c.id));
        // The moment is decoded from the ID, so an equal result shows that the way through the
        // text loses nothing down to the second.
        EXPECT_EQ(dlg::FromDateTimeNumber(form->idDateTime()), c.now);
        const QLocale locale = QLocale::system();
        // The expected date is built with the system locale, so the test does not depend on one
        // date format. Anything beyond the length of the date is the time.
        const QString date = locale.toString(c.now.date(), QLocale::ShortFormat);
        EXPECT_TRUE(edit("IDDate")->text().startsWith(date)) << edit("IDDate")->text().toStdString();
        EXPECT_EQ(edit("IDDate")->text().size() > date.size(), c.timeShown);
    }
    EXPECT_TRUE(messages.empty());
    // Nothing reaches the logger before Program.
    EXPECT_TRUE(m_sim.requests().empty());
}

TEST_F(SetIDTest, OnlyEightCharactersTypedAreDecoded)
{
    QLineEdit* id = edit("UniqueID");
    QLineEdit* date = edit("IDDate");
    id->setFocus();
    // Seven characters are one short: no decoding and no complaint about an unfinished ID.
    QTest::keyClicks(id, QStringLiteral("1234567"));
    EXPECT_EQ(date->text(), QString());
    EXPECT_EQ(form->idDateTime(), 0.0);

    // The eighth character completes "12345678", which is 305419896 seconds or about 3535 days
    // after the epoch, hence a value above it.
    QTest::keyClicks(id, QStringLiteral("8"));
    const double decoded = form->idDateTime();
    EXPECT_GT(decoded, dlg::IdEpoch);
    const QString shown = date->text();
    EXPECT_FALSE(shown.isEmpty());

    // A ninth character changes nothing; back to eight, not hexadecimal: the box, and the
    // moment and its text stay.
    QTest::keyClicks(id, QStringLiteral("9"));
    // The first Backspace returns to the valid "12345678", the second leaves seven characters.
    // Neither may raise a box; the G then makes "1234567G", which has the right length but is not
    // hexadecimal.
    QTest::keyClick(id, Qt::Key_Backspace);
    QTest::keyClick(id, Qt::Key_Backspace);
    EXPECT_TRUE(messages.empty());
    QTest::keyClicks(id, QStringLiteral("G"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QLatin1String(dlg::WrongIdText));
    EXPECT_EQ(form->idDateTime(), decoded);
    EXPECT_EQ(date->text(), shown);

    // Lower case decodes like upper case.
    id->setText(QStringLiteral("0001abcd"));
    // Setting the text from code decodes just as typing does. The message count below is still the
    // one from the G, so neither spelling was refused.
    const double lower = form->idDateTime();
    id->setText(QStringLiteral("0001ABCD"));
    EXPECT_EQ(form->idDateTime(), lower);
    EXPECT_EQ(messages.size(), 1u);
}

// ---------------------------------------------------------------- programming

TEST_F(SetIDTest, ProgramWritesAndVerifiesTheIdAsTyped)
{
    // The form is not shown in this test, so no read at show precedes the requests counted below.
    edit("UniqueID")->setText(QStringLiteral("0001abcd"));
    child<QPushButton>("ProgramButton")->click();

    // The logger keeps the lower case as typed: decoding ignores case, but writing does not change
    // it.
    EXPECT_EQ(loggerId(), idBytes("0001abcd"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Information");
    EXPECT_EQ(messages[0].text, SuccessText);
    EXPECT_EQ(messages[0].icon, QMessageBox::Information);
    const auto codes = m_sim.requests();
    // Exactly one write followed by one read: the success box rests on the read-back, and no
    // further attempt is made once it matches.
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0].cmd, WriteEepromCmd);
    EXPECT_EQ(codes[1].cmd, ReadEepromCmd);
    EXPECT_FALSE(Brevix_API::CommBusy);
}

TEST_F(SetIDTest, ReadBackThatDiffersAsksToRetry)
{
    struct Case
    {
        const char* name;
        QString id;
        // May be empty, for a case that fails without any help from the simulator.
        std::function<void(kelvane::sim::Simulator&)> fault;
        std::vector<QMessageBox::StandardButton> answers;
        QStringList captions; // the boxes in order
        QString errorText;    // the "Error" box's text
        QByteArray storedAfter;
        // Counts write requests that reached the simulator, refused ones included.
        int writes;
    };
    const Case cases[] = {
        {"read-back reply lost",
         QStringLiteral("0B27051D"),
         [](kelvane::sim::Simulator& sim) {
             // Request 1 is the write and request 2 the read-back, whose reply is lost. The ID is
             // already stored then, but without proof the dialog asks, and Yes repeats the write
             // as well, which makes two.
             kelvane::sim::FaultOptions faults;
             faults.dropReplies = {2};
             sim.setFaults(faults);
         },
         {QMessageBox::Yes},
         {"Question", "Information"},
         {},
         idBytes("0B27051D"),
         2},
        {"write refused",
         QStringLiteral("0B27051D"),
         [](kelvane::sim::Simulator& sim) {
             // A refused write adds an error box ahead of the question. The simulator still
             // records the refused request, so the retry brings the count to two.
             kelvane::sim::FaultOptions faults;
             faults.nackCommand = WriteEepromCmd;
             sim.setFaults(faults);
         },
         {QMessageBox::Yes},
         {"Error", "Question", "Information"},
         QStringLiteral("Error storing data in EEPROM"),
         idBytes("0B27051D"),
         2},
        // 17 characters are cut to 16 in the logger: never verified; No gives up.
        {"longer than 16",
         QStringLiteral("ABCDEFGHIJKLMNOPQ"),
         {},
         {QMessageBox::Yes, QMessageBox::No},
         {"Question", "Question"},
         {},
         QByteArray("ABCDEFGHIJKLMNOP"),
         2},
        {"no port",
         QStringLiteral("0B27051D"),
         [](kelvane::sim::Simulator&) { Brevix_API::DisconnectLogger(); },
         {QMessageBox::No},
         {"Error", "Question"},
         QStringLiteral("The serial COM-port is not initialized"),
         idBytes(kelvane::sim::ScenarioDeviceId),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have closed the port. Connecting again here lets the cases stand in
        // any order.
        if (!Brevix_API::PortOpen) {
            ASSERT_EQ(Brevix_API::ConnectLogger(), 0);
        }
        // Starting from a known other ID shows whether a write arrived: the case without a port
        // must still find this one.
        setLoggerId(kelvane::sim::ScenarioDeviceId);
        m_sim.setFaults({});
        // Cleared after connecting, so that only requests made by this case are counted.
        m_sim.clearRequests();
        messages.clear();
        answers.assign(c.answers.begin(), c.answers.end());
        // The fault lasts until the retry question: then the logger behaves again.
        onBox = [this](const MessageRequest& r) {
            if (r.caption == QLatin1String("Question"))
                m_sim.setFaults({});
        };
        // Set last, since clearing the faults above would undo it.
        if (c.fault)
            c.fault(m_sim);
        edit("UniqueID")->setText(c.id);
        messages.clear(); // a 17-character ID is no ID to decode, but keep the count clean
        child<QPushButton>("ProgramButton")->click();

        EXPECT_EQ(captions(), c.captions);
        for (const MessageRequest& r : messages) {
            if (r.caption == QLatin1String("Error")) {
                EXPECT_EQ(r.text, c.errorText);
                // Errors during programming carry the information icon, unlike the critical one of
                // the wrong-ID box.
                EXPECT_EQ(r.icon, QMessageBox::Information);
            } else if (r.caption == QLatin1String("Question")) {
                EXPECT_EQ(r.text, RetryText);
                EXPECT_EQ(r.buttons, QMessageBox::Yes | QMessageBox::No);
            }
        }
        // For the overlong ID these are the first 16 characters. The read-back can never equal the
        // 17 typed, so each attempt ends in the question until the answer is No.
        EXPECT_EQ(loggerId(), c.storedAfter);
        EXPECT_EQ(int(requestsWith(WriteEepromCmd).size()), c.writes);
        // A leftover answer would mean that fewer questions were asked than the case expects.
        EXPECT_TRUE(answers.empty());
        onBox = {};
    }
}

// ---------------------------------------------------------------- the ID database

class SetIDDatabaseTest : public SetIDTest
{
protected:
    void SetUp() override
    {
        // The skip returns from here, so the rest of the setup and the test body do not run.
        // TearDown still does, and resetting the empty form pointer is harmless.
        if (!haveOpenpyxl())
            GTEST_SKIP() << "python3 with openpyxl is not available";
        SetIDTest::SetUp();
    }

    // Fills the form as a user would. The clock is set before the press because the press creates
    // the ID, and it keeps its own copy of the moment, as it stays in the form after this returns.
    void fillRecord(const QDateTime& now, const char* customer, const char* remarks)
    {
        form->setClock([now] { return now; });
        child<QPushButton>("NewIDButton")->click();
        edit("CustomerNameEdit")->setText(QString::fromUtf8(customer));
        edit("RemarkEdit")->setText(QString::fromUtf8(remarks));
    }
};

TEST_F(SetIDDatabaseTest, VerifiedIdIsAppendedToTheWorkbookOfTheTestStation)
{
    const QString workbook = copyOfShippedDatabase(QStringLiteral("ids.xlsx"));
    // The test station's folder and file name, joined with its backslash.
    const QString ini = m_dir.filePath(QStringLiteral("TestSettings.ini"));
    {
        // The block closes the file, so its contents are on disk before the settings are read.
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Paths]\r\nDatabases=%1\r\n[Files]\r\nUniqueIDDatabase=ids.xlsx\r\n")
                       .arg(m_dir.path())
                       .toUtf8());
    }
    const kelvane::platform::TestSettings station(ini);
    // This form replaces the default one so that the workbook path comes from the station's
    // settings and not from text put into the field.
    form = std::make_unique<TSetIDForm>(nullptr, &station);
    child<QCheckBox>("SaveIDSelect")->setChecked(true);
    // A spy belongs to one object, so it is created only after the form has been replaced.
    QSignalSpy logged(form.get(), &TSetIDForm::logMessage);

    // The later moment comes first, which shows that rows follow the order of programming, not of
    // time. The umlauts, the ampersand and the angle brackets must survive the workbook's XML.
    const struct
    {
        QDateTime now;
        const char* customer;
        const char* remarks;
    } records[] = {
        {QDateTime(QDate(2020, 12, 5), QTime(14, 3, 9)), "Dällmann & Söhne", "batch <7>"},
        {QDateTime(QDate(2015, 1, 2), QTime(0, 0, 1)), "Second", ""},
    };
    for (const auto& r : records) {
        fillRecord(r.now, r.customer, r.remarks);
        // A record that fails prints a line to standard output, so an empty capture shows that
        // none did.
        testing::internal::CaptureStdout();
        child<QPushButton>("ProgramButton")->click();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(captions(), QStringList({"Information", "Information"}));
    // Each record is confirmed in the dialog and in the program's log.
    const QString recorded = QStringLiteral("ID 00015181 recorded in the ID database ")
                             + QDir::toNativeSeparators(workbook);
    // The label holds only the latest record, while the log keeps both, so the second entry must
    // equal it.
    EXPECT_EQ(child<QLabel>("DatabaseStatus")->text(), recorded);
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged.at(1).at(0).toString(), recorded);

    const QJsonObject book = dumpWorkbook(workbook);
    // The records start in row 2 and each takes the next row. The ID is stored as text, which
    // keeps the leading zeros of "00015181"; the moment is stored as a real date cell.
    EXPECT_EQ(cellText(book, "IDcodes", "A2"), "datetime:2020-12-05T14:03:09");
    EXPECT_EQ(cellText(book, "IDcodes", "B2"), "str:0B27051D");
    EXPECT_EQ(cellText(book, "IDcodes", "C2"), "str:Dällmann & Söhne");
    EXPECT_EQ(cellText(book, "IDcodes", "D2"), "str:batch <7>");
    EXPECT_EQ(cellText(book, "IDcodes", "A3"), "datetime:2015-01-02T00:00:01");
    EXPECT_EQ(cellText(book, "IDcodes", "B3"), "str:00015181");
    EXPECT_EQ(cellText(book, "IDcodes", "C3"), "str:Second");
    // This cell must have followed the two appended records.
    EXPECT_EQ(cellText(book, "Globals", "B1"), "number:2");
}

TEST_F(SetIDDatabaseTest, NothingIsRecordedUnlessVerifiedAndChosen)
{
    const QString workbook = copyOfShippedDatabase();
    edit("SaveFileName")->setText(workbook);
    // Comparing all bytes also reveals a workbook that was merely saved again with the same
    // contents.
    const QByteArray before = fileBytes(workbook);
    fillRecord(QDateTime(QDate(2021, 6, 1), QTime(8, 0)), "Customer", "r");

    // Not chosen.
    child<QPushButton>("ProgramButton")->click();
    EXPECT_EQ(fileBytes(workbook), before);

    // Chosen, but the read-back never matches and the user gives up.
    child<QCheckBox>("SaveIDSelect")->setChecked(true);
    // One character more than the logger holds, so verification cannot succeed. This replaces the
    // valid ID that the first part programmed.
    edit("UniqueID")->setText(QStringLiteral("ABCDEFGHIJKLMNOPQ"));
    answers = {QMessageBox::No};
    child<QPushButton>("ProgramButton")->click();
    EXPECT_EQ(fileBytes(workbook), before);
    EXPECT_EQ(captions().last(), "Question");
}

TEST_F(SetIDDatabaseTest, WorkbookFailuresWriteOneLineAndChangeNothing)
{
    const QString garbage = m_dir.filePath(QStringLiteral("garbage.xlsx"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no workbook at all");
    }
    // Each path fails for a different reason, yet all must end alike for the user. The last file
    // does not exist either, but its extension is what gets reported.
    const struct
    {
        const char* name;
        QString path;
    } cases[] = {
        {"missing file", m_dir.filePath(QStringLiteral("missing.xlsx"))},
        {"not a workbook", garbage},
        {"a folder", m_dir.path()},
        {"relative, not there", QStringLiteral("no-such-folder\\IDDatabase.xlsx")},
        {"the older binary format", m_dir.filePath(QStringLiteral("IDDatabase.xls"))},
    };
    child<QCheckBox>("SaveIDSelect")->setChecked(true);
    fillRecord(QDateTime(QDate(2021, 6, 1), QTime(8, 0)), "Customer", "r");
    QLabel* status = child<QLabel>("DatabaseStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QString());
    QSignalSpy logged(form.get(), &TSetIDForm::logMessage);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes, log and status are emptied for each case, so nothing left from the previous
        // failure can satisfy the checks.
        messages.clear();
        logged.clear();
        status->clear();
        edit("SaveFileName")->setText(c.path);
        // For the paths that cannot be opened this is the marker, so the comparison below also
        // fails if a file appears there.
        const QByteArray before = fileBytes(c.path);
        testing::internal::CaptureStdout();
        // The logger itself works in each case: the ID is written and verified, and only the
        // recording afterwards fails.
        child<QPushButton>("ProgramButton")->click();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening Excel workbook\n");
        // Only the verify box: the workbook failure shows none.
        EXPECT_EQ(captions(), QStringList({"Information"}));
        EXPECT_EQ(fileBytes(c.path), before);
        // Never taken for a success: the dialog's own line and the log say why.
        EXPECT_TRUE(status->text().startsWith(QStringLiteral("The ID was NOT recorded in the ID database: ")))
            << status->text().toStdString();
        ASSERT_EQ(logged.size(), 1);
        const QString line = logged.at(0).at(0).toString();
        // The ID is the same throughout, since the record was filled once: 2343 days and 28800
        // seconds are 202464000 = 0x0C115B00.
        EXPECT_TRUE(line.startsWith(QStringLiteral("ID 0C115B00 not recorded in the ID database: ")))
            << line.toStdString();
        // The fixed beginning is 45 characters long, so more than 50 means that a reason of at
        // least six follows it.
        EXPECT_GT(line.size(), 50);
    }
    // The status still holds the text of the last case here, the one with the older format.
    EXPECT_TRUE(status->text().contains(QStringLiteral("only .xlsx workbooks can be updated")))
        << status->text().toStdString();
    // A failed record must not leave a new workbook behind.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("missing.xlsx"))));
}

// ---------------------------------------------------------------- closing

TEST_F(SetIDTest, CancelAndEscapeCloseWithCancel)
{
    // The button and the key must lead to the same result. Both run on the same form one after the
    // other, so closing it must leave it fit to be shown again.
    const std::function<void()> closers[] = {
        [this] { child<QPushButton>("CancelButton")->click(); },
        [this] { QTest::keyClick(form.get(), Qt::Key_Escape); },
    };
    for (const auto& closeIt : closers) {
        // Fires while the show sequence still reads the ID: the close waits for the read.
        QTimer::singleShot(0, form.get(), closeIt);
        // exec() shows the form and returns only when it closes, so the closer has to be queued
        // beforehand.
        EXPECT_EQ(form->exec(), QDialog::Rejected);
        EXPECT_FALSE(form->isVisible());
    }
    // Each show read the ID; nothing was written.
    EXPECT_EQ(requestsWith(ReadEepromCmd).size(), 2u);
    EXPECT_TRUE(requestsWith(WriteEepromCmd).empty());
}

} // namespace
