#pragma once

// openpyxl through python3, the independent reader (and writer) the workbook tests check our
// files against. Tests that need it skip themselves where python3 or openpyxl is missing.

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace kelvane::testsupport {

inline const QString Python = QStringLiteral("/usr/bin/python3");

struct PythonRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

/// Runs `script` with python3 -c; exitCode stays -1 when it crashed or did not finish in a minute.
inline PythonRun runPython(const QString& script, const QStringList& args = {})
{
    QProcess process;
    process.start(Python, QStringList{QStringLiteral("-c"), script} + args);
    PythonRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

inline bool haveOpenpyxl()
{
    static const bool available = QFile::exists(Python)
                                  && runPython(QStringLiteral("import importlib.util, sys\n"
                                                              "sys.exit(importlib.util.find_spec('openpyxl') is None)"))
                                             .exitCode
                                         == 0;
    return available;
}

/// The JSON object a script printed; a failed run fails the test (with python's error output).
inline QJsonObject jsonOf(const PythonRun& run)
{
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    return QJsonDocument::fromJson(run.out).object();
}

// {path: {sheet: {cell: {type, value, date, format}}}} for every path given; type is one of
// datetime, time, bool, int, float, str (datetime and time values in ISO form).
inline const char* const DumpCellsScript = R"PY(
import sys, json, datetime, openpyxl
out = {}
for path in sys.argv[1:]:
    wb = openpyxl.load_workbook(path)
    sheets = {}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                v = c.value
                if isinstance(v, datetime.datetime):
                    t, v = "datetime", v.isoformat()
                elif isinstance(v, datetime.time):
                    t, v = "time", v.isoformat()
                elif isinstance(v, bool):
                    t = "bool"
                elif isinstance(v, int):
                    t = "int"
                elif isinstance(v, float):
                    t = "float"
                else:
                    t, v = "str", str(v)
                cells[c.coordinate] = {"type": t, "value": v, "date": c.is_date, "format": c.number_format}
        sheets[ws.title] = cells
    out[path] = sheets
print(json.dumps(out))
)PY";

/// The non-empty cells of each workbook, by path (see DumpCellsScript).
inline QJsonObject dumpWorkbooks(const QStringList& paths)
{
    return jsonOf(runPython(QString::fromUtf8(DumpCellsScript), paths));
}

/// {sheet: {cell: {type, value, date, format}}} of one workbook.
inline QJsonObject dumpWorkbook(const QString& path)
{
    return dumpWorkbooks({path}).value(path).toObject();
}

} // namespace kelvane::testsupport

#define REQUIRE_OPENPYXL()                                                                                             \
    if (!::kelvane::testsupport::haveOpenpyxl())                                                                       \
    GTEST_SKIP() << "python3 with openpyxl is not available"
