# Terminal session benchmarks: run build/bin/qv_terminals_bench.
if(TARGET qv_testsupport)
  add_executable(qv_terminals_bench ${CMAKE_CURRENT_LIST_DIR}/terminals_bench.cpp)
  target_link_libraries(qv_terminals_bench PRIVATE qv_terminals qv_json_fast qv_testsupport)
endif()
