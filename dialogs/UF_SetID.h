#pragma once

#include <functional>

#include <QDateTime>
#include "FormDialog.h"
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kelvane::platform {
class TestSettings;
}

namespace kelvane::dialogs {

/// "Set Veltra ID": creates a unique ID from the clock (or takes one typed in), programs it
/// into the logger, verifies it by reading it back and, when asked, appends it to the ID
/// database workbook.
///
/// The caller (with a logger connected) creates it, runs exec() and deletes it; afterwards it
/// reads the device ID again. The dialog uses the connection the caller holds and leaves
/// CommBusy alone: every command is one complete blocking exchange.
class TSetIDForm : public TFormDialog
{
    Q_OBJECT

public:
    /// The local date and time the new IDs are made from.
    using Clock = std::function<QDateTime()>;
    /// Asks for the workbook in the browse dialog; returns the chosen path, or an empty string.
    using WorkbookChooser = std::function<QString(QWidget* parent, const QString& current)>;

    /// `settings` gives the workbook the dialog starts with; null means the test-station
    /// settings read at start-up.
    explicit TSetIDForm(QWidget* parent = nullptr, const platform::TestSettings* settings = nullptr);
    ~TSetIDForm() override;

    /// Replaces the PC clock (tests); an empty clock restores it.
    void setClock(Clock clock);
    /// Replaces the browse dialog of the workbook field (tests); empty restores the dialog.
    void setWorkbookChooser(WorkbookChooser chooser);

    /// The creation moment of the last eight-character ID decoded, as a date-time number
    /// (days since 30 December 1899); 0 until one was decoded. This is what gets recorded.
    double idDateTime() const { return IDDateTime; }

    void FormCreate();
    /// Reads the logger's ID into the ID field; a failed read leaves the field empty.
    void FormShow() override;
    /// Decodes an eight-character ID into its creation moment; other lengths change nothing.
    void UniqueIDChange();
    void NewIDButtonClick();
    /// Programs the ID, reads it back and asks whether to retry until it matches or the user
    /// gives up; once verified, records it when "Save ID to database" is checked.
    void ProgramButtonClick();
    /// Appends the ID, its creation moment, the customer and the remarks to the workbook named
    /// in the file-name field. A failure writes one line to standard output and leaves the
    /// workbook as it was; no box is shown. Either way the outcome is shown in the dialog's
    /// `DatabaseStatus` line and sent to `logMessage`. Returns whether the record was saved.
    bool SaveIDToDatabase();
    void SaveFileNameBrowseClick();

    /// The workbook path as the file system takes it. The test station writes Windows paths
    /// with backslashes; elsewhere those are taken as folder separators too.
    static QString WorkbookPath(const QString& fieldText);

signals:
    /// A line for the program's log (the dialog keeps no log of its own).
    void logMessage(const QString& line);

private:
    double IDDateTime = 0.0;
    const platform::TestSettings* m_settings = nullptr;
    Clock m_clock;
    WorkbookChooser m_chooser;

    QLabel* Label1 = nullptr;
    QLineEdit* UniqueID = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* IDDate = nullptr;
    QPushButton* NewIDButton = nullptr;
    QPushButton* ProgramButton = nullptr;
    QLineEdit* CustomerNameEdit = nullptr;
    QLineEdit* RemarkEdit = nullptr;
    QCheckBox* SaveIDSelect = nullptr;
    QLineEdit* SaveFileName = nullptr;
    QToolButton* SaveFileNameBrowse = nullptr;
    QPushButton* CancelButton = nullptr;
    QLabel* DatabaseStatus = nullptr;
};

} // namespace kelvane::dialogs
