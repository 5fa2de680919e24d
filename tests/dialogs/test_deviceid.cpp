// Device IDs from the clock, their decoding, and the record appended to the ID database
// workbook (checked with openpyxl, an independent reader of the format).
#include <cmath>
#include <functional>
#include <sstream>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "DeviceId.h"
#include "Openpyxl.h"

namespace dlg = kelvane::dialogs;
using kelvane::testsupport::haveOpenpyxl;
using kelvane::testsupport::Python;
using kelvane::testsupport::PythonRun;
using kelvane::testsupport::runPython;

namespace {

// ---------------------------------------------------------------- IDs and their moments

struct NewIdCase
{
    QDateTime now;
    const char* id;
    bool inRange = true; // a moment the 32 bits can hold
};

void PrintTo(const NewIdCase& c, std::ostream* os)
{
    *os << c.now.toString(QStringLiteral("yyyyMMdd_hhmmsszzz")).toStdString();
}

class NewUniqueId : public ::testing::TestWithParam<NewIdCase>
{
};

TEST_P(NewUniqueId, CountsSecondsSince2015AndDecodesBack)
{
    const NewIdCase& c = GetParam();
    const QString id = dlg::NewUniqueId(c.now);
    EXPECT_EQ(id, QLatin1String(c.id));

    double moment = -1.0;
    ASSERT_EQ(dlg::DecodeUniqueId(id, moment), dlg::IdDecode::Decoded);
    if (c.inRange) {
        // The ID keeps whole seconds: it decodes to `now` rounded to the second.
        const int ms = c.now.time().msec();
        const QDateTime rounded = c.now.addMSecs(ms >= 500 ? 1000 - ms : -ms);
        EXPECT_EQ(dlg::FromDateTimeNumber(moment), rounded)
            << dlg::FromDateTimeNumber(moment).toString(Qt::ISODateWithMs).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, NewUniqueId,
                         ::testing::Values(NewIdCase{QDateTime(QDate(2015, 1, 1), QTime(0, 0)), "00000000"},
                                           NewIdCase{QDateTime(QDate(2015, 1, 2), QTime(0, 0, 1)), "00015181"},
                                           NewIdCase{QDateTime(QDate(2015, 1, 1), QTime(0, 0, 0, 499)), "00000000"},
                                           NewIdCase{QDateTime(QDate(2015, 1, 1), QTime(0, 0, 0, 501)), "00000001"},
                                           // Rounding the time of day can reach the next midnight.
                                           NewIdCase{QDateTime(QDate(2015, 1, 1), QTime(23, 59, 59, 600)), "00015180"},
                                           NewIdCase{QDateTime(QDate(2020, 12, 5), QTime(14, 3, 9)), "0B27051D"},
                                           NewIdCase{QDateTime(QDate(2151, 2, 7), QTime(6, 28, 15)), "FFFFFFFF"},
                                           // Outside the range only the low 32 bits are kept.
                                           NewIdCase{QDateTime(QDate(2151, 2, 7), QTime(6, 28, 16)), "00000000", false},
                                           NewIdCase{QDateTime(QDate(2014, 12, 31), QTime(23, 59, 59)), "FFFFFFFF",
                                                     false}));

TEST(DecodeUniqueId, OnlyEightHexadecimalCharactersDecode)
{
    const double untouched = 12345.5;
    struct Case
    {
        QString text;
        dlg::IdDecode result;
        double moment; // when decoded
    };
    const double jan2 = dlg::IdEpoch + 1.0 + 1.0 / 86400.0;
    const Case cases[] = {
        {QStringLiteral("00015181"), dlg::IdDecode::Decoded, jan2},
        {QStringLiteral("1234567"), dlg::IdDecode::NotEightCharacters, untouched},
        {QStringLiteral("123456789"), dlg::IdDecode::NotEightCharacters, untouched},
        {QString(), dlg::IdDecode::NotEightCharacters, untouched},
        {QStringLiteral("1234567G"), dlg::IdDecode::NotHexadecimal, untouched},
        {QStringLiteral(" 0001ABC"), dlg::IdDecode::NotHexadecimal, untouched},
        {QStringLiteral("+0001ABC"), dlg::IdDecode::NotHexadecimal, untouched},
        {QStringLiteral("-0000001"), dlg::IdDecode::NotHexadecimal, untouched},
        {QStringLiteral("0x00ABCD"), dlg::IdDecode::NotHexadecimal, untouched},
        {QStringLiteral("１２３４５６７８"), dlg::IdDecode::NotHexadecimal, untouched}, // full-width digits
        {QStringLiteral("0001abcd"), dlg::IdDecode::Decoded, dlg::IdEpoch + 0x1ABCD / 86400 + (0x1ABCD % 86400) / 86400.0},
        {QStringLiteral("0001ABCD"), dlg::IdDecode::Decoded, dlg::IdEpoch + 0x1ABCD / 86400 + (0x1ABCD % 86400) / 86400.0},
        {QStringLiteral("ffffffff"), dlg::IdDecode::Decoded, dlg::IdEpoch + 49710 + 23295 / 86400.0},
    };
    for (const Case& c : cases) {
        double moment = untouched;
        EXPECT_EQ(dlg::DecodeUniqueId(c.text, moment), c.result) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(moment, c.moment) << c.text.toStdString();
    }
    EXPECT_STREQ(dlg::WrongIdText, R"(Wrong ID-entry. Use 8 characters: "0".."9" or "A".."F".)");
}

TEST(FormatIdDateTime, ShortDateAndLongTimeWithoutZoneAndNoTimeAtMidnight)
{
    double moment = 0.0;
    ASSERT_EQ(dlg::DecodeUniqueId(QStringLiteral("00015181"), moment), dlg::IdDecode::Decoded);
    const QLocale british(QLocale::English, QLocale::UnitedKingdom);
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(dlg::FormatIdDateTime(moment, british), QStringLiteral("02/01/2015 00:00:01"));
    EXPECT_EQ(dlg::FormatIdDateTime(moment, german), QStringLiteral("02.01.15 00:00:01"));
    EXPECT_EQ(dlg::FormatIdDateTime(dlg::IdEpoch + 1.0 + 13.5 / 24.0, british), QStringLiteral("02/01/2015 13:30:00"));
    EXPECT_EQ(dlg::FormatIdDateTime(dlg::IdEpoch + 1.0, british), QStringLiteral("02/01/2015"));
    EXPECT_EQ(dlg::FormatIdDateTime(0.0, british), QStringLiteral("30/12/1899"));
}

TEST(IdMatches, TrimsControlsAndBlanksButKeepsCase)
{
    struct Case
    {
        QString readBack;
        QString typed;
        bool match;
    };
    const Case cases[] = {
        {QStringLiteral("0001ABCD        "), QStringLiteral("0001ABCD"), true},
        {QStringLiteral("\x01 0001ABCD\t\r\n"), QStringLiteral(" 0001ABCD "), true},
        {QStringLiteral("0001ABCD"), QStringLiteral("0001abcd"), false},
        {QStringLiteral("0001 ABCD"), QStringLiteral("0001ABCD"), false},
        // 17 characters typed, 16 stored: never verified.
        {QStringLiteral("ABCDEFGHIJKLMNOP"), QStringLiteral("ABCDEFGHIJKLMNOPQ"), false},
        {QString(), QString(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dlg::IdMatches(c.readBack, c.typed), c.match)
            << c.readBack.toStdString() << " / " << c.typed.toStdString();
}

// ---------------------------------------------------------------- the ID database workbook

// Workbooks from a JSON list of [path, [B1, B2, B3], sheet to leave out]: Globals B1..B3 ("" leaves
// a cell empty, a leading "s:" makes a text), a header row and one older record on IDcodes, and
// an extra sheet. One run for many files keeps the tests quick.
const char* const MakeDatabases = R"PY(
import sys, json, datetime, openpyxl
for path, globals_, drop in json.loads(sys.argv[1]):
    wb = openpyxl.Workbook()
    g = wb.active
    g.title = "Globals"
    for row, text in enumerate(globals_, start=1):
        if text.startswith("s:"):
            g.cell(row=row, column=2, value=text[2:])
        elif text:
            g.cell(row=row, column=2, value=int(text))
    ids = wb.create_sheet("IDcodes")
    ids.append(["Created", "ID", "Customer", "Remarks"])
    ids.append([datetime.datetime(2016, 3, 4, 5, 6, 7), "0098A5C7", "Old customer", "kept"])
    ids["A2"].number_format = "dd/mm/yyyy hh:mm:ss"
    wb.create_sheet("Notes")["A1"] = "untouched"
    if drop:
        del wb[drop]
    wb.save(path)
)PY";

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString shippedDatabase()
{
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath(QStringLiteral("../../resources/IDDatabase.xlsx"));
}

struct DatabaseSpec
{
    QString path;
    QStringList globals;
    QString leaveOut;
};

class IdDatabase : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (!haveOpenpyxl())
            GTEST_SKIP() << "python3 with openpyxl is not available";
        ASSERT_TRUE(m_dir.isValid());
    }

    QString pathOf(const QString& name) const { return m_dir.filePath(name + QStringLiteral(".xlsx")); }

    static void makeDatabases(const QList<DatabaseSpec>& specs)
    {
        QJsonArray list;
        for (const DatabaseSpec& spec : specs)
            list.append(QJsonArray{spec.path, QJsonArray::fromStringList(spec.globals), spec.leaveOut});
        const PythonRun run = runPython(QString::fromUtf8(MakeDatabases),
                                        {QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))});
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    }

    // The sheets of each workbook, by path.
    static QJsonObject dump(const QStringList& paths) { return kelvane::testsupport::dumpWorkbooks(paths); }

    static QJsonObject cell(const QJsonObject& book, const char* sheet, const char* cell)
    {
        return book.value(QLatin1String(sheet)).toObject().value(QLatin1String(cell)).toObject();
    }

    static QString text(const QJsonObject& book, const char* sheet, const char* name)
    {
        const QJsonValue v = cell(book, sheet, name).value(QStringLiteral("value"));
        return v.isDouble() ? QString::number(v.toDouble()) : v.toString();
    }

    static QString type(const QJsonObject& book, const char* sheet, const char* name)
    {
        return cell(book, sheet, name).value(QStringLiteral("type")).toString();
    }

    QTemporaryDir m_dir;
};

