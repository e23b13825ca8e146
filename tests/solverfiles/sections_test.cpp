// The solution block, the best-solution section, the solution-pool files and the values the
// result reader leaves in the instance and the run state.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/apisig.h"
#include "tests/solverfiles/results_fixture.h"

namespace qlink::test {
namespace {

// The level BadValuesAreReportedAndUnreadLevelsNeverReturnAsASolution expects column 2 to hold
// after its value text fails to parse.
constexpr double kLevelReset = 88888;


// The accessors take the 1-based column or row number used to index the instance arrays.
class Sections : public ResultsFixture {
 protected:
  ModelInstance& mi = Instance();
  double Level(int j) { return mi.col_level[static_cast<std::size_t>(j)]; }
  double ColMarginal(int j) { return mi.col_marginal[static_cast<std::size_t>(j)]; }
  double RowMarginal(int i) { return mi.row_marginal[static_cast<std::size_t>(i)]; }
  int ColBasis(int j) { return mi.col_bstat[static_cast<std::size_t>(j)]; }
  int RowBasis(int i) { return mi.row_bstat[static_cast<std::size_t>(i)]; }
  int ColStatus(int j) { return mi.col_status[static_cast<std::size_t>(j)]; }
};

// Builds the value table of one solution for x1, x2 and x3, with a blank line before and after it.
std::string Values(const std::string& a, const std::string& b, const std::string& c) {
  return "\n Variable      Value\nx1            " + a + "\nx2            " + b + "\nx3            " + c + "\n\n";
}

// The duals block most tests share. Only x3 (0.25) and e2 (-1) have nonzero duals, which sets the
// marginals and basis statuses checked later.
const std::string kDuals =
    " >>> Corresponding dual solution\n Variable      Dual\nx1            0\nx2            0\nx3            0.25\n"
    " Equation      Dual\ne1            0\ne2            -1\n\n\n";

TEST_F(Sections, ThreeSolutionsEndWithTheLastAndGoToThePool) {
  WriteFile(qlink::Run().ctrl.NameDictFile, kDictionary);
  s.pool_base = dir.File("pool");
  // zlbest and zub are both 7 here, which the log shows as Best possible = 7 beside the Solution
  // line.
  Time("problem 3 2 0 1 7 7 1 1 0 10 3 0 0.5 0.7");
  Summary();
  Results("*** Normal completion ***\n\n Solutions found: 3\n"
          " >>> Objective value of solution 1 : 9\n" + Values("1", "2", "9") +
          " >>> Objective value of solution 2 : 8\n" + Values("3", "4", "8") +
          " >>> Objective value of solution 3 : 7\n" + Values("5", "6", "7") + kDuals);
  // The instance keeps only the last solution's levels and objective. Each solution also goes to
  // its own numbered pool file, pool1.lvx to pool3.lvx.
  EXPECT_TRUE(ReadResults(s));
  EXPECT_EQ(Level(1), 5);
  EXPECT_EQ(Level(2), 6);
  EXPECT_EQ(Level(3), 7);
  EXPECT_EQ(qlink::Run().ObjVal, 7);
  const std::string pool = dir.File("pool");
  // For each solution the log names the pool file and then its objective. A blank line follows,
  // then the Solution and Best possible lines for the last one.
  EXPECT_TRUE(HasLinesInOrder(LogLines(), {"--- Writing solution to " + pool + "1.lvx", "--- Solution 1 = 9",
                                           "--- Writing solution to " + pool + "2.lvx", "--- Solution 2 = 8",
                                           "--- Writing solution to " + pool + "3.lvx", "--- Solution 3 = 7", "",
                                           "Solution      = 7  ", "Best possible = 7"}));

  // Each pool file holds every variable with the levels of its own solution.
  const double want[3][3] = {{1, 2, 9}, {3, 4, 8}, {5, 6, 7}};
  // Reopens each pool file through the lvx library and collects the level of every record under
  // symbol(label). z has no domain, so its label stays empty and its key is z().
  for (int k = 1; k <= 3; ++k) {
    TLvxObject lvx;
    std::string msg;
    ASSERT_TRUE(lvx_library_load(&msg) && lvx.Create(&msg)) << msg;
    int err = 0;
    // lvxOpenRead returns 1 on success. k in the failure message tells which pool file failed.
    ASSERT_EQ(lvxOpenRead(lvx.get(), (pool + std::to_string(k) + ".lvx").c_str(), &err), 1) << k;
    std::map<std::string, double> got;
    for (const char* name : {"x", "z"}) {
      int sym = 0, records = 0;
      ASSERT_EQ(lvxFindSymbol(lvx.get(), name, &sym), 1) << name;
      lvxDataReadRawStart(lvx.get(), sym, &records);
      int keys[kLvxMaxDim] = {};
      double v[kLvxValueCount] = {};
      int changed = 0;
      while (lvxDataReadRaw(lvx.get(), keys, v, &changed) == 1) {
        char label[QLINK_STRING_BUFSIZE] = {};
        if (std::string(name) == "x") lvxUELGet(lvx.get(), keys[0], label);
        got[std::string(name) + "(" + label + ")"] = v[kLvxLevel];
        // Pool records carry the level only: marginal 0, upper +inf and scale 1 for these unscaled
        // columns.
        EXPECT_EQ(v[kLvxMarginal], 0);
        EXPECT_EQ(v[kLvxUpper], kPlusInf);
        EXPECT_EQ(v[kLvxScale], 1);
      }
      lvxDataReadDone(lvx.get());
    }
    lvxClose(lvx.get());
    EXPECT_EQ(got, (std::map<std::string, double>{
                       {"x(i1)", want[k - 1][0]}, {"x(a b)", want[k - 1][1]}, {"z()", want[k - 1][2]}}))
        << k;
  }
}

TEST_F(Sections, ScaledColumnsAreWrittenScaledToThePool) {
  WriteFile(qlink::Run().ctrl.NameDictFile, kDictionary);
  s.pool_base = dir.File("sc");
  // Index 0 of col_scale is unused. Only column 2 is scaled, by 2, with bounds (-inf, 10].
  mi.col_scale.assign(4, 1);
  mi.col_scale[2] = 2;
  mi.col_lower[2] = kMinusInf;
  mi.col_upper[2] = 10;
  Time("problem 3 2 0 1 7 7 1 1 0 10 3 0 0.5 0.7");
  Summary();
  Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : 7\n" + Values("1", "3", "7") + kDuals);
  ReadResults(s);
  TLvxObject lvx;
  std::string msg;
  ASSERT_TRUE(lvx_library_load(&msg) && lvx.Create(&msg)) << msg;
  int err = 0, sym = 0, records = 0, changed = 0;
  ASSERT_EQ(lvxOpenRead(lvx.get(), (dir.File("sc") + "1.lvx").c_str(), &err), 1);
  ASSERT_EQ(lvxFindSymbol(lvx.get(), "x", &sym), 1);
  lvxDataReadRawStart(lvx.get(), sym, &records);
  int keys[kLvxMaxDim] = {};
  double v[kLvxValueCount] = {};
  // The first record read is x(i1) and the second x('a b'), which is column 2.
  ASSERT_EQ(lvxDataReadRaw(lvx.get(), keys, v, &changed), 1);
  ASSERT_EQ(lvxDataReadRaw(lvx.get(), keys, v, &changed), 1);
  // The level 3 read for x2 is written as 3 × 2 = 6 and the upper bound 10 as 20. The lower bound
  // -inf stays -inf.
  EXPECT_EQ(v[kLvxLevel], 6);
  EXPECT_EQ(v[kLvxMarginal], 0);
  EXPECT_EQ(v[kLvxLower], kMinusInf);
  EXPECT_EQ(v[kLvxUpper], 20);
  EXPECT_EQ(v[kLvxScale], 2);
  lvxDataReadDone(lvx.get());
  lvxClose(lvx.get());
}

TEST_F(Sections, PoolSkipsColumnsTheDictionaryLacks) {
  // A dictionary that knows the first two columns only.
  std::string dict = kDictionary;
  dict.replace(dict.find("COLUMNS 3\n1 1\n1 2\n2\n"), 20, "COLUMNS 2\n1 1\n1 2\n");
  WriteFile(qlink::Run().ctrl.NameDictFile, dict);
  s.pool_base = dir.File("part");
  Time("problem 3 2 0 1 7 7 1 1 0 10 3 0 0.5 0.7");
  Summary();
  Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : 7\n" + Values("1", "3", "7") + kDuals);
  ReadResults(s);
  // The pool file is still written. The log gives how many columns were left out and the first of
  // them.
  EXPECT_TRUE(HasLinesInOrder(LogLines(), {"--- Writing solution to " + dir.File("part") + "1.lvx",
                                           "*** 1 column unknown to the dictionary left out of " + dir.File("part") +
                                               "1.lvx, the first is column 3"}));
  EXPECT_TRUE(Exists(dir.File("part") + "1.lvx"));
}

TEST_F(Sections, PoolWithoutDictionaryWritesNothing) {
  s.pool_base = dir.File("nodict");
  Time("problem 3 2 0 1 7 7 1 1 0 10 3 0 0.5 0.7");
  Summary();
  Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : 7\n" + Values("1", "3", "7") + kDuals);
  ReadResults(s);
  // A missing dictionary leaves the model status as the tables set it. Only the pool file is not
  // written.
  EXPECT_EQ(qlink::Run().ModelStat, 1);
  const auto log = LogLines();
  EXPECT_TRUE(HasLinesInOrder(log, {"*** Could not open dictfile " + qlink::Run().ctrl.NameDictFile +
                                    " Skipping all lvx options"}));
  EXPECT_FALSE(Exists(dir.File("nodict") + "1.lvx"));
}

TEST_F(Sections, ObjectiveLineWithoutColonKeepsTheTimeFileObjective) {
  Time("problem 3 2 0 1 4 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  // Without a colon the objective comes from the time file. zub 5 gives the Solution line with
  // nodeopt 3, and zlbest 4 gives Best possible.
  Results("*** Normal completion ***\n\n\n >>> Objective value\n" + Values("1", "0", "5") + kDuals);
  ReadResults(s);
  EXPECT_TRUE(HasLinesInOrder(LogLines(), {"Solution      = 5  found at node 3", "Best possible = 4"}));
}

TEST_F(Sections, DualsSetMarginalsAndBasisOfZeroDuals) {
  mi.col_type[2] = 2;  // x2 integer: a zero dual leaves its basis status
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : 5\n" + Values("1", "0", "5") + kDuals);
  ReadResults(s);
  EXPECT_EQ(ColMarginal(1), 0);
  // Continuous x1 with a zero dual gets basis 2, while integer x2 gets 3. x3 and e2, with nonzero
  // duals, get 3, and e1 with dual 0 gets 2.
  EXPECT_EQ(ColBasis(1), 2);
  EXPECT_EQ(ColMarginal(2), 0);
  EXPECT_EQ(ColBasis(2), 3);
  EXPECT_EQ(ColMarginal(3), 0.25);
  EXPECT_EQ(ColBasis(3), 3);
  EXPECT_EQ(RowMarginal(1), 0);
  EXPECT_EQ(RowBasis(1), 2);
  EXPECT_EQ(RowMarginal(2), -1);
  EXPECT_EQ(RowBasis(2), 3);
}

TEST_F(Sections, WithoutDualsEveryMarginalIsNA) {
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  Results(Block("5", "1", "0", "5", false));
  ReadResults(s);
  for (int j = 1; j <= 3; ++j) {
    // NA duals give NA marginals and basis 3, and the NA text is not logged as a bad dual.
    EXPECT_EQ(ColMarginal(j), kNa) << j;
    EXPECT_EQ(ColBasis(j), 3) << j;
  }
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(RowMarginal(i), kNa) << i;
  }
  EXPECT_EQ(RowBasis(1), 3);
  EXPECT_FALSE(HasLine(LogLines(), "*** bad variable dual on " + s.results_file + " file: NA"));
}

TEST_F(Sections, UnboundedLevelsAndRay) {
  Time("problem 3 2 0 1 -inf -inf 1 3 0 10 3 0 0.5 0.7");
  Summary();
  Results("*** Unbounded ***\n\n\n >>> Objective value of solution 1 : -1e40\n" +
          Values("1e40", "9.99999999999999e39", "1") + kDuals +
          "The above solution was found along the following unbounded ray\n\n Variable      Ray\n"
          "x1 = 0\nx2\t=\t0\nx3 = 0.5\n");
  ReadResults(s);
  EXPECT_EQ(ColStatus(1), 3);  // level 1e40
  EXPECT_EQ(ColStatus(2), 0);  // just below 1e40, ray 0
  EXPECT_EQ(ColStatus(3), 3);  // ray 0.5
  EXPECT_EQ(qlink::Run().ModelStat, 3);
  EXPECT_TRUE(HasLinesInOrder(LogLines(), {"", "Problem found to be unbounded.", ""}));
}

TEST_F(Sections, BadValuesAreReportedAndUnreadLevelsNeverReturnAsASolution) {
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  // The objective five, level abc, dual ? and dual -- are each logged once. The ? and -- duals
  // become NA, and abc leaves x2 unread. One unread level is enough to return no solution.
  Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : five\n" + Values("1", "abc", "5") +
          " >>> Corresponding dual solution\n Variable      Dual\nx1            ?\nx2            0\nx3            0\n"
          " Equation      Dual\ne1            1D2\ne2            --\n\n\n");
  ReadResults(s);
  EXPECT_EQ(Level(2), kLevelReset);
  EXPECT_EQ(ColMarginal(1), kNa);
  EXPECT_EQ(RowMarginal(1), 100);  // D as exponent letter
  EXPECT_EQ(RowMarginal(2), kNa);
  EXPECT_EQ(qlink::Run().ModelStat, 14);
  const std::string path = s.results_file;
  EXPECT_TRUE(HasLinesInOrder(LogLines(), {"*** bad objective value on " + path + " file: five",
                                           "*** bad variable primal on " + path + " file: abc",
                                           "*** bad variable dual on " + path + " file: ?",
                                           "*** bad equation dual on " + path + " file: --",
                                           "*** 1 variable levels not read from " + path + " - no solution returned"}));
}

TEST_F(Sections, SpecialNumbersBecomeSpecialValues) {
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : 5\n" + Values("nan", "-inf", "1e999") +
          kDuals);
  ReadResults(s);
  EXPECT_EQ(Level(1), kNa);
  EXPECT_EQ(Level(2), kMinusInf);
  EXPECT_EQ(Level(3), kPlusInf);
}

