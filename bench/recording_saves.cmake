# The recording's kept file is the application's.
target_link_libraries(bench_recording_saves PRIVATE quindle_app)
