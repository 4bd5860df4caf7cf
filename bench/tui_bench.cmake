# quorvane-terminal benchmarks on a pseudo-terminal: run build/bin/qv_tui_bench (whole program runs).
if(TARGET qv_tui AND TARGET qv_testsupport)
  add_executable(qv_tui_bench ${CMAKE_CURRENT_LIST_DIR}/tui_bench.cpp)
  target_link_libraries(qv_tui_bench PRIVATE qv_tui qv_testsupport util)
  add_dependencies(qv_tui_bench quorvane-terminal)
endif()
