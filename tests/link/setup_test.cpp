// The files solve setup writes besides the problem file (Hessian file, Hessian control file, map
// file), its decisions on elimination and infinite bounds, and the command line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "io/gdutils.h"
#include "link/lvostate.h"
#include "link/setup.h"
#include "link/setupstate.h"
#include "runtime/lvocommon.h"
#include "outside/luvo/optwriter.h"
#include "tests/link/prepared_run.h"
#include "tests/testutil/runenv.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

using test::ReadFile;
using test::ScratchDir;

// A clean run state with log and listing in files of a scratch directory.
class SetupFiles : public ::testing::Test {
 protected:
  std::string Log() const { return env_.Log(); }
  std::string Listing() const { return env_.Listing(); }
  test::RunEnv env_{"setup-files"};
  const test::ScratchDir& dir_ = env_.dir();
};

// ---------------------------------------------------------------------------------------------
// Values and decisions.

TEST(NlpSolValueText, SpecialValuesByNameNumbersWithLowerCaseExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{kPlusInf, "+Inf"}, {kMinusInf, "-Inf"}, {kEps, "Eps"},   {0, "0"},
               {2.5, "2.5"},       {-1e-7, "-1e-7"},    {1.5e20, "1.5e20"}, {12345, "12345"}};
  for (const auto& c : cases) EXPECT_EQ(NlpSolValueText(c.value), c.text) << c.value;
}

TEST(DecideReform, ControlFileConditionsCapAndColumnCount) {
  const struct {
    int cond3, style, cond1, cond2, cols;
    double cap;
    int want;
  } cases[] = {
      {0, 1, 0, 0, 3, 1, 1},   // all conditions hold
      {1, 1, 0, 0, 3, 1, 0},   // ObjCond3 set
      {0, 2, 0, 0, 3, 1, 0},   // another objective style
      {0, 1, 1, 0, 3, 1, 0},   // ObjCond1 set
      {0, 1, 0, 1, 3, 1, 0},   // ObjCond2 set
      {0, 1, 0, 0, 3, 0, 0},   // option 95 forbids it
      {0, 1, 0, 0, 3, 0.4, 0}, // rounds to 0
      {0, 1, 0, 0, 3, 0.5, 1}, // halves round away from zero
      {0, 1, 0, 0, 3, 7, 1},   // a larger cap does not raise it
      {0, 1, 0, 0, 1, 1, 0},   // one column: no elimination
      {0, 1, 0, 0, 2, 1, 1},
  };
  for (const auto& c : cases) {
    ControlFile ctrl;
    ctrl.ObjCond3 = c.cond3, ctrl.ObjStyle = c.style, ctrl.ObjCond1 = c.cond1, ctrl.ObjCond2 = c.cond2;
    ctrl.NumCols = c.cols;
    EXPECT_EQ(DecideReform(ctrl, c.cap), c.want)
        << c.cond3 << c.style << c.cond1 << c.cond2 << " cols " << c.cols << " cap " << c.cap;
  }
}

TEST(ReplaceInfiniteBounds, ReplacesAllButTheObjectiveVariable) {
  ModelInstance mi;
  SizeInstance(mi, 0, 4);
  mi.col_lower = {0, kMinusInf, 0, kMinusInf, kMinusInf};
  mi.col_upper = {0, kPlusInf, 5, 7, kPlusInf};
  EXPECT_EQ(ReplaceInfiniteBounds(mi, 4, 1e6), 3);
  EXPECT_EQ(mi.col_lower, (std::vector<double>{0, -1e6, 0, -1e6, kMinusInf}));
  EXPECT_EQ(mi.col_upper, (std::vector<double>{0, 1e6, 5, 7, kPlusInf}));
  // The value counts by its magnitude; 0 leaves every bound alone.
  mi.col_lower[1] = kMinusInf;
  EXPECT_EQ(ReplaceInfiniteBounds(mi, 0, -20), 3);
  EXPECT_EQ(mi.col_lower, (std::vector<double>{0, -20, 0, -1e6, -20}));
  EXPECT_EQ(mi.col_upper, (std::vector<double>{0, 1e6, 5, 7, 20}));
  mi.col_upper[2] = kPlusInf;
  EXPECT_EQ(ReplaceInfiniteBounds(mi, 0, 0), 0);
  EXPECT_EQ(mi.col_upper[2], kPlusInf);
}

// ---------------------------------------------------------------------------------------------
// Map file.

