// The workbook layer against workbooks written and read back by openpyxl, so that what we
// write is checked by an independent reader of the format.
#include <cmath>
#include <functional>

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Openpyxl.h"
#include "Workbook.h"

using kelvane::platform::CellValue;
using kelvane::platform::Workbook;
using kelvane::platform::WorkbookStatus;
using kelvane::testsupport::dumpWorkbook;
using kelvane::testsupport::jsonOf;
using kelvane::testsupport::PythonRun;
using kelvane::testsupport::runPython;

namespace {

// Globals holds a record count and row/column numbers, IDcodes a header and one dated record,
// Other a mix of values; the readInteger cases live in column D of Globals.
const char* const MakeWorkbook = R"PY(
import sys, datetime, openpyxl
from openpyxl.styles import Font
wb = openpyxl.Workbook()
g = wb.active
g.title = "Globals"
g["A1"] = "Records"; g["B1"] = 1
g["A2"] = "Row of record 0"; g["B2"] = 2
g["A3"] = "First column"; g["B3"] = 1
for row, value in enumerate([5, 2.5, 3.5, "7", None, "abc", True, -3, " 12 ", "#N/A"], start=1):
    g.cell(row=row, column=4, value=value)
ids = wb.create_sheet("IDcodes")
ids.append(["Created", "ID", "Customer", "Remarks"])
for c in ids[1]:
    c.font = Font(bold=True)
ids["A2"] = datetime.datetime(2016, 3, 4, 5, 6, 7)
ids["A2"].number_format = "dd.mm.yyyy hh:mm"
ids["B2"] = "0098A5C7"; ids["C2"] = "Acme"; ids["D2"] = "first"
o = wb.create_sheet("Other")
o["A1"] = "  padded  "; o["B2"] = 3.25; o["C3"] = "=B2*2"; o["D4"] = True
wb.save(sys.argv[1])
)PY";

// Every entry with its content hash, CRC and compressed size: an untouched entry keeps all three.
const char* const DumpEntries = R"PY(
import sys, json, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
print(json.dumps({i.filename: [hashlib.sha256(z.read(i)).hexdigest(), i.CRC, i.compress_size, i.compress_type]
                  for i in z.infolist()}))
)PY";

// Rewrites one entry of a package (argv[2] = name, argv[3] = new content, "-" to remove it).
const char* const ReplaceEntry = R"PY(
import sys, zipfile, shutil
src = sys.argv[1]
tmp = src + ".tmp"
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        if item.filename == sys.argv[2]:
            continue
        zout.writestr(item, zin.read(item.filename))
    if sys.argv[3] != "-":
        zout.writestr(sys.argv[2], sys.argv[3])
shutil.move(tmp, src)
)PY";

// A path that cannot be opened, be it absent or a folder, yields the marker "<missing>" instead of
// an empty array. That keeps an absent file apart from an empty one when bytes from before and
// after a test are compared.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Turns a date and time into the serial number that a spreadsheet stores: whole days since 30
// December 1899 plus the elapsed fraction of the day. 4 March 2016 05:06:07 gives 42433 + 18367 /
// 86400, about 42433.2126.
double serialOf(const QDate& date, const QTime& time)
{
    return double(QDate(1899, 12, 30).daysTo(date)) + time.msecsSinceStartOfDay() / 86400000.0;
}

