// Table-driven evaluation cases: one call of a rule with the value, derivatives and first
// report it must give, checked by the parameterised test Rules.Evaluate.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "mathlib/mathnew.h"
#include "tests/mathlib/recording.h"

namespace qlink::mathtest {

inline constexpr double B = 1e299;  // the overflow replacement
inline const double kE = std::exp(1.0);
inline const double kPi = std::acos(-1.0);
inline const double kLn2 = std::log(2.0);
inline const double kLn10 = std::log(10.0);

struct H {
  int i, k;
  double v;
};

struct EvalCase {
  const char* label;
  int n;
  std::vector<double> args;
  int mode;
  double value;
  std::vector<double> grad = {};  // gradient entries 1, 2, ...; empty: not checked
  std::vector<H> hess = {};       // Hessian entries, checked at (i, k) and (k, i)
  int rc = 0;                     // result with a callback that answers like the default one
  const char* message = nullptr;  // first report, or none
};

inline void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.label; }

// Equal within a relative 1e-12; an expected 0 must be met exactly.
inline ::testing::AssertionResult Close(double actual, double expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  if (expected != 0 && std::fabs(actual - expected) <= 1e-12 * std::fabs(expected))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " instead of " << expected;
}

class Rules : public MathFixture, public ::testing::WithParamInterface<EvalCase> {};

// Test names from the case labels: letters and digits kept, comparison and sign characters
// spelled out (so that "x < 1" and "x > 1" stay apart), everything else an underscore.
struct CaseLabel {
  std::string operator()(const ::testing::TestParamInfo<EvalCase>& info) const {
    std::string name;
    for (const char* p = info.param.label; *p != 0; ++p) {
      switch (*p) {
        case '<':
          name += "lt";
          break;
        case '>':
          name += "gt";
          break;
        case '=':
          name += "eq";
          break;
        case '-':
          name += "minus";
          break;
        case '.':
          name += "p";
          break;
        case '^':
          name += "pow";
          break;
        default:
          name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
    }
    return name;
  }
};

}  // namespace qlink::mathtest
