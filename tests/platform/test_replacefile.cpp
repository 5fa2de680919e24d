// Replacing a shared file's content: through symbolic links, keeping owner, group and mode.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ReplaceFile.h"

using kelvane::platform::PendingFile;
using kelvane::platform::ReplaceFileContents;

namespace {

// Checks that replacing a file's content either puts the new bytes in place or leaves the old
// ones, and that links, mode, owner and group survive. The fixture gives every test a fresh
// shared/ids.xlsx with known content and an empty folder mine. The tests go through
// ReplaceFileContents in one call, or through PendingFile in the order open, write to device(),
// commit; a PendingFile destroyed without commit must change nothing. Results are read back with
// contentOf, statOf and filesIn. For a file it cannot open, contentOf returns a marker text, so a
// lost file is not taken for an empty one.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Opening with WriteOnly truncates an existing file but keeps its mode. It returns void because
// ASSERT_TRUE needs that; a failed assertion leaves only this helper, and the calling test runs
// on.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

#ifdef Q_OS_UNIX
// Uses lstat, which does not follow links, so S_ISLNK can tell whether the path itself is still a
// link. If the call fails, the test is marked failed and a zeroed struct comes back.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}
#endif

// GoogleTest builds a new fixture object for each test, so modes, links and files changed by one
// test never reach the next.
class ReplaceFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("shared")));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("mine")));
        real = m_dir.filePath(QStringLiteral("shared/ids.xlsx"));
        // The length matters: this text has 36 bytes and the replacement "new" has 3, so writing
        // over it without truncating would leave 33 old bytes behind and fail the comparison.
        writeFile(real, "old content, longer than the new one");
    }

    // Lists hidden and system entries too, so a temporary file with a leading dot or a broken link
    // is not overlooked. QDir sorts by name, which the expected lists rely on.
    QStringList filesIn(const char* folder) const
    {
        return QDir(m_dir.filePath(QLatin1String(folder)))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
    QString real;
};

#ifdef Q_OS_UNIX
TEST_F(ReplaceFile, ReplacesTheContentAndKeepsTheMode)
{
    // With the common umask 022 a newly created file gets 0644, which is none of these modes, so a
    // replacement that does not copy the mode is noticed.
    for (const mode_t mode : {mode_t(0640), mode_t(0604), mode_t(0664), mode_t(0600)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), mode), 0);
        QString error;
        // The text differs in every round, "new 640" for the first, so a round that wrote nothing
        // cannot pass on the content of the one before.
        const QByteArray data = "new " + QByteArray::number(mode, 8);
        ASSERT_TRUE(ReplaceFileContents(real, data, &error)) << error.toStdString();
        EXPECT_EQ(contentOf(real), data);
        // The mask drops the file type bits from st_mode and keeps the permission, set-id and
        // sticky bits.
        EXPECT_EQ(statOf(real).st_mode & 07777, mode);
        EXPECT_EQ(filesIn("shared"), QStringList{QStringLiteral("ids.xlsx")}); // no temporary file left
    }
}
#endif

#ifdef Q_OS_UNIX
TEST_F(ReplaceFile, WritesThroughSymbolicLinks)
{
    // A relative link, and a link to that link, from another folder.
    const QString link = m_dir.filePath(QStringLiteral("mine/ids.xlsx"));
    const QString linkToLink = m_dir.filePath(QStringLiteral("mine/current.xlsx"));
    // A relative target is resolved from the link's own folder, not the working directory. The
    // chain runs from mine/current.xlsx to mine/ids.xlsx to shared/ids.xlsx.
    ASSERT_TRUE(QFile::link(QStringLiteral("../shared/ids.xlsx"), link));
    ASSERT_EQ(::symlink("ids.xlsx", QFile::encodeName(linkToLink).constData()), 0);

    for (const QString& path : {link, linkToLink}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        const QByteArray data = "through " + QFileInfo(path).fileName().toUtf8();
        ASSERT_TRUE(ReplaceFileContents(path, data, &error)) << error.toStdString();
        EXPECT_EQ(contentOf(real), data);
        // Renaming a new file over the path as given would turn the link into an ordinary file and
        // leave the shared one old. Both links are checked in both rounds, since writing through
        // the second passes the first.
        EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
        EXPECT_TRUE(S_ISLNK(statOf(linkToLink).st_mode));
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(real).canonicalFilePath());
        EXPECT_EQ(filesIn("shared"), QStringList{QStringLiteral("ids.xlsx")});
        EXPECT_EQ(filesIn("mine"), QStringList({QStringLiteral("current.xlsx"), QStringLiteral("ids.xlsx")}));
    }
}
#endif

