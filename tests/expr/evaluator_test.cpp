// The forward evaluator, the solution check and the link's evaluation-error callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "expr/solcheck.h"
#include "io/gdutils.h"
#include "link/lvostate.h"
#include "link/setupstate.h"
#include "runtime/dctmdcdef.h"
#include "runtime/lvocommon.h"
#include "solverfiles/dictnames.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

// A row's instructions and its constant pool. Instructions that read the pool use 1-based
// operands, so the first entry is operand 1.
struct Code {
  std::vector<Instruction> ins;
  std::vector<double> pool;
  Code& Op(std::uint8_t opcode, std::int32_t operand = 0) {
    ins.push_back(Instruction{opcode, operand});
    return *this;
  }
  // A pool entry for an instruction that reads it by its operand.
  Code& P(double v) {
    pool.push_back(v);
    return *this;
  }
  // Appends the value and pushes it with PushI. The operand is the new pool size, so the first C
  // on an empty pool emits PushI 1.
  Code& C(double v) {
    pool.push_back(v);
    return Op(kOpPushI, static_cast<std::int32_t>(pool.size()));
  }
};

struct EvalResult {
  int rc;
  double value;
  int errors;
  std::string message;
};

// Evaluates the code from instruction 1 to the last in a fresh context. x[0] is an unused slot
// because columns are 1-based, so the column count passed is x.size() - 1. The value, the error
// count and the message come back through the out-parameters.
EvalResult Eval(const Code& c, const std::vector<double>& x) {
  mathnew_context ctx;
  mathnew_init(ctx);
  EvalResult r{0, 0, 0, ""};
  r.rc = fwrvEvalNew(ctx, 1, static_cast<std::int32_t>(c.ins.size()), c.ins, c.pool, x.data(),
                     static_cast<std::int32_t>(x.size()) - 1, &r.value, &r.errors, &r.message);
  return r;
}

// With x1 = 3, x2 = 0.5 and x3 = -2, each expected value is traced by hand. addV subV mulV: (0 + 3
// - 0.5) * -2 = -5. mulIAdd: MulIAdd pops x3 = -2, multiplies it by pool entry 1 (10) and adds the
// product to x1, giving 3 - 20 = -17. div divV divI: 3 / 0.5 / -2 / 0.5 = -6.
TEST(Evaluator, OpcodesOnTheStack) {
  const std::vector<double> x = {0, 3, 0.5, -2};
  struct Case {
    const char* what;
    Code code;
    double want;
  };
  std::vector<Case> cases;
  cases.push_back({"x1*pool", Code().Op(kOpHeader).Op(kOpPushV, 1).C(2).Op(kOpMul).Op(kOpStore, 1), 6});
  cases.push_back({"sub", Code().Op(kOpPushV, 1).Op(kOpPushV, 2).Op(kOpSub).Op(kOpStore), 2.5});
  cases.push_back({"addV subV mulV", Code().Op(kOpPushZero).Op(kOpAddV, 1).Op(kOpSubV, 2).Op(kOpMulV, 3).Op(kOpStore), -5});
  // C(1) creates pool entry 1 holding 1, and AddI, SubI and MulI all read that entry: (1 + 1 - 1)
  // * 1 = 1.
  cases.push_back({"addI subI mulI", Code().C(1).Op(kOpAddI, 1).Op(kOpSubI, 1).Op(kOpMulI, 1).Op(kOpStore), 1});
  cases.push_back({"mulIAdd", Code().P(10).Op(kOpPushV, 1).Op(kOpPushV, 3).Op(kOpMulIAdd, 1).Op(kOpStore), -17});
  cases.push_back({"uminV umin", Code().Op(kOpUminV, 1).Op(kOpUmin).Op(kOpStore), 3});
  cases.push_back({"div divV divI", Code().Op(kOpPushV, 1).Op(kOpPushV, 2).Op(kOpDiv).Op(kOpDivV, 3).P(0.5).Op(kOpDivI, 1)
                                       .Op(kOpStore), -6});
  cases.push_back({"call1 sqr", Code().Op(kOpPushV, 1).Op(kOpCallArg1, kFnSqr).Op(kOpStore), 9});
  cases.push_back({"call2 power", Code().Op(kOpPushV, 3).C(3).Op(kOpCallArg2, kFnPower).Op(kOpStore), -8});
  // FuncArgN 3 supplies the argument count that CallArgN needs, and min(3, 0.5, -2) = -2.
  cases.push_back({"callN min", Code().Op(kOpPushV, 1).Op(kOpPushV, 2).Op(kOpPushV, 3).Op(kOpFuncArgN, 3)
                                    .Op(kOpCallArgN, kFnMin).Op(kOpStore), -2});
  // NoOp, Chk, StackIn and End leave the stack unchanged, so the stored value is x2 alone.
  cases.push_back({"noops", Code().Op(kOpNoOp).Op(kOpPushV, 2).Op(kOpChk).Op(kOpStackIn).Op(kOpStore).Op(kOpEnd), 0.5});
  for (const auto& c : cases) {
    const EvalResult r = Eval(c.code, x);
    EXPECT_EQ(r.rc, kEvalOk) << c.what << r.message;
    EXPECT_EQ(r.value, c.want) << c.what;
    EXPECT_EQ(r.errors, 0) << c.what;
  }
}

