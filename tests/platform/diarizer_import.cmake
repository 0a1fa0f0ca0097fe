# The imported community-1 checkpoint against the reference outputs on every road the kernels take: under
# each instruction-set cap below the machine's own (the test's own run is the uncapped one). A damaged
# checkpoint is refused while its files are read, before any kernel runs: its faults are proven once, by
# the uncapped run, not again under each cap.
foreach(cap avx2 avx2-vnni avx512)
  add_test(NAME platform_ml_diarizer_CommunityImporter_under_${cap} COMMAND test_platform_ml_diarizer_CommunityImporter
    --gtest_filter=-CommunityImporterFaults.*)
  set_tests_properties(platform_ml_diarizer_CommunityImporter_under_${cap} PROPERTIES
    ENVIRONMENT "QUINDLE_MAX_ISA=${cap};OPENBLAS_CORETYPE=Haswell" LABELS unit TIMEOUT 900)
endforeach()
