// The evaluation context, the error model, the dispatch of intrinsic and external calls, and
// the completion of missing derivatives by finite differences.
#include "mathlib/mathnew.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mathlib/mathnew_rules.h"
#include "runtime/lvocommon.h"

namespace qlink {

using mathnew_detail::Call;

namespace {

// Indexed by code 0 to 4; result_code_name and exception_code_name return an empty view for any
// other code instead of reading past the table.
constexpr std::string_view kResultCodeNames[] = {"OK", "FUNC", "GRAD", "HESS", "SYSTEM"};
constexpr std::string_view kExceptionCodeNames[] = {"ERROR", "DOMAIN", "SINGULAR", "OVERFLOW",
                                                    "SIGLOSS"};

// Appends `part` and cuts the text at `limit` characters.
void AppendCut(std::string& text, std::string_view part, std::size_t limit) {
  // The limit caps the whole text, not just `part`, so a long earlier part can leave no room for
  // later ones.
  text.append(part);
  if (text.size() > limit) text.resize(limit);
}

}  // namespace

// Each limit is an absolute cap on the growing message, not the size of one piece. A name of 70
// characters is cut to 65, and the following ": " is then cut away entirely. A short name such as
// "gamma" yields "gamma: FUNC DOMAIN: n < 0". The message is cleared first, so nothing from an
// earlier call survives.
void mathnew_detail::compose_message(std::string& message, std::string_view name, int result_code,
                                     int exception_code, std::string_view text) {
  message.clear();
  AppendCut(message, name, 65);
  AppendCut(message, ": ", 65);
  AppendCut(message, result_code_name(result_code), 71);
  AppendCut(message, " ", 72);
  AppendCut(message, exception_code_name(exception_code), 80);
  AppendCut(message, ": ", 82);
  AppendCut(message, text, kMaxTextLength);
}

namespace {

// Built once, on the first call, as a function-local static. Each add_* call fills the slots of
// its own functions, and a later call overwrites any slot an earlier one set. Slots left empty
// stay null and are reported as not implemented.
const mathnew_detail::RuleTable& Rules() {
  static const mathnew_detail::RuleTable table = [] {
    mathnew_detail::RuleTable t{};
    mathnew_detail::add_rounding_rules(t);
    mathnew_detail::add_elementary_rules(t);
    mathnew_detail::add_power_rules(t);
    mathnew_detail::add_smoothed_rules(t);
    mathnew_detail::add_several_argument_rules(t);
    mathnew_detail::add_special_rules(t);
    mathnew_detail::add_calendar_rules(t);
    mathnew_detail::add_random_rules(t);
    return t;
  }();
  return table;
}

// A max_args of 0 means the function has no upper bound on its argument count.
bool ArgumentCountFits(int n, int num_args) {
  const FunctionRecord& rec = function_record(n);
  if (num_args < rec.min_args) return false;
  return rec.max_args == 0 || num_args <= rec.max_args;
}

// Reports a call that cannot be evaluated at all (result code SYSTEM).
int ReportSystem(mathnew_context& context, const double* args, std::string_view text) {
  // A fresh Call makes this the first report, so the callback's answer becomes the return code.
  Call call(context, args);
  call.error(kMathSystem, kMathError, text);
  return call.result();
}

// The process-wide hook; a context's own external_eval takes precedence over it.
ExternalEvalHook g_external_eval = nullptr;

// One evaluation at the current arguments, by the intrinsic evaluator or the external hook
// (the context's own, else the process's).
int Dispatch(mathnew_context& context, int n, const double* args) {
  // With no hook at all, an external index still falls through to mathnew_eval.
  if (n >= kFirstExternalFunction) {
    const ExternalEvalHook hook = context.external_eval != nullptr ? context.external_eval : g_external_eval;
    if (hook != nullptr) return hook(context, n, args);
  }
  return mathnew_eval(context, n, args);
}

}  // namespace

std::string_view result_code_name(int code) {
  return code >= 0 && code <= 4 ? kResultCodeNames[code] : std::string_view();
}

std::string_view exception_code_name(int code) {
  return code >= 0 && code <= 4 ? kExceptionCodeNames[code] : std::string_view();
}

// Overflow is accepted by answering 0, which is OK. Every other error passes its result code
// through unchanged.
int default_error_callback(int result_code, int exception_code, std::string_view /*message*/,
                           void* /*data*/) {
  return exception_code == kMathOverflow ? 0 : result_code;
}

void mathnew_init(mathnew_context& context) {
  context.result.fill(0.0);
  context.message.clear();
  context.message.reserve(kMaxTextLength + 1);
  context.last_ec = 0;
  context.last_rc = 0;
  context.current_function = 0;
  context.mode = 0;
  context.num_args = 0;
  context.error_callback = default_error_callback;
  context.callback_data = nullptr;
  context.force_error_count = 0;
  context.relative_step = true;
  context.keep_gradient = true;
  context.fd_step = 1e-5;
  context.fd_level = 0;
  context.random_engine.seed(kMathDefaultSeed);
}

void mathnew_seed(mathnew_context& context, std::uint64_t seed) {
  context.random_engine.seed(seed);
}

void set_external_eval(ExternalEvalHook hook) { g_external_eval = hook; }

void set_error_callback(mathnew_context& context, MathErrorCallback callback) {
  // A null callback restores the default rather than leaving the slot empty.
  context.error_callback = callback != nullptr ? callback : default_error_callback;
}

namespace mathnew_detail {

// Every report rewrites the message, last_rc and last_ec, but only the first report sets the
// call's result and first codes. last_rc holds the callback's answer, so with the default callback
// an overflow leaves last_rc at 0. kFnMathLastEC then reads 0 as well.
void Call::error(int result_code, int exception_code, std::string_view text) {
  compose_message(c_.message, function_name(c_.current_function), result_code, exception_code,
                  text);
  const MathErrorCallback callback =
      c_.error_callback != nullptr ? c_.error_callback : default_error_callback;
  const int answer = callback(result_code, exception_code, c_.message, c_.callback_data);
  c_.last_rc = static_cast<std::uint8_t>(answer);
  c_.last_ec = static_cast<std::uint8_t>(exception_code);
  if (!reported_) {
    reported_ = true;
    result_ = answer;
    first_rc_ = result_code;
    first_ec_ = exception_code;
  }
}

// Only non-finite values are replaced here, while capped also replaces finite values beyond kBig.
// For both, NaN becomes +kBig because NaN < 0 is false.
double Call::guarded(int result_code, double v, std::string_view text) {
  if (std::isfinite(v)) return v;
  if (!reported_) error(result_code, kMathOverflow, text);
  return v < 0 ? -kBig : kBig;
}

double Call::capped(int result_code, double v, std::string_view text) {
  if (std::fabs(v) <= kBig) return v;
  if (!reported_) error(result_code, kMathOverflow, text);
  return v < 0 ? -kBig : kBig;
}

// Only the entries the current mode carries are zeroed. With first = 3 and three arguments, this
// clears gradient entry 3 and the Hessian's third row and column, leaving the 2x2 block that
// mathnew_eval zeroed.
void Call::clear_from(int first) {
  const int n = std::min(c_.num_args, kMaxFunctionArgs);
  if (c_.mode > 0)
    for (int k = first; k <= n; ++k) c_.result[static_cast<std::size_t>(k)] = 0.0;
  if (c_.mode > 1)
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= n; ++k)
        if (i >= first || k >= first)
          c_.result[static_cast<std::size_t>(hessian_index(i, k))] = 0.0;
}

// Adding +0 turns a truncation to -0 (of a small negative x) into 0.
double truncate(double x) { return std::trunc(x) + 0.0; }

// 2.5 gives 3 and -2.5 gives -3. -0.4 gives trunc(-0.9) = -0, which truncate turns into 0.
double round_half_away(double x) { return truncate(x > 0 ? x + 0.5 : x - 0.5); }

}  // namespace mathnew_detail

