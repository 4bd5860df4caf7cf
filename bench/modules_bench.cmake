# Module benchmarks: run build/bin/qv_modules_bench.
if(TARGET qv_module_testsupport)
  add_executable(qv_modules_bench ${CMAKE_CURRENT_LIST_DIR}/modules_bench.cpp)
  target_link_libraries(qv_modules_bench PRIVATE qv_module_testsupport benchmark::benchmark benchmark::benchmark_main)
endif()
