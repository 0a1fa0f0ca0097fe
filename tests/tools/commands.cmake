# The developer commands are tested as a user runs them: the test program gets their paths.
if(TARGET test_tools_Commands)
  add_dependencies(test_tools_Commands quindle-generate quindle-import)
  target_compile_definitions(test_tools_Commands PRIVATE
    QUINDLE_GENERATE="$<TARGET_FILE:quindle-generate>"
    QUINDLE_IMPORT="$<TARGET_FILE:quindle-import>")
endif()
