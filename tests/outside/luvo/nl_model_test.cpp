// The shared .nl models through the modeling system's side: read, translated, written as an
// instance in the text, one binary and the LVX variant, read back by the link's instance
// reader, and every row compared with the .nl model's own expression at the start point and
// at random points. Counts are checked against the collection's published statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <array>
#include <vector>

#include "io/gdutils.h"
#include "link/lvoconf.h"
#include "link/lvostate.h"
#include "outside/luvo/nlmodel.h"
#include "outside/luvo/nlsolve.h"
#include "runtime/lvxdcdef.h"
#include "tests/outside/luvo/nl_eval.h"
#include "tests/outside/luvo/nl_models.h"
#include "tests/testutil/testutil.h"

namespace {

namespace fs = std::filesystem;
using qlink::test::ReadFile;
using qlink::test::ScratchDir;

const std::string kModels = QLINK_MODELS_DIR;


// The collection's statistics: name -> fields of values.csv.
struct Stats {
  std::string objsense;
  int nvars = 0, nbinvars = 0, nintvars = 0, ncons = 0;
};
const std::map<std::string, Stats>& PublishedStats() {
  static const std::map<std::string, Stats> stats = [] {
    std::map<std::string, Stats> m;
    std::ifstream in(kModels + "/values.csv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell);
      if (f.size() < 8) continue;
      m[f[0]] = {f[3], std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7])};
    }
    return m;
  }();
  return stats;
}

TEST(NlModels, TheSixtySharedModelsAreThere) {
  EXPECT_EQ(nltest::ModelNames(kModels).size(), 60u) << "models expected in " << kModels;
  EXPECT_EQ(PublishedStats().size(), 60u);
}

using Case = nltest::ModelCase;

class NlModelTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    qlink::LvxBinding().SetLoadDirectory(std::string(QLINK_SYSDIR) + "/");
  }
};

// Reads the instance that luvo wrote with the link's own reader.
void ReadBack(const std::string& ctrl_path, const ScratchDir& dir) {
  std::string message;
  ASSERT_TRUE(qlink::LoadControlFile(ctrl_path, &qlink::Run().ctrl, &message)) << message;
  qlink::Run().log.LogOpen(2, 0, dir.File("link.log"));
  qlink::Run().status.StatusSetFilename(dir.File("link.sta"));
  ASSERT_TRUE(qlink::Run().status.StatusFileOpen(0, &message)) << message;
  const int rc = qlink::read_model_instance();
  qlink::Run().log.LogOpen(0, 0, "");
  qlink::Run().status.StatusClose();
  ASSERT_EQ(rc, 0) << ReadFile(dir.File("link.log"));
  EXPECT_EQ(ReadFile(dir.File("link.log")).find("***"), std::string::npos) << ReadFile(dir.File("link.log"));
}

// Writes the translated model as luvo does, in `variant`, and reads it back with the link.
void WriteAndReadBack(const luvo::NlModel& nl, const luvo::NlTranslation& t, int variant, const ScratchDir& dir) {
  qlink::LvxBinding().SetLoadDirectory(std::string(QLINK_SYSDIR) + "/");
  luvo::NlRunSettings s;
  s.variant = variant;
  s.sysdir = QLINK_SYSDIR;
  luvo::ControlSpec spec;
  std::string error;
  ASSERT_TRUE(luvo::NlControl(t, s, dir.path(), &spec, &error)) << error;
  ASSERT_TRUE(luvo::WriteNlRun(nl, t, spec, &error)) << error;
  ReadBack(dir.File("lcntr.scr"), dir);
}

