add_compile_options(-Wall -Wextra -Wpedantic)
if(QUINDLE_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Clang checks the thread-safety annotations (platform/foundation/sync/) in every build it makes, the
  # test configuration among them. The GCC-only warning names in "#pragma GCC diagnostic" lines are
  # unknown to it.
  add_compile_options(-Wthread-safety -Wno-unknown-warning-option)
endif()
if(QUINDLE_THREAD_SAFETY_CHECK)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUINDLE_THREAD_SAFETY_CHECK needs clang: configure with CC=clang CXX=clang++")
  endif()
  # No code: the objects are never archived or linked (scripts/check-threads builds the compile steps only).
  add_compile_options(-fsyntax-only -Werror)
  # Qt's generated sources and some tests wait for the libraries and programs they use, so archiving
  # and linking still run: they must do nothing, there being no objects.
  foreach(lang C CXX)
    foreach(rule ARCHIVE_CREATE ARCHIVE_APPEND ARCHIVE_FINISH LINK_EXECUTABLE CREATE_SHARED_LIBRARY)
      set(CMAKE_${lang}_${rule} "true")
    endforeach()
  endforeach()
  # Nor does anything run: a test need not wait for the programs it starts. Kept, such a dependency makes
  # the test's compile step wait for every object of those programs, which is the whole tree.
  function(add_dependencies)
  endfunction()
  # Qt's generated sources would wait for the libraries their target links, for the same reason.
  set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)
endif()
