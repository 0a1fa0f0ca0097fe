# The meeting benchmark records and mixes through the application's meeting recorder.
if(TARGET bench_meeting)
  target_link_libraries(bench_meeting PRIVATE quindle_app)
endif()