// A hand-written model that uses what the shared models do not: a defined variable, a range,
// a logical constraint, a maximised objective, lists, constant base powers. The instance below
// is laid out by hand from the fixed numbering.
const char* const kHandModel =
    "g3 1 1 0\t# problem hand\n"
    " 3 2 1 1 1 1\t# vars, constraints, objectives, ranges, eqns, logical constraints\n"
    " 2 1\t# nonlinear constraints, objectives\n"
    " 0 0\t# network constraints: nonlinear, linear\n"
    " 3 2 2\t# nonlinear vars in constraints, objectives, both\n"
    " 0 0 0 1\t# linear network variables; functions; arith, flags\n"
    " 0 0 0 0 0\t# discrete variables: binary, integer, nonlinear (b,c,o)\n"
    " 5 1\t# nonzeros in Jacobian, gradients\n"
    " 0 0\t# max name lengths: constraints, variables\n"
    " 0 1 0 0 0\t# common exprs: b,c,o,c1,o1\n"
    "V3 1 0\n2 2\no2\nv0\nv1\n"             // v3 = x0 * x1 + 2 x2
    "C0\no54\n3\nv3\no41\nv0\nn1.5\n"        // v3 + sin(x0) + 1.5
    "C1\no12\n2\nv0\nv2\n"                   // max(x0, x2)
    "L0\no22\nv0\nv1\n"                      // x0 < x1
    "O0 1\no78\nn2\nv1\n"                    // maximize 2 ^ x1
    "x2\n0 1.5\n2 -3\n"
    "r\n0 -1 5\n4 0\n"                       // -1 <= C0 + x0 + 3 x1 <= 5, C1 - x2 = 0
    "b\n0 -10 10\n2 0\n3\n"
    "k2\n3\n5\n"
    "J0 2\n0 1\n1 3\n"
    "J1 1\n2 -1\n"
    "G0 1\n0 4\n";

TEST(NlHandModel, InstanceLaidOutByHand) {
  ScratchDir dir("nl_hand");
  const std::string path = dir.File("hand.nl");
  qlink::test::WriteFile(path, kHandModel);
  luvo::NlModel nl;
  luvo::NlTranslation t;
  std::string error;
  ASSERT_TRUE(luvo::ReadNlModel(path, &nl, &error)) << error;
  ASSERT_TRUE(luvo::TranslateNlModel(nl, &t, &error)) << error;
  const luvo::ModelSpec& ms = t.model;

  // Rows: C0 as >=, C1, C0's <= row, the logical row, the objective row.
  const std::vector<std::pair<int, double>> rows = {{1, -1}, {0, 0}, {2, 5}, {0, 1}, {0, 0}};
  ASSERT_EQ(ms.rows.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(ms.rows[i].type, rows[i].first) << "row " << i + 1;
    EXPECT_EQ(ms.rows[i].rhs, rows[i].second) << "row " << i + 1;
  }
  EXPECT_EQ(t.model_type, 4);
  EXPECT_TRUE(t.maximize);
  EXPECT_EQ(t.obj_row, 5);
  EXPECT_EQ(t.obj_var, 4);

  // The pool in the order of first use: 2, 1.5, 3.
  EXPECT_EQ(ms.pool, (std::vector<double>{2, 1.5, 3}));
  // C0: x1 * x2, + 2 x3 (the defined variable), + sin(x1), + 1.5, then its linear terms of
  // variables in the code: + x1 and + 3 x2.
  const std::vector<std::pair<int, int>> c0 = {{18, 0}, {1, 1}, {1, 2}, {10, 0}, {1, 3}, {24, 1}, {1, 1}, {20, 16},
                                                {4, 0},  {2, 2}, {4, 0}, {5, 1},  {1, 2}, {24, 3}};
  std::vector<std::pair<int, int>> code = c0;
  code.push_back({3, 1});
  // C1: max(x1, x3) via FuncArgN 2, CallArgN max; - x3.
  for (auto in : std::vector<std::pair<int, int>>{{18, 0}, {1, 1}, {1, 3}, {23, 2}, {22, 8}, {8, 3}, {3, 2}})
    code.push_back(in);
  code.insert(code.end(), c0.begin(), c0.end());
  code.push_back({3, 3});
  // The logical row: rel_ne(rel_lt(x1, x2), 0).
  for (auto in : std::vector<std::pair<int, int>>{{18, 0}, {1, 1}, {1, 2}, {21, 60}, {25, 0}, {21, 62}, {3, 4}})
    code.push_back(in);
  // The objective: cvPower(2, x2).
  for (auto in : std::vector<std::pair<int, int>>{{18, 0}, {2, 1}, {1, 2}, {21, 74}, {3, 5}}) code.push_back(in);
  ASSERT_EQ(ms.code.size(), code.size());
  for (std::size_t k = 0; k < code.size(); ++k) {
    EXPECT_EQ(ms.code[k].opcode, code[k].first) << "instruction " << k + 1;
    EXPECT_EQ(ms.code[k].operand, code[k].second) << "instruction " << k + 1;
  }

  // Jacobian by column: (row, value, nonlinear).
  using E = std::tuple<int, double, bool>;
  const std::vector<std::vector<E>> cols = {
      {{1, 1, true}, {2, 0, true}, {3, 1, true}, {4, 0, true}, {5, 4, false}},
      {{1, 3, true}, {3, 3, true}, {4, 0, true}, {5, 0, true}},
      {{1, 0, true}, {2, -1, true}, {3, 0, true}},
      {{5, -1, false}}};
  ASSERT_EQ(ms.cols.size(), cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j) {
    std::vector<E> got;
    for (const luvo::EntrySpec& e : ms.cols[j].entries) got.emplace_back(e.row, e.value, e.nonlinear);
    EXPECT_EQ(got, cols[j]) << "column " << j + 1;
  }
  // Bounds and levels.
  const std::vector<std::array<double, 3>> bounds = {
      {-10, 1.5, 10}, {0, 0, luvo::kPlusInf}, {luvo::kMinusInf, -3, luvo::kPlusInf}, {luvo::kMinusInf, 0, luvo::kPlusInf}};
  for (std::size_t j = 0; j < bounds.size(); ++j) {
    EXPECT_EQ(ms.cols[j].lower, bounds[j][0]) << "column " << j + 1;
    EXPECT_EQ(ms.cols[j].level, bounds[j][1]) << "column " << j + 1;
    EXPECT_EQ(ms.cols[j].upper, bounds[j][2]) << "column " << j + 1;
  }

  // And the instance the link reads evaluates like the model.
  WriteAndReadBack(nl, t, 0, dir);
  if (HasFatalFailure()) return;
  for (const std::vector<double>& x : std::vector<std::vector<double>>{{1.5, 0, -3, 2}, {0.3, 2.5, 4, -1}, {3, 1, 7, 0}}) {
    int skipped = 0;
    for (const std::string& f : nltest::CompareRows(nl, qlink::Instance(), x, &skipped)) ADD_FAILURE() << f;
    EXPECT_EQ(skipped, 0);
  }
}

