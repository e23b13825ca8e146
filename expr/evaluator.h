// The forward evaluator of a row's instruction code at a point, and the link's callback for
// evaluation errors with its counter and report limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expr/instructions.h"
#include "mathlib/mathnew.h"

namespace qlink {

// Fixed sizes of the evaluator: values on the stack, arguments of one call.
inline constexpr int kEvalStackSize = 200;
inline constexpr int kEvalMaxArgs = 20;

// Result codes of fwrvEvalNew.
inline constexpr int kEvalOk = 0;
inline constexpr int kEvalFunctionStop = 1;  // a function error of result code 4 or above
inline constexpr int kEvalStackNotEmpty = 2;
// Code the evaluator refuses before it could go wrong: more than kEvalStackSize values or
// kEvalMaxArgs arguments needed, a value taken from an empty stack, an operand outside the
// columns, the pool or the code. The message names the reason.
inline constexpr int kEvalRefused = 3;

// Evaluates instruction positions first ... last (1-based, inclusive; position k is code[k-1])
// with x[j] as the value of column j (1 ... n; x has n + 1 entries) and pool[k-1] as pool entry
// k. The value is what the last Store took (999 when there was none). Function errors that
// evaluation goes on after (result codes 1 and 2) are added to *error_count. Allocates nothing.
int fwrvEvalNew(mathnew_context& context, std::int32_t first, std::int32_t last,
                const std::vector<Instruction>& code, const std::vector<double>& pool,
                const double* x, std::int32_t n, double* value, int* error_count,
                std::string* message);

// Counter of reported evaluation errors and the number of them the callback writes to the log.
struct EvalErrorReport {
  int count = 0;
  int limit = 5;
};
EvalErrorReport& EvalErrors();

// The vendor's support address in messages that ask for a report.
inline constexpr std::string_view kQoralSupportAddress = "support@qoral.example";

// The link's error callback (see EvalErrors). Result code 4 writes two lines to the log and ends
// the process with exit code 1.
int link_eval_error_callback(int result_code, int exception_code, std::string_view message,
                             void* data);

// The evaluation context of this run.
mathnew_context& RunMathContext();

}  // namespace qlink
