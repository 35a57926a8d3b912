// Tests of the dns analyser.
#include <gtest/gtest.h>
