// The translation into QORAL's language, checked from outside: every shared model goes through
// the modeling system's side (luvo's translation and instance files), the link's instance reader
// and the whole solve setup in this process, which writes the problem file. The file is then read
// by the QORAL stand-in's strict parser, and every equation and the objective are evaluated with
// the stand-in's evaluator at random points and compared with the instance's rows: the linear
// part through the Jacobian iteration plus the instruction code through the link's evaluator and
// function library. Bounds, variable types, relations and right-hand sides are compared as well.
// Each model runs in six variants: as it is (the objective variable eliminated, as the link does
// for these models); with option Reform 0; with the objective variable's coefficient in its row
// changed from luvo's -1 to 2.5, so that the division of the objective row and its change of
// sign show on the models' own objective expressions; with equation classes given by dot
// options; solved relaxed; and as the phase-one feasibility problem with squared slacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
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

enum class Variant { kDefault, kReform0, kObjCoef, kClasses, kRelaxed, kPhaseOne };
constexpr const char* kVariantName[] = {"default", "reform0", "objcoef", "classes", "relaxed", "phaseone"};
constexpr Variant kVariants[] = {Variant::kDefault, Variant::kReform0,  Variant::kObjCoef,
                                 Variant::kClasses, Variant::kRelaxed, Variant::kPhaseOne};
// The objective variable's coefficient in its row in variant kObjCoef.
constexpr double kObjCoef = 2.5;
// Option PhaseOne in variant kPhaseOne: squared slacks.
constexpr int kPhaseOne = 2;

struct XlateCase {
  std::string model;
  Variant variant;
};