double SpecialLower(const luvo::NlBound& b) {
  if (b.kind == 0 || b.kind == 2 || b.kind == 4) return b.lower == -INFINITY ? luvo::kMinusInf : b.lower;
  return luvo::kMinusInf;
}
double SpecialUpper(const luvo::NlBound& b) {
  if (b.kind == 0 || b.kind == 1) return b.upper == INFINITY ? luvo::kPlusInf : b.upper;
  if (b.kind == 4) return b.lower;
  return luvo::kPlusInf;
}

// A random point: inside finite bounds, within 10 of a single finite bound, in [-10, 10]
// otherwise; the objective variable random as well.
std::vector<double> RandomPoint(const luvo::NlModel& nl, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(nl.header.n_vars) + 1);
  for (int j = 0; j < nl.header.n_vars; ++j) {
    const double lo = SpecialLower(nl.var_bounds[static_cast<std::size_t>(j)]);
    const double up = SpecialUpper(nl.var_bounds[static_cast<std::size_t>(j)]);
    const bool flo = lo != luvo::kMinusInf, fup = up != luvo::kPlusInf;
    double v;
    if (flo && fup) v = lo + (up - lo) * u(rng);
    else if (flo) v = lo + 10 * u(rng);
    else if (fup) v = up - 10 * u(rng);
    else v = -10 + 20 * u(rng);
    x[static_cast<std::size_t>(j)] = v;
  }
  x.back() = -100 + 200 * u(rng);
  return x;
}

