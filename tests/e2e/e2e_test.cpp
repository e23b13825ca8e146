// Whole solves from an .nl file to the solution file: `luvo solve` translates the model and runs
// qorallink, which runs qoral. Every shared MINLPLib model is checked against its proven optimum
// and against its own expressions (rows and bounds at the returned column levels, evaluated
// from the .nl trees, not through the link), and small hand-laid models show the infeasible,
// unbounded, time limit and interrupt outcomes. Each model run leaves one line of the results
// table in the build tree (README.md beside this file).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/luvo/nlmodel.h"
#include "outside/luvo/nlsolve.h"
#include "outside/luvo/optwriter.h"
#include "outside/luvo/solreader.h"
#include "runtime/lvocommon.h"
#include "tests/outside/luvo/nl_eval.h"
#include "tests/testutil/testutil.h"

namespace {

namespace fs = std::filesystem;
using qlink::test::ReadFile;
using qlink::test::ScratchDir;

const std::string kLuvo = LUVO_PROGRAM;
const std::string kModels = QLINK_MODELS_DIR;
const std::string kFixtures = E2E_FIXTURES_DIR;
const std::string kResults = E2E_RESULTS_DIR;

// Feasibility tolerance of rows (relative to max(1, |right-hand side|, size of the row's terms),
// the scaled rule the QORAL stand-in documents: a row that defines an objective of 1e5 cannot
// be met to 1e-6 absolutely), bounds and integrality.
constexpr double kFeasTol = 1e-6;
// Agreement of an objective with the proven optimum, relative to max(1, |optimum|).
constexpr double kObjTol = 1e-6;
// Agreement of a row level of the solution file with the row evaluated at the column levels,
// relative to the size of the row's terms.
constexpr double kLevelTol = 1e-9;

// Seconds each model may take: 10, or the limit listed here with its reason. The default fits
// the whole set into a few minutes on two cores.
constexpr double kDefaultLimit = 10;
struct Limit {
  const char* model;
  double seconds;
  const char* reason;
};
constexpr Limit kLimits[] = {
    {"batch0812", 20, "declared convex; proven after 10 s on two cores (5 s of branch and bound, then outer "
                      "approximation), after 14 s with two runs on one core"},
    {"clay0303hfsg", 20, "declared convex; proven after 10 s on two cores, after 16 s with two runs on one core"},
    {"clay0303m", 20, "declared convex; proven after 5 s on two cores, after 8.5 s with two runs on one core"},
    {"clay0204m", 20, "declared convex; proven after 4 s on two cores, after 6 s with two runs on one core"},
    {"p_ball_10b_5p_3d_m", 60, "declared convex; proven after 14 s, idle or two runs on two cores (5 s of branch "
                               "and bound, then outer approximation with the cuts of its disjunctions): room for "
                               "a slower machine"},
    {"nous1", 20, "the first point comes after 4 s idle, after about 15 s on two busy cores"},
    {"ex1263", 5, "no point within 30 s on two busy cores: a longer limit only costs time"},
    {"ex1266", 5, "no point within 30 s on two busy cores"},
    {"ortez", 5, "no point within 30 s on two busy cores"},
    {"tln4", 5, "no point within 30 s on two busy cores (a point within 5 s when idle)"},
};

double TimeLimit(const std::string& model) {
  for (const Limit& l : kLimits)
    if (model == l.model) return l.seconds;
  return kDefaultLimit;
}

// Models that may end without a point within their limit, with the reason.
struct NoSolution {
  const char* model;
  const char* reason;
};
constexpr NoSolution kNoSolutionAccepted[] = {
    {"mathopt3", "uses sin and cos, which QORAL's language has no counterpart for: the link refuses them with "
                 "solve status 6 (Capability Problems) before QORAL runs"},
    {"ex1263", "nonconvex MINLP: QORAL's branch and bound finds no integer-feasible point within 30 s"},
    {"ex1266", "nonconvex MINLP: the same"},
    {"ortez", "nonconvex MINLP: the same"},
    {"tln4", "nonconvex MIQCP: no integer-feasible point within 30 s on two busy cores"},
};

bool NoSolutionAccepted(const std::string& model) {
  for (const NoSolution& n : kNoSolutionAccepted)
    if (model == n.model) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// One run of `luvo solve` and what it left.

struct RunOutcome {
  int exit_code = -1;
  std::string out, err;
  double seconds = 0;
  luvo::NlModel nl;
  luvo::NlTranslation t;
  luvo::SolutionFile sol;
  std::string problem;  // why the run could not be read, empty when it could
  int solve_status = 0, model_status = 0;
  bool has_point = false;
  double objective = NAN;
  double bound = NAN;  // the best possible value reported, NAN when there is none (NA, infinite)
};

bool StatusHasPoint(int s) { return s == 1 || s == 2 || s == 7 || s == 8; }

// Starts `luvo solve` in a process group of its own with its output in files of `dir`. Returns
// the process id (also the group id).
pid_t StartLuvo(const std::vector<std::string>& args, const ScratchDir& dir) {
  const std::string out = dir.File("luvo.out"), err = dir.File("luvo.err");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(out.c_str(), "w", stdout) ||
        !std::freopen(err.c_str(), "w", stderr))
      _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kLuvo.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kLuvo.c_str(), argv.data());
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);  // also here, so that a signal sent right away finds the group
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads the model and the solution file after a run in scratch directory `dir`.
void ReadOutcome(const std::string& model_path, const std::vector<std::string>& args, const ScratchDir& dir,
                 RunOutcome* r) {
  r->out = ReadFile(dir.File("luvo.out"));
  r->err = ReadFile(dir.File("luvo.err"));
  std::string error;
  if (!luvo::ReadNlModel(model_path, &r->nl, &error) || !luvo::TranslateNlModel(r->nl, &r->t, &error)) {
    r->problem = "the model cannot be read: " + error;
    return;
  }
  // The solution file's place and storage variant as luvo solve chose them.
  luvo::NlRunSettings settings;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--variant") settings.variant = std::stoi(args[i + 1]);
  luvo::ControlSpec spec;
  if (!luvo::NlControl(r->t, settings, dir.path(), &spec, &error)) {
    r->problem = error;
    return;
  }
  const int m = static_cast<int>(r->t.model.rows.size()), n = static_cast<int>(r->t.model.cols.size());
  if (!luvo::ReadSolutionFile(spec.solution_file, spec.alg_file_type, m, n, &r->sol, &error)) {
    r->problem = "the solution file cannot be read: " + error;
    return;
  }
  r->solve_status = r->sol.header.count(1) ? static_cast<int>(r->sol.header.at(1)) : 0;
  r->model_status = r->sol.header.count(2) ? static_cast<int>(r->sol.header.at(2)) : 0;
  r->has_point = StatusHasPoint(r->model_status) && r->sol.rows.size() == static_cast<std::size_t>(m) &&
                 r->sol.cols.size() == static_cast<std::size_t>(n);
  if (r->has_point) r->objective = r->sol.cols[static_cast<std::size_t>(r->t.obj_var - 1)].level;
  // The special values (UNDF, NA, +INF, -INF) are stored as 1e300 ... 4e300.
  if (r->sol.trailer.count(5) && std::fabs(r->sol.trailer.at(5)) < 1e299) r->bound = r->sol.trailer.at(5);
}