dlg::IdRecord recordFor(const QString& id, const QString& customer, const QString& remarks)
{
    dlg::IdRecord record;
    EXPECT_EQ(dlg::DecodeUniqueId(id, record.idDateTime), dlg::IdDecode::Decoded);
    record.uniqueId = id;
    record.customerName = customer;
    record.remarks = remarks;
    return record;
}

TEST_F(IdDatabase, RecordGoesToRowB2PlusB1FromColumnB3)
{
    struct Case
    {
        QStringList globals;
        const char* cells[4]; // date, ID, customer, remarks
        int count;            // Globals!B1 afterwards
    };
    const Case cases[] = {
        {{"5", "2", "1"}, {"A7", "B7", "C7", "D7"}, 6},
        {{"0", "3", "3"}, {"C3", "D3", "E3", "F3"}, 1},
        {{"s:1", "s:2", "s:1"}, {"A3", "B3", "C3", "D3"}, 2}, // numbers kept as texts still count
    };
    QList<DatabaseSpec> specs;
    QStringList paths;
    for (const Case& c : cases) {
        paths.append(pathOf(c.globals.join(QLatin1Char('_')).remove(QLatin1Char(':'))));
        specs.append({paths.last(), c.globals, {}});
    }
    makeDatabases(specs);

    const dlg::IdRecord record = recordFor(QStringLiteral("0B27051D"), QStringLiteral("Dällmann & Söhne"),
                                           QStringLiteral("batch <7>"));
    for (const QString& path : paths) {
        std::ostringstream out;
        QString reason;
        EXPECT_TRUE(dlg::SaveIDToDatabase(path, record, out, &reason)) << reason.toStdString();
        EXPECT_EQ(out.str(), "");
    }

    const QJsonObject books = dump(paths);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.globals.join(QLatin1Char(',')).toStdString());
        const QJsonObject book = books.value(paths[i]).toObject();
        EXPECT_EQ(type(book, "IDcodes", c.cells[0]), QStringLiteral("datetime"));
        EXPECT_EQ(text(book, "IDcodes", c.cells[0]), QStringLiteral("2020-12-05T14:03:09"));
        EXPECT_EQ(text(book, "IDcodes", c.cells[1]), QStringLiteral("0B27051D"));
        EXPECT_EQ(text(book, "IDcodes", c.cells[2]), QStringLiteral("Dällmann & Söhne"));
        EXPECT_EQ(text(book, "IDcodes", c.cells[3]), QStringLiteral("batch <7>"));
        EXPECT_EQ(text(book, "IDcodes", "B2"), QStringLiteral("0098A5C7")); // the older record stays
        EXPECT_EQ(book.value(QStringLiteral("IDcodes")).toObject().size(), 4 + 4 + 4);
        EXPECT_EQ(type(book, "Globals", "B1"), QStringLiteral("int"));
        EXPECT_EQ(text(book, "Globals", "B1").toInt(), c.count);
        EXPECT_EQ(text(book, "Notes", "A1"), QStringLiteral("untouched"));
    }
}

