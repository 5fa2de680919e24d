/*
 * Loads the test program's paths and port names from the settings file and shares them as one
 * read-only object for the whole process. The first call to InitTestSettings or
 * CurrentTestSettings creates that object, after the decimal separator has been set to a dot. The
 * values are read once in the constructor, so later edits to the file are not seen until the next
 * start.
 */
#include "TestSettings.h"

#include <clocale>

#include <QCoreApplication>
#include <QLocale>

#include "SettingsFile.h"

namespace kelvane::platform {

namespace {

std::unique_ptr<TestSettings>& processSettings()
{
    // Being local to the function, the pointer exists before its first use, even from another
    // file's static initialisation.
    static std::unique_ptr<TestSettings> settings;
    return settings;
}

} // namespace

void UseDotDecimalSeparator()
{
    QLocale::setDefault(QLocale::c());
    // Qt and the C library keep separate locales, so both are set; only the numeric category
    // changes here.
    std::setlocale(LC_NUMERIC, "C");
}

TestSettings::TestSettings(const QString& path)
    : m_file(std::make_unique<SettingsFile>(path))
{
    m_databases = m_file->readString(QStringLiteral("Paths"), QStringLiteral("Databases"), QString());
    m_uniqueIdDatabase = m_file->readString(QStringLiteral("Files"), QStringLiteral("UniqueIDDatabase"), QString());
    m_brevixCalibPath = m_file->readString(QStringLiteral("Paths"), QStringLiteral("BrevixCalibPath"),
                                           QStringLiteral("CalibData"));
    m_calibComPort = m_file->readString(QStringLiteral("Ports"), QStringLiteral("CalibComPort"), QStringLiteral("COM4"));
    m_brevixComPort = m_file->readString(QStringLiteral("Ports"), QStringLiteral("BrevixComPort"),
                                         QStringLiteral("COM5"));
    m_tCalibComPort = m_file->readString(QStringLiteral("Ports"), QStringLiteral("TCalibComPort"),
                                         QStringLiteral("COM6"));
}

TestSettings::~TestSettings() = default;

QString TestSettings::path() const
{
    return m_file->path();
}

QString TestSettings::databases() const
{
    return m_databases;
}

QString TestSettings::uniqueIdDatabase() const
{
    return m_uniqueIdDatabase;
}

QString TestSettings::brevixCalibPath() const
{
    return m_brevixCalibPath;
}

QString TestSettings::calibComPort() const
{
    return m_calibComPort;
}

QString TestSettings::brevixComPort() const
{
    return m_brevixComPort;
}

QString TestSettings::tCalibComPort() const
{
    return m_tCalibComPort;
}

QString TestSettings::idDatabasePath() const
{
    // Joined with a backslash on every platform: "D:\Data" and "ids.db" give "D:\Data\ids.db".
    return m_databases + QLatin1Char('\\') + m_uniqueIdDatabase;
}

const TestSettings& InitTestSettings(const QString& path)
{
    std::unique_ptr<TestSettings>& settings = processSettings();
    // Only the first call's path counts; later calls get the existing object whatever path they
    // pass.
    if (!settings) {
        UseDotDecimalSeparator();
        // Constructing the application object sets the C library's locale from the
        // environment; a pre-routine runs right after that (or now, if it already exists).
        qAddPreRoutine(UseDotDecimalSeparator);
        settings = std::make_unique<TestSettings>(path);
    }
    return *settings;
}

const TestSettings& CurrentTestSettings()
{
    return InitTestSettings();
}

} // namespace kelvane::platform