TEST_F(Sections, TruncatedBlockReportsEveryMissingLineOnlyUpToALimit) {
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  // A model of 50 variables whose results file ends after the objective line.
  SetupState& setup = qlink::Setup();
  setup.NumQVars = 50;
  // All 50 QORAL variables map to column 1, and none has a value line, so each one is a bad
  // primal.
  setup.QVarToCol.assign(51, 1);
  Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : 5\n");
  ReadResults(s);
  const auto log = LogLines();
  int primal = 0;
  for (const auto& l : log)
    if (l.rfind("*** bad variable primal", 0) == 0) ++primal;
  // Only the first 20 bad primals are logged one by one. The remaining 50 - 20 = 30 are reported
  // in a single summary line.
  EXPECT_EQ(primal, 20);
  EXPECT_TRUE(HasLine(log, "*** 30 more bad variable primal values on " + s.results_file + " file"));
  EXPECT_EQ(qlink::Run().ModelStat, 14);
}

TEST_F(Sections, MoreAndFewerValueLinesThanVariables) {
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  // One line more: the reader stays at its positions; the duals' announcement is missed.
  Results(std::string("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : 5\n") +
          "\n Variable      Value\nx1            1\nx2            0\nx3            5\nx4            7\n\n" + kDuals);
  ReadResults(s);
  EXPECT_EQ(Level(3), 5);
  EXPECT_EQ(ColMarginal(1), kNa);
  // Every level was read and the gap is closed: the tables' status.
  EXPECT_EQ(qlink::Run().ModelStat, 1);
}

