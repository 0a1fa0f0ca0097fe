# A small program that writes many log lines, started twice at once by the application log's test.
add_executable(quindle_test_log_writer ${CMAKE_CURRENT_LIST_DIR}/log_writer/main.cpp)
target_link_libraries(quindle_test_log_writer PRIVATE quindle_test_support quindle_app)
if(TARGET test_app_base_Log)
  add_dependencies(test_app_base_Log quindle_test_log_writer)
  target_compile_definitions(test_app_base_Log PRIVATE
    QUINDLE_TEST_LOG_WRITER="$<TARGET_FILE:quindle_test_log_writer>")
endif()