int mathnew_eval(mathnew_context& context, int n, const double* args) {
  if (n < 0 || n >= kNumIntrinsicFunctions) {
    context.current_function = kFnUnknown;
    context.last_rc = 0;
    context.last_ec = 0;
    context.result[0] = 0.0;
    std::string text = "unknown function index (index=";
    text += std::to_string(n);
    text += "): can/should not happen";
    return ReportSystem(context, args, text);
  }
  context.current_function = static_cast<std::uint8_t>(n);
  // The last-code queries must run before the reset below, because they read the previous call's
  // codes.
  if (n == kFnMathLastRC) {
    context.result[0] = context.last_rc;
    return 0;
  }
  if (n == kFnMathLastEC) {
    context.result[0] = context.last_rc != 0 ? context.last_ec : 0;
    return 0;
  }
  context.last_rc = 0;
  context.last_ec = 0;
  context.result[0] = 0.0;
  // Only the entries of the first two arguments are zeroed here; a rule with more arguments clears
  // the rest itself through clear_from.
  if (context.mode > 0) context.result[1] = context.result[2] = 0.0;
  if (context.mode > 1) {
    context.result[hessian_index(1, 1)] = context.result[hessian_index(1, 2)] = 0.0;
    context.result[hessian_index(2, 1)] = context.result[hessian_index(2, 2)] = 0.0;
  }
  if (is_system_function(n))
    return ReportSystem(context, args, "function not implemented in mathnew");
  if (n == kFnUnknown) return 0;
  // An argument count above kMaxFunctionArgs is rejected even when the function record would allow
  // it, since result has no room for it.
  if (!ArgumentCountFits(n, context.num_args) || context.num_args > kMaxFunctionArgs) {
    std::string text = "wrong number of arguments (";
    text += std::to_string(context.num_args);
    text += ")";
    return ReportSystem(context, args, text);
  }
  const mathnew_detail::Rule rule = Rules()[static_cast<std::size_t>(n)];
  if (rule == nullptr) return ReportSystem(context, args, "function not implemented in mathnew");
  Call call(context, args);
  rule(call);
  return call.result();
}

