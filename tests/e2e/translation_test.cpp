// The translation into QORAL's language, checked from outside: every shared model goes through
// the modeling system's side (luvo's translation and instance files), the link's instance reader
// and the whole solve setup in this process, which writes the problem file. The file is then read
// by the QORAL stand-in's strict parser, and every equation and the objective are evaluated with
// the stand-in's evaluator at random points and compared with the instance's rows: the linear
// part through the Jacobian iteration plus the instruction code through the link's evaluator and
// function library. Bounds, variable types, relations and right-hand sides are compared as well.
// Each model runs in three variants: with the objective variable eliminated where the link does
// so, with option Reform 0, and eliminated with the objective variable's coefficient in its row
// changed from luvo's -1 to 2.5, so that the division of the objective row and its change of
// sign show on the models' own objective expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "io/gdutils.h"
#include "link/lvoconf.h"
#include "link/lvostate.h"
#include "link/setup.h"
#include "link/setupstate.h"
#include "mathlib/mathnew.h"
#include "options/lvooptions.h"
#include "outside/luvo/nlmodel.h"
#include "outside/luvo/nlsolve.h"
#include "outside/luvo/optwriter.h"
#include "outside/qoral/solve/qeval.h"
#include "outside/qoral/solve/qproblem.h"
#include "runtime/lvocommon.h"
#include "runtime/lvxdcdef.h"
#include "tests/outside/luvo/nl_models.h"
#include "tests/testutil/testutil.h"

namespace {

using qlink::test::ReadFile;
using qlink::test::ScratchDir;

const std::string kModels = QLINK_MODELS_DIR;

// Agreement of an equation of the file with its row, relative to max(1, size of the row's terms).
constexpr double kRelTol = 1e-9;
// Random points per model and variant.
constexpr int kPoints = 6;
// Half width of the box that stands in for an infinite bound.
constexpr double kClip = 10;

// Models the link refuses on purpose, with the message that says why.
struct Refusal {
  const char* model;
  const char* message;
};
constexpr Refusal kRefused[] = {
    {"mathopt3", "Cannot handle function 'sin'"},
};

const Refusal* RefusalOf(const std::string& model) {
  for (const Refusal& r : kRefused)
    if (model == r.model) return &r;
  return nullptr;
}

enum class Variant { kDefault, kReform0, kObjCoef, kClasses };
constexpr const char* kVariantName[] = {"default", "reform0", "objcoef", "classes"};
// The objective variable's coefficient in its row in variant kObjCoef.
constexpr double kObjCoef = 2.5;

struct XlateCase {
  std::string model;
  Variant variant;
};

std::vector<XlateCase> Cases() {
  std::vector<XlateCase> cases;
  for (const std::string& m : nltest::ModelNames(kModels))
    for (Variant v : {Variant::kDefault, Variant::kReform0, Variant::kObjCoef, Variant::kClasses}) cases.push_back({m, v});
  return cases;
}

std::string CaseName(const XlateCase& c) {
  std::string s = c.model + "_" + kVariantName[static_cast<int>(c.variant)];
  for (char& ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return s;
}
std::string TestName(const ::testing::TestParamInfo<XlateCase>& info) { return CaseName(info.param); }

void PrintTo(const XlateCase& c, std::ostream* os) { *os << CaseName(c); }

// The equation class that variant kClasses gives row i by a dot option: 0 none, 1
// relaxation-only, 2 convex, 3 both, 4 local, in turn. The other variants declare none.
int ClassOf(const XlateCase& c, int i) { return c.variant == Variant::kClasses ? i % 5 : 0; }

// The instance's special values as the parser represents them.
double Lower(double v) { return v == qlink::kMinusInf ? -qsolve::kInf : v; }
double Upper(double v) { return v == qlink::kPlusInf ? qsolve::kInf : v; }

// The number after the letters of a name such as x12 or e3; -1 when there is none.
int NumberOf(const std::string& name) {
  std::size_t k = 0;
  while (k < name.size() && std::isalpha(static_cast<unsigned char>(name[k]))) ++k;
  if (k == 0 || k == name.size()) return -1;
  int v = 0;
  for (; k < name.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(name[k]))) return -1;
    v = v * 10 + (name[k] - '0');
  }
  return v;
}

