# The pipeline benchmark balances its random segmentation with the tests' fixture (SegmentationBalance), so
# it exists only where the tests are built.
if(TARGET quindle_test_support)
  target_link_libraries(bench_diarization_pipeline PRIVATE quindle_test_support)
else()
  set_target_properties(bench_diarization_pipeline PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
