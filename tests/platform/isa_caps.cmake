# The kernels' tests once more under each instruction-set cap below the machine's own, so the roads of
# processors without AVX-512 are proven on a machine that has it; a cap that cannot be read must stop a
# model from loading. OpenBLAS chooses its kernels before our code runs, so it is capped by its own
# variable.
set(capped_kernel_tests IsaCap Matmul Elementwise Int8Linear PackedLinear Fp32Convolution Attention Int8Attention
  StreamSum x86_Avx2Int8Vector x86_Avx2Int8Matrix)
foreach(cap avx2 avx2-vnni)
  foreach(name IN LISTS capped_kernel_tests)
    add_test(NAME platform_ml_kernels_${name}_under_${cap} COMMAND test_platform_ml_kernels_${name})
    set_tests_properties(platform_ml_kernels_${name}_under_${cap} PROPERTIES
      ENVIRONMENT "QUINDLE_MAX_ISA=${cap};OPENBLAS_CORETYPE=Haswell" LABELS unit TIMEOUT 600)
  endforeach()
endforeach()
# The products of AVX-VNNI on 256-bit registers: under no cap and under the one that keeps them.
add_test(NAME platform_ml_kernels_x86_AvxVnniMatrix_under_avx2-vnni COMMAND test_platform_ml_kernels_x86_AvxVnniMatrix)
set_tests_properties(platform_ml_kernels_x86_AvxVnniMatrix_under_avx2-vnni PROPERTIES
  ENVIRONMENT "QUINDLE_MAX_ISA=avx2-vnni" LABELS unit TIMEOUT 600)
# The diarizer's recurrent kernel has a road of its own for each set.
add_test(NAME platform_ml_diarizer_LstmRecurrence_under_avx2 COMMAND test_platform_ml_diarizer_LstmRecurrence)
set_tests_properties(platform_ml_diarizer_LstmRecurrence_under_avx2 PROPERTIES
  ENVIRONMENT "QUINDLE_MAX_ISA=avx2" LABELS unit TIMEOUT 600)
# oneDNN's products are the only ones with an AMX road: the AVX-512 road without it, proven where AMX runs
# uncapped. On a processor without AMX these runs would repeat the uncapped ones and skip, saying so
# (tests/platform/ml/CappedRun.h); the cap's own test runs everywhere.
add_test(NAME platform_ml_kernels_IsaCap_under_avx512 COMMAND test_platform_ml_kernels_IsaCap)
set_tests_properties(platform_ml_kernels_IsaCap_under_avx512 PROPERTIES ENVIRONMENT "QUINDLE_MAX_ISA=avx512" LABELS unit)
foreach(name PackedLinear Int8Linear)
  add_test(NAME platform_ml_kernels_${name}_under_avx512 COMMAND test_platform_ml_kernels_${name})
  set_tests_properties(platform_ml_kernels_${name}_under_avx512 PROPERTIES
    ENVIRONMENT "QUINDLE_MAX_ISA=avx512;QUINDLE_TEST_BELOW_AMX=1" LABELS unit TIMEOUT 600)
endforeach()
add_test(NAME platform_ml_kernels_IsaCap_unreadable COMMAND test_platform_ml_kernels_IsaCap)
set_tests_properties(platform_ml_kernels_IsaCap_unreadable PROPERTIES
  ENVIRONMENT "QUINDLE_MAX_ISA=avx3" LABELS unit)

