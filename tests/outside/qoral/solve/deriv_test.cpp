// Exact first and second derivatives against central finite differences, for every operation
// of the expression graph, at points away from the domain limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qeval.h"
#include "qproblem.h"

namespace {

// One table row: name becomes the test's suffix through the name generator below, and expr is the
// left-hand side of the single row, written over x1, x2 and x3.
struct DerivCase {
  const char* name;
  const char* expr;
};

class Derivatives : public ::testing::TestWithParam<DerivCase> {};

// x is taken by value so callers can hand over perturbed copies; a failed evaluation is recorded
// as a test failure, and 0 is returned in that case.
double ValueAt(qsolve::Evaluator& ev, const qsolve::Function& f, std::vector<double> x) {
  double v = 0;
  EXPECT_TRUE(ev.Value(f, x.data(), v));
  return v;
}

TEST_P(Derivatives, MatchFiniteDifferences) {
  // The expression becomes the only row, so p.equs[0].f is exactly its function; the objective
  // line is there only to complete the file.
  std::string text = "VARIABLES x1,x2,x3;\nEQUATIONS e1;\ne1: ";
  text += GetParam().expr;
  text += " == 0;\nOBJ: minimize x1;\n";
  qsolve::Problem p;
  qsolve::ParseError err;
  ASSERT_TRUE(qsolve::ParseProblem(text, p, err)) << err.Text();
  const qsolve::Function& f = p.equs[0].f;
  qsolve::Evaluator ev(p);
  // All coordinates are positive and x1 differs from x2 (by -0.6), so log, sqrt, the powers and
  // abs stay smooth within h of x0.
  const std::vector<double> x0 = {0.7, 1.3, 2.1};
  const int n = 3;

  // Gradient against central differences of the value.
  std::vector<double> g(3, 0.0);
  double v = 0;
  ASSERT_TRUE(ev.Gradient(f, x0.data(), 1.0, v, g.data()));
  // The tolerance is relative once |fd| exceeds 1, absolute below that.
  const double h = 1e-6;
  for (int j = 0; j < n; ++j) {
    auto xp = x0, xm = x0;
    xp[static_cast<std::size_t>(j)] += h;
    xm[static_cast<std::size_t>(j)] -= h;
    double fd = (ValueAt(ev, f, xp) - ValueAt(ev, f, xm)) / (2 * h);
    EXPECT_NEAR(g[static_cast<std::size_t>(j)], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << "d/dx" << j + 1;
  }

  // Hessian against central differences of the exact gradient; entries outside the nonlinear
  // variables must be zero.
  const std::size_t m = f.nlVars.size();
  // The Hessian is packed as a lower triangle over positions in nlVars, not over variable indices:
  // for m = 3 it holds 6 entries, and position pair (2, 1) sits at 2*3/2 + 1 = 4.
  std::vector<double> tri(m * (m + 1) / 2, 0.0);
  // Because the weight is 2, each exact entry is halved below before it is compared.
  ASSERT_TRUE(ev.Hessian(f, x0.data(), 2.0, tri.data()));  // weight 2 is applied
  auto grad = [&](std::vector<double> x) {
    std::vector<double> gg(3, 0.0);
    double vv = 0;
    EXPECT_TRUE(ev.Gradient(f, x.data(), 1.0, vv, gg.data()));
    return gg;
  };
  // Every variable pair is checked, linear ones included: a variable absent from nlVars keeps
  // exact at 0, so its finite difference must also vanish.
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b <= a; ++b) {
      auto xp = x0, xm = x0;
      xp[static_cast<std::size_t>(b)] += h;
      xm[static_cast<std::size_t>(b)] -= h;
      double fd = (grad(xp)[static_cast<std::size_t>(a)] - grad(xm)[static_cast<std::size_t>(a)]) / (2 * h);
      double exact = 0.0;
      int pa = -1, pb = -1;
      for (std::size_t k = 0; k < m; ++k) {
        if (f.nlVars[k] == a) pa = static_cast<int>(k);
        if (f.nlVars[k] == b) pb = static_cast<int>(k);
      }
      // Only pairs whose variables both appear in nlVars have a stored entry; the larger position
      // indexes the row of the triangle.
      if (pa >= 0 && pb >= 0) {
        int hi = std::max(pa, pb), lo = std::min(pa, pb);
        exact = tri[static_cast<std::size_t>(hi * (hi + 1) / 2 + lo)] / 2.0;
      }
      EXPECT_NEAR(exact, fd, 1e-5 * std::max(1.0, std::fabs(fd))) << "d2/dx" << a + 1 << "dx" << b + 1;
    }
  }
}

const DerivCase kDerivCases[] = {
    {"Product", "x1*x2*x3"},
    {"Quotient", "x1/x2 - x3/(x1*x2)"},
    {"Negation", "-(x1*x2) + -(x3^3)"},
    {"ConstantPower", "x1^2.5 + x2^-1.5 + x3^3"},
    {"ConstantBase", "2.5^(x1*x2)"},
    {"VariablePower", "x2^x3 + x1^(x2 - x3)"},
    {"Square", "sqr(x1 + x2*x3)"},
    {"Exponential", "exp(x1*x2) - exp(-x3)"},
    {"Logarithms", "log(x1*x2 + x3) + log10(x2^2 + x1)"},
    {"SquareRoot", "sqrt(x1*x2 + x3^2)"},
    {"Absolute", "abs(x1 - x2)*x3"},
    {"MixedWithLinearTerms", "3*x1 - x2 + x1*exp(x3) - 2*x3"},
    {"PowerCalls", "power(x1,4) + rPower(x2,x3) + cvPower(1.7,x1) + vcPower(x3,0.5)"},
};

INSTANTIATE_TEST_SUITE_P(Table, Derivatives, ::testing::ValuesIn(kDerivCases),
                         [](const ::testing::TestParamInfo<DerivCase>& i) { return std::string(i.param.name); });

// log and sqrt of -1 must make Value return false instead of yielding a NaN value.
TEST(Derivatives, DomainErrorsAreReportedNotPropagated) {
  qsolve::Problem p;
  qsolve::ParseError err;
  ASSERT_TRUE(qsolve::ParseProblem("VARIABLES x1;\nEQUATIONS e1;\ne1: log(x1) + sqrt(x1) >= 0;\nOBJ: minimize x1;\n",
                                   p, err));
  qsolve::Evaluator ev(p);
  const double x[] = {-1.0};
  double v = 0;
  EXPECT_FALSE(ev.Value(p.equs[0].f, x, v));
}

}  // namespace
