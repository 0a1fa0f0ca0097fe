# The loopback hub rests on Debian's compiled cpp-httplib.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(quindle_test_support PUBLIC PkgConfig::CPPHTTPLIB)