// Runs `luvo solve ARGS MODEL` with scratch directory `dir` to the end.
RunOutcome Solve(const std::string& model_path, std::vector<std::string> args, const ScratchDir& dir) {
  std::vector<std::string> full = {"solve", "--scratch", dir.path()};
  full.insert(full.end(), args.begin(), args.end());
  full.push_back(model_path);
  RunOutcome r;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = StartLuvo(full, dir);
  r.exit_code = pid > 0 ? WaitFor(pid) : -1;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ReadOutcome(model_path, args, dir, &r);
  return r;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

// Everything wrong with the returned point: a row or bound violated beyond the tolerance, an
// integer variable away from a whole number, a row level that is not the row's value at the
// column levels. Rows are evaluated from the .nl model's own trees.
std::vector<std::string> CheckPoint(const RunOutcome& r) {
  std::vector<std::string> bad;
  const std::size_t n = r.t.model.cols.size();
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = r.sol.cols[j].level;

  for (std::size_t j = 0; j + 1 < n; ++j) {
    const luvo::NlBound& b = r.nl.var_bounds[j];
    const double lo = b.kind == 0 || b.kind == 2 || b.kind == 4 ? b.lower : -INFINITY;
    const double hi = b.kind == 0 || b.kind == 1 ? b.upper : b.kind == 4 ? b.lower : INFINITY;
    const double tol = kFeasTol;
    if (!(x[j] >= lo - tol * std::max(1.0, std::fabs(lo)) && x[j] <= hi + tol * std::max(1.0, std::fabs(hi))))
      bad.push_back("column " + std::to_string(j + 1) + " = " + Num(x[j]) + " outside [" + Num(lo) + ", " + Num(hi) + "]");
    const int type = r.t.model.cols[j].type;
    if ((type == 1 || type == 2) && std::fabs(x[j] - std::round(x[j])) > kFeasTol)
      bad.push_back("integer column " + std::to_string(j + 1) + " = " + Num(x[j]));
  }

  const std::vector<nltest::ExpectedRow> rows = nltest::ExpectedRows(r.nl, x);
  for (std::size_t i = 0; i < rows.size() && i < r.sol.rows.size(); ++i) {
    const nltest::ExpectedRow& e = rows[i];
    const double rhs = r.t.model.rows[i].rhs;
    const std::string name = "row " + std::to_string(i + 1);
    if (!std::isfinite(e.residual)) {
      bad.push_back(name + " cannot be evaluated at the point");
      continue;
    }
    const double tol = kFeasTol * std::max({1.0, std::fabs(rhs), e.magnitude});
    const bool ok = e.type == 0 ? std::fabs(e.residual) <= tol
                  : e.type == 1 ? e.residual >= -tol
                  : e.type == 2 ? e.residual <= tol
                                : true;
    if (!ok) bad.push_back(name + " violated by " + Num(e.residual));
    const double level = r.sol.rows[i].level, value = e.residual + rhs;
    if (!(std::fabs(level - value) <= kLevelTol * std::max({1.0, e.magnitude, std::fabs(rhs)})))
      bad.push_back(name + ": level " + Num(level) + " in the solution file, " + Num(value) + " at the column levels");
  }
  return bad;
}

// Difference of an objective from the optimum, relative to max(1, |optimum|).
double RelDiff(double a, double b) { return (a - b) / std::max(1.0, std::fabs(b)); }

// ---------------------------------------------------------------------------------------------
// The shared models.

struct ModelCase {
  std::string name, probtype;
  bool convex = false, maximize = false;
  double primal = 0;
};

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream in(line);
  for (std::string w; std::getline(in, w, ',');) f.push_back(w);
  return f;
}

