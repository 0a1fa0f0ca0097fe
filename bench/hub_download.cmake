# The download benchmark needs only the models library, and serves its file on loopback with
# Debian's compiled cpp-httplib.
pkg_check_modules(BENCH_CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
set_property(TARGET bench_hub_download PROPERTY LINK_LIBRARIES
             quindle_models benchmark::benchmark benchmark::benchmark_main PkgConfig::BENCH_CPPHTTPLIB)
