// Whole solves: control file, instance, problem file, the scripted QORAL stand-in, its result
// files, the statuses and the solution file, with the stand-in found on the search path in the
// system directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "outside/luvo/optwriter.h"
#include "runtime/lvocommon.h"
#include "tests/link/prepared_run.h"
#include "tests/solverfiles/lines.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

using test::HasLinesInOrder;
using test::Lines;
using test::ReadFile;
using test::WriteFile;

// The system directory first on the search path, so that `qoral` is the scripted stand-in.
class StandInOnPath : public ::testing::Environment {
 public:
  // Runs once before any test. It prepends SysDir so an executable named qoral there is found
  // before any other. When PATH is unset, /usr/bin:/bin follows it instead.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (test::SysDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
  }
};
// Registered during static initialization so it exists before the tests run. gtest takes ownership
// of the object, and the returned pointer is only kept to force the call.
[[maybe_unused]] const auto* const kStandIn = ::testing::AddGlobalTestEnvironment(new StandInOnPath);

// SmallModel: e1: 2 x1 + 2.5 x2 >= 1.5 (x1 in nonlinear code), e2: -x1 + x3 = 0, x2 integer.
// QORAL's variables are i2, x1, x3 in this order; its equations e1, e2.
struct WholeRun : PreparedRun {
  // The spec fields are set in the constructor so every Solve or Start of this run sees the MINLP
  // model type and the objective variable 3 and row 2.
  explicit WholeRun(const std::string& name) : PreparedRun(name) {
    model = SmallModel();
    spec.obj_var = 3;
    spec.obj_row = 2;
    spec.model_type = 11;  // MINLP
  }
  // QORAL_SCRIPT is set only around Start and then removed, so a later run that passes its script
  // another way (the option-file test) does not inherit it.
  test::RunResult Solve(const std::string& script) {
    WriteFile(dir.File("script.txt"), script);
    ::setenv("QORAL_SCRIPT", dir.File("script.txt").c_str(), 1);
    const auto r = Start();
    ::unsetenv("QORAL_SCRIPT");
    return r;
  }
  std::vector<std::string> Log() const { return Lines(ReadFile(spec.log_file)); }
  // Keeps the status-file lines whose second character is 'C', with the first two characters
  // stripped. Shorter lines are skipped so l[1] never reads past the end.
  std::vector<std::string> Listing() const {
    std::vector<std::string> out;
    for (const auto& l : Lines(ReadFile(spec.status_file)))
      if (l.size() >= 2 && l[1] == 'C') out.push_back(l.substr(2));
    return out;
  }
};

// The first number of a solution line is the objective (see "Solution 1 = 2" for "solution 2 ..."
// in the pool test), and the rest are levels in QORAL order i2, x1, x3. Rows append to this
// script, and their later qorstatus or modelstatus lines take effect.
const std::string kOptimal =
    "qorstatus 1\nmodelstatus 1\nnodeopt 3\nsolution 1 0 1 1\nvardual 0 0 0\nequdual 0 1\n";

