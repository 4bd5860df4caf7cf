# chat.json cycle of a plan change against a bare parse+dump: run build/bin/gateway_config_bench.
add_executable(gateway_config_bench ${CMAKE_CURRENT_SOURCE_DIR}/gateway_config_bench.cpp)
target_link_libraries(gateway_config_bench PRIVATE qv_gateway_config benchmark::benchmark benchmark::benchmark_main)
