add_compile_options(-Wall -Wextra -Wpedantic)
if(QUINDLE_WERROR)
  add_compile_options(-Werror)
endif()
if(QUINDLE_THREAD_SAFETY_CHECK)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUINDLE_THREAD_SAFETY_CHECK needs clang: configure with CC=clang CXX=clang++")
  endif()
  # No code: the objects are never archived or linked (scripts/check-threads builds the compile steps only).
  # The GCC-only warning names in "#pragma GCC diagnostic" lines are unknown to clang.
  add_compile_options(-fsyntax-only -Wthread-safety -Werror -Wno-unknown-warning-option)
endif()
