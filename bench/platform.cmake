# Start-up of the real program under Xvfb: time to first paint and resident memory,
# against a bare web view window measured in the same run.
pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(startup_baseline startup_baseline.cpp)
target_link_libraries(startup_baseline PRIVATE PkgConfig::BENCH_WEBKIT)
add_executable(startup_bench startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE PkgConfig::BENCH_X11 veltrin_platform fmt::fmt)
target_compile_definitions(startup_bench PRIVATE
  VELTRIN_APP="$<TARGET_FILE:app>"
  VELTRIN_BASELINE="$<TARGET_FILE:startup_baseline>"
  VELTRIN_WITH_SESSION="${CMAKE_SOURCE_DIR}/scripts/with-session.sh")
add_dependencies(startup_bench app startup_baseline)
