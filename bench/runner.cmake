# The judge and the stress tester through their commands, against programs
# started bare with pipes in the same run.
add_executable(judge_bench ${CMAKE_CURRENT_LIST_DIR}/judge_bench.cpp)
target_link_libraries(judge_bench PRIVATE veltrin_commands)
add_executable(stress_bench ${CMAKE_CURRENT_LIST_DIR}/stress_bench.cpp)
target_link_libraries(stress_bench PRIVATE veltrin_commands)
target_compile_definitions(stress_bench PRIVATE VELTRIN_STRESS_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/stress")