// EXPECT_EQ against 0 would also accept +0, so the sign bit is checked directly.
TEST(Evaluator, UnaryMinusOfZeroIsNegativeZero) {
  const EvalResult r = Eval(Code().Op(kOpPushZero).Op(kOpUmin).Op(kOpStore), {0});
  EXPECT_TRUE(std::signbit(r.value));
}

// Store takes one of the two pushed values, so one value is left and the message reports s=1.
TEST(Evaluator, StackLeftOver) {
  const EvalResult r = Eval(Code().Op(kOpPushV, 1).Op(kOpPushV, 1).Op(kOpStore), {0, 1});
  EXPECT_EQ(r.rc, kEvalStackNotEmpty);
  EXPECT_EQ(r.message, "*** fwrvEvalNew: after forward sweep stack level not zero s=1");
}

// First equals last (2, 2), so no instruction runs. The call still returns ok, and the value 999
// comes back.
TEST(Evaluator, FirstNotBelowLastEvaluatesNothing) {
  mathnew_context ctx;
  mathnew_init(ctx);
  double v = 0;
  int errors = 0;
  std::string msg;
  const Code c = Code().Op(kOpPushV, 1).Op(kOpStore);
  const std::vector<double> x = {0, 1};
  EXPECT_EQ(fwrvEvalNew(ctx, 2, 2, c.ins, c.pool, x.data(), 1, &v, &errors, &msg), kEvalOk);
  EXPECT_EQ(v, 999);
}

TEST(Evaluator, CountedErrorsGoOnAndSystemErrorsStop) {
  // A division by zero is a counted error. Evaluation goes on with 1e299 as the quotient and the
  // row still returns ok.
  const EvalResult div0 = Eval(Code().Op(kOpPushV, 1).Op(kOpPushZero).Op(kOpDiv).Op(kOpStore), {0, 1});
  EXPECT_EQ(div0.rc, kEvalOk);
  EXPECT_EQ(div0.errors, 1);
  EXPECT_EQ(div0.value, 1e299);
  // mapval is never evaluated here: result code 4 under the default callback stops the row.
  const EvalResult sys = Eval(Code().Op(kOpPushV, 1).Op(kOpCallArg1, kFnMapval).Op(kOpStore), {0, 1});
  EXPECT_EQ(sys.rc, kEvalFunctionStop);
  EXPECT_EQ(sys.value, 999);
}

// Code the fixed areas cannot hold is refused before anything is written past them.
TEST(Evaluator, RefusedCode) {
  // kEvalStackSize + 1 pushes overflow the stack at the push just past the limit. In the message
  // this is instruction 201, which puts the limit at 200.
  Code deep;
  for (int k = 0; k < kEvalStackSize + 1; ++k) deep.Op(kOpPushV, 1);
  Code many;
  // The 21 pushes are instructions 1 to 21 and FuncArgN 21 is instruction 22. The refusal is
  // reported at the call, instruction 23.
  for (int k = 0; k < 21; ++k) many.Op(kOpPushV, 1);
  many.Op(kOpFuncArgN, 21).Op(kOpCallArgN, kFnMax).Op(kOpStore);
  struct Case {
    const char* what;
    Code code;
    std::string message;
  };
  const Case cases[] = {
      {"stack", deep, "*** fwrvEvalNew: code needs more than 200 stack values at instruction 201"},
      {"arguments", many, "*** fwrvEvalNew: function call with more than 20 arguments at instruction 23"},
      {"empty stack", Code().Op(kOpAdd).Op(kOpStore), "*** fwrvEvalNew: value taken from an empty stack at instruction 1"},
      {"column", Code().Op(kOpPushV, 2).Op(kOpStore), "*** fwrvEvalNew: column outside the model at instruction 1"},
      {"pool", Code().Op(kOpPushI, 1).Op(kOpStore), "*** fwrvEvalNew: constant outside the pool at instruction 1"},
      {"count", Code().Op(kOpPushV, 1).Op(kOpCallArgN, kFnMax).Op(kOpStore),
       "*** fwrvEvalNew: call of n arguments without their count at instruction 2"},
  };
  for (const auto& c : cases) {
    const EvalResult r = Eval(c.code, {0, 1});
    EXPECT_EQ(r.rc, kEvalRefused) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
  }
  // Exactly 200 values fit.
  Code full;
  for (int k = 0; k < kEvalStackSize; ++k) full.Op(kOpPushV, 1);
  for (int k = 1; k < kEvalStackSize; ++k) full.Op(kOpAdd);
  full.Op(kOpStore);
  const EvalResult r = Eval(full, {0, 1});
  EXPECT_EQ(r.rc, kEvalOk) << r.message;
  EXPECT_EQ(r.value, 200);
}