TEST_F(Sections, FewerValueLinesLeaveALevelUnread) {
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  // Two value lines for three variables leave x3's level unread.
  Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : 5\n"
          "\n Variable      Value\nx1            1\nx2            0\n\n" + kDuals);
  ReadResults(s);
  // The unread level sets model status 14 while the solve status stays 1.
  EXPECT_EQ(qlink::Run().ModelStat, 14);
  EXPECT_EQ(qlink::Run().SolveStat, 1);
}

TEST_F(Sections, LongLinesAreCut) {
  // The 400 blanks push junk past the cut length, and the fields before it are still read.
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7" + std::string(400, ' ') + "junk");
  Summary(" QORAL summary\n" + std::string(100000, 'y') + "\n  Total time elapsed : 1 s\n");
  // The value field has 300 trailing blanks, and x1 still reads as 1.
  Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : 5\n" +
          Values("1" + std::string(300, ' '), "0", "5") + kDuals);
  ReadResults(s);
  EXPECT_EQ(Level(1), 1);
  EXPECT_EQ(qlink::Run().ModelStat, 1);
  // Each status line is a two-character record mark plus at most kMaxTextLength characters, the
  // 100000-character summary line included.
  for (const auto& l : StatusLines()) EXPECT_LE(l.size(), 2 + kMaxTextLength);
}