// The prefix of a column's name by its type, as QORAL's language declares it.
std::string Prefix(qsolve::VarKind kind) {
  return kind == qsolve::VarKind::Binary ? "b" : kind == qsolve::VarKind::Integer ? "i" : "x";
}

// Row i of the instance at x (1-based columns): its linear part through the Jacobian iteration,
// its instruction code through the link's evaluator. False when the code cannot be evaluated.
struct RowValue {
  double value = 0;
  double size = 0;  // |code value| + sum of |a_j x_j|
};
bool EvalRow(const qlink::ModelInstance& mi, int i, const std::vector<double>& x, RowValue* out) {
  static qlink::mathnew_context ctx = [] {
    qlink::mathnew_context c;
    qlink::mathnew_init(c);
    return c;
  }();
  const auto r = static_cast<std::size_t>(i);
  double d = 0;
  if (mi.row_code_start[r] > 0) {
    int errors = 0;
    std::string message;
    const int rc = qlink::fwrvEvalNew(ctx, mi.row_code_start[r], mi.row_code_end[r], mi.code, mi.pool, x.data(),
                                      mi.n, &d, &errors, &message);
    if (rc != qlink::kEvalOk || errors > 0 || !std::isfinite(d)) return false;
  }
  double linear = 0, size = std::fabs(d);
  mi.ForEachInRow(i, [&](const qlink::JacRef& e) {
    if (e.nonlinear) return;
    const double t = e.value * x[static_cast<std::size_t>(e.col)];
    linear += t;
    size += std::fabs(t);
  });
  out->value = linear + d;
  out->size = size;
  return std::isfinite(out->value);
}

// A random point inside the columns' bounds, an infinite bound replaced by a box of kClip around
// the other one (or around 0); integer and binary columns at whole numbers.
std::vector<double> RandomPoint(const qlink::ModelInstance& mi, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(mi.n) + 1, 0.0);
  for (int j = 1; j <= mi.n; ++j) {
    const auto c = static_cast<std::size_t>(j);
    const bool flo = mi.col_lower[c] != qlink::kMinusInf, fup = mi.col_upper[c] != qlink::kPlusInf;
    double lo = flo ? mi.col_lower[c] : fup ? mi.col_upper[c] - kClip : -kClip;
    double up = fup ? mi.col_upper[c] : lo + (flo ? kClip : 2 * kClip);
    if (mi.col_type[c] == 1 || mi.col_type[c] == 2) {
      lo = std::ceil(lo);
      up = std::floor(up);
      x[c] = std::min(up, lo + std::floor((up - lo + 1) * u(rng)));
    } else {
      x[c] = lo + (up - lo) * u(rng);
    }
  }
  return x;
}

// What one model's check found, for the summary line.
struct Tally {
  int equations = 0, points = 0, checked = 0, skipped = 0;
  double max_rel = 0;
};

// Compares a value of the problem file with the value the instance gives; records the relative
// difference. False when they disagree.
bool Agree(double file, double instance, double size, Tally* tally) {
  const double rel = std::fabs(file - instance) / std::max(1.0, size);
  tally->max_rel = std::max(tally->max_rel, rel);
  ++tally->checked;
  return rel <= kRelTol;
}

class Translation : public ::testing::TestWithParam<XlateCase> {
 protected:
  void TearDown() override {
    qlink::Run().log.LogClose();
    qlink::Run().status.StatusClose();
  }
  std::string Log() const { return ReadFile(dir_->File("link.log")); }

