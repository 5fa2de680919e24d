// A station's file names, in-process: the device ID made safe, the stamp, exclusive creation.
#include <set>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DownloadProgress.h"
#include "Station.h"

namespace {

using kelvane::cli::CreateStationFile;
using kelvane::cli::SafeDeviceId;
using kelvane::cli::StationFileStem;
using kelvane::platform::LoggerTimeStamp;

TEST(StationNames, DeviceIdsBecomeSafeFileNameParts)
{
    struct Case
    {
        QString id;
        // Null marks the one case whose expected text is built in the loop: 64 times "A" from an
        // ID of 100.
        const char* safe;
    };
    // Each refused character gives one underscore, so ESC, "[" and DEL turn "\x1b[2J\x7f" into
    // "__2J_". Dots are replaced only at the start: "../x" becomes "___x", but "x.." stays.
    const Case cases[] = {
        {QStringLiteral("BRX-2417"), "BRX-2417"},
        {QStringLiteral("a.b_c+d"), "a.b_c+d"},
        {QStringLiteral("a/b\\c"), "a_b_c"},
        {QStringLiteral("../x"), "___x"},
        {QStringLiteral(".."), "__"},
        {QStringLiteral(".profile"), "_profile"},
        {QStringLiteral("x.."), "x.."},
        {QStringLiteral("C:NUL"), "C_NUL"},
        {QStringLiteral("BRX 1"), "BRX_1"},
        {QString::fromLatin1("\x1b[2J\x7f"), "__2J_"},
        {QString::fromLatin1("\xff\xff"), "__"},
        {QString(), "unknown"},
        {QString(100, QLatin1Char('A')), nullptr}, // cut to 64
    };
    for (const Case& c : cases) {
        const QString expected = c.safe ? QString::fromLatin1(c.safe) : QString(64, QLatin1Char('A'));
        EXPECT_EQ(SafeDeviceId(c.id), expected) << c.id.toStdString();
    }
}

TEST(StationNames, StemsCarryTheStartStamp)
{
    struct Case
    {
        LoggerTimeStamp start;
        const char* stem;
    };
    // Fields are padded with zeros to a fixed width, so the year 999 gives "0999". February 30 and
    // hour 24 are in no calendar or clock and get the all-zero stamp.
    const Case cases[] = {
        {{2024, 3, 1, 8, 0, 0}, "ID_20240301-080000"},
        {{2026, 12, 31, 23, 59, 59}, "ID_20261231-235959"},
        {{999, 1, 2, 3, 4, 5}, "ID_09990102-030405"},
        // Not read, erased, or no date at all: no stamp rather than a wrong one.
        {{0, 1, 1, 0, 0, 0}, "ID_00000000-000000"},
        {{0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ID_00000000-000000"},
        {{2024, 2, 30, 8, 0, 0}, "ID_00000000-000000"},
        {{2024, 3, 1, 24, 0, 0}, "ID_00000000-000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StationFileStem(QStringLiteral("ID"), c.start), QString::fromLatin1(c.stem)) << c.stem;
    // The stem passes the ID through the same replacement, so callers may hand over a raw one.
    EXPECT_EQ(StationFileStem(QStringLiteral("../a"), {2024, 3, 1, 8, 0, 0}), QStringLiteral("___a_20240301-080000"));
}

TEST(StationLines, LiveLineLeavesTheBarOut)
{
    // 12288 bytes are 12.0 KiB; read in 1.0 s they give 12.0 KiB/s, and the 12288 still to come
    // need one more second. With no total and no time, the second case has neither rate nor
    // remaining time to show.
    EXPECT_EQ(kelvane::cli::FormatProgress(12288, 24576, 1.0, 0),
              QStringLiteral("  12.0 KiB of 24.0 KiB  12.0 KiB/s  0:01 left"));
    EXPECT_EQ(kelvane::cli::FormatProgress(0, 0, 0.0, 0), QStringLiteral("       0 B"));
}

std::set<QString> Files(const QString& dir)
{
    // System is needed for the link below that leads nowhere; without it Qt would not list it.
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return {names.begin(), names.end()};
}

#ifdef Q_OS_UNIX
TEST(StationNames, NewFilesNeverTakeAUsedName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    // Each call sees the files left by the ones before, so the order of the checks below is part
    // of the test.
    const auto create = [&](bool sidecar) {
        const QString path = CreateStationFile(dir.path(), QStringLiteral("ID_x"),
                                               sidecar ? QStringLiteral("csv") : QStringLiteral("txt"), sidecar, &error);
        return QFileInfo(path).fileName();
    };
    EXPECT_EQ(create(false), QStringLiteral("ID_x.txt"));
    EXPECT_EQ(create(false), QStringLiteral("ID_x-2.txt"));
    // A link, even one that leads nowhere, is a name in use.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir.filePath(QStringLiteral("ID_x-3.txt"))).constData()), 0);
    EXPECT_EQ(create(false), QStringLiteral("ID_x-4.txt"));
    // A CSV needs its facts file's name free too.
    QFile facts(dir.filePath(QStringLiteral("ID_x.json")));
    ASSERT_TRUE(facts.open(QIODevice::WriteOnly));
    facts.close();
    // The taken .json rules out the plain stem, but "ID_x-2.txt" does not rule out "-2" for a CSV:
    // only the names it needs itself count. Its facts file is created along with it.
    EXPECT_EQ(create(true), QStringLiteral("ID_x-2.csv"));
    EXPECT_EQ(Files(dir.path()), (std::set<QString>{"ID_x.txt", "ID_x-2.txt", "ID_x-3.txt", "ID_x-4.txt", "ID_x.json",
                                                    "ID_x-2.csv", "ID_x-2.json"}));
    // The file is created empty, which reserves the name before there is data.
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("ID_x-2.txt"))).size(), 0);

    // A folder that is not there is an error, not a name in use.
    const QString missing = CreateStationFile(dir.filePath(QStringLiteral("no")), QStringLiteral("ID_x"),
                                              QStringLiteral("txt"), false, &error);
    // An empty path means failure, and the message must name the file that could not be made.
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("ID_x.txt"))) << error.toStdString();
}
#endif

} // namespace
