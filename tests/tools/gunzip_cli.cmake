# The gunzip command's conventions, as gzip's: every member unpacked, the
# tool and the file named in each message, -t and -c, - for standard input
# and output, a warning (exit 2) for bytes after the last member. zlib's
# gzip(1) makes the members. Arguments: GUNZIP, DIR.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(d ${DIR})
execute_process(COMMAND sh -c "cat /usr/share/common-licenses/GPL-3 > '${d}/in' && gzip -9 -c '${d}/in' > '${d}/in.gz' &&
  head -c 5000 /dev/urandom > '${d}/second' && gzip -1 -c '${d}/second' > '${d}/second.gz' &&
  cat '${d}/in.gz' '${d}/second.gz' > '${d}/two.gz' && cat '${d}/in' '${d}/second' > '${d}/two.expected' &&
  cp '${d}/in.gz' '${d}/trailing.gz' && printf 'junk' >> '${d}/trailing.gz' &&
  head -c -8 '${d}/in.gz' > '${d}/bad.gz' && printf 'XXXXXXXX' >> '${d}/bad.gz' &&
  head -c 30 '${d}/in.gz' > '${d}/short.gz' &&
  cat '${d}/in.gz' '${d}/bad.gz' > '${d}/bad_second.gz'" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "set-up failed")
endif()

# run(EXIT "stderr" [INPUT file] args...): exit status and standard error
# exactly; standard output in `out`.
function(run want_rc want_err)
  cmake_parse_arguments(R "" "INPUT" "" ${ARGN})
  set(input)
  if(R_INPUT)
    set(input INPUT_FILE ${R_INPUT})
  endif()
  execute_process(COMMAND ${GUNZIP} ${R_UNPARSED_ARGUMENTS} ${input} RESULT_VARIABLE rc OUTPUT_FILE ${d}/stdout
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL want_rc OR NOT err STREQUAL want_err)
    message(FATAL_ERROR "gunzip ${R_UNPARSED_ARGUMENTS}: exit ${rc}, '${err}'; expected ${want_rc}, '${want_err}'")
  endif()
endfunction()

function(same a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${a} differs from ${b}")
  endif()
endfunction()

run(0 "" ${d}/in.gz ${d}/out)
same(${d}/in ${d}/out)
run(0 "" ${d}/two.gz ${d}/two.out)           # every member, in turn
same(${d}/two.expected ${d}/two.out)
run(0 "" -c ${d}/two.gz)
same(${d}/two.expected ${d}/stdout)
run(0 "" - - INPUT ${d}/in.gz)                # standard input to standard output
same(${d}/in ${d}/stdout)
run(0 "" ${d}/in.gz -)
same(${d}/in ${d}/stdout)
if(EXISTS ${d}/-)
  message(FATAL_ERROR "'-' was taken for a file name")
endif()
file(RENAME ${d}/in ${d}/in.copy)
run(0 "" ${d}/in.gz)                          # OUT defaults to IN without .gz
same(${d}/in.copy ${d}/in)
run(0 "" -t ${d}/two.gz)
file(SIZE ${d}/stdout written)
if(NOT written EQUAL 0)
  message(FATAL_ERROR "-t wrote ${written} bytes")
endif()

run(2 "gunzip: ${d}/trailing.gz: 4 bytes after the last member ignored\n" ${d}/trailing.gz ${d}/trailing.out)
same(${d}/in ${d}/trailing.out)
run(1 "gunzip: ${d}/bad.gz: crc error\n" ${d}/bad.gz ${d}/bad.out)
run(1 "gunzip: ${d}/short.gz: ran out of input data\n" -t ${d}/short.gz)
run(1 "gunzip: stdin: crc error\n" -c - INPUT ${d}/bad.gz)
run(1 "gunzip: ${d}/bad_second.gz: crc error\n" ${d}/bad_second.gz ${d}/bad_second.out)
run(1 "gunzip: ${d}/missing.gz: No such file or directory\n" ${d}/missing.gz ${d}/x)
foreach(f bad.out bad_second.out x)
  if(EXISTS ${d}/${f})
    message(FATAL_ERROR "a failed unpacking left ${f}")
  endif()
endforeach()

run(2 "gunzip: unknown option -x (gunzip --help for usage)\n" -x ${d}/in.gz)
run(2 "gunzip: ${d}/in: unknown suffix (give OUT or -c)\n" ${d}/in)
run(0 "" --help)
file(READ ${d}/stdout help)
if(NOT help MATCHES "^usage: gunzip \\[-c \\| -t\\] IN.gz \\[OUT\\]")
  message(FATAL_ERROR "--help: ${help}")
endif()
