// Random numbers (uniform, normal, UniformInt, RandLinear, RandTriangle, RandBinomial) drawn
// from the context's generator, and the test aid ForceError.
#include <boost/math/distributions/binomial.hpp>
#include <cmath>
#include <cstdint>

#include "mathlib/mathnew_rules.h"

namespace qlink::mathnew_detail {

namespace {

// U in [0, 1) from the top 53 bits of one draw: the same numbers on every platform.
double Uniform01(Call& c) {
  return static_cast<double>(c.context().random_engine() >> 11) * 0x1.0p-53;
}

// A standard normal deviate by Marsaglia's polar method (the second deviate is dropped, so
// that every draw depends on the generator alone).
double StandardNormal(Call& c) {
  while (true) {
    const double u = 2 * Uniform01(c) - 1, v = 2 * Uniform01(c) - 1;
    const double s = u * u + v * v;
    if (s > 0 && s < 1) return u * std::sqrt(-2 * std::log(s) / s);
  }
}

// Entries of the third and later arguments: the random functions have no variable argument.
void ClearRest(Call& c) {
  if (c.num_args() > 2) c.clear_from(3);
}

void UniformRule(Call& c) {
  const double lo = c.x(1), hi = c.x(2);
  if (hi < lo) {
    c.error(kMathFunc, kMathDomain, "lo > hi");
    return;
  }
  c.value(c.guarded(kMathFunc, lo + Uniform01(c) * (hi - lo), "overflow"));
}

void Normal(Call& c) {
  const double m = c.x(1), s = c.x(2);
  if (s < 0) {
    c.error(kMathFunc, kMathDomain, "std dev negative");
    return;
  }
  c.value(c.guarded(kMathFunc, m + s * StandardNormal(c), "overflow"));
}

bool NearInteger(double x, double tolerance) {
  return std::fabs(x - round_half_away(x)) <= tolerance;
}

void UniformInt(Call& c) {
  const double lo = c.x(1), hi = c.x(2);
  if (hi < lo) {
    c.error(kMathFunc, kMathDomain, "lo > hi");
    return;
  }
  if (!NearInteger(hi, 1e-5)) {
    c.error(kMathFunc, kMathDomain, "hi not integer");
    return;
  }
  if (!NearInteger(lo, 1e-5)) {
    c.error(kMathFunc, kMathDomain, "lo not integer");
    return;
  }
  if (lo == hi) {
    c.value(lo);
    return;
  }
  const double l = round_half_away(lo), h = round_half_away(hi);
  const double v = round_half_away(Uniform01(c) * (1 + h - l) - 0.5 + l);
  // A draw of exactly 0 rounds half away from zero below lo when lo is not positive.
  c.value(c.guarded(kMathFunc, std::fmax(l, std::fmin(h, v)), "overflow"));
}

void RandLinear(Call& c) {
  ClearRest(c);
  const double low = c.x(1), slope = c.x(2), high = c.x(3);
  if (high < low) {
    c.error(kMathFunc, kMathDomain, "low > high");
    return;
  }
  const double width = high - low;
  if (width < 1e-6) {
    c.value(low);
    return;
  }
  if (std::fabs(slope) < 1e-6) {
    c.value(c.guarded(kMathFunc, low + Uniform01(c) * width, "overflow"));
    return;
  }
  // Density a + slope*(t - low) on [low, high] with a = 1/width - slope*width/2, so that it
  // integrates to 1; it stays non-negative at both ends while |slope| <= 2/width^2. (Taking
  // a = 1/width - slope/2 and the bound 2/width, as for width 1, gives no density for other
  // widths: draws came from a wrong distribution or failed at random.)
  if (std::fabs(slope) > 2 / (width * width)) {
    c.error(kMathFunc, kMathDomain, "abs(slope) > 2/(high-low)^2");
    return;
  }
  // The distribution function a*s + slope*s^2/2 of s = t - low, inverted at U.
  const double a = 1 / width - slope * width / 2;
  const double q = a * a + 2 * slope * Uniform01(c);
  if (q < 1e-10) {
    c.error(kMathFunc, kMathDomain, "sqrt with negative argument");
    return;
  }
  c.value(c.guarded(kMathFunc, low + (std::sqrt(q) - a) / slope, "overflow"));
}

void RandTriangle(Call& c) {
  ClearRest(c);
  const double low = c.x(1), mid = c.x(2), high = c.x(3);
  if (high < low) {
    c.error(kMathFunc, kMathDomain, "low > high");
    return;
  }
  if (mid < low) {
    c.error(kMathFunc, kMathDomain, "median < low");
    return;
  }
  if (mid > high) {
    c.error(kMathFunc, kMathDomain, "median > high");
    return;
  }
  const double width = high - low;
  if (width < 1e-6) {
    c.value(low);
    return;
  }
  const double u = Uniform01(c);
  const double left = mid - low, right = high - mid;
  const double v = u * width < left ? low + std::sqrt(u * width * left)
                                    : high - std::sqrt((1 - u) * width * right);
  c.value(c.guarded(kMathFunc, v, "overflow"));
}

using BinomialDistribution = boost::math::binomial_distribution<
    double, boost::math::policies::policy<
                boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>>;

void RandBinomial(Call& c) {
  const double n = c.x(1), p = c.x(2);
  if (!(p >= 0 && p <= 1)) {
    c.error(kMathFunc, kMathDomain, "not 0 < p < 1");
    return;
  }
  if (n >= 2147483647) {
    c.error(kMathFunc, kMathDomain, "n is too large");
    return;
  }
  if (n < 1) {
    c.error(kMathFunc, kMathDomain, "n < 1");
    return;
  }
  if (!NearInteger(n, 1e-4)) {
    c.error(kMathFunc, kMathDomain, "n not integer");
    return;
  }
  const double trials = round_half_away(n);
  if (p < 1e-4) return;
  if (p > 0.9999) {
    c.value(trials);
    return;
  }
  // Inversion: start at the mode with its distribution value F(mode) and step down while U
  // lies below F(k-1), or up while U is not below F(k); the probabilities of neighbouring
  // counts follow from one another by the ratio (n-k+1)/k * p/(1-p).
  const BinomialDistribution dist(trials, p);
  const double u = Uniform01(c);
  const double ratio = p / (1 - p);
  double k = std::floor((trials + 1) * p);
  if (k > trials) k = trials;
  double f = boost::math::pdf(dist, k);
  double cdf = boost::math::cdf(dist, k);
  bool found = true;
  if (u < cdf) {
    // Down: F(k-1) = F(k) - f(k); a probability that underflowed ends the walk.
    while (k > 0 && f > 0 && u < cdf - f) {
      cdf -= f;
      f = f * k / ((trials - k + 1) * ratio);
      k -= 1;
    }
  } else {
    // Up: the walk fails when the probabilities vanish, or the counts end, before F(k)
    // passes U.
    while (u >= cdf && k < trials) {
      f = f * (trials - k) / (k + 1) * ratio;
      if (!(f > 0)) break;
      k += 1;
      cdf += f;
    }
    found = u < cdf;
  }
  if (!found || !std::isfinite(cdf)) {
    c.value(525);
    c.error(kMathFunc, kMathDomain, "did not converge");
    return;
  }
  c.value(k);
}

// ForceError(x, d, t, v, e, r): x with derivative 1; after round(t) calls the value (d = 0),
// the first derivative (d = 1) or the second (d = 2) is replaced by v and the error
// (round(e), round(r)) is reported.
void ForceError(Call& c) {
  c.clear_from(3);
  const double x = c.x(1), d = c.x(2), t = c.x(3), v = c.x(4), e = c.x(5), r = c.x(6);
  c.value(x);
  c.grad(1, 1.0);
  ++c.context().force_error_count;
  if (!(d >= 0 && d <= 2)) {
    c.error(kMathFunc, kMathDomain, "arg2 <> [0..2]");
    return;
  }
  if (!(e >= 0 && e <= 4)) {
    c.error(kMathFunc, kMathDomain, "arg5 <> [0..4]");
    return;
  }
  if (!(r >= 0 && r <= 3)) {
    c.error(kMathFunc, kMathDomain, "arg6 <> [0..3]");
    return;
  }
  const int level = static_cast<int>(round_half_away(d));
  if (level > c.mode() || static_cast<double>(c.context().force_error_count) < round_half_away(t))
    return;
  c.context().force_error_count = 0;
  if (level == 0)
    c.value(v);
  else if (level == 1)
    c.grad(1, v);
  else
    c.hess(1, 1, v);
  c.error(static_cast<int>(round_half_away(e)), static_cast<int>(round_half_away(r)),
          "error triggered and count reset");
}

}  // namespace

void add_random_rules(RuleTable& t) {
  t[kFnUniform] = UniformRule;
  t[kFnNormal] = Normal;
  t[kFnUniformInt] = UniformInt;
  t[kFnRandLinear] = RandLinear;
  t[kFnRandTriangle] = RandTriangle;
  t[kFnRandBinomial] = RandBinomial;
  t[kFnForceError] = ForceError;
}

}  // namespace qlink::mathnew_detail