// With count 0 and limit 5, each of the seven singular reports returns 1 and is counted, but only
// five are logged. The four calls after them leave the count at 7 and log nothing, so every logged
// line is the division message.
TEST(ErrorCallback, CountsAndReportsUpToTheLimit) {
  test::ScratchDir dir("evalcb");
  qlink::Run().log.LogOpen(2, 0, dir.File("log.txt"));
  EvalErrors() = EvalErrorReport{0, 5};
  for (int k = 0; k < 7; ++k)
    EXPECT_EQ(link_eval_error_callback(kMathFunc, kMathSingular, "div: FUNC SINGULAR: x/y, |y| <= 1e-150", nullptr), 1);
  EXPECT_EQ(link_eval_error_callback(kMathFunc, kMathOverflow, "exp: FUNC OVERFLOW: x", nullptr), 0);
  EXPECT_EQ(link_eval_error_callback(kMathFunc, kMathError, "f: FUNC ERROR", nullptr), 1);
  EXPECT_EQ(link_eval_error_callback(kMathGrad, kMathDomain, "g", nullptr), 0);
  EXPECT_EQ(link_eval_error_callback(kMathHess, kMathDomain, "h", nullptr), 0);
  EXPECT_EQ(EvalErrors().count, 7);
  qlink::Run().log.LogClose();
  std::istringstream log(test::ReadFile(dir.File("log.txt")));
  std::string line;
  int shown = 0;
  while (std::getline(log, line)) {
    EXPECT_EQ(line, "*** Evaluation error: div: FUNC SINGULAR: x/y, |y| <= 1e-150");
    ++shown;
  }
  EXPECT_EQ(shown, 5);
}

// A system-class error ends the process with exit code 1 rather than returning a code.
TEST(ErrorCallback, SystemErrorEndsTheProcess) {
  EXPECT_EXIT(link_eval_error_callback(kMathSystem, kMathError, "mapval: SYSTEM ERROR", nullptr),
              ::testing::ExitedWithCode(1), "");
}

// The solution check over a model instance.
class SolutionCheck : public ::testing::Test {
 protected:
  test::ScratchDir dir{"solcheck"};
  // A reference to the shared instance, so Model and check_solution work on the same object.
  ModelInstance& mi = Instance();

  // Opens the log and status files and points the dictionary name at the scratch directory. It
  // resets the setup state and the error report, with limit 5, and installs the link callback.
  // Without that callback, evaluation errors would not reach the log.
  void SetUp() override {
    qlink::Run().log.LogOpen(2, 0, dir.File("log.txt"));
    qlink::Run().status.StatusSetFilename(dir.File("status.txt"));
    std::string msg;
    ASSERT_TRUE(qlink::Run().status.StatusFileOpen(0, &msg));
    qlink::Run().ctrl.NameDictFile = dir.File("dict.txt");
    DctBinding().SetLoadDirectory(test::SysDir());
    qlink::Setup() = SetupState{};
    EvalErrors() = EvalErrorReport{0, 5};
    set_error_callback(RunMathContext(), link_eval_error_callback);
  }
  // Rows of code (each ending in Store) and linear entries (row, column, value).
  void Model(int m, int n, const std::vector<Code>& rows, const std::vector<std::tuple<int, int, double>>& linear,
             const std::vector<double>& x) {
    // Rows with empty code are skipped and keep no code range. Each other row is appended to one
    // shared code array and one shared pool.
    mi = ModelInstance{};
    SizeInstance(mi, m, n);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].ins.empty()) continue;
      const auto base = static_cast<std::int32_t>(mi.code.size());
      const auto pool_base = static_cast<std::int32_t>(mi.pool.size());
      for (Instruction in : rows[r].ins) {
        // Pool-reading operands are shifted by the pool size before this row. Example: if the
        // first row added one entry, a second row's PushI 1 becomes PushI 2.
        if (in.opcode == kOpPushI || in.opcode == kOpAddI || in.opcode == kOpSubI || in.opcode == kOpMulI ||
            in.opcode == kOpDivI || in.opcode == kOpMulIAdd)
          in.operand += pool_base;
        mi.code.push_back(in);
      }
      mi.pool.insert(mi.pool.end(), rows[r].pool.begin(), rows[r].pool.end());
      // Code ranges are 1-based and inclusive, so a row starts one past the previous size and ends
      // at the new size.
      mi.row_code_start[r + 1] = base + 1;
      mi.row_code_end[r + 1] = static_cast<std::int32_t>(mi.code.size());
    }
    auto sorted = linear;
    // AddJacobianEntry takes the column before the row, and the entries are sorted by column
    // before it is called. std::sort is not stable, so the order of entries within a column is not
    // kept.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return std::get<1>(a) < std::get<1>(b); });
    for (const auto& [i, j, v] : sorted) AddJacobianEntry(mi, j, i, v, false);
    FinishJacobian(mi);
    mi.col_level.assign(x.begin(), x.end());
    // The leading 0 makes col_level[j] the level of column j.
    mi.col_level.insert(mi.col_level.begin(), 0);
  }
  // Closes the status file and the log so the log is complete before it is read. Logging stays
  // closed afterwards, so call this last.
  std::vector<std::string> Log() {
    qlink::Run().status.StatusClose();
    qlink::Run().log.LogClose();
    std::vector<std::string> out;
    std::istringstream in(test::ReadFile(dir.File("log.txt")));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
};

