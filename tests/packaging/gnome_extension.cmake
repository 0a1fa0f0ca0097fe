# The GNOME Shell extension's two variants (packaging/gnome-extension/43 and 45) loaded in gjs with the
# shell's modules stood in for, on a session bus of their own: module shape, the exported interface and
# its answers.
foreach(variant 43 45)
  add_test(NAME test_packaging_GnomeExtension${variant}
           COMMAND dbus-run-session -- gjs -m ${CMAKE_CURRENT_LIST_DIR}/gnome_extension_check.js
                   ${PROJECT_SOURCE_DIR}/packaging/gnome-extension/${variant})
  set_tests_properties(test_packaging_GnomeExtension${variant} PROPERTIES LABELS unit TIMEOUT 60)
endforeach()