TEST_F(Sections, ReformulatedObjective) {
  SetupState& setup = qlink::Setup();
  // Reformulation with two QORAL variables and one QORAL equation. Column 3 is not among them and
  // row 2 is marked not passed (RowNotPassed[2] = 1), so the reader fills in their values itself.
  setup.Reform = 1;
  setup.NumQVars = 2;
  setup.QVarToCol = {0, 1, 2};
  setup.NumQEqus = 1;
  setup.QEquToRow = {0, 1};
  setup.RowNotPassed = {0, 0, 1};
  Time("problem 2 1 0 1 6 6 1 1 0 10 3 0 0.5 0.7");
  Summary();
  Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : 6\n"
          "\n Variable      Value\nx1            2\nx2            2\n\n"
          " >>> Corresponding dual solution\n Variable      Dual\nx1            0\nx2            0\n"
          " Equation      Dual\ne1            3\n\n\n");
  ReadResults(s);
  // The objective 6 becomes x3's level. With x1 = x2 = 2, e2 works out to 2 × 6 - 2 - 2 × 2 = 6.
  EXPECT_EQ(Level(3), 6);
  EXPECT_EQ(ColMarginal(3), 0);
  EXPECT_EQ(ColBasis(3), 2);
  EXPECT_EQ(RowMarginal(2), 0.5);  // 1 / coefficient 2 of x3 in the objective row
  EXPECT_EQ(RowBasis(2), 2);       // not passed to QORAL
  EXPECT_EQ(qlink::Run().ObjVal, 6);
  // e2 = 2 x3 - x1 - 2 x2 at the reported point.
  EXPECT_EQ(mi.row_level[2], 6);
}

