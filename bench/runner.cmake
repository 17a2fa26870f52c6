# The judge and the stress tester through their command rows, against programs
# started bare with pipes in the same run. The rows' sources are compiled in so
# that these figures do not wait on every other module of the command layer.
set(runner_rows_sources
    ${CMAKE_SOURCE_DIR}/src/lib/routes_runner.cpp ${CMAKE_SOURCE_DIR}/src/lib/check_syntax.cpp
    ${CMAKE_SOURCE_DIR}/src/lib/open_url.cpp ${CMAKE_SOURCE_DIR}/src/lib/routes_stress.cpp)
add_executable(judge_bench ${CMAKE_CURRENT_LIST_DIR}/judge_bench.cpp ${runner_rows_sources})
target_link_libraries(judge_bench PRIVATE veltrin_runner veltrin_stress)
add_executable(stress_bench ${CMAKE_CURRENT_LIST_DIR}/stress_bench.cpp ${runner_rows_sources})
target_link_libraries(stress_bench PRIVATE veltrin_runner veltrin_stress)
target_compile_definitions(stress_bench PRIVATE VELTRIN_STRESS_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/stress")
foreach(bench judge_bench stress_bench)
    add_dependencies(${bench} veltrin_launcher)
    add_custom_command(TARGET ${bench} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:veltrin_launcher> $<TARGET_FILE_DIR:${bench}>/veltrin_launcher
        VERBATIM)
endforeach()
