# libFuzzer targets, built by a clang whose C++ library support covers std::expected (19 or
# newer) while the rest of the tree is built by the main compiler. Without one, or in the
# sanitizer build, QV_FUZZ is off and qv_add_fuzz does nothing.
#
# Every source is compiled once into build/fuzz/obj (instrumented for coverage, ASan and
# UBSan); the core sources go into one archive that every target links.
#
#   qv_add_fuzz(NAME name SOURCES target.cpp sources... [INCLUDES dir...] CORPUS seed-dir)
#
# adds build/bin/<name> and the unit test <name>, which runs it for a few seconds on the
# checked-in seeds; what it finds new goes to a corpus in the build tree.
find_program(QV_FUZZ_CXX NAMES clang++-19 clang++-20 clang++-21)
if(QV_FUZZ_CXX AND NOT QV_SANITIZE)
  set(QV_FUZZ ON)
else()
  set(QV_FUZZ OFF)
  message(STATUS "fuzz targets: skipped (no clang++ 19 or newer, or a sanitizer build)")
endif()

set(QV_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs in its test")
# The targets' own sources get the project's warnings; the sources under test are the main
# compiler's to warn about.
set(QV_FUZZ_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(QV_WERROR)
  list(APPEND QV_FUZZ_WARNINGS -Werror)
endif()
set(QV_FUZZ_FLAGS -std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined
  -fno-sanitize-recover=undefined)

# One object file per source, shared by every target that names it.
function(qv_fuzz_object src out_var)
  cmake_path(RELATIVE_PATH src BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE rel)
  set(obj ${CMAKE_BINARY_DIR}/fuzz/obj/${rel}.o)
  get_property(done GLOBAL PROPERTY QV_FUZZ_OBJECTS)
  if(NOT obj IN_LIST done)
    set_property(GLOBAL APPEND PROPERTY QV_FUZZ_OBJECTS ${obj})
    get_filename_component(dir ${obj} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${QV_FUZZ_CXX} ${QV_FUZZ_FLAGS} -fsanitize=fuzzer-no-link
        ${QV_FUZZ_INCLUDES} ${ARGN} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for fuzzing"
      COMMAND_EXPAND_LISTS VERBATIM)
  endif()
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

# The core sources in one archive, made once by the first target (all targets are added in
# one folder, tests/fuzz, so that every rule lands beside the targets using it).
function(qv_fuzz_core)
  get_property(done GLOBAL PROPERTY QV_FUZZ_CORE_DONE)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY QV_FUZZ_CORE_DONE ON)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/src/core/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_win32|/curl_on_demand)\\.cpp$")
  set(objects)
  foreach(src ${sources})
    qv_fuzz_object(${src} obj)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${QV_FUZZ_CORE}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${QV_FUZZ_CORE}
    COMMAND ${CMAKE_AR} qcs ${QV_FUZZ_CORE} ${objects}
    DEPENDS ${objects}
    COMMENT "Archiving the core sources for fuzzing"
    VERBATIM)
endfunction()

if(QV_FUZZ)
  # core/version.h is generated into the build folder.
  set(QV_FUZZ_INCLUDES -I${CMAKE_SOURCE_DIR}/app/src -I${CMAKE_BINARY_DIR}/generated)
  foreach(dir ${GLIB_INCLUDE_DIRS} ${LIBARCHIVE_INCLUDE_DIRS})
    list(APPEND QV_FUZZ_INCLUDES -isystem${dir})
  endforeach()
  list(REMOVE_DUPLICATES QV_FUZZ_INCLUDES)
  set(QV_FUZZ_CORE ${CMAKE_BINARY_DIR}/fuzz/libqv_fuzz_core.a)
  set(QV_FUZZ_LINK ${QV_FUZZ_CORE} -lfmt -lsimdjson -lcurl -lssl -lcrypto ${LIBARCHIVE_LINK_LIBRARIES}
    ${GLIB_LINK_LIBRARIES} -lpthread)
endif()

function(qv_add_fuzz)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;INCLUDES" ${ARGN})
  qv_fuzz_core()
  set(extra)
  foreach(dir ${F_INCLUDES})
    list(APPEND extra -I${dir})
  endforeach()
  # The first source is the target's own.
  list(POP_FRONT F_SOURCES own)
  qv_fuzz_object(${own} obj ${extra} ${QV_FUZZ_WARNINGS})
  set(objects ${obj})
  foreach(src ${F_SOURCES})
    qv_fuzz_object(${src} obj ${extra})
    list(APPEND objects ${obj})
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/bin/${F_NAME})
  add_custom_command(OUTPUT ${out}
    COMMAND ${QV_FUZZ_CXX} ${QV_FUZZ_FLAGS} -fsanitize=fuzzer ${objects} ${QV_FUZZ_LINK} -o ${out}
    DEPENDS ${objects} ${QV_FUZZ_CORE}
    COMMENT "Linking libFuzzer target ${F_NAME}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${F_NAME}_bin ALL DEPENDS ${out})
  # New inputs go to a corpus in the build tree; the checked-in seeds are only read.
  set(found ${CMAKE_BINARY_DIR}/fuzz/corpus/${F_NAME})
  file(MAKE_DIRECTORY ${found})
  add_test(NAME ${F_NAME}
    COMMAND ${out} -max_total_time=${QV_FUZZ_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 ${found} ${F_CORPUS})
  set_tests_properties(${F_NAME} PROPERTIES LABELS unit TIMEOUT 120)
endfunction()
