# quindle_folder_library(<target> [DEPS ...] [PRIVATE_DEPS ...]): one library per top folder, made of every
# .cpp below it. DEPS are part of its interface; PRIVATE_DEPS only of its sources (their headers stay inside).
# Sources under a folder named "x86" may carry their own compile flags (set by the folder).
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
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
