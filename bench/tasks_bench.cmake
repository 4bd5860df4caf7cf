# Task list benchmarks: run build/bin/qv_tasks_bench.
if(TARGET qv_testsupport)
  add_executable(qv_tasks_bench ${CMAKE_CURRENT_LIST_DIR}/tasks_bench.cpp)
  target_link_libraries(qv_tasks_bench PRIVATE qv_tasks qv_testsupport benchmark::benchmark benchmark::benchmark_main)
endif()
