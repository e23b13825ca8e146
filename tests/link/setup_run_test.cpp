// Whole runs of the built qorallink through solve setup and the QORAL run, with a shell script
// standing in for QORAL on the search path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "outside/luvo/optwriter.h"
#include "tests/link/prepared_run.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

// Puts a directory holding the QORAL stand-in first on the search path of every test of this
// program, as the modeling system does with its system directory. The stand-in writes its
// arguments beside the problem file and then runs what a test left there as qoral-act.sh.
class FakeQoralOnPath : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string dir = std::string(QLINK_TEST_BINARY_DIR) + "/fakeqoral-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir);
    WriteFile(dir + "qoral",
              "#!/bin/sh\n"
              "dir=$(dirname \"$1\")\n"
              "printf '%s\\n' \"$@\" > \"$dir/qoral-args.txt\"\n"
              "if [ -f \"$dir/qoral-act.sh\" ]; then . \"$dir/qoral-act.sh\"; fi\n"
              "exit 0\n");
    std::filesystem::permissions(dir + "qoral", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (dir + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    dir_ = dir;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

[[maybe_unused]] const auto* const kFakeQoral = ::testing::AddGlobalTestEnvironment(new FakeQoralOnPath);

// SmallModel with its objective variable 3 defined by row 2, in the form that lets the link
// eliminate it.
struct SetupRun : PreparedRun {
  explicit SetupRun(const std::string& name, int log_option = 2) : PreparedRun(name, log_option) {
    model = SmallModel();
    spec.obj_var = 3;
    spec.obj_row = 2;
    spec.obj_style = 1;
    spec.param95 = 1;  // option Reform: elimination allowed
  }
  std::string ProblemFile() const { return dir.File("myqoral.scr"); }
  std::string Log() const { return ReadFile(spec.log_file); }
  bool QoralRan() const { return Exists(dir.File("qoral-args.txt")); }
  // Setup stopped the run with "Capability Problems" / "No Solution Returned": QORAL was not
  // started and no map file was written.
  void ExpectStoppedBeforeQoral() {
    EXPECT_FALSE(QoralRan());
    EXPECT_FALSE(Exists(dir.File("qovemap.scr")));
    const luvo::SolutionFile sol = Solution();
    EXPECT_EQ(sol.header.at(1), 6);
    EXPECT_EQ(sol.header.at(2), 14);
  }
  void QoralDoes(const std::string& script) { WriteFile(dir.File("qoral-act.sh"), script); }
  void Options(const luvo::OptionFileWriter& w) {
    spec.opt_file = 1;
    std::string error;
    ASSERT_TRUE(w.Write(spec.opt_file_name, &error)) << error;
  }
  // The log lines that begin with `prefix`.
  std::vector<std::string> LogLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    const std::string log = Log();
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = log.find('\n', at);
      const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
      at = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
  }
};

TEST(SetupRun, StartsQoralOnTheProblemFileWithItsOutputInTheLog) {
  SetupRun run("setup-start");
  run.QoralDoes("echo 'QORAL output line'\nexit 3\n");
  const auto r = run.Start();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(run.dir.File("qoral-args.txt")), run.ProblemFile() + "\n");
  const std::string log = run.Log();
  EXPECT_EQ(log.rfind(std::string("\n").append(AuditLine()).append("\n\n"), 0), 0u) << log;
  EXPECT_NE(log.find("\nQORAL output line\n"), std::string::npos) << log;
  // Integer column 2 is declared first, then continuous column 1; the objective variable 3 and
  // its row 2 are eliminated.
  EXPECT_EQ(ReadFile(run.dir.File("qovemap.scr")), "VARIABLES 2\n2\n1\nEQUATIONS 1\n1\n");
  // The Hessian information is on by default; its control file has a scratch name of its own
  // that QORAL learns from the problem file.
  const std::string hess_ctrl = run.dir.File("hesscntr.scr");
  EXPECT_NE(ReadFile(run.ProblemFile()).find("HessCtrlFile: \"" + hess_ctrl + "\";"), std::string::npos);
  EXPECT_EQ(ReadFile(hess_ctrl),
            "1 equnum\n2 varnum\n0 algfiletype\n0 nlcode\n0 nlcon\n0 maxsingle\n0 nlequs\n" +
                run.dir.File("hessinst.scr") + "\n");
  EXPECT_NE(log.find("--- Hessian information available\n"), std::string::npos);
  // A QORAL that leaves no time file: solver failure without a solution.
  EXPECT_NE(log.find("\n*** could not open file " + run.dir.File("tim.scr") + "\n"), std::string::npos) << log;
  const luvo::SolutionFile sol = run.Solution();
  EXPECT_EQ(sol.header.at(1), 10);
  EXPECT_EQ(sol.header.at(2), 12);
}

