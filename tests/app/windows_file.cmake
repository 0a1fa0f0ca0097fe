# The file area's test programs make Qt widgets.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
foreach(target test_app_windows_file_FileArea test_app_windows_file_NamingPanel test_app_windows_file_FilePictures
        test_app_windows_file_EnglishNamingPanel
        test_app_windows_file_chooser_DesktopFileChooser_x11)
  if(TARGET ${target})
    quindle_test_qt(${target})
    target_link_libraries(${target} PRIVATE Qt6::Test)
  endif()
endforeach()
# The file area end to end on the test desktop: the real executable takes a real drag and drop, and a
# talk of two voices chosen in the file dialog.
foreach(target test_app_windows_file_FileDropEndToEnd_x11 test_app_windows_file_FileTwoVoicesEndToEnd_x11
        test_app_windows_file_FileResultsEndToEnd_x11)
  if(TARGET ${target})
    add_dependencies(${target} quindle)
    target_compile_definitions(${target} PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  endif()
endforeach()
# Its pictures of the window are grabbed through the toolkit.
if(TARGET test_app_windows_file_FileTwoVoicesEndToEnd_x11)
  target_link_libraries(test_app_windows_file_FileTwoVoicesEndToEnd_x11 PRIVATE Qt6::Core Qt6::Gui)
endif()
