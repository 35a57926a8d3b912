# One libFuzzer set-up for the decoders' fuzz targets: each target is its
# harness over the decoder compiled again under ASan and UBSan.
#
# -fno-sanitize-recover=all: every report of every sanitizer enabled ends
# the run, so that libFuzzer counts it as a crash and keeps the input;
# a sanitizer that recovers would print and carry on, and the fuzzer would
# find nothing (=undefined stops only the checks of that one group).
#
# The sanitizer and libFuzzer runtimes come with libclang-rt-14-dev, which
# clang only recommends: without them the fuzz tests report themselves
# skipped.
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer,address,undefined)
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }
]] KIT_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)

set(KIT_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# kit_fuzz_target(NAME HARNESS file SOURCES decoder-sources... LIKE host-library
#                 [LIBRARIES libraries...])
# builds NAME from the harness and the decoder's SOURCES under the
# sanitizers, with the include directories and definitions that LIKE, the
# decoder's plain host build, gives its users. Nothing without libFuzzer.
function(kit_fuzz_target name)
  cmake_parse_arguments(F "" "HARNESS;LIKE" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT KIT_HAVE_LIBFUZZER)
    return()
  endif()
  add_library(${name}_decoder STATIC ${F_SOURCES})
  target_include_directories(${name}_decoder PUBLIC $<TARGET_PROPERTY:${F_LIKE},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name}_decoder PUBLIC $<TARGET_PROPERTY:${F_LIKE},INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(${name}_decoder PRIVATE ${KIT_FUZZ_FLAGS})
  add_executable(${name} ${F_HARNESS})
  target_compile_options(${name} PRIVATE ${KIT_FUZZ_FLAGS})
  target_link_libraries(${name} PRIVATE ${name}_decoder ${F_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

# kit_fuzz_test(NAME COMMAND ...): add_test for a fuzz target, or a test
# that reports itself skipped when there is no libFuzzer.
function(kit_fuzz_test name)
  if(KIT_HAVE_LIBFUZZER)
    add_test(NAME ${name} ${ARGN})
  else()
    add_test(NAME ${name} COMMAND sh -c "echo 'skipped: clang has no libFuzzer/sanitizer runtime (install libclang-rt-14-dev)'; exit 77")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()
