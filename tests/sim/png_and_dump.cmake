# board --png and --dump write what the program painted: the dump holds the
# four pixel words at their stride, the PNG starts with its signature.
execute_process(COMMAND ${BOARD} --line-length 64 --png ${OUT}/paint.png:2x2
                        --dump 0xA7800000:8:${OUT}/line0.bin --dump 0x07800040:8:${OUT}/line1.bin ${ELF}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "board exited with ${rc}")
endif()
file(READ ${OUT}/line0.bin line0 HEX)
file(READ ${OUT}/line1.bin line1 HEX)
if(NOT line0 STREQUAL "0000ff0000ff0000" OR NOT line1 STREQUAL "ff00000056341200")
  message(FATAL_ERROR "dumped ${line0} ${line1}")
endif()
file(READ ${OUT}/paint.png sig LIMIT 8 HEX)
if(NOT sig STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "not a PNG: ${sig}")
endif()
