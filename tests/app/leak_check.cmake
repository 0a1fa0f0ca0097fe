# The leak check at exit as the tests run the application: a program ending with a live thread whose
# dynamic TLS block (in a module it opens, as the application opens its plugins) the sanitizer runtime
# misreads.
add_library(quindle_tls_block_module MODULE ${CMAKE_CURRENT_LIST_DIR}/leak_check/TlsBlockModule.cpp)
add_executable(quindle_tls_block_fixture ${CMAKE_CURRENT_LIST_DIR}/leak_check/TlsBlockFixture.cpp)
target_link_libraries(quindle_tls_block_fixture PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
if(TARGET test_app_leak_check_ExitLeakCheck)
  add_dependencies(test_app_leak_check_ExitLeakCheck quindle_tls_block_module quindle_tls_block_fixture)
  # The application's path too, which the home that starts it needs to compile; this test never starts it.
  target_compile_definitions(test_app_leak_check_ExitLeakCheck PRIVATE
    QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>"
    QUINDLE_TLS_BLOCK_FIXTURE="$<TARGET_FILE:quindle_tls_block_fixture>"
    QUINDLE_TLS_BLOCK_MODULE="$<TARGET_FILE:quindle_tls_block_module>")
endif()
