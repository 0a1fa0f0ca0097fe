# The kill tests start the real executable.
if(TARGET test_app_model_NothingLost_x11)
  add_dependencies(test_app_model_NothingLost_x11 quindle)
  target_compile_definitions(test_app_model_NothingLost_x11 PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