  // Writes the model's files as luvo does, reads them back as the link does and runs solve
  // setup, which writes the problem file. Returns setup's result.
  int Prepare(const XlateCase& c) {
    dir_ = std::make_unique<ScratchDir>("xlate_" + CaseName(c));
    std::string error;
    EXPECT_TRUE(luvo::ReadNlModel(kModels + "/" + c.model + ".nl", &nl_, &error)) << error;
    EXPECT_TRUE(luvo::TranslateNlModel(nl_, &t_, &error)) << error;
    luvo::NlRunSettings s;
    s.sysdir = QLINK_SYSDIR;
    if (c.variant == Variant::kObjCoef) {
      for (luvo::EntrySpec& e : t_.model.cols[static_cast<std::size_t>(t_.obj_var - 1)].entries)
        if (e.row == t_.obj_row) e.value = kObjCoef;
    }
    luvo::OptionFileWriter options;
    if (c.variant == Variant::kReform0) options.SetNumber("Reform", 0);
    if (c.variant == Variant::kClasses) {
      std::vector<luvo::NlName> col_names, row_names;
      luvo::NlNames(nl_, t_, &col_names, &row_names);
      for (std::size_t r = 0; r < row_names.size(); ++r) {
        const int cls = ClassOf(c, static_cast<int>(r) + 1);
        if (cls != 0) options.SetDot(row_names[r].symbol, "EquClass", row_names[r].labels, cls);
      }
    }
    if (!options.Text().empty()) {
      s.optfile = dir_->File("qoral.opt");
      EXPECT_TRUE(options.Write(s.optfile, &error)) << error;
    }
    luvo::ControlSpec spec;
    EXPECT_TRUE(luvo::NlControl(t_, s, dir_->path(), &spec, &error)) << error;
    EXPECT_TRUE(luvo::WriteNlRun(nl_, t_, spec, &error)) << error;
    if (::testing::Test::HasFailure()) return -1;

    qlink::Instance() = qlink::ModelInstance{};
    qlink::Setup() = qlink::SetupState{};
    qlink::Run().ctrl = qlink::ControlFile{};
    qlink::SetStatus(13, 13);
    qlink::LvxBinding().SetLoadDirectory(std::string(QLINK_SYSDIR) + "/");
    std::string message;
    EXPECT_TRUE(qlink::LoadControlFile(dir_->File("lcntr.scr"), &qlink::Run().ctrl, &message)) << message;
    qlink::Run().log.LogOpen(2, 0, dir_->File("link.log"));
    qlink::Run().status.StatusSetFilename(dir_->File("link.sta"));
    EXPECT_TRUE(qlink::Run().status.StatusFileOpen(0, &message)) << message;
    EXPECT_EQ(qlink::read_model_instance(), 0) << Log();
    if (::testing::Test::HasFailure()) return -1;
    std::string command_line;
    return qlink::SolveSetup(&command_line);
  }

  std::unique_ptr<ScratchDir> dir_;
  luvo::NlModel nl_;
  luvo::NlTranslation t_;
};

