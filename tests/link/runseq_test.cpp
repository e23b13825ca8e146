// End-to-end runs of the built qorallink on control files written by the modeling-system
// stand-in.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "link/lvostate.h"
#include "outside/luvo/ctrlwriter.h"
#include "outside/luvo/instwriter.h"
#include "outside/luvo/solreader.h"
#include "runtime/platform.h"
#include "tests/link/prepared_run.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

using test::ReadFile;
using test::RunProgram;
using test::ScratchDir;

// Three notice lines and an empty one, each tagged "=C"; the status file carries them after its
// two audit blocks and before the run lines.
const char* const kNotice =
    "=CQORAL link for LUVO: the model is passed to the QORAL global MINLP solver,\n"
    "=Cand QORAL's solution and statuses are passed back to LUVO.\n"
    "=CQORAL is used under the terms of its own license.\n"
    "=C\n";

// What setup and the result reader report for a model without Hessian rows when QORAL's
// stand-in prints nothing and leaves no files; `prefix` marks listing lines.
std::string RunLines(const std::string& scr_dir, const std::string& prefix = "") {
  return prefix + "--- Hessian information available\n" + prefix + "*** could not open file " + scr_dir +
         "tim.scr\n" + prefix + "*** RC=2 No such file or directory\n";
}

TEST(RunSequence, WithoutArgumentSaysSoAndFails) {
  // With no arguments there is no control file, so the link prints one line to standard output and
  // exits with 1.
  const auto r = RunProgram(Qorallink(), {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "*** LUVO/QORAL called with no control file name\n");
}

TEST(RunSequence, AuditPrintsTheAuditLineAndTouchesNothing) {
  ScratchDir dir("audit");
  // The keyword is matched in any case. Running in an empty scratch directory lets the check after
  // the loop prove that no file is created.
  for (const char* word : {"AUDIT", "audit", "Audit"}) {
    const auto r = RunProgram(Qorallink(), {word}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    // The 16-column padded title plus the trailing newline needs at least 17 bytes.
    ASSERT_GE(r.out.size(), 17u);
    EXPECT_EQ(r.out.substr(0, 16), "LUVO/QORAL      ");
    // The only newline is the trailing one when the first '\n' is at the last index.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line only: " << r.out;
    EXPECT_EQ(r.out, AuditLine() + "\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // release, build, date and platform after the title
  int fields = 0;
  // Spaces from index 16 on separate the fields, so exactly 3 means none of the four fields holds
  // a space.
  for (std::size_t i = 16; i < AuditLine().size(); ++i) fields += AuditLine()[i] == ' ';
  EXPECT_EQ(fields, 3) << AuditLine();
}

TEST(RunSequence, ControlFileThatCannotBeLoaded) {
  ScratchDir dir("badctrl");
  // The file stops partway into its second line, so the loader reads past its end and names both
  // line numbers.
  test::WriteFile(dir.File("short.scr"), "53\n1 0 0\n");
  const struct {
    std::string path;
    std::string msg;
  } cases[] = {{dir.File("missing.scr"), "No such file or directory"},
               {dir.File("short.scr"), "Read beyond end of file for line 2 in line 3"}};
  for (const auto& c : cases) {
    const auto r = RunProgram(Qorallink(), {c.path});
    EXPECT_EQ(r.exit_code, 1);
    // Both failures give the same two lines, with the path in quotes and the reason after "Msg=",
    // and exit with 1.
    EXPECT_EQ(r.out, "*** LUVO/QORAL could not load controlfile \"" + c.path + "\"\n*** Msg=" + c.msg + "\n");
  }
}

TEST(RunSequence, WritesTheAuditRecordLogAndListing) {
  PreparedRun run("fullrun");
  // Arguments after the control file name are ignored: output and files match a run without them.
  const auto r = run.Start({"ignored", "extra"});
  EXPECT_EQ(r.exit_code, 0);
  // Log option 2 sends the log to its file, so standard output stays empty.
  EXPECT_EQ(r.out, "");
  const std::string audit = AuditLine();
  EXPECT_EQ(ReadFile(run.spec.log_file), "\n" + audit + "\n\n" + RunLines(run.spec.scr_dir));
  // The placeholder status file is replaced, not appended to.
  EXPECT_EQ(ReadFile(run.spec.status_file),
            "=0" + audit + "\n=C\n=C" + audit + "\n=C\n" + kNotice + RunLines(run.spec.scr_dir, "=C"));
}

TEST(RunSequence, ConsoleLoggingAndAnExistingStatusFile) {
  // Log option 3 sends the log to the console: standard output holds what the log file held
  // before, and no log file is made.
  PreparedRun run("console", 3);
  run.WriteFiles();
  // Written after WriteFiles, this replaces the placeholder; unlike the placeholder, it is kept,
  // and the run's records follow it.
  test::WriteFile(run.spec.status_file, "earlier\n");
  const auto r = run.Launch();
  EXPECT_EQ(r.exit_code, 0);
  const std::string audit = AuditLine();
  EXPECT_EQ(r.out, "\n" + audit + "\n\n" + RunLines(run.spec.scr_dir));
  EXPECT_FALSE(test::Exists(run.spec.log_file));
  EXPECT_EQ(ReadFile(run.spec.status_file),
            "earlier\n=0" + audit + "\n=C\n=C" + audit + "\n=C\n" + kNotice + RunLines(run.spec.scr_dir, "=C"));
}

TEST(RunSequence, StatusFileThatCannotBeOpenedEndsTheRunWithCodeZero) {
  PreparedRun run("nostatus");
  // The directory does not exist, so the placeholder write fails (its error is not checked) and
  // the link cannot open the file either.
  run.spec.status_file = run.dir.File("no-such-dir/status.scr");
  const auto r = run.Start();
  EXPECT_EQ(r.exit_code, 0);
  // The whole log is these two lines, yet the exit code is still 0.
  EXPECT_EQ(ReadFile(run.spec.log_file),
            "*** Status File open Failed - we are dead\n*** status open failed: No such file or directory\n");
}

TEST(RunSequence, SolverTableInconsistenciesAreLogged) {
  PreparedRun run("procnames");
  // Lines k = 1..15 carry their own model type names. Renaming the third (RMIP) and changing the
  // fourth's chosen solver each produce one log line.
  for (int k = 1; k <= 15; ++k) run.spec.model_type_lines.push_back({std::string(ModelTypeName(k)), 1, 1});
  run.spec.model_type_lines[2].name = "RMIPX";
  run.spec.model_type_lines[3].chosen_solver = 9;
  const auto r = run.Start();
  EXPECT_EQ(r.exit_code, 0);
  // An rfind at position 0 tests that the log starts with the two messages and a blank line.
  EXPECT_EQ(ReadFile(run.spec.log_file).rfind("SolveReadControl: system procnames RMIP <> RMIPX\n"
                                              "SolveReadControl: incorrect algchosen\n\n",
                                              0),
            0u);
}

TEST(RunSequence, LogFileInMissingDirectoryFallsBackToStandardOutput) {
  PreparedRun run("nolog");
  // The log cannot be opened, so its text goes to standard output after three error lines; the
  // status file is still written.
  run.spec.log_file = run.dir.File("no-such-dir/x.log");
  const auto r = run.Start();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("*** Log reopend as output\n*** Append\n logfile error: (R=2) FN=\"" + run.spec.log_file + "\"\n", 0),
            0u)
      << r.out;
  EXPECT_NE(ReadFile(run.spec.status_file).find("=0LUVO/QORAL"), std::string::npos);
}

// The stand-in program writes the control file the link then runs on.
TEST(RunSequence, StandInProgramPreparesARun) {
  ScratchDir dir("standin");
  const auto w = RunProgram(QLINK_LUVO, {"control", "--version", "45", "--log-option", "2", "--sysdir", test::SysDir(),
                                          dir.File("c.scr")});
  ASSERT_EQ(w.exit_code, 0) << w.err;
  EXPECT_NE(ReadFile(dir.File("lstatus.scr")).find("SOLVER DID NOT"), std::string::npos);
  const auto r = RunProgram(Qorallink(), {dir.File("c.scr")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(dir.File("qoral.log")), "\n" + AuditLine() + "\n\n" + RunLines(dir.path()));
  // The placeholder text is gone: the status file now starts with the audit record.
  EXPECT_EQ(ReadFile(dir.File("lstatus.scr")).rfind("=0LUVO/QORAL", 0), 0u);
}

// A QORAL that leaves no files: every variant reads the model and reports a solver failure without
// a solution, with the run values not available.
TEST(RunSequence, ReadsTheInstanceAndWritesTheSolutionFileInEveryVariant) {
  // Each alg_file_type value gets its own scratch directory through the run name.
  for (int format : {0, 1, 2, 3, 4, 5, 10, 2012, 100003}) {
    SCOPED_TRACE(format);
    PreparedRun run("variant" + std::to_string(format));
    run.model = SmallModel();
    run.spec.alg_file_type = format;
    run.spec.obj_var = 3;
    run.spec.obj_row = 2;
    const auto r = run.Start();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadFile(run.spec.log_file), "\n" + AuditLine() + "\n\n" + RunLines(run.spec.scr_dir));
    const luvo::SolutionFile sol = run.Solution();
    // Header records keyed by record number; with no solution read, no row, column or trailer
    // records are expected.
    std::map<int, double> header = {{1, 10}, {2, 12}, {3, kNa}, {4, kNa}, {5, kNa}, {6, 0}, {9, 1}};
    // The LVX variant holds no record of a value that is not available.
    if (format == 5)
      for (int k : {3, 4, 5}) header.erase(k);
    EXPECT_EQ(sol.header, header);
    EXPECT_TRUE(sol.rows.empty());
    EXPECT_TRUE(sol.cols.empty());
    EXPECT_TRUE(sol.trailer.empty());
  }
}

// A model that cannot be read whole is reported in the log and the listing, and the solution
// file says that there is no solution.
TEST(RunSequence, AnInstanceThatCannotBeReadEndsWithNoSolution) {
  // The first two faults delete a file written by WriteFiles, the third cuts the matrix file to 40
  // bytes, and the fourth moves an entry to row 3 of a two-row model before the files are written.
  enum Fault { kNoMatrix, kNoInstructions, kTruncatedMatrix, kRowOutOfRange };
  const struct {
    Fault fault;
    std::string message;  // start of the first line reported, before the file name
  } cases[] = {
      {kNoMatrix, "*** could not open matrix file "},
      {kNoInstructions, "*** could not open instruction file "},
      {kTruncatedMatrix, "*** error in matrix file "},
      {kRowOutOfRange, "*** error in matrix file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + std::to_string(c.fault));
    PreparedRun run("badinst" + std::to_string(c.fault));
    run.model = SmallModel();
    run.spec.alg_file_type = 2;
    if (c.fault == kRowOutOfRange) run.model.cols[1].entries[0].row = 3;
    run.WriteFiles();
    // Only kNoInstructions concerns the instruction file; every other fault is reported against
    // the matrix file.
    const std::string file = c.fault == kNoInstructions ? run.spec.instr_file : run.spec.matrix_file;
    if (c.fault == kNoMatrix || c.fault == kNoInstructions) std::filesystem::remove(file);
    if (c.fault == kTruncatedMatrix) std::filesystem::resize_file(file, 40);
    const auto r = run.Launch();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string log = ReadFile(run.spec.log_file);
    EXPECT_EQ(log.rfind(c.message + file, 0), 0u) << log;
    if (c.fault == kNoMatrix || c.fault == kNoInstructions) {
      // Only a deleted file adds the system error line; the other faults report just the matrix
      // error.
      EXPECT_NE(log.find("\n*** RC=2 No such file or directory\n"), std::string::npos) << log;
    }
    EXPECT_NE(ReadFile(run.spec.status_file).find("=C" + c.message + file), std::string::npos);
    const luvo::SolutionFile sol = run.Solution();
    // Header records 1 and 2 are both 13 for every fault.
    EXPECT_EQ(sol.header.at(1), 13);
    EXPECT_EQ(sol.header.at(2), 13);
    EXPECT_TRUE(sol.rows.empty());
  }
}

// Ctrl-C only counts: the program goes on with its sequence.
TEST(InterruptHandler, CountsAndDoesNotTerminate) {
  std::atomic<int> count{5};
  count = 0;
  ASSERT_TRUE(platform::InstallInterruptHandler(&count));
  // std::raise returns only after the handler has run, so the count can be checked right away.
  std::raise(SIGINT);
  std::raise(SIGINT);
  EXPECT_EQ(count.load(), 2);
  // Restores the default action, so a later SIGINT ends the process instead of reaching the
  // handler installed with this local counter.
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace
}  // namespace qlink
