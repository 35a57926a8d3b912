// Tests of the http analyser.
#include <gtest/gtest.h>
