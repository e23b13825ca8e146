// The problem file, compared whole with files laid out by hand in fixtures/, and the outputs
// that later steps read (sequences, rows not passed, reported problems).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "mathlib/mathnew.h"
#include "model_builder.h"
#include "outside/luvo/optwriter.h"
#include "solverfiles/gcqoral.h"
#include "tests/testutil/runenv.h"

namespace qlink::test {
namespace {

// QLINK_SOURCE_DIR comes from the build; each fixture is named after its case.
const std::string kFixtures = std::string(QLINK_SOURCE_DIR) + "/tests/solverfiles/fixtures/";

Instruction I(std::uint8_t op, std::int32_t operand = 0) { return Instruction{op, operand}; }

// Writes the problem file of the installed model without an option object.
int WriteProblem(const RunEnv& env, std::string* text, TLvoOptions* opts = nullptr) {
  // Every call writes the same file name in the run directory, replacing the previous text.
  const std::string path = env.File("myqoral.scr");
  std::FILE* f = std::fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr);
  // The return value counts the problems reported, as the cases below expect: 7 for seven
  // unsupported features, 4 for four values that cannot be written, 1 for a failed write.
  const int rc = write_problem_file(f, opts);
  *text = ReadFile(path);
  return rc;
}

// Rows are {type, rhs} with types 0, 1, 2 for ==, >=, <= and 3 for a row not passed; entries are
// {row, column, value}. The expected variable sequence {4, 3, 1, 2, 5} differs from the model's
// column order.
TModel LinearModel() {
  TModel m;
  m.model_type = 2;  // MIP
  m.obj_var = 5;
  m.cols = {{0, kMinusInf, kPlusInf, 1.5, 1}, {0, 0, 1e20}, {2, -5, kPlusInf, 0, 0.25}, {1, 0, 1}, {0, kMinusInf, kPlusInf}};
  m.rows = {{1, 3}, {2, 1e20}, {0, 0}};
  m.entries = {{1, 1, 2}, {1, 2, -1}, {2, 1, -1}, {2, 3, 1}, {2, 4, 0.5}, {3, 1, 1}, {3, 2, 1}, {3, 5, -1}};
  return m;
}

// Entries flagged true are nonlinear with value 0; row 3 also has the linear term 3*x3 and row 5
// the linear term x2. The case expects one reported problem.
TModel NonlinearModel() {
  TModel m;
  m.model_type = 4;  // NLP
  m.cols.assign(3, TCol{0, kMinusInf, kPlusInf});
  m.pool = {2.5};
  m.rows = {
      {0, 0, {I(kOpPushV, 1), I(kOpCallArg1, kFnExp), I(kOpMulV, 2)}},
      {1, 1, {I(kOpPushV, 1), I(kOpPushV, 2), I(kOpAddV, 3), I(kOpSub)}},
      {2, 4, {I(kOpPushV, 1), I(kOpPushI, 1), I(kOpCallArg2, kFnPower)}},
      {0, 0, {I(kOpPushV, 1), I(kOpAddV, 2), I(kOpUmin), I(kOpMulV, 3)}},
      {1, 0, {I(kOpPushV, 1), I(kOpCallArg1, kFnSin)}},
  };
  m.entries = {{1, 1, 0, true}, {1, 2, 0, true}, {2, 1, 0, true}, {2, 2, 0, true}, {2, 3, 0, true}, {3, 1, 0, true},
               {3, 3, 3},       {4, 1, 0, true}, {4, 2, 0, true}, {4, 3, 0, true}, {5, 1, 0, true}, {5, 2, 1}};
  return m;
}

TModel RelaxedModel() {
  TModel m;
  m.model_type = 3;  // RMIP
  m.cols = {{1, 0, 1}, {2, 0, 10}, {0, 2, kPlusInf}, {3, 0, 5}};
  m.rows = {{2, 10}};
  m.entries = {{1, 1, 1}, {1, 2, 1}, {1, 3, 1}};
  return m;
}

// Objective row 1 holds x1 * x2 - x3 = 0: eliminated, x3 = x1 * x2.
TModel ReformMinusOne() {
  TModel m;
  m.model_type = 4;
  m.obj_var = 3;
  m.obj_row = 1;
  m.cols.assign(3, TCol{0, kMinusInf, kPlusInf});
  m.rows = {{0, 0, {I(kOpPushV, 1), I(kOpMulV, 2)}}, {1, 1}};
  m.entries = {{1, 1, 0, true}, {1, 2, 0, true}, {1, 3, -1}, {2, 1, 1}, {2, 2, 1}};
  return m;
}

// 4 x1 - x2 + 2 x3 = 6: x3 = -2 x1 + 0.5 x2 + 3, maximised.
TModel ReformTwo() {
  TModel m;
  m.obj_var = 3;
  m.obj_row = 1;
  m.obj_sense = 1;
  m.cols = {{0, 0}, {0, 0}, {0, kMinusInf, kPlusInf}};
  m.rows = {{0, 6}, {1, 1}};
  m.entries = {{1, 1, 4}, {1, 2, -1}, {1, 3, 2}, {2, 1, 1}, {2, 2, 1}};
  return m;
}

// 2 x2 = -5: the objective is the constant -2.5.
TModel ReformConstant() {
  TModel m;
  m.obj_var = 2;
  m.obj_row = 1;
  m.cols = {{0, 0}, {0, kMinusInf, kPlusInf}};
  m.rows = {{0, -5}, {1, 1}};
  m.entries = {{1, 2, 2}, {2, 1, 1}};
  return m;
}

// Rows of all four types; with PhaseOneType 1 the outputs test expects four extra variables and
// row 4 marked not passed.
TModel PhaseOneModel() {
  TModel m;
  m.cols = {{0, 0}, {0, 0}};
  m.rows = {{0, 1}, {1, 0}, {2, 5}, {3, 0}};
  m.entries = {{1, 1, 1}, {1, 2, 1}, {2, 1, 1}, {2, 2, -1}, {3, 1, 1}, {4, 2, 1}};
  return m;
}

// With EquClass set, the expected equation sequence is {2, 3, 4}: rows 1 and 5 are left out.
TModel ClassesModel() {
  TModel m;
  m.model_type = 4;
  m.cols.assign(2, TCol{0, kMinusInf, kPlusInf});
  m.rows = {{0, 1}, {1, 0}, {2, 3}, {0, 0}, {3, 0}};
  m.entries = {{1, 1, 1}, {2, 2, 1}, {3, 1, 1}, {3, 2, 1}, {4, 1, 1}, {4, 2, -1}, {5, 1, 1}};
  return m;
}

// One row of thirty equal terms; the fixture fixes the exact text of an equation this long.
TModel LongRowModel() {
  TModel m;
  m.cols.assign(30, TCol{});
  m.rows = {{2, 100}};
  for (int j = 1; j <= 30; ++j) m.entries.push_back({1, j, 1.5});
  return m;
}

// qvars and qequs are the expected QVarToCol and QEquToRow, read from index 1.
struct FileCase {
  std::string name;
  std::function<TModel()> model;
  std::function<void()> setup;  // setup state beyond the defaults
  int expected_rc;
  std::vector<int> qvars, qequs;  // the QORAL sequences
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& os, const FileCase& c) { return os << c.name; }

class ProblemFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(ProblemFileTest, MatchesTheFileLaidOutByHand) {
  const FileCase& c = GetParam();
  RunEnv env("gcqoral-" + c.name);
  Install(c.model());
  // setup runs after Install and before writing.
  if (c.setup) c.setup();
  std::string text;
  EXPECT_EQ(WriteProblem(env, &text), c.expected_rc);
  // The whole file text must match the fixture byte for byte.
  EXPECT_EQ(text, ReadFile(kFixtures + c.name + ".qor"));
  const SetupState& s = qlink::Setup();
  ASSERT_EQ(s.NumQVars, static_cast<int>(c.qvars.size()));
  for (std::size_t k = 0; k < c.qvars.size(); ++k) EXPECT_EQ(s.QVarToCol[k + 1], c.qvars[k]) << k;
  ASSERT_EQ(s.NumQEqus, static_cast<int>(c.qequs.size()));
  for (std::size_t k = 0; k < c.qequs.size(); ++k) EXPECT_EQ(s.QEquToRow[k + 1], c.qequs[k]) << k;
}

const auto kReform = [] { qlink::Setup().Reform = 1; };

// The last argument names each instance after its case, the same name that selects the fixture.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProblemFileTest,
    ::testing::Values(
        FileCase{"linear", LinearModel, nullptr, 0, {4, 3, 1, 2, 5}, {1, 2, 3}},
        FileCase{"nonlinear", NonlinearModel, nullptr, 1, {1, 2, 3}, {1, 2, 3, 4, 5}},
        FileCase{"relaxed", RelaxedModel, nullptr, 0, {1, 2, 3, 4}, {1}},
        FileCase{"reform_minus1", ReformMinusOne, kReform, 0, {1, 2}, {2}},
        FileCase{"reform_two", ReformTwo, kReform, 0, {1, 2}, {2}},
        FileCase{"reform_constant", ReformConstant, kReform, 0, {1}, {2}},
        FileCase{"phase_one_1", PhaseOneModel, [] { qlink::Setup().PhaseOneType = 1; }, 0, {1, 2}, {1, 2, 3}},
        FileCase{"phase_one_2", PhaseOneModel, [] { qlink::Setup().PhaseOneType = 2; }, 0, {1, 2}, {1, 2, 3}},
        FileCase{"classes", ClassesModel, [] { qlink::Setup().EquClass = {0, 1, 3, 2, 4, 2}; }, 0, {1, 2}, {2, 3, 4}},
        FileCase{"long_row", LongRowModel, nullptr, 0,
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                  28, 29, 30},
                 {1}}),
    [](const ::testing::TestParamInfo<FileCase>& param_info) { return param_info.param.name; });

