// Functions of several arguments: EDist, Poly and the log-sum-exp functions LSEMax, LSEMaxSc,
// LSEMin and LSEMinSc.
#include <algorithm>
#include <array>
#include <cmath>

#include "mathlib/mathnew_rules.h"

namespace qlink::mathnew_detail {

namespace {

void EDist(Call& c) {
  const int n = c.num_args();
  c.clear_from(3);
  // Scaled by the largest magnitude so that the squares cannot leave the range.
  double scale = 0.0;
  for (int i = 1; i <= n; ++i) scale = std::max(scale, std::fabs(c.x(i)));
  if (scale == 0) return;
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double r = c.x(i) / scale;
    sum += r * r;
  }
  const double v = c.guarded(kMathFunc, scale * std::sqrt(sum), "overflow");
  c.value(v);
  if (c.mode() == 0 || v < 1e-20) return;
  for (int i = 1; i <= n; ++i) {
    const double ui = c.x(i) / v;
    c.grad(i, ui);
    if (c.mode() < 2) continue;
    for (int k = 1; k <= i; ++k)
      c.hess_sym(i, k,
                 c.capped(kMathHess, ((i == k ? 1.0 : 0.0) - ui * (c.x(k) / v)) / v, "overflow"));
  }
}

// c0 + c1*x + c2*x^2 + ... with its first two derivatives in x, by Horner's rule.
void Poly(Call& c) {
  c.clear_from(3);
  const double x = c.x(1);
  double p = 0.0, dp = 0.0, ddp = 0.0;
  for (int k = c.num_args(); k >= 2; --k) {
    ddp = ddp * x + 2 * dp;
    dp = dp * x + p;
    p = p * x + c.x(k);
  }
  c.value(c.guarded(kMathFunc, p, "overflow"));
  c.grad(1, c.guarded(kMathGrad, dp, "overflow"));
  c.hess(1, 1, c.guarded(kMathHess, ddp, "overflow"));
}

// Log-sum-exp over the arguments first ... num_args with scale t: for the maximum
// m + ln(sum e_j)/t with e_j = exp(t(x_j - m)), for the minimum (`minimum`) m - ln(sum e_j)/t
// with e_j = exp(t(m - x_j)).
void LogSumExp(Call& c, int first, double t, bool minimum) {
  const int n = c.num_args();
  double m = c.x(first);
  for (int j = first + 1; j <= n; ++j) m = minimum ? std::min(m, c.x(j)) : std::max(m, c.x(j));
  std::array<double, kMaxFunctionArgs + 1> e{};
  double sum = 0.0;
  for (int j = first; j <= n; ++j) {
    e[static_cast<std::size_t>(j)] = std::exp(t * (minimum ? m - c.x(j) : c.x(j) - m));
    sum += e[static_cast<std::size_t>(j)];
  }
  const double shift = std::log(sum) / t;
  c.value(c.guarded(kMathFunc, minimum ? m - shift : m + shift, "overflow"));
  if (c.mode() == 0) return;
  const double sign = minimum ? -1.0 : 1.0;
  const double s2 = sum * sum;
  for (int j = first; j <= n; ++j) {
    const double ej = e[static_cast<std::size_t>(j)];
    c.grad(j, ej / sum);
    if (c.mode() < 2) continue;
    for (int k = first; k < j; ++k)
      c.hess_sym(
          j, k,
          c.capped(kMathHess, -sign * t * ej * e[static_cast<std::size_t>(k)] / s2, "overflow"));
    // The complement sum - e_j cancels when e_j carries nearly all of the sum: then it is
    // summed again from the other terms.
    double rest = sum - ej;
    if (rest < 0.5) {
      rest = 0.0;
      for (int k = first; k <= n; ++k)
        if (k != j) rest += e[static_cast<std::size_t>(k)];
    }
    c.hess(j, j, c.capped(kMathHess, sign * t * ej * rest / s2, "overflow"));
  }
}

void LSEMax(Call& c) {
  c.clear_from(3);
  LogSumExp(c, 1, 1.0, false);
}

void LSEMin(Call& c) {
  c.clear_from(3);
  LogSumExp(c, 1, 1.0, true);
}

// The scaled forms: the first argument t > 0 is the scale, its derivative entries are 0.
void ScaledLogSumExp(Call& c, bool minimum, std::string_view domain_text) {
  c.clear_from(3);
  const double t = c.x(1);
  if (!(t > 0)) {
    c.error(kMathFunc, kMathDomain, domain_text);
    return;
  }
  LogSumExp(c, 2, t, minimum);
}

void LSEMaxSc(Call& c) { ScaledLogSumExp(c, false, "LSEMaxSc(t,x): t <= 0"); }
void LSEMinSc(Call& c) { ScaledLogSumExp(c, true, "LSEMinSc(t,x): t <= 0"); }

}  // namespace

void add_several_argument_rules(RuleTable& t) {
  t[kFnEDist] = EDist;
  t[kFnPoly] = Poly;
  t[kFnLSEMax] = LSEMax;
  t[kFnLSEMaxSc] = LSEMaxSc;
  t[kFnLSEMin] = LSEMin;
  t[kFnLSEMinSc] = LSEMinSc;
}

}  // namespace qlink::mathnew_detail
