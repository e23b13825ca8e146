// Special functions: Fact, Gamma, LogGamma, Beta, LogBeta, GammaReg, BetaReg and Binomial.
//
// Values, digamma and trigamma come from Boost.Math (full double precision), with a policy
// under which no Boost function throws: a pole, overflow or failed evaluation comes back as a
// non-finite number, which the rules below turn into their reports.
//
// Derivatives of the regularized incomplete functions with respect to their parameters have no
// closed form. They are computed from the integral representations, differentiated under the
// integral sign:
//   P(a, x) = int_0^x w(t) dt,  w = t^(a-1) e^(-t) / Gamma(a),
//     dP/da   = int w (ln t - psi(a)) dt,
//     d2P/da2 = int w ((ln t - psi(a))^2 - psi'(a)) dt;
//   I_x(a, b) = int_0^x w(t) dt,  w = t^(a-1) (1-t)^(b-1) / B(a, b),
//     dI/da = int w La,  dI/db = int w Lb  with La = ln t - psi(a) + psi(a+b) and
//     Lb = ln(1-t) - psi(b) + psi(a+b); second derivatives int w (La^2 - psi'(a) + psi'(a+b)),
//     int w (Lb^2 - psi'(b) + psi'(a+b)) and int w (La Lb + psi'(a+b)).
// The integral is taken over the smaller tail, so that no result is a small difference of
// large ones: over [0, x] when P (or I) is at most 1/2, else over the complement (x to infinity
// for P, by exp-sinh quadrature; for I by the reflection I_x(a, b) = 1 - I_(1-x)(b, a)), with
// the sign changed. The finite intervals are integrated by tanh-sinh quadrature, which keeps
// full accuracy for the endpoint singularity t^(a-1) of a < 1. The weight w is formed through
// logarithms, so that it neither overflows nor underflows before it is multiplied out. The
// quadrature runs to a requested relative error of 1e-12. Accuracy: against fourth-order
// difference quotients of Boost's own P and I the parameter derivatives agree to 1e-9 relative
// for parameters from 0.05 to 300 (the tests check this; the difference quotients themselves
// limit the comparison), and against the closed forms at a = 1 (dP/da = -e^-x ln x - E1(x) -
// gamma e^-x, I_x(a, 1) = x^a, I_x(1, b) = 1 - (1-x)^b) to 1e-12 relative for the first and
// 1e-11 for the second derivatives. Parameters above 1e10 are not evaluated at all.
// Derivatives in x and the mixed ones are closed forms: dP/dx = w(x), d2P/dx da =
// w(x)(ln x - psi(a)), and so on.
#include <algorithm>
#include <array>
#include <boost/math/quadrature/exp_sinh.hpp>
#include <boost/math/quadrature/tanh_sinh.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/factorials.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>
#include <cmath>
#include <limits>

#include "mathlib/mathnew_rules.h"

