# Shell benchmarks (a plain program: it needs a display and times whole program runs).
add_executable(shell_bench ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp)
target_link_libraries(shell_bench PRIVATE qv_shell_gtk qv_dispatch qv_secrets qv_credential_store qv_app_state qv_cloud)
# The bare window --startup measures the program against: GTK and WebKitGTK only, and the
# shell's start-up probe.
add_executable(shell_bench_bare ${CMAKE_CURRENT_LIST_DIR}/shell_bench_bare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../app/src/shell/gtk/startup_probe.cpp)
target_include_directories(shell_bench_bare PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../app/src)
target_link_libraries(shell_bench_bare PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
add_dependencies(shell_bench shell_bench_bare quorvane)
