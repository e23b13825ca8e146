// The error model: message composition and its cuts, the default callback, result codes,
// MathLastRC/MathLastEC, system functions, unknown numbers and argument counts.
#include <gtest/gtest.h>

#include <algorithm>

#include "mathlib/mathnew.h"
#include "mathlib/mathnew_rules.h"
#include "tests/mathlib/recording.h"

namespace qlink {
namespace {

using ErrorModel = MathFixture;

// Codes 0 to 4 have names in both tables, and an out-of-range code gives an empty string rather
// than failing. These names are the words that compose_message puts into the report texts below.
TEST(ErrorCodes, Names) {
  EXPECT_EQ(result_code_name(0), "OK");
  EXPECT_EQ(result_code_name(1), "FUNC");
  EXPECT_EQ(result_code_name(2), "GRAD");
  EXPECT_EQ(result_code_name(3), "HESS");
  EXPECT_EQ(result_code_name(4), "SYSTEM");
  EXPECT_EQ(result_code_name(5), "");
  EXPECT_EQ(exception_code_name(0), "ERROR");
  EXPECT_EQ(exception_code_name(1), "DOMAIN");
  EXPECT_EQ(exception_code_name(2), "SINGULAR");
  EXPECT_EQ(exception_code_name(3), "OVERFLOW");
  EXPECT_EQ(exception_code_name(4), "SIGLOSS");
  EXPECT_EQ(exception_code_name(-1), "");
}

// Loops over all 20 pairs of result code 1..4 and exception code 0..4. Only exception code 3
// (OVERFLOW) is answered with 0, e.g. (2,3) gives 0 while (2,1) gives 2; the empty text and null
// data play no part in the answer.
TEST(ErrorCodes, DefaultCallbackForgivesOnlyOverflows) {
  for (int rc = 1; rc <= 4; ++rc)
    for (int ec = 0; ec <= 4; ++ec)
      EXPECT_EQ(default_error_callback(rc, ec, "", nullptr), ec == 3 ? 0 : rc) << rc << "," << ec;
}

TEST(ErrorCodes, MessageCuts) {
  std::string msg;
  // The same string goes to every call and each expectation sees only the new text, so
  // compose_message replaces the contents rather than appending. The layout is name, colon, blank,
  // result name, blank, exception name, colon, blank, text.
  mathnew_detail::compose_message(msg, "sqrt", 1, 1, "x < 0");
  EXPECT_EQ(msg, "sqrt: FUNC DOMAIN: x < 0");
  // A name of 64 characters loses the blank of its separator (cut at 65).
  const std::string name64(64, 'n');
  mathnew_detail::compose_message(msg, name64, 4, 3, "t");
  EXPECT_EQ(msg, name64 + ":SYSTEM OVERFLOW: t");
  // A name of 70 characters is cut to 65 before the codes are added.
  mathnew_detail::compose_message(msg, std::string(70, 'n'), 2, 2, "t");
  // Both the colon and the blank fall past character 65, so the codes follow the bare cut name
  // with no separator at all.
  EXPECT_EQ(msg, std::string(65, 'n') + "GRAD SINGULAR: t");
  // The whole text is cut at 255 characters.
  mathnew_detail::compose_message(msg, "exp", 1, 3, std::string(300, 'x'));
  // The prefix "exp: FUNC OVERFLOW: " is 20 characters, so 235 of the 300 x's remain within the
  // 255.
  EXPECT_EQ(msg.size(), 255u);
  EXPECT_EQ(msg.substr(0, 20), "exp: FUNC OVERFLOW: ");
}

TEST(ErrorCodes, InitialContext) {
  // Each field is first set away from its initial value, so each expectation proves that
  // mathnew_init writes it. keep_gradient is not preset, so only its value after init is checked.
  mathnew_context ctx;
  ctx.mode = 2;
  ctx.fd_level = 2;
  ctx.message = "old";
  ctx.force_error_count = 7;
  ctx.relative_step = false;
  ctx.error_callback = nullptr;
  ctx.fd_step = 1;
  mathnew_init(ctx);
  EXPECT_EQ(ctx.mode, 0);
  EXPECT_EQ(ctx.num_args, 0);
  EXPECT_EQ(ctx.current_function, 0);
  EXPECT_EQ(ctx.message, "");
  EXPECT_EQ(ctx.last_rc, 0);
  EXPECT_EQ(ctx.last_ec, 0);
  EXPECT_EQ(ctx.error_callback, &default_error_callback);
  EXPECT_EQ(ctx.callback_data, nullptr);
  EXPECT_EQ(ctx.force_error_count, 0u);
  EXPECT_TRUE(ctx.relative_step);
  EXPECT_TRUE(ctx.keep_gradient);
  // Compared exactly, so the initial step is the literal 1e-5.
  EXPECT_EQ(ctx.fd_step, 1e-5);
  EXPECT_EQ(ctx.fd_level, 0);
}

TEST_F(ErrorModel, ReportReachesTheCallbackAndItsAnswerIsTheResult) {
  // The fixture's recorder stands as the callback. It sees result code 1 (FUNC) and exception code
  // 1 (DOMAIN), and its answer is what Eval returns. The composed text is also left in
  // ctx.message, with the function number in current_function.
  EXPECT_EQ(Eval(kFnSqrt, {-1}), 1);
  ASSERT_EQ(rec.reports.size(), 1u);
  EXPECT_EQ(rec.reports[0].result_code, 1);
  EXPECT_EQ(rec.reports[0].exception_code, 1);
  EXPECT_EQ(rec.reports[0].message, "sqrt: FUNC DOMAIN: x < 0");
  EXPECT_EQ(ctx.message, "sqrt: FUNC DOMAIN: x < 0");
  EXPECT_EQ(ctx.last_rc, 1);
  EXPECT_EQ(ctx.last_ec, 1);
  EXPECT_EQ(ctx.current_function, kFnSqrt);

  rec.answer = 0;  // a callback that forgives everything
  // With the callback answering 0, last_rc holds that answer rather than the raised code. last_ec
  // keeps SINGULAR (2), and the substituted value is still stored.
  EXPECT_EQ(Eval(kFnLog, {0}), 0);
  EXPECT_EQ(ctx.last_rc, 0);
  EXPECT_EQ(ctx.last_ec, 2);
  EXPECT_EQ(ctx.value(), -1e299);
}

TEST_F(ErrorModel, OverflowUnderTheDefaultCallbackIsSuccess) {
  // A null callback is not stored as null; the default takes its place.
  set_error_callback(ctx, nullptr);
  EXPECT_EQ(ctx.error_callback, &default_error_callback);
  // exp(1000) raises OVERFLOW, which the default callback forgives, so the result is 0. The value
  // is still replaced and the message still written.
  EXPECT_EQ(Eval(kFnExp, {1000}), 0);
  EXPECT_EQ(ctx.value(), 1e299);
  EXPECT_EQ(ctx.message, "exp: FUNC OVERFLOW: x too large");
}

TEST_F(ErrorModel, MathLastRCAndECReadTheLastErrorWithoutResetting) {
  Eval(kFnSqrt, {-4});
  // MathLastRC and MathLastEC take no arguments, return 0 themselves and deliver the stored code
  // through the value. They leave the stored codes as they are, so repeated reads give the same 1.
  EXPECT_EQ(Eval(kFnMathLastRC, {}), 0);
  EXPECT_EQ(ctx.value(), 1);
  EXPECT_EQ(Eval(kFnMathLastEC, {}), 0);
  EXPECT_EQ(ctx.value(), 1);
  EXPECT_EQ(Eval(kFnMathLastRC, {}), 0);  // still there
  EXPECT_EQ(ctx.value(), 1);

  // An overflow is answered with 0: the exception code is kept but MathLastEC reads 0.
  Eval(kFnExp, {1000});
  EXPECT_EQ(ctx.last_ec, 3);
  Eval(kFnMathLastEC, {});
  EXPECT_EQ(ctx.value(), 0);

  // A call without error clears the codes.
  Eval(kFnSqrt, {-4});
  // The erroring call just before makes sure the codes were nonzero, so the zeros seen here come
  // from this successful call.
  Eval(kFnSqrt, {4});
  EXPECT_EQ(ctx.last_rc, 0);
  EXPECT_EQ(ctx.last_ec, 0);
  Eval(kFnMathLastRC, {});
  EXPECT_EQ(ctx.value(), 0);
}

TEST_F(ErrorModel, CommonStepsClearTheFirstTwoArgumentsEntries) {
  // Filling with 7 marks every entry; any entry the evaluation leaves alone would still read 7.
  ctx.result.fill(7.0);
  // power(3,0) has value 1 and all derivatives 0, so each entry reading 0 shows that the entries
  // for arguments 1 and 2 were written over the 7s.
  Eval(kFnPower, {3, 0}, 2);  // value 1, every derivative 0
  EXPECT_EQ(ctx.value(), 1);
  EXPECT_EQ(ctx.gradient(1), 0);
  EXPECT_EQ(ctx.gradient(2), 0);
  for (int i = 1; i <= 2; ++i)
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(ctx.hessian(i, k), 0) << i << k;
  // A third argument's entries are cleared by the function itself.
  ctx.result.fill(7.0);
  // Condition 1 selects the second argument, 5. The third argument's gradient and Hessian entries,
  // including the cross entry (1,3), must read 0 rather than 7.
  Eval(kFnIfThen, {1, 5, 6}, 2);
  EXPECT_EQ(ctx.gradient(3), 0);
  EXPECT_EQ(ctx.hessian(3, 3), 0);
  EXPECT_EQ(ctx.hessian(1, 3), 0);
}

TEST_F(ErrorModel, SystemFunctionsAreNotEvaluated) {
  // Each system function is called with its minimum number of arguments, all 1.0. Each must return
  // 4 (SYSTEM) with exactly one report, carrying exception code 0 (ERROR) and the not-implemented
  // text after the function's name.
  for (int n = 0; n < kNumIntrinsicFunctions; ++n) {
    if (!is_system_function(n)) continue;
    rec.reports.clear();
    const int args = function_record(n).min_args;
    EXPECT_EQ(Eval(n, std::vector<double>(static_cast<std::size_t>(args), 1.0)), 4) << n;
    ASSERT_EQ(rec.reports.size(), 1u) << n;
    EXPECT_EQ(rec.reports[0].exception_code, 0);
    EXPECT_EQ(rec.reports[0].message, std::string(function_name(n)) +
                                          ": SYSTEM ERROR: function not implemented in mathnew");
  }
  EXPECT_EQ(ctx.last_rc, 4);
  // mapval is called with a single argument, and its text is checked against the same pattern.
  Eval(kFnMapval, {0});
  EXPECT_EQ(ctx.message, "mapval: SYSTEM ERROR: function not implemented in mathnew");
}

TEST_F(ErrorModel, PlaceholderReturnsZero) {
  // Unlike numbers beyond the table, the placeholder number evaluates silently to 0 and never
  // calls the callback.
  EXPECT_EQ(Eval(kFnUnknown, {5}), 0);
  EXPECT_EQ(ctx.value(), 0);
  EXPECT_TRUE(rec.reports.empty());
}

// Every number outside the system functions has a rule: none answers "not implemented".
TEST_F(ErrorModel, EveryIntrinsicFunctionHasARule) {
  for (int n = 0; n < kNumIntrinsicFunctions; ++n) {
    if (is_system_function(n)) continue;
    const FunctionRecord& record = function_record(n);
    // ForceError gets six arguments; the others get their minimum, but never fewer than one.
    const int args = std::max<int>(record.min_args, n == kFnForceError ? 6 : 1);
    if (record.max_args != 0 && args > record.max_args) continue;  // no-argument functions
    rec.reports.clear();
    Eval(n, std::vector<double>(static_cast<std::size_t>(args), 1.0));
    for (const Report& r : rec.reports)
      EXPECT_EQ(r.message.find("not implemented"), std::string::npos) << r.message;
    // Input 1.0 may still raise domain or other reports. Only a SYSTEM result or the
    // not-implemented text counts as a missing rule.
    EXPECT_NE(ctx.last_rc, kMathSystem) << function_name(n);
  }
  // The functions without arguments.
  for (int n : {kFnPi, kFnMathOVal, kFnMathLastRC, kFnMathLastEC}) {
    EXPECT_EQ(Eval(n, {}), 0) << function_name(n);
  }
}

TEST_F(ErrorModel, UnknownNumbers) {
  // Mode and argument count are set by hand because mathnew_eval is called directly with a pointer
  // to one value. Index 130 lies beyond the table, so the report carries the blank-led name "
  // unknown*" and the index, and current_function becomes kFnUnknown.
  ctx.mode = 0;
  ctx.num_args = 1;
  const double x = 1;
  EXPECT_EQ(mathnew_eval(ctx, 130, &x), 4);
  EXPECT_EQ(ctx.message,
            " unknown*: SYSTEM ERROR: unknown function index (index=130): can/should not happen");
  EXPECT_EQ(ctx.current_function, kFnUnknown);
  // Through function_eval when no external evaluation is installed.
  EXPECT_EQ(Eval(2 * 65536 + 3, {1}), 4);
  EXPECT_EQ(
      ctx.message,
      " unknown*: SYSTEM ERROR: unknown function index (index=131075): can/should not happen");
}

TEST_F(ErrorModel, ArgumentCounts) {
  // sqrt takes exactly one argument, so two give 4 with the count in the text. min refuses a
  // single argument yet accepts twenty.
  EXPECT_EQ(Eval(kFnSqrt, {1, 2}), 4);
  EXPECT_EQ(ctx.message, "sqrt: SYSTEM ERROR: wrong number of arguments (2)");
  EXPECT_EQ(Eval(kFnMin, {1}), 4);
  EXPECT_EQ(Eval(kFnMin, std::vector<double>(20, 1.0)), 0);
  // More than 20 arguments never reach an evaluator.
  std::vector<double> many(21, 1.0);
  // 21 is one past the largest count accepted just above, and the refusal puts that count in the
  // text.
  EXPECT_EQ(Eval(kFnMin, many), 4);
  EXPECT_EQ(ctx.message, "min: SYSTEM ERROR: wrong number of arguments (21)");
  // A negative count set by hand is refused as well when function_eval is called directly.
  ctx.num_args = -1;
  EXPECT_EQ(function_eval(ctx, kFnExp, many.data()), 4);
}

}  // namespace
}  // namespace qlink
