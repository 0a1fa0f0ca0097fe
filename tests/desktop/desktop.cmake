# The desktop tests' helpers: the fixture application (Qt Widgets) they type into, and the support
# library every test labelled x11 links (the test desktop, the fixture process, AT-SPI queries).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(quindle-fixture-app ${CMAKE_CURRENT_LIST_DIR}/app/FixtureApp.cpp ${CMAKE_CURRENT_LIST_DIR}/app/ClipboardKeeper.cpp)
target_link_libraries(quindle-fixture-app PRIVATE Qt6::Widgets PkgConfig::X11 Threads::Threads)

pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
file(GLOB desktop_support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/support/*.cpp)
add_library(quindle_desktop_test_support STATIC ${desktop_support_sources})
quindle_unity_build(quindle_desktop_test_support)
target_include_directories(quindle_desktop_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quindle_desktop_test_support PUBLIC quindle_platform GTest::gtest PRIVATE PkgConfig::ATSPI)
target_compile_definitions(quindle_desktop_test_support PRIVATE
  QUINDLE_FIXTURE_APP="$<TARGET_FILE:quindle-fixture-app>"
  QUINDLE_DESKTOP_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/desktop"
  QUINDLE_PORTAL_TEMPLATE="${CMAKE_CURRENT_LIST_DIR}/portal/portal_template.py")
add_dependencies(quindle_desktop_test_support quindle-fixture-app)
# The virtual pointer the tests click with on headless sway: its client code generated from the protocol file
# beside the support (the compositor's own protocol, which no Debian package holds). A library of its own
# that depends on nothing: a custom command waits for everything its target links, and in the support
# library it would wait for the whole platform library (which the syntax-only check never produces).
set(test_protocols ${CMAKE_CURRENT_BINARY_DIR}/test-wayland-protocols)
file(MAKE_DIRECTORY ${test_protocols})
set(pointer_xml ${CMAKE_CURRENT_LIST_DIR}/support/protocols/wlr-virtual-pointer-unstable-v1.xml)
add_custom_command(OUTPUT ${test_protocols}/wlr-virtual-pointer-unstable-v1-client-protocol.h
  COMMAND ${WAYLAND_SCANNER} client-header ${pointer_xml} ${test_protocols}/wlr-virtual-pointer-unstable-v1-client-protocol.h
  DEPENDS ${pointer_xml} VERBATIM)
add_custom_command(OUTPUT ${test_protocols}/wlr-virtual-pointer-unstable-v1-protocol.c
  COMMAND ${WAYLAND_SCANNER} private-code ${pointer_xml} ${test_protocols}/wlr-virtual-pointer-unstable-v1-protocol.c
  DEPENDS ${pointer_xml} VERBATIM)
add_library(quindle_test_wayland_protocols STATIC
  ${test_protocols}/wlr-virtual-pointer-unstable-v1-client-protocol.h
  ${test_protocols}/wlr-virtual-pointer-unstable-v1-protocol.c)
target_include_directories(quindle_test_wayland_protocols INTERFACE ${test_protocols})
target_link_libraries(quindle_test_wayland_protocols PRIVATE PkgConfig::WAYLAND)
target_link_libraries(quindle_desktop_test_support PRIVATE quindle_test_wayland_protocols PkgConfig::WAYLAND)