// Gives each test its own temporary folder and a workbook path in it. The members are public
// because the prepare functions of the broken-file test reach them through a WorkbookTest
// reference, which protected access would not allow from a derived test class.
class WorkbookTest : public ::testing::Test
{
public:
    // Sets the path but creates no file, so a test can also start from a missing workbook.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("ids.xlsx"));
    }

    // The sample workbook at m_path; call after REQUIRE_OPENPYXL. Made once a test program.
    void makeWorkbook()
    {
        // Static, so the folder outlives the single test and goes away when the program ends.
        // Later tests copy the finished sample instead of starting Python again.
        static QTemporaryDir templateDir;
        const QString sample = templateDir.filePath(QStringLiteral("sample.xlsx"));
        // The check looks at the file and not at a flag, so if the script fails before it saves,
        // the next test tries again.
        if (!QFile::exists(sample)) {
            const PythonRun run = runPython(QString::fromUtf8(MakeWorkbook), {sample});
            ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        }
        // QFile::copy refuses to overwrite, so a workbook already at m_path has to go first.
        QFile::remove(m_path);
        ASSERT_TRUE(QFile::copy(sample, m_path));
        // The copy takes over the sample's permissions. Setting them here gives the test that
        // compares permissions around a save a fixed starting point.
        QFile(m_path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    // Rewrites the package at m_path on disk, so it has to run before the workbook is opened. The
    // named entry is dropped and then added again as the last one; with "-" as content it stays
    // away. A failed assertion leaves only this helper, not the calling test.
    void replaceEntry(const QString& name, const QString& content)
    {
        const PythonRun run = runPython(QString::fromUtf8(ReplaceEntry), {m_path, name, content});
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    }

    // Reads the file on disk, so changes show up here after a save. The lookups in the tests go
    // from sheet name to cell reference to an object with "type", "value" and "format".
    QJsonObject cells() { return dumpWorkbook(m_path); }
    // Maps each entry name to its array of hash, CRC, compressed size and compression type, so a
    // single comparison per name covers all four.
    QJsonObject entries() { return jsonOf(runPython(QString::fromUtf8(DumpEntries), {m_path})); }

    // Opens and selects in the order the workbook needs. A failed assertion marks the test as
    // failed but returns from this helper only, so the caller runs on.
    void openSheet(Workbook& book, const QString& sheet)
    {
        ASSERT_EQ(book.open(m_path), WorkbookStatus::Ok) << book.errorString().toStdString();
        ASSERT_EQ(book.selectSheet(sheet), WorkbookStatus::Ok) << book.errorString().toStdString();
    }

    // Removed with its content when the fixture is destroyed, after each test.
    QTemporaryDir m_dir;
    // A test may point this elsewhere before makeWorkbook, as the failed-save test does with a
    // subfolder.
    QString m_path;
};

// Edits two sheets in one save, then checks three things: the values as openpyxl sees them, the
// file's surroundings (permissions, no leftover files), and that entries outside the two edited
// sheets are carried over unchanged.
TEST_F(WorkbookTest, WrittenValuesReadBackByOpenpyxlAndOtherEntriesKeepTheirBytes)
{
    REQUIRE_OPENPYXL();
    makeWorkbook();
    // Has to be taken before the save, as it is the reference for the entry comparison at the end.
    const QJsonObject before = entries();

    Workbook book;
    openSheet(book, QStringLiteral("idcodes")); // names match without regard to case
    // The name comes back as the workbook spells it, not as the caller typed it.
    EXPECT_EQ(book.selectedSheet(), QStringLiteral("IDcodes"));
    const double serial = serialOf(QDate(2021, 7, 15), QTime(13, 45, 30));
    ASSERT_EQ(book.writeDate(3, 1, serial), WorkbookStatus::Ok);
    ASSERT_EQ(book.writeText(3, 2, QStringLiteral("0A1B2C3D")), WorkbookStatus::Ok);
    // Mixes non-ASCII letters with characters that XML reserves, so both the encoding and the
    // escaping have to survive the round trip.
    ASSERT_EQ(book.writeText(3, 3, QStringLiteral("Ünïcödé & <Co> \"quoted\"")), WorkbookStatus::Ok);
    // Blanks at the ends and a line break are lost easily when XML text is written or parsed
    // without care for whitespace.
    ASSERT_EQ(book.writeText(3, 4, QStringLiteral("  two\nlines  ")), WorkbookStatus::Ok);
    // Changing the sheet must not drop the pending edits in IDcodes; the one save below has to
    // write both sheets.
    ASSERT_EQ(book.selectSheet(QStringLiteral("Globals")), WorkbookStatus::Ok);
    ASSERT_EQ(book.writeInteger(1, 2, 2), WorkbookStatus::Ok);
    const QFile::Permissions permissions = QFile::permissions(m_path);
    ASSERT_EQ(book.save(), WorkbookStatus::Ok) << book.errorString().toStdString();
    book.close();
    EXPECT_EQ(QFile::permissions(m_path), permissions);
    // The folder must hold the workbook alone, so a temporary file left behind by the save would
    // fail here.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("ids.xlsx")});

    const QJsonObject sheets = cells();
    const QJsonObject ids = sheets.value(QStringLiteral("IDcodes")).toObject();
    const QJsonObject date = ids.value(QStringLiteral("A3")).toObject();
    // The cell stores a plain number, and openpyxl reports a datetime when the number format is
    // one for dates. The type therefore checks the style as well as the value.
    EXPECT_EQ(date.value(QStringLiteral("type")).toString(), QStringLiteral("datetime"));
    EXPECT_EQ(date.value(QStringLiteral("value")).toString(), QStringLiteral("2021-07-15T13:45:30"));
    // The record above is dated, so the new date takes its format.
    EXPECT_EQ(date.value(QStringLiteral("format")).toString(), QStringLiteral("dd.mm.yyyy hh:mm"));
    EXPECT_EQ(ids.value(QStringLiteral("B3")).toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral("0A1B2C3D"));
    EXPECT_EQ(ids.value(QStringLiteral("C3")).toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral("Ünïcödé & <Co> \"quoted\""));
    EXPECT_EQ(ids.value(QStringLiteral("D3")).toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral("  two\nlines  "));
    // The record above the new row keeps its text.
    EXPECT_EQ(ids.value(QStringLiteral("B2")).toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral("0098A5C7"));
    // B1 held 1 before. The type check makes sure that the 2 arrives as a number and not as text.
    const QJsonObject count = sheets.value(QStringLiteral("Globals")).toObject().value(QStringLiteral("B1")).toObject();
    EXPECT_EQ(count.value(QStringLiteral("type")).toString(), QStringLiteral("int"));
    EXPECT_EQ(count.value(QStringLiteral("value")).toInt(), 2);
    EXPECT_EQ(sheets.value(QStringLiteral("Other"))
                  .toObject()
                  .value(QStringLiteral("A1"))
                  .toObject()
                  .value(QStringLiteral("value"))
                  .toString(),
              QStringLiteral("  padded  "));

    // The compressed size is part of the comparison, so an entry with the same content that was
    // packed differently would count as changed.
    const QJsonObject after = entries();
    EXPECT_EQ(after.keys(), before.keys());
    // Sheets are numbered in the order the sample script creates them: Globals is sheet1, IDcodes
    // sheet2 and Other sheet3. The styles part is not listed, because the new date reuses the
    // format of A2, nor is a shared string part, so new texts must not be added there.
    const QStringList edited{QStringLiteral("xl/worksheets/sheet1.xml"), QStringLiteral("xl/worksheets/sheet2.xml")};
    for (const QString& name : before.keys()) {
        if (edited.contains(name))
            EXPECT_NE(after.value(name), before.value(name)) << name.toStdString();
        else
            EXPECT_EQ(after.value(name), before.value(name)) << name.toStdString() << " changed";
    }
}

// Covers the other branch of writeDate: with no dated cell above to copy from, the date needs a
// style of its own, and that style must be added once however many dates use it.
TEST_F(WorkbookTest, DateWithoutADatedCellAboveGetsAnAddedDateStyle)
{
    REQUIRE_OPENPYXL();
    makeWorkbook();
    Workbook book;
    openSheet(book, QStringLiteral("Other"));
    // B2 above holds a plain number; row 10 has nothing above it at all.
    const double first = serialOf(QDate(2015, 1, 2), QTime(0, 0, 1));
    // The times lie one second from midnight on either side, so a rounding error in the day
    // fraction would show as another second or even another day.
    const double second = serialOf(QDate(2030, 12, 31), QTime(23, 59, 59));
    ASSERT_EQ(book.writeDate(3, 2, first), WorkbookStatus::Ok);
    ASSERT_EQ(book.writeDate(10, 7, second), WorkbookStatus::Ok);
    ASSERT_EQ(book.save(), WorkbookStatus::Ok) << book.errorString().toStdString();

    const QJsonObject other = cells().value(QStringLiteral("Other")).toObject();
    // B3 is row 3, column 2 and G10 is row 10, column 7, the two cells written above.
    for (const auto& [cell, iso] : {std::pair{"B3", "2015-01-02T00:00:01"}, std::pair{"G10", "2030-12-31T23:59:59"}}) {
        const QJsonObject value = other.value(QLatin1String(cell)).toObject();
        EXPECT_EQ(value.value(QStringLiteral("type")).toString(), QStringLiteral("datetime")) << cell;
        EXPECT_EQ(value.value(QStringLiteral("value")).toString(), QLatin1String(iso)) << cell;
        EXPECT_EQ(value.value(QStringLiteral("format")).toString(), QStringLiteral("yyyy-mm-dd hh:mm:ss")) << cell;
    }
    // Both dates share one added style; reopening finds and reuses it.
    ASSERT_EQ(book.selectSheet(QStringLiteral("Other")), WorkbookStatus::Ok);
    // The book is still open after its save and goes on being used. G11 lies under the dated G10,
    // and writing it must not add the format a second time.
    ASSERT_EQ(book.writeDate(11, 7, second), WorkbookStatus::Ok);
    ASSERT_EQ(book.save(), WorkbookStatus::Ok);
    // Counts the format in the raw styles part, since openpyxl's view of a cell would look the
    // same with a duplicate. A second added format would print 2.
    const PythonRun styles = runPython(QStringLiteral(R"PY(
import sys, zipfile
s = zipfile.ZipFile(sys.argv[1]).read("xl/styles.xml").decode()
print(s.count('formatCode="yyyy-mm-dd hh:mm:ss"'))
)PY"),
                                       {m_path});
    EXPECT_EQ(styles.out.trimmed(), QByteArray("1"));
}

// Walks through the cell kinds that readCell tells apart, across three sheets, including a text
// that has been written but not saved.
TEST_F(WorkbookTest, ReadsCellsOfEveryKind)
{
    REQUIRE_OPENPYXL();
    makeWorkbook();
    Workbook book;
    openSheet(book, QStringLiteral("Other"));
    // U+0001 is not allowed in XML 1.0, so the file format writes such characters as _xHHHH_. The
    // literal "_x0041_" in the text looks like such an escape and would come back as "A" if it
    // were not escaped itself.
    ASSERT_EQ(book.writeText(5, 5, QStringLiteral("ctl\x01 _x0041_ end")), WorkbookStatus::Ok);

    // One cell address with the expected result. The number stays 0 for texts, errors and empty
    // cells, and the text stays empty for numbers and booleans.
    struct Case
    {
        const char* sheet;
        int row;
        int column;
        CellValue::Kind kind;
        double number;
        QString text;
    };
    // There is no date kind here: the dated IDcodes cell is expected as a plain number holding its
    // serial. TRUE is expected as a boolean with the number 1.
    const Case cases[] = {
        {"Other", 1, 1, CellValue::Kind::Text, 0.0, QStringLiteral("  padded  ")}, // shared string
        {"Other", 2, 2, CellValue::Kind::Number, 3.25, {}},
        {"Other", 3, 3, CellValue::Kind::Empty, 0.0, {}}, // formula never calculated
        {"Other", 4, 4, CellValue::Kind::Boolean, 1.0, {}},
        {"Other", 5, 5, CellValue::Kind::Text, 0.0, QStringLiteral("ctl\x01 _x0041_ end")}, // inline, unsaved
        {"Other", 9, 9, CellValue::Kind::Empty, 0.0, {}},                                   // no such row
        {"Other", 4, 1, CellValue::Kind::Empty, 0.0, {}},                                   // no such cell
        {"Globals", 10, 4, CellValue::Kind::Error, 0.0, QStringLiteral("#N/A")},
        {"IDcodes", 2, 1, CellValue::Kind::Number, serialOf(QDate(2016, 3, 4), QTime(5, 6, 7)), {}},
    };
    for (const Case& c : cases) {
        // The assertions below do not name the cell, so the trace has to say which case failed.
        SCOPED_TRACE(testing::Message() << c.sheet << " row " << c.row << " column " << c.column);
        // Runs for each case, so Other is selected again several times before row 5 is read.
        // Selecting the current sheet anew must keep its unsaved text.
        ASSERT_EQ(book.selectSheet(QLatin1String(c.sheet)), WorkbookStatus::Ok);
        CellValue value;
        ASSERT_EQ(book.readCell(c.row, c.column, value), WorkbookStatus::Ok) << book.errorString().toStdString();
        EXPECT_EQ(value.kind, c.kind);
        // The tolerance is in days for the dated cell: 1e-9 of a day is less than a tenth of a
        // millisecond.
        EXPECT_NEAR(value.number, c.number, 1e-9);
        EXPECT_EQ(value.text, c.text);
    }
}

// Column D of Globals holds one value per row, and the cases pin down which of them readInteger
// converts and which it refuses.
TEST_F(WorkbookTest, ReadsIntegersTheWaySpreadsheetsConvertValues)
{
    REQUIRE_OPENPYXL();
    makeWorkbook();
    Workbook book;
    openSheet(book, QStringLiteral("Globals"));
    struct Case
    {
        int row;
        WorkbookStatus status;
        // The 99 in the refused cases is the preset of the loop below, so it stands for an output
        // that was left alone.
        qint64 value;
    };
    // The two halves belong together: truncation would give 2 and 3, rounding half up 3 and 4, and
    // rounding half to even gives 2 and 4.
    const Case cases[] = {
        {1, WorkbookStatus::Ok, 5},           {2, WorkbookStatus::Ok, 2},          // 2.5: halves to even
        {3, WorkbookStatus::Ok, 4},           {4, WorkbookStatus::Ok, 7},          // 3.5; the text "7"
        {5, WorkbookStatus::Ok, 0},                                                // empty
        {6, WorkbookStatus::NotANumber, 99},  {7, WorkbookStatus::NotANumber, 99}, // "abc", TRUE
        {8, WorkbookStatus::Ok, -3},          {9, WorkbookStatus::Ok, 12},         // " 12 "
        {10, WorkbookStatus::NotANumber, 99},                                      // #N/A
    };
    for (const Case& c : cases) {
        // Preset to a value that no cell holds. A refused read must leave it, while the empty cell
        // in row 5 must replace it with 0.
        qint64 value = 99;
        EXPECT_EQ(book.readInteger(c.row, 4, value), c.status) << "row " << c.row;
        EXPECT_EQ(value, c.value) << "row " << c.row;
    }
}

// Feeds a hand-written sheet whose rows and cells are unsorted and partly lack references, and
// expects both lookup by position and sorted output with complete references.
TEST_F(WorkbookTest, RowsAndCellsOutOfOrderOrWithoutReferencesAreWrittenInOrder)
{
    REQUIRE_OPENPYXL();
    makeWorkbook();
    // Row 5 before row 2, a row and cells without references (they follow their predecessor).
    replaceEntry(QStringLiteral("xl/worksheets/sheet3.xml"),
                 QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                                R"(<dimension ref="A2:D6"/><sheetData>)"
                                R"(<row r="5" spans="1:4"><c r="D5"><v>54</v></c><c r="A5"><v>51</v></c></row>)"
                                R"(<row r="2"><c r="B2"><v>22</v></c><c><v>23</v></c></row>)"
                                R"(<row><c><v>31</v></c></row>)"
                                R"(<row r="6"><c r="C6" t="inlineStr"><is><t xml:space="preserve"> </t></is></c></row>)"
                                R"(</sheetData></worksheet>)"));
    Workbook book;
    openSheet(book, QStringLiteral("Other"));
    qint64 value = 0;
    // The row without a number follows row 2 and so counts as row 3; its only cell, also without a
    // reference, is column 1.
    ASSERT_EQ(book.readInteger(3, 1, value), WorkbookStatus::Ok);
    EXPECT_EQ(value, 31);
    // The cell without a reference comes after B2 and so is C2.
    ASSERT_EQ(book.readInteger(2, 3, value), WorkbookStatus::Ok);
    EXPECT_EQ(value, 23);
    ASSERT_EQ(book.writeInteger(5, 2, 52), WorkbookStatus::Ok);  // between A5 and D5
    ASSERT_EQ(book.writeInteger(4, 6, 46), WorkbookStatus::Ok);  // a new row between 3 and 5
    ASSERT_EQ(book.writeInteger(1, 1, 11), WorkbookStatus::Ok);  // a new first row
    ASSERT_EQ(book.writeInteger(2, 2, 220), WorkbookStatus::Ok); // overwrites
    ASSERT_EQ(book.save(), WorkbookStatus::Ok) << book.errorString().toStdString();

    const QJsonObject other = cells().value(QStringLiteral("Other")).toObject();
    const std::pair<const char*, int> expected[] = {{"A1", 11}, {"B2", 220}, {"C2", 23}, {"A3", 31},
                                                    {"F4", 46}, {"A5", 51},  {"B5", 52}, {"D5", 54}};
    for (const auto& [cell, number] : expected)
        EXPECT_EQ(other.value(QLatin1String(cell)).toObject().value(QStringLiteral("value")).toInt(), number) << cell;
    // C6 holds a single blank, which a parser that drops whitespace-only text would turn into an
    // empty cell.
    EXPECT_EQ(other.value(QStringLiteral("C6")).toObject().value(QStringLiteral("value")).toString(),
              QStringLiteral(" "));
    // Eight numbers and the blank text in C6. A tenth cell would mean that a write added something
    // besides its target.
    EXPECT_EQ(other.size(), 9);

    // Reads the raw sheet, because cells() looks values up by reference and says nothing about
    // their order in the XML.
    const PythonRun order = runPython(QStringLiteral(R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet3.xml"))
print(" ".join(r.get("r") + ":" + ",".join(c.get("r") for c in r.findall("m:c", ns))
               for r in root.find("m:sheetData", ns).findall("m:row", ns)))
print(root.find("m:dimension", ns).get("ref"), root.find("m:sheetData", ns).find("m:row[@r='5']", ns).get("spans"))
)PY"),
                                      {m_path});
    ASSERT_EQ(order.exitCode, 0) << order.err.constData();
    // The dimension grows from A2:D6 to A1:F6 through the new cells A1 and F4. Row 5 keeps spans
    // 1:4, because the added B5 is column 2 and lies inside that range.
    EXPECT_EQ(order.out, QByteArray("1:A1 2:B2,C2 3:A3 4:F4 5:A5,B5,D5 6:C6\nA1:F6 1:4\n"));
}

