# The process that the interruption test of the repository download kills at random points.
add_executable(hub_download_child ${CMAKE_CURRENT_SOURCE_DIR}/models/Download/hub_download_child.cpp)
target_link_libraries(hub_download_child PRIVATE quindle_models)
add_dependencies(test_models_Download_RepoDownloadKill hub_download_child)
target_compile_definitions(test_models_Download_RepoDownloadKill
                           PRIVATE QUINDLE_HUB_DOWNLOAD_CHILD="$<TARGET_FILE:hub_download_child>")
# The download of the diarizer's checkpoint, killed once midway, resumes.
add_dependencies(test_models_Download_CheckpointImport hub_download_child)
target_compile_definitions(test_models_Download_CheckpointImport
                           PRIVATE QUINDLE_HUB_DOWNLOAD_CHILD="$<TARGET_FILE:hub_download_child>")
