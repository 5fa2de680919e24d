# Copies the DLLs that the given programs and plugins load, and those that these load in turn,
# from the given folders into the install folder. Names are matched without regard to case, as
# Windows does (the import tables say "Qt6Core.dll", "KERNEL32.dll"); a DLL found in none of the
# folders is Windows' own and stays out.
#   KELVANE_OBJDUMP     the cross toolchain's objdump
#   KELVANE_DLL_DIRS    where to look, first match wins
#   KELVANE_BINARIES    the programs and plugins to start from
cmake_policy(SET CMP0057 NEW) # if(IN_LIST), in the install script too
set(index_names)
set(index_paths)
foreach(dir ${KELVANE_DLL_DIRS})
  file(GLOB dlls "${dir}/*.dll")
  foreach(dll ${dlls})
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" name)
    if(NOT name IN_LIST index_names)
      list(APPEND index_names "${name}")
      list(APPEND index_paths "${dll}")
    endif()
  endforeach()
endforeach()

set(queue ${KELVANE_BINARIES})
set(found)
while(queue)
  list(POP_FRONT queue binary)
  execute_process(COMMAND "${KELVANE_OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the imports of ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  foreach(line ${imports})
    string(REGEX REPLACE "DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" name)
    list(FIND index_names "${name}" at)
    if(at GREATER -1)
      list(GET index_paths ${at} path)
      if(NOT path IN_LIST found)
        list(APPEND found "${path}")
        list(APPEND queue "${path}")
      endif()
    endif()
  endforeach()
endwhile()

foreach(path ${found})
  file(INSTALL "${path}" DESTINATION "${CMAKE_INSTALL_PREFIX}")
endforeach()