TEST(SetupRun, LogOptionFourCopiesQoralsOutputToLogAndConsole) {
  SetupRun run("setup-tee", 4);
  run.QoralDoes("echo 'QORAL output line'\n");
  const auto r = run.Start();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(run.Log().find("\nQORAL output line\n"), std::string::npos) << run.Log();
  EXPECT_NE(r.out.find("\nQORAL output line\n"), std::string::npos) << r.out;
}

// A Ctrl-C during the QORAL run ends QORAL; the link counts it, reopens the log and finishes.
TEST(SetupRun, InterruptDuringTheQoralRunEndsQoralNotTheLink) {
  SetupRun run("setup-sigint");
  run.QoralDoes("kill -INT 0\nsleep 2\necho 'QORAL went on'\n");
  run.WriteFiles();
  const auto r = test::RunProgram(Qorallink(), {run.dir.File("ctrl.scr")}, "", true);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(run.QoralRan());
  EXPECT_EQ(run.Log().find("QORAL went on"), std::string::npos) << run.Log();
  // The link goes on to read the results QORAL left: none.
  const luvo::SolutionFile sol = run.Solution();
  EXPECT_EQ(sol.header.at(1), 10);
  EXPECT_EQ(sol.header.at(2), 12);
  EXPECT_NE(ReadFile(run.spec.status_file).find("=0LUVO/QORAL"), std::string::npos);
}

// A problem file that cannot be created stops the run before QORAL with 6/14.
TEST(SetupRun, ProblemFileThatCannotBeCreatedKeepsQoralFromStarting) {
  const struct {
    const char* name;
    bool directory_in_the_way;  // else the scratch directory does not exist
    std::string rc;
  } cases[] = {{"dir-in-the-way", true, "*** RC=21 Is a directory"},
               {"missing-scratch-dir", false, "*** RC=2 No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRun run(std::string("setup-noproblem-") + c.name);
    std::string problem = run.ProblemFile();
    if (c.directory_in_the_way) {
      std::filesystem::create_directories(problem);
    } else {
      run.spec.scr_dir = run.dir.File("missing/");
      problem = run.spec.scr_dir + "myqoral.scr";
    }
    const auto r = run.Start();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(run.Log().find("*** Could not write  \"" + problem + "\"\n" + c.rc + "\n"), std::string::npos) << run.Log();
    run.ExpectStoppedBeforeQoral();
  }
}

// A model with a feature QORAL cannot handle: the problem file is written, QORAL is not started.
TEST(SetupRun, UnsupportedModelTypeStopsTheRunWithCapabilityProblems) {
  SetupRun run("setup-mcp");
  run.spec.model_type = 5;  // MCP
  const auto r = run.Start();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Exists(run.ProblemFile()));
  run.ExpectStoppedBeforeQoral();
}