// The best-solution section: variable lines of name, lower, level, upper.
TEST_F(Sections, BestSolutionSection) {
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  // Entries may be separated by blank lines, and fields by blanks or tabs.
  Results("The best solution found is:\n\n Variable Lower Level Upper\n"
          "x2 0 7.5 10\n\n"
          "x3\t0\t2.5\t10\n"
          "x1 0 4\n"
          "x9\n"
          "x1 0 1 2\n");
  ReadResults(s);
  EXPECT_EQ(Level(2), 7.5);
  EXPECT_EQ(Level(3), 2.5);
  EXPECT_EQ(Level(1), 99999);
  // e1 = x1 + x2 computed by the solution check.
  EXPECT_EQ(mi.row_level[1], 99999 + 7.5);
  // The faulty x1 line logs a bad value field and then the reset message. Reading goes on, and the
  // Solution line follows from the time file's zub 5 and nodeopt 3.
  EXPECT_TRUE(HasLinesInOrder(LogLines(), {"---  The best solution found is:", "*** bad value field ",
                                           "    level value set to 999999", "Solution      = 5  found at node 3"}));
}

struct BestFault {
  const char* name;
  std::string line;
  std::string message;
};

class BestSolutionFaults : public Sections, public ::testing::WithParamInterface<BestFault> {};

TEST_P(BestSolutionFaults, StopWithSolverFailure) {
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  // One good x1 line comes first, then the faulty one. Any of these faulty lines ends extraction
  // with solve status 10 and model status 12.
  Results("The best solution found is:\n\n\nx1 0 1 2\n" + GetParam().line + "\n");
  ReadResults(s);
  EXPECT_EQ(qlink::Run().SolveStat, 10);
  EXPECT_EQ(qlink::Run().ModelStat, 12);
  EXPECT_TRUE(HasLinesInOrder(LogLines(), {GetParam().message,
                                           "*** Could not extract solution on " + s.results_file + " file"}));
}

// q is not a column number, 0 is below column 1, and 4 is above the three columns. Each case is
// named after its name field.
INSTANTIATE_TEST_SUITE_P(Lines, BestSolutionFaults,
                         ::testing::Values(BestFault{"NotANumber", "xq 0 1 2", "*** cannot decode q"},
                                           BestFault{"ColumnZero", "x0 0 1 2", "*** bad column index in x0"},
                                           BestFault{"ColumnAboveN", "x4 0 1 2", "*** bad column index in x4"}),
                         [](const ::testing::TestParamInfo<BestFault>& p) { return std::string(p.param.name); });