TEST_F(SolutionCheck, LevelsAreLinearPlusNonlinear) {
  // Header, PushV 1, PushI 1, Mul, Store with x1 = 3 and pool 2, plus 4 x2 with x2 = 0.5: 8.
  Model(3, 2,
        {Code().Op(kOpHeader).Op(kOpPushV, 1).C(2).Op(kOpMul).Op(kOpStore, 1), Code(), Code()},
        {{1, 2, 4}, {2, 1, 1e-16}, {3, 2, 2}}, {3, 0.5});
  mi.row_type[3] = 3;  // =N=
  qlink::Setup().RowNotPassed = {0, 0, 1, 0};
  mi.row_bstat.assign(4, 1);
  check_solution(nullptr);
  EXPECT_EQ(mi.row_level[1], 8);
  // Row 2 is 1e-16 * x1 = 3e-16, which the check cleans to zero. Row 3 is 2 * x2 = 1.
  EXPECT_EQ(mi.row_level[2], 0);  // 3e-16 cleaned
  EXPECT_EQ(mi.row_level[3], 1);
  EXPECT_EQ(mi.row_bstat[1], 1);
  EXPECT_EQ(mi.row_bstat[2], 2);  // not passed to QORAL
  EXPECT_EQ(mi.row_bstat[3], 2);  // free row
}

TEST_F(SolutionCheck, FirstFailingRowIsNamedOnce) {
  // Both rows divide x1 by zero, so every check finds a failing row.
  const Code div0 = Code().Op(kOpPushV, 1).Op(kOpPushZero).Op(kOpDiv).Op(kOpStore);
  Model(2, 1, {div0, div0}, {}, {1});
  // Without the dictionary file the row goes by its number, and the next failing row tries again.
  check_solution(nullptr);
  // The dictionary file is written only after the first check, so only later checks can read it.
  test::WriteFile(qlink::Run().ctrl.NameDictFile,
                  "LUVO-DICTIONARY 1\nLABELS 2\ni1\ni2\nSYMBOLS 2\nx variable 0\nbal equation 1\nCOLUMNS 1\n1\n"
                  "ROWS 2\n2 1\n2 2\nEND\n");
  check_solution(nullptr);
  // A dictionary the caller holds: nothing named.
  TResultDict held;
  check_solution(&held);
  const std::string tail = " in solution reported by QORAL, see previous line(s) for details.";
  const auto log = Log();
  std::vector<std::string> named;
  for (const auto& l : log)
    if (l.rfind("*** Error evaluating equation", 0) == 0) named.push_back(l);
  // The three checks together must log exactly these lines in this order. The two numbered forms
  // come first, and the bal(i1) name needs the dictionary file.
  EXPECT_EQ(named, (std::vector<std::string>{"*** Error evaluating equation 1" + tail,
                                             "*** Error evaluating equation 2" + tail,
                                             "*** Error evaluating equation bal(i1)" + tail}));
  // The callback's report of the division error comes before any equation line.
  EXPECT_EQ(log.front(), "*** Evaluation error: div: FUNC SINGULAR: x/y, |y| <= 1e-150");
}

}  // namespace
}  // namespace qlink
