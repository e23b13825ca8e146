// Reads a problem file's text for the stand-in's tests; a parse error fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qproblem.h"

namespace qsolve_test {

inline qsolve::Problem Read(const std::string& text) {
  qsolve::Problem p;
  qsolve::ParseError err;
  EXPECT_TRUE(qsolve::ParseProblem(text, p, err)) << err.Text();
  return p;
}

}  // namespace qsolve_test
