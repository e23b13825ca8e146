// Special functions against independently published values, and the parameter derivatives of
// GammaReg and BetaReg against closed forms and high-order difference quotients.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "mathlib/mathnew.h"
#include "tests/mathlib/recording.h"

namespace qlink {
namespace {

// Published values, to 20 significant digits, from
//   [AS]   M. Abramowitz, I. A. Stegun, Handbook of Mathematical Functions (1964):
//          Table 5.1 (E1), Table 6.1 (Gamma on [1, 2]), 6.1.8-6.1.10 (Gamma(1/2), Gamma(1/3),
//          Gamma(1/4) and their complements), 6.3.2-6.3.3 (psi(1), psi(1/2)),
//          Table 7.1 (erf), Table 26.1 (the normal distribution function);
//   [DLMF] NIST Digital Library of Mathematical Functions, 5.4(ii) (Gamma at rational points),
//          5.15.2 (trigamma at 1 and 1/2), 8.4.1-8.4.6 (P(1/2, x) = erf(sqrt x),
//          P(1, x) = 1 - e^-x), 8.17.5 (I_x(m, n) as a binomial sum), 8.17.4 (symmetry).
constexpr double kSqrtPi = 1.7724538509055160273;              // Gamma(1/2)
constexpr double kGammaThird = 2.6789385347077476337;          // Gamma(1/3)
constexpr double kGammaTwoThirds = 1.3541179394264004169;      // Gamma(2/3)
constexpr double kGammaQuarter = 3.6256099082219083119;        // Gamma(1/4)
constexpr double kGammaThreeQuarters = 1.2254167024651776451;  // Gamma(3/4)
constexpr double kGamma11 = 0.95135076986687318364;            // Gamma(1.1), [AS] Table 6.1
constexpr double kEuler = 0.57721566490153286061;              // -psi(1)
constexpr double kPsiHalf = -1.9635100260214234794;            // psi(1/2)
constexpr double kTrigammaOne = 1.6449340668482264365;         // pi^2/6
constexpr double kTrigammaHalf = 4.9348022005446793094;        // pi^2/2
constexpr double kErf1 = 0.84270079294971486934;               // erf(1)
constexpr double kErfHalf = 0.52049987781304653768;            // erf(1/2)
constexpr double kE1One = 0.21938393439552027368;              // E1(1)
constexpr double kPhi1 = 0.84134474606854293;                  // Phi(1), [AS] Table 26.1
constexpr double kPi = 3.1415926535897932385;
constexpr double kInvE = 0.36787944117144232160;  // e^-1

struct Reference {
  const char* label;
  int n;
  std::vector<double> args;
  int entry;  // 0 the value, 1 the first gradient entry, 11 the Hessian entry (1, 1)
  double expected;
};

void PrintTo(const Reference& r, std::ostream* os) { *os << r.label; }

class PublishedValues : public MathFixture, public ::testing::WithParamInterface<Reference> {};

TEST_P(PublishedValues, AgreeTo1e13) {
  const Reference& r = GetParam();
  ASSERT_EQ(Eval(r.n, r.args, 2), 0) << ctx.message;
  const double actual = r.entry == 0    ? ctx.value()
                        : r.entry == 11 ? ctx.hessian(1, 1)
                                        : ctx.gradient(r.entry);
  EXPECT_NEAR(actual, r.expected, 1e-13 * std::fabs(r.expected));
}

// clang-format off
const Reference kReferences[] = {
    {"Gamma_half", kFnGamma, {0.5}, 0, kSqrtPi},
    {"Gamma_third", kFnGamma, {1.0 / 3}, 0, kGammaThird},
    {"Gamma_two_thirds", kFnGamma, {2.0 / 3}, 0, kGammaTwoThirds},
    {"Gamma_quarter", kFnGamma, {0.25}, 0, kGammaQuarter},
    {"Gamma_three_quarters", kFnGamma, {0.75}, 0, kGammaThreeQuarters},
    {"Gamma_1_1", kFnGamma, {1.1}, 0, kGamma11},
    {"Gamma_0_1", kFnGamma, {0.1}, 0, kGamma11 / 0.1},
    {"Gamma_1_5", kFnGamma, {1.5}, 0, kSqrtPi / 2},
    {"Gamma_minus_half", kFnGamma, {-0.5}, 0, -2 * kSqrtPi},
    {"Gamma_slope_at_1", kFnGamma, {1}, 1, -kEuler},
    {"Gamma_curvature_at_1", kFnGamma, {1}, 11, kEuler * kEuler + kTrigammaOne},
    {"LogGamma_half", kFnLogGamma, {0.5}, 0, std::log(kSqrtPi)},
    {"LogGamma_quarter", kFnLogGamma, {0.25}, 0, std::log(kGammaQuarter)},
    {"LogGamma_slope_at_half", kFnLogGamma, {0.5}, 1, kPsiHalf},
    {"LogGamma_curvature_at_half", kFnLogGamma, {0.5}, 11, kTrigammaHalf},
    {"LogGamma_curvature_at_1", kFnLogGamma, {1}, 11, kTrigammaOne},
    {"Beta_halves", kFnBeta, {0.5, 0.5}, 0, kPi},
    {"Beta_thirds", kFnBeta, {1.0 / 3, 2.0 / 3}, 0, kGammaThird * kGammaTwoThirds},
    {"Beta_quarters", kFnBeta, {0.25, 0.75}, 0, kGammaQuarter * kGammaThreeQuarters},
    {"LogBeta_halves", kFnLogBeta, {0.5, 0.5}, 0, std::log(kPi)},
    {"GammaReg_erf_1", kFnGammaReg, {1, 0.5}, 0, kErf1},
    {"GammaReg_erf_half", kFnGammaReg, {0.25, 0.5}, 0, kErfHalf},
    {"GammaReg_exponential", kFnGammaReg, {1, 1}, 0, 1 - kInvE},
    {"GammaReg_density", kFnGammaReg, {1, 1}, 1, kInvE},
    {"BetaReg_binomial_sum", kFnBetaReg, {0.4, 2, 3}, 0, 0.5248},
    {"BetaReg_symmetric", kFnBetaReg, {0.5, 3.7, 3.7}, 0, 0.5},
    {"BetaReg_density", kFnBetaReg, {0.4, 2, 3}, 1, 12 * 0.4 * 0.36},
    {"Binomial_half_choose_two", kFnBinomial, {0.5, 2}, 0, -0.125},
    {"errorf_1", kFnErrorf, {1}, 0, kPhi1},
};
// clang-format on

std::string ReferenceName(const ::testing::TestParamInfo<Reference>& info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Literature, PublishedValues, ::testing::ValuesIn(kReferences),
                         ReferenceName);

TEST_F(MathFixture, FactorialsAreExactProducts) {
  double product = 1;
  for (int k = 1; k <= 166; ++k) {
    product *= k;  // exact up to 22!, then within an ulp per step
    ASSERT_EQ(Eval(kFnFact, {static_cast<double>(k)}), 0);
    EXPECT_NEAR(ctx.value(), product, 1e-13 * product) << k;
  }
  Eval(kFnFact, {22});
  EXPECT_EQ(ctx.value(), 1124000727777607680000.0);
}

// ---------------------------------------------------------------------------------------------
// Parameter derivatives of the regularized incomplete functions.

// Closed forms: at a = 1, dP/da = -e^-x ln x - E1(x) - gamma e^-x; I_x(a, 1) = x^a and
// I_x(1, b) = 1 - (1-x)^b give the a- and b-derivatives of first and second order.
TEST_F(MathFixture, IncompleteParameterDerivativesMatchClosedForms) {
  ASSERT_EQ(Eval(kFnGammaReg, {1, 1}, 1), 0);
  EXPECT_NEAR(ctx.gradient(2), -kE1One - kEuler * kInvE, 1e-12);

  struct Case {
    double x, a, b;
  };
  // P below and above 1/2, so that both the lower and the reflected integral are used.
  for (const Case& k : {Case{0.3, 2.5, 1}, Case{0.8, 2.5, 1}}) {
    ASSERT_EQ(Eval(kFnBetaReg, {k.x, k.a, k.b}, 2), 0) << ctx.message;
    const double v = std::pow(k.x, k.a), l = std::log(k.x);
    EXPECT_NEAR(ctx.value(), v, 1e-15);
    EXPECT_NEAR(ctx.gradient(2), v * l, 1e-12 * std::fabs(v * l)) << k.x;
    EXPECT_NEAR(ctx.hessian(2, 2), v * l * l, 1e-11 * v * l * l) << k.x;
    EXPECT_NEAR(ctx.hessian(1, 2), k.a * std::pow(k.x, k.a - 1) * l + v / k.x, 1e-12) << k.x;
  }
  for (const Case& k : {Case{0.1, 1, 2.5}, Case{0.3, 1, 2.5}}) {
    ASSERT_EQ(Eval(kFnBetaReg, {k.x, k.a, k.b}, 2), 0) << ctx.message;
    const double w = std::pow(1 - k.x, k.b), l = std::log1p(-k.x);
    EXPECT_NEAR(ctx.value(), 1 - w, 1e-15);
    EXPECT_NEAR(ctx.gradient(3), -w * l, 1e-12 * std::fabs(w * l)) << k.x;
    EXPECT_NEAR(ctx.hessian(3, 3), -w * l * l, 1e-11 * w * l * l) << k.x;
  }
}

// Fourth-order central difference quotient of the value in argument k.
double ValueDerivative(mathnew_context& ctx, int n, std::vector<double> args, int k) {
  const double x = args[static_cast<std::size_t>(k - 1)];
  const double h = 1e-4 * std::max(1.0, std::fabs(x));
  double f[4];
  const double offsets[4] = {-2, -1, 1, 2};
  for (int i = 0; i < 4; ++i) {
    args[static_cast<std::size_t>(k - 1)] = x + offsets[i] * h;
    ctx.mode = 0;
    ctx.num_args = static_cast<int>(args.size());
    function_eval(ctx, n, args.data());
    f[i] = ctx.value();
  }
  return (f[0] - 8 * f[1] + 8 * f[2] - f[3]) / (12 * h);
}

struct Incomplete {
  int n;
  std::vector<double> args;
};

void PrintTo(const Incomplete& c, std::ostream* os) {
  *os << function_name(c.n);
  for (double a : c.args) *os << " " << a;
}

class ParameterDerivatives : public ::testing::TestWithParam<Incomplete> {};

// Against difference quotients of the values, which the special-function library computes to
// full precision: the quadrature of the parameter derivatives keeps 1e-9 relative.
TEST_P(ParameterDerivatives, AgreeWithDifferencesOfValues) {
  const Incomplete& c = GetParam();
  mathnew_context ctx;
  mathnew_init(ctx);
  ctx.mode = 1;
  ctx.num_args = static_cast<int>(c.args.size());
  ASSERT_EQ(function_eval(ctx, c.n, c.args.data()), 0) << ctx.message;
  std::vector<double> analytic;
  for (int k = 1; k <= ctx.num_args; ++k) analytic.push_back(ctx.gradient(k));
  for (int k = 2; k <= ctx.num_args; ++k) {
    const double d = ValueDerivative(ctx, c.n, c.args, k);
    EXPECT_NEAR(analytic[static_cast<std::size_t>(k - 1)], d, 1e-9 * std::fabs(d) + 1e-14)
        << "parameter " << k;
  }
}

std::string IncompleteName(const ::testing::TestParamInfo<Incomplete>& info) {
  std::string name(function_name(info.param.n));
  name += "_";
  name += std::to_string(info.index);
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Points, ParameterDerivatives,
    ::testing::Values(Incomplete{kFnGammaReg, {0.5, 3}}, Incomplete{kFnGammaReg, {5, 3}},
                      Incomplete{kFnGammaReg, {0.01, 0.3}}, Incomplete{kFnGammaReg, {40, 30}},
                      Incomplete{kFnGammaReg, {2, 0.05}}, Incomplete{kFnGammaReg, {120, 100}},
                      Incomplete{kFnBetaReg, {0.3, 1.5, 2.5}},
                      Incomplete{kFnBetaReg, {0.9, 4, 0.7}}, Incomplete{kFnBetaReg, {0.02, 0.3, 9}},
                      Incomplete{kFnBetaReg, {0.6, 40, 25}},
                      Incomplete{kFnBetaReg, {0.5, 200, 300}}),
    IncompleteName);

}  // namespace
}  // namespace qlink
