/*
 * Runs SettingsFile against real files in temporary folders and checks both the values it returns
 * and the exact bytes it leaves on disk. Tables of cases drive the parameterised tests for
 * reading, writing and encodings, while the single tests cover what needs a second object, a
 * target that cannot be written, or the two handlers. Where a test starts from an existing file,
 * writeAll puts the bytes in place before the SettingsFile is built, and readAll fetches the
 * result past the object, straight from disk.
 */
#include <functional>
#include <ostream>
#include <variant>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "SettingsFile.h"

using kelvane::platform::SettingsFile;

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so tests that expect
// no file ask QFile::exists instead.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Returns void because the ASSERT macros need that. A failed one leaves only this function: the
// calling test is marked as failed but runs on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    // Opened without QIODevice::Text, so line ends reach the disk exactly as given on Windows too.
    // The destructor closes the file, so the bytes are out when the function returns.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// ---- Reading ------------------------------------------------------------------------------

using Value = std::variant<QString, int, double, bool>;

struct ReadCase
{
    const char* name;
    const char* file; // nullptr: no file at all
    const char* section;
    const char* key;
    // The type held here picks the read method under test, and expected must hold the same type,
    // or std::get throws in the test body.
    Value def;
    Value expected;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failure
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Shared by many rows below, so changing a line can change several cases. The odd entries are
// deliberate: Count has blanks on both sides of its value, Big exceeds a 32-bit int, Ten merely
// starts with 1, and COM-port exists in [General] but not in [TALVO].
const char* const kSample = "[General]\r\n"
                            "COM-port=COM7\r\n"
                            "Count = 42 \r\n"
                            "Neg=-5\r\n"
                            "Text=abc\r\n"
                            "Half=1.5\r\n"
                            "Comma=1,5\r\n"
                            "Big=99999999999\r\n"
                            "Hex=0x10\r\n"
                            "Empty=\r\n"
                            "One=1\r\n"
                            "Ten=10\r\n"
                            "Zero=0\r\n"
                            "Yes=yes\r\n"
                            "True=true\r\n"
                            "Inf=inf\r\n"
                            "Exp=2.5e3\r\n"
                            "; Commented=1\r\n"
                            "\r\n"
                            "[TALVO]\r\n"
                            "Debug=1\r\n"
                            "[1A2B3C]\r\n"
                            "AccThreshold=0.25\r\n";

// Defaults differ from what the file holds wherever a value should be found or rejected, so the
// result shows which path was taken: Half=1.5 read as an integer gives the default -1, not a
// truncated 1. Booleans look at the first character, so "10" is true while "yes" and "true" are
// false, and only an empty or absent value gives the default. Text is wrapped in QString because
// under the first C++17 rules a bare literal would turn into the variant's bool.
const ReadCase kReadCases[] = {
    {"StringPresent", kSample, "General", "COM-port", QString("COM3"), QString("COM7")},
    {"SectionCaseInsensitive", kSample, "GENERAL", "COM-port", QString("COM3"), QString("COM7")},
    {"KeyCaseInsensitive", kSample, "general", "com-PORT", QString("COM3"), QString("COM7")},
    {"StringMissingKey", kSample, "General", "Nope", QString("dflt"), QString("dflt")},
    {"StringMissingSection", kSample, "Other", "COM-port", QString("COM3"), QString("COM3")},
    {"StringEmptyValue", kSample, "General", "Empty", QString("dflt"), QString("")},
    {"StringMissingFile", nullptr, "General", "COM-port", QString("COM3"), QString("COM3")},
    {"KeyInOtherSectionNotSeen", kSample, "TALVO", "COM-port", QString("x"), QString("x")},
    {"CommentIsNoKey", kSample, "General", "; Commented", 7, 7},
    {"IntegerBlanksAround", kSample, "General", "Count", -1, 42},
    {"IntegerNegative", kSample, "General", "Neg", 0, -5},
    {"IntegerText", kSample, "General", "Text", -1, -1},
    {"IntegerFraction", kSample, "General", "Half", -1, -1},
    {"IntegerOutOfRange", kSample, "General", "Big", -1, -1},
    {"IntegerHexNotDecimal", kSample, "General", "Hex", -1, -1},
    {"IntegerEmpty", kSample, "General", "Empty", 30, 30},
    {"IntegerMissingFile", nullptr, "General", "Count", 30, 30},
    {"FloatDot", kSample, "1a2b3c", "AccThreshold", 1.0, 0.25},
    {"FloatComma", kSample, "General", "Comma", 0.1, 0.1},
    {"FloatText", kSample, "General", "Text", 0.1, 0.1},
    {"FloatInfinite", kSample, "General", "Inf", 0.1, 0.1},
    {"FloatExponent", kSample, "General", "Exp", 0.1, 2500.0},
    {"FloatInteger", kSample, "General", "Count", 0.1, 42.0},
    {"BoolOne", kSample, "talvo", "debug", false, true},
    {"BoolFirstCharOne", kSample, "General", "Ten", false, true},
    {"BoolZero", kSample, "General", "Zero", true, false},
    {"BoolYesIsFalse", kSample, "General", "Yes", true, false},
    {"BoolTrueIsFalse", kSample, "General", "True", true, false},
    {"BoolEmptyGivesDefaultTrue", kSample, "General", "Empty", true, true},
    {"BoolEmptyGivesDefaultFalse", kSample, "General", "Empty", false, false},
    {"BoolMissingGivesDefault", kSample, "General", "Nope", true, true},
    {"BoolMissingFile", nullptr, "StatusMsgForm", "View", true, true},
    {"LfOnlyFile", "[A]\nK=v\n[B]\nK=w", "b", "k", QString(), QString("w")},
    {"Utf8Bom", "\xEF\xBB\xBF[A]\r\nK=v\r\n", "A", "K", QString(), QString("v")},
    {"AnsiLatin1Value", "[A]\r\nK=\xE9t\xE9\r\n", "A", "K", QString(), QString::fromUtf8("\xC3\xA9t\xC3\xA9")},
    {"Utf8Value", "[A]\r\nK=\xC3\xA9t\xC3\xA9\r\n", "A", "K", QString(), QString::fromUtf8("\xC3\xA9t\xC3\xA9")},
    {"FirstOfDuplicateKeys", "[A]\r\nK=1\r\nK=2\r\n", "A", "K", 0, 1},
    {"EmptySectionReadsDefault", kSample, "", "Count", 3, 3},
    {"EmptyKeyReadsDefault", kSample, "General", "", 3, 3},
};

class SettingsRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(SettingsRead, GivesValueOrDefault)
{
    const ReadCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Brevix.ini");
    // With a null file nothing is created, so the SettingsFile is built on a path that does not
    // exist and the last check expects it to stay that way.
    if (c.file)
        writeAll(path, QByteArray(c.file));
    SettingsFile ini(path);
    const QString s = QString::fromUtf8(c.section);
    const QString k = QString::fromUtf8(c.key);
    // The generic lambda is compiled once for each alternative of Value, and if constexpr keeps
    // just the matching read call in each. A new type in Value needs its own branch, or it lands
    // in the readBool one.
    std::visit(
        [&](const auto& def) {
            using T = std::decay_t<decltype(def)>;
            const T expected = std::get<T>(c.expected);
            if constexpr (std::is_same_v<T, QString>)
                EXPECT_EQ(ini.readString(s, k, def), expected);
            else if constexpr (std::is_same_v<T, int>)
                EXPECT_EQ(ini.readInteger(s, k, def), expected);
            else if constexpr (std::is_same_v<T, double>)
                EXPECT_DOUBLE_EQ(ini.readFloat(s, k, def), expected);
            else
                EXPECT_EQ(ini.readBool(s, k, def), expected);
        },
        c.def);
    // Reading never creates or touches the file.
    EXPECT_EQ(QFile::exists(path), c.file != nullptr);
}

// The case name becomes the end of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kelvane, SettingsRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Writing ------------------------------------------------------------------------------

struct WriteCase
{
    const char* name;
    const char* before; // nullptr: no file
    // Runs on the open object and may hold expectations of its own, for return values or for
    // reading back.
    std::function<void(SettingsFile&)> writes;
    const char* after; // exact bytes; nullptr: no file afterwards
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

// The expected text is compared byte for byte, so it also fixes the layout. A replaced line keeps
// the key's spelling but loses the blanks around "=": "com-PORT = COM3" becomes "com-PORT=COM9". A
// file with bare LF comes back with CRLF throughout. A write with an empty or blank section, or an
// empty key, returns true and yet changes nothing, unlike the refused names further down, which
// return false.
const WriteCase kWriteCases[] = {
    {"FirstWriteCreatesFile", nullptr, [](SettingsFile& s) { EXPECT_TRUE(s.writeString("General", "COM-port", "COM4")); },
     "[General]\r\nCOM-port=COM4\r\n"},
    {"EmptySectionDropped", nullptr, [](SettingsFile& s) { EXPECT_TRUE(s.writeString("", "Key", "v")); }, nullptr},
    {"EmptyKeyDropped", nullptr, [](SettingsFile& s) { EXPECT_TRUE(s.writeInteger("1A2B", "", 5)); }, nullptr},
    {"BlankSectionDropped", "[A]\r\nK=1\r\n", [](SettingsFile& s) { EXPECT_TRUE(s.writeBool("  ", "K", false)); },
     "[A]\r\nK=1\r\n"},
    {"ReplaceKeepsSpellingAndOtherLines", "; kept\r\n[general]\r\ncom-PORT = COM3\r\nOther=x\r\n\r\n[B]\r\nK=1\r\n",
     [](SettingsFile& s) { s.writeString("GENERAL", "COM-port", "COM9"); },
     "; kept\r\n[general]\r\ncom-PORT=COM9\r\nOther=x\r\n\r\n[B]\r\nK=1\r\n"},
    {"NewKeyGoesAfterLastEntryOfSection", "[A]\r\nK=1\r\n\r\n[B]\r\nK=2\r\n",
     [](SettingsFile& s) { s.writeInteger("a", "New", 7); }, "[A]\r\nK=1\r\nNew=7\r\n\r\n[B]\r\nK=2\r\n"},
    {"NewSectionAfterBlankLine", "[A]\nK=1\n", [](SettingsFile& s) { s.writeInteger("B", "K", -1); },
     "[A]\r\nK=1\r\n\r\n[B]\r\nK=-1\r\n"},
    {"Booleans", nullptr,
     [](SettingsFile& s) {
         // Booleans are stored as 0 and 1, the form readBool understands; the second section is
         // set off by a blank line.
         s.writeBool("StatusMsgForm", "View", false);
         s.writeBool("TALVO", "Debug", true);
     },
     "[StatusMsgForm]\r\nView=0\r\n\r\n[TALVO]\r\nDebug=1\r\n"},
    {"FloatFixedPoint", nullptr,
     [](SettingsFile& s) {
         // Without a third argument two decimals are written, so 0.1 becomes "0.10". With 0
         // decimals the point goes as well, and -2.0 becomes "-2".
         s.writeFloat("X", "A", 0.1);
         s.writeFloat("X", "B", 1.005, 3);
         s.writeFloat("X", "C", -2.0, 0);
     },
     "[X]\r\nA=0.10\r\nB=1.005\r\nC=-2\r\n"},
    {"FloatIgnoresLocale", nullptr,
     [](SettingsFile& s) {
         const QLocale saved;
         // German uses a decimal comma, so a conversion that followed the locale would write
         // "1,25". The default locale is process-wide, which is why it is put back before the
         // result is checked.
         QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
         s.writeFloat("X", "A", 1.25);
         const double back = s.readFloat("X", "A", 0.0);
         QLocale::setDefault(saved);
         EXPECT_DOUBLE_EQ(back, 1.25);
     },
     "[X]\r\nA=1.25\r\n"},
    {"LineBreaksInValueBecomeBlanks", nullptr,
     [](SettingsFile& s) { s.writeString("Dev", "FileName", "a.txt\r\n[General]\nCOM-port=evil"); },
     "[Dev]\r\nFileName=a.txt [General] COM-port=evil\r\n"},
    {"ForgingSectionRefused", nullptr,
     [](SettingsFile& s) {
         // A line break in a section or key, or a key that starts with "[", would read back as a
         // different section or entry. Such names are refused with false, and no file is created.
         // Breaks in a value are handled differently: each becomes one blank, CRLF counting as
         // one, and the write goes through.
         EXPECT_FALSE(s.writeString("ID]\r\n[General", "K", "v"));
         EXPECT_FALSE(s.writeString("ID", "COM-port=x\nK", "v"));
         EXPECT_FALSE(s.writeString("ID", "[General]", "v"));
     },
     nullptr},
    {"ValueWithEqualsAndBrackets", nullptr,
     [](SettingsFile& s) {
         // Only the first "=" separates key from value, so a later "=", brackets or ";" within the
         // value survive the round trip.
         s.writeString("A", "K", "[x]=y; z");
         EXPECT_EQ(s.readString("A", "K", ""), "[x]=y; z");
     },
     "[A]\r\nK=[x]=y; z\r\n"},
};

class SettingsWrite : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P(SettingsWrite, ReachesTheFileAtOnce)
{
    const WriteCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Brevix.ini");
    if (c.before)
        writeAll(path, QByteArray(c.before));
    {
        // The inner scope keeps ini alive during the byte checks, so a version that saved only in
        // its destructor would fail here.
        SettingsFile ini(path);
        c.writes(ini);
        // Still open: the bytes are already there.
        if (c.after)
            EXPECT_EQ(readAll(path), QByteArray(c.after));
        else
            EXPECT_FALSE(QFile::exists(path));
    }
    // No temporary file is left beside it.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // The file is expected by name whenever it existed before or should exist now; otherwise the
    // folder must be empty. Hidden files are listed too, since a leftover could be one.
    EXPECT_EQ(left, (c.after || c.before) ? QStringList{"Brevix.ini"} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Kelvane, SettingsWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef Q_OS_WIN
TEST(SettingsFile, EightBitFileIsInTheUsersCodePage)
{
    // 0x80 is the euro sign in the Western code page, a control character in Latin-1.
    QTemporaryDir dir;
    const QString path = dir.filePath("Brevix.ini");
    // The blank after \x80 also ends the escape: written as "\x805", the 5 would be taken as
    // another hex digit.
    writeAll(path, "[A]\r\nK=\x80 5\r\n");
    SettingsFile ini(path);
    EXPECT_EQ(ini.readString("A", "K", QString()), QString::fromLocal8Bit("\x80 5"));
    // Byte 0x80 stands for the euro sign here only when the active code page is 1252, so the fixed
    // expectation is limited to it; the comparison above holds for the user's own page.
    if (GetACP() == 1252)
        EXPECT_EQ(ini.readString("A", "K", QString()), QString::fromUtf8("\xE2\x82\xAC 5"));
    // The new value must go out as the single byte 0x80 again, not as UTF-8, and the existing line
    // must stay byte for byte.
    ini.writeString("A", "L", QString::fromLocal8Bit("\x80"));
    EXPECT_EQ(readAll(path), QByteArray("[A]\r\nK=\x80 5\r\nL=\x80\r\n"));
}
#endif

// The first object is gone before the second is built, so the values can only come from the file.
// Each default differs from the stored value, 0 against -1 or 0.5 against 1.0, so a lookup that
// failed would show.
TEST(SettingsFile, WrittenValuesReadBackInANewObject)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Brevix.ini");
    {
        SettingsFile ini(path);
        ini.writeString("General", "COM-port", "ttyUSB0");
        ini.writeInteger("LoggerForm", "PosX", 0);
        ini.writeFloat("1A2B", "AccThreshold", 0.5);
        ini.writeBool("VBatChartForm", "View", false);
    }
    SettingsFile again(path);
    EXPECT_EQ(again.readString("general", "com-port", "COM3"), "ttyUSB0");
    EXPECT_EQ(again.readInteger("LoggerForm", "PosX", -1), 0);
    EXPECT_DOUBLE_EQ(again.readFloat("1a2b", "AccThreshold", 1.0), 0.5);
    EXPECT_FALSE(again.readBool("VBatChartForm", "View", true));
}

TEST(SettingsFile, UnwritableFolderKeepsValueInMemory)
{
    QTemporaryDir dir;
    // The parent folder "missing" is never created, so saving has to fail. The write returns
    // false, yet the new value still answers later reads from the same object.
    const QString path = dir.filePath("missing/Brevix.ini");
    SettingsFile ini(path);
    EXPECT_FALSE(ini.writeInteger("General", "N", 5));
    EXPECT_EQ(ini.readInteger("General", "N", 0), 5);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(SettingsFile, UnreadableFileIsNeverOverwritten)
{
    // A directory where the file should be: it exists but cannot be read as a file.
    QTemporaryDir dir;
    const QString path = dir.filePath("Brevix.ini");
    ASSERT_TRUE(QDir(dir.path()).mkdir("Brevix.ini"));
    SettingsFile ini(path);
    // Reading falls back to the default without an error, while the write must fail and leave the
    // directory in place.
    EXPECT_EQ(ini.readInteger("General", "N", 3), 3);
    EXPECT_FALSE(ini.writeInteger("General", "N", 5));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

// ---- Encoding and failures ---------------------------------------------------------------

struct EncodingCase
{
    const char* name;
    // QByteArray rather than a C string, because the UTF-16 cases contain zero bytes that would
    // end a C string early.
    QByteArray before; // the file as another program left it
    QByteArray after;  // the same file after one more key was written
};

class SettingsEncodingTest : public ::testing::TestWithParam<EncodingCase>
{
};

// Each file holds the same name in a different encoding. The first read shows that the encoding
// was recognised, the byte comparison that the added line uses it and that any byte order mark is
// kept, and the fresh object that the result can still be read.
TEST_P(SettingsEncodingTest, FileKeepsItsEncodingWhenAKeyIsAdded)
{
    const EncodingCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("Brevix.ini");
    writeAll(path, c.before);
    SettingsFile ini(path);
    EXPECT_EQ(ini.readString("Site", "Name", {}), QString::fromUtf8("Z\u00FCrich"));
    EXPECT_TRUE(ini.writeString("Site", "N", "1"));
    EXPECT_EQ(readAll(path), c.after);
    EXPECT_EQ(SettingsFile(path).readString("Site", "Name", {}), QString::fromUtf8("Z\u00FCrich"));
}

// Builds the file bytes by hand: the byte order mark, then two bytes for each UTF-16 unit. U+00FC
// becomes FC 00 in little endian and 00 FC in big endian.
QByteArray utf16(const QString& text, bool littleEndian)
{
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        const char hi = static_cast<char>(c.unicode() >> 8);
        // Appends single chars, so the zero high bytes of plain ASCII letters are kept.
        bytes.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, SettingsEncodingTest,
    ::testing::Values(EncodingCase{"Utf8", "[Site]\r\nName=Z\xC3\xBCrich\r\n", "[Site]\r\nName=Z\xC3\xBCrich\r\nN=1\r\n"},
                      EncodingCase{"Utf8WithMark", "\xEF\xBB\xBF[Site]\r\nName=Z\xC3\xBCrich\r\n",
                                   "\xEF\xBB\xBF[Site]\r\nName=Z\xC3\xBCrich\r\nN=1\r\n"},
                      EncodingCase{"CodePage", "[Site]\r\nName=Z\xFCrich\r\n", "[Site]\r\nName=Z\xFCrich\r\nN=1\r\n"},
                      EncodingCase{"Utf16LittleEndian", utf16(QString::fromUtf8("[Site]\r\nName=Z\u00FCrich\r\n"), true),
                                   utf16(QString::fromUtf8("[Site]\r\nName=Z\u00FCrich\r\nN=1\r\n"), true)},
                      EncodingCase{"Utf16BigEndian", utf16(QString::fromUtf8("[Site]\r\nName=Z\u00FCrich\r\n"), false),
                                   utf16(QString::fromUtf8("[Site]\r\nName=Z\u00FCrich\r\nN=1\r\n"), false)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, CodePageFileRefusesAValueItCannotHold)
{
    // A character neither Latin-1 nor a Western code page holds.
    QTemporaryDir dir;
    const QString path = dir.filePath("Brevix.ini");
    // The lone byte FC followed by "r" is not valid UTF-8, so the file has to be taken as
    // eight-bit text.
    const QByteArray before = "[Site]\r\nName=Z\xFCrich\r\n";
    writeAll(path, before);
    SettingsFile ini(path);
    QStringList refused;
    // Each refusal adds four strings, so the list's size tells the number of refusals: 4 after
    // one, 8 after two.
    ini.setValueRefusedHandler([&](const QString& section, const QString& key, const QString& value,
                                   const QString& why) { refused << section << key << value << why; });
    // Counts calls of the other handler. A refused value is not a failed save, so this must stay
    // 0.
    int writeFailures = 0;
    ini.setWriteFailureHandler([&](const QString&, const QString&) { ++writeFailures; });
    EXPECT_FALSE(ini.writeString("Site", "Other", QString::fromUtf8("m\u4E2D.txt")));
    EXPECT_FALSE(ini.lastError().isEmpty());
    EXPECT_EQ(readAll(path), before);
    // Refused with its reason, and kept out of memory too.
    ASSERT_EQ(refused.size(), 4);
    EXPECT_EQ(refused[0], "Site");
    EXPECT_EQ(refused[1], "Other");
    EXPECT_EQ(refused[2], QString::fromUtf8("m\u4E2D.txt"));
    EXPECT_TRUE(refused[3].contains(QString::fromUtf8("\u4E2D"))) << refused[3].toStdString();
    // Unlike a value whose save fails, which stays readable in the object, a refused one never
    // replaces what reads return.
    EXPECT_EQ(ini.readString("Site", "Other", "none"), "none");
    EXPECT_EQ(writeFailures, 0);

    // Every later write goes on as before, in the file's own encoding.
    EXPECT_TRUE(ini.writeString("Site", "AccThreshold", "2.50"));
    // The successful write clears the error that the refusal left behind.
    EXPECT_TRUE(ini.lastError().isEmpty());
    EXPECT_EQ(readAll(path), QByteArray("[Site]\r\nName=Z\xFCrich\r\nAccThreshold=2.50\r\n"));
    EXPECT_EQ(SettingsFile(path).readString("Site", "Other", "none"), "none");
    // A key name the encoding cannot hold is refused the same way.
    EXPECT_FALSE(ini.writeString("Site", QString::fromUtf8("\u4E2D"), "1"));
    EXPECT_EQ(refused.size(), 8);
}

TEST(SettingsFile, FileThatIsNotTextIsLeftAsItIsAndSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Brevix.ini");
    // The length is given because the text contains a zero byte, where the plain constructor would
    // stop: 11 and 15 bytes for the two lines, 3 control bytes and 7 for " binary" make 36.
    const QByteArray before("[General]\r\nCOM-port=COM3\r\n\0\x01\x02 binary", 36);
    writeAll(path, before);
    SettingsFile ini(path);
    QStringList reported;
    ini.setWriteFailureHandler([&](const QString& file, const QString& reason) { reported << file << reason; });
    QString reason;
    EXPECT_FALSE(ini.checkWritable(&reason));
    EXPECT_TRUE(reason.contains("not a text file")) << reason.toStdString();
    EXPECT_FALSE(ini.writeString("General", "COM-port", "COM4"));
    EXPECT_EQ(readAll(path), before);
    // Two strings mean a single call of the handler, although both the check and the write failed.
    // Its reason must be the same text that checkWritable gave.
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported[0], path);
    EXPECT_EQ(reported[1], reason);
}

// One object goes through failure and recovery: the folder is missing at first, then created, and
// the next write must succeed without a new SettingsFile.
TEST(SettingsFile, WriteFailureNamesTheSystemsReasonAndASuccessClearsIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/Brevix.ini");
    SettingsFile ini(path);
    int calls = 0;
    ini.setWriteFailureHandler([&](const QString& file, const QString&) {
        EXPECT_EQ(file, path);
        ++calls;
    });
    QString reason;
    EXPECT_FALSE(ini.checkWritable(&reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(ini.writeInteger("General", "N", 5));
    EXPECT_FALSE(ini.lastError().isEmpty());
    // The check and the failed write together bring one report, and the count must still be 1
    // after the later success.
    EXPECT_EQ(calls, 1);

    ASSERT_TRUE(QDir(dir.path()).mkdir("missing"));
    // The reason argument may be left out. The answer has to be worked out anew here, since the
    // same call failed before the folder existed.
    EXPECT_TRUE(ini.checkWritable());
    EXPECT_FALSE(QFile::exists(path)) << "checking writes nothing";
    EXPECT_TRUE(ini.writeInteger("General", "N", 6));
    EXPECT_TRUE(ini.lastError().isEmpty());
    EXPECT_EQ(calls, 1);
}

} // namespace
