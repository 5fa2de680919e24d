# Precompiled headers: the Qt and standard headers most files of a library include are parsed
# once for the library instead of once per file. The chart header alone costs some 8 s a file to
# parse. Every file still includes what it uses; KELVANE_PCH=OFF builds without them.
option(KELVANE_PCH "Precompile the headers each library's files share" ON)

set(KELVANE_PCH_CORE
  <algorithm> <cstdint> <functional> <memory> <optional> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QObject> <QString> <QStringList> <QTimer>)
set(KELVANE_PCH_WIDGETS ${KELVANE_PCH_CORE}
  <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QGroupBox> <QHBoxLayout> <QLabel>
  <QLineEdit> <QMenu> <QPushButton> <QVBoxLayout>)
set(KELVANE_PCH_CHARTS ${KELVANE_PCH_WIDGETS} <qcustomplot.h>)

# clang writes the headers' times into a precompiled header and refuses it when the same headers
# have new times (a cached one, after a fresh checkout of the same sources). It also writes the
# absolute path of the build folder, so a cached one does not fit another checkout: the
# sanitizer build (clang) is made without precompiled headers.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

# kelvane_precompile(target CORE|WIDGETS|CHARTS): the header set that fits what target links.
# kelvane_precompile(target other_target): reuse other_target's, which target links and so
# compiles with the same definitions and more. A library of a few files is better without: the
# precompiled header costs as much as parsing the headers three to five times.
function(kelvane_precompile target kind)
  if(NOT KELVANE_PCH)
    return()
  endif()
  if(TARGET ${kind})
    target_precompile_headers(${target} REUSE_FROM ${kind})
  else()
    target_precompile_headers(${target} PRIVATE ${KELVANE_PCH_${kind}})
  endif()
endfunction()
