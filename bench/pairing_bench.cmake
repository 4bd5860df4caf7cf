# Pairing handshake benchmarks: run build/bin/qv_pairing_bench.
if(TARGET qv_testsupport)
  add_executable(qv_pairing_bench ${CMAKE_CURRENT_LIST_DIR}/pairing_bench.cpp ${CMAKE_SOURCE_DIR}/tests/pairing/server_fixture.cpp)
  target_link_libraries(qv_pairing_bench PRIVATE qv_pairing qv_testsupport benchmark::benchmark benchmark::benchmark_main)
endif()