namespace qlink::mathnew_detail {

namespace {

namespace bm = boost::math;
namespace bp = boost::math::policies;

using QuietPolicy =
    bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
               bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
               bp::denorm_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>,
               bp::rounding_error<bp::ignore_error>,
               bp::indeterminate_result_error<bp::ignore_error>>;
const QuietPolicy kQuiet;

// Largest magnitude of a result that still counts as evaluated (just below BIG).
constexpr double kEvalLimit = 9.999999000000002e+298;
// Largest argument of the factorial table, and of Gamma before it overflows.
constexpr double kFactMax = 166.470551849188;
constexpr double kGammaMax = 171.6243769563027;
// Largest parameter of the regularized incomplete functions that is evaluated. Beyond it the
// series and continued fractions lose their digits (P(a, a) of a = 1e12 comes out 0.66, not
// 0.5) or run for seconds; such calls count as failed evaluations.
constexpr double kParameterLimit = 1e10;

double Digamma(double x) { return bm::digamma(x, kQuiet); }
double Trigamma(double x) { return bm::trigamma(x, kQuiet); }

bool IsPole(double x) { return x <= 0 && x == std::floor(x); }

// v when it lies within +-BIG; otherwise +-BIG (BIG for NaN) and, unless the call has reported
// already, the report (result_code, exception_code, text).
double Capped(Call& c, int result_code, int exception_code, double v, std::string_view text) {
  if (std::fabs(v) <= kBig) return v;
  if (!c.reported()) c.error(result_code, exception_code, text);
  return v < 0 ? -kBig : kBig;
}

// 1/Gamma(z) and its first two derivatives, also at the poles of Gamma, where the reciprocal
// is 0: near z = -k it is (-1)^k k! (z+k) (1 - (z+k) psi(k+1) + ...).
struct Reciprocal {
  double r, d1, d2;
};
Reciprocal ReciprocalGamma(double z) {
  if (IsPole(z)) {
    const double k = -z;
    const double kf = k <= 170 ? bm::factorial<double>(static_cast<unsigned>(k)) : kBig;
    const double sign = std::fmod(k, 2.0) == 0 ? 1.0 : -1.0;
    return {0.0, sign * kf, -2 * sign * kf * Digamma(k + 1)};
  }
  const double r = 1 / bm::tgamma(z, kQuiet);
  const double psi = Digamma(z);
  return {r, -psi * r, (psi * psi - Trigamma(z)) * r};
}

// ---------------------------------------------------------------------------------------------
// Fact, Gamma, LogGamma.

void Fact(Call& c) {
  const double x = c.x(1);
  if (x <= -1e-5) {
    c.error(kMathFunc, kMathDomain, "n < 0");
    return;
  }
  const double n = round_half_away(x);
  if (std::fabs(x - n) > 1e-4) {
    c.error(kMathFunc, kMathDomain, "n not integer");
    return;
  }
  if (x <= kFactMax) {
    // Boost's table of factorials: the correctly rounded doubles.
    c.value(bm::factorial<double>(static_cast<unsigned>(n)));
    return;
  }
  c.value(kBig);
  c.error(kMathFunc, kMathOverflow, "n too large");
}

// Text of a pole of Gamma at x.
std::string_view GammaPoleText(double x) {
  return x > -0.5 ? "x nearly 0" : "x < 0 is nearly integer";
}

void Gamma(Call& c) {
  const double x = c.x(1);
  if (x < 1 - kGammaMax) {
    // |Gamma| < 1e-307 here: its reflection Gamma(1-x) leaves the range.
    c.error(kMathFunc, kMathOverflow, "negative argument too large");
    return;
  }
  const double v =
      IsPole(x) || x > kGammaMax ? std::numeric_limits<double>::infinity() : bm::tgamma(x, kQuiet);
  if (!(std::fabs(v) < kBig)) {
    if (x > 1) {
      c.value(kBig);
      c.grad(1, kBig);
      c.hess(1, 1, kBig);
      c.error(kMathFunc, kMathOverflow, "positive argument too large");
      return;
    }
    const double sign = std::isfinite(v) && v < 0 ? -1.0 : 1.0;
    c.value(sign * kBig);
    c.grad(1, -sign * kBig);
    c.hess(1, 1, kBig);
    c.error(kMathFunc, kMathSingular, GammaPoleText(x));
    return;
  }
  c.value(v);
  if (c.mode() == 0) return;
  if (x > 0 && x <= kSqrtTiny) {
    c.grad(1, -kBig);
    c.hess(1, 1, kBig);
    c.error(kMathGrad, kMathSingular, "x nearly 0");
    return;
  }
  const bool large = x > 1;
  const int ec = large ? kMathOverflow : kMathSingular;
  const std::string_view text = large ? "positive argument too large" : GammaPoleText(x);
  const double psi = Digamma(x);
  c.grad(1, Capped(c, kMathGrad, ec, v * psi, text));
  if (c.mode() > 1) c.hess(1, 1, Capped(c, kMathHess, ec, v * (psi * psi + Trigamma(x)), text));
}

void LogGamma(Call& c) {
  const double x = c.x(1);
  if (x <= 0) {
    c.value(kBig);
    c.grad(1, -kBig);
    c.hess(1, 1, kBig);
    if (x == 0)
      c.error(kMathFunc, kMathSingular, "x = 0");
    else
      c.error(kMathFunc, kMathDomain, "x < 0");
    return;
  }
  c.value(Capped(c, kMathFunc, kMathOverflow, bm::lgamma(x, kQuiet), "x too large"));
  if (x > 1e200 && !c.reported()) c.error(kMathFunc, kMathOverflow, "x too large");
  if (c.mode() == 0) return;
  c.grad(1, Capped(c, kMathGrad, kMathSingular, Digamma(x), "x nearly 0"));
  if (c.mode() > 1) c.hess(1, 1, Capped(c, kMathHess, kMathSingular, Trigamma(x), "x nearly 0"));
}

// ---------------------------------------------------------------------------------------------
// Beta, LogBeta, Binomial.

// Reports the poles of B(x, y) and ln B(x, y); false after a report.
bool BetaArgumentsFit(Call& c, double x, double y, double pole_value) {
  std::string_view text;
  if (x == 0 && y == 0)
    text = "x = y = 0";
  else if (IsPole(x))
    text = "x nearly 0";
  else if (IsPole(y))
    text = "y nearly 0";
  else
    return true;
  c.value(pole_value);
  c.error(kMathFunc, kMathSingular, text);
  return false;
}

void Beta(Call& c) {
  const double x = c.x(1), y = c.x(2);
  if (!BetaArgumentsFit(c, x, y, kBig)) return;
  const double z = x + y;
  const std::string_view text = std::fabs(x) <= std::fabs(y) ? "x nearly 0" : "y nearly 0";
  if (IsPole(z)) {
    // B = Gamma(x) Gamma(y) / Gamma(x+y) is 0 where 1/Gamma(x+y) is; its derivatives are
    // those of the reciprocal times Gamma(x) Gamma(y).
    const Reciprocal rz = ReciprocalGamma(z);
    const double gg = bm::tgamma(x, kQuiet) * bm::tgamma(y, kQuiet);
    if (c.mode() == 0) return;
    const double g = Capped(c, kMathGrad, kMathSingular, gg * rz.d1, "near x = 0");
    c.grad(1, g);
    c.grad(2, g);
    if (c.mode() < 2) return;
    const double px = Digamma(x), py = Digamma(y);
    c.hess(1, 1, Capped(c, kMathHess, kMathSingular, gg * (2 * px * rz.d1 + rz.d2), "near x = 0"));
    c.hess_sym(1, 2,
               Capped(c, kMathHess, kMathSingular, gg * ((px + py) * rz.d1 + rz.d2), "near x = 0"));
    c.hess(2, 2, Capped(c, kMathHess, kMathSingular, gg * (2 * py * rz.d1 + rz.d2), "near x = 0"));
    return;
  }
  double v = 0.0;
  if (x > 0 && y > 0) {
    v = bm::beta(x, y, kQuiet);
  } else {
    int sx = 1, sy = 1, sz = 1;
    const double l =
        bm::lgamma(x, &sx, kQuiet) + bm::lgamma(y, &sy, kQuiet) - bm::lgamma(z, &sz, kQuiet);
    v = sx * sy * sz * std::exp(l);
  }
  if (!(std::fabs(v) < kBig)) {
    c.value(v < 0 ? -kBig : kBig);
    c.error(kMathFunc, kMathSingular, text);
    return;
  }
  c.value(v);
  if (c.mode() == 0) return;
  const double pz = Digamma(z), dx = Digamma(x) - pz, dy = Digamma(y) - pz;
  c.grad(1, Capped(c, kMathGrad, kMathSingular, v * dx, "near x = 0"));
  c.grad(2, Capped(c, kMathGrad, kMathSingular, v * dy, "near x = 0"));
  if (c.mode() < 2) return;
  const double tz = Trigamma(z);
  c.hess(1, 1, Capped(c, kMathHess, kMathSingular, v * (dx * dx + Trigamma(x) - tz), "near x = 0"));
  c.hess_sym(1, 2, Capped(c, kMathHess, kMathSingular, v * (dx * dy - tz), "near x = 0"));
  c.hess(2, 2, Capped(c, kMathHess, kMathSingular, v * (dy * dy + Trigamma(y) - tz), "near x = 0"));
}

void LogBeta(Call& c) {
  const double x = c.x(1), y = c.x(2);
  if (!BetaArgumentsFit(c, x, y, kBig)) return;
  const double z = x + y;
  constexpr std::string_view text = "x or y nearly zero";
  if (IsPole(z)) {
    // ln |B| tends to -infinity where 1/Gamma(x+y) vanishes.
    c.value(-kBig);
    c.error(kMathFunc, kMathOverflow, text);
    return;
  }
  double v = 0.0;
  const double b = x > 0 && y > 0 ? bm::beta(x, y, kQuiet) : 0.0;
  if (b > 1e-300 && b < 1e300) {
    v = std::log(b);
  } else {
    // ln |B| from ln |Gamma|, where B itself leaves the range or an argument is negative.
    v = bm::lgamma(x, kQuiet) + bm::lgamma(y, kQuiet) - bm::lgamma(z, kQuiet);
  }
  c.value(Capped(c, kMathFunc, kMathOverflow, v, text));
  if (c.mode() == 0) return;
  const double pz = Digamma(z);
  c.grad(1, Capped(c, kMathGrad, kMathOverflow, Digamma(x) - pz, text));
  c.grad(2, Capped(c, kMathGrad, kMathOverflow, Digamma(y) - pz, text));
  if (c.mode() < 2) return;
  const double tz = Trigamma(z);
  c.hess(1, 1, Capped(c, kMathHess, kMathOverflow, Trigamma(x) - tz, text));
  c.hess_sym(1, 2, Capped(c, kMathHess, kMathOverflow, -tz, text));
  c.hess(2, 2, Capped(c, kMathHess, kMathOverflow, Trigamma(y) - tz, text));
}

// Gamma(x+1) / (Gamma(y+1) Gamma(x-y+1)).
void Binomial(Call& c) {
  const double x = c.x(1), y = c.x(2);
  const double u = x + 1, v = y + 1, w = x - y + 1;
  if (IsPole(u)) {
    c.value(kBig);
    c.error(kMathFunc, kMathSingular, "x near or below -1");
    return;
  }
  if (IsPole(v)) {
    c.error(kMathFunc, kMathSingular, "y near or below -1");
    return;
  }
  const std::string_view text = x < -1   ? "x near or below -1"
                                : y < -1 ? "y near or below -1"
                                         : "x too large";
  const double pu = Digamma(u), tu = Trigamma(u);
  if (IsPole(w)) {
    // 0, with the derivatives of 1/Gamma(w) at its zero times Gamma(u)/Gamma(v).
    const Reciprocal rw = ReciprocalGamma(w);
    int su = 1, sv = 1;
    const double l = bm::lgamma(u, &su, kQuiet) - bm::lgamma(v, &sv, kQuiet);
    const double q = su * sv * std::exp(l);
    if (c.mode() == 0) return;
    c.grad(1, Capped(c, kMathGrad, kMathOverflow, q * rw.d1, text));
    c.grad(2, Capped(c, kMathGrad, kMathOverflow, -q * rw.d1, text));
    if (c.mode() < 2) return;
    const double pv = Digamma(v);
    c.hess(1, 1, Capped(c, kMathHess, kMathOverflow, q * (2 * pu * rw.d1 + rw.d2), text));
    c.hess_sym(1, 2, Capped(c, kMathHess, kMathOverflow, q * (-(pu + pv) * rw.d1 - rw.d2), text));
    c.hess(2, 2, Capped(c, kMathHess, kMathOverflow, q * (2 * pv * rw.d1 + rw.d2), text));
    return;
  }
  int su = 1, sv = 1, sw = 1;
  const double l =
      bm::lgamma(u, &su, kQuiet) - bm::lgamma(v, &sv, kQuiet) - bm::lgamma(w, &sw, kQuiet);
  const double sign = su * sv * sw;
  // Integer arguments of moderate size are exact products; ln-Gamma loses digits there.
  double value = 0.0;
  if (x == std::floor(x) && y == std::floor(y) && y >= 0 && x >= y && x <= 1e4) {
    value = 1.0;
    const double k = std::min(y, x - y);
    for (double i = 1; i <= k; ++i) value = value * (x - k + i) / i;
  } else {
    value = sign * std::exp(l);
  }
  if (!(std::fabs(value) < kBig)) {
    c.value(value < 0 ? -kBig : kBig);
    c.error(kMathFunc, x < -1 || y < -1 ? kMathSingular : kMathOverflow, text);
    return;
  }
  c.value(value);
  if (c.mode() == 0) return;
  const double pv = Digamma(v), pw = Digamma(w);
  const double dx = pu - pw, dy = pw - pv;
  c.grad(1, Capped(c, kMathGrad, kMathOverflow, value * dx, text));
  c.grad(2, Capped(c, kMathGrad, kMathOverflow, value * dy, text));
  if (c.mode() < 2) return;
  const double tv = Trigamma(v), tw = Trigamma(w);
  c.hess(1, 1, Capped(c, kMathHess, kMathOverflow, value * (dx * dx + tu - tw), text));
  c.hess_sym(1, 2, Capped(c, kMathHess, kMathOverflow, value * (dx * dy + tw), text));
  c.hess(2, 2, Capped(c, kMathHess, kMathOverflow, value * (dy * dy - tv - tw), text));
}

// ---------------------------------------------------------------------------------------------
// Parameter derivatives of the regularized incomplete functions.

constexpr double kQuadratureTolerance = 1e-12;

// Integrates f over [lo, hi] (tanh-sinh) or, with hi infinite, over [lo, infinity)
// (exp-sinh); false when the quadrature failed or did not reach a relative error of 1e-6.
template <typename F>
bool Integrate(F f, double lo, double hi, double& result) {
  // Their node tables are built once; integrate() is not const.
  static bm::quadrature::tanh_sinh<double, QuietPolicy> finite;
  static bm::quadrature::exp_sinh<double, QuietPolicy> infinite;
  double error = 0.0, l1 = 0.0;
  try {
    if (std::isfinite(hi))
      result = finite.integrate(f, lo, hi, kQuadratureTolerance, &error, &l1);
    else
      result = infinite.integrate([&](double s) { return f(lo + s); }, 0.0, hi,
                                  kQuadratureTolerance, &error, &l1);
  } catch (...) {
    return false;
  }
  return std::isfinite(result) && error <= 1e-6 * std::max(l1, std::fabs(result)) + 1e-300;
}

enum class Quadrature { kOk, kTooManyTerms, kFailed };

// Derivatives of P(a, x) with respect to a: first and second.
Quadrature GammaRegParameterDerivatives(double x, double a, double p, double& da, double& daa) {
  const double lg = bm::lgamma(a, kQuiet), psi = Digamma(a), tri = Trigamma(a);
  const auto weight = [&](double t) {
    return t > 0 ? std::exp((a - 1) * std::log(t) - t - lg) : 0.0;
  };
  const bool lower = p <= 0.5;
  const double lo = lower ? 0.0 : x, hi = lower ? x : std::numeric_limits<double>::infinity();
  double i1 = 0.0, i2 = 0.0;
  const bool ok1 = Integrate(
      [&](double t) { return t > 0 ? weight(t) * (std::log(t) - psi) : 0.0; }, lo, hi, i1);
  const bool ok2 = Integrate(
      [&](double t) {
        if (!(t > 0)) return 0.0;
        const double l = std::log(t) - psi;
        return weight(t) * l * l;
      },
      lo, hi, i2);
  if (!ok1 || !ok2)
    return std::isfinite(i1) && std::isfinite(i2) ? Quadrature::kTooManyTerms : Quadrature::kFailed;
  const double part = lower ? p : 1 - p;  // integral of w over the interval
  const double sign = lower ? 1.0 : -1.0;
  da = sign * i1;
  daa = sign * (i2 - tri * part);
  return Quadrature::kOk;
}

// The five integrals of w(s) = s^(p-1) (1-s)^(q-1) / B(p, q) over [0, y] with Ls = ln s -
// psi(p) + psi(p+q) and Lc = ln(1-s) - psi(q) + psi(p+q): of Ls, Lc, Ls^2 - psi'(p) +
// psi'(p+q), Lc^2 - psi'(q) + psi'(p+q) and Ls Lc + psi'(p+q). `part` is I_y(p, q).
struct BetaIntegrals {
  double s, c, ss, cc, sc;
};
Quadrature BetaParameterIntegrals(double p, double q, double y, double part, BetaIntegrals& r) {
  const double lb = bm::lgamma(p, kQuiet) + bm::lgamma(q, kQuiet) - bm::lgamma(p + q, kQuiet);
  const double pq = Digamma(p + q), sp = Digamma(p) - pq, sq = Digamma(q) - pq;
  const double tpq = Trigamma(p + q);
  const auto weight = [&](double s) {
    return std::exp((p - 1) * std::log(s) + (q - 1) * std::log1p(-s) - lb);
  };
  const auto ls = [&](double s) { return std::log(s) - sp; };
  const auto lc = [&](double s) { return std::log1p(-s) - sq; };
  std::array<double, 5> out{};
  bool ok = true;
  const auto run = [&](std::size_t i, auto g) {
    ok = Integrate([&](double s) { return s > 0 && s < 1 ? weight(s) * g(s) : 0.0; }, 0.0, y,
                   out[i]) &&
         ok;
  };
  run(0, ls);
  run(1, lc);
  run(2, [&](double s) { return ls(s) * ls(s); });
  run(3, [&](double s) { return lc(s) * lc(s); });
  run(4, [&](double s) { return ls(s) * lc(s); });
  for (double v : out)
    if (!std::isfinite(v)) return Quadrature::kFailed;
  if (!ok) return Quadrature::kTooManyTerms;
  r.s = out[0];
  r.c = out[1];
  r.ss = out[2] + (tpq - Trigamma(p)) * part;
  r.cc = out[3] + (tpq - Trigamma(q)) * part;
  r.sc = out[4] + tpq * part;
  return Quadrature::kOk;
}

// Writes the gradient and Hessian of a regularized incomplete function (entries 1 ... n); an
// entry of kEvalLimit or more in magnitude sets every gradient entry to +-BIG and the Hessian
// to BIG, with (GRAD, OVERFLOW, "overflow").
void WriteIncompleteDerivatives(Call& c, int n, const std::array<double, 3>& g,
                                const std::array<std::array<double, 3>, 3>& h) {
  bool overflow = false;
  for (int i = 0; i < n; ++i) {
    if (!(std::fabs(g[static_cast<std::size_t>(i)]) < kEvalLimit)) overflow = true;
    for (int k = 0; k < n && c.mode() > 1; ++k)
      if (!(std::fabs(h[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]) < kEvalLimit))
        overflow = true;
  }
  for (int i = 0; i < n; ++i) {
    const double gi = g[static_cast<std::size_t>(i)];
    c.grad(i + 1, overflow ? (gi < 0 ? -kBig : kBig) : gi);
    for (int k = 0; k < n; ++k)
      c.hess(i + 1, k + 1,
             overflow ? kBig : h[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]);
  }
  if (overflow) c.error(kMathGrad, kMathOverflow, "overflow");
}

// Sets all derivative entries 1 ... n to v.
void AllDerivatives(Call& c, int n, double v) {
  for (int i = 1; i <= n; ++i) {
    c.grad(i, v);
    for (int k = 1; k <= n; ++k) c.hess(i, k, v);
  }
}

// P(a, x), the regularized lower incomplete gamma function, called as GammaReg(x, a).
void GammaReg(Call& c) {
  const double x = c.x(1), a = c.x(2);
  if (!(x >= 0 && a > 0)) {
    c.error(kMathFunc, kMathDomain, "gammareg(x,a) expects x>=0,a>0");
    return;
  }
  double p = a <= kParameterLimit ? bm::gamma_p(a, x, kQuiet) : kBig;
  if (!std::isfinite(p)) p = kBig;
  c.value(p);
  if (!(std::fabs(p) < kEvalLimit)) {
    c.error(kMathFunc, kMathSingular, "could not evaluate");
    return;
  }
  if (c.mode() == 0) return;
  if (!(x > 0)) {
    c.error(kMathGrad, kMathDomain, "derivative of gammareg(x,a) expects x>0,a>0");
    return;
  }
  if (x < 1e-10 || a < 1e-10) {
    AllDerivatives(c, 2, kBig);
    return;
  }
  const double psi = Digamma(a);
  const double wx = bm::gamma_p_derivative(a, x, kQuiet);  // x^(a-1) e^(-x) / Gamma(a)
  std::array<double, 3> g{wx, 0.0, 0.0};
  std::array<std::array<double, 3>, 3> h{};
  h[0][0] = wx * ((a - 1) / x - 1);
  h[0][1] = h[1][0] = wx * (std::log(x) - psi);
  double da = 0.0, daa = 0.0;
  // Far in a tail there is nothing left to integrate: P is 0 or 1 to double precision, and so
  // flat in a.
  if (p > 0 && p < 1 && GammaRegParameterDerivatives(x, a, p, da, daa) != Quadrature::kOk) {
    AllDerivatives(c, 2, 0.0);
    c.error(kMathGrad, kMathSingular, "could not evaluate");
    return;
  }
  g[1] = da;
  h[1][1] = daa;
  WriteIncompleteDerivatives(c, 2, g, h);
}

// I_x(a, b), the regularized incomplete beta function.
void BetaReg(Call& c) {
  c.clear_from(3);
  const double x = c.x(1), a = c.x(2), b = c.x(3);
  if (!(x >= 0 && x <= 1 && a > 0 && b > 0)) {
    c.error(kMathFunc, kMathDomain, "betareg(x,a,b) expects 0<=x<=1, a,b>0");
    return;
  }
  double v = a <= kParameterLimit && b <= kParameterLimit ? bm::ibeta(a, b, x, kQuiet) : kBig;
  if (!std::isfinite(v)) v = kBig;
  c.value(v);
  if (!(std::fabs(v) < kEvalLimit)) {
    c.error(kMathFunc, kMathSingular, "evaluation error");
    return;
  }
  if (c.mode() == 0) return;
  if (!(x > 0 && x < 1)) {
    c.error(kMathGrad, kMathDomain, "derivative of betareg(x,a,b) expects 0<x<1");
    return;
  }
  if (v == 0 || v == 1) {
    c.error(kMathGrad, kMathDomain,
            "betareg(x,a,b): bounds need to be tightened to prevent betareg=0 or betareg=1");
    return;
  }
  const double wx = bm::ibeta_derivative(a, b, x, kQuiet);  // x^(a-1) (1-x)^(b-1) / B(a, b)
  const double pab = Digamma(a + b);
  const double la = std::log(x) - Digamma(a) + pab, lb = std::log1p(-x) - Digamma(b) + pab;
  const bool lower = v <= 0.5;
  BetaIntegrals r{};
  const Quadrature q =
      lower ? BetaParameterIntegrals(a, b, x, v, r) : BetaParameterIntegrals(b, a, 1 - x, 1 - v, r);
  if (q != Quadrature::kOk) {
    c.error(kMathGrad, kMathSingular,
            q == Quadrature::kTooManyTerms ? "needed too many terms to calculate derivatives"
                                           : "derivative could not be evaluated");
    return;
  }
  std::array<double, 3> g{};
  std::array<std::array<double, 3>, 3> h{};
  g[0] = wx;
  h[0][0] = wx * ((a - 1) / x - (b - 1) / (1 - x));
  h[0][1] = h[1][0] = wx * la;
  h[0][2] = h[2][0] = wx * lb;
  if (lower) {
    g[1] = r.s;
    g[2] = r.c;
    h[1][1] = r.ss;
    h[2][2] = r.cc;
    h[1][2] = h[2][1] = r.sc;
  } else {
    // I_x(a, b) = 1 - I_(1-x)(b, a): the roles of the two parameters swap.
    g[1] = -r.c;
    g[2] = -r.s;
    h[1][1] = -r.cc;
    h[2][2] = -r.ss;
    h[1][2] = h[2][1] = -r.sc;
  }
  WriteIncompleteDerivatives(c, 3, g, h);
}

}  // namespace

void add_special_rules(RuleTable& t) {
  t[kFnFact] = Fact;
  t[kFnGamma] = Gamma;
  t[kFnLogGamma] = LogGamma;
  t[kFnBeta] = Beta;
  t[kFnLogBeta] = LogBeta;
  t[kFnGammaReg] = GammaReg;
  t[kFnBetaReg] = BetaReg;
  t[kFnBinomial] = Binomial;
}

}  // namespace qlink::mathnew_detail
