# cmake -DJAVADOC=exe -DSOURCE_DIR=dir -DOUT_DIR=dir -DTITLE=text
#       [-DUNFINISHED=a.java,b.java] -P Javadoc.cmake
# Runs javadoc with every doclint check on the packages pakto and
# pakto.packet; fails on an error, or on a warning in a source other than
# those named in UNFINISHED.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(
  COMMAND "${JAVADOC}" -quiet -notimestamp --release 17 -encoding UTF-8
          -Xdoclint:all -Xmaxwarns 10000 -Xmaxerrs 10000
          -windowtitle "${TITLE}" -doctitle "${TITLE}"
          -d "${OUT_DIR}" -sourcepath "${SOURCE_DIR}" pakto pakto.packet
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
string(REPLACE "," ";" unfinished "${UNFINISHED}")
string(REGEX MATCHALL "[^\n]*\\.java:[0-9]+: warning[^\n]*" warnings "${out}")
set(fatal "")
foreach(line IN LISTS warnings)
  string(REGEX REPLACE "^([^:]*)\\.java:.*" "\\1.java" file "${line}")
  get_filename_component(name "${file}" NAME)
  if(NOT name IN_LIST unfinished)
    string(APPEND fatal "${line}\n")
  endif()
endforeach()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "javadoc failed:\n${out}")
elseif(fatal)
  message(FATAL_ERROR "doclint warnings:\n${fatal}")
elseif(warnings)
  list(LENGTH warnings count)
  message(STATUS "javadoc: ${count} doclint warnings, all in ${UNFINISHED}")
endif()
