/*
 * Lets the user type or generate a unique ID, programs it into the logger and can record it in a
 * workbook. The UniqueID field is the hub: the read in FormShow, the New ID button and typing all
 * change its text, and that change runs UniqueIDChange, which keeps IDDateTime and the shown date
 * in step. ProgramButtonClick sends the field's text and trusts only the ID read back, looping
 * until it matches or the user stops. Only after a match does it go on to SaveIDToDatabase, which
 * reads the other fields and reports through the status line and logMessage.
 */
#include "UF_SetID.h"

#include <iostream>
#include <utility>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "Brevix_API.h"
#include "DeviceId.h"
#include "MessageBox.h"
#include "TestSettings.h"

namespace kelvane::dialogs {

namespace {

// The acknowledgement of the ID write.
constexpr int WriteIdTimeOutMs = 200;

// The parent owns the returned edit, so the form never deletes it.
QLineEdit* makeEdit(const QString& name, const QString& placeholder, const QString& hint, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setToolTip(hint);
    return edit;
}

// The browse dialog used when no chooser has been set; it returns an empty string when the user
// cancels. The current field text goes through WorkbookPath first, so that a path with backslashes
// still gives the right starting folder outside Windows.
QString chooseWorkbook(QWidget* parent, const QString& current)
{
    return QFileDialog::getOpenFileName(parent, QObject::tr("ID database"), TSetIDForm::WorkbookPath(current),
                                        QObject::tr("Workbooks (*.xlsx);;All files (*)"));
}

} // namespace

// `settings` is borrowed, not owned: the form keeps the pointer and reads it in FormCreate, which
// this constructor calls last.
TSetIDForm::TSetIDForm(QWidget* parent, const platform::TestSettings* settings)
    : TFormDialog(parent, QStringLiteral("SetIDForm"), QStringLiteral("Set Veltra ID"), true)
    , m_settings(settings)
{

    Label1 = makeLabel("Label1", QStringLiteral("Unique ID string"));
    UniqueID = makeEdit(QStringLiteral("UniqueID"), QStringLiteral("Enter Unique ID"),
                        QStringLiteral("Enter an existing Unique ID for this unit, or create a new one."), this);
    Label1->setBuddy(UniqueID);
    Label2 = makeLabel("Label2", QStringLiteral("ID Date/Time"));
    IDDate = makeEdit(QStringLiteral("IDDate"), QStringLiteral("Enter Unique ID"),
                      QStringLiteral("Date/time the ID was created"), this);
    Label2->setBuddy(IDDate);
    NewIDButton = makeButton("NewIDButton", QStringLiteral("Create New ID"));
    NewIDButton->setToolTip(QStringLiteral("Make a new Unique ID from the date and time of now"));
    ProgramButton = makeButton("ProgramButton", QStringLiteral("Program"));
    ProgramButton->setToolTip(QStringLiteral("Write the Unique ID to the logger and read it back"));
    CustomerNameEdit = makeEdit(QStringLiteral("CustomerNameEdit"), QStringLiteral("Customer name"),
                                QStringLiteral("Enter name of customer"), this);
    RemarkEdit = makeEdit(QStringLiteral("RemarkEdit"), QStringLiteral("Remarks"), QStringLiteral("Enter some remarks"),
                          this);
    SaveIDSelect = new QCheckBox(QStringLiteral("Save ID to database"), this);
    SaveIDSelect->setObjectName(QStringLiteral("SaveIDSelect"));
    // Recording is opt-in: a newly created form never writes to the workbook until the user checks
    // this.
    SaveIDSelect->setChecked(false);
    SaveIDSelect->setToolTip(QStringLiteral("After a successful Program, append the ID with its date/time, the "
                                            "customer name and the remarks to the ID database. Use with caution!"));
    SaveFileName = makeEdit(QStringLiteral("SaveFileName"), QString(),
                            QStringLiteral("The ID database workbook the ID is recorded in"), this);
    // Stands only until FormCreate, at the end of this constructor, puts in the path from the
    // settings.
    SaveFileName->setText(QStringLiteral("IDDatabase.xls"));
    SaveFileNameBrowse = new QToolButton(this);
    SaveFileNameBrowse->setObjectName(QStringLiteral("SaveFileNameBrowse"));
    SaveFileNameBrowse->setText(QStringLiteral("..."));
    CancelButton = makeButton("CancelButton", QStringLiteral("Cancel"));
    // What became of the last record; a failure must be seen here, not only on a console.
    DatabaseStatus = makeLabel("DatabaseStatus", QString());
    // Failure reasons and full paths can be long: the text wraps, and it can be selected with the
    // mouse to be copied.
    DatabaseStatus->setWordWrap(true);
    DatabaseStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* fileRow = new QHBoxLayout;
    fileRow->setSpacing(2);
    fileRow->addWidget(SaveFileName, 1);
    fileRow->addWidget(SaveFileNameBrowse);

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(UniqueID, 0, 1);
    layout->addWidget(NewIDButton, 0, 2);
    layout->addWidget(Label2, 1, 0);
    layout->addWidget(IDDate, 1, 1);
    layout->addWidget(ProgramButton, 1, 2);
    layout->addWidget(CustomerNameEdit, 2, 0, 1, 2);
    layout->addWidget(RemarkEdit, 3, 0, 1, 2);
    layout->addWidget(SaveIDSelect, 4, 0, 1, 2);
    layout->addLayout(fileRow, 5, 0, 1, 3);
    layout->addWidget(DatabaseStatus, 6, 0, 1, 3);
    layout->addWidget(CancelButton, 7, 2);
    // Only the column with the ID and date fields takes up extra width; labels and buttons keep
    // theirs.
    layout->setColumnStretch(1, 1);

    // textChanged, not textEdited: an ID put in by the program is decoded too.
    connect(UniqueID, &QLineEdit::textChanged, this, &TSetIDForm::UniqueIDChange);
    connect(NewIDButton, &QPushButton::clicked, this, &TSetIDForm::NewIDButtonClick);
    connect(ProgramButton, &QPushButton::clicked, this, &TSetIDForm::ProgramButtonClick);
    connect(SaveFileNameBrowse, &QToolButton::clicked, this, &TSetIDForm::SaveFileNameBrowseClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Must come after the widgets are made, since it writes to SaveFileName.
    FormCreate();
}

TSetIDForm::~TSetIDForm() = default;

void TSetIDForm::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void TSetIDForm::setWorkbookChooser(WorkbookChooser chooser)
{
    m_chooser = std::move(chooser);
}

// The settings given to the constructor win; without them the shared test-station settings are
// used.
void TSetIDForm::FormCreate()
{
    const platform::TestSettings& settings = m_settings ? *m_settings : platform::CurrentTestSettings();
    SaveFileName->setText(settings.idDatabasePath());
}

void TSetIDForm::FormShow()
{
    beginOpening();
    QString id;
    // A failed read leaves the text empty, and so the field.
    (void)Brevix_API::ReadDeviceID(id);
    endOpening();
    // Setting the text runs UniqueIDChange at once, which may open a message box, so it is done
    // after endOpening. An ID that decodes fills the date field as well.
    UniqueID->setText(id);
}

// Runs on each change of the text, so a half-typed ID passes through here with every key. Lengths
// other than eight are therefore passed over in silence, and IDDateTime keeps the moment of the
// last ID that decoded.
void TSetIDForm::UniqueIDChange()
{
    switch (DecodeUniqueId(UniqueID->text(), IDDateTime)) {
    case IdDecode::Decoded: IDDate->setText(FormatIdDateTime(IDDateTime)); break;
    case IdDecode::NotHexadecimal:
        platform::ShowMessage(this, QString::fromLatin1(WrongIdCaption), QString::fromLatin1(WrongIdText),
                              QMessageBox::Critical);
        break;
    case IdDecode::NotEightCharacters: break;
    }
}

void TSetIDForm::NewIDButtonClick()
{
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    // The date field needs no update here: the changed text runs UniqueIDChange, which decodes the
    // new ID.
    UniqueID->setText(NewUniqueId(now));
}

void TSetIDForm::ProgramButtonClick()
{
    // Not inside an exchange (its pause lets a second click through).
    if (!Brevix_API::LinkActivity::instance().mayStart(Brevix_API::Activity::Exchange))
        return;
    // One round is write, read back, compare. It ends in a break on a match, which leads on to the
    // recording, or in a return, which skips it.
    for (;;) {
        // Held in a local so that the write and the comparison use the same text, even if the
        // field changes while the exchange lets events through.
        const QString typed = UniqueID->text();
        const int written = Brevix_API::WriteDeviceID(typed, WriteIdTimeOutMs);
        // An error code is only shown; the round goes on to the read-back, as the ID may have
        // arrived although its acknowledgement did not.
        if (written != 0)
            platform::ShowMessage(this, QStringLiteral("Error"), Brevix_API::ErrorCodeToText(written),
                                  QMessageBox::Information);
        // The read-back decides, whatever the write reported.
        QString readBack;
        (void)Brevix_API::ReadDeviceID(readBack);
        // readBack is a new string in each round, so a failed read cannot match on text left from
        // the round before.
        if (IdMatches(readBack, typed)) {
            platform::ShowMessage(this, QStringLiteral("Information"),
                                  QStringLiteral("Unique ID succesfully written to Brevix."), QMessageBox::Information);
            break;
        }
        const auto answer = platform::ShowMessage(
            this, QStringLiteral("Question"), QStringLiteral("Error writing unique ID to Brevix! Do you wish to retry?"),
            QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::No)
            return;
        // Only Yes retries: a question the program's close ended has no answer, and the loop
        // must not write the ID again and again until the program is killed.
        if (answer != QMessageBox::Yes) {
            emit logMessage(QStringLiteral("Programming the device ID stopped: the program is closing"));
            return;
        }
    }
    // Reached only through the break above, so an ID that was not verified is never recorded. The
    // result can be dropped because SaveIDToDatabase shows the outcome itself.
    if (SaveIDSelect->isChecked())
        (void)SaveIDToDatabase();
}

// The creation moment recorded is IDDateTime as UniqueIDChange left it, not the text of the date
// field.
bool TSetIDForm::SaveIDToDatabase()
{
    IdRecord record;
    record.idDateTime = IDDateTime;
    record.uniqueId = UniqueID->text();
    record.customerName = CustomerNameEdit->text();
    record.remarks = RemarkEdit->text();
    const QString path = WorkbookPath(SaveFileName->text());
    QString reason;
    // The namespace is needed: inside the class the plain name finds this member, which hides the
    // free function that writes the workbook.
    const bool saved = dialogs::SaveIDToDatabase(path, record, std::cout, &reason);
    const QString shownPath = QDir::toNativeSeparators(IdDatabaseFullPath(path));
    if (saved) {
        // Both values go into one arg() call, which replaces the markers in a single pass; with
        // chained calls a "%2" inside the ID would be taken for a marker.
        const QString line = QStringLiteral("ID %1 recorded in the ID database %2").arg(record.uniqueId, shownPath);
        DatabaseStatus->setText(line);
        emit logMessage(line);
    } else {
        DatabaseStatus->setText(QStringLiteral("The ID was NOT recorded in the ID database: ") + reason);
        emit logMessage(QStringLiteral("ID %1 not recorded in the ID database: %2").arg(record.uniqueId, reason));
    }
    return saved;
}

void TSetIDForm::SaveFileNameBrowseClick()
{
    const QString chosen = m_chooser ? m_chooser(this, SaveFileName->text()) : chooseWorkbook(this, SaveFileName->text());
    // A cancelled dialog gives an empty string and leaves the field as it was.
    if (!chosen.isEmpty())
        SaveFileName->setText(QDir::toNativeSeparators(chosen));
}

QString TSetIDForm::WorkbookPath(const QString& fieldText)
{
#ifdef Q_OS_WIN
    return fieldText;
#else
    // A copy is changed because replace() works in place: "data\ids.xlsx" becomes "data/ids.xlsx".
    QString path = fieldText;
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
}

} // namespace kelvane::dialogs
