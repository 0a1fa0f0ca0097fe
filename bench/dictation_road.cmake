# The dictation road drives the application's controller and desktop adapters with the fixture application
# of the desktop tests and the tests' stand-ins, so it is built only beside them.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)
if(TARGET quindle_desktop_test_support AND TARGET quindle_test_support)
  target_link_libraries(bench_dictation_road PRIVATE quindle_app quindle_test_support quindle_desktop_test_support
                                                     Qt6::Core Qt6::Gui GTest::gtest)
else()
  set_target_properties(bench_dictation_road PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
