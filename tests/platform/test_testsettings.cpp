// The test-station settings module: the decimal separator and the settings file read once.
#include <cctype>
#include <clocale>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestSettings.h"

using kelvane::platform::TestSettings;

namespace {

// The values one case expects from the seven accessors. idDatabasePath is derived: databases, a
// backslash, then uniqueIdDatabase.
struct Expected
{
    QString databases;
    QString uniqueIdDatabase;
    QString brevixCalibPath;
    QString calibComPort;
    QString brevixComPort;
    QString tCalibComPort;
    QString idDatabasePath;
};

// With neither key set, the joined path is the lone backslash between two empty parts, not an
// empty string. A default-constructed QString compares equal to an empty one, so {} matches
// either.
const Expected Defaults{{}, {}, "CalibData", "COM4", "COM5", "COM6", "\\"};

struct FileCase
{
    const char* name;
    const char* content; // nullptr: no file
    Expected expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. It turns "partial, other case" into partial__other_case; without it the parameter
// would be printed as raw bytes.
void PrintTo(const FileCase& c, std::ostream* os)
{
    for (const char* ch = c.name; *ch; ++ch)
        *os << (std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_');
}

class TestSettingsFile : public ::testing::TestWithParam<FileCase>
{
};

TEST_P(TestSettingsFile, ReadsEachKeyOrItsDefault)
{
    const FileCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("TestSettings.ini"));
    QByteArray before;
    if (c.content) {
        // The QFile lives only in this block: its destructor flushes and closes it before the
        // modification time is taken and TestSettings reads the file.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        before = c.content;
        file.write(before);
    }
    const QDateTime modified = QFileInfo(path).lastModified();
    {
        // The inner scope destroys the settings before the file is examined, so a write made on
        // destruction would be caught too.
        const TestSettings settings(path);
        EXPECT_EQ(settings.databases(), c.expected.databases);
        EXPECT_EQ(settings.uniqueIdDatabase(), c.expected.uniqueIdDatabase);
        EXPECT_EQ(settings.brevixCalibPath(), c.expected.brevixCalibPath);
        EXPECT_EQ(settings.calibComPort(), c.expected.calibComPort);
        EXPECT_EQ(settings.brevixComPort(), c.expected.brevixComPort);
        EXPECT_EQ(settings.tCalibComPort(), c.expected.tCalibComPort);
        EXPECT_EQ(settings.idDatabasePath(), c.expected.idDatabasePath);
    }
    // Read only: a missing file is not created, an existing one keeps its bytes.
    EXPECT_EQ(QFile::exists(path), c.content != nullptr);
    if (c.content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    }
}

// The complete case joins D:\Data\Orvelle and IDDatabase.xlsx with one backslash. The partial case
// leaves the file name out, so its path ends in the separator; its values also show that
// backslashes are taken literally and blanks around the equals sign are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestSettingsFile,
    ::testing::Values(
        FileCase{"missing", nullptr, Defaults}, FileCase{"empty", "", Defaults},
        FileCase{"complete",
                 "[Paths]\r\nDatabases=D:\\Data\\Orvelle\r\nBrevixCalibPath=D:\\Calib\r\n"
                 "[Files]\r\nUniqueIDDatabase=IDDatabase.xlsx\r\n"
                 "[Ports]\r\nCalibComPort=COM11\r\nBrevixComPort=COM12\r\nTCalibComPort=COM13\r\n",
                 {"D:\\Data\\Orvelle", "IDDatabase.xlsx", "D:\\Calib", "COM11", "COM12", "COM13",
                  "D:\\Data\\Orvelle\\IDDatabase.xlsx"}},
        // Names match without regard to case; a key under another section does not count.
        FileCase{"partial, other case",
                 "[paths]\ndatabases = \\\\server\\ids\n[Ports]\nUniqueIDDatabase=wrong.xlsx\nbrevixcomport=COM7\n",
                 {"\\\\server\\ids", {}, "CalibData", "COM4", "COM7", "COM6", "\\\\server\\ids\\"}},
        FileCase{"only the file name",
                 "[Files]\nUniqueIDDatabase=ids.xlsx\n",
                 {{}, "ids.xlsx", "CalibData", "COM4", "COM5", "COM6", "\\ids.xlsx"}}));

TEST(TestSettingsModule, FixedPathIsAbsentHereSoDefaultsApply)
{
    // The fixed path is a Windows one; where it does not exist every key has its default.
    const QString fixed = QString::fromLatin1(kelvane::platform::TestSettingsPath);
    // A fatal check, because a real settings file at that path would replace the defaults compared
    // below.
    ASSERT_FALSE(QFile::exists(fixed));
    const TestSettings settings;
    EXPECT_EQ(settings.path(), fixed);
    EXPECT_EQ(settings.idDatabasePath(), Defaults.idDatabasePath);
    EXPECT_EQ(settings.calibComPort(), Defaults.calibComPort);
    EXPECT_FALSE(QFile::exists(fixed));
}

// Has to make the first InitTestSettings call of the process, since that call decides which file
// is read. It also leaves the default QLocale and the C locale changed for tests that run later.
TEST(TestSettingsModule, StartUpSetsTheDotAndReadsOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("station.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Paths]\nDatabases=X:\\db\n");
    file.close();

    // Start from a comma locale and a C library locale other than "C".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "C.UTF-8");
    // Proves that the comma is in force; otherwise the 1.5 expected after start-up would show
    // nothing.
    ASSERT_EQ(QLocale().toString(1.5), QStringLiteral("1,5"));

    const TestSettings& first = kelvane::platform::InitTestSettings(path);
    EXPECT_EQ(first.databases(), QStringLiteral("X:\\db"));
    EXPECT_EQ(QLocale().toString(1.5), QStringLiteral("1.5"));
    bool ok = false;
    EXPECT_DOUBLE_EQ(QLocale().toDouble(QStringLiteral("2.25"), &ok), 2.25);
    EXPECT_TRUE(ok);
    // A null locale argument queries the current setting without changing it.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 3.25);
    EXPECT_STREQ(printed, "3.25");

    // Read once: a later start-up call or the accessor gives the same settings.
    EXPECT_EQ(&kelvane::platform::InitTestSettings(dir.filePath(QStringLiteral("other.ini"))), &first);
    EXPECT_EQ(&kelvane::platform::CurrentTestSettings(), &first);
}

} // namespace
