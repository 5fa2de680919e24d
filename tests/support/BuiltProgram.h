// The programs of this build that a test starts. Their paths are compiled in relative to the
// test program's own folder, never as absolute paths, so that a test file compiles the same
// in every checkout and the compiler cache serves them all.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

inline QString BuiltProgram(const char* pathFromTestProgram)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QString::fromUtf8(pathFromTestProgram));
}