namespace {

// Finite-difference completion of one call. Difference evaluations are made silently: they
// go through the default callback, and the error state of the call itself (message, codes,
// current function) is restored afterwards, so the caller sees the errors of its own point only.
class Differencer {
 public:
  // The arguments are copied so that perturbing x_ never touches the caller's array. variable_ is
  // indexed from 1, like the gradient.
  Differencer(mathnew_context& context, int n, const double* args)
      : c_(context), n_(n), num_args_(context.num_args), system_(is_system_function(n)) {
    std::copy(args, args + num_args_, x_.begin());
    for (int k = 1; k <= num_args_; ++k) variable_[k] = argument_is_variable(n, k);
  }

  // Gradient entries 1 ... num_args by differences of values.
  void DifferenceGradient(std::array<double, kMaxFunctionArgs + 1>& g) {
    for (int k = 1; k <= num_args_; ++k) g[k] = GradientEntry(k);
  }

  // Hessian entries by differences of derivatives: of the analytic gradient when `analytic`,
  // else of differenced gradients; `g0` is the gradient at the unperturbed point.
  void DifferenceHessian(bool analytic, const std::array<double, kMaxFunctionArgs + 1>& g0,
                         std::array<double, kMathResultSize>& h) {
    // Only k <= i is computed, and each entry is mirrored, so the Hessian is symmetric.
    for (int i = 1; i <= num_args_; ++i)
      for (int k = 1; k <= i; ++k) {
        double entry = 0.0;
        // Non-variable arguments get 0; system functions get undefined instead of an evaluation.
        if (variable_[i] && variable_[k])
          entry = system_ ? kMathUndefined : HessianEntry(analytic, g0, i, k);
        h[static_cast<std::size_t>(hessian_index(i, k))] = entry;
        h[static_cast<std::size_t>(hessian_index(k, i))] = entry;
      }
  }

 private:
  double Step(double xk) const {
    double h = c_.fd_step;
    // With fd_step 1e-5, x = 200 gives h = 2e-3, while x = 0.5 keeps h = 1e-5.
    if (c_.relative_step && std::fabs(xk) > 1) h *= std::fabs(xk);
    return h;
  }

  // Value at the current x_; false when the evaluation reported an error.
  bool Value(double& f) {
    // Mode and argument count are set before each evaluation because the context is shared across
    // all evaluations. Success means a return code of 0, so an overflow accepted by the default
    // callback still counts as a value.
    c_.mode = 0;
    c_.num_args = num_args_;
    const bool ok = Dispatch(c_, n_, x_.data()) == 0;
    f = c_.result[0];
    return ok;
  }

  // Combines derivative estimates at x_k - h and x_k + h as the step rule says.
  template <typename AtPoint, typename AtCentre>
  double Combine(int k, AtPoint at_point, AtCentre at_centre) {
    const double xk = x_[k - 1];
    const double h = Step(xk);
    double fm = 0.0, fp = 0.0;
    x_[k - 1] = xk - h;
    const bool ok_minus = at_point(fm);
    x_[k - 1] = xk + h;
    const bool ok_plus = at_point(fp);
    x_[k - 1] = xk;
    // Central difference when both sides evaluate. If exactly one side fails, a one-sided quotient
    // against the centre is used: with f(x-h) failing, the result is (f(x+h) - f0)/h. x_[k-1] is
    // restored before any return.
    if (ok_minus && ok_plus) return Finite((fp - fm) / (2 * h));
    if (!ok_minus && !ok_plus) return kMathUndefined;
    double f0 = 0.0;
    if (!at_centre(f0)) return kMathUndefined;
    return Finite(ok_minus ? (f0 - fm) / h : (fp - f0) / h);
  }

  // A difference quotient beyond the double range is no derivative: undefined.
  static double Finite(double d) { return std::isfinite(d) ? d : kMathUndefined; }

  // First derivative with respect to x_k at x_ by differences of values.
  double FirstDerivative(int k) {
    return Combine(
        k, [this](double& f) { return Value(f); }, [this](double& f) { return Value(f); });
  }

