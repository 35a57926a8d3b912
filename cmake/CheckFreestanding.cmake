# Fails when a bare-metal image lists an undefined symbol: such an image
# would depend on a library that does not exist on the board.
execute_process(COMMAND ${NM} --undefined-only ${ELF}
  OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "llvm-nm failed on ${ELF}")
endif()
if(NOT undefined STREQUAL "")
  message(FATAL_ERROR "${ELF} is not freestanding; undefined symbols:\n${undefined}")
endif()