TEST_F(IdDatabase, ShippedWorkbookAndItsGeneratorTakeRecordsInTurn)
{
    const QString shipped = pathOf(QStringLiteral("shipped"));
    const QString generated = pathOf(QStringLiteral("generated"));
    ASSERT_TRUE(QFile::copy(shippedDatabase(), shipped)) << shippedDatabase().toStdString();
    QFile(shipped).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QProcess generator;
    generator.start(Python, {QFileInfo(shippedDatabase()).absoluteDir().filePath(QStringLiteral("make_id_database.py")),
                             generated});
    ASSERT_TRUE(generator.waitForFinished(60000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().constData();

    for (const QString& path : {shipped, generated}) {
        std::ostringstream out;
        EXPECT_TRUE(dlg::SaveIDToDatabase(path, recordFor(QStringLiteral("00015181"), QStringLiteral("First"), {}), out));
        // No ID decoded: the date-time value zero is recorded.
        dlg::IdRecord undated;
        undated.uniqueId = QStringLiteral("typed");
        EXPECT_TRUE(dlg::SaveIDToDatabase(path, undated, out));
        EXPECT_EQ(out.str(), "");
    }
    const QJsonObject books = dump({shipped, generated});
    for (const QString& path : {shipped, generated}) {
        SCOPED_TRACE(path.toStdString());
        const QJsonObject book = books.value(path).toObject();
        EXPECT_EQ(type(book, "IDcodes", "A2"), QStringLiteral("datetime"));
        EXPECT_EQ(text(book, "IDcodes", "A2"), QStringLiteral("2015-01-02T00:00:01"));
        EXPECT_EQ(text(book, "IDcodes", "B2"), QStringLiteral("00015181"));
        EXPECT_EQ(text(book, "IDcodes", "C2"), QStringLiteral("First"));
        EXPECT_TRUE(cell(book, "IDcodes", "A3").value(QStringLiteral("date")).toBool());
        EXPECT_EQ(text(book, "IDcodes", "B3"), QStringLiteral("typed"));
        EXPECT_EQ(text(book, "Globals", "B1").toInt(), 2);
    }
}

TEST_F(IdDatabase, RelativePathIsTakenFromTheCurrentDirectory)
{
    const QString path = pathOf(QStringLiteral("IDDatabase"));
    makeDatabases({{path, {"0", "2", "1"}, {}}});
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    std::ostringstream out;
    const bool saved = dlg::SaveIDToDatabase(QStringLiteral("IDDatabase.xlsx"),
                                             recordFor(QStringLiteral("00000000"), {}, {}), out);
    const QString resolved = dlg::IdDatabaseFullPath(QStringLiteral("a/b.xlsx"));
    QDir::setCurrent(previous);
    EXPECT_TRUE(saved);
    EXPECT_EQ(resolved, QDir(m_dir.path()).absoluteFilePath(QStringLiteral("a/b.xlsx")));
    EXPECT_EQ(text(dump({path}).value(path).toObject(), "IDcodes", "B2"), QStringLiteral("00000000"));
}

// Every failure writes the one line, records nothing and leaves the file's bytes alone.
TEST_F(IdDatabase, FailuresWriteTheLineAndLeaveTheWorkbookAsItWas)
{
    struct Case
    {
        const char* name;
        QStringList globals; // empty: no workbook made
        QString leaveOut;
        QString customer = QStringLiteral("Customer");
    };
    const Case cases[] = {
        {"missing file", {}, {}},
        {"not a workbook", {}, {}},
        {"no IDcodes sheet", {"0", "2", "1"}, QStringLiteral("IDcodes")},
        {"no Globals sheet", {"0", "2", "1"}, QStringLiteral("Globals")},
        {"count not a number", {"s:many", "2", "1"}, {}},
        {"row 0", {"0", "", "1"}, {}},
        {"column 0", {"0", "2", ""}, {}},
        {"count beyond 16 bits", {"70000", "2", "1"}, {}},
        {"negative row", {"3", "-1", "1"}, {}},
        {"row would wrap", {"600", "65000", "1"}, {}},
        // Fails at the third write, after two cells were already written in memory.
        {"text too long", {"0", "2", "1"}, {}, QString(40000, QLatin1Char('x'))},
    };
    QList<DatabaseSpec> specs;
    for (const Case& c : cases) {
        const QString folder = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(folder));
        if (!c.globals.isEmpty())
            specs.append({m_dir.filePath(folder + QStringLiteral("/IDDatabase.xlsx")), c.globals, c.leaveOut});
    }
    makeDatabases(specs);
    {
        QFile garbage(m_dir.filePath(QStringLiteral("not_a_workbook/IDDatabase.xlsx")));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write("this is no workbook");
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_dir.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        const QString path = folder + QStringLiteral("/IDDatabase.xlsx");
        const QByteArray before = fileBytes(path);
        const QStringList filesBefore = QDir(folder).entryList(QDir::Files);
        std::ostringstream out;
        QString reason;
        EXPECT_FALSE(dlg::SaveIDToDatabase(path, recordFor(QStringLiteral("0001ABCD"), c.customer, QStringLiteral("r")),
                                           out, &reason));
        EXPECT_EQ(out.str(), "Error opening Excel workbook\n");
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(fileBytes(path), before);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), filesBefore);
    }
}


