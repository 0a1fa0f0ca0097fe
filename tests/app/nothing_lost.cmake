# The kill tests start the real executable.
foreach(kill_test test_app_model_NothingLost_x11 test_app_model_EngineHelperKilled_x11)
  if(TARGET ${kill_test})
    add_dependencies(${kill_test} quindle)
    target_compile_definitions(${kill_test} PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  endif()
endforeach()