// values.csv: a header naming the columns, one model per line.
std::vector<ModelCase> SharedModels() {
  std::ifstream in(kModels + "/values.csv");
  std::string line;
  std::vector<ModelCase> cases;
  if (!std::getline(in, line)) return cases;
  const std::vector<std::string> head = SplitCsv(line);
  auto col = [&](const char* name) {
    return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
  };
  const std::size_t name = col("name"), type = col("probtype"), convex = col("convex"), sense = col("objsense"),
                    primal = col("primalbound");
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = SplitCsv(line);
    if (f.size() <= std::max({name, type, convex, sense, primal})) continue;
    ModelCase c;
    c.name = f[name];
    c.probtype = f[type];
    c.convex = f[convex] == "True";
    c.maximize = f[sense] == "max";
    c.primal = std::stod(f[primal]);
    cases.push_back(c);
  }
  return cases;
}

// Every equation declared convex (class 2) and the objective variable kept, so that its
// defining row carries the declaration for the objective.
std::string ConvexOptionFile(const ScratchDir& dir) {
  luvo::OptionFileWriter w;
  w.Comment("every equation of the model is convex");
  w.SetNumber("Reform", 0);
  w.SetDot("equations", "EquClass", {}, 2);
  const std::string path = dir.File("convex.opt");
  std::string error;
  if (!w.Write(path, &error)) ADD_FAILURE() << error;
  return path;
}