TEST_F(Sections, BestSolutionObjectiveLineUnderReformulation) {
  SetupState& setup = qlink::Setup();
  setup.Reform = 1;
  // Under reformulation, the best-solution section's objective value line sets column 3's level
  // and ObjVal.
  s.objvar_name = "objvar";
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  Results("The best solution found is:\n\n\nx1 0 1 2\n"
          "The above solution has an objective value of: 12.5\nx2 0 3 4\n");
  ReadResults(s);
  EXPECT_EQ(Level(3), 12.5);
  EXPECT_EQ(qlink::Run().ObjVal, 12.5);
}

TEST_F(Sections, BestSolutionBadObjectiveAndObjectiveVariableName) {
  SetupState& setup = qlink::Setup();
  setup.Reform = 1;
  s.objvar_name = "objvar";
  Time("problem 3 2 0 1 5 5 1 1 0 10 3 0 0.5 0.7");
  Summary();
  Results("The best solution found is:\n\n\nx1 0 1 2\n"
          "The above solution has an objective value of: zz\nobjvar 0 4 4\n");
  ReadResults(s);
  EXPECT_EQ(Level(3), 4);  // the objective variable's own line came last
  // The bad objective text zz is logged with a reset to 99999.
  EXPECT_TRUE(HasLinesInOrder(LogLines(), {"*** bad value field zz", "    objective value set to 99999"}));
}

TEST_F(Sections, PhaseOneSlacksInTheBestSolutionAreNotColumns) {
  SetupState& setup = qlink::Setup();
  setup.PhaseOneType = 1;
  Time("problem 3 2 0 1 0 0 1 1 0 10 3 0 0.5 0.7");
  Summary();
  // With PhaseOneType 1 the W1 and V2 lines are passed over, so only x1 to x3 take levels and the
  // solve status stays 1.
  Results("The best solution found is:\n\n\nx1 0 1 2\nx2 0 0 2\nx3 0 1 2\nW1 0 0.5 1e20\nV2 0 3 1e20\n");
  ReadResults(s);
  EXPECT_EQ(Level(1), 1);
  EXPECT_EQ(Level(2), 0);
  EXPECT_EQ(qlink::Run().SolveStat, 1);
}

// The time file's fields and the run values taken from them.
TEST_F(Sections, TimeFileFields) {
  // Tests leading blanks, D exponents and a negative iteration count. The status copy echoes the
  // raw line, then each field under its label, with the 14th field, 0.75, as the total time.
  Time("  problem 3 2 0 1 1.5D0 2d0 1 1 0 -4 3 17 0.25 0.75");
  Summary();
  Results(Block("2", "1", "0", "2"));
  ReadResults(s);
  // ObjEst takes zlbest, 1.5D0 = 1.5.
  EXPECT_EQ(qlink::Run().ObjEst, 1.5);
  EXPECT_EQ(qlink::Run().IterCount, 0);  // negative iteration counts become 0
  // ResUsed takes the last field, 0.75.
  EXPECT_EQ(qlink::Run().ResUsed, 0.75);
  EXPECT_EQ(SolutionResults().header3, 0);
  EXPECT_EQ(SolutionResults().header6, 0);
  EXPECT_TRUE(HasLinesInOrder(StatusLines(), {" " + s.summary_file + "    = " + "  problem 3 2 0 1 1.5D0 2d0 1 1 0 -4 3 17 0.25 0.75",
                                              " skip       = 3", " skip       = 2", " skip       = 0",
                                              " skip       = 1", " zlbest     = 1.5", " zub        = 2",
                                              " qorstatus  = 1", " modelstatus= 1", " missingbnd = 0",
                                              " itera      = -4", " nodeopt    = 3", " nodememmax = 17",
                                              " totaltime  = 0.75", " reset missingbounds to 0"}));
}

TEST_F(Sections, OneTimeValue) {
  qlink::Setup().OneTimeValue = true;
  Time("problem 3 2 0 1 2 2 1 1 0 10 3 17 0.25 0.75");
  Summary();
  Results(Block("2", "1", "0", "2"));
  ReadResults(s);
  // With OneTimeValue, ResUsed takes the 13th field, 0.25, in place of the last one.
  EXPECT_EQ(qlink::Run().ResUsed, 0.25);
}

