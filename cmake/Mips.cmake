# Bare-metal little-endian MIPS32 programs, compiled by clang's cross back end
# and linked by ld.lld with the program's own linker script.
#
#   add_mips_program(NAME LINKER_SCRIPT file SOURCES src...
#                    [INCLUDES dir...] [DEFINES def...] [DEPENDS file...])
#
# produces ${CMAKE_CURRENT_BINARY_DIR}/NAME.elf and NAME.bin, and fails the
# build when the image refers to any symbol it does not define itself.

find_program(KIT_LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)
find_program(KIT_LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
find_program(KIT_LLD NAMES ld.lld ld.lld-14 REQUIRED)

set(KIT_MIPS_FLAGS
  --target=mipsel-unknown-none-elf -march=mips32 -EL
  -ffreestanding -fno-builtin -nostdlib -nostdlibinc
  -fno-pic -mno-abicalls -G0 -msoft-float
  -fno-stack-protector -fno-unwind-tables -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections -O2)
set(KIT_MIPS_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

function(add_mips_program name)
  cmake_parse_arguments(P "" "LINKER_SCRIPT" "SOURCES;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  # Compiled as an object library with the cross flags, then linked by
  # ld.lld itself: clang's driver has no bare-metal link rule for MIPS.
  add_library(${name}_objects OBJECT ${P_SOURCES})
  target_include_directories(${name}_objects PRIVATE ${P_INCLUDES})
  target_compile_definitions(${name}_objects PRIVATE ${P_DEFINES})
  target_compile_options(${name}_objects PRIVATE ${KIT_MIPS_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${KIT_MIPS_CXX_FLAGS}>)
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  add_custom_command(OUTPUT ${elf} ${bin}
    COMMAND ${KIT_LLD} -m elf32ltsmip -static --no-undefined --gc-sections
            -T ${P_LINKER_SCRIPT} -Map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map
            $<TARGET_OBJECTS:${name}_objects> -o ${elf}
    COMMAND ${CMAKE_COMMAND} -DNM=${KIT_LLVM_NM} -DELF=${elf}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckFreestanding.cmake
    COMMAND ${KIT_LLVM_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects> ${P_LINKER_SCRIPT} ${P_DEPENDS}
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${elf} ${bin})
endfunction()
