# Fake cloud benchmarks: run build/bin/qv_fake_cloud_bench.
if(TARGET qv_testsupport)
  add_executable(qv_fake_cloud_bench ${CMAKE_CURRENT_LIST_DIR}/fake_cloud_bench.cpp)
  target_link_libraries(qv_fake_cloud_bench PRIVATE qv_testsupport benchmark::benchmark benchmark::benchmark_main)
endif()