TEST_F(SetupFiles, MapFileListsColumnsAndRowsInQoralOrder) {
  SetupState& st = qlink::Setup();
  st.NumQVars = 3;
  st.QVarToCol = {0, 4, 1, 2, 0};
  st.NumQEqus = 2;
  st.QEquToRow = {0, 3, 1, 0};
  const std::string name = dir_.File("qovemap.scr");
  std::FILE* f = std::fopen(name.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(WriteMapFile(f));
  std::fclose(f);
  EXPECT_EQ(ReadFile(name), "VARIABLES 3\n4\n1\n2\nEQUATIONS 2\n3\n1\n");

  st.NumQVars = 0;
  st.NumQEqus = 0;
  f = std::fopen(name.c_str(), "w");
  EXPECT_TRUE(WriteMapFile(f));
  std::fclose(f);
  EXPECT_EQ(ReadFile(name), "VARIABLES 0\nEQUATIONS 0\n");
  // A device that takes nothing: the failure is noticed.
  f = std::fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(WriteMapFile(f));
  std::fclose(f);
}

// ---------------------------------------------------------------------------------------------
// Hessian information.

// Four rows, four columns. Row 1 is the objective's defining row (=E=, nonlinear, class 2),
// row 2 an =N= row with code and class 2, row 3 a nonlinear =G= row of class 3, row 4 a linear
// =L= row of class 2. Pool: 10, 2.5, 7.
class HessianFiles : public SetupFiles {
 protected:
  HessianFiles() {
    ModelInstance& mi = Instance();
    mi = ModelInstance{};
    SizeInstance(mi, 4, 4);
    FinishJacobian(mi);
    mi.row_type = {0, 0, 3, 1, 2};
    mi.code = {{kOpHeader, 5}, {kOpPushV, 2}, {kOpMulI, 3}, {kOpAddV, 4}, {kOpStore, 1},
               {kOpHeader, 4}, {kOpPushV, 1}, {kOpPushI, 1}, {kOpAdd, 0}, {kOpStore, 2},
               {kOpHeader, 5}, {kOpPushV, 4}, {kOpDivI, 2}, {kOpSubI, 3}, {kOpStore, 3}};
    mi.row_code_start = {0, 1, 6, 11, 0};
    mi.row_code_end = {0, 5, 10, 15, 0};
    mi.pool = {10, 2.5, 7};
    qlink::Run().ctrl.ObjRow = 1;
    qlink::Run().ctrl.AlgFileType = 0;
    qlink::Setup().EquClass = {0, 2, 2, 3, 2};
  }
  // Objective elimination: the problem writer declared columns 4, 2, 3.
  void Eliminated() {
    qlink::Setup().Reform = 1;
    qlink::Setup().NumQVars = 3;
    qlink::Setup().QVarToCol = {0, 4, 2, 3, 0};
  }
  std::string hess_ = dir_.File("hessinst.scr");
  std::string ctrl_ = dir_.File("hesscntr.scr");
};

TEST_F(HessianFiles, WithEliminationTheObjectiveRowIsNeitherNumberedNorWritten) {
  Eliminated();
  WriteHessianInformation(hess_, ctrl_);
  // Column 4 is QORAL variable 1; pool 2 and 3 become constants 1 and 2; row 3 is QORAL row 1.
  EXPECT_EQ(ReadFile(hess_),
            "$NL CODE\n"
            "18 5\n1 1\n15 1\n9 2\n3 1\n"
            "$VARIABLE RELOCATION TABLE\n0\n$CONSTANT POOL\n2\n2.5\n7\n");
  EXPECT_EQ(ReadFile(ctrl_), "2 equnum\n3 varnum\n0 algfiletype\n5 nlcode\n2 nlcon\n5 maxsingle\n1 nlequs\n" + hess_ + "\n");
  EXPECT_EQ(Log(), "--- Hessian information available\n");
  EXPECT_EQ(Listing(), "--- Hessian information available\n");
}

TEST_F(HessianFiles, WithoutEliminationEveryNonlinearClassTwoOrThreeRowButTheNRow) {
  SetupState& st = qlink::Setup();
  st.Reform = 0;
  st.NumQVars = 4;
  st.QVarToCol = {0, 4, 1, 2, 3};
  Instance().code[5].operand = 300;  // a header operand is copied as it stands
  Instance().code[10].operand = 300;
  WriteHessianInformation(hess_, ctrl_);
  // Rows 1, 3, 4 are QORAL rows 1, 2, 3; the constants are numbered by first use (7, then 2.5).
  EXPECT_EQ(ReadFile(hess_),
            "$NL CODE\n"
            "18 5\n1 3\n12 1\n5 1\n3 1\n"
            "18 300\n1 1\n15 2\n9 1\n3 2\n"
            "$VARIABLE RELOCATION TABLE\n0\n$CONSTANT POOL\n2\n7\n2.5\n");
  EXPECT_EQ(ReadFile(ctrl_), "3 equnum\n4 varnum\n0 algfiletype\n10 nlcode\n2 nlcon\n5 maxsingle\n2 nlequs\n" + hess_ + "\n");
}

TEST_F(HessianFiles, NoRowOfClassTwoOrThreeGivesEmptyFiles) {
  qlink::Setup().EquClass = {0, 0, 2, 1, 4};
  qlink::Setup().NumQVars = 4;
  qlink::Setup().QVarToCol = {0, 1, 2, 3, 4};
  WriteHessianInformation(hess_, ctrl_);
  EXPECT_EQ(ReadFile(hess_), "$NL CODE\n$VARIABLE RELOCATION TABLE\n0\n$CONSTANT POOL\n0\n");
  EXPECT_EQ(ReadFile(ctrl_), "3 equnum\n4 varnum\n0 algfiletype\n0 nlcode\n0 nlcon\n0 maxsingle\n0 nlequs\n" + hess_ + "\n");
}

// An instruction file cannot be written in the LVX form: the Hessian file of an LVX instance is
// written as text, and the control file says so.
TEST_F(HessianFiles, LvxInstanceGetsATextHessianFile) {
  qlink::Run().ctrl.AlgFileType = 5;
  Eliminated();
  WriteHessianInformation(hess_, ctrl_);
  EXPECT_EQ(ReadFile(hess_).rfind("$NL CODE\n18 5\n1 1\n", 0), 0u);
  EXPECT_EQ(ReadFile(ctrl_).substr(0, 31), "2 equnum\n3 varnum\n0 algfiletype");
}

TEST_F(HessianFiles, BinaryHessianFileReadsBackThroughTheScratchLayer) {
  qlink::Run().ctrl.AlgFileType = 2;
  Eliminated();
  WriteHessianInformation(hess_, ctrl_);
  std::unique_ptr<TScratchFile> f;
  ASSERT_EQ(TScratchFile::OpenMod(hess_, 2, false, false, false, &f), 0);
  f->SkipLine();
  const Instruction want[] = {{kOpHeader, 5}, {kOpPushV, 1}, {kOpDivI, 1}, {kOpSubI, 2}, {kOpStore, 1}};
  for (const Instruction& w : want) {
    std::uint8_t op = 0;
    std::int32_t operand = 0;
    ASSERT_TRUE(f->ReadInstr(&op, &operand)) << f->error();
    EXPECT_EQ(op, w.opcode);
    EXPECT_EQ(operand, w.operand);
  }
  EXPECT_NE(ReadFile(ctrl_).find("2 algfiletype\n5 nlcode\n"), std::string::npos);
}

TEST_F(HessianFiles, FilesThatCannotBeOpenedAreReportedAndSetupGoesOn) {
  const std::string missing = dir_.File("no-such-dir/");
  WriteHessianInformation(hess_, missing + "hesscntr.scr");
  EXPECT_EQ(Log(),
            "*** Cannot open hessian control file \"" + missing + "hesscntr.scr\"\n"
            "*** RC=2 No such file or directory\n");
  EXPECT_TRUE(test::Exists(hess_));
}

// ---------------------------------------------------------------------------------------------
// OpenForWriting.

TEST_F(SetupFiles, OpenForWritingLogsTheFileWithAndWithoutTheIdeTag) {
  std::FILE* f = nullptr;
  ASSERT_EQ(OpenForWriting(&f, dir_.File("a.txt"), "Problem"), 0);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  qlink::Run().ctrl.IDEFlag = 1;
  ASSERT_EQ(OpenForWriting(&f, dir_.File("b.txt"), "Hessian information"), 0);
  std::fclose(f);
  // Without a description nothing is said.
  ASSERT_EQ(OpenForWriting(&f, dir_.File("c.txt"), ""), 0);
  std::fclose(f);
  EXPECT_EQ(Log(), "--- Writing Problem   : " + dir_.File("a.txt") + "\n" +
                       "--- Writing Hessian information: " + dir_.File("b.txt") + " [FIL:\"" + dir_.File("b.txt") +
                       "\",1,1]\n");
  EXPECT_EQ(Listing(), "Problem   : " + dir_.File("a.txt") + "\nHessian information: " + dir_.File("b.txt") + "\n");
  EXPECT_TRUE(test::Exists(dir_.File("c.txt")));
}

TEST_F(SetupFiles, IdeTagNamesARelativeFileFromTheCurrentDirectory) {
  qlink::Run().ctrl.IDEFlag = 1;
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  std::FILE* f = nullptr;
  const int rc = OpenForWriting(&f, "rel.txt", "Map");
  std::filesystem::current_path(here);
  ASSERT_EQ(rc, 0);
  std::fclose(f);
  const std::string dir = std::filesystem::canonical(dir_.path()).string();
  EXPECT_EQ(Log(), "--- Writing Map       : rel.txt [FIL:\"" + dir + "/rel.txt\",1,1]\n");
}

TEST_F(SetupFiles, OpenForWritingReportsTheFailureWithTheSystemError) {
  std::FILE* f = nullptr;
  const std::string missing = dir_.File("no-such-dir/p.txt");
  EXPECT_EQ(OpenForWriting(&f, missing, "Problem"), 2);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(OpenForWriting(&f, missing, ""), 2);
  const std::string first = "*** Could not write Problem \"" + missing + "\"\n*** RC=2 No such file or directory\n";
  const std::string second = "*** Could not write  \"" + missing + "\"\n*** RC=2 No such file or directory\n";
  EXPECT_EQ(Log(), first + second);
  EXPECT_EQ(Listing(), first + second);
}

// ---------------------------------------------------------------------------------------------
// Command line.

struct CommandLineCase {
  const char* name;
  int log_option;
  bool log_in_current_directory;
  const char* tail;  // after the executable and the problem file; %L stands for the log path
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public SetupFiles, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, RedirectsOrPipesIntoTheLog) {
  const CommandLineCase& c = GetParam();
  const auto here = std::filesystem::current_path();
  const std::string dir = std::filesystem::canonical(dir_.path()).string() + "/";
  std::filesystem::create_directories(dir + "logs");
  std::filesystem::current_path(dir + (c.log_in_current_directory ? "" : "logs"));
  const std::string log = dir + "x.log";
  qlink::Run().ctrl.LogOption = c.log_option;
  qlink::Run().log.LogOpen(c.log_option, 2, log);
  const std::string line = BuildCommandLine("/scr/my qoral.scr");
  qlink::Run().log.LogClose();
  std::filesystem::current_path(here);
  std::string tail = c.tail;
  if (const auto at = tail.find("%L"); at != std::string::npos) tail.replace(at, 2, log);
  EXPECT_EQ(line, "qoral \"/scr/my qoral.scr\"" + tail);
}

const CommandLineCase kCommandLineCases[] = {
    {"FileLogInCurrentDirectory", 2, true, " >> \"./x.log\""},
    {"FileLogElsewhere", 2, false, " >> \"%L\""},
    {"TeeLogInCurrentDirectory", 4, true, " | tee -a  \"./x.log\""},
    {"TeeLogElsewhere", 4, false, " | tee -a \"%L\""},
    {"StandardOutput", 3, true, ""},
    {"NoLog", 0, true, ""},
};

INSTANTIATE_TEST_SUITE_P(LogOptions, CommandLine, ::testing::ValuesIn(kCommandLineCases),
                         [](const ::testing::TestParamInfo<CommandLineCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// The whole setup in this process, on files the modeling-system stand-in wrote.

// SmallModel with objective variable 3 of row 2, eliminated, solved as a relaxed MINLP; the
// option file replaces infinite bounds by 1e6 and tightens two bounds by dot options.
class SolveSetupInProcess : public ::testing::Test {
 protected:
  SolveSetupInProcess() {
    run_.model = SmallModel();
    run_.model.cols[0].upper = luvo::kPlusInf;
    run_.spec.obj_var = 3;
    run_.spec.obj_row = 2;
    run_.spec.obj_style = 1;
    run_.spec.param95 = 1;
    run_.spec.model_type = 11;  // MINLP, solved relaxed
    run_.spec.relax_flag = 1;
    run_.spec.opt_file = 1;
  }
  // Writes the files, loads the control file and reads the instance, as the run sequence does.
  void Load() {
    std::string error;
    ASSERT_TRUE(luvo::OptionFileWriter()
                    .SetNumber("InfBound", 1e6)
                    .SetDot("x", "lo", {"1"}, 2)
                    .SetDot("x", "up", {"2"}, 4)
                    .Write(run_.spec.opt_file_name, &error))
        << error;
    run_.WriteFiles();
    std::string message;
    ASSERT_TRUE(LoadControlFile(run_.dir.File("ctrl.scr"), &qlink::Run().ctrl, &message)) << message;
    ASSERT_EQ(read_model_instance(), 0);
  }
  test::RunEnv env_{"setup-inproc-log"};
  PreparedRun run_{"setup-inproc"};
};

// A setup that stops before QORAL: what the command-line buffer and the statuses say.
TEST_F(SolveSetupInProcess, StopsBeforeQoral) {
  enum Fault { kControlFileGone, kProblemFileBlocked };
  const struct {
    Fault fault;
    std::string buffer;
    int solve_stat, model_stat;
    std::string log;  // a part of the log
  } cases[] = {
      {kControlFileGone, "", 13, 13,
       "*** Cannot read control file. Please contact support@qoral-link.example\n*** Msg=No such file or directory\n"},
      {kProblemFileBlocked, "No permission to execute", 6, 14, "\n*** RC=21 Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Load();
    if (c.fault == kControlFileGone) {
      // The check of the outside NLP solver reads the control file again.
      std::string error;
      ASSERT_TRUE(luvo::OptionFileWriter().SetString("ExtNLPsolver", "ipopt").Write(run_.spec.opt_file_name, &error));
      std::filesystem::remove(run_.dir.File("ctrl.scr"));
    } else {
      std::filesystem::create_directories(run_.dir.File("myqoral.scr"));
    }
    const std::vector<double> lower = Instance().col_lower, upper = Instance().col_upper;
    SetStatus(13, 13);
    std::string command_line;
    EXPECT_EQ(SolveSetup(&command_line), 1);
    EXPECT_EQ(command_line, c.buffer);
    EXPECT_EQ(qlink::Run().SolveStat, c.solve_stat);
    EXPECT_EQ(qlink::Run().ModelStat, c.model_stat);
    EXPECT_NE(env_.Log().find(c.log), std::string::npos) << env_.Log();
    EXPECT_EQ(Instance().col_lower, lower);
    EXPECT_EQ(Instance().col_upper, upper);
    EXPECT_EQ(qlink::Run().ctrl.ModelType, 11);
    std::filesystem::remove(run_.dir.File("myqoral.scr"));
  }
}

// Dot options and the infinite-bound replacement shape the problem file only: after setup the
// instance holds its own bounds again, and the relaxed model type is the control file's again.
TEST_F(SolveSetupInProcess, InstanceBoundsAndModelTypeAreRestored) {
  Load();
  PreparedRun& run = run_;
  test::RunEnv& env = env_;
  const std::vector<double> lower = Instance().col_lower, upper = Instance().col_upper;

  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(run.dir.path());  // the log is elsewhere
  std::string command_line;
  const int rc = SolveSetup(&command_line);
  std::filesystem::current_path(here);
  ASSERT_EQ(rc, 0) << env.Log();

  EXPECT_EQ(Instance().col_lower, lower);
  EXPECT_EQ(Instance().col_upper, upper);
  EXPECT_EQ(qlink::Run().ctrl.ModelType, 11);
  const std::string problem_file = run.dir.File("myqoral.scr");
  EXPECT_EQ(command_line, "qoral \"" + problem_file + "\" >> \"" + env.File("run.log") + "\"");
  // What the problem file received.
  const std::string problem = ReadFile(problem_file);
  EXPECT_EQ(problem.rfind("//  RMINLP written by LUVO Convert", 0), 0u) << problem;
  EXPECT_NE(problem.find("LOWER_BOUNDS{\nx1: 2;\n"), std::string::npos) << problem;
  EXPECT_NE(problem.find("UPPER_BOUNDS{\nx1: 1000000;\ni2: 4;\n}"), std::string::npos) << problem;
  EXPECT_NE(env.Log().find("*** 1 +/- INF bound(s) have been reset to +/- 1000000\n"), std::string::npos) << env.Log();
}

}  // namespace
}  // namespace qlink