void WriteResultLine(const ModelCase& c, const RunOutcome& r, double limit, const std::vector<std::string>& bad) {
  std::error_code ec;
  fs::create_directories(kResults, ec);
  std::string verdict = bad.empty() ? "ok" : bad.front();
  if (bad.size() > 1) verdict += " (+" + std::to_string(bad.size() - 1) + " more)";
  for (char& ch : verdict)
    if (ch == '|' || ch == '\n') ch = ' ';
  std::ofstream out(kResults + "/" + c.name + ".line");
  out << "| " << c.name << " | " << c.probtype << " | " << (c.convex ? "yes" : "no") << " | " << Num(limit) << " | "
      << r.solve_status << " | " << r.model_status << " | " << (r.has_point ? Num(r.objective) : "-") << " | "
      << (std::isnan(r.bound) ? "-" : Num(r.bound)) << " | " << Num(c.primal) << " | "
      << (r.has_point ? Num(RelDiff(r.objective, c.primal)) : "-") << " | "
      << Num(std::round(r.seconds * 10) / 10) << " | " << verdict << " |\n";
}

// Failure messages name the model, not the bytes of the case.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class SharedModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(SharedModel, SolvesEndToEnd) {
  const ModelCase& c = GetParam();
  ScratchDir dir("e2e_" + c.name);
  const double limit = TimeLimit(c.name);
  std::vector<std::string> args = {"--optca", "1e-9", "--optcr", "1e-9", "--reslim", Num(limit)};
  if (c.convex) {
    args.push_back("--optfile");
    args.push_back(ConvexOptionFile(dir));
  }
  const RunOutcome r = Solve(kModels + "/" + c.name + ".nl", args, dir);

  std::vector<std::string> bad;
  if (!r.problem.empty()) bad.push_back(r.problem);
  // Messages of luvo itself, of the sanitizers, and failed assertions of the solver's libraries
  // (QORAL keeps those in its summary); what else they print on standard error is shown with a
  // failure only.
  for (std::size_t at = 0; at < r.err.size();) {
    const std::size_t end = std::min(r.err.find('\n', at), r.err.size());
    const std::string line = r.err.substr(at, end - at);
    if (line.rfind("luvo:", 0) == 0 || Contains(line, "Sanitizer") || Contains(line, "runtime error:") ||
        Contains(line, "Assertion"))
      bad.push_back(line);
    at = end + 1;
  }
  if (Contains(r.out, "*** qorallink ended with exit code")) bad.push_back("qorallink did not end with exit code 0");
  if (r.exit_code != (r.has_point ? 0 : 1)) bad.push_back("luvo solve ended with exit code " + std::to_string(r.exit_code));
  if (r.problem.empty()) {
    const double tol = kObjTol * std::max(1.0, std::fabs(c.primal));
    if (c.convex) {
      if (r.model_status != 1)
        bad.push_back("declared convex, ended with model status " + std::to_string(r.model_status) +
                      " instead of 1 (solve status " + std::to_string(r.solve_status) + ")");
      if (r.has_point && !(std::fabs(r.objective - c.primal) <= tol))
        bad.push_back("objective " + Num(r.objective) + " is not the optimum " + Num(c.primal));
    } else if (r.has_point) {
      if (r.model_status == 1) bad.push_back("model status 1 claims a proven optimum");
      if (r.solve_status != 1 && r.solve_status != 3)
        bad.push_back("solve status " + std::to_string(r.solve_status) + " with a point");
      const bool better = c.maximize ? r.objective > c.primal + tol : r.objective < c.primal - tol;
      if (better || std::isnan(r.objective))
        bad.push_back("objective " + Num(r.objective) + " is better than the proven optimum " + Num(c.primal));
    } else if (!NoSolutionAccepted(c.name)) {
      bad.push_back("no point: solve status " + std::to_string(r.solve_status) + ", model status " +
                    std::to_string(r.model_status));
    } else if (r.model_status != 6 && r.model_status != 13 && r.model_status != 14) {
      bad.push_back("model status " + std::to_string(r.model_status) + " is no honest no-solution status");
    }
    if (r.has_point) {
      const std::vector<std::string> point = CheckPoint(r);
      bad.insert(bad.end(), point.begin(), point.end());
    }
    // A bound beyond the proven optimum would be a false claim about every point.
    if (!std::isnan(r.bound) && (c.maximize ? r.bound < c.primal - tol : r.bound > c.primal + tol))
      bad.push_back("best possible " + Num(r.bound) + " is beyond the proven optimum " + Num(c.primal));
  }
  WriteResultLine(c, r, limit, bad);
  for (const std::string& b : bad) ADD_FAILURE() << b;
  if (!bad.empty()) std::printf("%s%s\n", r.out.c_str(), r.err.c_str());
}

