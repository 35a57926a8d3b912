# A kernel ELF file linked for other addresses, wrapped by the image tool
# with the addresses taken from the file, then booted on the board: the
# wrapper reports the load address, reaches the entry, and the kernel's
# bytes lie at its load address. Arguments: TOOL, BOARD, KERNEL_ELF,
# KERNEL_BIN (objcopy's flat copy of it), INITRD, DIR.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${TOOL} --kernel ${KERNEL_ELF} --initrd ${INITRD} -o ${DIR}/alt.elf
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Load Address:  0x80400000" OR NOT out MATCHES "Entry Point:   0x80403000")
  message(FATAL_ERROR "wrapping the ELF kernel: exit ${rc}\n${out}${err}")
endif()

file(SIZE ${KERNEL_BIN} size)
foreach(image "${DIR}/alt.elf" "--bin;${DIR}/alt.bin@0x82000000")
  file(REMOVE ${DIR}/loaded.bin)
  execute_process(COMMAND ${BOARD} --stop-at 0x80403000 --dump 0x80400000:${size}:${DIR}/loaded.bin ${image}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "Uncompressing Linux at load address 80400000\n\r"
     OR NOT out MATCHES "stop stop-at at 0x80403000")
    message(FATAL_ERROR "booting ${image}: exit ${rc}\n${out}${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DIR}/loaded.bin ${KERNEL_BIN} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "booting ${image}: the bytes at 0x80400000 are not the kernel's")
  endif()
endforeach()

# Run on, the kernel itself reports the firmware's arguments and halts.
execute_process(COMMAND ${BOARD} --args 3,0,0xA5A5A5A5,7 ${DIR}/alt.elf RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 3 OR NOT out MATCHES "Booting linux kernel\n\rtest kernel: a0=00000003 a1=00000000 a2=A5A5A5A5 a3=00000007")
  message(FATAL_ERROR "the kernel did not run: exit ${rc}\n${out}")
endif()
