# Whether the tests and benchmarks are built (BUILD_TESTING). Unless it is
# given (-DBUILD_TESTING=ON or OFF), it is ON when what they build against
# is installed, as `./kit deps --test` installs it, and OFF otherwise, with
# one line naming what is missing. Decided on the first configure and kept.

# The JUnit 5 console launcher of Debian's junit5 package, which the Java
# suites compile against and run with.
set(KIT_JUNIT_CONSOLE /usr/share/java/junit-platform-console-standalone.jar)

if(NOT DEFINED BUILD_TESTING)
  set(kit_missing)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND kit_missing "GoogleTest (libgtest-dev)")
  endif()
  find_package(ZLIB QUIET)
  if(NOT ZLIB_FOUND)
    list(APPEND kit_missing "zlib (zlib1g-dev)")
  endif()
  find_library(TURBOJPEG_LIBRARY turbojpeg)
  if(NOT TURBOJPEG_LIBRARY)
    list(APPEND kit_missing "libturbojpeg (libturbojpeg0-dev)")
  endif()
  find_library(BOOTWRAP_LIBDEFLATE deflate)
  if(NOT BOOTWRAP_LIBDEFLATE)
    list(APPEND kit_missing "libdeflate (libdeflate-dev)")
  endif()
  find_path(KIT_STB_INCLUDE_DIR stb/stb_image.h)
  if(NOT KIT_STB_INCLUDE_DIR)
    list(APPEND kit_missing "stb_image (libstb-dev)")
  endif()
  if(NOT EXISTS ${KIT_JUNIT_CONSOLE})
    list(APPEND kit_missing "JUnit 5 (junit5)")
  endif()
  if(kit_missing)
    list(JOIN kit_missing ", " kit_missing)
    message(STATUS "Tests and benchmarks off: missing ${kit_missing} (./kit deps --test installs them)")
    option(BUILD_TESTING "Build the tests and benchmarks" OFF)
  else()
    option(BUILD_TESTING "Build the tests and benchmarks" ON)
  endif()
endif()
include(CTest)
