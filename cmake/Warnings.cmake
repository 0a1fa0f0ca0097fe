add_compile_options(-Wall -Wextra -Wpedantic)
if(QUINDLE_WERROR)
  add_compile_options(-Werror)
endif()
