// Cuts of disjunctions: which rows are read as switched regions and which rows as partitions,
// that every cut holds on every region it describes and touches it where the region lies in
// the box, and that a solve through the cuts proves the optimum with the problem's own
// variables and rows only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qeval.h"
#include "qproblem.h"
#include "qsolve.h"
#include "read_text.h"

namespace {

using qsolve::Problem;

using qsolve_test::Read;

// A point (x4, x5) in [0, 10]^2 lies in one of three disks of radius 1, chosen by b1, b2, b3
// through big-M rows: centres (2, 3), (7, 1), (5, 8). x6 is the objective x4 + x5. Without
// `x5Upper`, x5 has no upper bound.
std::string Disks(const std::string& e1, const std::string& e4 = "b1 + b2 + b3 == 1", const char* x5Upper = "10") {
  return std::string("OPTIONS{\noptcr: 1e-9;\nResLim: 30;\n}\nBINARY_VARIABLES  b1,b2,b3;\nVARIABLES  x4,x5,x6;\n") +
         "LOWER_BOUNDS{\nx4: 0;\nx5: 0;\n}\nUPPER_BOUNDS{\nx4: 10;\n" +
         (x5Upper ? std::string("x5: ") + x5Upper + ";\n" : std::string()) + "}\nEQUATIONS  e1,e2,e3,e4,e5;\nCONVEX_EQUATIONS  e1,e2,e3;\n" + "e1: " + e1 +
         ";\ne2: (x4 - 7)^2 + (x5 - 1)^2 + 100*b2 <= 101;\ne3: (x4 - 5)^2 + (x5 - 8)^2 + 100*b3 <= 101;\n" +
         "e4: " + e4 + ";\ne5: x4 + x5 - x6 == 0;\nOBJ: minimize x6;\n";
}

const char* const kDisk1 = "(x4 - 2)^2 + (x5 - 3)^2 + 100*b1 <= 101";

struct Cuts {
  qsolve::DisjunctionStats stats;
  Problem out;
  std::vector<const qsolve::Equation*> rows;  // the cuts, in the order added
};

Cuts AddCuts(const Problem& p) {
  Cuts c;
  c.out = p;
  c.stats = qsolve::AddDisjunctionCuts(p, c.out);
  for (std::size_t r = p.equs.size(); r < c.out.equs.size(); ++r) c.rows.push_back(&c.out.equs[r]);
  return c;
}

// The coefficient of variable `var` in a linear cut (0 when absent).
double Coef(const qsolve::Equation& e, int var) {
  double sum = 0.0;
  for (std::size_t k = 0; k < e.f.linVars.size(); ++k)
    if (e.f.linVars[k] == var) sum += e.f.linCoefs[k];
  return sum;
}

constexpr int kB1 = 0, kB2 = 1, kB3 = 2, kX4 = 3, kX5 = 4;

struct ReadCase {
  const char* name;
  std::string text;
  int groups, cuts;
  double b1InFirstCut;  // -3 when e1 is read as disk 1 (max x4 there), -10 when b1 leaves x4 in its box
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReadCase> ReadCases() {
  return {
      {"BigMDisk", Disks(kDisk1), 1, 16, -3.0},
      {"ExpandedSquares", Disks("x4^2 - 4*x4 + x5^2 - 6*x5 + 100*b1 <= 88"), 1, 16, -3.0},
      {"GreaterEqual", Disks("-(x4 - 2)^2 - sqr(3 - x5) - 100*b1 >= -101"), 1, 16, -3.0},
      {"ScaledSquares", Disks("0.5*(2*x4 - 4)^2 + 2*(x5 - 3)^2 + 200*b1 <= 202"), 1, 16, -3.0},
      // A region in x4 alone: its own space gets cuts in both directions of x4.
      {"RegionInOneVariable", Disks("(x4 - 2)^2 + 100*b1 <= 101"), 2, 18, -10.0},
      {"Product", Disks("x4*x5 + 100*b1 <= 101"), 1, 16, -10.0},
      {"NegativeSquare", Disks("(x4 - 2)^2 - (x5 - 3)^2 + 100*b1 <= 101"), 1, 16, -10.0},
      {"SquareOfAProduct", Disks("(x4*x5 - 2)^2 + (x5 - 3)^2 + 100*b1 <= 101"), 1, 16, -10.0},
      {"LinearTermOfAnUnsquaredVariable", Disks("(x4 - 2)^2 + x5 + 100*b1 <= 101"), 1, 16, -10.0},
      {"TwoBinaries", Disks("(x4 - 2)^2 + (x5 - 3)^2 + 100*b1 + 100*b2 <= 201"), 1, 16, -10.0},
      {"EqualityRow", Disks("(x4 - 2)^2 + (x5 - 3)^2 + 100*b1 == 101"), 1, 16, -10.0},
      {"PartitionAsLessEqual", Disks(kDisk1, "b1 + b2 + b3 <= 1"), 0, 0, 0.0},
      {"PartitionOfTwo", Disks(kDisk1, "b1 + b2 + b3 == 2"), 0, 0, 0.0},
      {"PartitionWithAWeight", Disks(kDisk1, "b1 + b2 + 2*b3 == 1"), 0, 0, 0.0},
      {"PartitionWithAContinuousVariable", Disks(kDisk1, "b1 + b2 + b3 + x6 == 1"), 0, 0, 0.0},
  };
}

class DisjunctionRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DisjunctionRead, FindsSwitchedRegionsOfPartitions) {
  const ReadCase& c = GetParam();
  const Problem p = Read(c.text);
  const Cuts cuts = AddCuts(p);
  EXPECT_EQ(cuts.stats.groups, c.groups);
  EXPECT_EQ(cuts.stats.cuts, c.cuts);
  ASSERT_EQ(static_cast<int>(cuts.rows.size()), c.cuts);
  EXPECT_EQ(cuts.out.vars.size(), p.vars.size());
  if (c.cuts == 0) return;
  // The 2-D cuts come last; their first direction is u = (1, 0): x4 <= sum_i max(x4 in i) b_i.
  const qsolve::Equation& first = *cuts.rows[static_cast<std::size_t>(c.cuts - 16)];
  EXPECT_NEAR(Coef(first, kX4), 1.0, 1e-12);
  EXPECT_NEAR(Coef(first, kX5), 0.0, 1e-12);
  EXPECT_NEAR(Coef(first, kB1), c.b1InFirstCut, 1e-9);
  EXPECT_NEAR(Coef(first, kB2), -8.0, 1e-9);
  EXPECT_NEAR(Coef(first, kB3), -6.0, 1e-9);
  for (const qsolve::Equation* e : cuts.rows) {
    EXPECT_TRUE(e->f.linear);
    EXPECT_EQ(e->rel, qsolve::Rel::Le);
    EXPECT_EQ(e->rhs, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DisjunctionRead, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// The same region however it is written: the same cuts.
TEST(DisjunctionCuts, SameRegionSameCuts) {
  const Cuts base = AddCuts(Read(Disks(kDisk1)));
  for (const char* row : {"x4^2 - 4*x4 + x5^2 - 6*x5 + 100*b1 <= 88", "-(x4 - 2)^2 - sqr(3 - x5) - 100*b1 >= -101",
                          "0.5*(2*x4 - 4)^2 + 2*(x5 - 3)^2 + 200*b1 <= 202"}) {
    const Cuts other = AddCuts(Read(Disks(row)));
    ASSERT_EQ(other.rows.size(), base.rows.size()) << row;
    for (std::size_t k = 0; k < base.rows.size(); ++k)
      for (int v : {kB1, kB2, kB3, kX4, kX5})
        EXPECT_NEAR(Coef(*other.rows[k], v), Coef(*base.rows[k], v), 1e-9) << row << ", cut " << k << ", variable " << v;
  }
}

// Ellipses of unequal axes, one reaching beyond the box (x5 <= 6): every cut holds on the
// boundary of each region (within the box) with its binary at 1, and its coefficient is the
// region's support in that direction, or the box's where the box is tighter.
TEST(DisjunctionCuts, HoldOnEveryRegionAndTouchIt) {
  struct Ellipse {
    double a4, a5, c4, c5, rho;
  };
  const Ellipse regions[] = {{2.0, 0.5, 2.0, 3.0, 1.0}, {1.0, 4.0, 7.0, 1.0, 2.0}, {0.25, 1.0, 5.0, 5.5, 1.0}};
  auto row = [](const Ellipse& r, const char* b) {
    return std::to_string(r.a4) + "*(x4 - " + std::to_string(r.c4) + ")^2 + " + std::to_string(r.a5) + "*(x5 - " +
           std::to_string(r.c5) + ")^2 + 100*" + b + " <= " + std::to_string(100.0 + r.rho);
  };
  std::string text = Disks(row(regions[0], "b1"), "b1 + b2 + b3 == 1", "6");
  const std::size_t e2 = text.find("e2: "), e4 = text.find("e4: ");
  text = text.substr(0, e2) + "e2: " + row(regions[1], "b2") + ";\ne3: " + row(regions[2], "b3") + ";\n" + text.substr(e4);
  const Problem p = Read(text);
  const Cuts cuts = AddCuts(p);
  ASSERT_EQ(cuts.stats.cuts, 16);
  qsolve::Evaluator ev(cuts.out);
  const int binaries[] = {kB1, kB2, kB3};
  for (const qsolve::Equation* cut : cuts.rows) {
    const double u4 = Coef(*cut, kX4), u5 = Coef(*cut, kX5);
    for (int i = 0; i < 3; ++i) {
      const Ellipse& r = regions[i];
      const double sigma = -Coef(*cut, binaries[i]);
      double reached = -1e300;
      for (int k = 0; k < 3600; ++k) {
        const double t = 2.0 * std::numbers::pi * k / 3600.0;
        std::vector<double> x(cuts.out.vars.size(), 0.0);
        x[static_cast<std::size_t>(binaries[i])] = 1.0;
        x[kX4] = r.c4 + std::sqrt(r.rho / r.a4) * std::cos(t);
        x[kX5] = r.c5 + std::sqrt(r.rho / r.a5) * std::sin(t);
        if (x[kX4] < 0.0 || x[kX4] > 10.0 || x[kX5] < 0.0 || x[kX5] > 6.0) continue;
        double value = 0.0;
        ASSERT_TRUE(ev.Value(cut->f, x.data(), value));
        EXPECT_LE(value, 1e-9) << cut->name << " cuts off a point of region " << i + 1;
        reached = std::max(reached, u4 * x[kX4] + u5 * x[kX5]);
      }
      // The support of the whole ellipse, where its maximiser lies in the box, is attained.
      const double s = std::sqrt(u4 * u4 / r.a4 + u5 * u5 / r.a5);
      const double m4 = r.c4 + std::sqrt(r.rho) * u4 / r.a4 / s, m5 = r.c5 + std::sqrt(r.rho) * u5 / r.a5 / s;
      if (m5 <= 6.0) {
        EXPECT_NEAR(sigma, u4 * m4 + u5 * m5, 1e-9) << cut->name << ", region " << i + 1;
      } else {
        EXPECT_GE(sigma, reached - 1e-9);
        EXPECT_LE(sigma, std::max(u4 * 10.0, 0.0) + std::max(u5 * 6.0, 0.0) + 1e-9);
      }
      EXPECT_LE(reached, sigma + 1e-9);
    }
  }
}

// A member whose binary leaves x in a box open upwards: no cut in the directions that rise.
TEST(DisjunctionCuts, NoCutWhereAMemberLeavesTheBoxOpen) {
  const Problem p = Read(Disks("x4*x5 + 100*b1 <= 101", "b1 + b2 + b3 == 1", nullptr));
  const Cuts cuts = AddCuts(p);
  EXPECT_GT(cuts.stats.cuts, 0);
  EXPECT_LT(cuts.stats.cuts, 16);
  for (const qsolve::Equation* cut : cuts.rows) {
    EXPECT_LE(Coef(*cut, kX5), 1e-12) << cut->name;
    EXPECT_TRUE(std::isfinite(Coef(*cut, kB1)));
  }
}

// The least of x4 + x5 over the three disks is 5 - sqrt(2), in disk 1: proven, with the cuts
// kept out of the results.
TEST(DisjunctionCuts, SolveProvesTheOptimumThroughThem) {
  const Problem p = Read(Disks(kDisk1));
  qsolve::Settings settings = qsolve::ReadSettings(p);
  settings.convexBranchAndBoundShare = 0.0;  // outer approximation alone
  const qsolve::Outcome o = qsolve::Solve(p, settings);
  ASSERT_EQ(o.modelstatus, qsolve::kModelOptimal);
  ASSERT_FALSE(o.solutions.empty());
  EXPECT_NEAR(o.solutions[0].obj, 5.0 - std::sqrt(2.0), 1e-7);
  EXPECT_NEAR(o.solutions[0].x[kB1], 1.0, 1e-9);
  for (const qsolve::Point& pt : o.solutions) EXPECT_EQ(pt.x.size(), p.vars.size());
  if (o.hasDuals) {
    EXPECT_EQ(o.equDual.size(), p.equs.size());
  }
  bool noted = false;
  for (const std::string& n : o.notes) noted = noted || n == "Cuts of disjunctions: 1 partition rows, 16 cuts.";
  EXPECT_TRUE(noted);
}

// Not declared convex, the same model goes to branch and bound with the same cuts (they hold
// whatever the rest of the model is), and nothing is claimed proven.
TEST(DisjunctionCuts, ReachBranchAndBoundOfAModelNotDeclaredConvex) {
  std::string text = Disks(kDisk1);
  text.erase(text.find("CONVEX_EQUATIONS  e1,e2,e3;\n"), std::string("CONVEX_EQUATIONS  e1,e2,e3;\n").size());
  const Problem p = Read(text);
  const qsolve::Outcome o = qsolve::Solve(p, qsolve::ReadSettings(p));
  EXPECT_EQ(o.solver, "Bonmin B-BB");
  EXPECT_EQ(o.modelstatus, qsolve::kModelFeasible);
  ASSERT_FALSE(o.solutions.empty());
  EXPECT_GE(o.solutions[0].obj, 5.0 - std::sqrt(2.0) - 1e-7);
  for (const qsolve::Point& pt : o.solutions) EXPECT_EQ(pt.x.size(), p.vars.size());
  bool noted = false;
  for (const std::string& n : o.notes) noted = noted || n == "Cuts of disjunctions: 1 partition rows, 16 cuts.";
  EXPECT_TRUE(noted);
}

}  // namespace
