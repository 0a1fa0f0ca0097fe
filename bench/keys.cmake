# The key benchmark drives the application's PushToTalk and sends keys with XTest.
target_link_libraries(bench_keys PRIVATE quindle_app)