// ---------------------------------------------------------------- a workbook as a desktop program keeps it

// A database as a desktop spreadsheet program saves it: the 1904 date system, texts in the
// shared-string table, styled date cells, row spans, and a table (with its filter) over the
// records. openpyxl builds it; its texts are then moved to shared strings, as openpyxl itself
// writes them inline. Arguments: path, date system ("1900" or "1904").
const char* const MakeDesktopDatabase = R"PY(
import sys, re, datetime, zipfile, openpyxl
from openpyxl.styles import Font
from openpyxl.worksheet.table import Table, TableStyleInfo
from openpyxl.utils.datetime import CALENDAR_MAC_1904
path, system = sys.argv[1:]
wb = openpyxl.Workbook()
if system == "1904":
    wb.epoch = CALENDAR_MAC_1904
g = wb.active
g.title = "Globals"
for row, (label, value) in enumerate([("Count", 2), ("Row of record 0", 2), ("First column", 1)], start=1):
    g.cell(row=row, column=1, value=label)
    g.cell(row=row, column=2, value=value)
ids = wb.create_sheet("IDcodes")
ids.append(["Created", "ID", "Customer", "Remarks"])
ids.append([datetime.datetime(2016, 3, 4, 5, 6, 7), "0098A5C7", "Old customer", "kept"])
ids.append([datetime.datetime(2017, 1, 2, 3, 4, 5), "00A1B2C3", "Other customer", "kept too"])
for row in (2, 3):
    ids.cell(row=row, column=1).number_format = "dd/mm/yyyy hh:mm"
    ids.cell(row=row, column=1).font = Font(bold=True)