TEST(ProblemFileOutputs, RowsNotPassedPhaseOneSlacksAndObjectiveCoefficient) {
  RunEnv env("gcqoral-outputs");
  Install(ReformTwo());
  qlink::Setup().Reform = 1;
  std::string text;
  WriteProblem(env, &text);
  // Index 0 is unused; in ReformTwo row 1 is the eliminated objective row, so only it is marked.
  EXPECT_EQ(qlink::Setup().RowNotPassed, (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_EQ(qlink::Setup().ObjVarCoef, 2);
  EXPECT_EQ(qlink::Setup().ExtraVars, 0);

  // The setup state is reset before the second model so Reform does not carry over.
  qlink::Setup() = SetupState{};
  Install(PhaseOneModel());
  qlink::Setup().PhaseOneType = 1;
  WriteProblem(env, &text);
  EXPECT_EQ(qlink::Setup().ExtraVars, 4);  // V1 W1 W2 V3
  EXPECT_EQ(qlink::Setup().RowNotPassed, (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
}

// Unsupported features: each one counted, with "//" lines in the file, "***" in the log and the
// message in the listing.
TEST(ProblemFileFeatures, EachUnsupportedFeatureIsReportedThreeWays) {
  RunEnv env("gcqoral-features");
  TModel m;
  m.model_type = 5;  // MCP
  // Column types 3 and 5 and row types 4, 5 and 6 give the SOS1, semi-continuous, =X=, =C= and =B=
  // reports; with MCP and cos that makes seven.
  m.cols = {{0}, {3, 0, 1}, {5, 0, 4}, {0}};
  m.rows = {{4, 0, {I(kOpPushV, 1), I(kOpCallArg1, kFnCos)}}, {5, 0}, {6, 0}, {0, 0, {I(kOpPushV, 4), I(kOpCallArg1, kFnSqrt)}}};
  m.entries = {{1, 1, 0, true}, {2, 2, 1}, {3, 3, 1}, {4, 4, 0, true}};
  Install(m);
  std::string text;
  EXPECT_EQ(WriteProblem(env, &text), 7);
  const std::vector<std::string> messages = {" Cannot handle MCP",
                                             " Cannot handle External =X= equations",
                                             " Cannot handle Cone =C= equations",
                                             " Cannot handle Boolean =B= equations",
                                             " Cannot handle SOS1 variables",
                                             " Cannot handle Semi Continuous variables",
                                             " Cannot handle function 'cos'"};
  std::string in_file;
  std::string in_log, in_listing;
  for (const std::string& msg : messages) {
    in_file += "//\n//" + msg + "\n";
    in_log += "***" + msg + "\n";
    in_listing += msg + "\n";
  }
  in_file += "//\n";
  // The report lines must follow directly after the count line and the empty DLL name, each
  // preceded by an empty "//" line and closed by one more.
  EXPECT_NE(text.find("//          4        2        2        0\n//  \n//  =X= DLL name: \n" + in_file), std::string::npos)
      << text;
  EXPECT_EQ(env.Log(), in_log);
  EXPECT_EQ(env.Listing(), in_listing);
  // sqrt is QORAL's own (through the rewrite).
  EXPECT_EQ(text.find("sqrt'"), std::string::npos);
}

// Values the number form cannot express are reported and counted, never written.
TEST(ProblemFileNumbers, NonFiniteValuesAreReportedAndNotWritten) {
  RunEnv env("gcqoral-nonfinite");
  TModel m;
  m.model_type = 4;
  m.cols = {{0, kMinusInf, kPlusInf}, {0, 0, std::numeric_limits<double>::quiet_NaN()}};
  // power(0, -1) folds to an infinity.
  m.pool = {0, -1};
  m.rows = {{0, 1, {I(kOpPushI, 1), I(kOpPushI, 2), I(kOpCallArg2, kFnPower), I(kOpMulV, 1)}},
            {1, std::numeric_limits<double>::quiet_NaN()}};
  m.entries = {{1, 1, 0, true}, {2, 1, std::numeric_limits<double>::infinity()}, {2, 2, 1}};
  Install(m);
  std::string text;
  // One count per log line below.
  EXPECT_EQ(WriteProblem(env, &text), 4);
  EXPECT_EQ(text.find("Inf*"), std::string::npos) << text;
  EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
  // Values that cannot be written are dropped from the text: the infinite folded factor, the
  // infinite coefficient and the NaN right-hand side.
  EXPECT_NE(text.find("e1: 0*x1 == 1;"), std::string::npos) << text;
  EXPECT_NE(text.find("e2:    0*x1 + x2 >= 0;"), std::string::npos) << text;
  EXPECT_NE(text.find("x2: 0;"), std::string::npos) << text;
  EXPECT_EQ(env.Log(),
            "*** Upper bound of x2: the value NaN cannot be written into the problem file\n"
            "*** Equation e1: the value Inf cannot be written into the problem file\n"
            "*** Equation e2: the value Inf cannot be written into the problem file\n"
            "*** Equation e2: the value NaN cannot be written into the problem file\n");
}

TEST(ProblemFileWriting, AFailedWriteIsCountedAndReported) {
  RunEnv env("gcqoral-full");
  Install(LinearModel());
  // Writes to /dev/full fail for lack of space, so the writer's failure path is taken.
  std::FILE* f = std::fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(write_problem_file(f, nullptr), 1);
  EXPECT_NE(env.Log().find("*** Could not write problem file\n*** RC="), std::string::npos) << env.Log();
}

TEST(ProblemFileObjective, NoColumnsAndNoObjectiveVariable) {
  RunEnv env("gcqoral-empty");
  TModel m;
  m.obj_sense = 1;
  Install(m);
  std::string text;
  EXPECT_EQ(WriteProblem(env, &text), 0);
  // With no columns the file still declares x0, and obj_sense 1 gives maximize.
  const std::string tail = "//\nOPTION{ *** no option object *** }\n\nVARIABLES x0;\nOBJ: maximize 0;\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(ProblemFileObjective, ObjectiveVariableUnderItsOwnNameAndNoStartingPoint) {
  RunEnv env("gcqoral-objname");
  Install(LinearModel());
  qlink::Setup().ObjVarName = "objvar";
  qlink::Setup().NoStartPoint = true;
  std::string text;
  WriteProblem(env, &text);
  EXPECT_NE(text.find("VARIABLES  x1,x2,objvar;"), std::string::npos);
  // The objective column is written under the name from ObjVarName in declarations and rows alike;
  // with NoStartPoint the file ends right after the objective line.
  EXPECT_NE(text.find("e3:    x1 + x2 - objvar == 0;"), std::string::npos);
  const std::string tail = "\nOBJ: minimize objvar;\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(ProblemFileDeathTest, VariableCountOutOfStepStopsTheProgram) {
  // An integer objective column cannot be eliminated: it is declared among the integers.
  TModel m = ReformTwo();
  m.model_type = 2;
  m.cols[2].type = 2;
  // EXPECT_EXIT runs the block in a child process and matches its standard error; dup2 puts
  // standard error on standard output so the fatal line reaches the match.
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the fatal line goes to standard output
        RunEnv env("gcqoral-death");
        Install(m);
        qlink::Setup().Reform = 1;
        std::string text;
        WriteProblem(env, &text);
      },
      ::testing::ExitedWithCode(1), "QoralVarSeq <> N-1");
}

}  // namespace
}  // namespace qlink::test