  double GradientEntry(int k) {
    if (!variable_[k]) return 0.0;
    if (system_) return kMathUndefined;
    return FirstDerivative(k);
  }

  // Derivative with respect to x_i at x_: analytic or differenced.
  bool Derivative(bool analytic, int i, double& d) {
    // A mode-1 evaluation at the perturbed point, read at entry i.
    if (analytic) {
      c_.mode = 1;
      c_.num_args = num_args_;
      const bool ok = Dispatch(c_, n_, x_.data()) == 0;
      d = c_.result[static_cast<std::size_t>(i)];
      return ok;
    }
    // A nested difference along i, taken while x_ still carries the perturbation of coordinate k.
    // Combine restores coordinate i afterwards.
    d = FirstDerivative(i);
    return d != kMathUndefined;
  }

  double HessianEntry(bool analytic, const std::array<double, kMaxFunctionArgs + 1>& g0, int i,
                      int k) {
    return Combine(
        k, [&](double& d) { return Derivative(analytic, i, d); },
        [&](double& d) {
          // The centre value is the gradient already known at the unperturbed point, so no extra
          // evaluation is made.
          d = g0[static_cast<std::size_t>(i)];
          return d != kMathUndefined;
        });
  }

  mathnew_context& c_;
  int n_;
  int num_args_;
  bool system_;
  std::array<double, kMaxFunctionArgs> x_{};
  std::array<bool, kMaxFunctionArgs + 1> variable_{};
};

}  // namespace

int function_eval(mathnew_context& context, int n, const double* args) {
  if (context.num_args < 0 || context.num_args > kMaxFunctionArgs) {
    context.current_function = n >= 0 && n < kNumIntrinsicFunctions
                                   ? static_cast<std::uint8_t>(n)
                                   : static_cast<std::uint8_t>(kFnUnknown);
    context.result[0] = 0.0;
    std::string text = "wrong number of arguments (";
    text += std::to_string(context.num_args);
    text += ")";
    return ReportSystem(context, args, text);
  }
  // fd_level lowers the analytic order asked of the evaluator. Requesting 2 with fd_level 1 asks
  // for mode 1 and differences the Hessian; fd_level 2 or more asks for values only.
  const int requested = std::clamp(context.mode, 0, 2);
  context.mode = requested;
  if (2 - context.fd_level < requested) context.mode = std::max(0, 2 - context.fd_level);

  const int rc = Dispatch(context, n, args);
  const double value = context.result[0];
  // The mode left in the context after the evaluation decides what must be completed.
  const int reached = context.mode;
  if (reached >= requested) {
    context.mode = requested;
    return rc;
  }

  // Keep the error state of this call while the difference evaluations run.
  char message[kMaxTextLength + 1];
  const std::size_t message_length = context.message.copy(message, kMaxTextLength);
  const std::uint8_t last_rc = context.last_rc, last_ec = context.last_ec,
                     current = context.current_function;
  const MathErrorCallback callback = context.error_callback;
  void* const callback_data = context.callback_data;
  context.error_callback = default_error_callback;
  context.callback_data = nullptr;

  const int num_args = context.num_args;
  Differencer differencer(context, n, args);
  std::array<double, kMaxFunctionArgs + 1> gradient{};
  for (int k = 1; k <= num_args; ++k) gradient[k] = context.result[static_cast<std::size_t>(k)];
  // An analytic gradient is kept only when keep_gradient is set. Otherwise it is differenced, and
  // the Hessian is then built from differenced gradients.
  const bool analytic_hessian = reached == 1 && context.keep_gradient;
  if (reached == 0 || !analytic_hessian) differencer.DifferenceGradient(gradient);
  std::array<double, kMathResultSize> hessian{};
  if (requested == 2 && num_args >= 1)
    differencer.DifferenceHessian(analytic_hessian, gradient, hessian);

  for (int k = 1; k <= num_args; ++k) context.result[static_cast<std::size_t>(k)] = gradient[k];
  if (requested == 2)
    for (int i = 1; i <= num_args; ++i)
      for (int k = 1; k <= num_args; ++k) {
        const auto idx = static_cast<std::size_t>(hessian_index(i, k));
        context.result[idx] = hessian[idx];
      }
  // Difference evaluations overwrote result[0], so the value from the original point is put back.
  // The return code is that of the original evaluation.
  context.result[0] = value;
  context.mode = requested;
  context.num_args = num_args;
  context.error_callback = callback;
  context.callback_data = callback_data;
  context.message.assign(message, message_length);
  context.last_rc = last_rc;
  context.last_ec = last_ec;
  context.current_function = current;
  return rc;
}

}  // namespace qlink
