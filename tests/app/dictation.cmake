# The dictation tests that run on the test desktop use the Qt clipboard; the end-to-end one also starts the
# real executable in its engine-helper role.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)
foreach(target test_app_delivery_QtClipboard_x11 test_app_controller_DictationEndToEnd_x11)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE Qt6::Core Qt6::Gui)
  endif()
endforeach()
if(TARGET test_app_controller_DictationEndToEnd_x11)
  add_dependencies(test_app_controller_DictationEndToEnd_x11 quindle)
  target_compile_definitions(test_app_controller_DictationEndToEnd_x11 PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
