// Evaluations by rule of the smoothed, complementarity, several-argument, special and date
// functions: values, derivatives and texts at ordinary points and on both sides of each guard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mathlib/mathnew.h"
#include "tests/mathlib/rule_cases.h"

namespace qlink {
namespace {

using namespace mathtest;

// kE2 is the weight e^-2 of the smaller term when two arguments lie 2 apart after scaling; in
// LSEMaxSc(2; 0, 1) the scaled arguments are 0 and 2, giving the value 1 + log(1 + e^-2)/2, and in
// NcpCM(1, 2, 0.5) the gap (2 - 1)/0.5 is also 2.
const double kE2 = std::exp(-2.0);
// In LSEMax(0, 5) the larger argument is factored out, leaving e^-5 as the smaller term's relative
// weight, so the gradient is (e^-5, 1)/(1 + e^-5).
const double kE5 = std::exp(-5.0);
// The Hessian of LSEMax is w(1 - w) on the diagonal and -w(1 - w) off it, which here is
// e^-5/kS5^2.
const double kS5 = 1 + kE5;  // the sum of LSEMax(0, 5)
// For gap 2 with scale 2, as in LSEMaxSc(2; 0, 1), the scale multiplies w(1 - w), so the entries
// are ±2 e^-2/kS2^2; NcpCM with mu = 0.5 gets the same factor 2 from 1/mu.
const double kS2 = 1 + kE2;
// EDist(1e200, -1e200) must give sqrt(2)·1e200 even though each square, 1e400, is beyond the
// double range; NcpVUsin uses sqrt(2)/2 as sin and cos at -3pi/4.
const double kR2 = std::sqrt(2.0);
// slexp and sqexp with the default threshold 150 continue past it as a line or parabola built on
// e^150; sqexp at 152 is e^150·(1 + 2 + 2^2/2) = 5e^150, with slope 3e^150 and curvature e^150.
const double kExp150 = std::exp(150.0);
// psi(1) is minus this constant, so Gamma'(1) = LogGamma'(1) = -kGammaE and Gamma''(1) = kGammaE^2
// + pi^2/6.
const double kGammaE = 0.57721566490153286061;  // Euler's constant
// pi^2/6 is the trigamma value at 1, which is the LogGamma Hessian at 1 and the base of the kTri
// constants below.
const double kPi2 = kPi * kPi;

// clang-format off
const EvalCase kSmoothed[] = {
    {"sllog10 above s", kFnSllog10, {100}, 2, 2, {1 / (100 * kLn10), 0}, {{1, 1, -1 / (1e4 * kLn10)}}},
    {"sllog10 tangent at 0", kFnSllog10, {0}, 2, -150 - 1 / kLn10, {1e150 / kLn10}, {{1, 1, 0}}},
    {"sllog10 given s", kFnSllog10, {0.5, 1}, 2, -0.5 / kLn10, {1 / kLn10, 0}, {{1, 1, 0}}},
    {"sllog10 s at 1e-150", kFnSllog10, {1, 1e-150}, 0, 0},
    {"sllog10 s below 1e-150", kFnSllog10, {1, 1e-151}, 0, 0, {}, {}, 1, "sllog10: FUNC DOMAIN: smoothing parameter has to be >= 1e-150"},
    {"sllog10 just above the overflow", kFnSllog10, {-2e149}, 0, -2e299 / kLn10},
    {"sllog10 x too negative", kFnSllog10, {-3e149}, 0, -B, {}, {}, 0, "sllog10: FUNC OVERFLOW: x too negative"},
    {"sllog10 x too negative after the smoothing report", kFnSllog10, {-1e300, 1e-160}, 0, -B, {}, {}, 1, "sllog10: FUNC DOMAIN: smoothing parameter has to be >= 1e-150"},
    {"sqlog10 above s", kFnSqlog10, {1000, 1}, 1, 3, {1 / (1000 * kLn10)}},
    {"sqlog10 quadratic", kFnSqlog10, {0.5, 1}, 2, -0.625 / kLn10, {1.5 / kLn10, 0}, {{1, 1, -1 / kLn10}}},
    {"sqlog10 s below 1e-150", kFnSqlog10, {1, 0}, 0, 0, {}, {}, 1, "sqlog10: FUNC DOMAIN: smoothing parameter has to be >= 1e-150"},
    {"sqlog10 before the overflow", kFnSqlog10, {-6e149, 1}, 0, (-6e149 - 1.8e299) / kLn10},
    {"sqlog10 x too negative", kFnSqlog10, {-7e149, 1}, 1, -B, {B}, {}, 0, "sqlog10: FUNC OVERFLOW: x too negative"},
    {"slexp below s", kFnSlexp, {1}, 2, kE, {kE, 0}, {{1, 1, kE}}},
    {"slexp linear", kFnSlexp, {151}, 2, 2 * kExp150, {kExp150}, {{1, 1, 0}}},
    {"slexp given s", kFnSlexp, {3, 2}, 2, 2 * std::exp(2.0), {std::exp(2.0)}, {{1, 1, 0}}},
    {"slexp s at 150", kFnSlexp, {1, 150}, 0, kE},
    {"slexp s above 150", kFnSlexp, {1, 151}, 0, kE, {}, {}, 1, "slexp: FUNC DOMAIN: smoothing parameter has to be <= 150"},
    {"slexp before the overflow", kFnSlexp, {7e233}, 0, 7e233 * kExp150},
    {"slexp x too large", kFnSlexp, {1e234}, 1, B, {kExp150}, {}, 0, "slexp: FUNC OVERFLOW: x too large"},
    {"sqexp quadratic", kFnSqexp, {152}, 2, 5 * kExp150, {3 * kExp150}, {{1, 1, kExp150}}},
    {"sqexp s above 150", kFnSqexp, {1, 200}, 0, kE, {}, {}, 1, "sqexp: FUNC DOMAIN: smoothing parameter has to be <= 150"},
    {"sqexp before the overflow", kFnSqexp, {1.1e117}, 0, kExp150 * (1.1e117 * 1.1e117 / 2)},
    {"sqexp x too large", kFnSqexp, {1.3e117}, 0, B, {}, {}, 0, "sqexp: FUNC OVERFLOW: x too large"},
    {"sqexp small s before SQRTBIG", kFnSqexp, {1e149, 0}, 0, 5e297},
    {"sqexp small s beyond SQRTBIG", kFnSqexp, {3.2e149, 0}, 0, B, {}, {}, 0, "sqexp: FUNC OVERFLOW: x too large"},
    {"slrec above s", kFnSlrec, {2}, 2, 0.5, {-0.25}, {{1, 1, 0.25}}},
    {"slrec linear", kFnSlrec, {0, 1}, 2, 2, {-1, 0}, {{1, 1, 0}}},
    {"slrec default s", kFnSlrec, {0}, 1, 2e10, {-1e20}},
    {"slrec s below 1e-10", kFnSlrec, {2, 9e-11}, 0, 0.5, {}, {}, 1, "slrec: FUNC DOMAIN: smoothing parameter has to be >= 1e-10"},
    {"slrec before the overflow", kFnSlrec, {-5e278}, 0, 5e298},
    {"slrec x too negative", kFnSlrec, {-2e279}, 0, B, {}, {}, 0, "slrec: FUNC OVERFLOW: x too negative"},
    {"sqrec at s", kFnSqrec, {1, 1}, 2, 1, {-1}, {{1, 1, 2}}},
    {"sqrec quadratic", kFnSqrec, {0, 1}, 2, 3, {-3}, {{1, 1, 2}}},
    {"sqrec s below 1e-10", kFnSqrec, {2, -1}, 0, 0.5, {}, {}, 1, "sqrec: FUNC DOMAIN: smoothing parameter has to be >= 1e-10"},
    {"sqrec before the overflow", kFnSqrec, {-3e149, 1}, 0, 9e298},
    {"sqrec x too negative", kFnSqrec, {-4e149, 1}, 1, B, {-B}, {}, 0, "sqrec: FUNC OVERFLOW: x too negative"},
};

// Each row gives a label, the function, its arguments, the derivative level asked for (0 value, 1
// gradient, 2 Hessian), the expected value, gradient and Hessian entries as 1-based (row, column,
// value) triples, then the return code and report; the tables return 1 for FUNC errors, 2 for GRAD
// and 3 for HESS errors, while overflow reports come with 0. Centropy(2, 1) = 2 ln(2/1) = 2 ln 2,
// with gradient (1 + ln 2, -2) and Hessian (1/2, -1, 2).
const EvalCase kComplementarity[] = {
    // sqrt(x^2+y^2) - x - y with R = 5: g = (x/R - 1, y/R - 1), H = (y^2, -xy, x^2)/R^3.
    {"NcpF", kFnNcpF, {3, 4}, 2, -2, {-0.4, -0.2}, {{1, 1, 16.0 / 125}, {1, 2, -12.0 / 125}, {2, 2, 9.0 / 125}}},
    {"NcpF with mu", kFnNcpF, {0, 0, 2}, 2, 2, {-1, -1, 0}, {{1, 1, 0.5}, {1, 2, 0}, {2, 2, 0.5}, {1, 3, 0}, {3, 3, 0}}},
    {"NcpF negative mu", kFnNcpF, {1, 2, -1}, 0, 0, {}, {}, 1, "NcpF: FUNC DOMAIN: f(r,s,mu), mu < 0"},
    {"NcpF origin gradient", kFnNcpF, {0, 0}, 1, 0, {1, 1}, {}, 2, "NcpF: GRAD SINGULAR: f(r,s,mu), r=s=mu=0"},
    {"NcpF origin value only", kFnNcpF, {0, 0, 0}, 0, 0},
    {"NcpCM", kFnNcpCM, {1, 2, 0.5}, 2, 1 - 0.5 * std::log(1 + kE2), {1 / (1 + kE2), kE2 / (1 + kE2), 0}, {{1, 1, -2 * kE2 / (kS2 * kS2)}, {1, 2, 2 * kE2 / (kS2 * kS2)}, {2, 2, -2 * kE2 / (kS2 * kS2)}}},
    {"NcpCM mu 0", kFnNcpCM, {1, 2, 0}, 0, 0, {}, {}, 1, "NcpCM: FUNC DOMAIN: f(r,s,mu), m <= 0"},
    {"NcpCM far above", kFnNcpCM, {700, 0, 1}, 2, 0, {0, 1}, {{1, 1, 0}, {2, 2, 0}}},
    {"NcpCM far below", kFnNcpCM, {-700, 0, 1}, 1, -700, {1, 0}},
    {"NcpCM inside the threshold", kFnNcpCM, {-680, 0, 1}, 1, -680 - std::log1p(std::exp(-680.0)), {1 / (1 + std::exp(-680.0)), std::exp(-680.0) / (1 + std::exp(-680.0))}},
    {"NcpVUsin plain min", kFnNcpVUsin, {1, 3}, 1, 1, {1, 0}},
    {"NcpVUsin plain min second", kFnNcpVUsin, {3, 1, 0.5}, 1, 1, {0, 1, 0}},
    {"NcpVUsin tie", kFnNcpVUsin, {2, 2}, 1, 2, {0, 1}},
    // t = -3pi/4: sin t = cos t = -sqrt(2)/2.
    {"NcpVUsin smoothed", kFnNcpVUsin, {1, 1.5, 1}, 2, (1.5 + kR2 / kPi) / 2, {0.5 + kR2 / 4, 0.5 - kR2 / 4, 0}, {{1, 1, -kR2 * kPi / 8}, {1, 2, kR2 * kPi / 8}, {2, 2, -kR2 * kPi / 8}}},
    {"NcpVUsin negative mu", kFnNcpVUsin, {1, 3, -1}, 1, 1, {1, 0}, {}, 1, "NcpVUsin: FUNC DOMAIN: smoothing parameter has to be >= 0"},
    {"NcpVUpow smoothed", kFnNcpVUpow, {1, 1.5, 1}, 2, 0.97265625, {0.84375, 0.15625, 0}, {{1, 1, -0.5625}, {1, 2, 0.5625}, {2, 2, -0.5625}}},
    {"NcpVUpow band edge", kFnNcpVUpow, {2, 1, 1}, 1, 1, {0, 1}},
    {"NcpVUpow negative mu", kFnNcpVUpow, {1, 3, -0.1}, 0, 1, {}, {}, 1, "NcpVUpow: FUNC DOMAIN: smoothing parameter has to be >= 0"},
    {"Centropy", kFnCentropy, {2, 1}, 2, 2 * kLn2, {1 + kLn2, -2}, {{1, 1, 0.5}, {1, 2, -1}, {2, 2, 2}}},
    {"Centropy with d", kFnCentropy, {2, 1, 1}, 2, 2 * std::log(1.5), {2.0 / 3 + std::log(1.5), -1, 0}, {{1, 1, 4.0 / 9}, {1, 2, -0.5}, {2, 2, 0.5}, {1, 3, 0}, {3, 3, 0}}},
    {"Centropy x = 0", kFnCentropy, {0, 2}, 2, 0, {std::log(1e-20) - std::log(2 + 1e-20), 0}, {{1, 1, 2e20}, {1, 2, -0.5}, {2, 2, 0}}},
    {"Centropy y = 0", kFnCentropy, {1, 0}, 0, 0, {}, {}, 1, "Centropy: FUNC SINGULAR: f(x,y), y = 0"},
    {"Centropy y = 0 with d", kFnCentropy, {1, 0, 1}, 0, 0, {}, {}, 1, "Centropy: FUNC SINGULAR: f(x,y,d), y = 0"},
    {"Centropy y < 0", kFnCentropy, {1, -1}, 0, 0, {}, {}, 1, "Centropy: FUNC DOMAIN: f(x,y), y < 0"},
    {"Centropy x < 0", kFnCentropy, {-1, 1, 0}, 0, 0, {}, {}, 1, "Centropy: FUNC DOMAIN: f(x,y,d), x < 0"},
    {"Centropy d < 0", kFnCentropy, {1, 1, -1}, 0, 0, {}, {}, 1, "Centropy: FUNC DOMAIN: f(x,y,d), d < 0"},
    {"Centropy x + d = 0", kFnCentropy, {0, 2, 0}, 2, 0, {-B, 0}, {{1, 1, B}, {1, 2, -0.5}, {2, 2, 0}}, 2, "Centropy: GRAD SINGULAR: f(x,y,d), y = 0"},
    {"Centropy x + d = 0 value only", kFnCentropy, {0, 2, 0}, 0, 0},
    {"Centropy y nearly 0", kFnCentropy, {1e10, 1e-300, 0}, 2, 1e10 * (std::log(1e10) - std::log(1e-300)), {}, {{1, 2, -B}, {2, 2, B}}, 2, "Centropy: GRAD SINGULAR: f(x,y,d), y nearly 0"},
    {"Centropy Hessian y nearly 0", kFnCentropy, {200, 1e-150, 0}, 2, 200 * (std::log(200.0) - std::log(1e-150)), {}, {{1, 2, -1e150}, {2, 2, B}}, 3, "Centropy: HESS SINGULAR: f(x,y,d), y nearly 0"},
    {"Centropy x too large", kFnCentropy, {1e307, 1e-300, 0}, 0, B, {}, {}, 0, "Centropy: FUNC OVERFLOW: x too large"},
};

// Poly takes x and then the coefficients: Poly(2; 1, 3, 5) = 1 + 3·2 + 5·4 = 27, with slope 3 +
// 10·2 = 23 and curvature 10. In LSEMax(-1e308, 1e308) the weight of the smaller argument
// underflows to 0, so the result is 1e308 exactly and does not overflow.
const EvalCase kSeveral[] = {
    {"EDist", kFnEDist, {3, 4}, 2, 5, {0.6, 0.8}, {{1, 1, 16.0 / 125}, {1, 2, -12.0 / 125}, {2, 2, 9.0 / 125}}},
    {"EDist three", kFnEDist, {1, 2, 2}, 2, 3, {1.0 / 3, 2.0 / 3, 2.0 / 3}, {{3, 3, 5.0 / 27}, {1, 3, -2.0 / 27}, {2, 3, -4.0 / 27}}},
    {"EDist origin", kFnEDist, {0, 0}, 2, 0, {0, 0}, {{1, 1, 0}, {1, 2, 0}}},
    {"EDist below 1e-20", kFnEDist, {-1e-21}, 2, 1e-21, {0}, {{1, 1, 0}}},
    {"EDist at 1e-20", kFnEDist, {-1e-20}, 1, 1e-20, {-1}},
    {"EDist huge squares", kFnEDist, {1e200, -1e200}, 1, kR2 * 1e200, {1 / kR2, -1 / kR2}},
    {"Poly", kFnPoly, {2, 1, 3, 5}, 2, 27, {23, 0, 0, 0}, {{1, 1, 10}, {1, 2, 0}, {2, 2, 0}, {4, 4, 0}}},
    {"Poly alternating", kFnPoly, {-1, 1, 1, 1, 1}, 2, 0, {2}, {{1, 1, -4}}},
    {"LSEMax(0, 5)", kFnLSEMax, {0, 5}, 2, 5 + std::log(kS5), {kE5 / kS5, 1 / kS5}, {{1, 1, kE5 / (kS5 * kS5)}, {1, 2, -kE5 / (kS5 * kS5)}, {2, 2, kE5 / (kS5 * kS5)}}},
    {"LSEMax equal", kFnLSEMax, {1, 1, 1}, 2, 1 + std::log(3.0), {1.0 / 3, 1.0 / 3, 1.0 / 3}, {{1, 1, 2.0 / 9}, {3, 3, 2.0 / 9}, {1, 3, -1.0 / 9}, {2, 3, -1.0 / 9}}},
    {"LSEMax one argument", kFnLSEMax, {-4}, 2, -4, {1}, {{1, 1, 0}}},
    {"LSEMax far apart", kFnLSEMax, {-1e308, 1e308}, 2, 1e308, {0, 1}, {{1, 1, 0}, {1, 2, 0}, {2, 2, 0}}},
    {"LSEMin(0, 5)", kFnLSEMin, {0, 5}, 2, -std::log(kS5), {1 / kS5, kE5 / kS5}, {{1, 1, -kE5 / (kS5 * kS5)}, {1, 2, kE5 / (kS5 * kS5)}, {2, 2, -kE5 / (kS5 * kS5)}}},
    {"LSEMaxSc", kFnLSEMaxSc, {2, 0, 1}, 2, 1 + std::log(kS2) / 2, {0, kE2 / kS2, 1 / kS2}, {{1, 1, 0}, {1, 2, 0}, {2, 2, 2 * kE2 / (kS2 * kS2)}, {2, 3, -2 * kE2 / (kS2 * kS2)}, {3, 3, 2 * kE2 / (kS2 * kS2)}}},
    {"LSEMaxSc t = 0", kFnLSEMaxSc, {0, 1, 2}, 0, 0, {}, {}, 1, "LSEMaxSc: FUNC DOMAIN: LSEMaxSc(t,x): t <= 0"},
    {"LSEMinSc", kFnLSEMinSc, {2, 0, 1}, 2, -std::log(kS2) / 2, {0, 1 / kS2, kE2 / kS2}, {{2, 2, -2 * kE2 / (kS2 * kS2)}, {2, 3, 2 * kE2 / (kS2 * kS2)}, {3, 3, -2 * kE2 / (kS2 * kS2)}}},
    {"LSEMinSc t < 0", kFnLSEMinSc, {-1, 1, 2}, 0, 0, {}, {}, 1, "LSEMinSc: FUNC DOMAIN: LSEMinSc(t,x): t <= 0"},
};

// Digamma and trigamma at small integers: psi(n+1) = 1 + 1/2 + ... + 1/n - gamma,
// psi'(n+1) = pi^2/6 - (1 + 1/4 + ... + 1/n^2).
const double kTri2 = kPi2 / 6 - 1, kTri3 = kPi2 / 6 - 1.25, kTri5 = kPi2 / 6 - 205.0 / 144;

// Beta(2, 3) = Gamma(2)·Gamma(3)/Gamma(5) = 2/24 = 1/12, and its x-derivative is Beta·(psi(2) -
// psi(5)) = (1/12)·(1 - 25/12) = -13/144. The Fact rows put the integer tolerance between 9e-5 and
// 1.1e-4, and the negative limit between -0.9e-5 and -1e-5.
const EvalCase kSpecial[] = {
    {"Fact 0", kFnFact, {0}, 0, 1},
    {"Fact 20", kFnFact, {20}, 0, 2432902008176640000.0},
    {"Fact nearly integer", kFnFact, {3.00009}, 0, 6},
    {"Fact just not integer", kFnFact, {3.00011}, 0, 0, {}, {}, 1, "Fact: FUNC DOMAIN: n not integer"},
    {"Fact 3.5", kFnFact, {3.5}, 0, 0, {}, {}, 1, "Fact: FUNC DOMAIN: n not integer"},
    {"Fact slightly negative", kFnFact, {-0.9e-5}, 0, 1},
    {"Fact negative", kFnFact, {-1e-5}, 0, 0, {}, {}, 1, "Fact: FUNC DOMAIN: n < 0"},
    {"Fact 167", kFnFact, {167}, 0, B, {}, {}, 0, "Fact: FUNC OVERFLOW: n too large"},
    {"Fact 170", kFnFact, {170}, 0, B, {}, {}, 0, "Fact: FUNC OVERFLOW: n too large"},
    {"Gamma 1", kFnGamma, {1}, 2, 1, {-kGammaE}, {{1, 1, kGammaE * kGammaE + kPi2 / 6}}},
    {"Gamma 0", kFnGamma, {0}, 0, B, {}, {}, 1, "Gamma: FUNC SINGULAR: x nearly 0"},
    {"Gamma tiny", kFnGamma, {1e-300}, 0, B, {}, {}, 1, "Gamma: FUNC SINGULAR: x nearly 0"},
    {"Gamma tiny gradient", kFnGamma, {2e-299}, 2, 5e298, {-B}, {{1, 1, B}}, 2, "Gamma: GRAD SINGULAR: x nearly 0"},
    {"Gamma negative integer", kFnGamma, {-2}, 0, B, {}, {}, 1, "Gamma: FUNC SINGULAR: x < 0 is nearly integer"},
    {"Gamma negative half", kFnGamma, {-0.5}, 0, -2 * std::sqrt(kPi)},
    {"Gamma 167", kFnGamma, {167}, 0, std::exp(std::lgamma(167.0))},
    {"Gamma gradient above SQRTTINY", kFnGamma, {4e-150}, 1, 2.5e149, {-1 / (4e-150 * 4e-150)}},
    {"Gamma 168 overflows", kFnGamma, {168}, 1, B, {B}, {}, 0, "Gamma: FUNC OVERFLOW: positive argument too large"},
    {"Gamma 200", kFnGamma, {200}, 0, B, {}, {}, 0, "Gamma: FUNC OVERFLOW: positive argument too large"},
    {"Gamma far negative", kFnGamma, {-170.7}, 2, 0, {0}, {{1, 1, 0}}, 0, "Gamma: FUNC OVERFLOW: negative argument too large"},
    {"LogGamma 1", kFnLogGamma, {1}, 2, 0, {-kGammaE}, {{1, 1, kPi2 / 6}}},
    {"LogGamma 0", kFnLogGamma, {0}, 2, B, {-B}, {{1, 1, B}}, 1, "LogGamma: FUNC SINGULAR: x = 0"},
    {"LogGamma negative", kFnLogGamma, {-1.5}, 2, B, {-B}, {{1, 1, B}}, 1, "LogGamma: FUNC DOMAIN: x < 0"},
    {"LogGamma 1e200", kFnLogGamma, {1e200}, 0, std::lgamma(1e200)},
    {"LogGamma above 1e200", kFnLogGamma, {2e200}, 0, std::lgamma(2e200), {}, {}, 0, "LogGamma: FUNC OVERFLOW: x too large"},
    {"LogGamma Hessian near 0", kFnLogGamma, {1e-200}, 2, std::lgamma(1e-200), {}, {{1, 1, B}}, 3, "LogGamma: HESS SINGULAR: x nearly 0"},
    {"Beta", kFnBeta, {2, 3}, 2, 1.0 / 12, {-13.0 / 144, -7.0 / 144}, {{1, 1, 230.0 / 144 / 12}, {1, 2, (296.0 / 144 - kPi2 / 6) / 12}, {2, 2, 74.0 / 144 / 12}}},
    {"Beta negative argument", kFnBeta, {-0.5, 1.5}, 0, -kPi},
    {"Beta sum at a pole", kFnBeta, {-0.5, 0.5}, 1, 0, {-2 * kPi, -2 * kPi}},
    {"Beta x = y = 0", kFnBeta, {0, 0}, 0, B, {}, {}, 1, "Beta: FUNC SINGULAR: x = y = 0"},
    {"Beta x = 0", kFnBeta, {0, 1}, 0, B, {}, {}, 1, "Beta: FUNC SINGULAR: x nearly 0"},
    {"Beta y negative integer", kFnBeta, {1, -2}, 0, B, {}, {}, 1, "Beta: FUNC SINGULAR: y nearly 0"},
    {"LogBeta", kFnLogBeta, {2, 3}, 2, -std::log(12.0), {-13.0 / 12, -7.0 / 12}, {{1, 1, kTri2 - kTri5}, {1, 2, -kTri5}, {2, 2, kTri3 - kTri5}}},
    {"LogBeta x = y = 0", kFnLogBeta, {0, 0}, 0, B, {}, {}, 1, "LogBeta: FUNC SINGULAR: x = y = 0"},
    {"LogBeta y = 0", kFnLogBeta, {2, 0}, 0, B, {}, {}, 1, "LogBeta: FUNC SINGULAR: y nearly 0"},
    {"LogBeta Hessian near 0", kFnLogBeta, {1e-200, 1}, 2, -std::log(1e-200), {}, {{1, 1, B}}, 0, "LogBeta: HESS OVERFLOW: x or y nearly zero"},
    {"GammaReg a = 1", kFnGammaReg, {1, 1}, 0, 1 - 1 / kE},
    {"GammaReg x < 0", kFnGammaReg, {-1, 1}, 0, 0, {}, {}, 1, "GammaReg: FUNC DOMAIN: gammareg(x,a) expects x>=0,a>0"},
    {"GammaReg a = 0", kFnGammaReg, {1, 0}, 0, 0, {}, {}, 1, "GammaReg: FUNC DOMAIN: gammareg(x,a) expects x>=0,a>0"},
    {"GammaReg x = 0", kFnGammaReg, {0, 2}, 0, 0},
    {"GammaReg x = 0 gradient", kFnGammaReg, {0, 2}, 1, 0, {0, 0}, {}, 2, "GammaReg: GRAD DOMAIN: derivative of gammareg(x,a) expects x>0,a>0"},
    {"GammaReg x below 1e-10", kFnGammaReg, {9e-11, 2}, 2, 9e-11 * 9e-11 / 2 - 9e-11 * 9e-11 * 9e-11 / 3, {B, B}, {{1, 1, B}, {1, 2, B}, {2, 2, B}}},
    {"BetaReg", kFnBetaReg, {0.4, 2, 3}, 0, 0.5248},
    {"BetaReg x > 1", kFnBetaReg, {1.5, 1, 1}, 0, 0, {}, {}, 1, "BetaReg: FUNC DOMAIN: betareg(x,a,b) expects 0<=x<=1, a,b>0"},
    {"BetaReg b = 0", kFnBetaReg, {0.5, 1, 0}, 0, 0, {}, {}, 1, "BetaReg: FUNC DOMAIN: betareg(x,a,b) expects 0<=x<=1, a,b>0"},
    {"BetaReg x = 1", kFnBetaReg, {1, 2, 3}, 0, 1},
    {"BetaReg x = 0 gradient", kFnBetaReg, {0, 2, 3}, 1, 0, {0, 0, 0}, {}, 2, "BetaReg: GRAD DOMAIN: derivative of betareg(x,a,b) expects 0<x<1"},
    {"BetaReg value 0 gradient", kFnBetaReg, {1e-200, 5, 5}, 1, 0, {0, 0, 0}, {}, 2, "BetaReg: GRAD DOMAIN: betareg(x,a,b): bounds need to be tightened to prevent betareg=0 or betareg=1"},
    {"Binomial", kFnBinomial, {5, 2}, 2, 10, {4.5, 10.0 / 3}, {{1, 1, 1}}},
    {"Binomial half", kFnBinomial, {0.5, 2}, 0, -0.125},
    {"Binomial negative half", kFnBinomial, {-0.5, 3}, 0, -0.3125},
    {"Binomial past x", kFnBinomial, {2, 3}, 0, 0},
    // C(x, 3) = x(x-1)(x-2)/6 near x = 2; in y, 2/(Gamma(y+1) Gamma(3-y)) near y = 3.
    {"Binomial past x, derivatives", kFnBinomial, {2, 3}, 2, 0, {1.0 / 3, -1.0 / 3}, {{1, 1, 1}, {1, 2, -10.0 / 9}, {2, 2, 11.0 / 9}}},
    {"Binomial x at -1", kFnBinomial, {-1, 2}, 0, B, {}, {}, 1, "Binomial: FUNC SINGULAR: x near or below -1"},
    {"Binomial y at -1", kFnBinomial, {3, -1}, 0, 0, {}, {}, 1, "Binomial: FUNC SINGULAR: y near or below -1"},
    {"Binomial(1000, 100)", kFnBinomial, {1000, 100}, 0, std::exp(std::lgamma(1001.0) - std::lgamma(101.0) - std::lgamma(901.0))},
    {"Binomial overflow", kFnBinomial, {2000, 1000}, 0, B, {}, {}, 0, "Binomial: FUNC OVERFLOW: x too large"},
};

// jdate(2000, 3, 1) is 36585 and the added 0.5 is noon, so the date functions read 2000-03-01,
// ghour reads 12, and one day earlier is 29 February.
const double kNoonOfLeapDay = 36585.5;  // 1 March 2000, 12:00
// Seconds, minutes and hours are each folded into the next larger unit and then added to day
// serial 1 as a fraction of 24 hours, so ghour, gminute, gsecond and Gmillisec read back 13, 45,
// 30 and 250.
const double kTime = 1 + ((30.25 / 60 + 45) / 60 + 13) / 24;  // 1 January 1900, 13:45:30.250

// Day 1 is 1 January 1900, so 2000-01-01 is 36525, and months outside 1..12 roll into neighbouring
// years: month 14 of 2000 is 1 February 2001, 36525 + 366 + 31 = 36922; month 0 is 1 December
// 1999, 36525 - 31 = 36494; day 32 of January is 1 February, 36556.
const EvalCase kCalendar[] = {
    {"jdate first day", kFnJdate, {1900, 1, 1}, 2, 1, {0, 0, 0}, {{1, 1, 0}, {1, 3, 0}, {3, 3, 0}}},
    {"jdate day 0", kFnJdate, {1899, 12, 31}, 0, 0},
    {"jdate after a leap day", kFnJdate, {2000, 3, 1}, 0, 36585},
    {"jdate month 14", kFnJdate, {2000, 14, 1}, 0, 36922},
    {"jdate month 0", kFnJdate, {2000, 0, 1}, 0, 36494},
    {"jdate month -11", kFnJdate, {2000, -11, 1}, 0, 36160},
    {"jdate day past the month", kFnJdate, {2000, 1, 32}, 0, 36556},
    {"jdate first date", kFnJdate, {1, 1, 1}, 0, -693594},
    {"jdate last date", kFnJdate, {9999, 12, 31}, 0, 2958464},
    {"jdate past the last date", kFnJdate, {9999, 12, 32}, 0, 0, {}, {}, 1, "jdate: FUNC DOMAIN: final date out of range -693594..2958464"},
    {"jdate before the first date", kFnJdate, {1, 1, 0}, 0, 0, {}, {}, 1, "jdate: FUNC DOMAIN: final date out of range -693594..2958464"},
    {"jdate year 0", kFnJdate, {0, 1, 1}, 0, 0, {}, {}, 1, "jdate: FUNC DOMAIN: year out of range 1..9999"},
    {"jdate year 10000", kFnJdate, {10000, 1, 1}, 0, 0, {}, {}, 1, "jdate: FUNC DOMAIN: year out of range 1..9999"},
    {"jdate window low", kFnJdate, {-1001, 1, 1}, 0, 0, {}, {}, 1, "jdate: FUNC DOMAIN: arguments out of range"},
    {"jdate window high", kFnJdate, {15000, 1, 1}, 0, 0, {}, {}, 1, "jdate: FUNC DOMAIN: arguments out of range"},
    {"jtime noon", kFnJtime, {12, 0, 0}, 2, 0.5, {0, 0, 0}, {{2, 3, 0}, {3, 3, 0}}},
    {"jtime", kFnJtime, {6, 30, 36}, 0, 0.27125},
    {"gyear", kFnGyear, {kNoonOfLeapDay}, 0, 2000},
    {"gmonth", kFnGmonth, {kNoonOfLeapDay}, 0, 3},
    {"gday", kFnGday, {kNoonOfLeapDay}, 0, 1},
    {"gday of the leap day", kFnGday, {kNoonOfLeapDay - 1}, 0, 29},
    {"gleap 2000", kFnGleap, {kNoonOfLeapDay}, 0, 1},
    {"gleap 1900", kFnGleap, {1}, 0, 0},
    {"ghour", kFnGhour, {kNoonOfLeapDay}, 0, 12},
    {"ghour of a time", kFnGhour, {kTime}, 0, 13},
    {"gminute", kFnGminute, {kTime}, 0, 45},
    {"gsecond", kFnGsecond, {kTime}, 0, 30},
    {"Gmillisec", kFnGmillisec, {kTime}, 0, 250},
    {"gday before day 0", kFnGday, {-0.25}, 0, 30},
    {"ghour before day 0", kFnGhour, {-0.25}, 0, 18},
    {"gyear first date", kFnGyear, {-693594}, 0, 1},
    {"gyear before the first date", kFnGyear, {-693595}, 0, 0, {}, {}, 1, "gyear: FUNC DOMAIN: argument out of range -693594..2958464"},
    {"gmonth last date", kFnGmonth, {2958464}, 0, 12},
    {"gmonth just after the last date", kFnGmonth, {2958464.5}, 0, 0, {}, {}, 1, "gmonth: FUNC DOMAIN: argument out of range -693594..2958464"},
    {"gmonth after the last date", kFnGmonth, {2958465}, 0, 0, {}, {}, 1, "gmonth: FUNC DOMAIN: argument out of range -693594..2958464"},
    {"Gmillisec out of range", kFnGmillisec, {-1e6}, 0, 0, {}, {}, 1, "Gmillisec: FUNC DOMAIN: argument out of range -693594..2958464"},
    {"gdow day 0", kFnGdow, {0}, 0, 0},
    {"gdow Monday", kFnGdow, {1.75}, 0, 1},
    {"gdow Sunday", kFnGdow, {7}, 0, 7},
    {"gdow leap day 2000 Tuesday", kFnGdow, {kNoonOfLeapDay - 1}, 0, 2},
    {"gdow out of range", kFnGdow, {3e6}, 0, 0, {}, {}, 1, "gdow: FUNC DOMAIN: argument out of range -693594..2958464"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Smoothed, Rules, ::testing::ValuesIn(kSmoothed), CaseLabel());
// Each table becomes its own parameterized suite of the shared Rules test, and CaseLabel turns the
// row labels into test names.
INSTANTIATE_TEST_SUITE_P(Complementarity, Rules, ::testing::ValuesIn(kComplementarity),
                         CaseLabel());
INSTANTIATE_TEST_SUITE_P(SeveralArguments, Rules, ::testing::ValuesIn(kSeveral), CaseLabel());
INSTANTIATE_TEST_SUITE_P(Special, Rules, ::testing::ValuesIn(kSpecial), CaseLabel());
INSTANTIATE_TEST_SUITE_P(Calendar, Rules, ::testing::ValuesIn(kCalendar), CaseLabel());

// ForceError counts its calls in the context and, at the chosen count, replaces the value or
// a derivative and reports the chosen error.
TEST_F(MathFixture, ForceErrorTriggersAfterTCalls) {
  // With these arguments the value 3 is passed through and 99 is the replacement; because the
  // trigger count is 2, this first call only raises the context's count to 1.
  EXPECT_EQ(Eval(kFnForceError, {3, 0, 2, 99, 1, 1}, 1), 0);
  EXPECT_EQ(ctx.value(), 3);
  // The value is the first argument passed through unchanged, so its derivative with respect to
  // that argument is 1.
  EXPECT_EQ(ctx.gradient(1), 1);
  EXPECT_EQ(ctx.force_error_count, 1u);
  // The second call reaches the count of 2, so the error fires, and the return code 1 comes with
  // the FUNC DOMAIN report.
  EXPECT_EQ(Eval(kFnForceError, {3, 0, 2, 99, 1, 1}, 1), 1);
  EXPECT_EQ(ctx.value(), 99);
  // Firing resets the count to 0, so a further call would start a new cycle.
  EXPECT_EQ(ctx.force_error_count, 0u);
  // ASSERT stops the test here so reports[0] is never read from an empty list.
  ASSERT_EQ(rec.reports.size(), 1u);
  EXPECT_EQ(rec.reports[0].message, "ForceError: FUNC DOMAIN: error triggered and count reset");

  // A gradient error: only when the gradient is asked for; the count runs on meanwhile.
  rec.reports.clear();
  // The count reaches the trigger value 1 here, but a gradient error cannot fire at derivative
  // level 0, so the call succeeds.
  EXPECT_EQ(Eval(kFnForceError, {3, 1, 1, -5, 2, 2}, 0), 0);
  EXPECT_EQ(ctx.force_error_count, 1u);
  // At Hessian level the pending gradient error fires, returning 2 with a GRAD SINGULAR report.
  EXPECT_EQ(Eval(kFnForceError, {3, 1, 1, -5, 2, 2}, 2), 2);
  // Only the gradient is replaced; the value still passes through as 3.
  EXPECT_EQ(ctx.value(), 3);
  EXPECT_EQ(ctx.gradient(1), -5);
  // The passed-through value is linear in its argument, so the Hessian entry stays 0.
  EXPECT_EQ(ctx.hessian(1, 1), 0);
  EXPECT_EQ(ctx.force_error_count, 0u);
  EXPECT_EQ(rec.reports.back().message,
            "ForceError: GRAD SINGULAR: error triggered and count reset");

  // A Hessian entry, reported as an overflow, which the default answer forgives.
  EXPECT_EQ(Eval(kFnForceError, {3, 2, 0, 7, 3, 3}, 2), 0);
  // A trigger count of 0 fires on the first call after the reset, and the replacement 7 lands in
  // the Hessian entry even though the call returns 0.
  EXPECT_EQ(ctx.hessian(1, 1), 7);
  // The overflow is still reported despite the 0 return, so callers must read the report list to
  // see it.
  EXPECT_EQ(rec.reports.back().message,
            "ForceError: HESS OVERFLOW: error triggered and count reset");
}

// Each argument vector breaks one range check, must return 1, and must leave exactly one report
// naming that argument and its allowed range.
TEST_F(MathFixture, ForceErrorArgumentRanges) {
  // The expected message doubles as the failure label, so a failing row can be identified.
  struct Bad {
    std::vector<double> args;
    const char* message;
  };
  // The rows probe arg2 from both sides of [0..2], arg5 above 4 with a fractional 4.5, and arg6
  // below 0.
  const Bad cases[] = {
      {{1, 3, 1, 0, 1, 1}, "ForceError: FUNC DOMAIN: arg2 <> [0..2]"},
      {{1, -0.1, 1, 0, 1, 1}, "ForceError: FUNC DOMAIN: arg2 <> [0..2]"},
      {{1, 0, 1, 0, 4.5, 1}, "ForceError: FUNC DOMAIN: arg5 <> [0..4]"},
      {{1, 0, 1, 0, 1, -1}, "ForceError: FUNC DOMAIN: arg6 <> [0..3]"},
  };
  // Reports are cleared for each row so that the size check counts only that row's own report.
  for (const Bad& b : cases) {
    rec.reports.clear();
    EXPECT_EQ(Eval(kFnForceError, b.args), 1) << b.message;
    // ASSERT ends the test before reports[0] is read when a row produced no report.
    ASSERT_EQ(rec.reports.size(), 1u) << b.message;
    EXPECT_EQ(rec.reports[0].message, b.message);
  }
  // The count equals the number of calls made in this test, so it is raised even on calls that the
  // range checks then reject.
  EXPECT_EQ(ctx.force_error_count, 4u);  // every call counts
  // Limits themselves are accepted.
  rec.reports.clear();
  // The upper limits 2, 4 and 3 are each used once; the trigger count of 100 is too high to fire
  // during the test, so no forced report can appear.
  Eval(kFnForceError, {1, 2, 100, 0, 4, 3});
  // The lower limit 0 is used for all three checked arguments at once.
  Eval(kFnForceError, {1, 0, 100, 0, 0, 0});
  // An empty list shows that both limit vectors passed every range check and no forced error
  // fired.
  EXPECT_TRUE(rec.reports.empty());
}

}  // namespace
}  // namespace qlink
