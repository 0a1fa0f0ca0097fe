# The start benchmark runs the real programs: the application in its helper role and the transcribe tool.
if(TARGET quindle AND TARGET quindle-transcribe)
  target_compile_definitions(bench_helper_start PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>"
                                                        QUINDLE_TRANSCRIBE="$<TARGET_FILE:quindle-transcribe>")
  add_dependencies(bench_helper_start quindle quindle-transcribe)
else()
  set_target_properties(bench_helper_start PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