TEST_F(Sections, MaximizingInPhaseOneKeepsTheMinimizingOrder) {
  qlink::Run().ctrl.ObjSense = 1;
  qlink::Setup().PhaseOneType = 1;
  Time("problem 3 2 0 1 0.5 2 1 1 0 10 3 17 0.25 0.75");
  Summary();
  Results(Block("2", "1", "0", "2"));
  ReadResults(s);
  // With ObjSense 1 and PhaseOneType 1, zlbest 0.5 and zub 2 keep the order the time file gives
  // them.
  EXPECT_TRUE(HasLinesInOrder(StatusLines(), {" zlbest     = 0.5", " zub        = 2"}));
}

TEST_F(Sections, SummaryCopySwitchesAndEditSymbol) {
  Time("problem 3 2 0 1 2 2 1 1 0 10 3 17 0.25 0.75");
  Summary(" QORAL summary\n  Total time elapsed : 1 s\n_1 injected\n====================\n"
          " All done with problem\n");
  Results(Block("2", "1", "0", "2"));
  ReadResults(s);
  // The summary copy sits between =9_ and _9=. _1 marks bracket the elapsed-time line and _2 marks
  // the ==== line. The summary's own "_1 injected" line is copied with a leading blank, unlike the
  // bare marks around it.
  EXPECT_TRUE(HasLinesInOrder(StatusLines(), {"=9_", " QORAL summary", "_1", "  Total time elapsed : 1 s",
                                              " _1 injected", "_2", "====================", "_2",
                                              " All done with problem", "_9="}));
}

TEST_F(Sections, PhaseOneStatusByObjective) {
  // Objective 1e-11 gives model status 7 and 1e-9 gives 4. The three extra variables W1, V2 and W2
  // are listed after x1 to x3, both in the values and in the duals.
  for (const auto& [obj, model] : {std::pair<std::string, int>{"1e-11", 7}, {"1e-9", 4}}) {
    SCOPED_TRACE(obj);
    qlink::Setup().PhaseOneType = 1;
    qlink::Setup().ExtraVars = 3;
    Time("problem 3 2 0 1 " + obj + " " + obj + " 1 1 0 10 3 17 0.25 0.75");
    Summary();
    Results("*** Normal completion ***\n\n\n >>> Objective value of solution 1 : " + obj +
            "\n\n Variable      Value\nx1            0.5\nx2            0\nx3            4\n"
            "W1            0.5\nV2            0\nW2            0\n\n"
            " >>> Corresponding dual solution\n Variable      Dual\nx1            0\nx2            0\nx3            0\n"
            "W1            0\nV2            0\nW2            0\n Equation      Dual\ne1            1\ne2            0\n\n\n");
    ReadResults(s);
    EXPECT_EQ(qlink::Run().ModelStat, model);
    EXPECT_EQ(qlink::Run().ObjVal, std::stod(obj));
    EXPECT_EQ(mi.row_level[2], mi.row_rhs[2]);
    EXPECT_EQ(mi.row_status[1], 2);  // e1: 0.5 >= 1 fails
    EXPECT_EQ(mi.row_level[1], 0.5);
    EXPECT_TRUE(HasLinesInOrder(CopyLines(), {"***************************************",
                                              "**** This is the PhaseOne solution ****",
                                              "***************************************"}));
    // TearDown closes the log and status files and sets closed_. closed_ is cleared before SetUp
    // because SetUp leaves it as it is. Otherwise Close would return early and the next pass would
    // read its files while they were still open.
    TearDown();
    closed_ = false;
    SetUp();
  }
}

TEST_F(Sections, CnsReportsObjectiveZero) {
  // Model type 8 gives model status 16 and ObjVal 0, although the block's objective is 2.
  qlink::Run().ctrl.ModelType = 8;
  Time("problem 3 2 0 1 2 2 1 1 0 10 3 17 0.25 0.75");
  Summary();
  Results(Block("2", "1", "0", "2"));
  ReadResults(s);
  EXPECT_EQ(qlink::Run().ModelStat, 16);
  EXPECT_EQ(qlink::Run().ObjVal, 0);
}

}  // namespace
}  // namespace qlink::test