namespace qlink::test {
namespace {

// The OPTIONS block of a filled option object: set options outside the link's own group, in
// number and string form, the secret lines with ' turned into ", and the three libraries.
class OptionsBlockTest : public ::testing::Test {
 protected:
  // Installs a one-column model and sets the control-file paths the options writer reads.
  OptionsBlockTest() : env_("gcqoral-options") {
    TModel m;
    m.cols = {{0}};
    m.rows = {{1, 1}};
    m.entries = {{1, 1, 1}};
    Install(m);
    ControlFile& c = qlink::Run().ctrl;
    c.NameSysDir = std::string(QLINK_SYSDIR) + "/";
    c.NameScrDir = "/scr/";
    c.NameCtrFile = "/scr/ctrl.scr";
    c.Param54 = 100;
  }
  // Writes the option file, points the control file at it, fills a new option object (replacing
  // the previous one) and writes the problem file with it; each call is a full write.
  std::string Write(const luvo::OptionFileWriter& w) {
    std::string error;
    EXPECT_TRUE(w.Write(env_.File("qoral.opt"), &error)) << error;
    ControlFile& c = qlink::Run().ctrl;
    c.OptFile = 1;
    c.NameOptFile = env_.File("qoral.opt");
    opts_ = CreateLvoOptions();
    EXPECT_EQ(FillLvoOptions(*opts_, 1), 0);
    qlink::Setup().NoOptionObject = false;
    std::string text;
    EXPECT_EQ(WriteProblem(env_, &text, opts_.get()), 0);
    return text;
  }
  RunEnv env_;
  std::unique_ptr<TLvoOptions> opts_;
};

TEST_F(OptionsBlockTest, MatchesTheFileLaidOutByHand) {
  luvo::OptionFileWriter w;
  w.SetNumber("optcr", 0.01).SetString("Clock", "qoral").SetNumber("PrintLevel", 2);
  w.SetString("secret", "LocalSolver: 'ipopt'").SetString("secret", "Plain: 3");
  std::string expected = ReadFile(kFixtures + "options.qor");
  // The system directory differs between builds, so the fixture holds @SYSDIR@ in its place.
  for (std::size_t p; (p = expected.find("@SYSDIR@")) != std::string::npos;)
    expected.replace(p, 8, qlink::Run().ctrl.NameSysDir);
  EXPECT_EQ(Write(w), expected);
  EXPECT_TRUE(qlink::Setup().OneTimeValue);  // "qoral" with one thread
}

TEST_F(OptionsBlockTest, ThreadCountFromTheControlFile) {
  luvo::OptionFileWriter w;
  w.SetString("Clock", "qoral");
  qlink::Run().ctrl.ThreadsRaw = -100000;  // cores + t below 1: one thread
  EXPECT_NE(Write(w).find("\nThreads: 1;\n"), std::string::npos);
  EXPECT_TRUE(qlink::Setup().OneTimeValue);

  qlink::Run().ctrl.ThreadsRaw = 0;  // not set: the option keeps its default, unwritten
  EXPECT_EQ(Write(w).find("Threads"), std::string::npos);

  qlink::Run().ctrl.ThreadsRaw = 3;
  EXPECT_NE(Write(w).find("\nThreads: 3;\n"), std::string::npos);
  EXPECT_FALSE(qlink::Setup().OneTimeValue);

  // An explicit Threads option overrides the control file's count.
  w.SetNumber("Threads", 5).SetString("Clock", "cpu");  // the user's choice stands
  const std::string text = Write(w);
  EXPECT_NE(text.find("\nThreads: 5;\n"), std::string::npos);
  EXPECT_TRUE(qlink::Setup().OneTimeValue);
}

}  // namespace
}  // namespace qlink::test

