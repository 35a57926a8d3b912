# Builds the fuzz corpus (the crafted members of the host tests and gzip
# members of a few files) and runs the fuzz target over it with a bounded
# mutation run. Arguments: FUZZER, CRAFTED (test binary), DIR, SECONDS.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/corpus)
execute_process(COMMAND ${CMAKE_COMMAND} -E env BOOTWRAP_CORPUS_DIR=${DIR}/corpus ${CRAFTED}
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the crafted corpus failed: ${rc}")
endif()
set(i 0)
foreach(f /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/BSD ${CRAFTED})
  foreach(level 1 6 9)
    execute_process(COMMAND sh -c "head -c 100000 '${f}' | gzip -${level} -n > '${DIR}/corpus/gzip_${i}_${level}.gz'")
  endforeach()
  math(EXPR i "${i} + 1")
endforeach()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=1024
                        -print_final_stats=1 ${DIR}/corpus
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzz target failed: ${rc}")
endif()
