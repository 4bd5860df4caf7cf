# Whether a test can have a network namespace of its own here (root, or a user namespace).
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-test-session.sh --probe-network
  RESULT_VARIABLE QV_NETWORK_PROBE OUTPUT_QUIET ERROR_QUIET)
if(QV_NETWORK_PROBE EQUAL 0)
  set(QV_TEST_OWN_NETWORK ON)
else()
  set(QV_TEST_OWN_NETWORK OFF)
  message(STATUS "No network namespace for tests here: the tests of the gateway's port run one at a time")
endif()

# qv_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib... [LABELS unit|integration|gui|browser] [windows]
#             [ENV K=V...] [TIMEOUT seconds] [LOCKS lock...] [SHARDS n] [RUN_WITH command...])
# Unit tests are also run in the sanitizer build; the other labels only in the main build.
# Tests labelled windows are also built by the Windows cross build, which runs them under wine
# and builds no other test. RUN_WITH names a command that runs the test program (its path
# follows the command's words).
# SHARDS n: the program's test cases are run as n CTest tests name/1..name/n (GoogleTest's
# sharding), which can run side by side; for a program whose cases each take long.
function(qv_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;ENV;LOCKS;RUN_WITH" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(QV_UNIT_ONLY AND NOT "unit" IN_LIST T_LABELS)
    return()
  endif()
  if(WIN32 AND NOT "windows" IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    QV_SOURCE_ROOT="${QV_SOURCE_ROOT}" QV_BINARY_ROOT="${CMAKE_BINARY_DIR}")
  # Window tests and tests that bind the gateway's fixed port (28789) run each in a test session
  # of its own: its own X display (they move the pointer and the keyboard focus), bus and keyring,
  # and its own network namespace where the machine gives one, so they run side by side. Where
  # it gives none, the fixed port's tests take its lock and run one at a time.
  set(session)
  if("gui" IN_LIST T_LABELS)
    list(APPEND session --own-display)
  endif()
  if(QV_TEST_OWN_NETWORK AND ("gui" IN_LIST T_LABELS OR "gateway_port" IN_LIST T_LOCKS))
    list(APPEND session --own-network)
    list(REMOVE_ITEM T_LOCKS gateway_port)
  endif()
  # Shards run side by side the cases that one program ran one after another: each shard has a
  # keyring of its own, so that they share no stored entries.
  if(T_SHARDS AND NOT session)
    list(APPEND session --own-session)
  endif()
  if(T_RUN_WITH)
    set(command ${T_RUN_WITH} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${T_NAME}>)
  elseif(session)
    set(command ${QV_SOURCE_ROOT}/scripts/with-test-session.sh ${session} -- $<TARGET_FILE:${T_NAME}>)
  else()
    set(command ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(tests)
  if(T_SHARDS)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
      math(EXPR n "${i} + 1")
      add_test(NAME ${T_NAME}/${n} COMMAND ${command})
      set_tests_properties(${T_NAME}/${n} PROPERTIES ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
      list(APPEND tests ${T_NAME}/${n})
    endforeach()
  else()
    add_test(NAME ${T_NAME} COMMAND ${command})
    set(tests ${T_NAME})
  endif()
  foreach(t ${tests})
    set_tests_properties(${t} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
    if(T_ENV)
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "${T_ENV}")
    endif()
    if(T_LOCKS)
      set_tests_properties(${t} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
    endif()
    if(WIN32)
      set_tests_properties(${t} PROPERTIES FIXTURES_REQUIRED wine)
    endif()
  endforeach()
endfunction()

# The Windows build's tests run in the build's own wine prefix, readied first and stopped last.
if(WIN32)
  set(QV_WINE_ARGS -DPREFIX=${QV_WINEPREFIX} -DWINE64=${QV_WINE64} -DWINESERVER=${QV_WINESERVER})
  add_test(NAME wine_prefix COMMAND ${CMAKE_COMMAND} ${QV_WINE_ARGS} -P ${CMAKE_SOURCE_DIR}/cmake/QvWinePrefix.cmake)
  add_test(NAME wine_stop COMMAND ${CMAKE_COMMAND} ${QV_WINE_ARGS} -DSTOP=ON -P ${CMAKE_SOURCE_DIR}/cmake/QvWinePrefix.cmake)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine LABELS "unit;windows" TIMEOUT 120)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS "unit;windows")
endif()