std::string ModelName(const ::testing::TestParamInfo<ModelCase>& info) {
  std::string s = info.param.name;
  for (char& ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Minlplib, SharedModel, ::testing::ValuesIn(SharedModels()), ModelName);

// ---------------------------------------------------------------------------------------------
// Hand-laid models: outcomes other than a solution.

std::string OptionFile(const ScratchDir& dir, const std::vector<std::pair<std::string, double>>& options) {
  luvo::OptionFileWriter w;
  for (const auto& [name, value] : options) w.SetNumber(name, value);
  const std::string path = dir.File("qoral.opt");
  std::string error;
  if (!w.Write(path, &error)) ADD_FAILURE() << error;
  return path;
}


// The listing lines of the IIS name the two conflicting rows and the one bound they need.
TEST(E2eOutcome, InfeasibleLpHasItsIisInTheListing) {
  ScratchDir dir("e2e_infeasible");
  const RunOutcome r = Solve(kFixtures + "/infeasible_lp.nl", {"--optfile", OptionFile(dir, {{"CompIIS", 1}})}, dir);
  ASSERT_EQ(r.problem, "");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.solve_status, 1);
  EXPECT_TRUE(r.model_status == 4 || r.model_status == 19) << r.model_status;
  // x1 + x2 <= 1, x1 >= 2 and x2 >= 0 conflict; e3 and the bound x1 >= 0 are not needed.
  EXPECT_TRUE(Contains(r.out, "\nNumber of equations in the IIS:  2.\nUpper: e(1) <= 1\nLower: e(2) >= 2\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\nNumber of variables in the IIS:  1.\nLower: x(2) >= 0\n")) << r.out;
  EXPECT_FALSE(Contains(r.out, "e(3)")) << r.out;
}

// The ray is x1 alone (x2 and x3 are bounded); the link marks the ray's columns unbounded.
TEST(E2eOutcome, UnboundedLpComesWithItsRay) {
  ScratchDir dir("e2e_unbounded");
  const RunOutcome r = Solve(kFixtures + "/unbounded_lp.nl", {}, dir);
  ASSERT_EQ(r.problem, "");
  EXPECT_EQ(r.solve_status, 1) << r.out;
  EXPECT_TRUE(r.model_status == 3 || r.model_status == 18) << r.model_status << r.out;
  EXPECT_TRUE(Contains(r.out, "Problem found to be unbounded.")) << r.out;
  ASSERT_GE(r.sol.cols.size(), 3u) << r.out;
  EXPECT_EQ(r.sol.cols[0].status, 3);
  EXPECT_NE(r.sol.cols[1].status, 3);
  EXPECT_NE(r.sol.cols[2].status, 3);
}

// A convex MINLP: marginals only when the modeling system asks for them (by default only LP and
// RMIP models get them), and then those of the problem with the binaries fixed at the optimum:
// with b2 = 0 and b3 = 1, x1 = sqrt(4 + d) for a right-hand side 4 + d of e1, so the objective
// (x1 - 2.5)^2 + 2 changes by (x1 - 2.5) / x1 = -0.25 per unit of d; x1 is between its bounds.
struct MarginalCase {
  std::string label;
  std::vector<std::string> args;
  bool wanted;
};