#ifdef Q_OS_UNIX
TEST_F(ReplaceFile, KeepsOwnerAndGroup)
{
    // Root hands the file to another user and group; anyone else can at least move it to
    // another group of theirs.
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    if (::geteuid() == 0) {
        owner = 65534;
        group = 65534;
    } else {
        gid_t groups[64];
        // With more than 64 groups getgroups returns -1, the loop does not run, group stays the
        // effective one and the test is skipped below.
        const int count = ::getgroups(64, groups);
        for (int i = 0; i < count; ++i)
            if (groups[i] != ::getegid())
                group = groups[i];
        if (group == ::getegid())
            GTEST_SKIP() << "not root and in no second group: cannot give the file another owner or group";
    }
    ASSERT_EQ(::chown(QFile::encodeName(real).constData(), owner, group), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0664), 0);

    QString error;
    ASSERT_TRUE(ReplaceFileContents(real, "new", &error)) << error.toStdString();
    const struct stat st = statOf(real);
    EXPECT_EQ(contentOf(real), QByteArray("new"));
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0664));
}
#endif

#ifdef Q_OS_UNIX
TEST_F(ReplaceFile, FolderThatTakesNoNewFilesIsWrittenInPlace)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    // A file renamed into place brings its own inode number, so finding the same number afterwards
    // shows that the existing file was rewritten.
    const ino_t inode = statOf(real).st_ino;
    const QString folder = m_dir.filePath(QStringLiteral("shared"));
    // Without write permission on the folder no entry can be created or renamed in it, while the
    // file itself stays writable for its owner.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    QString error;
    // The result is kept and asserted only after the folder's mode is restored; leaving the test
    // earlier would keep the folder at 0555 and the temporary directory could not be removed.
    const bool replaced = ReplaceFileContents(real, "in place", &error);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_TRUE(replaced) << error.toStdString();
    EXPECT_EQ(contentOf(real), QByteArray("in place"));
    EXPECT_EQ(statOf(real).st_ino, inode);
}
#endif

#ifdef Q_OS_UNIX
TEST_F(ReplaceFile, NothingToReplaceIsAnErrorAndCreatesNothing)
{
    const QString dangling = m_dir.filePath(QStringLiteral("mine/gone.xlsx"));
    ASSERT_EQ(::symlink("../shared/nothing.xlsx", QFile::encodeName(dangling).constData()), 0);
    const struct
    {
        const char* name;
        QString path;
    } cases[] = {
        {"missing file", m_dir.filePath(QStringLiteral("shared/missing.xlsx"))},
        {"dangling link", dangling},
        {"a folder", m_dir.filePath(QStringLiteral("shared"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(ReplaceFileContents(c.path, "data", &error));
        // The message must name the path the caller passed. For the dangling link that is
        // mine/gone.xlsx, not the target it points to.
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(c.path))) << error.toStdString();
        // Also shows that the dangling link's target, shared/nothing.xlsx, was not created by
        // writing through the link.
        EXPECT_EQ(filesIn("shared"), QStringList{QStringLiteral("ids.xlsx")});
        EXPECT_EQ(contentOf(real), QByteArray("old content, longer than the new one"));
    }
}
#endif

// ---------------------------------------------------------------------------------------------
// A new content written as it comes, put in place only when whole

#ifdef Q_OS_UNIX
TEST_F(ReplaceFile, PendingContentReplacesTheFileOnlyOnCommit)
{
    const QString link = m_dir.filePath(QStringLiteral("mine/ids.xlsx"));
    ASSERT_TRUE(QFile::link(QStringLiteral("../shared/ids.xlsx"), link));
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    const QByteArray old = contentOf(real);
    const struct
    {
        const char* name;
        QString path;
        bool commit;
    } cases[] = {
        {"committed", real, true},
        {"dropped", real, false},
        {"committed through a link", link, true},
        {"dropped through a link", link, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A committed round leaves "new" behind, so the old content is put back first. The file is
        // rewritten, not recreated, and therefore keeps the 0640 set above.
        writeFile(real, old);
        QString error;
        {
            // The inner block ends this object's life before the checks that follow, so dropped
            // rounds also test that the destructor discards the content and removes the temporary
            // file.
            PendingFile file(c.path);
            ASSERT_TRUE(file.open(&error)) << error.toStdString();
            ASSERT_EQ(file.device().write("new"), 3);
            // Written, not yet in place: the old content is all there is to read.
            EXPECT_EQ(contentOf(real), old);
            if (c.commit) {
                ASSERT_TRUE(file.commit(&error)) << error.toStdString();
            }
        }
        EXPECT_EQ(contentOf(real), c.commit ? QByteArray("new") : old);
        EXPECT_EQ(statOf(real).st_mode & 07777, mode_t(0640));
        EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
        EXPECT_EQ(filesIn("shared"), QStringList{QStringLiteral("ids.xlsx")}); // no temporary file left
    }
}
#endif

TEST_F(ReplaceFile, ContentIsReplacedWholeOrNotAtAllAndNoTemporaryIsLeft)
{
    QString error;
    ASSERT_TRUE(ReplaceFileContents(real, "new", &error)) << error.toStdString();
    EXPECT_EQ(contentOf(real), QByteArray("new"));
    // The dropped round has to come first: both rounds expect to read "new" before commit, and
    // after a committed round the file would hold "newer".
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "dropped");
        {
            PendingFile file(real);
            ASSERT_TRUE(file.open(&error)) << error.toStdString();
            ASSERT_EQ(file.device().write("newer"), 5);
            EXPECT_EQ(contentOf(real), QByteArray("new")); // not in place before commit()
            if (commit) {
                ASSERT_TRUE(file.commit(&error)) << error.toStdString();
            }
        }
        EXPECT_EQ(contentOf(real), commit ? QByteArray("newer") : QByteArray("new"));
        EXPECT_EQ(filesIn("shared"), QStringList{QStringLiteral("ids.xlsx")});
    }
    EXPECT_FALSE(ReplaceFileContents(m_dir.filePath(QStringLiteral("shared/none.xlsx")), "x", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("none.xlsx"))) << error.toStdString();
    EXPECT_EQ(filesIn("shared"), QStringList{QStringLiteral("ids.xlsx")});
}

