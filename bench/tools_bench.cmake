# quorvane-tools benchmarks: run build/bin/qv_tools_bench (whole program runs).
add_executable(qv_tools_bench ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cpp)
target_link_libraries(qv_tools_bench PRIVATE qv_tools benchmark::benchmark benchmark::benchmark_main)
target_compile_definitions(qv_tools_bench PRIVATE QV_TOOLS_PROGRAM="$<TARGET_FILE:quorvane-tools>")
add_dependencies(qv_tools_bench quorvane-tools)