TEST_P(NlModelTest, TranslationEqualsTheModel) {
  const Case& c = GetParam();
  const std::string path = kModels + "/" + c.model + ".nl";
  luvo::NlModel nl;
  luvo::NlTranslation t;
  std::string error;
  ASSERT_TRUE(luvo::ReadNlModel(path, &nl, &error)) << error;
  ASSERT_TRUE(luvo::TranslateNlModel(nl, &t, &error)) << error;

  // Counts against the published statistics.
  const auto it = PublishedStats().find(c.model);
  ASSERT_NE(it, PublishedStats().end());
  const Stats& st = it->second;
  EXPECT_EQ(nl.header.n_vars, st.nvars);
  EXPECT_EQ(nl.header.n_cons, st.ncons);
  EXPECT_EQ(t.maximize, st.objsense == "max");
  int binaries = 0, integers = 0;
  for (const luvo::ColSpec& col : t.model.cols) {
    binaries += col.type == 1;
    integers += col.type == 2;
  }
  // The file knows integer variables and their bounds, not how they were declared: an integer
  // variable in [0, 1] is binary here, while the statistics may count it as integer.
  EXPECT_EQ(binaries + integers, st.nbinvars + st.nintvars);
  EXPECT_GE(binaries, st.nbinvars);

  // Written in the variant and read back by the link.
  ScratchDir dir("nl_" + c.model + "_" + std::to_string(c.variant));
  WriteAndReadBack(nl, t, c.variant, dir);
  if (HasFatalFailure()) return;
  const qlink::ModelInstance& mi = qlink::Instance();
  const int n = nl.header.n_vars;
  const int ranges = static_cast<int>(std::count_if(nl.cons.begin(), nl.cons.end(),
                                                    [](const auto& k) { return k.bound.kind == 0; }));
  ASSERT_EQ(mi.n, n + 1);
  ASSERT_EQ(mi.m, nl.header.n_cons + ranges + nl.header.n_lcons + 1);
  EXPECT_EQ(qlink::Run().ctrl.ObjVar, n + 1);
  EXPECT_EQ(qlink::Run().ctrl.ObjRow, mi.m);
  EXPECT_EQ(qlink::Run().ctrl.ObjSense, st.objsense == "max" ? 1 : 0);

  // Columns: bounds, start point; the objective variable free and continuous.
  for (int j = 0; j < n; ++j) {
    const luvo::NlBound& b = nl.var_bounds[static_cast<std::size_t>(j)];
    const std::size_t k = static_cast<std::size_t>(j + 1);
    EXPECT_EQ(mi.col_lower[k], SpecialLower(b)) << "column " << j + 1;
    EXPECT_EQ(mi.col_upper[k], SpecialUpper(b)) << "column " << j + 1;
    EXPECT_EQ(mi.col_level[k], nl.x0[static_cast<std::size_t>(j)]) << "column " << j + 1;
  }
  EXPECT_EQ(mi.col_lower[static_cast<std::size_t>(n + 1)], luvo::kMinusInf);
  EXPECT_EQ(mi.col_upper[static_cast<std::size_t>(n + 1)], luvo::kPlusInf);
  EXPECT_EQ(mi.col_type[static_cast<std::size_t>(n + 1)], 0);

  // Rows at the start point and at random points.
  std::mt19937_64 rng(std::hash<std::string>{}(c.model));
  int skipped = 0, points = 0;
  for (int p = 0; p < 6; ++p) {
    std::vector<double> x = p == 0 ? nl.x0 : RandomPoint(nl, rng);
    if (p == 0) x.push_back(0.5);
    const std::vector<std::string> failures = nltest::CompareRows(nl, mi, x, &skipped);
    ++points;
    for (std::size_t f = 0; f < failures.size() && f < 5; ++f) ADD_FAILURE() << "point " << p << ": " << failures[f];
  }
  RecordProperty("skipped_row_evaluations", skipped);
  RecordProperty("row_evaluations", points * mi.m);
  // Random points may leave a function's domain, but most rows must have been compared.
  EXPECT_LT(skipped, points * mi.m / 2) << skipped << " row evaluations skipped";
}

INSTANTIATE_TEST_SUITE_P(Shared, NlModelTest, ::testing::ValuesIn(nltest::ModelCases(kModels, {0, 3, 5})),
                         nltest::ModelCaseName);

}  // namespace
