# The store commands on a bank of 10,000 problems against a plain read and
# write of the same bytes.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE veltrin_store veltrin_commands)
