#pragma once

#include <memory>

#include <QString>

namespace kelvane::platform {

class SettingsFile;


/// The test station's own settings file: fixed, absolute and only ever read.
inline constexpr char TestSettingsPath[] = "E:\\Orvelle\\TestSettings.ini";

/// Makes "." the decimal separator of all number formatting and parsing, whatever the
/// regional settings say: Qt's default locale becomes C and the C library's LC_NUMERIC "C".
/// Date and time formats stay as the system gives them (QLocale::system()).
void UseDotDecimalSeparator();

/// The test-station settings. A missing file gives the defaults; nothing is ever written.
/// The file stays open for the object's life.
class TestSettings
{
public:
    /// Reads, in this order, Paths/Databases, Files/UniqueIDDatabase, Paths/BrevixCalibPath,
    /// Ports/CalibComPort, Ports/BrevixComPort and Ports/TCalibComPort.
    explicit TestSettings(const QString& path = QString::fromLatin1(TestSettingsPath));
    ~TestSettings();
    TestSettings(const TestSettings&) = delete;
    TestSettings& operator=(const TestSettings&) = delete;

    QString path() const;
    /// Folder of the ID database workbook (default empty).
    QString databases() const;
    /// File name of the ID database workbook (default empty).
    QString uniqueIdDatabase() const;
    /// Kept for the test station; default "CalibData".
    QString brevixCalibPath() const;
    /// Kept for the test station; default "COM4".
    QString calibComPort() const;
    /// Kept for the test station; default "COM5".
    QString brevixComPort() const;
    /// Kept for the test station; default "COM6".
    QString tCalibComPort() const;

    /// The ID database workbook the ID dialog starts with: `databases()`, a backslash and
    /// `uniqueIdDatabase()` joined as they are (a lone backslash when both are empty).
    QString idDatabasePath() const;

private:
    std::unique_ptr<SettingsFile> m_file;
    QString m_databases;
    QString m_uniqueIdDatabase;
    QString m_brevixCalibPath;
    QString m_calibComPort;
    QString m_brevixComPort;
    QString m_tCalibComPort;
};

/// Start-up of the module: `UseDotDecimalSeparator()` (again once the application object
/// exists, since its construction resets the C library's locale), then the settings at
/// `path` are read. Call first thing in main, before the application object. Later calls
/// return the settings of the first.
const TestSettings& InitTestSettings(const QString& path = QString::fromLatin1(TestSettingsPath));

/// The settings read at start-up; reads the fixed path now if start-up did not.
const TestSettings& CurrentTestSettings();

} // namespace kelvane::platform
