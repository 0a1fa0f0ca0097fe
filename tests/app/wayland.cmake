# The tests on the headless Wayland desktops (sway, GNOME's mutter) that start the real application (and with
# it the engine helper).
foreach(test test_app_delivery_DictationOnSway_wayland test_app_delivery_DictationOnGnome_wayland
    test_app_delivery_DictationOnKde_wayland)
  if(TARGET ${test})
    add_dependencies(${test} quindle)
    target_compile_definitions(${test} PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  endif()
endforeach()
# The clipboard's handover to GNOME's native windows is served from a Qt application of the test's own.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)
if(TARGET test_app_delivery_ClipboardHandover_wayland)
  target_link_libraries(test_app_delivery_ClipboardHandover_wayland PRIVATE Qt6::Core Qt6::Gui)
endif()
