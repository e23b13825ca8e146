// Solves of small hand-written problem files, with results worked out by hand: LP duals and
// their sign, MILP, infeasibility with an IIS, an unbounded ray, convex and nonconvex NLPs and
// MINLPs, the time limit, and the result files of a whole run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "qentry.h"
#include "qproblem.h"
#include "qsolve.h"
#include "read_text.h"

namespace {

using qsolve::Outcome;
using qsolve::Problem;

using qsolve_test::Read;

Outcome SolveText(const std::string& text) {
  Problem p = Read(text);
  return qsolve::Solve(p, qsolve::ReadSettings(p));
}

// min 3 x1 + 2 x2 (through x3) s.t. x1 + x2 >= 2, x1 - x2 <= 1, x >= 0: x = (0, 2), objective 4.
// Raising the rhs of e1 by one costs 2; raising e3's rhs lowers x3 by one; x1's reduced cost is
// 3 - 2 = 1.
const char* const kLp =
    "VARIABLES  x1,x2,x3;\nPOSITIVE_VARIABLES  x1,x2;\nEQUATIONS  e1,e2,e3;\n"
    "e1:    x1 + x2 >= 2;\ne2:    x1 - x2 <= 1;\ne3:    3*x1 + 2*x2 - x3 == 0;\n";

TEST(LinearSolve, OptimalWithDualsAsObjectiveChangePerUnitOfRhs) {
  Outcome o = SolveText(std::string(kLp) + "OBJ: minimize x3;\n");
  ASSERT_EQ(o.modelstatus, qsolve::kModelOptimal);
  EXPECT_EQ(o.qorstatus, qsolve::kQorNormal);
  EXPECT_EQ(o.solver, "Clp");
  ASSERT_EQ(o.solutions.size(), 1u);
  EXPECT_NEAR(o.solutions[0].obj, 4.0, 1e-9);
  EXPECT_NEAR(o.bound, 4.0, 1e-9);
  EXPECT_NEAR(o.solutions[0].x[1], 2.0, 1e-9);
  ASSERT_TRUE(o.hasDuals);
  EXPECT_NEAR(o.equDual[0], 2.0, 1e-9);
  EXPECT_NEAR(o.equDual[1], 0.0, 1e-9);
  EXPECT_NEAR(o.equDual[2], -1.0, 1e-9);
  EXPECT_NEAR(o.varDual[0], 1.0, 1e-9);
  EXPECT_NEAR(o.varDual[1], 0.0, 1e-9);
}

TEST(LinearSolve, MaximisingKeepsTheConvention) {
  // max -x3 has the optimum -4; raising e1's rhs lowers it by 2.
  Outcome o = SolveText(std::string(kLp) + "OBJ: maximize -x3;\n");
  ASSERT_EQ(o.modelstatus, qsolve::kModelOptimal);
  EXPECT_NEAR(o.solutions[0].obj, -4.0, 1e-9);
  EXPECT_NEAR(o.equDual[0], -2.0, 1e-9);
  EXPECT_NEAR(o.equDual[2], 1.0, 1e-9);
  EXPECT_NEAR(o.varDual[0], -1.0, 1e-9);
}

TEST(LinearSolve, IntegerModelThroughBranchAndBound) {
  // max 5 b1 + 4 b2 + 3 b3 + i4 s.t. 2 b1 + 3 b2 + b3 + 2 i4 <= 5, i4 in 0..3:
  // b1 + b3 (weight 3, value 8) plus i4 = 1 (weight 2, value 1) gives 9; b1 + b2 (weight 5)
  // gives 9 too, b2 + b3 + i4 = 8; the optimum is 9.
  Outcome o = SolveText(
      "BINARY_VARIABLES  b1,b2,b3;\nINTEGER_VARIABLES  i4;\nLOWER_BOUNDS{\ni4: 0;\n}\nUPPER_BOUNDS{\ni4: 3;\n}\n"
      "EQUATIONS  e1;\ne1:    2*b1 + 3*b2 + b3 + 2*i4 <= 5;\nOBJ: maximize 5*b1 + 4*b2 + 3*b3 + i4;\n");
  ASSERT_EQ(o.modelstatus, qsolve::kModelOptimal);
  EXPECT_EQ(o.solver, "Cbc");
  EXPECT_NEAR(o.solutions[0].obj, 9.0, 1e-9);
  EXPECT_NEAR(o.bound, 9.0, 1e-6);
  for (double v : o.solutions[0].x) EXPECT_NEAR(v, std::round(v), 1e-9);
}

TEST(LinearSolve, InfeasibleWithIisFromTheDeletionFilter) {
  // x1 + x2 >= 5 cannot hold with the row x1 <= 1 and the bound x2 <= 2; e3 and x3 play no part.
  Outcome o = SolveText(
      "OPTIONS{\nCompIIS: 1;\n}\nVARIABLES  x1,x2,x3;\nPOSITIVE_VARIABLES  x1,x2,x3;\nUPPER_BOUNDS{\nx2: 2;\nx3: 4;\n}\n"
      "EQUATIONS  e1,e2,e3;\ne1:    x1 + x2 >= 5;\ne2:    x1 <= 1;\ne3:    x3 + x1 >= 0.5;\n"
      "OBJ: minimize x3;\n");
  ASSERT_EQ(o.modelstatus, qsolve::kModelInfeasible);
  ASSERT_TRUE(o.hasIis);
  ASSERT_EQ(o.iisEqus.size(), 2u);
  EXPECT_EQ(o.iisEqus[0].index, 0);
  EXPECT_EQ(o.iisEqus[0].kind, 1);  // lower side of e1
  EXPECT_EQ(o.iisEqus[1].index, 1);
  EXPECT_EQ(o.iisEqus[1].kind, 2);  // upper side of e2
  ASSERT_EQ(o.iisVars.size(), 1u);
  EXPECT_EQ(o.iisVars[0].index, 1);
  EXPECT_EQ(o.iisVars[0].kind, 2);
}

TEST(LinearSolve, NoIisUnlessAsked) {
  Outcome o = SolveText("VARIABLES  x1;\nEQUATIONS  e1,e2;\ne1:    x1 >= 2;\ne2:    x1 <= 1;\nOBJ: minimize x1;\n");
  EXPECT_EQ(o.modelstatus, qsolve::kModelInfeasible);
  EXPECT_FALSE(o.hasIis);
}

TEST(LinearSolve, UnboundedWithRay) {
  // min -x1 - x2 s.t. x1 - x2 <= 1, x >= 0: unbounded along directions with both parts >= 0.
  Outcome o = SolveText("VARIABLES  x1,x2;\nPOSITIVE_VARIABLES  x1,x2;\nEQUATIONS  e1;\ne1:    x1 - x2 <= 1;\n"
                  "OBJ: minimize -x1 - x2;\n");
  ASSERT_EQ(o.modelstatus, qsolve::kModelUnbounded);
  ASSERT_EQ(o.ray.size(), 2u);
  EXPECT_GE(o.ray[0], 0.0);
  EXPECT_GE(o.ray[1], 0.0);
  EXPECT_GT(o.ray[0] + o.ray[1], 0.0);
  EXPECT_LE(o.ray[0] - o.ray[1], 1e-9);  // keeps e1
}

// min x3 with x3 = (x1 - 1)^2 + (x2 - 2)^2 on the unit disc: the nearest point of the disc to
// (1, 2) is (1, 2)/sqrt 5, the objective (sqrt 5 - 1)^2.
const char* const kDisc =
    "VARIABLES  x1,x2,x3;\nEQUATIONS  e1,e2;\n%CLASS%"
    "e1:    sqr(x1 - 1) + sqr(x2 - 2) - x3 == 0;\ne2:    x1^2 + x2^2 <= 1;\nOBJ: minimize x3;\n";

std::string Disc(const std::string& classes) {
  std::string s = kDisc;
  s.replace(s.find("%CLASS%"), 7, classes);
  return s;
}

TEST(NonlinearSolve, DeclaredConvexIsProvenOptimalWithDuals) {
  Outcome o = SolveText(Disc("CONVEX_EQUATIONS  e1,e2;\n"));
  ASSERT_EQ(o.modelstatus, qsolve::kModelOptimal);
  EXPECT_EQ(o.solver, "Ipopt");
  const double opt = std::pow(std::sqrt(5.0) - 1.0, 2);
  EXPECT_NEAR(o.solutions[0].obj, opt, 1e-7);
  EXPECT_NEAR(o.bound, o.solutions[0].obj, 1e-12);
  ASSERT_TRUE(o.hasDuals);
  // Objective as a function of the disc's radius r: (sqrt5 - r)^2, so d/d(r^2) at r = 1 is
  // -(sqrt5 - 1): the same sign rule as the LP's duals.
  EXPECT_NEAR(o.equDual[1], -(std::sqrt(5.0) - 1.0), 1e-5);
  EXPECT_NEAR(o.equDual[0], -1.0, 1e-6);
}

TEST(NonlinearSolve, UndeclaredRowsGiveAFeasiblePointWithoutBound) {
  Outcome o = SolveText(Disc("CONVEX_EQUATIONS  e1;\n"));
  ASSERT_EQ(o.modelstatus, qsolve::kModelFeasible);
  EXPECT_NEAR(o.solutions[0].obj, std::pow(std::sqrt(5.0) - 1.0, 2), 1e-6);
  EXPECT_TRUE(std::isinf(o.bound) && o.bound < 0);
}

struct ConvexCase {
  const char* name;
  const char* text;
  bool convex;
  int objectiveRow;  // equality read as the objective's definition, -1 none
  qsolve::Rel relaxedTo;
};

void PrintTo(const ConvexCase& c, std::ostream* os) { *os << c.name; }

class ConvexReading : public ::testing::TestWithParam<ConvexCase> {};

TEST_P(ConvexReading, OnlyTheObjectiveRowMayBeAnEquality) {
  Problem p = Read(GetParam().text);
  std::string why;
  qsolve::ObjectiveRow row;
  EXPECT_EQ(qsolve::DeclaredConvex(p, &why, &row), GetParam().convex) << why;
  EXPECT_EQ(row.index, GetParam().objectiveRow);
  if (row.index >= 0) {
    EXPECT_EQ(row.rel, GetParam().relaxedTo);
  }
}

using qsolve::Rel;
const ConvexCase kConvexCases[] = {
    // x2 = exp(x1) minimised: x2 >= exp(x1), i.e. exp(x1) - x2 <= 0.
    {"ObjectiveRowDeclared",
     "VARIABLES x1,x2;\nEQUATIONS e1;\nCONVEX_EQUATIONS e1;\ne1: exp(x1) - x2 == 0;\nOBJ: minimize x2;\n", true, 0,
     Rel::Le},
    // The same with the objective variable's sign turned: -exp(x1) + x2 >= 0.
    {"ObjectiveRowWithPositiveCoefficient",
     "VARIABLES x1,x2;\nEQUATIONS e1;\nCONVEX_EQUATIONS e1;\ne1: -exp(x1) + x2 == 0;\nOBJ: minimize x2;\n", true, 0,
     Rel::Ge},
    // x2 = log(x1) maximised: x2 <= log(x1), i.e. log(x1) - x2 >= 0.
    {"ObjectiveRowWhenMaximising",
     "VARIABLES x1,x2;\nEQUATIONS e1;\nCONVEX_EQUATIONS e1;\ne1: log(x1) - x2 == 0;\nOBJ: maximize x2;\n", true, 0,
     Rel::Ge},
    {"ObjectiveRowUndeclared", "VARIABLES x1,x2;\nEQUATIONS e1;\ne1: exp(x1) - x2 == 0;\nOBJ: minimize x2;\n", false,
     -1, Rel::Eq},
    {"OtherEqualityDeclared",
     "VARIABLES x1,x2,x3;\nEQUATIONS e1,e2;\nCONVEX_EQUATIONS e1,e2;\ne1: exp(x1) - x2 == 0;\n"
     "e2: sqr(x1) - x3 == 1;\nOBJ: minimize x2;\n",
     false, -1, Rel::Eq},
    {"ObjectiveVariableBoundedBelow",
     "VARIABLES x1,x2;\nLOWER_BOUNDS{\nx2: 3;\n}\nEQUATIONS e1;\nCONVEX_EQUATIONS e1;\ne1: exp(x1) - x2 == 0;\n"
     "OBJ: minimize x2;\n",
     false, -1, Rel::Eq},
    {"ObjectiveVariableUsedElsewhere",
     "VARIABLES x1,x2;\nEQUATIONS e1,e2;\nCONVEX_EQUATIONS e1;\ne1: exp(x1) - x2 == 0;\ne2: x1 + x2 <= 4;\n"
     "OBJ: minimize x2;\n",
     false, -1, Rel::Eq},
    {"NonlinearObjectiveExpression", "VARIABLES x1;\nOBJ: minimize exp(x1);\n", false, -1, Rel::Eq},
    {"MaximiseNeedsFreeUpperSide",
     "VARIABLES x1,x2;\nUPPER_BOUNDS{\nx2: 3;\n}\nEQUATIONS e1;\nCONVEX_EQUATIONS e1;\ne1: log(x1) - x2 == 0;\n"
     "OBJ: maximize x2;\n",
     false, -1, Rel::Eq},
    {"LinearEqualitiesAreFine",
     "VARIABLES x1,x2;\nEQUATIONS e1,e2;\nCONVEX_EQUATIONS e2;\ne1: x1 + x2 == 1;\ne2: sqr(x1) <= 4;\n"
     "OBJ: minimize x2;\n",
     true, -1, Rel::Eq},
    {"RelaxationOnlyRowIsLeftOut",
     "VARIABLES x1,x2;\nEQUATIONS e1,e2;\nRELAXATION_ONLY_EQUATIONS e2;\nCONVEX_EQUATIONS e1;\n"
     "e1: sqr(x1) <= 4;\ne2: x1*x2 == 1;\nOBJ: minimize x2;\n",
     true, -1, Rel::Eq},
};

INSTANTIATE_TEST_SUITE_P(Table, ConvexReading, ::testing::ValuesIn(kConvexCases),
                         [](const ::testing::TestParamInfo<ConvexCase>& i) { return std::string(i.param.name); });

// min x5 = (x4 - 2.5)^2 + (i3 - 2.6)^2 + 3 b1 + 2 b2 with x4^2 <= 4 + 10 b1, b1 + b2 >= 1:
// b2 = 1, i3 = 3, x4 = 2: 0.25 + 0.16 + 2 = 2.41. With the integers fixed there, x4 = sqrt(4 + d)
// for a right-hand side 4 + d of e2, so the objective changes by (x4 - 2.5) / x4 = -0.25 per
// unit of d; a unit more on e1's right-hand side lowers x5 by one; i3 costs 2 (i3 - 2.6) = 0.8
// per unit. Maximising -x5 (x5 entering e1 with the opposite sign) turns every sign.
const char* const kMinlp =
    "%OPTIONS%BINARY_VARIABLES  b1,b2;\nINTEGER_VARIABLES  i3;\nVARIABLES  x4,x5;\n"
    "LOWER_BOUNDS{\ni3: 0;\n}\nUPPER_BOUNDS{\ni3: 5;\nx4: 10;\n}\nEQUATIONS  e1,e2,e3;\n%CLASS%"
    "e1:    sqr(x4 - 2.5) + sqr(i3 - 2.6) + 3*b1 + 2*b2 %OBJ%;\n"
    "e2:    x4^2 - 10*b1 <= 4;\ne3:    b1 + b2 >= 1;\n";

std::string MinlpText(const char* options, const char* classes, bool maximize) {
  std::string text = kMinlp;
  text.replace(text.find("%OPTIONS%"), 9, options);
  text.replace(text.find("%CLASS%"), 7, classes);
  text.replace(text.find("%OBJ%"), 5, maximize ? "+ x5 == 0;\nOBJ: maximize x5" : "- x5 == 0;\nOBJ: minimize x5");
  return text;
}

struct MinlpCase {
  const char* name;
  const char* options;
  const char* classes;
  bool maximize;
  double branchAndBoundShare;  // of a convex model's time before outer approximation
  const char* solver;
  int modelstatus;
};

void PrintTo(const MinlpCase& c, std::ostream* os) { *os << c.name; }

class DiscreteNonlinearSolve : public ::testing::TestWithParam<MinlpCase> {};

TEST_P(DiscreteNonlinearSolve, ProvesOnlyDeclaredConvexModelsAndGivesTheFixedProblemsDuals) {
  const MinlpCase& c = GetParam();
  Problem p = Read(MinlpText(c.options, c.classes, c.maximize));
  qsolve::Settings settings = qsolve::ReadSettings(p);
  settings.convexBranchAndBoundShare = c.branchAndBoundShare;
  Outcome o = qsolve::Solve(p, settings);
  const double sign = c.maximize ? -1.0 : 1.0;
  ASSERT_EQ(o.modelstatus, c.modelstatus);
  EXPECT_EQ(o.solver, c.solver);
  ASSERT_FALSE(o.solutions.empty());
  EXPECT_NEAR(o.solutions[0].obj, sign * 2.41, 1e-6);
  EXPECT_NEAR(o.solutions[0].x[1], 1.0, 1e-9);
  EXPECT_NEAR(o.solutions[0].x[2], 3.0, 1e-9);
  EXPECT_NEAR(o.solutions[0].x[3], 2.0, 1e-6);
  EXPECT_EQ(o.bound, c.modelstatus == qsolve::kModelOptimal ? o.solutions[0].obj : sign * -qsolve::kInf);
  ASSERT_TRUE(o.hasDuals);
  EXPECT_NEAR(o.equDual[0], -sign, 1e-6);
  EXPECT_NEAR(o.equDual[1], -sign * 0.25, 1e-6);
  EXPECT_NEAR(o.varDual[2], sign * 0.8, 1e-6);
  EXPECT_NEAR(o.varDual[3], 0.0, 1e-6);
}

const char* const kConvex = "CONVEX_EQUATIONS  e1,e2;\n";
const MinlpCase kMinlpCases[] = {
    // The short first run of branch and bound proves this small model.
    {"DeclaredConvex", "", kConvex, false, 0.25, "Bonmin B-BB", qsolve::kModelOptimal},
    // Outer approximation linearises the objective row relaxed to the side its sense allows.
    {"DeclaredConvexByOuterApproximation", "", kConvex, false, 0.0, "Bonmin B-OA", qsolve::kModelOptimal},
    {"DeclaredConvexMaximisedByOuterApproximation", "", kConvex, true, 0.0, "Bonmin B-OA", qsolve::kModelOptimal},
    // Outer approximation's nodes are not those the limit counts.
    {"NodeLimitKeepsBranchAndBound", "OPTIONS{\nNodeLim: 1000;\n}\n", kConvex, false, 0.0, "Bonmin B-BB",
     qsolve::kModelOptimal},
    {"NotDeclaredConvex", "", "", false, 0.0, "Bonmin B-BB", qsolve::kModelFeasible},
    {"ObjectiveRowOnlyDeclared", "", "CONVEX_EQUATIONS  e1;\n", true, 0.0, "Bonmin B-BB", qsolve::kModelFeasible},
};

INSTANTIATE_TEST_SUITE_P(Table, DiscreteNonlinearSolve, ::testing::ValuesIn(kMinlpCases),
                         [](const ::testing::TestParamInfo<MinlpCase>& i) { return std::string(i.param.name); });

// Bonmin takes a node solve that an iteration limit cuts short for an infeasible node: with three
// iterations per solve it "proved" this feasible model infeasible. Under such a limit its runs
// prove nothing, and no point comes out of three iterations: no solution, and no bound.
TEST(MinlpIterationLimit, ProvesNothing) {
  Problem p = Read(MinlpText("OPTIONS{\nLocalIterLimit: 3;\n}\n", kConvex, false));
  const Outcome o = qsolve::Solve(p, qsolve::ReadSettings(p));
  EXPECT_NE(o.modelstatus, qsolve::kModelInfeasible);
  EXPECT_NE(o.modelstatus, qsolve::kModelOptimal);
  for (const qsolve::Point& pt : o.solutions) EXPECT_GE(pt.obj, 2.41 - 1e-6);
  EXPECT_LE(o.bound, 2.41 + 1e-6);
  bool noted = false;
  for (const std::string& n : o.notes) noted = noted || n == "LocalIterLimit cuts Bonmin's node solves short: its runs prove nothing.";
  EXPECT_TRUE(noted);
}

// The relaxation of kMinlp: i3 = 2.6, b2 = 1 - b1 and x4 = sqrt(4 + 10 b1), where
// (2.5 - x4)^2 + 2 + b1 is least at x4 = 25/11, b1 = 141/1210: 2 + 203.5/1210. That bounds the
// optimum 2.41 only when the model is declared convex; the bound keeps 1e-6 relative to the safe
// side of the solver's optimum.
TEST(ConvexRelaxation, BoundsADeclaredConvexModelOnly) {
  struct Case {
    const char* name;
    const char* classes;
    bool maximize;
    bool bound;
  };
  const Case cases[] = {
      {"Minimised", kConvex, false, true},
      {"Maximised", kConvex, true, true},
      {"NotDeclaredConvex", "", false, false},
      {"ObjectiveRowOnlyDeclared", "CONVEX_EQUATIONS  e1;\n", false, false},
  };
  const double relaxed = 2 + 203.5 / 1210;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = kMinlp;
    text.replace(text.find("%OPTIONS%"), 9, "");
    text.replace(text.find("%CLASS%"), 7, c.classes);
    text.replace(text.find("%OBJ%"), 5, c.maximize ? "+ x5 == 0;\nOBJ: maximize x5" : "- x5 == 0;\nOBJ: minimize x5");
    Problem p = Read(text);
    const auto local = qsolve::MakeIpoptLocalSolver();
    const std::optional<double> b = qsolve::ConvexRelaxationBound(p, qsolve::ReadSettings(p), *local, 10.0);
    ASSERT_EQ(b.has_value(), c.bound);
    if (!b) continue;
    const double sign = c.maximize ? -1.0 : 1.0;
    EXPECT_NEAR(*b, sign * (relaxed - 1e-6 * relaxed), 1e-7);
    EXPECT_LT(sign * *b, relaxed);
  }
}

