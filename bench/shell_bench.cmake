# Shell benchmarks (a plain program: it needs a display and times whole program runs).
add_executable(shell_bench ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp)
target_link_libraries(shell_bench PRIVATE qv_shell_gtk qv_dispatch qv_secrets qv_credential_store qv_app_state qv_cloud)