TEST_P(Translation, ProblemFileEvaluatesLikeTheInstance) {
  const XlateCase& c = GetParam();
  const int rc = Prepare(c);
  ASSERT_FALSE(HasFailure());
  if (const Refusal* refusal = RefusalOf(c.model)) {
    EXPECT_NE(rc, 0);
    EXPECT_EQ(qlink::Run().SolveStat, 6);
    EXPECT_EQ(qlink::Run().ModelStat, 14);
    EXPECT_NE(Log().find(refusal->message), std::string::npos) << Log();
    return;
  }
  ASSERT_EQ(rc, 0) << Log();

  const qlink::ModelInstance& mi = qlink::Instance();
  const qlink::SetupState& st = qlink::Setup();
  const qlink::ControlFile& ctrl = qlink::Run().ctrl;
  const std::string problem_file = qlink::RunOptions()->GetString(qlink::opt_index::kProblemFile);
  qsolve::Problem prob;
  qsolve::ParseError perr;
  ASSERT_TRUE(qsolve::ParseProblemFile(problem_file, prob, perr)) << perr.Text() << "\n" << ReadFile(problem_file);

  // The objective variable is eliminated by default (the translation's objective row allows it)
  // and kept under Reform 0.
  const int objvar = ctrl.ObjVar, objrow = ctrl.ObjRow;
  const bool eliminated = st.Reform > 0;
  ASSERT_EQ(eliminated, c.variant != Variant::kReform0 && t_.has_objective);
  ASSERT_TRUE(objvar >= 1 && objvar <= mi.n && objrow >= 1 && objrow <= mi.m);

  // ---- variables: the sequence, names, types, bounds, priorities, starting point ----
  ASSERT_EQ(st.NumQVars, static_cast<int>(prob.vars.size()));
  ASSERT_EQ(st.NumQVars, eliminated ? mi.n - 1 : mi.n);
  std::vector<int> seen_col(static_cast<std::size_t>(mi.n) + 1, 0);
  for (int k = 1; k <= st.NumQVars; ++k) {
    const qsolve::Variable& v = prob.vars[static_cast<std::size_t>(k - 1)];
    const int j = st.QVarToCol[static_cast<std::size_t>(k)];
    ASSERT_TRUE(j >= 1 && j <= mi.n) << v.name;
    const auto uj = static_cast<std::size_t>(j);
    ++seen_col[uj];
    SCOPED_TRACE("variable " + v.name + ", column " + std::to_string(j));
    EXPECT_EQ(v.name, Prefix(v.kind) + std::to_string(j));
    const int type = mi.col_type[uj];
    EXPECT_EQ(v.kind, type == 1 ? qsolve::VarKind::Binary : type == 2 ? qsolve::VarKind::Integer
                                                                       : qsolve::VarKind::Continuous);
    EXPECT_EQ(v.lower, Lower(mi.col_lower[uj]));
    EXPECT_EQ(v.upper, Upper(mi.col_upper[uj]));
    EXPECT_EQ(v.priority, mi.col_priority[uj]);
    const double level = mi.col_level[uj];
    EXPECT_EQ(v.start, level >= qlink::kUndf ? 0.0 : level);
  }
  for (int j = 1; j <= mi.n; ++j)
    EXPECT_EQ(seen_col[static_cast<std::size_t>(j)], eliminated && j == objvar ? 0 : 1) << "column " << j;

  // ---- equations: rows, names, relations, right-hand sides, classes; the sequence ----
  // Equation q of the file is row rows[q], by its name e<row>.
  std::vector<int> rows(prob.equs.size());
  std::vector<int> seen_row(static_cast<std::size_t>(mi.m) + 1, 0);
  constexpr qsolve::Rel kRel[] = {qsolve::Rel::Eq, qsolve::Rel::Ge, qsolve::Rel::Le};
  // Class 0 ... 4 as the file's class lists give it.
  constexpr std::uint8_t kClassBits[] = {0, qsolve::kClassRelaxOnly, qsolve::kClassConvex,
                                         qsolve::kClassRelaxOnly | qsolve::kClassConvex, qsolve::kClassLocal};
  std::vector<int> sequence;
  for (std::size_t q = 0; q < prob.equs.size(); ++q) {
    const qsolve::Equation& e = prob.equs[q];
    const int i = NumberOf(e.name);
    ASSERT_TRUE(e.name[0] == 'e' && i >= 1 && i <= mi.m) << e.name;
    rows[q] = i;
    const auto ui = static_cast<std::size_t>(i);
    ++seen_row[ui];
    SCOPED_TRACE("equation " + e.name);
    ASSERT_TRUE(mi.row_type[ui] >= 0 && mi.row_type[ui] <= 2);
    EXPECT_EQ(e.rel, kRel[mi.row_type[ui]]);
    EXPECT_EQ(e.rhs, mi.row_rhs[ui]);
    const int cls = ClassOf(c, i);
    EXPECT_EQ(e.classes, kClassBits[cls]);
    EXPECT_EQ(st.EquClass.size() > ui ? st.EquClass[ui] : 0, cls);
    if (qsolve::Problem::InSequence(e)) sequence.push_back(i);
  }
  for (int i = 1; i <= mi.m; ++i)
    EXPECT_EQ(seen_row[static_cast<std::size_t>(i)], eliminated && i == objrow ? 0 : 1) << "row " << i;
  // QORAL's equation sequence: the equations of the file without the relaxation-only ones.
  ASSERT_EQ(st.NumQEqus, static_cast<int>(sequence.size()));
  for (int k = 1; k <= st.NumQEqus; ++k)
    EXPECT_EQ(st.QEquToRow[static_cast<std::size_t>(k)], sequence[static_cast<std::size_t>(k - 1)]) << k;
  ASSERT_FALSE(HasFailure());

  // ---- the objective ----
  EXPECT_EQ(prob.minimize, ctrl.ObjSense == 0);
  double objcoef = 0;
  bool objcoef_nonlinear = false;
  mi.ForEachInCol(objvar, [&](const qlink::JacRef& e) {
    if (e.row != objrow) return;
    objcoef = e.value;
    objcoef_nonlinear = e.nonlinear;
  });
  EXPECT_EQ(objcoef, c.variant == Variant::kObjCoef ? kObjCoef : -1.0);
  if (eliminated) {
    ASSERT_FALSE(objcoef_nonlinear);
    ASSERT_NE(objcoef, 0.0);
    EXPECT_EQ(st.ObjVarCoef, objcoef);
  }

  // ---- values at random points ----
  qsolve::Evaluator eval(prob);
  std::seed_seq seed(c.model.begin(), c.model.end());
  std::mt19937_64 rng(seed);
  Tally tally;
  tally.equations = static_cast<int>(prob.equs.size());
  std::vector<double> xq(static_cast<std::size_t>(st.NumQVars));
  for (int p = 0; p < kPoints; ++p) {
    std::vector<double> x = RandomPoint(mi, rng);
    if (eliminated) x[static_cast<std::size_t>(objvar)] = 0;  // the objective row without it
    for (int k = 1; k <= st.NumQVars; ++k)
      xq[static_cast<std::size_t>(k - 1)] = x[static_cast<std::size_t>(st.QVarToCol[static_cast<std::size_t>(k)])];
    ++tally.points;
    for (std::size_t q = 0; q < prob.equs.size(); ++q) {
      const qsolve::Equation& e = prob.equs[q];
      const int i = rows[q];
      RowValue row;
      double file = 0;
      if (!EvalRow(mi, i, x, &row) || !eval.Value(e.f, xq.data(), file)) {
        ++tally.skipped;
        continue;
      }
      EXPECT_TRUE(Agree(file, row.value, row.size, &tally))
          << c.model << " point " << p << ", equation " << e.name << ": file " << file << ", instance row " << row.value;
    }
    // The objective: the objective variable itself, or under elimination the objective row
    // solved for it, (rhs - rest of the row) / coefficient.
    double file = 0;
    RowValue row;
    if (!eliminated) {
      if (eval.Value(prob.objective, xq.data(), file))
        EXPECT_TRUE(Agree(file, x[static_cast<std::size_t>(objvar)], std::fabs(x[static_cast<std::size_t>(objvar)]),
                          &tally))
            << c.model << " point " << p << ", objective: file " << file << ", column " << x[static_cast<std::size_t>(objvar)];
      else
        ++tally.skipped;
    } else if (EvalRow(mi, objrow, x, &row) && eval.Value(prob.objective, xq.data(), file)) {
      const double rhs = mi.row_rhs[static_cast<std::size_t>(objrow)];
      const double want = (rhs - row.value) / objcoef;
      EXPECT_TRUE(Agree(file, want, (row.size + std::fabs(rhs)) / std::fabs(objcoef), &tally))
          << c.model << " point " << p << ", objective: file " << file << ", from the objective row " << want;
    } else {
      ++tally.skipped;
    }
  }
  EXPECT_GT(tally.checked, 0) << "every evaluation was skipped";
  std::printf("%s: %d equations, %d points, %d values compared, %d skipped, max relative difference %.3g\n",
              CaseName(c).c_str(), tally.equations, tally.points, tally.checked, tally.skipped, tally.max_rel);
}

INSTANTIATE_TEST_SUITE_P(Minlplib, Translation, ::testing::ValuesIn(Cases()), TestName);

}  // namespace