void PrintTo(const MarginalCase& c, std::ostream* os) { *os << c.label; }

class E2eMinlpMarginals : public ::testing::TestWithParam<MarginalCase> {};

TEST_P(E2eMinlpMarginals, ComeFromTheProblemWithItsIntegersFixed) {
  const MarginalCase& c = GetParam();
  ScratchDir dir("e2e_minlp_marginals_" + c.label);
  std::vector<std::string> args = {"--optca", "1e-9", "--optcr", "1e-9", "--optfile", ConvexOptionFile(dir)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunOutcome r = Solve(kFixtures + "/convex_minlp.nl", args, dir);
  ASSERT_EQ(r.problem, "");
  EXPECT_EQ(r.solve_status, 1) << r.out;
  EXPECT_EQ(r.model_status, 1) << r.out;
  EXPECT_NEAR(r.objective, 2.25, 1e-6);
  ASSERT_GE(r.sol.rows.size(), 2u);
  ASSERT_GE(r.sol.cols.size(), 3u);
  EXPECT_NEAR(r.sol.cols[0].level, 2.0, 1e-6);
  EXPECT_EQ(r.sol.cols[1].level, 0.0);
  EXPECT_EQ(r.sol.cols[2].level, 1.0);
  if (c.wanted) {
    EXPECT_NEAR(r.sol.rows[0].marginal, -0.25, 1e-6) << r.out;
    EXPECT_NEAR(r.sol.cols[0].marginal, 0.0, 1e-6) << r.out;
  } else {
    EXPECT_EQ(r.sol.rows[0].marginal, qlink::kNa) << r.out;
    EXPECT_EQ(r.sol.cols[0].marginal, qlink::kNa) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, E2eMinlpMarginals,
                         ::testing::Values(MarginalCase{"not_asked", {}, false},
                                           MarginalCase{"asked", {"--marginals", "1"}, true}),
                         [](const ::testing::TestParamInfo<MarginalCase>& i) { return i.param.label; });

// A multistart that would run far longer than the limit: the global minimum is found by an early
// start; the run ends at the limit with that point.
struct StopCase {
  std::string label;
  bool interrupt;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class E2eStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(E2eStop, EndsWithTheBestPoint) {
  const StopCase& c = GetParam();
  ScratchDir dir("e2e_stop_" + c.label);
  const std::string model = kFixtures + "/multistart_nlp.nl";
  const std::vector<std::string> args = {"--reslim", c.interrupt ? "100" : "2", "--optfile",
                                         OptionFile(dir, {{"LocalSolves", 1e8}})};
  std::vector<std::string> full = {"solve", "--scratch", dir.path()};
  full.insert(full.end(), args.begin(), args.end());
  full.push_back(model);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = StartLuvo(full, dir);
  ASSERT_GT(pid, 0);
  if (c.interrupt) {
    // Ctrl-C once QORAL has run for a while: the problem file shows that the link started it.
    auto started = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir.path(), ec))
        if (e.path().filename().string().rfind("myqoral", 0) == 0) return true;
      return false;
    };
    for (int k = 0; k < 300 && !started(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(-pid, SIGINT);
  }
  RunOutcome r;
  r.exit_code = WaitFor(pid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ReadOutcome(model, args, dir, &r);
  ASSERT_EQ(r.problem, "") << "exit code " << r.exit_code << "\n" << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_LT(seconds, 30);
  EXPECT_EQ(r.solve_status, c.interrupt ? 8 : 3) << r.out;
  EXPECT_TRUE(r.model_status == 2 || r.model_status == 7) << r.model_status << r.out;
  ASSERT_TRUE(r.has_point) << r.out;
  EXPECT_NEAR(r.objective, -100, 1e-6);
  for (const std::string& b : CheckPoint(r)) ADD_FAILURE() << b;
}

INSTANTIATE_TEST_SUITE_P(Cases, E2eStop,
                         ::testing::Values(StopCase{"time_limit", false}, StopCase{"interrupt", true}),
                         [](const ::testing::TestParamInfo<StopCase>& stop) { return stop.param.label; });

}  // namespace
