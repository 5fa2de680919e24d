# The Windows zip (`cpack -G ZIP`, scripts/kelvane windows): one folder holding the programs, the
# DLLs they load, Qt's plugins, the manual and the empty ID database workbook, so that unzipping
# it is the whole install. The programs sit at the folder's top (CMAKE_INSTALL_BINDIR is "."),
# where Windows looks for their DLLs and Qt for its plugin folders.

# The DLLs come from the programs' own import tables, read with the cross toolchain's objdump,
# and from theirs in turn (CopyDlls.cmake): what a program does not load is not shipped.
set(KELVANE_DLL_DIRS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
foreach(dir ${CMAKE_PREFIX_PATH})
  list(APPEND KELVANE_DLL_DIRS ${dir}/bin)
endforeach()
# The compiler's run-time DLLs (libstdc++, libgcc, winpthread) where the toolchain has them.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE stdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(stdcxx_dir "${stdcxx_dll}" DIRECTORY)
list(APPEND KELVANE_DLL_DIRS ${stdcxx_dir} /usr/${CMAKE_CXX_COMPILER_TARGET}/lib /usr/x86_64-w64-mingw32/lib)
list(REMOVE_DUPLICATES KELVANE_DLL_DIRS)
find_program(KELVANE_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)

set(plugins ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
install(FILES ${plugins}/platforms/qwindows.dll ${plugins}/platforms/qoffscreen.dll DESTINATION platforms)
install(FILES ${plugins}/styles/qwindowsvistastyle.dll DESTINATION styles)
# JPEG: the charts' Save writes one.
install(FILES ${plugins}/imageformats/qjpeg.dll DESTINATION imageformats)

install(CODE "
  set(KELVANE_OBJDUMP \"${KELVANE_OBJDUMP}\")
  set(KELVANE_DLL_DIRS \"${KELVANE_DLL_DIRS}\")
  set(KELVANE_BINARIES \"$<TARGET_FILE:kelvane>;$<TARGET_FILE:kelvane-cli>;${plugins}/platforms/qwindows.dll;${plugins}/platforms/qoffscreen.dll;${plugins}/styles/qwindowsvistastyle.dll;${plugins}/imageformats/qjpeg.dll\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/CopyDlls.cmake\")
")

install(FILES ${PROJECT_SOURCE_DIR}/docs/manual.md ${PROJECT_SOURCE_DIR}/README.md DESTINATION doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/screenshots DESTINATION doc FILES_MATCHING PATTERN "*.png")
install(FILES ${PROJECT_SOURCE_DIR}/resources/IDDatabase.xlsx DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvane developers")
set(CPACK_PACKAGE_FILE_NAME kelvane-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
