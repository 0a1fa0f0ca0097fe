# The heads-up display benchmark drives the application library's controller and field description.
target_link_libraries(bench_hud PRIVATE quindle_app)
