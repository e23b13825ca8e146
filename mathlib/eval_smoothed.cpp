// Smoothed functions (sllog10, sqlog10, slexp, sqexp, slrec, sqrec), the complementarity
// functions NcpF, NcpCM, NcpVUsin, NcpVUpow, and Centropy.
#include <algorithm>
#include <cmath>
#include <string>

#include "mathlib/mathnew_rules.h"

namespace qlink::mathnew_detail {

namespace {

constexpr double kLn10 = 2.302585092994046;

// The smoothing parameter: the optional second argument or `fallback`. A given parameter on the
// wrong side of `limit` (below it when `lower`, else above it) is reported with `text` and
// replaced by the limit.
double SmoothingParameter(Call& c, double fallback, double limit, bool lower,
                          std::string_view text) {
  if (c.num_args() < 2) return fallback;
  const double s = c.x(2);
  if (lower ? !(s >= limit) : !(s <= limit)) {
    c.error(kMathFunc, kMathDomain, text);
    return limit;
  }
  return s;
}

// log10 above s; the rules below s are the linear (`quadratic` false) or quadratic extension.
void SmoothedLog10(Call& c, bool quadratic) {
  const double s =
      SmoothingParameter(c, 1e-150, 1e-150, true, "smoothing parameter has to be >= 1e-150");
  const double x = c.x(1);
  if (x > s) {
    c.value(std::log(x) / kLn10);
    c.grad(1, 1 / (x * kLn10));
    c.hess(1, 1, -1 / (x * x * kLn10));
    return;
  }
  const double ls = std::log(s);
  if (!quadratic) {
    c.grad(1, 1 / (s * kLn10));
    if (s < 1 && s - x > s * kBig * kLn10) {
      c.value(-kBig);
      if (!c.reported()) c.error(kMathFunc, kMathOverflow, "x too negative");
      return;
    }
    c.value(c.guarded(kMathFunc, (ls + (x - s) / s) / kLn10, "x too negative"));
    return;
  }
  const double t = (x - s) / s;
  c.hess(1, 1, -1 / (s * s * kLn10));
  if (-t > std::sqrt(2 * kBig * kLn10)) {
    c.value(-kBig);
    c.grad(1, kBig);
    c.error(kMathFunc, kMathOverflow, "x too negative");
    return;
  }
  c.value((ls + t - t * t / 2) / kLn10);
  // (1 - t)/s leaves the range first when s is tiny.
  c.grad(1, c.guarded(kMathGrad, (1 - t) / s / kLn10, "x too negative"));
}

void Sllog10(Call& c) { SmoothedLog10(c, false); }
void Sqlog10(Call& c) { SmoothedLog10(c, true); }

// exp up to s; above it the linear (`quadratic` false) or quadratic extension.
void SmoothedExp(Call& c, bool quadratic) {
  const double s = SmoothingParameter(c, 150, 150, false, "smoothing parameter has to be <= 150");
  const double x = c.x(1);
  if (x <= s) {
    const double v = std::exp(x);
    c.value(v);
    c.grad(1, v);
    c.hess(1, 1, v);
    return;
  }
  const double es = std::exp(s);
  const double d = x - s;
  if (!quadratic) {
    c.grad(1, es);
    if ((es > 1 && d > kBig / es) || !std::isfinite(d)) {
      c.value(kBig);
      c.error(kMathFunc, kMathOverflow, "x too large");
      return;
    }
    c.value(c.guarded(kMathFunc, (d + 1) * es, "x too large"));
    return;
  }
  c.hess(1, 1, es);
  const double limit = es > 2 ? std::sqrt(2 * kBig / es) : kSqrtBig;
  if (d > limit) {
    c.value(kBig);
    c.grad(1, std::min(kBig, es * (1 + d)));
    c.error(kMathFunc, kMathOverflow, "x too large");
    return;
  }
  c.value(c.guarded(kMathFunc, es * (1 + d + d * d / 2), "x too large"));
  c.grad(1, c.guarded(kMathGrad, es * (1 + d), "x too large"));
}

void Slexp(Call& c) { SmoothedExp(c, false); }
void Sqexp(Call& c) { SmoothedExp(c, true); }

// 1/x above s; below it the linear (`quadratic` false) or quadratic extension.
void SmoothedReciprocal(Call& c, bool quadratic) {
  const double s =
      SmoothingParameter(c, 1e-10, 1e-10, true, "smoothing parameter has to be >= 1e-10");
  const double x = c.x(1);
  if (quadratic ? x >= s : x > s) {
    c.value(1 / x);
    c.grad(1, -1 / (x * x));
    c.hess(1, 1, 2 / (x * x * x));
    return;
  }
  if (!quadratic) {
    c.grad(1, -1 / (s * s));
    if (s < 1 && s - x > s * s * kBig) {
      c.value(kBig);
      c.error(kMathFunc, kMathOverflow, "x too negative");
      return;
    }
    c.value(c.guarded(kMathFunc, (1 - (x - s) / s) / s, "x too negative"));
    return;
  }
  c.hess(1, 1, 2 / (s * s * s));
  // t*t/s would leave the range: decided on logarithms, as t itself may already overflow.
  const double log_minus_t = std::log(s - x) - std::log(s);
  if (2 * log_minus_t - std::log(s) > kLnBig) {
    c.value(kBig);
    c.grad(1, -kBig);
    c.error(kMathFunc, kMathOverflow, "x too negative");
    return;
  }
  const double t = (x - s) / s, ts = t / s;  // t*t alone may leave the range when s is large
  c.value(c.guarded(kMathFunc, ts * t - ts + 1 / s, "x too negative"));
  c.grad(1, c.guarded(kMathGrad, (2 * ts - 1 / s) / s, "x too negative"));
}

void Slrec(Call& c) { SmoothedReciprocal(c, false); }
void Sqrec(Call& c) { SmoothedReciprocal(c, true); }

// The third argument's entries of the complementarity functions stay 0.
void ClearThird(Call& c) {
  if (c.num_args() > 2) c.clear_from(3);
}

void NcpF(Call& c) {
  ClearThird(c);
  const double x = c.x(1), y = c.x(2);
  const double mu = c.num_args() > 2 ? c.x(3) : 0.0;
  if (mu < 0) {
    c.error(kMathFunc, kMathDomain, "f(r,s,mu), mu < 0");
    return;
  }
  const double f = std::max({std::fabs(x), std::fabs(y), std::sqrt(mu)});
  if (f == 0) {
    if (c.mode() == 0) return;
    c.grad(1, 1.0);
    c.grad(2, 1.0);
    c.error(kMathGrad, kMathSingular, "f(r,s,mu), r=s=mu=0");
    return;
  }
  // Scaled by the largest term, so that neither the squares nor mu leave the range.
  const double xs = x / f, ys = y / f, ms = mu / f / f;
  const double r = std::sqrt(xs * xs + ys * ys + 2 * ms);
  c.value(c.guarded(kMathFunc, (r - xs - ys) * f, "overflow"));
  c.grad(1, xs / r - 1);
  c.grad(2, ys / r - 1);
  if (c.mode() < 2) return;
  // The curvature grows as 1/f: beyond the double range near the origin.
  const double r3 = r * r * r;
  c.hess(1, 1, c.capped(kMathHess, (r * r - xs * xs) / r3 / f, "overflow"));
  c.hess_sym(1, 2, c.capped(kMathHess, -xs * ys / r3 / f, "overflow"));
  c.hess(2, 2, c.capped(kMathHess, (r * r - ys * ys) / r3 / f, "overflow"));
}

void NcpCM(Call& c) {
  ClearThird(c);
  const double x = c.x(1), y = c.x(2), mu = c.x(3);
  if (!(mu > 0)) {
    c.error(kMathFunc, kMathDomain, "f(r,s,mu), m <= 0");
    return;
  }
  // Compared as d/mu: LNBIG*mu may leave the range.
  const double d = (x - y) / mu;
  if (d > kLnBig) {
    c.value(y);
    c.grad(2, 1.0);
    return;
  }
  if (d < -kLnBig) {
    c.value(x);
    c.grad(1, 1.0);
    return;
  }
  const double e = std::exp(d);
  c.value(c.guarded(kMathFunc, x - mu * std::log1p(e), "overflow"));
  c.grad(1, 1 / (1 + e));
  c.grad(2, e / (1 + e));
  const double h = c.capped(kMathHess, -e / ((1 + e) * (1 + e)) / mu, "overflow");
  c.hess(1, 1, h);
  c.hess(2, 2, h);
  c.hess_sym(1, 2, -h);
}

// The smoothing parameter of NcpVUsin and NcpVUpow: default 0, a negative one replaced by 0.
double VeelkenUlbrichParameter(Call& c) {
  if (c.num_args() < 3) return 0.0;
  const double mu = c.x(3);
  if (mu < 0) {
    c.error(kMathFunc, kMathDomain, "smoothing parameter has to be >= 0");
    return 0.0;
  }
  return mu;
}

// min(x, y) outside the smoothing band; true when it applied.
bool PlainMinimum(Call& c, double mu) {
  const double x = c.x(1), y = c.x(2);
  if (!(std::fabs(x - y) >= mu)) return false;
  if (x < y) {
    c.value(x);
    c.grad(1, 1.0);
  } else {
    c.value(y);
    c.grad(2, 1.0);
  }
  return true;
}

// Hessian of the smoothed minimum: h on the diagonal, -h off it; h grows as 1/mu.
void MinimumHessian(Call& c, double h) {
  if (c.mode() < 2) return;
  h = c.capped(kMathHess, h, "overflow");
  c.hess(1, 1, h);
  c.hess(2, 2, h);
  c.hess_sym(1, 2, -h);
}

void NcpVUsin(Call& c) {
  ClearThird(c);
  const double mu = VeelkenUlbrichParameter(c);
  if (PlainMinimum(c, mu)) return;
  const double x = c.x(1), y = c.x(2);
  const double t = ((x - y) / mu - 1) * kPi / 2;
  const double st = std::sin(t), ct = std::cos(t);
  // Halved term by term: x + y and 2*mu may leave the range.
  c.value(
      c.guarded(kMathFunc, x / 2 + y / 2 - mu / 2 - (mu / kPi) * std::min(0.0, st), "overflow"));
  c.grad(1, 0.5 - 0.5 * ct);
  c.grad(2, 0.5 + 0.5 * ct);
  MinimumHessian(c, st * kPi / (4 * mu));
}

void NcpVUpow(Call& c) {
  ClearThird(c);
  const double mu = VeelkenUlbrichParameter(c);
  if (PlainMinimum(c, mu)) return;
  const double x = c.x(1), y = c.x(2);
  const double z = (x - y) / mu, z2 = z * z;
  c.value(c.guarded(kMathFunc, x / 2 + y / 2 - (mu / 16) * (-z2 * z2 + 6 * z2 + 3), "overflow"));
  const double w = z * (z2 - 3) / 4;
  c.grad(1, 0.5 + w);
  c.grad(2, 0.5 - w);
  MinimumHessian(c, 0.75 * (z2 - 1) / mu);
}

// ln(a + b) for a, b >= 0, also where a + b leaves the double range.
double LogOfSum(double a, double b) {
  const double hi = std::max(a, b), lo = std::min(a, b);
  return std::log(hi) + std::log1p(lo / hi);
}

// x*ln((x+d)/(y+d)).
void Centropy(Call& c) {
  ClearThird(c);
  const bool given = c.num_args() > 2;
  const double x = c.x(1), y = c.x(2);
  const double d = given ? c.x(3) : 1e-20;
  const std::string_view prefix = given ? "f(x,y,d), " : "f(x,y), ";
  const auto report = [&](int result_code, int exception_code, std::string_view what) {
    std::string text(prefix);
    text += what;
    c.error(result_code, exception_code, text);
  };
  if (d < 0) {
    c.error(kMathFunc, kMathDomain, "f(x,y,d), d < 0");
    return;
  }
  if (y == 0) {
    report(kMathFunc, kMathSingular, "y = 0");
    return;
  }
  if (y < 0) {
    report(kMathFunc, kMathDomain, "y < 0");
    return;
  }
  if (x < 0) {
    report(kMathFunc, kMathDomain, "x < 0");
    return;
  }
  const double yd = y + d;
  if (x + d == 0) {
    if (c.mode() == 0) return;
    c.grad(1, -kBig);
    c.hess(1, 1, kBig);
    c.hess_sym(1, 2, std::max(-kBig, -1 / yd));
    report(kMathGrad, kMathSingular, "y = 0");
    return;
  }
  const double xd = x + d;
  const double l = LogOfSum(x, d) - LogOfSum(y, d);
  const double v = x * l;
  if (!(std::fabs(v) < kBig)) {
    c.value(v < 0 ? -kBig : kBig);
    c.error(kMathFunc, kMathOverflow, "x too large");
  } else {
    c.value(v);
  }
  if (c.mode() == 0) return;
  constexpr std::string_view nearly_zero = "f(x,y,d), y nearly 0";
  c.grad(1, x / xd + l);
  const double g2 = -x / yd;
  if (!(g2 >= -kBig)) {
    c.grad(2, -kBig);
    if (!c.reported()) c.error(kMathGrad, kMathSingular, nearly_zero);
  } else {
    c.grad(2, g2);
  }
  if (c.mode() == 1) return;
  c.hess(1, 1, xd < kTiny ? kBig : std::min(kBig, (1 + d / xd) / xd));
  const double h12 = -1 / yd, h22 = (x / yd) / yd;
  if ((x >= 100 || yd <= 10 * kSqrtTiny) && !(h22 <= kBig && h12 >= -kBig)) {
    c.hess_sym(1, 2, std::max(-kBig, h12));
    c.hess(2, 2, std::min(kBig, h22));
    if (!c.reported()) c.error(kMathHess, kMathSingular, nearly_zero);
    return;
  }
  c.hess_sym(1, 2, h12);
  c.hess(2, 2, h22);
}

}  // namespace

void add_smoothed_rules(RuleTable& t) {
  t[kFnSllog10] = Sllog10;
  t[kFnSqlog10] = Sqlog10;
  t[kFnSlexp] = Slexp;
  t[kFnSqexp] = Sqexp;
  t[kFnSlrec] = Slrec;
  t[kFnSqrec] = Sqrec;
  t[kFnNcpF] = NcpF;
  t[kFnNcpCM] = NcpCM;
  t[kFnNcpVUsin] = NcpVUsin;
  t[kFnNcpVUpow] = NcpVUpow;
  t[kFnCentropy] = Centropy;
}

}  // namespace qlink::mathnew_detail
