if(QUINDLE_SANITIZE AND QUINDLE_TSAN)
  message(FATAL_ERROR "QUINDLE_SANITIZE and QUINDLE_TSAN exclude each other: ThreadSanitizer cannot run beside AddressSanitizer")
endif()
if(QUINDLE_SANITIZE)
  set(_quindle_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(QUINDLE_SHARED_LIBS)
    # The web engine's libraries are built without type information. With our code in shared libraries,
    # the vptr check meets the control blocks of shared pointers they create and reports each one as an
    # object of the wrong type. Only the PDF export (app/pages/PDFExport.cpp) and its test meet them: they
    # compile without the check, everything else keeps it.
    set(QUINDLE_NO_VPTR -fno-sanitize=vptr)
  endif()
  add_compile_options(${_quindle_san})
  add_link_options(${_quindle_san})
endif()
if(QUINDLE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QUINDLE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUINDLE_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Coverage feedback from the libraries under test, not only from the fuzz targets' own files.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