TEST(NonlinearSolve, TimeLimitKeepsTheBestPoint) {
  // Many starts of a nonconvex model: the time limit ends the search with the best point.
  Outcome o = SolveText(
      "OPTIONS{\nResLim: 0.3;\nLocalSolves: 100000000;\n}\nVARIABLES  x1,x2;\nUPPER_BOUNDS{\nx1: 10;\n}\n"
      "LOWER_BOUNDS{\nx1: -10;\n}\nEQUATIONS  e1;\ne1:    sqr(x1) - 2*x1*x1*x1/10 - x2 == 0;\n"
      "OBJ: minimize x2;\n");
  EXPECT_EQ(o.qorstatus, qsolve::kQorTimeLimit);
  ASSERT_EQ(o.modelstatus, qsolve::kModelFeasible);
  // The minimum over [-10, 10] is at x1 = 10: 100 - 200 = -100.
  EXPECT_NEAR(o.solutions[0].obj, -100.0, 1e-6);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Result files of their own for each test, as ctest runs the tests in parallel.
std::string Options(const std::string& dir, const std::string& tag) {
  return "OPTIONS{\nTimeFile: \"" + dir + "/" + tag + ".tim\";\nResultFile: \"" + dir + "/" + tag +
         ".res\";\nSummaryFile: \"" + dir + "/" + tag + ".sum\";\n}\n";
}

TEST(SolvingForm, WritesTheThreeFilesOfARun) {
  const std::string dir = QLINK_TEST_BINARY_DIR;
  const std::string tag = "qs_lp";
  const std::string file = dir + "/" + tag + ".pf";
  std::ofstream(file) << Options(dir, "qs_lp") << kLp << "OBJ: minimize x3;\n";
  ASSERT_EQ(qsolve::RunSolvingForm(file), 0);
  std::istringstream tim(Slurp(dir + "/" + tag + ".tim"));
  std::string name;
  long long nv, nc, nd, nodes;
  double lower, upper;
  int qs, ms;
  tim >> name >> nv >> nc >> nd >> nodes >> lower >> upper >> qs >> ms;
  EXPECT_EQ(name, "qs_lp");
  EXPECT_EQ(nv, 3);
  EXPECT_EQ(nc, 3);
  EXPECT_EQ(lower, 4.0);
  EXPECT_EQ(upper, 4.0);
  EXPECT_EQ(qs, 1);
  EXPECT_EQ(ms, 1);
  std::string res = Slurp(dir + "/" + tag + ".res");
  EXPECT_NE(res.find("x2            2\n"), std::string::npos) << res;
  EXPECT_NE(res.find("e1            2\n"), std::string::npos) << res;
  EXPECT_NE(res.find("e3            -1\n"), std::string::npos) << res;
}

TEST(SolvingForm, SyntaxErrorEndsWithStatusTenAndTheMessage) {
  const std::string dir = QLINK_TEST_BINARY_DIR;
  const std::string tag = "qs_bad";
  const std::string file = dir + "/" + tag + ".pf";
  std::ofstream(file) << Options(dir, "qs_bad") << "VARIABLES  x1;\nEQUATIONS  e1;\ne1:    x1 + * 2 >= 1;\n";
  ASSERT_EQ(qsolve::RunSolvingForm(file), 0);
  std::istringstream tim(Slurp(dir + "/" + tag + ".tim"));
  std::string field[9];
  for (std::string& f : field) tim >> f;
  EXPECT_EQ(field[5], "-inf");
  EXPECT_EQ(field[6], "inf");
  EXPECT_EQ(field[7], "10");
  EXPECT_EQ(field[8], "5");
  EXPECT_NE(Slurp(dir + "/" + tag + ".sum").find("line 8, column 13: operand expected, found '*'"), std::string::npos)
      << Slurp(dir + "/" + tag + ".sum");
}

TEST(SolvingForm, RelaxationOnlyRowsStayOutOfTheEquationSequence) {
  const std::string dir = QLINK_TEST_BINARY_DIR;
  const std::string tag = "qs_seq";
  const std::string file = dir + "/" + tag + ".pf";
  std::ofstream(file) << Options(dir, "qs_seq")
                      << "VARIABLES  x1,x2;\nPOSITIVE_VARIABLES  x1,x2;\nEQUATIONS  e1,e2,e3;\n"
                         "RELAXATION_ONLY_EQUATIONS  e2,e3;\nCONVEX_EQUATIONS  e3;\n"
                         "e1:    x1 + x2 >= 1;\ne2:    x1 <= 7;\ne3:    x2 <= 8;\nOBJ: minimize x1 + 2*x2;\n";
  ASSERT_EQ(qsolve::RunSolvingForm(file), 0);
  std::string res = Slurp(dir + "/" + tag + ".res");
  EXPECT_NE(res.find("\ne1 "), std::string::npos);
  EXPECT_EQ(res.find("\ne2 "), std::string::npos) << res;
  EXPECT_NE(res.find("\ne3 "), std::string::npos) << res;
}

TEST(SolvingForm, InterruptEndsWithTheBestPointAndTheInterruptCode) {
  // A search that would run for 100 s is stopped by SIGINT after one second.
  const std::string dir = QLINK_TEST_BINARY_DIR;
  const std::string tag = "qs_int";
  const std::string file = dir + "/" + tag + ".pf";
  std::string opts = Options(dir, tag);
  opts.insert(opts.find("}"), "ResLim: 100;\nLocalSolves: 100000000;\n");
  std::ofstream(file) << opts
                      << "VARIABLES  x1,x2;\nUPPER_BOUNDS{\nx1: 10;\n}\nLOWER_BOUNDS{\nx1: -10;\n}\nEQUATIONS  e1;\n"
                         "e1:    sqr(x1) - 2*x1*x1*x1/10 - x2 == 0;\nOBJ: minimize x2;\n";
  const std::string cmd = "env -u QORAL_SCRIPT timeout --preserve-status -s INT 1 " + std::string(QORAL_BIN) + " " + file + " > /dev/null";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0);  // the program ends normally after the interrupt
  std::istringstream tim(Slurp(dir + "/" + tag + ".tim"));
  std::string field[12];
  for (std::string& f : field) tim >> f;
  EXPECT_EQ(field[7], "6");
  EXPECT_EQ(field[8], "4");
  EXPECT_NEAR(std::stod(field[6]), -100.0, 1e-6);
  EXPECT_EQ(field[5], "-inf");
}

}  // namespace

