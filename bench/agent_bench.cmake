# Agent runner benchmark: run build/bin/qv_agent_bench.
if(TARGET qv_testsupport AND TARGET qv_agent_runner)
  add_executable(qv_agent_bench ${CMAKE_CURRENT_LIST_DIR}/agent_bench.cpp)
  target_link_libraries(qv_agent_bench PRIVATE qv_agent_runner qv_testsupport benchmark::benchmark benchmark::benchmark_main)
endif()
