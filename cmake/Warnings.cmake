# Warning flags shared by every C, C++ and assembler target of the kit.
add_compile_options(-Wall -Wextra)
if(KIT_WERROR)
  add_compile_options(-Werror)
endif()
