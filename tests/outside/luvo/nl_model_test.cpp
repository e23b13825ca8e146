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
#include <vector>

#include "io/gdutils.h"
#include "link/lvoconf.h"
#include "link/lvostate.h"
#include "outside/luvo/nlmodel.h"
#include "outside/luvo/nlsolve.h"
#include "runtime/lvxdcdef.h"
#include "tests/outside/luvo/nl_eval.h"
#include "tests/testutil/testutil.h"

namespace {

namespace fs = std::filesystem;
using qlink::test::ReadFile;
using qlink::test::ScratchDir;

const std::string kModels = QLINK_MODELS_DIR;

std::vector<std::string> ModelNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kModels, ec))
    if (e.path().extension() == ".nl") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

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
  EXPECT_EQ(ModelNames().size(), 60u) << "models expected in " << kModels;
  EXPECT_EQ(PublishedStats().size(), 60u);
}

struct Case {
  std::string model;
  int variant;
};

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
  luvo::NlRunSettings s;
  s.variant = c.variant;
  s.sysdir = QLINK_SYSDIR;
  luvo::ControlSpec spec;
  ASSERT_TRUE(luvo::NlControl(t, s, dir.path(), &spec, &error)) << error;
  ASSERT_TRUE(luvo::WriteNlRun(nl, t, spec, &error)) << error;
  ReadBack(dir.File("lcntr.scr"), dir);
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
  // Random points may leave a function's domain, but most rows must have been compared.
  EXPECT_LT(skipped, points * mi.m / 2) << skipped << " row evaluations skipped";
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const std::string& m : ModelNames())
    for (int v : {0, 3, 5}) cases.push_back({m, v});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string s = info.param.model + "_variant" + std::to_string(info.param.variant);
  for (char& ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Shared, NlModelTest, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