table = Table(displayName="IDs", ref="A1:D3")
table.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
ids.add_table(table)
wb.save(path)

with zipfile.ZipFile(path) as z:
    entries = [(i, z.read(i.filename)) for i in z.infolist()]
strings = []
def shared(m):
    text = m.group(3)
    if text not in strings:
        strings.append(text)
    return '<c r="%s"%s t="s"><v>%d</v></c>' % (m.group(1), m.group(2) or "", strings.index(text))
out = []
for info, data in entries:
    if info.filename.startswith("xl/worksheets/sheet"):
        text = data.decode()
        text = re.sub(r'<c r="([A-Z]+[0-9]+)"( s="[0-9]+")? t="inlineStr"><is><t>([^<]*)</t></is></c>', shared, text)
        text = re.sub(r'<row r="([0-9]+)">', r'<row r="\1" spans="1:4">', text)
        data = text.encode()
    elif info.filename == "xl/_rels/workbook.xml.rels":
        data = data.replace(b"</Relationships>", b'<Relationship Id="rIdSst" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    elif info.filename == "[Content_Types].xml":
        data = data.replace(b"</Types>", b'<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
    out.append((info.filename, data))
sst = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="%d" uniqueCount="%d">%s</sst>' % (
    len(strings), len(strings), "".join("<si><t>%s</t></si>" % s for s in strings))
out.append(("xl/sharedStrings.xml", sst.encode()))
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in out:
        z.writestr(name, data)
)PY";

