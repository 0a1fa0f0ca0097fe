# The tests on the headless sway desktop that start the real application (and with it the engine helper).
if(TARGET test_app_delivery_DictationOnSway_wayland)
  add_dependencies(test_app_delivery_DictationOnSway_wayland quindle)
  target_compile_definitions(test_app_delivery_DictationOnSway_wayland PRIVATE
    QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
