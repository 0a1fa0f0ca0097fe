# The window sources' benchmark: sway's windows over a fake IPC socket and a browser's tabs over a fake
# DevTools endpoint (Debian's compiled cpp-httplib serves it).
if(TARGET bench_window_sources)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(bench_window_sources PRIVATE quindle_app PkgConfig::CPPHTTPLIB)
  target_include_directories(bench_window_sources PRIVATE ${PROJECT_SOURCE_DIR})
endif()
