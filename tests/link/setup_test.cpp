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
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

using test::ReadFile;
using test::ScratchDir;

// Log and listing go to files of a scratch directory, so that the messages can be compared.
class SetupFiles : public ::testing::Test {
 protected:
  SetupFiles() : dir_("setup-files") {
    qlink::Run().ctrl = ControlFile{};
    qlink::Run().ctrl.NameScrDir = dir_.path();
    qlink::Run().log.LogOpen(2, 2, dir_.File("log.txt"));
    qlink::Run().status.StatusSetFilename(dir_.File("status.txt"));
    std::string message;
    EXPECT_TRUE(qlink::Run().status.StatusFileOpen(2, &message)) << message;
    qlink::Setup() = SetupState{};
  }
  ~SetupFiles() override {
    qlink::Run().status.StatusClose();
    qlink::Run().log.LogClose();
  }
  std::string Log() {
    qlink::Run().log.LogClose();
    std::string text = ReadFile(dir_.File("log.txt"));
    qlink::Run().log.LogOpen(2, 2, dir_.File("log.txt"));
    return text;
  }
  std::string Listing() {
    qlink::Run().status.StatusClose();
    std::string text = ReadFile(dir_.File("status.txt"));
    std::string message;
    qlink::Run().status.StatusFileOpen(2, &message);
    return text;
  }
  ScratchDir dir_;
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
  std::string hess_ = dir_.File("hessinst.scr");
  std::string ctrl_ = dir_.File("hesscntr.scr");
};

TEST_F(HessianFiles, WithEliminationTheObjectiveRowIsNeitherNumberedNorWritten) {
  SetupState& st = qlink::Setup();
  st.Reform = 1;
  st.NumQVars = 3;
  st.QVarToCol = {0, 4, 2, 3, 0};
  WriteHessianInformation(hess_, ctrl_);
  // Column 4 is QORAL variable 1; pool 2 and 3 become constants 1 and 2; row 3 is QORAL row 1.
  EXPECT_EQ(ReadFile(hess_),
            "$NL CODE\n"
            "18 5\n1 1\n15 1\n9 2\n3 1\n"
            "$VARIABLE RELOCATION TABLE\n0\n$CONSTANT POOL\n2\n2.5\n7\n");
  EXPECT_EQ(ReadFile(ctrl_), "2 equnum\n3 varnum\n0 algfiletype\n5 nlcode\n2 nlcon\n5 maxsingle\n1 nlequs\n" + hess_ + "\n");
  EXPECT_EQ(Log(), "--- Hessian information available\n");
  EXPECT_EQ(Listing(), "=C--- Hessian information available\n");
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
  qlink::Setup().Reform = 1;
  qlink::Setup().NumQVars = 3;
  qlink::Setup().QVarToCol = {0, 4, 2, 3, 0};
  WriteHessianInformation(hess_, ctrl_);
  EXPECT_EQ(ReadFile(hess_).rfind("$NL CODE\n18 5\n1 1\n", 0), 0u);
  EXPECT_EQ(ReadFile(ctrl_).substr(0, 31), "2 equnum\n3 varnum\n0 algfiletype");
}

TEST_F(HessianFiles, BinaryHessianFileReadsBackThroughTheScratchLayer) {
  qlink::Run().ctrl.AlgFileType = 2;
  qlink::Setup().Reform = 1;
  qlink::Setup().NumQVars = 3;
  qlink::Setup().QVarToCol = {0, 4, 2, 3, 0};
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
  EXPECT_EQ(Listing(), "=CProblem   : " + dir_.File("a.txt") + "\n=CHessian information: " + dir_.File("b.txt") + "\n");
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
  EXPECT_EQ(Listing(), "=C*** Could not write Problem \"" + missing + "\"\n=C*** RC=2 No such file or directory\n" +
                           "=C*** Could not write  \"" + missing + "\"\n=C*** RC=2 No such file or directory\n");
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

}  // namespace
}  // namespace qlink
