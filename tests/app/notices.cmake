# The real executable's notices on the test desktop, kept as pictures: the history's export, a model that does
# not load, a display that takes no keys; and the notice line itself, offscreen.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
foreach(target test_app_windows_history_ExportNoticeInView_x11 test_app_delivery_PasteWithoutXtest_x11)
  if(TARGET ${target})
    add_dependencies(${target} quindle)
    target_compile_definitions(${target} PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  endif()
endforeach()
foreach(target test_app_windows_history_ExportNoticeInView_x11 test_app_delivery_PasteWithoutXtest_x11
        test_app_windows_main_ModelLoadFailure_x11 test_app_windows_common_NoticeLine)
  if(TARGET ${target})
    quindle_test_qt(${target})
  endif()
endforeach()