TEST(SetupRun, ExtNlpSolverChoicesThatCannotBeUsedResetNlpSol) {
  const struct {
    const char* value;
    std::vector<std::string> warnings;
  } cases[] = {
      {"qoral.3", {"*** Warning: ExtNLPsolver cannot be QORAL itself. Reset NLPSOL to 1"}},
      {"abc.1x",
       {"*** Warning: ExtNLPsolver syntax wrong. Reset NLPSOL to 1",
        "*** Warning: ExtNLPsolver chosen unknown. Reset NLPSOL to 1"}},
      {"ipopt.x2.", {"*** Warning: ExtNLPsolver syntax wrong. Reset NLPSOL to 1",
                     "*** Warning: ExtNLPsolver syntax wrong. Reset NLPSOL to 1"}},
      {"lponly", {"*** Warning: ExtNLPsolver chosen not capable of solving NLPs. Reset NLPSOL to 1"}},
      {"Ipopt.2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    SetupRun run(std::string("setup-extnlp-") + c.value);
    run.spec.solvers.push_back({"LPONLY", {1, 3}, "lponlylink", 0});
    run.Options(luvo::OptionFileWriter().SetString("ExtNLPsolver", c.value).SetNumber("NLPSOL", 3));
    const auto r = run.Start();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(run.LogLines("*** Warning: ExtNLPsolver"), c.warnings) << run.Log();
    const std::string problem = ReadFile(run.ProblemFile());
    // Reset to its default and unset, NLPSOL is no longer passed to QORAL.
    if (c.warnings.empty())
      EXPECT_NE(problem.find("\nNLPSOL: 3;\n"), std::string::npos) << problem;
    else
      EXPECT_EQ(problem.find("NLPSOL"), std::string::npos) << problem;
    EXPECT_TRUE(run.QoralRan());
  }
}

TEST(SetupRun, MarginalsWantedByMarginalModeAndModelType) {
  const struct {
    int marginal_mode, model_type;
    const char* line;
  } cases[] = {{-1, 1, "\nMarginals: 1;\n"}, {-1, 3, "\nMarginals: 1;\n"}, {-1, 4, "\nMarginals: 0;\n"},
               {1, 4, "\nMarginals: 1;\n"},  {0, 1, "\nMarginals: 0;\n"}};
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.marginal_mode + 1).append("-").append(std::to_string(c.model_type));
    SCOPED_TRACE(name);
    SetupRun run("setup-marginals" + name);
    run.spec.marginal_mode = c.marginal_mode;
    run.spec.model_type = c.model_type;
    run.model.code.clear();
    run.model.pool.clear();
    run.model.cols[0].entries[0].nonlinear = false;
    run.Start();
    EXPECT_NE(ReadFile(run.ProblemFile()).find(c.line), std::string::npos) << ReadFile(run.ProblemFile());
  }
}

// Three infinite bounds on other columns are replaced; the objective variable keeps its own.
TEST(SetupRun, InfiniteBoundsReplacedExceptTheObjectiveVariables) {
  SetupRun run("setup-infbound");
  run.spec.obj_style = 0;  // the objective variable stays in the problem
  run.model.cols[0].lower = luvo::kMinusInf;
  run.model.cols[0].upper = luvo::kPlusInf;
  run.model.cols[1].upper = luvo::kPlusInf;
  run.Options(luvo::OptionFileWriter().SetNumber("InfBound", 1e6));
  run.Start();
  EXPECT_EQ(run.LogLines("*** 3 +/- INF"), std::vector<std::string>{"*** 3 +/- INF bound(s) have been reset to +/- 1000000"});
  const std::string problem = ReadFile(run.ProblemFile());
  EXPECT_NE(problem.find("LOWER_BOUNDS{\nx1: -1000000;\n"), std::string::npos) << problem;
  EXPECT_NE(problem.find("UPPER_BOUNDS{\nx1: 1000000;\ni2: 1000000;\n}"), std::string::npos) << problem;
  EXPECT_EQ(problem.find("x3: "), std::string::npos) << problem;
}

TEST(SetupRun, PhaseOneIsAnnounced) {
  SetupRun run("setup-phaseone");
  run.Options(luvo::OptionFileWriter().SetNumber("PhaseOne", 2));
  run.Start();
  EXPECT_NE(run.Log().find("\n--- Solving PhaseOne problem of type 2\n\n"), std::string::npos) << run.Log();
  EXPECT_TRUE(run.QoralRan());
}

// A relaxed solve is written as RMINLP; the run itself keeps the model type of the control file.
TEST(SetupRun, RelaxedSolveWritesAnRminlpProblem) {
  SetupRun run("setup-relax");
  run.spec.model_type = 11;  // MINLP
  run.spec.relax_flag = 1;
  run.Start();
  const std::string problem = ReadFile(run.ProblemFile());
  EXPECT_EQ(problem.rfind("//  RMINLP written by LUVO Convert", 0), 0u) << problem;
  EXPECT_NE(problem.find("// Please note that the model below has been relaxed"), std::string::npos);
}

}  // namespace
}  // namespace qlink
