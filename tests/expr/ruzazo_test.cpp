// The quadratic structure report: the symbolic analysis of rows, the text file and the LVX file.
#include "expr/ruzazo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "expr_test_util.h"
#include "io/gdutils.h"
#include "link/lvostate.h"
#include "runtime/lvxdcdef.h"
#include "tests/testutil/testutil.h"

namespace qlink::exprtest {
namespace {

// Replaces '/' in the current test's name so the name can be used for a scratch directory;
// parameterised test names contain '/'.
std::string TestName() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// These are the opcodes whose operand indexes the constant pool, so LoadRows must shift them when
// it joins pools.
bool UsesPool(std::uint8_t op) {
  return op == kOpPushI || op == kOpAddI || op == kOpSubI || op == kOpMulI || op == kOpDivI || op == kOpMulIAdd;
}

// Puts the code of rows into the instance: each row's code between a Header and the Store of
// the row, the pools joined.
void LoadRows(ModelInstance& mi, const std::vector<std::pair<int, Code>>& rows) {
  // Clears the instance's code and pool; the rows given become its only code.
  mi.code.clear();
  mi.pool.clear();
  for (const auto& [row, code] : rows) {
    // The offset is the pool size before this row's constants are appended. For example, if an
    // earlier row added 2 constants, this row's pool index 0 becomes 2.
    const auto offset = static_cast<std::int32_t>(mi.pool.size());
    mi.pool.insert(mi.pool.end(), code.pool.begin(), code.pool.end());
    mi.code.push_back({kOpHeader, 0});
    // The start points just past the Header and the end points one past the row's Store. The row
    // index must be within the arrays sized by SizeInstance.
    mi.row_code_start[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(mi.code.size());
    for (Instruction in : code.ins) {
      // in is a copy, so the caller's Code keeps its own pool indices.
      if (UsesPool(in.opcode)) in.operand += offset;
      mi.code.push_back(in);
    }
    mi.code.push_back({kOpStore, row});
    mi.row_code_end[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(mi.code.size());
  }
}

// A model of `n` columns whose row 1 holds `code`.
const ModelInstance& OneRow(const Code& code, int n = 4) {
  // Overwrites the shared instance, so a reference returned by an earlier call now sees the new
  // row.
  ModelInstance& mi = Instance();
  mi = ModelInstance{};
  SizeInstance(mi, 1, n);
  // The Jacobian is finished with no entries; the analysis reads only the row's code.
  FinishJacobian(mi);
  LoadRows(mi, {{1, code}});
  return mi;
}

// ---------------------------------------------------------------------------------------------
// The analysis of one row, one line a case.

struct AnalysisCase {
  // The label becomes the test name through test::LabelName.
  const char* label;
  Code code;
  // Expected on success: constant, linear terms, Q entries; or the message.
  double constant = 0;
  // These are (column, coefficient) pairs, in the order and with the values the analyser must
  // report.
  std::vector<std::pair<std::int32_t, double>> linear = {};
  // These are (i, j, q) triples. A diagonal q is twice the coefficient of the square: 3*x1^2 is
  // reported as q = 6, while x1*x2 is reported as q = 1.
  std::vector<std::tuple<int, int, double>> quad = {};
  // A non-empty message means the row must be rejected with exactly this text; the other fields
  // are then ignored.
  std::string message = {};
};

std::vector<AnalysisCase> AnalysisCases() {
  // The five messages for instructions the analyser cannot handle end with this suffix.
  const std::string report = std::string(" report to ") + kSupportAddress;
  // This is the message expected when the code leaves other than one form on the stack, whether
  // two forms or none.
  const std::string stack = std::string("stack not equal to one, please report to ") + kSupportAddress;
  // Worked cases: (x1 + 1)^2 expands to x1^2 + 2*x1 + 1, giving constant 1, linear (1, 2) and quad
  // (1, 1, 2). x1*x1 / 4 / 0.5 is 0.5*x1^2, giving q = 1. The poly of x2 with coefficients 1, -2,
  // 3 is 1 - 2*x2 + 3*x2^2. Terms that cancel, such as x1*x2 - x2*x1, are dropped.
  return {
      {"ProductAndSquareWithConstant",
       Code().V(1).V(2).Op(kOpMul).C(3).V(1).Call1(kFnSqr).Op(kOpMul).Op(kOpAdd).OpI(kOpSubI, 2),
       -2, {}, {{1, 1, 6}, {1, 2, 1}}},
      {"SquareOfShiftedVariable", Code().V(1).OpI(kOpAddI, 1).Call1(kFnSqr), 1, {{1, 2}}, {{1, 1, 2}}},
      {"LinearOnly", Code().V(3).C(2).Op(kOpMul).Op(kOpSubV, 1).OpI(kOpAddI, 5), 5, {{1, -1}, {3, 2}}, {}},
      {"EqualTermsMergeAndCancel", Code().V(1).V(2).Op(kOpMul).V(2).V(1).Op(kOpMul).Op(kOpSub).Op(kOpAddV, 3), 0,
       {{3, 1}}, {}},
      {"MulVTurnsLinearIntoQuadratic", Code().V(1).OpI(kOpAddI, 2).Op(kOpMulV, 3), 0, {{3, 2}}, {{1, 3, 1}}},
      {"MulVOnSameColumnIsDiagonal", Code().V(2).Op(kOpMulV, 2), 0, {}, {{2, 2, 2}}},
      {"UnaryMinusAndUminV", Code().Op(kOpUminV, 1).V(2).Op(kOpMul).Op(kOpUmin), 0, {}, {{1, 2, 1}}},
      {"MulIAddAddsScaledTop", Code().V(1).V(2).OpI(kOpMulIAdd, 3), 0, {{1, 1}, {2, 3}}, {}},
      {"MulIByZeroRemovesTerms", Code().V(1).V(1).Op(kOpMul).OpI(kOpMulI, 0).OpI(kOpAddI, 4), 4, {}, {}},
      {"DivisionByConstants", Code().V(1).V(1).Op(kOpMul).C(4).Op(kOpDiv).OpI(kOpDivI, 0.5), 0, {}, {{1, 1, 1}}},
      {"PowerTwoSquaresABinomial", Code().V(1).V(2).Op(kOpAdd).C(2).Call2(kFnPower), 0, {},
       {{1, 1, 2}, {1, 2, 2}, {2, 2, 2}}},
      {"PowerOneLeavesTheBase", Code().V(1).C(1).Call2(kFnPower), 0, {{1, 1}}, {}},
      {"PowerZeroIsOne", Code().V(1).Op(kOpPushZero).Call2(kFnPower), 1, {}, {}},
      {"PolyOfVariable", Code().V(2).C(1).C(-2).C(3).Op(kOpFuncArgN, 4).Op(kOpCallArgN, 108), 1, {{2, -2}},
       {{2, 2, 6}}},
      {"PushZeroAndNoOp", Code().Op(kOpPushZero).Op(kOpNoOp).Op(kOpAddV, 2), 0, {{2, 1}}, {}},
      // Rows that are not quadratic.
      {"Exp", Code().V(1).Call1(kFnExp), 0, {}, {}, "function exp results in a nonlinear expression"},
      {"DivByVariable", Code().V(1).V(2).Op(kOpDiv), 0, {}, {}, "division by a variable makes this expression nonlinear"},
      {"DivV", Code().C(1).Op(kOpDivV, 2), 0, {}, {}, "division by a variable makes this expression nonlinear"},
      {"DivByZero", Code().V(1).Op(kOpPushZero).Op(kOpDiv), 0, {}, {}, "division by zero"},
      {"DivIByTinyConstant", Code().V(1).OpI(kOpDivI, 1e-101), 0, {}, {}, "division by zero"},
      {"PowerThree", Code().V(1).C(3).Call2(kFnPower), 0, {}, {}, "cannot raise expression to high powers"},
      // 1.5 lies in the range where an exponent might be taken for 2; x^1.5 is not x^2.
      {"PowerOneAndAHalf", Code().V(1).C(1.5).Call2(kFnPower), 0, {}, {}, "cannot raise expression to high powers"},
      {"PowerWithVariableExponent", Code().V(1).V(2).Call2(kFnPower), 0, {}, {},
       "function power results in a nonlinear expression"},
      {"OtherTwoArgumentFunction", Code().V(1).V(2).Call2(kFnMin), 0, {}, {}, "function min results in a nonlinear expression"},
      {"SquareOfQuadratic", Code().V(1).V(1).Op(kOpMul).Call1(kFnSqr), 0, {}, {}, "cannot square a quadratic expressione"},
      {"QuadraticTimesVariable", Code().V(1).V(2).Op(kOpMul).Op(kOpMulV, 3), 0, {}, {},
       "cannot multiply a quadratic expression by a variable"},
      {"LinearTimesQuadratic", Code().V(3).V(1).V(2).Op(kOpMul).Op(kOpMul), 0, {}, {},
       "cannot multiply linear expression with quadratic"},
      {"QuadraticTimesLinear", Code().V(1).V(2).Op(kOpMul).V(3).Op(kOpMul), 0, {}, {},
       "cannot multiply quadratic expression with linear"},
      {"QuadraticTimesQuadratic", Code().V(1).V(1).Op(kOpMul).V(2).V(2).Op(kOpMul).Op(kOpMul), 0, {}, {},
       "cannot multiply quadratic expression with quadratic"},
      {"PolyWithFiveArguments", Code().V(1).C(1).C(1).C(1).C(1).Op(kOpFuncArgN, 5).Op(kOpCallArgN, 108), 0, {}, {},
       "Poly function with more than four arguments is not quadratic"},
      {"PolyOfQuadratic", Code().V(1).V(1).Op(kOpMul).C(1).C(1).C(1).Op(kOpFuncArgN, 4).Op(kOpCallArgN, 108), 0, {},
       {}, "Poly function with qudratic expression in fourth arguments is not quadratic"},
      {"OtherNArgumentFunction", Code().V(1).V(2).V(3).Op(kOpFuncArgN, 3).Op(kOpCallArgN, 65), 0, {}, {},
       "function " + std::string(function_name(65)) + " results in a nonlinear expression"},
      {"End", Code().V(1).Op(kOpEnd), 0, {}, {}, "cannot analyze instruction End" + report},
      {"CallArgNAlone", Code().V(1).Op(kOpCallArgN, 108), 0, {}, {}, "cannot analyze instruction CallArgN" + report},
      {"Chk", Code().V(1).Op(kOpChk), 0, {}, {}, "cannot analyze instruction Chk" + report},
      {"TwoFormsLeft", Code().V(1).V(2), 0, {}, {}, stack},
      {"StackUnderflow", Code().Op(kOpAdd), 0, {}, {}, stack},
  };
}

class Analysis : public ::testing::TestWithParam<AnalysisCase> {};

TEST_P(Analysis, GivesTheFormOrTheMessage) {
  const AnalysisCase& c = GetParam();
  const ModelInstance& mi = OneRow(c.code);
  QuadAnalyser analyser(mi);
  QuadRow r;
  std::string message;
  // Analyse fills r, or fails and sets message, for row 1 of the instance.
  const bool ok = analyser.Analyse(1, &r, &message);
  // For a row expected to fail, only the result and the message are compared; r is not inspected.
  if (!c.message.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, c.message);
    return;
  }
  ASSERT_TRUE(ok) << message;
  EXPECT_DOUBLE_EQ(r.constant, c.constant);
  // Sizes are asserted before the loops so that they never index past the shorter vector.
  ASSERT_EQ(r.linear.size(), c.linear.size());
  for (std::size_t k = 0; k < c.linear.size(); ++k) {
    EXPECT_EQ(r.linear[k].first, c.linear[k].first);
    EXPECT_DOUBLE_EQ(r.linear[k].second, c.linear[k].second);
  }
  ASSERT_EQ(r.quad.size(), c.quad.size());
  for (std::size_t k = 0; k < c.quad.size(); ++k) {
    EXPECT_EQ(r.quad[k].i, std::get<0>(c.quad[k]));
    EXPECT_EQ(r.quad[k].j, std::get<1>(c.quad[k]));
    EXPECT_DOUBLE_EQ(r.quad[k].q, std::get<2>(c.quad[k]));
  }
}

// Each instance is named after its case label.
INSTANTIATE_TEST_SUITE_P(Rows, Analysis, ::testing::ValuesIn(AnalysisCases()), test::LabelName());

// ---------------------------------------------------------------------------------------------
// Differential check: random quadratic rows, the reported C, L and Q evaluated at random points
// against the code evaluated with the function library.

class RandomQuadratic {
 public:
  // The fixed seed makes every run produce the same 2000 expressions and points.
  explicit RandomQuadratic(unsigned seed) : rng_(seed) {}

  // Code of a random expression of degree at most `degree` in columns 1..n.
  void Emit(Code& c, int degree, int depth) {
    std::uniform_int_distribution<int> pick(0, depth > 3 ? 2 : 11);
    // Columns are drawn from 1 to 6, which matches the 6-column instance made by OneRow(code, 6).
    const int n = 6;
    std::uniform_int_distribution<int> col(1, n);
    std::uniform_real_distribution<double> value(-3, 3);
    switch (pick(rng_)) {
      case 0: c.V(col(rng_)); return;
      case 1: c.C(value(rng_)); return;
      case 2: c.Op(kOpUminV, col(rng_)); return;
      case 3: Emit(c, degree, depth + 1); Emit(c, degree, depth + 1); c.Op(kOpAdd); return;
      case 4: Emit(c, degree, depth + 1); Emit(c, degree, depth + 1); c.Op(kOpSub); return;
      case 5:
        if (degree == 2) {
          Emit(c, 1, depth + 1);
          Emit(c, 1, depth + 1);
          c.Op(kOpMul);
        } else {
          Emit(c, 1, depth + 1);
          c.C(value(rng_)).Op(kOpMul);
        }
        return;
      // Scaling by a pool constant keeps the degree of the operand.
      case 6: Emit(c, degree, depth + 1); c.OpI(kOpMulI, value(rng_)); return;
      case 7:
        if (degree == 2) {
          Emit(c, 1, depth + 1);
          // A linear form times a variable is at most quadratic.
          c.Op(kOpMulV, col(rng_));
        } else {
          c.V(col(rng_)).OpI(kOpAddI, value(rng_));
        }
        return;
      case 8: Emit(c, degree, depth + 1); c.Op(kOpUmin); return;
      case 9:
        if (degree == 2) {
          Emit(c, 1, depth + 1);
          c.Call1(kFnSqr);
        } else {
          c.V(col(rng_));
        }
        return;
      // Combines two forms of the given degree; the MulIAdd case expects x1, x2 with 3 to give x1
      // + 3*x2.
      case 10: Emit(c, degree, depth + 1); Emit(c, degree, depth + 1); c.OpI(kOpMulIAdd, value(rng_)); return;
      // The divisor is 0.5 plus a product of two draws from [-3, 3). Each such product lies above
      // -9, so the divisor lies above -8.5. The sign does not reach the check that this code never
      // hits the division-by-zero rejection.
      default: Emit(c, degree, depth + 1); c.OpI(kOpDivI, 0.5 + value(rng_) * value(rng_)); return;
    }
  }
  // The test draws its points from this same generator, so the points also follow from the seed.
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

TEST(QuadAnalysis, ReportedFormEqualsTheCodeAtRandomPoints) {
  RandomQuadratic gen(20261212);
  Library lib;
  std::uniform_real_distribution<double> point(-2, 2);
  for (int trial = 0; trial < 2000; ++trial) {
    Code code;
    gen.Emit(code, 2, 0);
    const ModelInstance& mi = OneRow(code, 6);
    QuadAnalyser analyser(mi);
    QuadRow r;
    std::string message;
    // Every generated row is quadratic by construction, so any rejection fails the test.
    ASSERT_TRUE(analyser.Analyse(1, &r, &message)) << message;
    Code whole = code;
    // The evaluator needs the row's Store, which Emit does not write.
    whole.Store();
    for (int p = 0; p < 3; ++p) {
      // x[0] is unused because columns start at 1.
      double x[7] = {0};
      for (int j = 1; j <= 6; ++j) x[j] = point(gen.rng());
      const Scaled expected = EvaluateCode(whole, x, lib);
      double v = r.constant, mag = std::fabs(r.constant);
      for (const auto& [j, l] : r.linear) {
        v += l * x[j];
        mag += std::fabs(l * x[j]);
      }
      for (const QuadEntry& e : r.quad) {
        // A diagonal q is twice the square's coefficient, so it is halved here; an off-diagonal q
        // is the full coefficient of xi*xj.
        const double t = (e.i == e.j ? 0.5 : 1.0) * e.q * x[e.i] * x[e.j];
        v += t;
        mag += std::fabs(t);
      }
      // The tolerance grows with the sum of absolute term values, so cancellation among large
      // terms does not fail the comparison.
      EXPECT_NEAR(v, expected.v, 1e-12 * std::max({1.0, expected.s, mag})) << "trial " << trial;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The whole report.

class ReportTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch directory and a fresh control file pointing the scratch files
  // there. The status file's name must be set before it is opened.
  void SetUp() override {
    dir_ = std::make_unique<test::ScratchDir>("ruzazo-" + TestName());
    LvxBinding().SetLoadDirectory(std::string(QLINK_SYSDIR) + "/");
    RunState& run = qlink::Run();
    run.ctrl = ControlFile{};
    run.ctrl.ModelType = 12;
    run.ctrl.NameScrDir = dir_->path();
    run.ctrl.NameScrExt = "scr";
    run.log.LogOpen(2, 0, dir_->File("log"));
    run.status.StatusSetFilename(dir_->File("status"));
    std::string msg;
    ASSERT_TRUE(run.status.StatusFileOpen(0, &msg)) << msg;
  }
  // Closes the log and status files and empties the shared instance, so the next test starts
  // clean.
  void TearDown() override {
    qlink::Run().log.LogOpen(0, 0, "");
    qlink::Run().status.StatusClose();
    Instance() = ModelInstance{};
  }
  std::string Base() const { return dir_->File("luvoq.scr"); }
  // The text report is written here, in the scratch directory from the control file; it does not
  // depend on Base.
  std::string TextFile() const { return dir_->File("luvoqlvo.scr"); }
  std::string Log() const { return test::ReadFile(dir_->File("log")); }
  std::string Status() const { return test::ReadFile(dir_->File("status")); }

  // A QCP of three rows and columns: row 1 x1*x2 + 3*x1^2 - 2, row 2 linear, row 3
  // sqr(x1 + 1) + 4*x3.
  void SmallQcp() {
    ControlFile& c = qlink::Run().ctrl;
    // The equation type counts add up to the 3 rows and the variable type counts to the 3 columns.
    c.NumRows = 3;
    c.EquTypeCount = {2, 0, 1, 0, 0, 0, 0};
    c.NumCols = 3;
    c.VarTypeCount = {3, 0, 0, 0, 0, 0, 0};
    c.NumNonzeros = 6;
    // Three Jacobian entries below are flagged true, which matches this nonlinear count.
    c.NumNLNonzeros = 3;
    ModelInstance& mi = Instance();
    mi = ModelInstance{};
    SizeInstance(mi, 3, 3);
    // Read as column, row, coefficient and nonlinear flag, the entries give row 1 nonlinear in x1
    // and x2, row 2 as x1 + x2, and row 3 nonlinear in x1 with 4*x3.
    AddJacobianEntry(mi, 1, 1, 0, true);
    AddJacobianEntry(mi, 1, 2, 1, false);
    AddJacobianEntry(mi, 1, 3, 0, true);
    AddJacobianEntry(mi, 2, 1, 0, true);
    AddJacobianEntry(mi, 2, 2, 1, false);
    AddJacobianEntry(mi, 3, 3, 4, false);
    FinishJacobian(mi);
    // Only rows 1 and 3 get code, so row 2 has nothing for the analysis to read.
    LoadRows(mi, {{1, Code().V(1).V(2).Op(kOpMul).C(3).V(1).Call1(kFnSqr).Op(kOpMul).Op(kOpAdd).OpI(kOpSubI, 2)},
                  {3, Code().V(1).OpI(kOpAddI, 1).Call1(kFnSqr)}});
  }

  std::unique_ptr<test::ScratchDir> dir_;
};

TEST_F(ReportTest, TextFileOfASmallQcpIsWhole) {
  SmallQcp();
  // Ruzazo returns 0 here; the limit test shows it returning the number of rows that are not
  // quadratic.
  EXPECT_EQ(Ruzazo(Base(), true), 0);
  std::string expected = test::ReadFile(std::string(QLINK_SOURCE_DIR) + "/tests/expr/fixtures/ruzazo_qcp.txt");
  const std::string lvx = RuzazoLvxName(Base());
  EXPECT_EQ(lvx, dir_->File("luvoq.lvx"));
  // The fixture holds the 5-character placeholder @LVX@ where the LVX path appears.
  expected.replace(expected.find("@LVX@"), 5, lvx);
  std::string text = test::ReadFile(TextFile());
  // The last line is the elapsed time.
  const std::size_t last = text.rfind("* Total time = ");
  ASSERT_NE(last, std::string::npos);
  const std::string time_line = text.substr(last);
  // "* Total time = " is 15 characters; at least one digit plus "ms\n" makes the line longer than
  // 18.
  EXPECT_TRUE(time_line.size() > 18 && time_line.substr(time_line.size() - 3) == "ms\n") << time_line;
  EXPECT_EQ(text.substr(0, last), expected);
}

struct LvxRecord {
  std::vector<int> keys;
  double value;
  // Values are compared exactly, which the small integral expected values allow.
  bool operator==(const LvxRecord& o) const { return keys == o.keys && value == o.value; }
};

TEST_F(ReportTest, LvxFileHoldsTheSymbolsInOrder) {
  SmallQcp();
  ASSERT_EQ(Ruzazo(Base(), true), 0);
  TLvxObject lvx;
  std::string msg;
  ASSERT_TRUE(lvx.Create(&msg)) << msg;
  int err = 0;
  ASSERT_EQ(lvxOpenRead(lvx.get(), RuzazoLvxName(Base()).c_str(), &err), 1) << err;
  int symbols = 0, labels = 0;
  lvxSystemInfo(lvx.get(), &symbols, &labels);
  EXPECT_EQ(labels, 3);
  for (int k = 1; k <= labels; ++k) {
    char label[256];
    lvxUELGet(lvx.get(), k, label);
    // The labels are the index numbers 1 to 3 written as text.
    EXPECT_EQ(std::string(label), std::to_string(k));
  }
  struct Expected {
    const char* name;
    const char* text;
    int dim, kind;
    std::vector<LvxRecord> records;  // empty with check_records false: not compared
    bool check_records = true;
  };
  // Q is keyed by row, i and j, with diagonals doubled: 3*x1^2 in row 1 gives 6, and sqr(x1 + 1)
  // in row 3 gives 2. Row 2 is linear and appears in no parameter. Qcnt counts each column of the
  // full symmetric matrix: in row 1, column 1 holds (1,1) and (2,1), and column 2 holds (1,2). NLj
  // is the nonlinear count set in the control file.
  const std::vector<Expected> expected = {
      {"i", "equation index", 1, kLvxSet, {{{1}, 0}, {{2}, 0}, {{3}, 0}}},
      {"j", "variable index", 1, kLvxSet, {{{1}, 0}, {{2}, 0}, {{3}, 0}}},
      {"Q", "Q matrices", 3, kLvxParameter, {{{1, 1, 1}, 6}, {{1, 1, 2}, 1}, {{3, 1, 1}, 2}}},
      {"L", "L vectors", 2, kLvxParameter, {{{3, 1}, 2}}},
      {"C", "C constants", 1, kLvxParameter, {{{1}, -2}, {{3}, 1}}},
      {"QDcnt", "Q diagonal nonzero counts", 1, kLvxParameter, {{{1}, 1}, {{3}, 1}}},
      {"Qcnt", "Q nonzero column counts", 2, kLvxParameter, {{{1, 1}, 2}, {{1, 2}, 1}, {{3, 1}, 1}}},
      {"NLe", "Quadratic equations including objective", 0, kLvxParameter, {{{}, 2}}},
      {"NLj", "Total nonlinear jacobian entries in matrix", 0, kLvxParameter, {{{}, 3}}},
      {"Cnz", "Total nonzeros in C", 0, kLvxParameter, {{{}, 2}}},
      {"Lnz", "Total nonzeros in L", 0, kLvxParameter, {{{}, 1}}},
      {"Qnz", "Total nonzeros in Q", 0, kLvxParameter, {{{}, 3}}},
      {"MaxQ", "Maximum number of rows in single Q matrix", 0, kLvxParameter, {{{}, 2}}},
      {"MaxQnz", "Maximum number of nonzeros in single Q matrix", 0, kLvxParameter, {{{}, 2}}},
      {"MaxLnz", "Maximum number of nonzeros in single L vector", 0, kLvxParameter, {{{}, 1}}},
      {"GenTime", "RUzazo time in Seconds", 0, kLvxParameter, {}, false},
  };
  // Symbols are checked both for their number and for their order.
  ASSERT_EQ(symbols, static_cast<int>(expected.size()));
  for (int s = 1; s <= symbols; ++s) {
    const Expected& e = expected[static_cast<std::size_t>(s - 1)];
    char name[256], text[256];
    int dim = -1, kind = -1, count = 0, user = 0;
    lvxSymbolInfo(lvx.get(), s, name, &dim, &kind);
    lvxSymbolInfoX(lvx.get(), s, &count, &user, text);
    EXPECT_EQ(std::string(name), e.name);
    EXPECT_EQ(std::string(text), e.text) << e.name;
    EXPECT_EQ(dim, e.dim) << e.name;
    EXPECT_EQ(kind, e.kind) << e.name;
    int n = 0;
    // Raw reading yields label numbers as keys; only the first dim of them belong to a record, so
    // scalars get empty keys.
    lvxDataReadRawStart(lvx.get(), s, &n);
    std::vector<LvxRecord> got;
    int keys[kLvxMaxDim];
    double values[kLvxValueCount];
    int first = 0;
    while (lvxDataReadRaw(lvx.get(), keys, values, &first) == 1)
      got.push_back({std::vector<int>(keys, keys + dim), values[kLvxLevel]});
    lvxDataReadDone(lvx.get());
    if (e.check_records) {
      EXPECT_EQ(got, e.records) << e.name;
    } else {
      // The time varies between runs, so only one non-negative record is required.
      ASSERT_EQ(got.size(), 1u);
      EXPECT_GE(got[0].value, 0);
    }
  }
  lvxClose(lvx.get());
}

// All 25 rows are exp(x1). Processing stops once 20 rows have been rejected, so rows 21 to 25
// appear in neither the report nor the status file.
TEST_F(ReportTest, StopsAfterTwentyRowsThatAreNotQuadratic) {
  qlink::Run().ctrl.NumRows = 25;
  qlink::Run().ctrl.NumCols = 1;
  ModelInstance& mi = Instance();
  mi = ModelInstance{};
  SizeInstance(mi, 25, 1);
  // Row i is marked nonlinear in column 1.
  for (int i = 1; i <= 25; ++i) AddJacobianEntry(mi, 1, i, 0, true);
  FinishJacobian(mi);
  std::vector<std::pair<int, Code>> rows;
  for (int i = 1; i <= 25; ++i) rows.push_back({i, Code().V(1).Call1(kFnExp)});
  LoadRows(mi, rows);
  EXPECT_EQ(Ruzazo(Base(), true), 20);
  const std::string text = test::ReadFile(TextFile());
  const std::string line = "  function exp results in a nonlinear expression";
  EXPECT_NE(text.find("*        20       1" + line), std::string::npos);
  EXPECT_EQ(text.find("*        21       1" + line), std::string::npos);
  EXPECT_NE(text.find("\n**** 20 equations are general nonlinear\n"), std::string::npos);
  const std::string log = Log();
  EXPECT_NE(log.find("*** too many errors - stopped processing\n"), std::string::npos);
  EXPECT_NE(log.find("*** 20 bad Q equations out of 20 NL equations processed.\n"), std::string::npos);
  const std::string status = Status();
  EXPECT_NE(status.find("=C**** function exp results in a nonlinear expression\n=E \"     for equation  \" 20 \"\"\n"),
            std::string::npos)
      << status;
  EXPECT_EQ(status.find("\" 21 \""), std::string::npos);
}

TEST_F(ReportTest, TextFileThatCannotBeWritten) {
  SmallQcp();
  // The scratch directory does not exist, so the text report cannot be opened and Ruzazo returns
  // nonzero.
  qlink::Run().ctrl.NameScrDir = dir_->File("missing/");
  EXPECT_NE(Ruzazo(Base(), true), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("*** Could not write to Ruzazo " + dir_->File("missing/luvoqlvo.scr") + "\n*** RC=2 "),
            std::string::npos)
      << log;
}

TEST_F(ReportTest, LvxFileThatCannotBeWrittenLeavesTheAnalysis) {
  SmallQcp();
  // The LVX name comes from the base path, so only the LVX file lands in the missing directory.
  // The text report is still written, and the analysis still returns 0.
  const std::string base = dir_->File("missing/luvoq.scr");
  EXPECT_EQ(Ruzazo(base, true), 0);
  const std::string text = test::ReadFile(TextFile());
  const std::string cannot = "*** Cannot write to " + RuzazoLvxName(base) + "\n";
  EXPECT_NE(text.find(cannot), std::string::npos) << text;
  EXPECT_NE(Log().find(cannot), std::string::npos);
  // This is the summary line of row 3, which shows that the analysis was still written.
  EXPECT_NE(text.find("*         3       1       1       1       1       1  1\n"), std::string::npos);
  EXPECT_NE(text.find("\n*** Could not write LVX file\n"), std::string::npos);
  EXPECT_EQ(text.find("$lvxin"), std::string::npos);
}

TEST_F(ReportTest, LvxLibraryThatCannotBeLoaded) {
  SmallQcp();
  test::ScratchDir empty("ruzazo-nolvx-" + TestName());
  // Unloading first makes the next call try a fresh load from the empty directory, which fails.
  ASSERT_EQ(lvx_library_unload(), 1);
  LvxBinding().SetLoadDirectory(empty.path());
  EXPECT_EQ(Ruzazo(Base(), true), 0);
  // The load directory is restored before the checks, so a failed expectation cannot leave later
  // tests without the library.
  LvxBinding().SetLoadDirectory(std::string(QLINK_SYSDIR) + "/");
  const std::string text = test::ReadFile(TextFile());
  EXPECT_NE(text.find("*** Could not load LVXIO library\n*** Msg: "), std::string::npos) << text;
  const std::string log = Log();
  EXPECT_NE(log.find("*** Could not load LVXIO library\n*** Msg: "), std::string::npos);
  EXPECT_NE(log.find("*** Cannot Write LVX\n"), std::string::npos);
  EXPECT_NE(text.find("\n*** Could not write LVX file\n"), std::string::npos);
}

}  // namespace
}  // namespace qlink::exprtest
