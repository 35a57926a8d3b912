# Writes the seed inputs and runs the conversation fuzz target over them for
# a bounded time. Arguments: FUZZER, SEEDS (the seed script), DIR, SECONDS.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/corpus)
execute_process(COMMAND /usr/bin/python3 ${SEEDS} ${DIR}/corpus RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the seed inputs failed: ${rc}")
endif()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=1024 -max_len=16384
                        -print_final_stats=1 ${DIR}/corpus
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzz target failed: ${rc}")
endif()
