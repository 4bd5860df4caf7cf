# Agent scheduler benchmark: run build/bin/qv_agent_scheduler_bench.
if(TARGET qv_testsupport)
  add_executable(qv_agent_scheduler_bench ${CMAKE_CURRENT_LIST_DIR}/agent_scheduler_bench.cpp)
  target_link_libraries(qv_agent_scheduler_bench PRIVATE qv_agent_tick qv_testsupport simdjson::simdjson benchmark::benchmark benchmark::benchmark_main)
endif()
