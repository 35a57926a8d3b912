# jpegtool on a picture that fails mid-way: exit status 1, the code and its
# meaning on standard error, no PNG written.
file(REMOVE ${OUT})
execute_process(COMMAND ${TOOL} ${IN} ${OUT} RESULT_VARIABLE status ERROR_VARIABLE message)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "exit status ${status}, expected 1")
endif()
if(NOT message MATCHES "error -228: restart marker missing or out of sequence")
  message(FATAL_ERROR "unexpected message: ${message}")
endif()
if(EXISTS ${OUT})
  message(FATAL_ERROR "a PNG was written for a failed picture")
endif()
