# Dependencies of the Windows cross build (cmake/mingw-w64.cmake), in place of QvDeps.cmake.
# Debian ships none of the project's libraries for mingw: libcurl (with Schannel for TLS) and
# simdjson are built from Debian's source packages by scripts/setup.sh into a cache outside the
# repository; nlohmann-json and fmt are Debian's own headers, fmt in its header-only form;
# GoogleTest is built here from Debian's googletest sources.
find_package(Threads REQUIRED)

if(DEFINED ENV{XDG_CACHE_HOME})
  set(QV_MINGW_DEPS_DEFAULT $ENV{XDG_CACHE_HOME}/quorvane/mingw)
else()
  set(QV_MINGW_DEPS_DEFAULT $ENV{HOME}/.cache/quorvane/mingw)
endif()
set(QV_MINGW_DEPS ${QV_MINGW_DEPS_DEFAULT} CACHE PATH "Where scripts/setup.sh puts the libraries it builds for mingw")
foreach(dep CURL simdjson)
  string(TOLOWER ${dep} dir)
  find_package(${dep} CONFIG PATHS ${QV_MINGW_DEPS}/${dir} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${dep}_FOUND)
    message(FATAL_ERROR "${dir} for mingw is not in ${QV_MINGW_DEPS}/${dir}: scripts/setup.sh builds it")
  endif()
endforeach()

# Only these two folders of the build machine's headers, so that no other header of it is seen.
set(QV_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QV_HOST_HEADERS})
foreach(lib nlohmann fmt)
  find_path(QV_${lib}_HEADERS ${lib} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(CREATE_LINK ${QV_${lib}_HEADERS}/${lib} ${QV_HOST_HEADERS}/${lib} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${QV_HOST_HEADERS})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${QV_HOST_HEADERS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# GoogleTest (its targets GTest::gtest and the like), compiled with the cross compilers. Its
# code is not held to the project's warnings.
set(QV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
if(NOT EXISTS ${QV_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${QV_GOOGLETEST_SOURCE}: scripts/setup.sh installs them")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  set_property(TARGET ${lib} PROPERTY COMPILE_OPTIONS "")
endforeach()

# The Windows tests run on Linux beside wine and start the stand-ins (the fake cloud) of the
# Linux build.
set(QV_LINUX_BUILD_DIR ${CMAKE_SOURCE_DIR}/build CACHE PATH "The Linux build whose stand-ins the Windows tests start")
