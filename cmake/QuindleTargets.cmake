# quindle_folder_library(<target> [DEPS ...] [PRIVATE_DEPS ...]): one library per top folder, made of every
# .cpp below it. DEPS are part of its interface; PRIVATE_DEPS only of its sources (their headers stay inside).
# Sources under a folder named "x86" may carry their own compile flags (set by the folder).
# The standard headers almost every file includes, read once a library instead of once a file: CI compiles
# every file on every run, with the sanitizers on.
set(QUINDLE_COMMON_HEADERS
  algorithm array atomic chrono cmath cstddef cstdint cstdio cstdlib cstring filesystem functional limits map
  memory mutex optional span stdexcept string string_view utility vector)

# quindle_precompile_headers(<target> <header>...): system headers (named without brackets) precompiled for
# the target's C++ sources; its C sources (generated protocol code) take none.
function(quindle_precompile_headers target)
  set(headers)
  foreach(header IN LISTS ARGN)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# A unity build compiles a library's sources in batches, each batch one unit that reads the shared headers
# once: a cold build (what CI pays on every run) takes a fraction of the time. An incremental build then
# recompiles a file's whole batch, so a developer may build file by file (scripts/build, QUINDLE_PER_FILE).
option(QUINDLE_UNITY_BUILD "Compile the folder libraries in batches of sources (unity build)" OFF)
set(QUINDLE_UNITY_BATCH_SIZE 32 CACHE STRING "Sources per unit in the unity build")

# quindle_unity_build(<target>): the target's sources in batches, when the configuration asks for it.
# Sources with flags of their own (other instruction sets, no precompiled header) stay units of their own;
# CMake already keeps out those with their own options or definitions. So do the sources under a folder
# named "x11": the X headers define macros (None, Status, SelectionRequest, ...) that would break the
# sources after them in a batch.
function(quindle_unity_build target)
  if(NOT QUINDLE_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                        UNITY_BUILD_BATCH_SIZE ${QUINDLE_UNITY_BATCH_SIZE})
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_source_file_property(skip_pch ${source} SKIP_PRECOMPILE_HEADERS)
    if(skip_pch OR source MATCHES "/x11/")
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

function(quindle_folder_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${target} ${QUINDLE_LIBRARY_KIND} ${sources})
    # No per-library define: the same objects serve the static and the shared form, so a compiler cache
    # shares them between the two configurations.
    set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    quindle_precompile_headers(${target} ${QUINDLE_COMMON_HEADERS})
    # The x86 kernels are compiled for other instruction sets, which a precompiled header must match.
    set(x86_sources ${sources})
    list(FILTER x86_sources INCLUDE REGEX "/x86/")
    if(x86_sources)
      set_source_files_properties(${x86_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    quindle_unity_build(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
