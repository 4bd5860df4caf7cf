# Workspace benchmarks: run build/bin/qv_workspace_bench.
if(TARGET qv_testsupport)
  add_executable(qv_workspace_bench ${CMAKE_CURRENT_LIST_DIR}/workspace_bench.cpp)
  target_link_libraries(qv_workspace_bench PRIVATE qv_workspace qv_workspace_sync qv_testsupport benchmark::benchmark benchmark::benchmark_main)
endif()