// What openpyxl reads from it: the date system, the records, the table and the raw XML bits
// that show the shape was kept.
const char* const ReadDesktopDatabase = R"PY(
import sys, json, zipfile, openpyxl
path = sys.argv[1]
wb = openpyxl.load_workbook(path)
ids = wb["IDcodes"]
table = ids.tables["IDs"]
cells = {}
for row in ids.iter_rows():
    for c in row:
        if c.value is not None:
            cells[c.coordinate] = {"value": c.value.isoformat() if hasattr(c.value, "isoformat") else c.value,
                                   "date": c.is_date, "format": c.number_format, "bold": bool(c.font.b)}
with zipfile.ZipFile(path) as z:
    names = z.namelist()
    sheet = z.read("xl/worksheets/sheet2.xml").decode()
print(json.dumps({"epoch": wb.epoch.year, "count": wb["Globals"]["B1"].value, "cells": cells,
                  "table": table.ref, "filter": table.autoFilter.ref if table.autoFilter else None,
                  "sharedStrings": "xl/sharedStrings.xml" in names, "sharedCells": sheet.count('t="s"')}))
)PY";

class DesktopDatabase : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (!haveOpenpyxl())
            GTEST_SKIP() << "python3 with openpyxl is not available";
        ASSERT_TRUE(m_dir.isValid());
        path = m_dir.filePath(QStringLiteral("IDDatabase.xlsx"));
        const PythonRun run = runPython(QString::fromUtf8(MakeDesktopDatabase), {path, QString::fromLatin1(GetParam())});
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    }

    QJsonObject read() const
    {
        return kelvane::testsupport::jsonOf(runPython(QString::fromUtf8(ReadDesktopDatabase), {path}));
    }

    QTemporaryDir m_dir;
    QString path;
};

