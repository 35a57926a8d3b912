# Runs the fuzz target over the committed corpus with a bounded mutation
# run; new inputs go to a scratch directory, never into the corpus.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${FUZZER} -seed=1 -runs=40000 -max_total_time=30 -max_len=4096 -rss_limit_mb=1024
                        ${SCRATCH} ${CORPUS}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fuzz run failed: ${result}")
endif()
