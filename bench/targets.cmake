# The dictation targets' benchmark lists session files and captures windows and tmux panes.
if(TARGET bench_targets)
  target_link_libraries(bench_targets PRIVATE quindle_app)
endif()