// Writing a date needs a style, so a workbook that has no styles part must gain one, complete with
// its relationship and content type, or openpyxl would not see a date.
TEST_F(WorkbookTest, WorkbookWithoutStylesGetsStylesForADate)
{
    REQUIRE_OPENPYXL();
    makeWorkbook();
    // Removes the styles part together with what refers to it: its relationship, its content type
    // and the s attributes of the cells, which would otherwise point at styles that are gone.
    const PythonRun strip = runPython(QStringLiteral(R"PY(
import sys, re, zipfile, shutil
src = sys.argv[1]
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(src + ".tmp", "w", zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename == "xl/styles.xml":
            continue
        if item.filename.endswith(".rels") or item.filename == "[Content_Types].xml":
            data = re.sub(rb'<(Relationship|Override)[^>]*styles[^>]*/>', b"", data)
        if item.filename.startswith("xl/worksheets/"):
            data = re.sub(rb' s="\d+"', b"", data)
        zout.writestr(item, data)
shutil.move(src + ".tmp", src)
)PY"),
                                      {m_path});
    ASSERT_EQ(strip.exitCode, 0) << strip.err.constData();

    Workbook book;
    openSheet(book, QStringLiteral("Globals"));
    // C1 is in the first row, so there is no cell above whose format could be taken.
    ASSERT_EQ(book.writeDate(1, 3, serialOf(QDate(2019, 5, 6), QTime(7, 8, 9))), WorkbookStatus::Ok);
    ASSERT_EQ(book.save(), WorkbookStatus::Ok) << book.errorString().toStdString();
    const QJsonObject date = cells().value(QStringLiteral("Globals")).toObject().value(QStringLiteral("C1")).toObject();
    EXPECT_EQ(date.value(QStringLiteral("type")).toString(), QStringLiteral("datetime"));
    EXPECT_EQ(date.value(QStringLiteral("value")).toString(), QStringLiteral("2019-05-06T07:08:09"));
}

// The calculation chain lists cells with formulas. Once the formula in C3, the one cell listed
// here, is replaced by a number, the chain must go, along with the references to it.
TEST_F(WorkbookTest, OverwrittenFormulaTakesTheCalculationChainAlong)
{
    REQUIRE_OPENPYXL();
    makeWorkbook();
    // Adds the chain in the three places a package records a part: the entry itself, the
    // relationship of the workbook and the content type.
    const PythonRun add = runPython(QStringLiteral(R"PY(
import sys, zipfile, shutil
src = sys.argv[1]
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(src + ".tmp", "w", zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename == "xl/_rels/workbook.xml.rels":
            data = data.replace(b"</Relationships>", b'<Relationship Id="rId99" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/></Relationships>')
        if item.filename == "[Content_Types].xml":
            data = data.replace(b"</Types>", b'<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>')
        zout.writestr(item, data)
    zout.writestr("xl/calcChain.xml", '<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="C3" i="3"/></calcChain>')
shutil.move(src + ".tmp", src)
)PY"),
                                    {m_path});
    ASSERT_EQ(add.exitCode, 0) << add.err.constData();

    Workbook book;
    openSheet(book, QStringLiteral("Other"));
    // Row 3, column 3 is C3, where the sample has "=B2*2".
    ASSERT_EQ(book.writeInteger(3, 3, 7), WorkbookStatus::Ok);
    ASSERT_EQ(book.save(), WorkbookStatus::Ok) << book.errorString().toStdString();
    // Looks at the same three places again. A reference left without its part would make the
    // package inconsistent, so all three answers must be False.
    const PythonRun check = runPython(QStringLiteral(R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print("xl/calcChain.xml" in z.namelist(), b"calcChain" in z.read("xl/_rels/workbook.xml.rels"), b"calcChain" in z.read("[Content_Types].xml"))
)PY"),
                                      {m_path});
    EXPECT_EQ(check.out.trimmed(), QByteArray("False False False"));
    EXPECT_EQ(cells()
                  .value(QStringLiteral("Other"))
                  .toObject()
                  .value(QStringLiteral("C3"))
                  .toObject()
                  .value(QStringLiteral("value"))
                  .toInt(),
              7);
}

// Each broken or missing workbook fails with its status, and the file keeps its bytes.
TEST_F(WorkbookTest, BrokenOrMissingWorkbooksFailCleanly)
{
    REQUIRE_OPENPYXL();
    // A case either fails at open, where selectStatus is not looked at, or opens and then fails at
    // selectSheet with selectStatus.
    struct Case
    {
        const char* name;
        // Starts with nothing at m_path and leaves the workbook for the case there, or nothing at
        // all.
        std::function<void(WorkbookTest&)> prepare;
        WorkbookStatus openStatus;
        WorkbookStatus selectStatus; // when the open succeeds
    };
    // The file is closed when the lambda returns, so the bytes are on disk before the workbook is
    // opened.
    const auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Damage inside a sheet part is expected at selectSheet and not at open, so a broken sheet
    // does not keep the workbook from opening.
    const Case cases[] = {
        {"missing file", [](WorkbookTest&) {}, WorkbookStatus::FileNotFound, WorkbookStatus::Ok},
        {"empty file", [&](WorkbookTest& t) { writeFile(t.m_path, {}); }, WorkbookStatus::BrokenFile, WorkbookStatus::Ok},
        {"not a zip",
         [&](WorkbookTest& t) { writeFile(t.m_path, QByteArrayLiteral("PK\x03\x04 this is no archive at all")); },
         WorkbookStatus::BrokenFile, WorkbookStatus::Ok},
        {"truncated",
         [&](WorkbookTest& t) {
             t.makeWorkbook();
             const QByteArray whole = fileBytes(t.m_path);
             // A zip archive keeps its directory of entries at the end, so the first half has
             // none.
             writeFile(t.m_path, whole.left(whole.size() / 2));
         },
         WorkbookStatus::BrokenFile, WorkbookStatus::Ok},
        {"no workbook part",
         [](WorkbookTest& t) {
             // The root relationships still name the workbook part, so the failure comes from
             // loading a part that is not in the archive.
             t.makeWorkbook();
             t.replaceEntry(QStringLiteral("xl/workbook.xml"), QStringLiteral("-"));
         },
         WorkbookStatus::BrokenFile, WorkbookStatus::Ok},
        {"malformed sheet",
         [](WorkbookTest& t) {
             // The XML ends with its elements still open. Sheet2 is IDcodes, the sheet that the
             // loop below selects.
             t.makeWorkbook();
             t.replaceEntry(QStringLiteral("xl/worksheets/sheet2.xml"), QStringLiteral("<worksheet><sheetData><row>"));
         },
         WorkbookStatus::Ok, WorkbookStatus::BrokenFile},
        {"sheet with a DTD",
         [](WorkbookTest& t) {
             // The XML is otherwise well formed, so the document type declaration alone must be
             // the reason for the refusal.
             t.makeWorkbook();
             t.replaceEntry(QStringLiteral("xl/worksheets/sheet2.xml"),
                            QStringLiteral(R"(<!DOCTYPE w [<!ENTITY a "aaaa">]><worksheet><sheetData/></worksheet>)"));
         },
         WorkbookStatus::Ok, WorkbookStatus::BrokenFile},
        {"sheet part missing",
         [](WorkbookTest& t) {
             // The workbook still lists IDcodes and only its part is gone, which counts as a
             // broken file. The next case removes the sheet from the list as well, and there the
             // answer is SheetNotFound.
             t.makeWorkbook();
             t.replaceEntry(QStringLiteral("xl/worksheets/sheet2.xml"), QStringLiteral("-"));
         },
         WorkbookStatus::Ok, WorkbookStatus::BrokenFile},
        {"sheet missing",
         [](WorkbookTest& t) {
             t.makeWorkbook();
             const PythonRun run = runPython(QStringLiteral("import sys, openpyxl\nwb = openpyxl.load_workbook(sys.argv[1])\n"
                                                            "wb.remove(wb['IDcodes'])\nwb.save(sys.argv[1])\n"),
                                             {t.m_path});
             ASSERT_EQ(run.exitCode, 0) << run.err.constData();
         },
         WorkbookStatus::Ok, WorkbookStatus::SheetNotFound},
        {"a folder", [](WorkbookTest& t) { QDir().mkdir(t.m_path); }, WorkbookStatus::CannotRead, WorkbookStatus::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left at m_path: this call takes care of a folder, the next
        // one of a file.
        QDir(m_path).removeRecursively();
        QFile::remove(m_path);
        c.prepare(*this);
        // For the missing file and the folder this is "<missing>", so the comparison at the end
        // also shows that no workbook was created in their place.
        const QByteArray before = fileBytes(m_path);
        const QStringList filesBefore = m_dir.path().isEmpty() ? QStringList()
                                                               : QDir(m_dir.path()).entryList(QDir::Files);

        Workbook book;
        ASSERT_EQ(book.open(m_path), c.openStatus);
        if (c.openStatus == WorkbookStatus::Ok) {
            EXPECT_EQ(book.selectSheet(QStringLiteral("IDcodes")), c.selectStatus);
            // A failed selection must leave no sheet selected, so the write is refused instead of
            // landing in some other sheet.
            EXPECT_EQ(book.writeText(1, 1, QStringLiteral("x")), WorkbookStatus::NoSheetSelected);
            EXPECT_EQ(book.save(), WorkbookStatus::Ok); // nothing to write
        } else {
            EXPECT_FALSE(book.isOpen());
            EXPECT_EQ(book.selectSheet(QStringLiteral("IDcodes")), WorkbookStatus::NotOpen);
            EXPECT_EQ(book.save(), WorkbookStatus::NotOpen);
        }
        // Also holds when the open worked: the message of the refused calls must still be there
        // after the save that had nothing to write.
        EXPECT_FALSE(book.errorString().isEmpty());
        book.close();
        EXPECT_EQ(fileBytes(m_path), before);
        // No temporary or lock file may stay behind, whichever way the case failed.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), filesBefore);
    }
}

// Checks the limits of addresses and values from both sides, with the last valid cell as the
// counterpart to the refused ones.
TEST_F(WorkbookTest, BadAddressesAndValuesAreRefused)
{
    REQUIRE_OPENPYXL();
    makeWorkbook();
    Workbook book;
    openSheet(book, QStringLiteral("Other"));
    CellValue value;
    // Rows run from 1 to 1048576 and columns from 1 to 16384; each pair is one step outside at one
    // end.
    for (const auto& [row, column] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{1048577, 1}, std::pair{1, 16385}})
        EXPECT_EQ(book.readCell(row, column, value), WorkbookStatus::BadCellAddress) << row << "," << column;
    EXPECT_EQ(book.writeDate(1, 1, -1.0), WorkbookStatus::BadValue);
    EXPECT_EQ(book.writeDate(1, 1, std::nan("")), WorkbookStatus::BadValue);
    // One character more than the 32767 that a spreadsheet cell can hold.
    EXPECT_EQ(book.writeText(1, 1, QString(32768, QLatin1Char('x'))), WorkbookStatus::BadValue);
    EXPECT_EQ(book.writeInteger(1048576, 16384, 1), WorkbookStatus::Ok); // the last cell is fine
}

// Drops a pending change in two ways, by opening the file again and by destroying the workbook,
// and expects the file to keep its bytes both times.
TEST_F(WorkbookTest, UnsavedChangesNeverReachTheFile)
{
    REQUIRE_OPENPYXL();
    makeWorkbook();
    const QByteArray before = fileBytes(m_path);
    {
        Workbook book;
        openSheet(book, QStringLiteral("Globals"));
        ASSERT_EQ(book.writeInteger(1, 2, 42), WorkbookStatus::Ok);
        ASSERT_EQ(book.open(m_path), WorkbookStatus::Ok); // reopening drops the change
        // Opening starts afresh, so the sheet has to be selected again before reading.
        ASSERT_EQ(book.selectSheet(QStringLiteral("Globals")), WorkbookStatus::Ok);
        qint64 count = 0;
        ASSERT_EQ(book.readInteger(1, 2, count), WorkbookStatus::Ok);
        // The sample's 1 and not the dropped 42.
        EXPECT_EQ(count, 1);
        ASSERT_EQ(book.writeInteger(1, 2, 43), WorkbookStatus::Ok);
    } // destroyed without save
    EXPECT_EQ(fileBytes(m_path), before);
}

// Makes a save fail after the edit, then repairs the cause and saves the same object again, so
// both the file and the pending change must survive the failure.
TEST_F(WorkbookTest, FailedSaveLeavesTheFileAndKeepsTheChanges)
{
    REQUIRE_OPENPYXL();
    const QString folder = m_dir.filePath(QStringLiteral("db"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Has to be set before makeWorkbook, which copies the sample to m_path.
    m_path = folder + QStringLiteral("/ids.xlsx");
    makeWorkbook();
    const QByteArray before = fileBytes(m_path);

    Workbook book;
    openSheet(book, QStringLiteral("Globals"));
    ASSERT_EQ(book.writeInteger(1, 2, 42), WorkbookStatus::Ok);
    // The folder goes away under the open workbook and a plain file takes its name, so the
    // temporary file cannot be made (a read-only folder would not stop root).
    const QString moved = m_dir.filePath(QStringLiteral("moved"));
    // The workbook moves along with its folder, so its bytes can still be checked at the new
    // place.
    ASSERT_TRUE(QDir().rename(folder, moved));
    QFile blocker(folder);
    // Opening for writing creates the file. With a plain file named "db", the path db/ids.xlsx can
    // no longer be reached.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_EQ(book.save(), WorkbookStatus::CannotSave);
    EXPECT_TRUE(book.errorString().contains(QStringLiteral("ids.xlsx"))) << book.errorString().toStdString();
    EXPECT_EQ(fileBytes(moved + QStringLiteral("/ids.xlsx")), before);
    // The failed save must not leave a temporary file next to the workbook either.
    EXPECT_EQ(QDir(moved).entryList(QDir::Files), QStringList{QStringLiteral("ids.xlsx")});

    // Once the folder is back the pending change can still be saved.
    ASSERT_TRUE(QFile::remove(folder));
    // Puts the workbook back at the path the book was opened with.
    ASSERT_TRUE(QDir().rename(moved, folder));
    ASSERT_EQ(book.save(), WorkbookStatus::Ok) << book.errorString().toStdString();
    book.close();
    // 42 was written before the failed save and not again since, so it can only come from the kept
    // change.
    EXPECT_EQ(cells()
                  .value(QStringLiteral("Globals"))
                  .toObject()
                  .value(QStringLiteral("B1"))
                  .toObject()
                  .value(QStringLiteral("value"))
                  .toInt(),
              42);
}

// Needs neither the fixture nor Python, as no file is involved. Addresses and values are valid, so
// NotOpen can only come from the closed state.
TEST(WorkbookClosed, OperationsOnAClosedWorkbookReportNotOpen)
{
    Workbook book;
    CellValue value;
    qint64 number = 0;
    EXPECT_EQ(book.readCell(1, 1, value), WorkbookStatus::NotOpen);
    EXPECT_EQ(book.readInteger(1, 1, number), WorkbookStatus::NotOpen);
    EXPECT_EQ(book.writeText(1, 1, QStringLiteral("x")), WorkbookStatus::NotOpen);
    EXPECT_EQ(book.writeDate(1, 1, 1.0), WorkbookStatus::NotOpen);
    EXPECT_EQ(book.writeInteger(1, 1, 1), WorkbookStatus::NotOpen);
    EXPECT_EQ(book.save(), WorkbookStatus::NotOpen);
    // An empty path counts as a file that is not there.
    EXPECT_EQ(book.open(QString()), WorkbookStatus::FileNotFound);
}

} // namespace
