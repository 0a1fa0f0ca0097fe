# The install tree: `cmake --install` into a folder of the test's own, the desktop entry and the
# metainfo validated with the desktop's own tools, and the installed program started through its link.
add_test(NAME test_packaging_InstallTree
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_tree_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(test_packaging_InstallTree PROPERTIES LABELS unit TIMEOUT 300)
