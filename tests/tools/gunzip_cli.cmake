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
run(2 "gunzip: ${d}/in: unknown suffix -- ignored\n" ${d}/in)
run(0 "" --help)
file(READ ${d}/stdout help)
if(NOT help MATCHES "^usage: gunzip \\[-cfklntv\\] \\[FILE.gz...\\]")
  message(FATAL_ERROR "--help: ${help}")
endif()

# An existing output is kept without -f (a warning), replaced with it.
file(WRITE ${d}/kept "old")
run(2 "gunzip: ${d}/kept already exists; not overwritten\n" ${d}/in.gz ${d}/kept)
file(READ ${d}/kept kept)
if(NOT kept STREQUAL "old")
  message(FATAL_ERROR "an existing output was overwritten without -f")
endif()
run(0 "" -f ${d}/in.gz ${d}/kept)
same(${d}/in ${d}/kept)

# Several files, each to its own output; -v names them; -k is accepted and
# every input stays.
file(COPY_FILE ${d}/in.gz ${d}/one.gz)
file(COPY_FILE ${d}/second.gz ${d}/other.gz)
execute_process(COMMAND ${GUNZIP} -kv ${d}/one.gz ${d}/other.gz RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err MATCHES "^${d}/one.gz:\t [ 0-9][0-9].[0-9]% -- created ${d}/one\n${d}/other.gz:\t -?[0-9].[0-9]% -- created ${d}/other\n$")
  message(FATAL_ERROR "-kv: exit ${rc}, '${err}'")
endif()
same(${d}/in ${d}/one)
same(${d}/second ${d}/other)
foreach(f one.gz other.gz)
  if(NOT EXISTS ${d}/${f})
    message(FATAL_ERROR "${f} was removed")
  endif()
endforeach()
run(0 "${d}/one.gz:\t OK\n${d}/other.gz:\t OK\n" -tv ${d}/one.gz ${d}/other.gz)

# -l: the file's size, the trailer's, the ratio and the output name.
file(SIZE ${d}/one.gz packed)
file(SIZE ${d}/in unpacked)
run(0 "" -l ${d}/one.gz ${d}/other.gz)
file(READ ${d}/stdout listing)
string(REGEX MATCH "^ +compressed +uncompressed +ratio uncompressed_name\n +${packed} +${unpacked} +[0-9][0-9].[0-9]% ${d}/one\n.*\\(totals\\)\n$" listed "${listing}")
if(NOT listed)
  message(FATAL_ERROR "-l: ${listing}")
endif()

# -c on damaged input writes what was decoded before the damage: here the
# whole text, whose CRC is then found wrong. A file output appears only
# when complete, and no new file is left beside it.
run(1 "gunzip: ${d}/bad.gz: crc error\n" -c ${d}/bad.gz)
same(${d}/in ${d}/stdout)
file(GLOB leftovers ${d}/.*.new*)
if(leftovers)
  message(FATAL_ERROR "failed runs left ${leftovers}")
endif()

# A device is written in place and never removed; a link as output stays a
# link, to the new bytes.
run(1 "gunzip: /dev/full: No space left on device\n" -f ${d}/in.gz /dev/full)
if(NOT EXISTS /dev/full OR IS_DIRECTORY /dev/full)
  message(FATAL_ERROR "/dev/full is gone")
endif()
file(WRITE ${d}/link_target "old")
file(CREATE_LINK link_target ${d}/link SYMBOLIC)
run(0 "" -f ${d}/in.gz ${d}/link)
if(NOT IS_SYMLINK ${d}/link)
  message(FATAL_ERROR "the link given as output was replaced")
endif()
same(${d}/in ${d}/link_target)

# A large output streams through the window: the peak resident size stays
# far below the output's 300 MB.
execute_process(COMMAND sh -c "head -c 300000000 /dev/zero | gzip -1 > '${d}/zeros.gz'" RESULT_VARIABLE rc)
execute_process(COMMAND python3 -c "import resource, subprocess, sys
r = subprocess.run([sys.argv[1], '-t', sys.argv[2]])
print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)" ${GUNZIP} ${d}/zeros.gz
  OUTPUT_VARIABLE peak OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE " " ";" peak "${peak}")
list(GET peak 0 peak_rc)
list(GET peak 1 peak_mb)
if(NOT peak_rc EQUAL 0 OR peak_mb GREATER 64)
  message(FATAL_ERROR "unpacking 300 MB: exit ${peak_rc}, peak resident ${peak_mb} MB")
endif()