TEST_P(DesktopDatabase, RecordKeepsTheDateSystemTheTableAndTheSharedStrings)
{
    const QJsonObject before = read();
    ASSERT_EQ(before.value(QStringLiteral("epoch")).toInt(),
              QString::fromLatin1(GetParam()).toInt() == 1904 ? 1904 : 1899);
    ASSERT_TRUE(before.value(QStringLiteral("sharedStrings")).toBool());
    ASSERT_GT(before.value(QStringLiteral("sharedCells")).toInt(), 8);

    dlg::IdRecord record;
    ASSERT_EQ(dlg::DecodeUniqueId(QStringLiteral("0B27051D"), record.idDateTime), dlg::IdDecode::Decoded);
    record.uniqueId = QStringLiteral("0B27051D");
    record.customerName = QStringLiteral("Dällmann & Söhne");
    record.remarks = QStringLiteral("batch <7>");
    std::ostringstream out;
    QString reason;
    ASSERT_TRUE(dlg::SaveIDToDatabase(path, record, out, &reason)) << reason.toStdString();
    EXPECT_EQ(out.str(), "");

    const QJsonObject after = read();
    const QJsonObject cells = after.value(QStringLiteral("cells")).toObject();
    const auto cell = [&](const char* name) { return cells.value(QLatin1String(name)).toObject(); };
    // The moment of the ID, not one 4 years and a day off.
    EXPECT_EQ(cell("A4").value(QStringLiteral("value")).toString(), QStringLiteral("2020-12-05T14:03:09"));
    EXPECT_TRUE(cell("A4").value(QStringLiteral("date")).toBool());
    EXPECT_EQ(cell("A4").value(QStringLiteral("format")).toString(), QStringLiteral("dd/mm/yyyy hh:mm"));
    EXPECT_TRUE(cell("A4").value(QStringLiteral("bold")).toBool()); // the style of the row above
    EXPECT_EQ(cell("B4").value(QStringLiteral("value")).toString(), QStringLiteral("0B27051D"));
    EXPECT_EQ(cell("C4").value(QStringLiteral("value")).toString(), QStringLiteral("Dällmann & Söhne"));
    EXPECT_EQ(cell("D4").value(QStringLiteral("value")).toString(), QStringLiteral("batch <7>"));
    // The older records, their dates and their shared texts, as they were.
    for (const char* name : {"A2", "B2", "C2", "D2", "A3", "B3", "C3", "D3", "A1", "D1"})
        EXPECT_EQ(cell(name), before.value(QStringLiteral("cells")).toObject().value(QLatin1String(name)).toObject())
            << name;
    EXPECT_EQ(after.value(QStringLiteral("sharedCells")).toInt(), before.value(QStringLiteral("sharedCells")).toInt());
    // The table takes in the new row, its filter too.
    EXPECT_EQ(after.value(QStringLiteral("table")).toString(), QStringLiteral("A1:D4"));
    EXPECT_EQ(after.value(QStringLiteral("filter")).toString(), QStringLiteral("A1:D4"));
    EXPECT_EQ(after.value(QStringLiteral("count")).toInt(), 3);
    EXPECT_EQ(after.value(QStringLiteral("epoch")).toInt(), before.value(QStringLiteral("epoch")).toInt());

    // A second record grows the table again.
    record.uniqueId = QStringLiteral("00015181");
    ASSERT_EQ(dlg::DecodeUniqueId(record.uniqueId, record.idDateTime), dlg::IdDecode::Decoded);
    ASSERT_TRUE(dlg::SaveIDToDatabase(path, record, out, &reason)) << reason.toStdString();
    const QJsonObject second = read();
    EXPECT_EQ(second.value(QStringLiteral("cells"))
                  .toObject()
                  .value(QStringLiteral("A5"))
                  .toObject()
                  .value(QStringLiteral("value"))
                  .toString(),
              QStringLiteral("2015-01-02T00:00:01"));
    EXPECT_EQ(second.value(QStringLiteral("table")).toString(), QStringLiteral("A1:D5"));
}

INSTANTIATE_TEST_SUITE_P(DateSystems, DesktopDatabase, ::testing::Values("1904", "1900"));

