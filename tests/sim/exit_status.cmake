# Exit status of the board command, one code per way of stopping (as its
# --help lists them), and the summary line naming the stop. Arguments:
# BOARD, PROGRAMS (the built test programs), OUT (a scratch folder).
function(expect rc pattern)
  execute_process(COMMAND ${BOARD} ${ARGN} RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT got EQUAL rc)
    message(FATAL_ERROR "board ${ARGN}: exit ${got}, expected ${rc}\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "board ${ARGN}: output does not match '${pattern}':\n${out}${err}")
  endif()
endfunction()

set(P ${PROGRAMS})
expect(0 "stop return at 0xBFC00000 after [0-9]+ instructions, status 0" ${P}/hello.elf)
expect(0 "stop stop-at at 0x80272040" --stop-at 0x80272040 ${P}/jump.elf)
expect(3 "stop halt at 0x80010014 after 3004 instructions" ${P}/halt.elf)
expect(4 "fault after [0-9]+ instructions: read of unmodelled memory" --args 0,0,0,0 ${P}/faults.elf)
expect(5 "stop budget at 0x80010004 after 1000 instructions" --budget 1000 ${P}/spin.elf)
expect(8 "stop timeout at 0x8001000[0-8] after [0-9]+ instructions" --timeout 0.2 ${P}/spin.elf)
# status.elf returns 2873 with the default line length, hello.elf 0.
expect(7 "stop return at 0xBFC00000 after 5 instructions, status 2873" --fail-on-status ${P}/status.elf)
expect(0 "status 0" --fail-on-status ${P}/hello.elf)
expect(0 "status 2873" ${P}/status.elf)
expect(6 "not reached" --fail-on-status --stop-at 0x80272040 ${P}/status.elf)
expect(3 "after 3004 instructions.*\nboard: 3.004e-05 s at 100 MHz \\(a first-order estimate"
       --mhz 100 ${P}/halt.elf)
# Without a debugger, --gdb waits for one until the timeout.
expect(8 "stop timeout at 0x80010000 after 0 instructions.*waiting for gdb on 127.0.0.1:[0-9]+"
       --gdb 0 --timeout 0.3 ${P}/hello.elf)
expect(6 "stop return at 0xBFC00000 .*\\(0x80272040 not reached\\)" --stop-at 0x80272040 ${P}/hello.elf)
expect(3 "stop halt .*\\(0x80000000 not reached\\)" --stop-at 0x80000000 ${P}/halt.elf)

# Usage mistakes: exit 2 with one line naming the mistake.
expect(2 "bad argument: 12x" --args 1,2,3,12x ${P}/hello.elf)
expect(2 "unknown option --bogus" --bogus ${P}/hello.elf)
expect(2 "bad --png size: 0x0" --png ${OUT}/never.png:0x0 ${P}/hello.elf)
expect(2 "bad --png size: 12x" --png ${OUT}/never.png:12x ${P}/hello.elf)
expect(2 "bad stop address: 0xZZ" --stop-at 0xZZ ${P}/hello.elf)
expect(2 "bad budget: -5" --budget -5 ${P}/hello.elf)
expect(2 "bad timeout: 0" --timeout 0 ${P}/hello.elf)
expect(2 "bad timeout: 1s" --timeout 1s ${P}/hello.elf)
expect(2 "bad clock: -3" --mhz -3 ${P}/hello.elf)
expect(2 "bad port: 65536" --gdb 65536 ${P}/hello.elf)
expect(2 "bad dump length: 0" --dump 0x80000000:0:${OUT}/never.bin ${P}/hello.elf)
expect(2 "--bin takes FILE@ADDR" --bin ${P}/hello.bin ${P}/hello.elf)
expect(2 "an ELF file or --bin, not both" --bin ${P}/hello.bin@0x80010000 ${P}/hello.elf)
foreach(f never.png never.png:0x0 never.bin)
  if(EXISTS ${OUT}/${f})
    message(FATAL_ERROR "a refused option wrote ${f}")
  endif()
endforeach()

# Loading failures: exit 1, the file named.
expect(1 "exit_status.cmake: not an ELF file" ${CMAKE_CURRENT_LIST_FILE})
expect(1 "missing.bin: " --bin ${P}/missing.bin@0x80010000)
expect(1 "lies outside the board's memory" --bin ${P}/hello.bin@0x40000000)

# The flash image of a program runs like its ELF file.
expect(0 "Hello from the board.*stop return at 0xBFC00000" --bin ${P}/hello.bin@0x80010000)
execute_process(COMMAND ${BOARD} --json --bin ${P}/hello.bin@0x80010000 OUTPUT_VARIABLE bin_json)
execute_process(COMMAND ${BOARD} --json ${P}/hello.elf OUTPUT_VARIABLE elf_json)
if(NOT bin_json STREQUAL elf_json)
  message(FATAL_ERROR "flash image and ELF file ran differently:\n${bin_json}\n${elf_json}")
endif()