namespace qlink::test {
namespace {

// The statistics header with fixed columns of several types, external-function nonzeros, =X=
// rows and a scaled model.
TEST(ProblemFileHeader, CountsFixedColumnsLibraryAndScaling) {
  RunEnv env("gcqoral-header");
  TModel m;
  m.model_type = 11;  // MINLP
  m.cols = {{0, 2, 2}, {1, 1, 1}, {2, 0, 5}, {2, 3, 3}};
  m.rows = {{0, 0}, {4, 0}};
  m.entries = {{1, 1, 1}, {1, 3, 1}, {2, 2, 1}, {2, 4, 1}};
  Install(m);
  ControlFile& c = qlink::Run().ctrl;
  // The nonzero counts and DLL name come from the control file: 4 nonzeros, of which 1 is NL and 2
  // DLL, leaving 1 constant.
  c.NumNLNonzeros = 1;
  c.NumExtNonzeros = 2;
  c.ExtDllName = "myext";
  c.ScaleOpt = 1;
  std::string text;
  EXPECT_EQ(WriteProblem(env, &text), 1);  // the =X= row
  const std::string header =
      "//  MINLP written by LUVO Convert\n"
      "//  \n"
      "//  Equation counts\n"
      "//      Total        E        G        L        N        X        C        B\n"
      "//          2        1        0        0        0        1        0        0\n"
      "//  \n"
      "//  Variable counts\n"
      "//                   x        b        i      s1s      s2s       sc       si\n"
      "//      Total     cont   binary  integer     sos1     sos2    scont     sint\n"
      "//          4        1        1        2        0        0        0        0\n"
      "//  FX      3        1        1        1        0        0        0        0\n"
      "//  \n"
      "//  Nonzero counts\n"
      "//      Total    const       NL      DLL\n"
      "//          4        1        1        2\n"
      "//  \n"
      "//  =X= DLL name: myext\n"
      "//  \n"
      "//  Warning: This is a scaled version of the original model\n"
      "//  =======================================================\n"
      "//\n"
      "// Cannot handle External =X= equations\n"
      "//\n";
  // Only the start of the file is compared.
  EXPECT_EQ(text.substr(0, header.size()), header);
}

}  // namespace
}  // namespace qlink::test
