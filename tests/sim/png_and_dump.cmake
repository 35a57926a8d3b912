# board --png and --dump write what the program painted: the dump holds the
# four pixel words at their stride, the PNG starts with its signature.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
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

# Outputs are checked before the run: a run that cannot write them fails at
# once (spin.elf would otherwise run into the timeout, exit 8), and a file
# already there is left as it was.
file(WRITE ${OUT}/keep.bin "old")
set(SPIN ${SPIN_ELF})
foreach(case
    "--dump;0x40000000:4:${OUT}/keep.bin;cannot dump 0x40000000\\+4: not modelled memory"
    "--dump;0x80000000:16:${OUT}/no/such/dir/d.bin;no/such/dir/d.bin: No such file or directory"
    "--png;${OUT};${OUT}: Is a directory"
    "--png;${OUT}/keep.bin:720x577;keep.bin: a 720x577 picture reaches past the frame buffer")
  list(GET case 0 option)
  list(GET case 1 value)
  list(GET case 2 message)
  execute_process(COMMAND ${BOARD} --timeout 5 --dump 0x80000000:4:${OUT}/keep.bin ${option} ${value} ${SPIN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "^board: [^\n]*${message}\n$" OR NOT out STREQUAL "")
    message(FATAL_ERROR "${option} ${value}: exit ${rc}, stdout '${out}', stderr '${err}'")
  endif()
  file(READ ${OUT}/keep.bin kept)
  if(NOT kept STREQUAL "old")
    message(FATAL_ERROR "${option} ${value}: keep.bin became '${kept}'")
  endif()
endforeach()
file(GLOB left ${OUT}/.*.new*)
if(left)
  message(FATAL_ERROR "left behind: ${left}")
endif()
