# The floating field benchmark drives the application library's controller and field description.
target_link_libraries(bench_field PRIVATE quindle_app)
