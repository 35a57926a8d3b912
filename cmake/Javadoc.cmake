# cmake -DJAVADOC=exe -DSOURCE_DIR=dir -DOUT_DIR=dir -DTITLE=text -P Javadoc.cmake
# Runs javadoc with every doclint check on the packages pakto and
# pakto.packet; fails on an error or a warning.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(
  COMMAND "${JAVADOC}" -quiet -notimestamp --release 17 -encoding UTF-8
          -Xdoclint:all -Xmaxwarns 10000 -Xmaxerrs 10000
          -windowtitle "${TITLE}" -doctitle "${TITLE}"
          -d "${OUT_DIR}" -sourcepath "${SOURCE_DIR}" pakto pakto.packet pakto.message
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
string(REGEX MATCHALL "[^\n]*\\.java:[0-9]+: warning[^\n]*" warnings "${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "javadoc failed:\n${out}")
elseif(warnings)
  list(JOIN warnings "\n" lines)
  message(FATAL_ERROR "doclint warnings:\n${lines}")
endif()
