# The paste benchmark drives the desktop adapters with the fixture application of the desktop tests, so it
# is built only beside them.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)
if(TARGET quindle_desktop_test_support)
  target_link_libraries(bench_paste PRIVATE quindle_app quindle_desktop_test_support Qt6::Core Qt6::Gui)
else()
  set_target_properties(bench_paste PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