// solve and model are compared with entries 1 and 2 of the solution header. Log lines may hold
// <scr>, which is replaced by the run's scratch directory.
struct RunCase {
  const char* name;
  std::string script;
  int solve, model;
  std::vector<std::string> log;
  bool levels = false;  // the solution's levels come back
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const RunCase kRuns[] = {
    {"Optimal", kOptimal, 1, 1,
     {"", "Solution      = 1  found at node 3", "Best possible = 1", "Absolute gap  = 0  optca = 1E-9",
      "Relative gap  = 0  optcr = 0.0001", ""},
     true},
    {"IterationLimitGapOpen", kOptimal + "qorstatus 2\nbound 0.5\n", 4, 8, {"Best possible = 0.5"}, true},
    {"ResourceLimit", kOptimal + "qorstatus 3\n", 2, 1, {}, true},
    {"NumericalDifficulties", kOptimal + "qorstatus 5\nbound 0.5\n", 1, 8,
     {"--- Numerical difficulties in final local search"}, true},
    {"TerminatedByQoral", kOptimal + "qorstatus 9\n", 4, 1,
     {"*** terminated by QORAL qorstatus=9", "*** inspect listing file carefully"}, true},
    {"SyntaxErrors", "qorstatus 10\nmodelstatus 5\nnodeopt -3\n", 10, 14,
     {"*** QORAL syntax errors qorstatus=10", "*** report to support@qoral.example",
      "*** no solution found qorstatus=10"}},
    {"Infeasible", "qorstatus 1\nmodelstatus 2\nnodeopt -3\n", 1, 19, {}},
    {"InterruptedBeforeConfirmation", kOptimal + "qorstatus 4\nmodelstatus 5\n", 8, 7,
     {"*** Time or user interrupt, gap calculations", "*** are invalid because of an incomplete solution."}, true},
    {"LocalSolution", kOptimal + "modelstatus 4\nbound 0.5\n", 1, 8, {}, true},
    {"NoSolution", "qorstatus 3\nmodelstatus 5\nnodeopt -3\n", 2, 12, {"*** no solution found"}},
    {"UnknownModelStatus", "qorstatus 1\nmodelstatus 17\nnodeopt -3\n", 1, 12,
     {"*** unknown modelstatus code= 17 on <scr>sum.scr file"}},
    {"StatusSixAfterNumericalDifficulties", kOptimal + "qorstatus 5\nmodelstatus 6\n", 1, 14,
     {"*** 3 variable levels not read from <scr>res.scr - no solution returned"}},
    {"BestSolutionSection", "qorstatus 6\nmodelstatus 1\nnodeopt 3\nsolution 1 0 1 1\nbest-from-solution\n", 8, 1,
     {"---  The best solution found is:"}, true},
    {"ExitCode255", kOptimal + "exit 255\n", 1, 1, {}, true},
    {"KilledAfterWriting", kOptimal + "signal 9\n", 1, 1, {}, true},
    {"KilledBeforeWriting", "notime\nnosummary\nnoresults\nsignal 9\n", 10, 12,
     {"*** could not open file <scr>tim.scr", "*** RC=2 No such file or directory"}},
    {"TruncatedResults", kOptimal + "truncate results 640\n", 1, 14,
     {"*** 2 variable levels not read from <scr>res.scr - no solution returned"}},
    {"EmptyResults", kOptimal + "truncate results 0\n", 10, 12, {"*** no solution found in file <scr>res.scr"}},
    {"TruncatedTimeLine", kOptimal + "truncate time 20\n", 10, 12,
     {"*** could not extract Qoral Status code", "*** could not extract Model Status code", "*** no solution found"}},
    {"GarbledTimeLine", kOptimal + "timeline qoral 3 2 1 1 1 1 x y z\n", 10, 12,
     {"*** could not extract Qoral Status code", "*** could not extract Model Status code"}},
    {"SpecialNumbersInTheTimeLine", kOptimal + "timeline p 3 2 1 1 -1e999 nan 1 1 0 5 3 0 inf 1e999\n", 1, 8,
     {"Best possible = -INF", "Absolute gap  = NA  optca = 1E-9", "Relative gap  = NA  optcr = 0.0001"}, true},
    {"MoreValueLines", kOptimal + "lines-delta 1\n", 1, 1, {}, true},
    {"FewerValueLines", kOptimal + "lines-delta -1\n", 1, 14,
     {"*** bad variable primal on <scr>res.scr file: "}},
    {"IisReport", "qorstatus 1\nmodelstatus 2\nnodeopt -3\niis-equ e1 Lower\niis-var x1 Upper\n", 1, 19, {}},
};
#pragma GCC diagnostic pop

class WholeRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(WholeRuns, StatusesLevelsAndMessages) {
  const RunCase& c = GetParam();
  WholeRun run(std::string("whole-") + c.name);
  const auto r = run.Solve(c.script);
  // The link must exit 0 even when the program is killed, exits 255 or writes nothing. Failures
  // show up only in the statuses.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const luvo::SolutionFile sol = run.Solution();
  EXPECT_EQ(sol.header.at(1), c.solve);
  EXPECT_EQ(sol.header.at(2), c.model);
  std::vector<std::string> want;
  for (std::string l : c.log) {
    const auto k = l.find("<scr>");
    // Replaces only the first <scr>, which is all any log line in kRuns holds.
    if (k != std::string::npos) l.replace(k, 5, run.spec.scr_dir);
    want.push_back(l);
  }
  EXPECT_TRUE(HasLinesInOrder(run.Log(), want));
  EXPECT_TRUE(HasLinesInOrder(run.Listing(), want));
  if (c.levels) {
    ASSERT_EQ(sol.cols.size(), 3u);
    // Columns come back in model order x1, x2, x3, so the script's levels 0 1 1 for i2, x1, x3
    // land as 1, 0, 1.
    EXPECT_EQ(sol.cols[0].level, 1);
    EXPECT_EQ(sol.cols[1].level, 0);
    EXPECT_EQ(sol.cols[2].level, 1);
    ASSERT_EQ(sol.rows.size(), 2u);
    EXPECT_EQ(sol.rows[0].level, 2);  // 2 x1 + 2.5 x2 from the solution check
    EXPECT_EQ(sol.rows[1].level, 0);
  } else {
    // Without levels, no column records may be written at all, not even zero ones.
    EXPECT_TRUE(sol.cols.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Script, WholeRuns, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunCase>& p) { return std::string(p.param.name); });

// With PATH reduced to system directories no qoral is found. The run must still exit 0 and report
// solve status 10 and model status 12. PATH is restored right after Start so later tests see the
// extended one.
TEST(WholeRunFaults, QoralNotOnThePath) {
  WholeRun run("whole-nopath");
  const char* path = std::getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  ::setenv("PATH", "/usr/bin:/bin", 1);
  const auto r = run.Solve(kOptimal);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(r.exit_code, 0);
  const luvo::SolutionFile sol = run.Solution();
  EXPECT_EQ(sol.header.at(1), 10);
  EXPECT_EQ(sol.header.at(2), 12);
}

// vardual follows QORAL order i2, x1, x3 and equdual follows e1, e2. The checks show the mapping
// back onto model columns and rows.
TEST(WholeRunFaults, DualsMarginalsAndListing) {
  WholeRun run("whole-duals");
  run.Solve("qorstatus 1\nmodelstatus 1\nnodeopt 3\nsolution 1 0 1 1\nvardual 0 0.5 0\nequdual 0.25 -1\n");
  const luvo::SolutionFile sol = run.Solution();
  ASSERT_EQ(sol.cols.size(), 3u);
  // Problem-file order i2, x1, x3: the dual 0.5 belongs to column 1.
  EXPECT_EQ(sol.cols[0].marginal, 0.5);
  EXPECT_EQ(sol.cols[1].marginal, 0);
  EXPECT_EQ(sol.cols[1].bstat, 3);  // integer column: a zero dual leaves the basis status
  // x3, a non-integer column with a zero dual, is expected to get basis status 2.
  EXPECT_EQ(sol.cols[2].bstat, 2);
  EXPECT_EQ(sol.rows[0].marginal, 0.25);
  EXPECT_EQ(sol.rows[1].marginal, -1);
  const auto listing = run.Listing();
  EXPECT_TRUE(HasLinesInOrder(listing, {"", "====================================================================",
                                " QORAL results for problem myqoral.scr"}));
}

// The pool files of a block with two solutions, and the script handed over through the option
// file's `secret` lines instead of the environment.
TEST(WholeRunFaults, PoolFilesThroughTheOptionFile) {
  // Two solution lines give two pool files, numbered in script order: pool1 with objective 2,
  // pool2 with objective 1.
  WholeRun run("whole-pool");
  WriteFile(run.dir.File("script.txt"), "qorstatus 1\nmodelstatus 1\nnodeopt 3\nsolution 2 1 2 2\n"
                                        "solution 1 0 1 1\nvardual 0 0 0\nequdual 0 1\n");
  luvo::OptionFileWriter w;
  w.SetString("PoolFile", run.dir.File("pool"));
  w.SetString("secret", "StandinScript: '" + run.dir.File("script.txt") + "'");
  // Must be set before Start so the option file written below is read. The script reaches the
  // program through the secret line, not through Solve and the environment.
  run.spec.opt_file = 1;
  std::string error;
  // ASSERT stops the test here, since without the option file the program would have no script.
  ASSERT_TRUE(w.Write(run.spec.opt_file_name, &error)) << error;
  const auto r = run.Start();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const luvo::SolutionFile sol = run.Solution();
  EXPECT_EQ(sol.header.at(2), 1);
  const std::string pool = run.dir.File("pool");
  EXPECT_TRUE(HasLinesInOrder(run.Log(), {"--- Writing solution to " + pool + "1.lvx", "--- Solution 1 = 2",
                                          "--- Writing solution to " + pool + "2.lvx", "--- Solution 2 = 1"}));
  EXPECT_TRUE(test::Exists(pool + "1.lvx"));
  EXPECT_TRUE(test::Exists(pool + "2.lvx"));
}

// The IIS lines name QORAL's e1, x1 and i2. The listing must show them as e(1), x(1) and x(2) with
// their bounds, and i2 maps to the model's x(2).
TEST(WholeRunFaults, IisUnderTheModelsNames) {
  WholeRun run("whole-iis");
  run.Solve("qorstatus 1\nmodelstatus 2\nnodeopt -3\niis-equ e1 Lower\niis-var x1 Upper\niis-var i2 Both\n");
  EXPECT_TRUE(HasLinesInOrder(run.Listing(), {"Number of equations in the IIS:  1.", "Lower: e(1) >= 1.5", "",
                                              "Number of variables in the IIS:  2.", "Upper: x(1) <= 10",
                                              "Both: x(2) >= 0 and x(2) <= 5"}));
}

}  // namespace
}  // namespace qlink
