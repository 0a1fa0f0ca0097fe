# The paste tests on the test desktop: the controller over the desktop's paste (Qt's clipboard), and the
# real executable pasting a dictation end to end.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)
foreach(target test_app_controller_DictationControllerPaste_x11 test_app_controller_DictationControllerQueue_x11)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE Qt6::Core Qt6::Gui)
  endif()
endforeach()
if(TARGET test_app_delivery_PasteEndToEnd_x11)
  add_dependencies(test_app_delivery_PasteEndToEnd_x11 quindle)
  target_compile_definitions(test_app_delivery_PasteEndToEnd_x11 PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
# The main window of the real executable on the test desktop.
if(TARGET test_app_windows_main_MainWindowOnDesktop_x11)
  add_dependencies(test_app_windows_main_MainWindowOnDesktop_x11 quindle)
  target_compile_definitions(test_app_windows_main_MainWindowOnDesktop_x11
                             PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
# The real executable's first start with the model hub offline, then back.
if(TARGET test_app_windows_main_FirstStartOffline_x11)
  add_dependencies(test_app_windows_main_FirstStartOffline_x11 quindle)
  target_compile_definitions(test_app_windows_main_FirstStartOffline_x11
                             PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
# The real executable with a model whose weights no longer resolve.
if(TARGET test_app_windows_main_ModelLoadFailure_x11)
  add_dependencies(test_app_windows_main_ModelLoadFailure_x11 quindle)
  target_compile_definitions(test_app_windows_main_ModelLoadFailure_x11
                             PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
