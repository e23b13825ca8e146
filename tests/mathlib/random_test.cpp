// The random-number functions: reproducible draws from a seeded generator, the mean and spread
// of each distribution within a sampling tolerance, degenerate ranges and every domain report.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "mathlib/mathnew.h"
#include "tests/mathlib/recording.h"

namespace qlink {
namespace {

constexpr int kDraws = 40000;

struct Draw {
  int n;
  std::vector<double> args;
};

// One draw of every random function.
const Draw kEveryKind[] = {{kFnUniform, {2, 5}},         {kFnNormal, {1, 2}},
                           {kFnUniformInt, {1, 6}},      {kFnRandLinear, {2, 1, 3}},
                           {kFnRandTriangle, {0, 1, 4}}, {kFnRandBinomial, {20, 0.3}}};

std::vector<double> Sequence(mathnew_context& ctx) {
  std::vector<double> values;
  for (int round = 0; round < 50; ++round)
    for (const Draw& d : kEveryKind) {
      ctx.mode = 0;
      ctx.num_args = static_cast<int>(d.args.size());
      EXPECT_EQ(function_eval(ctx, d.n, d.args.data()), 0);
      values.push_back(ctx.value());
    }
  return values;
}

TEST(RandomNumbers, ReproducibleWithASeed) {
  mathnew_context a, b;
  mathnew_init(a);
  mathnew_init(b);
  const std::vector<double> first = Sequence(a);
  EXPECT_EQ(Sequence(b), first);  // two contexts after init draw the same numbers
  EXPECT_NE(Sequence(a), first);  // the generator moves on
  mathnew_init(a);
  EXPECT_EQ(Sequence(a), first);  // init restarts it
  mathnew_seed(a, 12345);
  mathnew_seed(b, 12345);
  const std::vector<double> seeded = Sequence(a);
  EXPECT_NE(seeded, first);
  EXPECT_EQ(Sequence(b), seeded);
}

struct Moments {
  const char* label;
  int n;
  std::vector<double> args;
  double mean, variance, low, high;  // exact moments and the support
};

void PrintTo(const Moments& m, std::ostream* os) { *os << m.label; }

class Distributions : public ::testing::TestWithParam<Moments> {};

// Sample mean within 5 standard errors; sample variance within 5 % (every distribution here
// has a fourth moment small enough for that at 40000 draws).
TEST_P(Distributions, MeanAndSpread) {
  const Moments& m = GetParam();
  mathnew_context ctx;
  mathnew_init(ctx);
  mathnew_seed(ctx, 20240601);
  double sum = 0, sum2 = 0;
  for (int i = 0; i < kDraws; ++i) {
    ctx.mode = 0;
    ctx.num_args = static_cast<int>(m.args.size());
    ASSERT_EQ(function_eval(ctx, m.n, m.args.data()), 0) << ctx.message;
    const double v = ctx.value();
    ASSERT_GE(v, m.low);
    ASSERT_LE(v, m.high);
    sum += v;
    sum2 += v * v;
  }
  const double mean = sum / kDraws;
  const double variance = (sum2 - kDraws * mean * mean) / (kDraws - 1);
  EXPECT_NEAR(mean, m.mean, 5 * std::sqrt(m.variance / kDraws));
  EXPECT_NEAR(variance, m.variance, 0.05 * m.variance);
}

// clang-format off
const Moments kMoments[] = {
    {"uniform", kFnUniform, {2, 5}, 3.5, 0.75, 2, 5},
    {"normal", kFnNormal, {1, 2}, 1, 4, -1e9, 1e9},
    {"UniformInt", kFnUniformInt, {1, 6}, 3.5, 35.0 / 12, 1, 6},
    {"UniformInt_negative", kFnUniformInt, {-3, 0}, -1.5, 1.25, -3, 0},
    // Densities 1/2 + (t - 2) on [2, 3], 7/4 - 3t/2 on [0, 1], 9/20 - t/10 on [0, 4] and
    // 1 - t/2 on [0, 2] (the steepest falling slope of width 2: 0 at the upper end).
    {"RandLinear", kFnRandLinear, {2, 1, 3}, 2 + 7.0 / 12, 11.0 / 144, 2, 3},
    {"RandLinear_falling", kFnRandLinear, {0, -1.5, 1}, 0.375, 13.0 / 192, 0, 1},
    {"RandLinear_wide", kFnRandLinear, {0, -0.1, 4}, 4.4 / 3, 9.44 / 9, 0, 4},
    {"RandLinear_steepest", kFnRandLinear, {0, -0.5, 2}, 2.0 / 3, 2.0 / 9, 0, 2},
    {"RandLinear_flat", kFnRandLinear, {0, 1e-7, 4}, 2, 16.0 / 12, 0, 4},
    // (a^2 + b^2 + c^2 - ab - ac - bc)/18.
    {"RandTriangle", kFnRandTriangle, {0, 1, 4}, 5.0 / 3, 13.0 / 18, 0, 4},
    {"RandTriangle_right", kFnRandTriangle, {-2, 2, 2}, 2.0 / 3, 16.0 / 18, -2, 2},
    {"RandBinomial", kFnRandBinomial, {20, 0.3}, 6, 4.2, 0, 20},
    {"RandBinomial_large", kFnRandBinomial, {100000, 0.5}, 50000, 25000, 0, 100000},
    {"RandBinomial_skewed", kFnRandBinomial, {50, 0.02}, 1, 0.98, 0, 50},
};
// clang-format on

std::string MomentsName(const ::testing::TestParamInfo<Moments>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Sampled, Distributions, ::testing::ValuesIn(kMoments), MomentsName);

TEST_F(MathFixture, DegenerateRangesNeedNoDraw) {
  struct Case {
    int n;
    std::vector<double> args;
    double value;
  };
  const Case cases[] = {
      {kFnUniformInt, {4, 4}, 4},
      {kFnRandLinear, {1, 5, 1.0000001}, 1},
      {kFnRandTriangle, {1, 1, 1.0000005}, 1},
      {kFnRandBinomial, {10, 9e-5}, 0},
      {kFnRandBinomial, {10, 0.99995}, 10},
      {kFnUniform, {3, 3}, 3},
      {kFnNormal, {3, 0}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(c.n, c.args), 0) << function_name(c.n);
    EXPECT_EQ(ctx.value(), c.value) << function_name(c.n);
  }
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(MathFixture, RandomDomainReports) {
  struct Case {
    int n;
    std::vector<double> args;
    const char* message;
  };
  const Case cases[] = {
      {kFnUniform, {2, 1}, "uniform: FUNC DOMAIN: lo > hi"},
      {kFnNormal, {0, -1}, "normal: FUNC DOMAIN: std dev negative"},
      {kFnUniformInt, {3, 2}, "UniformInt: FUNC DOMAIN: lo > hi"},
      {kFnUniformInt, {1, 2.5}, "UniformInt: FUNC DOMAIN: hi not integer"},
      {kFnUniformInt, {1, 2.000011}, "UniformInt: FUNC DOMAIN: hi not integer"},
      {kFnUniformInt, {1.5, 3}, "UniformInt: FUNC DOMAIN: lo not integer"},
      {kFnRandLinear, {3, 0, 2}, "RandLinear: FUNC DOMAIN: low > high"},
      {kFnRandLinear, {0, 2.1, 1}, "RandLinear: FUNC DOMAIN: abs(slope) > 2/(high-low)^2"},
      {kFnRandLinear, {0, -0.6, 4}, "RandLinear: FUNC DOMAIN: abs(slope) > 2/(high-low)^2"},
      // Width 2: slopes beyond 1/2 make the density negative at one end.
      {kFnRandLinear, {0, -1, 2}, "RandLinear: FUNC DOMAIN: abs(slope) > 2/(high-low)^2"},
      {kFnRandLinear, {0, 0.51, 2}, "RandLinear: FUNC DOMAIN: abs(slope) > 2/(high-low)^2"},
      {kFnRandTriangle, {2, 1, 0}, "RandTriangle: FUNC DOMAIN: low > high"},
      {kFnRandTriangle, {0, -1, 2}, "RandTriangle: FUNC DOMAIN: median < low"},
      {kFnRandTriangle, {0, 3, 2}, "RandTriangle: FUNC DOMAIN: median > high"},
      {kFnRandBinomial, {10, 1.5}, "RandBinomial: FUNC DOMAIN: not 0 < p < 1"},
      {kFnRandBinomial, {10, -0.1}, "RandBinomial: FUNC DOMAIN: not 0 < p < 1"},
      {kFnRandBinomial, {2147483647, 0.5}, "RandBinomial: FUNC DOMAIN: n is too large"},
      {kFnRandBinomial, {0, 0.5}, "RandBinomial: FUNC DOMAIN: n < 1"},
      {kFnRandBinomial, {10.5, 0.5}, "RandBinomial: FUNC DOMAIN: n not integer"},
  };
  for (const Case& c : cases) {
    rec.reports.clear();
    EXPECT_EQ(Eval(c.n, c.args), 1) << c.message;
    ASSERT_EQ(rec.reports.size(), 1u) << c.message;
    EXPECT_EQ(rec.reports[0].message, c.message);
  }
  // The limits themselves are accepted.
  rec.reports.clear();
  for (const Draw& d : {Draw{kFnUniformInt, {1, 2.000009}}, Draw{kFnRandLinear, {0, 2, 1}},
                        Draw{kFnRandTriangle, {0, 0, 2}}, Draw{kFnRandTriangle, {0, 2, 2}},
                        Draw{kFnRandBinomial, {1, 0.5}}, Draw{kFnRandBinomial, {10.00009, 1}}})
    Eval(d.n, d.args);
  EXPECT_TRUE(rec.reports.empty()) << rec.reports.front().message;
}

// With the slope at its limit the density reaches 0 at one end: every draw is still a number
// of the range, never a failed square root.
TEST_F(MathFixture, RandLinearAtTheSteepestSlopeAlwaysDraws) {
  for (const std::vector<double>& args : {std::vector<double>{0, -0.5, 2}, {0, 0.5, 2}, {10, 0.02, 20}}) {
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(Eval(kFnRandLinear, args), 0) << args[1];
      EXPECT_GE(ctx.value(), args[0]);
      EXPECT_LE(ctx.value(), args[2]);
    }
  }
  EXPECT_TRUE(rec.reports.empty());
}

}  // namespace
}  // namespace qlink
