# The command tests run the built quindle-transcribe as a user would.
foreach(test_target IN ITEMS test_tools_quindle_transcribe test_tools_quindle_transcribe_model)
  if(TARGET ${test_target} AND TARGET quindle-transcribe)
    add_dependencies(${test_target} quindle-transcribe)
    target_compile_definitions(${test_target} PRIVATE QUINDLE_TRANSCRIBE="$<TARGET_FILE:quindle-transcribe>")
  endif()
endforeach()
