# Whether the tests and benchmarks are built (BUILD_TESTING). Unless it is
# given (-DBUILD_TESTING=ON or OFF), it is ON when what they build against
# is installed, as `./kit deps --test` installs it, and OFF otherwise, with
# one line naming what is missing. Decided on the first configure and kept.

# The JUnit 5 console launcher of Debian's junit5 package, which the Java
# suites compile against and run with.
set(KIT_JUNIT_CONSOLE /usr/share/java/junit-platform-console-standalone.jar)

if(NOT DEFINED BUILD_TESTING)
  set(kit_missing)
  # kit_needs(FOUND WHAT): WHAT is missing unless FOUND is true.
  macro(kit_needs found what)
    if(NOT ${found})
      list(APPEND kit_missing "${what}")
    endif()
  endmacro()
  find_package(GTest QUIET)
  kit_needs(GTest_FOUND "GoogleTest (libgtest-dev)")
  find_package(ZLIB QUIET)
  kit_needs(ZLIB_FOUND "zlib (zlib1g-dev)")
  find_library(TURBOJPEG_LIBRARY turbojpeg)
  kit_needs(TURBOJPEG_LIBRARY "libturbojpeg (libturbojpeg0-dev)")
  find_library(BOOTWRAP_LIBDEFLATE deflate)
  kit_needs(BOOTWRAP_LIBDEFLATE "libdeflate (libdeflate-dev)")
  find_path(KIT_STB_INCLUDE_DIR stb/stb_image.h)
  kit_needs(KIT_STB_INCLUDE_DIR "stb_image (libstb-dev)")
  if(EXISTS ${KIT_JUNIT_CONSOLE})
    set(kit_junit ON)
  endif()
  kit_needs(kit_junit "JUnit 5 (junit5)")
  if(kit_missing)
    list(JOIN kit_missing ", " kit_missing)
    message(STATUS "Tests and benchmarks off: missing ${kit_missing} (./kit deps --test installs them)")
    option(BUILD_TESTING "Build the tests and benchmarks" OFF)
  else()
    option(BUILD_TESTING "Build the tests and benchmarks" ON)
  endif()
endif()
include(CTest)
