# The imported community-1 checkpoint against the reference outputs on every road the kernels take: under
# each instruction-set cap below the machine's own (the test's own run is the uncapped one).
foreach(cap avx2 avx2-vnni avx512)
  add_test(NAME platform_ml_diarizer_CommunityImporter_under_${cap} COMMAND test_platform_ml_diarizer_CommunityImporter)
  set_tests_properties(platform_ml_diarizer_CommunityImporter_under_${cap} PROPERTIES
    ENVIRONMENT "QUINDLE_MAX_ISA=${cap};OPENBLAS_CORETYPE=Haswell" LABELS unit TIMEOUT 900)
endforeach()
