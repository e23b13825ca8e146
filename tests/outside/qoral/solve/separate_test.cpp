// The separable form of declared-convex rows: which rows are split, what the epigraph, rest and
// tangent rows are (worked out by hand), and that a solve through it proves the optimum and
// reports the problem's own variables and rows only.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qeval.h"
#include "qproblem.h"
#include "qsolve.h"
#include "read_text.h"

namespace {

using qsolve::Problem;

using qsolve_test::Read;

Problem Separate(const Problem& p, qsolve::SeparationStats& stats) {
  qsolve::ObjectiveRow row;
  qsolve::DeclaredConvex(p, nullptr, &row);
  Problem out;
  stats = qsolve::SeparateConvexRows(p, row, qsolve::SeparationLimits{}, out);
  return out;
}

// Integer i1, i2 in [-1, 1], i3 in [0, 50], continuous x4 in [0, 10], x5 the objective.
std::string Model(const std::string& row, const char* classes = "CONVEX_EQUATIONS  e1;\n") {
  return "INTEGER_VARIABLES  i1,i2,i3;\nVARIABLES  x4,x5;\nLOWER_BOUNDS{\ni1: -1;\ni2: -1;\ni3: 0;\nx4: 0;\n}\n"
         "UPPER_BOUNDS{\ni1: 1;\ni2: 1;\ni3: 50;\nx4: 10;\n}\nEQUATIONS  e1,e2;\n" +
         std::string(classes) + "e1: " + row + ";\ne2:    i1 + i2 + i3 + x4 - x5 == 0;\nOBJ: minimize x5;\n";
}

struct SplitCase {
  const char* name;
  std::string text;
  int rows, epigraphs, tangents;
};

std::vector<SplitCase> SplitCases() {
  return {
      {"IntegerSquares", Model("i1^2 - 0.5*i1 + sqr(i2) <= 3"), 1, 2, 6},
      {"ConcaveGreaterEqual", Model("-(i1^2) - 2*i2^2 >= -3"), 1, 2, 6},
      {"ShiftedSquareWithAContinuousTerm", Model("(1 - i1)^2 + 3*(x4 - 2)^4 + exp(x4) <= 30"), 1, 3, 3},
      {"ProductIsNotShownConvex", Model("i1*i2 + i1^2 <= 1"), 0, 0, 0},
      {"DifferenceIsNotConvex", Model("i1^2 - i2^2 <= 1"), 0, 0, 0},
      {"ConvexTermsOfAGreaterEqualRow", Model("i1^2 + i2^2 >= 1"), 0, 0, 0},
      {"OddPower", Model("i1^3 + i2^2 <= 1"), 0, 0, 0},
      {"ContinuousTermsOnly", Model("x4^2 + exp(x4) <= 20"), 0, 0, 0},
      {"IntegerWithManyValues", Model("i3^2 + x4^2 <= 20"), 0, 0, 0},
      {"SingleTerm", Model("i1^2 + i2 <= 1"), 0, 0, 0},
      {"NotDeclaredConvex", Model("i1^2 + i2^2 <= 1", ""), 0, 0, 0},
      {"Equality", Model("i1^2 + i2^2 == 1"), 0, 0, 0},
  };
}

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SeparableForm : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SeparableForm, SplitsOnlyRowsOfConvexTermsWithAnIntegerOne) {
  const SplitCase& c = GetParam();
  const Problem p = Read(c.text);
  qsolve::SeparationStats stats;
  const Problem s = Separate(p, stats);
  EXPECT_EQ(stats.rows, c.rows);
  EXPECT_EQ(stats.epigraphs, c.epigraphs);
  EXPECT_EQ(stats.tangents, c.tangents);
  ASSERT_EQ(s.vars.size(), p.vars.size() + static_cast<std::size_t>(c.epigraphs));
  ASSERT_EQ(s.equs.size(), p.equs.size() + static_cast<std::size_t>(c.epigraphs + c.tangents));
  for (std::size_t j = 0; j < p.vars.size(); ++j) EXPECT_EQ(s.vars[j].name, p.vars[j].name);
  for (std::size_t i = 0; i < p.equs.size(); ++i) EXPECT_EQ(s.equs[i].name, p.equs[i].name);
  EXPECT_EQ(s.equs[0].f.linear, c.rows > 0);

  // With every epigraph variable at its term's value the split row has the original row's
  // value and every epigraph row is 0, at any point.
  qsolve::Evaluator evP(p), evS(s);
  for (const std::vector<double>& x0 : {std::vector<double>{-1, 1, 7, 2.5, 0}, std::vector<double>{1, 0, 3, 0.5, 0}}) {
    std::vector<double> x = x0;
    x.resize(s.vars.size(), 0.0);
    for (int k = 0; k < c.epigraphs; ++k) {
      const qsolve::Equation& epi = s.equs[p.equs.size() + static_cast<std::size_t>(k)];
      const std::size_t t = p.vars.size() + static_cast<std::size_t>(k);
      double h = 0.0;
      ASSERT_TRUE(evS.Value(epi.f, x.data(), h));  // term - t at t = 0
      x[t] = h;
      double zero = 1.0;
      ASSERT_TRUE(evS.Value(epi.f, x.data(), zero));
      EXPECT_NEAR(zero, 0.0, 1e-12);
    }
    double original = 0.0, split = 0.0;
    ASSERT_TRUE(evP.Value(p.equs[0].f, x0.data(), original));
    ASSERT_TRUE(evS.Value(s.equs[0].f, x.data(), split));
    EXPECT_NEAR(split, original, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SeparableForm, ::testing::ValuesIn(SplitCases()),
                         [](const ::testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

TEST(SeparableForm, TangentsAtTheIntegerValuesOfAUnivariateTerm) {
  // The term h(i1) = 2 i1^2 (the linear i1 stays in the row) at -1, 0, 1: values 2, 0, 2 and
  // slopes -4, 0, 4. The tangent at a is h'(a) i1 - t <= h'(a) a - h(a): right-hand sides 2, 0, 2.
  const Problem p = Read(Model("2*i1^2 + i1 + i2^2 <= 2"));
  qsolve::SeparationStats stats;
  const Problem s = Separate(p, stats);
  ASSERT_EQ(stats.tangents, 6);
  const int t = static_cast<int>(p.vars.size());  // the epigraph variable of the i1 term
  const double slopes[] = {-4, 0, 4}, rhs[] = {2, 0, 2};
  for (std::size_t k = 0; k < 3; ++k) {
    const qsolve::Equation& cut = s.equs[p.equs.size() + 2 + k];
    EXPECT_EQ(cut.rel, qsolve::Rel::Le);
    EXPECT_NEAR(cut.rhs, rhs[k], 1e-12) << k;
    ASSERT_TRUE(cut.f.linear);
    ASSERT_EQ(cut.f.linVars, (std::vector<int>{0, t}));
    EXPECT_NEAR(cut.f.linCoefs[0], slopes[k], 1e-12) << k;
    EXPECT_NEAR(cut.f.linCoefs[1], -1.0, 1e-12) << k;
  }
  // The rest of the row: i1 + t + t', the two terms replaced by their epigraph variables.
  ASSERT_TRUE(s.equs[0].f.linear);
  EXPECT_EQ(s.equs[0].f.linVars, (std::vector<int>{0, t, t + 1}));
  EXPECT_EQ(s.equs[0].f.linCoefs, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(s.equs[0].rel, qsolve::Rel::Le);
}

TEST(SeparableForm, ObjectiveRowIsRelaxedAndSplit) {
  // The objective row i1^2 + i2^2 - x5 == 0 of "minimize x5" becomes i1^2 + i2^2 - x5 <= 0.
  const Problem p = Read(
      "INTEGER_VARIABLES  i1,i2;\nVARIABLES  x3;\nLOWER_BOUNDS{\ni1: -1;\ni2: -1;\n}\nUPPER_BOUNDS{\ni1: 1;\ni2: 1;\n}\n"
      "EQUATIONS  e1;\nCONVEX_EQUATIONS  e1;\ne1: i1^2 + (i2 - 1)^2 - x3 == 0;\nOBJ: minimize x3;\n");
  qsolve::SeparationStats stats;
  const Problem s = Separate(p, stats);
  EXPECT_EQ(stats.rows, 1);
  EXPECT_EQ(s.equs[0].rel, qsolve::Rel::Le);
  std::string why;
  EXPECT_TRUE(qsolve::DeclaredConvex(s, &why)) << why;
}

// A ball of integer points: sum_i (x_i^2 - c x_i) <= r, x_i in {-1, 0, 1}, maximise sum_i x_i.
// x_i = 1 costs 1 - c, x_i = -1 costs 1 + c, 0 nothing: with c = 0.9 and r = 0.25 two ones fit
// (objective 2); with r = 0 none does (objective 0).
std::string Ball(const char* radius) {
  std::string text = "OPTIONS{\noptcr: 1e-9;\nResLim: 30;\n}\nINTEGER_VARIABLES  i1,i2,i3,i4,i5,i6;\nVARIABLES  x7;\n";
  text += "LOWER_BOUNDS{\ni1: -1;\ni2: -1;\ni3: -1;\ni4: -1;\ni5: -1;\ni6: -1;\n}\n";
  text += "UPPER_BOUNDS{\ni1: 1;\ni2: 1;\ni3: 1;\ni4: 1;\ni5: 1;\ni6: 1;\n}\n";
  text += "EQUATIONS  e1,e2;\nCONVEX_EQUATIONS  e1;\ne1: ";
  for (const char* i : {"i1", "i2", "i3", "i4", "i5", "i6"}) {
    if (i[1] != '1') text += " + ";
    text.append(i).append("^2 - 0.9*").append(i);
  }
  text.append(" <= ").append(radius).append(";\ne2: i1 + i2 + i3 + i4 + i5 + i6 - x7 == 0;\nOBJ: maximize x7;\n");
  return text;
}

struct BallCase {
  const char* name;
  const char* radius;
  double optimum;
};

void PrintTo(const BallCase& c, std::ostream* os) { *os << c.name; }

class SeparableBall : public ::testing::TestWithParam<BallCase> {};

TEST_P(SeparableBall, OuterApproximationProvesTheOptimum) {
  const BallCase& c = GetParam();
  const Problem p = Read(Ball(c.radius));
  qsolve::Settings settings = qsolve::ReadSettings(p);
  settings.convexBranchAndBoundShare = 0.0;  // outer approximation alone
  const qsolve::Outcome o = qsolve::Solve(p, settings);
  EXPECT_EQ(o.solver, "Bonmin B-OA");
  ASSERT_EQ(o.modelstatus, qsolve::kModelOptimal);
  ASSERT_FALSE(o.solutions.empty());
  EXPECT_NEAR(o.solutions[0].obj, c.optimum, 1e-9);
  EXPECT_NEAR(o.bound, c.optimum, 1e-9);
  // Only the problem's own variables and rows reach the results.
  for (const qsolve::Point& pt : o.solutions) EXPECT_EQ(pt.x.size(), p.vars.size());
  if (o.hasDuals) {
    EXPECT_EQ(o.varDual.size(), p.vars.size());
    EXPECT_EQ(o.equDual.size(), p.equs.size());
  }
  bool noted = false;
  for (const std::string& n : o.notes) noted = noted || n.rfind("Separable form: 1 rows split into 6 terms", 0) == 0;
  EXPECT_TRUE(noted);
}

const BallCase kBalls[] = {
    {"TwoOnesFit", "0.25", 2.0},
    // The optimum's objective is 0, which outer approximation must get through.
    {"NothingFits", "0", 0.0},
};

INSTANTIATE_TEST_SUITE_P(Radius, SeparableBall, ::testing::ValuesIn(kBalls),
                         [](const ::testing::TestParamInfo<BallCase>& i) { return std::string(i.param.name); });

}  // namespace