TEST(DesktopDatabase1904, DateBeforeItsFirstDayIsRefusedNotShifted)
{
    if (!haveOpenpyxl())
        GTEST_SKIP() << "python3 with openpyxl is not available";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("IDDatabase.xlsx"));
    const PythonRun run = runPython(QString::fromUtf8(MakeDesktopDatabase), {path, QStringLiteral("1904")});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QByteArray before = fileBytes(path);
    // No ID decoded: the date-time value zero, 30 December 1899, has no place in a 1904 workbook.
    dlg::IdRecord undated;
    undated.uniqueId = QStringLiteral("typed");
    std::ostringstream out;
    QString reason;
    EXPECT_FALSE(dlg::SaveIDToDatabase(path, undated, out, &reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("1904"))) << reason.toStdString();
    EXPECT_EQ(out.str(), "Error opening Excel workbook\n");
    EXPECT_EQ(fileBytes(path), before);
}

// ---------------------------------------------------------------- shared and linked databases

#ifdef Q_OS_UNIX
TEST_F(IdDatabase, SavingWritesThroughLinksAndKeepsOwnerGroupAndMode)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("server")));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("station")));
    const QString real = m_dir.filePath(QStringLiteral("server/IDDatabase.xlsx"));
    const QString link = m_dir.filePath(QStringLiteral("station/IDDatabase.xlsx"));
    makeDatabases({{real, {"1", "2", "1"}, {}}});
    ASSERT_TRUE(QFile::link(QStringLiteral("../server/IDDatabase.xlsx"), link));
    const QByteArray realName = QFile::encodeName(real);
    ASSERT_EQ(::chmod(realName.constData(), 0664), 0);
    struct stat st = {};
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(realName.constData(), 65534, 65534), 0); // a file of another user
    }
    ASSERT_EQ(::stat(realName.constData(), &st), 0);

    std::ostringstream out;
    QString reason;
    ASSERT_TRUE(dlg::SaveIDToDatabase(link, recordFor(QStringLiteral("0B27051D"), QStringLiteral("C"), {}), out, &reason))
        << reason.toStdString();

    struct stat linkStat = {};
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &linkStat), 0);
    EXPECT_TRUE(S_ISLNK(linkStat.st_mode)) << "the link became a local copy";
    struct stat after = {};
    ASSERT_EQ(::stat(realName.constData(), &after), 0);
    EXPECT_EQ(after.st_uid, st.st_uid);
    EXPECT_EQ(after.st_gid, st.st_gid);
    EXPECT_EQ(after.st_mode & 07777, mode_t(0664));
    const QJsonObject book = dump({real}).value(real).toObject();
    EXPECT_EQ(text(book, "IDcodes", "B3"), QStringLiteral("0B27051D"));
    EXPECT_EQ(text(book, "Globals", "B1").toInt(), 2);
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("server"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("IDDatabase.xlsx")});
}
#endif

// The default name of the field names the older binary format, which cannot be edited here.
TEST_F(IdDatabase, BinaryWorkbookIsRefusedWithAPlainReason)
{
    const QString missing = m_dir.filePath(QStringLiteral("IDDatabase.xls"));
    const QString binary = m_dir.filePath(QStringLiteral("binary.xls"));
    const QString disguised = m_dir.filePath(QStringLiteral("disguised.xlsx"));
    for (const QString& path : {binary, disguised}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(504, '\0'));
    }
    for (const QString& path : {missing, binary, disguised}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray before = fileBytes(path);
        std::ostringstream out;
        QString reason;
        EXPECT_FALSE(dlg::SaveIDToDatabase(path, recordFor(QStringLiteral("0001ABCD"), {}, {}), out, &reason));
        EXPECT_TRUE(reason.contains(QStringLiteral("only .xlsx workbooks can be updated"))) << reason.toStdString();
        EXPECT_EQ(out.str(), "Error opening Excel workbook\n");
        EXPECT_EQ(fileBytes(path), before);
    }
}

} // namespace
