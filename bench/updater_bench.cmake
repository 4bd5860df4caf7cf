# Update signature check: run build/bin/qv_updater_bench.
if(TARGET qv_testsupport)
  add_executable(qv_updater_bench ${CMAKE_CURRENT_LIST_DIR}/updater_bench.cpp)
  target_link_libraries(qv_updater_bench PRIVATE qv_updater qv_testsupport OpenSSL::Crypto benchmark::benchmark benchmark::benchmark_main)
endif()
