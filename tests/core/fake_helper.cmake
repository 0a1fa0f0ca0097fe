# A stand-in for the engine helper: the real helper loop with a scripted engine and knobs for the
# connection's tests (see fake_helper/main.cpp). The connection tests get its path and the path of the
# real executable as compile definitions.
add_executable(quindle_fake_helper ${CMAKE_CURRENT_LIST_DIR}/fake_helper/main.cpp)
target_link_libraries(quindle_fake_helper PRIVATE quindle_core)
foreach(test_target test_core_HelperConnection test_core_EngineHelperProcess test_core_SonarelTranscriber
                    test_core_EngineHelperProcess_model test_core_SonarelTranscriber_model
                    test_core_FileTranscriber_model)
  if(TARGET ${test_target})
    add_dependencies(${test_target} quindle_fake_helper quindle)
    target_compile_definitions(${test_target} PRIVATE
      QUINDLE_FAKE_HELPER="$<TARGET_FILE:quindle_fake_helper>"
      QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  endif()
endforeach()