# The engine's reference tests (encoder output, logits, tokens, a broken weight, thread counts) on every
# road: uncapped (AMX where the processor has it) as the program itself, and under each cap; a cap above
# what the processor has skips with the reason, and the avx512 run skips on a processor without AMX, where
# it would repeat the uncapped one. Each capped run costs about 45 processor seconds in the test build, and
# says so (COST), so that CTest starts the long runs among the first, not alone at the run's end. The
# mel spectrogram has no integer or AMX road: uncapped and under avx2 it has taken every road it has.
foreach(cap avx2 avx2-vnni avx512)
  set(environment "QUINDLE_MAX_ISA=${cap};OPENBLAS_CORETYPE=Haswell")
  if(cap STREQUAL "avx512")
    string(APPEND environment ";QUINDLE_TEST_BELOW_AMX=1")
  endif()
  add_test(NAME platform_ml_whisper_WhisperReference_model_under_${cap} COMMAND test_platform_ml_whisper_WhisperReference_model)
  set_tests_properties(platform_ml_whisper_WhisperReference_model_under_${cap} PROPERTIES
    ENVIRONMENT "${environment}" LABELS model TIMEOUT 900 COST 60)
endforeach()
add_test(NAME platform_ml_whisper_MelSpectrogram_model_under_avx2 COMMAND test_platform_ml_whisper_MelSpectrogram_model)
set_tests_properties(platform_ml_whisper_MelSpectrogram_model_under_avx2 PROPERTIES
  ENVIRONMENT "QUINDLE_MAX_ISA=avx2;OPENBLAS_CORETYPE=Haswell" LABELS model TIMEOUT 600)
# That the uncapped road is AMX where the processor has it (skipped, saying so, where it has none).
add_test(NAME platform_ml_whisper_WhisperReference_model_on_amx COMMAND test_platform_ml_whisper_WhisperReference_model
  --gtest_also_run_disabled_tests --gtest_filter=WhisperReferenceOnAmx.DISABLED_TheUncappedRoadIsAmxWhereTheProcessorHasIt)
set_tests_properties(platform_ml_whisper_WhisperReference_model_on_amx PROPERTIES LABELS model TIMEOUT 900)

# The 8-bit form within its bounds of the reference and of the 16-bit form on every road: uncapped (AMX int8
# tiles where the processor has them) as the program itself, AVX-512 VNNI below AMX (skipped, saying so, on a
# processor without AMX, where it would repeat the uncapped run), the integer products of AVX-VNNI, and our
# own exact products of AVX2 without it. Each run costs what the program costs uncapped (COST), the longest
# of the run.
foreach(cap avx2 avx2-vnni avx512)
  set(environment "QUINDLE_MAX_ISA=${cap};OPENBLAS_CORETYPE=Haswell")
  if(cap STREQUAL "avx512")
    string(APPEND environment ";QUINDLE_TEST_BELOW_AMX=1")
  endif()
  add_test(NAME platform_ml_whisper_WeightForm_model_under_${cap} COMMAND test_platform_ml_whisper_WeightForm_model)
  set_tests_properties(platform_ml_whisper_WeightForm_model_under_${cap} PROPERTIES
    ENVIRONMENT "${environment}" LABELS model TIMEOUT 1800 COST 150)
endforeach()

# Downloads are imported in the 8-bit form on the roads below AVX-512 too.
add_test(NAME platform_ml_whisper_CheckpointImporter_under_avx2 COMMAND test_platform_ml_whisper_CheckpointImporter
  --gtest_filter=CheckpointImporter.ImportsDownloadsInTheEightBitFormOnEveryRoad)
set_tests_properties(platform_ml_whisper_CheckpointImporter_under_avx2 PROPERTIES
  ENVIRONMENT "QUINDLE_MAX_ISA=avx2" LABELS unit)

# The encoder's warm-up on the roads without AVX-512: the fp32 attention and our own 8-bit products.
foreach(cap avx2 avx2-vnni)
  add_test(NAME platform_ml_whisper_EncoderWarmUp_under_${cap} COMMAND test_platform_ml_whisper_EncoderWarmUp)
  set_tests_properties(platform_ml_whisper_EncoderWarmUp_under_${cap} PROPERTIES
    ENVIRONMENT "QUINDLE_MAX_ISA=${cap};OPENBLAS_CORETYPE=Haswell" LABELS unit TIMEOUT 600)
endforeach()