std::vector<XlateCase> Cases() {
  std::vector<XlateCase> cases;
  for (const std::string& m : nltest::ModelNames(kModels))
    for (Variant v : kVariants) cases.push_back({m, v});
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

// The prefix of a column's name by the column's type (continuous, binary, integer), also in a
// relaxed model.
std::string Prefix(int col_type) { return col_type == 1 ? "b" : col_type == 2 ? "i" : "x"; }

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
    if (c.variant == Variant::kPhaseOne) options.SetNumber("PhaseOne", kPhaseOne);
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
    // The modeling system's request for a relaxed solve.
    if (c.variant == Variant::kRelaxed) spec.relax_flag = 1;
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

// Where the file's variables and equations lie in the instance.
struct FileMap {
  std::vector<int> var_col;        // per variable of the file: its column, 0 for a phase-one slack
  std::vector<int> equ_row;        // per equation of the file: its row
  std::vector<int> slack_v, slack_w;  // per row: the file's variable V<row> / W<row>, or -1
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

  // The objective variable is eliminated (the translation's objective row allows it) unless
  // Reform 0 keeps it.
  const int objvar = ctrl.ObjVar, objrow = ctrl.ObjRow;
  const bool eliminated = st.Reform > 0;
  const bool relaxed = c.variant == Variant::kRelaxed;
  const int phase = c.variant == Variant::kPhaseOne ? kPhaseOne : 0;
  ASSERT_EQ(eliminated, c.variant != Variant::kReform0 && t_.has_objective);
  ASSERT_TRUE(objvar >= 1 && objvar <= mi.n && objrow >= 1 && objrow <= mi.m);
  EXPECT_EQ(prob.relaxed, relaxed);
  FileMap map;
  map.slack_v.assign(static_cast<std::size_t>(mi.m) + 1, -1);
  map.slack_w.assign(static_cast<std::size_t>(mi.m) + 1, -1);

  // ---- variables: the sequence, names, types, bounds, priorities, starting point ----
  // The columns come first, in QORAL's variable sequence; the phase-one slacks follow.
  ASSERT_EQ(st.NumQVars, eliminated ? mi.n - 1 : mi.n);
  ASSERT_EQ(static_cast<int>(prob.vars.size()), st.NumQVars + st.ExtraVars);
  std::vector<int> seen_col(static_cast<std::size_t>(mi.n) + 1, 0);
  map.var_col.assign(prob.vars.size(), 0);
  for (std::size_t q = 0; q < prob.vars.size(); ++q) {
    const qsolve::Variable& v = prob.vars[q];
    SCOPED_TRACE("variable " + v.name);
    if (q >= static_cast<std::size_t>(st.NumQVars)) {
      // A slack: V<row> takes away from a row of type =E= or =L=, W<row> adds to one of type =E=
      // or =G=; continuous and nonnegative.
      const int i = NumberOf(v.name);
      ASSERT_TRUE((v.name[0] == 'V' || v.name[0] == 'W') && i >= 1 && i <= mi.m);
      const int type = mi.row_type[static_cast<std::size_t>(i)];
      EXPECT_TRUE(v.name[0] == 'V' ? type == 0 || type == 2 : type == 0 || type == 1) << "row type " << type;
      int& slot = (v.name[0] == 'V' ? map.slack_v : map.slack_w)[static_cast<std::size_t>(i)];
      EXPECT_EQ(slot, -1) << "declared twice";
      slot = static_cast<int>(q);
      EXPECT_EQ(v.kind, qsolve::VarKind::Continuous);
      EXPECT_EQ(v.lower, 0.0);
      EXPECT_EQ(v.upper, qsolve::kInf);
      continue;
    }
    const int j = st.QVarToCol[q + 1];
    ASSERT_TRUE(j >= 1 && j <= mi.n);
    map.var_col[q] = j;
    const auto uj = static_cast<std::size_t>(j);
    ++seen_col[uj];
    SCOPED_TRACE("column " + std::to_string(j));
    EXPECT_EQ(v.name, Prefix(mi.col_type[uj]) + std::to_string(j));
    const int type = relaxed ? 0 : mi.col_type[uj];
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

  // ---- equations: rows, names, relations, right-hand sides, classes, slacks; the sequence ----
  std::vector<int> seen_row(static_cast<std::size_t>(mi.m) + 1, 0);
  constexpr qsolve::Rel kRel[] = {qsolve::Rel::Eq, qsolve::Rel::Ge, qsolve::Rel::Le};
  // Class 0 ... 4 as the file's class lists give it.
  constexpr std::uint8_t kClassBits[] = {0, qsolve::kClassRelaxOnly, qsolve::kClassConvex,
                                         qsolve::kClassRelaxOnly | qsolve::kClassConvex, qsolve::kClassLocal};
  std::vector<int> sequence;
  map.equ_row.assign(prob.equs.size(), 0);
  for (std::size_t q = 0; q < prob.equs.size(); ++q) {
    const qsolve::Equation& e = prob.equs[q];
    const int i = NumberOf(e.name);
    ASSERT_TRUE(e.name[0] == 'e' && i >= 1 && i <= mi.m) << e.name;
    map.equ_row[q] = i;
    const auto ui = static_cast<std::size_t>(i);
    ++seen_row[ui];
    SCOPED_TRACE("equation " + e.name);
    const int type = mi.row_type[ui];
    ASSERT_TRUE(type >= 0 && type <= 2);
    EXPECT_EQ(e.rel, kRel[type]);
    EXPECT_EQ(e.rhs, mi.row_rhs[ui]);
    const int cls = ClassOf(c, i);
    EXPECT_EQ(e.classes, kClassBits[cls]);
    EXPECT_EQ(st.EquClass.size() > ui ? st.EquClass[ui] : 0, cls);
    if (qsolve::Problem::InSequence(e)) sequence.push_back(i);
    EXPECT_EQ(map.slack_v[ui] >= 0, phase != 0 && type != 1);
    EXPECT_EQ(map.slack_w[ui] >= 0, phase != 0 && type != 2);
  }
  for (int i = 1; i <= mi.m; ++i)
    EXPECT_EQ(seen_row[static_cast<std::size_t>(i)], eliminated && i == objrow ? 0 : 1) << "row " << i;
  // QORAL's equation sequence: the equations of the file without the relaxation-only ones.
  ASSERT_EQ(st.NumQEqus, static_cast<int>(sequence.size()));
  for (int k = 1; k <= st.NumQEqus; ++k)
    EXPECT_EQ(st.QEquToRow[static_cast<std::size_t>(k)], sequence[static_cast<std::size_t>(k - 1)]) << k;
  ASSERT_FALSE(HasFailure());

  // ---- the objective ----
  EXPECT_EQ(prob.minimize, phase != 0 || ctrl.ObjSense == 0);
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
  std::uniform_real_distribution<double> slack(0.0, kClip);
  Tally tally;
  tally.equations = static_cast<int>(prob.equs.size());
  std::vector<double> xq(prob.vars.size());
  for (int p = 0; p < kPoints; ++p) {
    std::vector<double> x = RandomPoint(mi, rng);
    if (eliminated) x[static_cast<std::size_t>(objvar)] = 0;  // the objective row without it
    for (std::size_t q = 0; q < xq.size(); ++q)
      xq[q] = map.var_col[q] > 0 ? x[static_cast<std::size_t>(map.var_col[q])] : slack(rng);
    ++tally.points;
    for (std::size_t q = 0; q < prob.equs.size(); ++q) {
      const qsolve::Equation& e = prob.equs[q];
      const auto ui = static_cast<std::size_t>(map.equ_row[q]);
      RowValue row;
      double file = 0;
      if (!EvalRow(mi, map.equ_row[q], x, &row) || !eval.Value(e.f, xq.data(), file)) {
        ++tally.skipped;
        continue;
      }
      // The row with its phase-one slacks: - V + W.
      double want = row.value, size = row.size;
      for (const auto& [slot, sign] : {std::pair{map.slack_v[ui], -1.0}, std::pair{map.slack_w[ui], 1.0}}) {
        if (slot < 0) continue;
        want += sign * xq[static_cast<std::size_t>(slot)];
        size += xq[static_cast<std::size_t>(slot)];
      }
      EXPECT_TRUE(Agree(file, want, size, &tally))
          << c.model << " point " << p << ", equation " << e.name << ": file " << file << ", instance row " << want;
    }
    // The objective: the sum of the slacks (squared) under phase one, the objective variable
    // itself, or under elimination the objective row solved for it, (rhs - rest of the row) /
    // coefficient.
    double file = 0, want = 0, size = 0;
    bool defined = eval.Value(prob.objective, xq.data(), file);
    if (phase != 0) {
      for (std::size_t q = 0; q < xq.size(); ++q) {
        if (map.var_col[q] > 0) continue;
        want += phase == 2 ? xq[q] * xq[q] : xq[q];
      }
      size = want;  // a sum of nonnegative terms
    } else if (!eliminated) {
      want = x[static_cast<std::size_t>(objvar)];
      size = std::fabs(want);
    } else {
      RowValue row;
      defined = defined && EvalRow(mi, objrow, x, &row);
      const double rhs = mi.row_rhs[static_cast<std::size_t>(objrow)];
      want = (rhs - row.value) / objcoef;
      size = (row.size + std::fabs(rhs)) / std::fabs(objcoef);
    }
    if (defined)
      EXPECT_TRUE(Agree(file, want, size, &tally))
          << c.model << " point " << p << ", objective: file " << file << ", from the instance " << want;
    else
      ++tally.skipped;
  }
  EXPECT_GT(tally.checked, 0) << "every evaluation was skipped";
  std::printf("%s: %d equations, %d points, %d values compared, %d skipped, max relative difference %.3g\n",
              CaseName(c).c_str(), tally.equations, tally.points, tally.checked, tally.skipped, tally.max_rel);
}

INSTANTIATE_TEST_SUITE_P(Minlplib, Translation, ::testing::ValuesIn(Cases()), TestName);

}  // namespace
