// Reader of the problem file language: what a well-formed file yields, and the line and column
// named for each kind of error.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qeval.h"
#include "qproblem.h"

namespace {

using qsolve::Problem;

// A file in the shape the link writes, with continuation lines, all sections and both kinds of
// option lines.
const char* const kGood =
    "//  MINLP written by LUVO Convert\n"
    "//\n"
    "\n"
    "OPTIONS{\n"
    "ResLim: 12.5;\n"
    "TimeFile: \"/tmp/tim.dat\";\n"
    "CutOff: -Inf;\n"
    "LocalSolves: 3;\n"
    "cplexlibname: \"/sys/libcplex2212.so\";\n"
    "}\n"
    "\n"
    "BINARY_VARIABLES  b1,b2;\n"
    "\n"
    "INTEGER_VARIABLES  i3;\n"
    "\n"
    "VARIABLES  x4,x5,\n"
    "          x6;\n"
    "\n"
    "POSITIVE_VARIABLES  x4;\n"
    "\n"
    "LOWER_BOUNDS{\n"
    "i3: -5;\n"
    "x5: 1e-7;\n"
    "}\n"
    "\n"
    "UPPER_BOUNDS{\n"
    "i3: 1e20;\n"
    "}\n"
    "\n"
    "BRANCHING_PRIORITIES{\n"
    "b2: 0.25;\n"
    "}\n"
    "\n"
    "EQUATIONS  e1,e2,e3;\n"
    "\n"
    "RELAXATION_ONLY_EQUATIONS  e2;\n"
    "\n"
    "CONVEX_EQUATIONS  e1,e2;\n"
    "\n"
    "e1: exp(x4)*x5 - (x5 + x6)^2.5 + 2*b1 - x6 <= 3;\n"
    "\n"
    "e2: -(x4 + x5)*x6 + log10(x5) + x4^-2 - i3 >= -1.5;\n"
    "\n"
    "e3:    b1 + b2 == 1;\n"
    "\n"
    "OBJ: maximize x6;\n"
    "\n"
    "STARTING_POINT{\n"
    "x5: 2;\n"
    "}\n";

// The six variables take indices in declaration order across sections (b1, b2, i3, x4, x5, x6),
// and the continuation line of VARIABLES still adds x6.
TEST(ProblemReader, ReadsEverySectionOfAWellFormedFile) {
  Problem p;
  qsolve::ParseError err;
  ASSERT_TRUE(qsolve::ParseProblem(kGood, p, err)) << err.Text();
  ASSERT_EQ(p.vars.size(), 6u);
  EXPECT_EQ(p.vars[0].name, "b1");
  EXPECT_EQ(p.vars[0].kind, qsolve::VarKind::Binary);
  EXPECT_EQ(p.vars[2].kind, qsolve::VarKind::Integer);
  EXPECT_EQ(p.vars[2].lower, -5.0);
  // An upper bound of 1e20 is stored as given, not turned into infinity.
  EXPECT_EQ(p.vars[2].upper, 1e20);
  // Listing x4 under POSITIVE_VARIABLES sets its lower bound to 0.
  EXPECT_EQ(p.vars[3].lower, 0.0);            // positive
  EXPECT_EQ(p.vars[4].lower, 1e-7);
  // x6 gets no bound in the file, so its lower bound is minus infinity.
  EXPECT_TRUE(std::isinf(p.vars[5].lower));   // free continuous
  EXPECT_EQ(p.vars[1].priority, 0.25);
  EXPECT_EQ(p.vars[4].start, 2.0);
  EXPECT_FALSE(p.minimize);
  ASSERT_EQ(p.equs.size(), 3u);
  // classes is a bit set: e2 appears in both CONVEX_EQUATIONS and RELAXATION_ONLY_EQUATIONS and so
  // carries both bits.
  EXPECT_EQ(p.equs[0].classes, qsolve::kClassConvex);
  EXPECT_EQ(p.equs[1].classes, qsolve::kClassConvex | qsolve::kClassRelaxOnly);
  EXPECT_EQ(p.equs[1].rel, qsolve::Rel::Ge);
  EXPECT_EQ(p.equs[1].rhs, -1.5);
  EXPECT_TRUE(p.equs[2].f.linear);
  EXPECT_FALSE(p.equs[0].f.linear);
  EXPECT_EQ(p.OptionNumber("ResLim", 0), 12.5);
  // The name is looked up as "timefile" although the file writes TimeFile, so option lookup
  // ignores case; the quotes are stripped from the value.
  EXPECT_EQ(p.OptionString("timefile", ""), "/tmp/tim.dat");
  // The word -Inf is read as negative infinity.
  EXPECT_TRUE(std::isinf(p.OptionNumber("CutOff", 0)));
  EXPECT_EQ(p.OptionString("cplexlibname", ""), "/sys/libcplex2212.so");
}

// Precedence and unary minus, checked by value: each expression against the value the usual
// rules give at x4 = 0.5, x5 = 2, x6 = 3.
struct ExprCase {
  const char* name;
  const char* expr;
  double expected;
};

class ExpressionValue : public ::testing::TestWithParam<ExprCase> {};

// x4, x5 and x6 are the only variables, so they map to x[0], x[1] and x[2] in that order.
TEST_P(ExpressionValue, FollowsTheUsualPrecedence) {
  std::string text = "VARIABLES x4,x5,x6;\nEQUATIONS e1;\ne1: ";
  text += GetParam().expr;
  text += " == 0;\nOBJ: minimize x4;\n";
  Problem p;
  qsolve::ParseError err;
  ASSERT_TRUE(qsolve::ParseProblem(text, p, err)) << err.Text();
  qsolve::Evaluator ev(p);
  const double x[] = {0.5, 2.0, 3.0};
  double v = 0;
  ASSERT_TRUE(ev.Value(p.equs[0].f, x, v));
  EXPECT_NEAR(v, GetParam().expected, 1e-12 * std::max(1.0, std::fabs(GetParam().expected)));
}

// Worked values at (0.5, 2, 3): x6 - x5 - x4 = 1 - 0.5 = 0.5, while grouping from the right would
// give 1.5; x6 / x5 / x4 = 1.5 / 0.5 = 3, against 0.75 from the right; -x5^2 = -4 shows that ^
// binds tighter than unary minus; x6*x5/x4*x6 = 6 / 0.5 * 3 = 36.
const ExprCase kExprCases[] = {
    {"SumAndProduct", "x4 + x5*x6", 6.5},
    {"SubtractionIsLeftAssociative", "x6 - x5 - x4", 0.5},
    {"DivisionIsLeftAssociative", "x6 / x5 / x4", 3.0},
    {"ParenthesisedDifference", "x4 - (x5 + x6)", -4.5},
    {"MinusBeforeProduct", "-(x4 + x5)*x6", -7.5},
    {"MinusBeforePower", "-x5^2", -4.0},
    {"PowerOfNegatedBase", "(-x5)^2", 4.0},
    {"NegativeExponent", "x5^-2", 0.25},
    {"RealExponent", "x5^2.5", std::pow(2.0, 2.5)},
    {"VariableExponent", "x5^x6", 8.0},
    {"ConstantBase", "2^x6", 8.0},
    {"IntegerPowerOfNegative", "(x4 - x6)^3", -15.625},
    {"PowerFunctionAsCall", "power(x5,3) + rPower(x5,0.5) + cvPower(3,x5) + vcPower(x6,2)",
     8.0 + std::sqrt(2.0) + 9.0 + 9.0},
    {"Functions", "sqr(x5) + exp(x4) + log(x6) + log10(x5) + sqrt(x6) + abs(x4 - x6)",
     4.0 + std::exp(0.5) + std::log(3.0) + std::log10(2.0) + std::sqrt(3.0) + 2.5},
    {"ExponentForm", "1.5e-1*x5 + 2E2*x4", 100.3},
    {"ProductOverQuotient", "x6*x5/x4*x6", 36.0},
};

INSTANTIATE_TEST_SUITE_P(Table, ExpressionValue, ::testing::ValuesIn(kExprCases),
                         [](const ::testing::TestParamInfo<ExprCase>& i) { return std::string(i.param.name); });

// Errors: the position and the message of each.
struct BadCase {
  const char* name;
  const char* text;
  // Line and column are 1-based: in "e1:  x1 + x9 >= 1;" the name x9 starts at column 11.
  int line;
  int column;
  // Only a substring of the error message, matched with find.
  const char* message;
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, NamesLineAndColumn) {
  Problem p;
  qsolve::ParseError err;
  ASSERT_FALSE(qsolve::ParseProblem(GetParam().text, p, err));
  EXPECT_EQ(err.line, GetParam().line) << err.Text();
  EXPECT_EQ(err.column, GetParam().column) << err.Text();
  EXPECT_NE(err.message.find(GetParam().message), std::string::npos) << err.Text();
  // Text() must begin with the position, written as "line N, column ".
  EXPECT_EQ(err.Text().rfind("line " + std::to_string(GetParam().line) + ", column ", 0), 0u);
}

// Most positions point at the offending token; CrossedBounds is reported at 1, 1, and
// SectionNotClosed at the start of the line after the last one, where the input ends.
const BadCase kBadCases[] = {
    {"UndeclaredVariable", "VARIABLES x1;\nEQUATIONS e1;\ne1:  x1 + x9 >= 1;\nOBJ: minimize x1;\n", 3, 11,
     "undeclared variable 'x9'"},
    {"UnknownFunction", "VARIABLES x1;\nEQUATIONS e1;\ne1: sin(x1) >= 1;\nOBJ: minimize x1;\n", 3, 5,
     "unknown function 'sin'"},
    {"MissingSemicolonInList", "VARIABLES x1 x2;\n", 1, 14, "',' expected, found 'x2'"},
    {"UnclosedParenthesis", "VARIABLES x1;\nEQUATIONS e1;\ne1: (x1 + 2 >= 1;\nOBJ: minimize x1;\n", 3, 13,
     "')' expected"},
    {"MissingRelation", "VARIABLES x1;\nEQUATIONS e1;\ne1: x1 + 2;\nOBJ: minimize x1;\n", 3, 11,
     "relation ==, >= or <= expected"},
    {"UnsupportedRelation", "VARIABLES x1;\nEQUATIONS e1;\ne1: x1 =N= 1;\nOBJ: minimize x1;\n", 3, 8,
     "relation =N= is not supported"},
    {"EquationNotDefined", "VARIABLES x1;\nEQUATIONS e1,\n   e2;\ne1: x1 >= 1;\nOBJ: minimize x1;\n", 3, 4,
     "equation 'e2' listed but not defined"},
    {"EquationDefinedTwice", "VARIABLES x1;\nEQUATIONS e1;\ne1: x1 >= 1;\ne1: x1 >= 2;\nOBJ: minimize x1;\n",
     4, 1, "defined twice"},
    {"UndeclaredEquation", "VARIABLES x1;\ne7: x1 >= 1;\n", 2, 1, "undeclared equation 'e7'"},
    {"NoObjective", "VARIABLES x1;\n", 2, 1, "no objective"},
    {"BadDirection", "VARIABLES x1;\nOBJ: lowest x1;\n", 2, 1, "minimize or maximize expected"},
    {"OptionWithoutValue", "OPTIONS{\nResLim: ;\n}\n", 2, 9, "number expected, found ';'"},
    {"StringNotClosed", "OPTIONS{\nTimeFile: \"abc;\n}\n", 2, 11, "string without closing quote"},
    {"StrangeCharacter", "VARIABLES x1;\nEQUATIONS e1;\ne1: x1 # 2 >= 1;\n", 3, 8, "unexpected character '#'"},
    {"DuplicateVariable", "VARIABLES x1,\n          x1;\n", 2, 11, "declared twice"},
    {"PositiveIntegerVariable", "INTEGER_VARIABLES i1;\nPOSITIVE_VARIABLES i1;\n", 2, 20, "not a continuous"},
    {"CrossedBounds", "VARIABLES x1;\nLOWER_BOUNDS{\nx1: 5;\n}\nUPPER_BOUNDS{\nx1: 4;\n}\nOBJ: minimize x1;\n", 1, 1,
     "above its upper bound"},
    {"NonNumericRhs", "VARIABLES x1;\nEQUATIONS e1;\ne1: x1 >= x1;\nOBJ: minimize x1;\n", 3, 11, "number expected"},
    {"WrongArgumentCount", "VARIABLES x1;\nEQUATIONS e1;\ne1: exp(x1, 2) >= 1;\nOBJ: minimize x1;\n", 3, 11,
     "')' expected after the argument of 'exp'"},
    {"MalformedNumber", "VARIABLES x1;\nEQUATIONS e1;\ne1: 1.2.3*x1 >= 1;\n", 3, 5, "malformed number"},
    {"SectionNotClosed", "VARIABLES x1;\nSTARTING_POINT{\nx1: 1;\n", 4, 1, "variable name expected"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// The placeholder written as OPTION{ *** ... *** } is skipped and leaves no options; the objective
// may be a constant, as in "minimize 0".
TEST(ProblemReader, AcceptsThePlaceholderOfAMissingOptionObject) {
  Problem p;
  qsolve::ParseError err;
  ASSERT_TRUE(qsolve::ParseProblem("OPTION{ *** no option object *** }\nVARIABLES x0;\nOBJ: minimize 0;\n", p, err))
      << err.Text();
  EXPECT_TRUE(p.options.empty());
  EXPECT_EQ(p.vars.size(), 1u);
}

// Worked split: 2*(x1 - x2/4) + x2 gives x1 a coefficient of 2 and x2 a coefficient of -0.5 + 1 =
// 0.5; -3 becomes the constant, while the right-hand side 1 is not folded into it; x1*x3 puts x1
// and x3 into nlVars; vars is the sorted union of the two lists.
TEST(ProblemReader, SplitsTheAffinePartFromNonlinearTerms) {
  Problem p;
  qsolve::ParseError err;
  ASSERT_TRUE(qsolve::ParseProblem(
      "VARIABLES x1,x2,x3;\nEQUATIONS e1;\ne1: 2*(x1 - x2/4) + x1*x3 - 3 + x2 >= 1;\nOBJ: minimize x1;\n", p, err))
      << err.Text();
  const qsolve::Function& f = p.equs[0].f;
  EXPECT_FALSE(f.linear);
  EXPECT_EQ(f.constant, -3.0);
  ASSERT_EQ(f.linVars, (std::vector<int>{0, 1}));
  EXPECT_EQ(f.linCoefs, (std::vector<double>{2.0, 0.5}));
  EXPECT_EQ(f.nlVars, (std::vector<int>{0, 2}));
  EXPECT_EQ(f.vars, (std::vector<int>{0, 1, 2}));
}

}  // namespace
