// Tests of the tls analyser.
#include <gtest/gtest.h>
