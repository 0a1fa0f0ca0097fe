# Test programs that include Qt-facing headers of the application (or make a Qt application).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets WebEngineCore)

foreach(target test_app_base_QtScheduler test_app_pages_QtPageDesktop test_app_pages_PDFExport)
  if(TARGET ${target})
    quindle_test_qt(${target})
    target_link_libraries(${target} PRIVATE Qt6::WebEngineCore)
  endif()
endforeach()
# The floating field's Qt views and the shared controls: every test program whose name says Qt or
# widget, and the pictures.
foreach(target test_app_field_qt_FieldWidget test_app_field_qt_QtFieldPanel test_app_field_FieldSelfTest test_app_field_FieldPictures
        test_app_field_qt_FieldFonts
        test_app_field_qt_FieldPainter test_app_field_qt_QtFieldPanel_x11 test_app_theme_SharedControls test_app_theme_SharedControls_x11
        test_app_theme_AccessibleParts test_app_theme_AccessibleParts_x11
        test_app_picker_PickerSelfTest test_app_picker_QtPickerPanel_x11 test_app_picker_PickerPainter
        test_app_picker_PickerAccessible
        test_app_field_qt_FieldContrast test_app_picker_PickerContrast)
  if(TARGET ${target})
    quindle_test_qt(${target})
  endif()
endforeach()
# The reveal asks the file manager over the session bus.
foreach(target test_app_pages_QtPageDesktop test_app_windows_pages_PagesArea_x11)
  if(TARGET ${target})
    find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
    target_link_libraries(${target} PRIVATE Qt6::DBus)
  endif()
endforeach()
# The windows' areas and their common widgets, offscreen.
foreach(target test_app_windows_common_ClampedLabel test_app_windows_common_AreaScrollBar test_app_windows_common_KeyboardAccess
        test_app_windows_history_HistoryArea test_app_windows_history_RowHeights
        test_app_windows_history_HistoryPictures test_app_windows_history_HistoryArea_x11 test_app_windows_pages_PagesArea
        test_app_windows_pages_PagesArea_x11)
  if(TARGET ${target})
    quindle_test_qt(${target})
  endif()
endforeach()
# The main window and its areas.
foreach(target test_app_windows_main_MainWindow test_app_windows_main_TargetPicker test_app_windows_main_MainPictures
        test_app_windows_main_HeaderFonts
        test_app_windows_tour_TourBubble test_app_windows_tour_TourBubble_x11 test_app_windows_tour_TourBubble_wayland
        test_app_windows_main_TopEdgeOnSway_wayland
        test_app_windows_tour_TourBubbleGnome_wayland
        test_app_selftest_StagedStates test_app_selftest_DocumentationPictures
        test_app_selftest_FileTestTwoVoices_model
        test_app_windows_main_WindowSymbols
        test_app_windows_dictation_DictationArea test_app_windows_dictation_DictationPictures
        test_app_windows_dictation_RollingClock test_app_windows_main_TextContrast)
  if(TARGET ${target})
    quindle_test_qt(${target})
  endif()
endforeach()
# The windows in English, following the desktop's scheme, and on a small screen, on the test desktop: the
# real executable.
foreach(target test_app_windows_main_EnglishWindows_x11 test_app_windows_main_DesktopSchemeLive_x11
        test_app_windows_main_SmallScreen_x11 test_app_windows_main_AreasAtOneHeight_x11)
  if(TARGET ${target})
    add_dependencies(${target} quindle)
    target_compile_definitions(${target} PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  endif()
endforeach()
foreach(target test_app_windows_main_DesktopSchemeLive_x11 test_app_windows_main_SmallScreen_x11
        test_app_windows_main_AreasAtOneHeight_x11)
  if(TARGET ${target})
    quindle_test_qt(${target})
  endif()
endforeach()
# The open field and target picker following the desktop's scheme and the theme: the real executable.
if(TARGET test_app_field_FieldAndPickerSchemeLive_x11)
  add_dependencies(test_app_field_FieldAndPickerSchemeLive_x11 quindle)
  target_compile_definitions(test_app_field_FieldAndPickerSchemeLive_x11 PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  quindle_test_qt(test_app_field_FieldAndPickerSchemeLive_x11)
endif()