// Unlike ReplaceFileContents, PendingFile accepts a path where no file exists yet, and the file
// must not appear until commit.
TEST_F(ReplaceFile, PendingContentCreatesAMissingFileOnlyOnCommit)
{
    const QString path = m_dir.filePath(QStringLiteral("mine/new.txt"));
    QString error;
    {
        PendingFile dropped(path);
        ASSERT_TRUE(dropped.open(&error)) << error.toStdString();
        dropped.device().write("never");
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(filesIn("mine").isEmpty());

    // This object lives until the end of the test, so the later listing of mine shows that commit
    // itself leaves no temporary file, without help from the destructor.
    PendingFile file(path);
    ASSERT_TRUE(file.open(&error)) << error.toStdString();
    file.device().write("created");
    ASSERT_TRUE(file.commit(&error)) << error.toStdString();
    EXPECT_EQ(contentOf(path), QByteArray("created"));
#ifdef Q_OS_UNIX
    // The umask can only be read by setting it, so it is set to 0 and put back at once. A new file
    // should get 0666 less the mask: 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0666 & ~mask);
#endif
    EXPECT_EQ(filesIn("mine"), QStringList{QStringLiteral("new.txt")});

    // A folder that is not there takes no file.
    PendingFile nowhere(m_dir.filePath(QStringLiteral("nowhere/new.txt")));
    // The missing folder must be reported by open, before the caller has written anything.
    EXPECT_FALSE(nowhere.open(&error));
    EXPECT_FALSE(error.isEmpty());
}

#ifdef Q_OS_UNIX
// On Linux /dev/full can be opened, but writes to it fail as if the disk were full, which gives a
// reliable write error.
TEST_F(ReplaceFile, PendingContentGoesStraightToADevice)
{
    const QString path = QStringLiteral("/dev/full");
    if (!QFile::exists(path))
        GTEST_SKIP() << "no /dev/full";
    PendingFile file(path);
    QString error;
    ASSERT_TRUE(file.open(&error)) << error.toStdString();
    file.device().write("lost");
    // The few bytes written may still sit in a buffer, so the write's own result is not checked;
    // commit has to flush them and report the failure.
    EXPECT_FALSE(file.commit(&error));
    EXPECT_FALSE(error.isEmpty());
}
#endif

} // namespace
