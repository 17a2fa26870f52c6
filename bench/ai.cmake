# Taking the reasoning blocks out of a chat answer, against a plain scan of the
# same text; 20,000 to 200,000 blocks show that the cost grows with the text.
add_executable(chat_bench ${CMAKE_CURRENT_LIST_DIR}/chat_bench.cpp)
target_link_libraries(chat_bench PRIVATE veltrin_ai fmt::fmt)
