# The Windows build's wine prefix, readied before its tests and stopped after them:
#   cmake -DPREFIX=dir -DWINE64=path -DWINESERVER=path [-DSTOP=ON] -P QvWinePrefix.cmake
# The tests share one wine server, the one started here. Wine makes a program's sockets in its
# server, so a server left from an earlier run (perhaps in another network namespace) is
# stopped first: loopback must be the tests' own.
foreach(tool WINE64 WINESERVER)
  if(NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "wine64 is not installed (no ${tool}): scripts/setup.sh installs it")
  endif()
endforeach()
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
if(STOP)
  return()
endif()

if(NOT EXISTS ${PREFIX}/system.reg)
  # Without the .NET and HTML engines, whose installers would ask for a download.
  set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
  execute_process(COMMAND ${WINE64} wineboot -i RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
    message(FATAL_ERROR "making the wine prefix ${PREFIX} failed (${rc}):\n${out}")
  endif()
endif()

# Wine links the profile's Documents, Desktop, Downloads and the like to the Linux home; here
# they are folders of the prefix, so that no test writes into the home of whoever runs it.
file(GLOB links LIST_DIRECTORIES true ${PREFIX}/drive_c/users/*/*)
foreach(link ${links})
  if(IS_SYMLINK ${link})
    file(REMOVE ${link})
    file(MAKE_DIRECTORY ${link})
  endif()
endforeach()
