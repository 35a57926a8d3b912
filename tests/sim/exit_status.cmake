# Exit status of the board command: 0 for return, stop-at and halt, 1 for a
# fault or an exhausted budget, 2 for usage and loading errors; the summary
# names the stop.
function(expect rc pattern)
  execute_process(COMMAND ${BOARD} ${ARGN} RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT got EQUAL rc)
    message(FATAL_ERROR "board ${ARGN}: exit ${got}, expected ${rc}\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "board ${ARGN}: output does not match '${pattern}':\n${out}${err}")
  endif()
endfunction()

expect(0 "stop return at 0xBFC00000 after [0-9]+ instructions, status 0" ${PROGRAMS}/hello.elf)
expect(0 "stop halt at 0x80010014 after 3004 instructions" ${PROGRAMS}/halt.elf)
expect(0 "stop stop-at at 0x80272040" --stop-at 0x80272040 ${PROGRAMS}/jump.elf)
expect(1 "fault after [0-9]+ instructions: read of unmodelled memory" --args 0,0,0,0 ${PROGRAMS}/faults.elf)
expect(1 "stop budget" --budget 1000 ${PROGRAMS}/spin.elf)
expect(2 "bad argument: 12x" --args 1,2,3,12x ${PROGRAMS}/hello.elf)
expect(2 "unknown option --bogus" --bogus ${PROGRAMS}/hello.elf)
expect(2 "not an ELF file" ${CMAKE_CURRENT_LIST_FILE})