// PoolSize asks for more points: each further one is another assignment of the integer
// variables, polished, so its objective is that of the best x4 for its integers: x4 = 2.5 when
// b1 = 1 (x4^2 <= 14), else x4 = 2 (x4^2 <= 4), i.e. (b1 ? 0 : 0.25) + (i3 - 2.6)^2 + 3 b1 + 2 b2.
class MinlpSolutionPool : public ::testing::TestWithParam<int> {};

TEST_P(MinlpSolutionPool, HoldsDistinctIntegerAssignmentsBestFirst) {
  const int poolSize = GetParam();
  std::string text = kMinlp;
  text.replace(text.find("%OPTIONS%"), 9, "OPTIONS{\nPoolSize: " + std::to_string(poolSize) + ";\n}\n");
  text.replace(text.find("%CLASS%"), 7, kConvex);
  text.replace(text.find("%OBJ%"), 5, "- x5 == 0;\nOBJ: minimize x5");
  Outcome o = SolveText(text);
  ASSERT_EQ(o.modelstatus, qsolve::kModelOptimal);
  ASSERT_GE(o.solutions.size(), std::min<std::size_t>(2, static_cast<std::size_t>(poolSize)));
  ASSERT_LE(o.solutions.size(), static_cast<std::size_t>(poolSize));
  EXPECT_NEAR(o.solutions[0].obj, 2.41, 1e-6);
  for (std::size_t k = 0; k < o.solutions.size(); ++k) {
    const std::vector<double>& x = o.solutions[k].x;
    const double b1 = x[0], b2 = x[1], i3 = x[2];
    EXPECT_GE(b1 + b2, 1.0) << "solution " << k;
    const double expected = (b1 > 0.5 ? 0.0 : 0.25) + (i3 - 2.6) * (i3 - 2.6) + 3 * b1 + 2 * b2;
    EXPECT_NEAR(o.solutions[k].obj, expected, 1e-6) << "solution " << k;
    EXPECT_NEAR(x[4], expected, 1e-6) << "solution " << k;
    if (k == 0) continue;
    EXPECT_GE(o.solutions[k].obj, o.solutions[k - 1].obj) << "solution " << k;
    for (std::size_t l = 0; l < k; ++l)
      EXPECT_FALSE(o.solutions[l].x[0] == b1 && o.solutions[l].x[1] == b2 && o.solutions[l].x[2] == i3)
          << "solutions " << l << " and " << k << " have the same integers";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MinlpSolutionPool, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& i) { return "PoolSize" + std::to_string(i.param); });
