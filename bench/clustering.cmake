# The clustering benchmark needs only the diarizer and what lies below it.
set_property(TARGET bench_clustering PROPERTY LINK_LIBRARIES
             quindle_diarization benchmark::benchmark benchmark::benchmark_main)
