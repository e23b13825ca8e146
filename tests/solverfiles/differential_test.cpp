// Differential check at file level: random small models are written as problem files; every
// equation of the file (and the objective under elimination) is read back by a small parser,
// evaluated at random points and compared with the instance's row evaluated from its
// instruction code and Jacobian entries.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mathlib/mathnew.h"
#include "model_builder.h"
#include "solverfiles/gcqoral.h"
#include "tests/testutil/printed_expr.h"
#include "tests/testutil/runenv.h"

namespace qlink::test {
namespace {

// A value with the magnitude of the computation that produced it, against which rounding
// differences are measured (x - x cancels to zero on one side and to a residue on the other).
struct Scaled {
  // v is the value and s the summed magnitude of every term that went into it; the test accepts a
  // file value when it lies within 1e-12 times max(1, s) of v.
  double v, s;
};

// Installed as the library's error callback: it marks the bool behind data and returns result_code
// unchanged, so the library's own outcome is not altered.
int FlagError(int result_code, int, std::string_view, void* data) {
  *static_cast<bool*>(data) = true;
  return result_code;
}

// Wraps one mathnew_context whose error callback writes into this object's error field; Call
// evaluates in mode 0 for the value and, on request, mode 1 for the gradient.
class Library {
 public:
  Library() {
    // The callback fields are set after mathnew_init, so they are in place for every later
    // function_eval through this context.
    mathnew_init(context_);
    context_.error_callback = FlagError;
    context_.callback_data = &error;
  }
  // The value (an error in it sets `error`) and, for the scale of the comparison only, the
  // gradient (where the derivative does not exist, such as abs at 0, no error is counted).
  double Call(int f, std::initializer_list<double> args, double* gradient = nullptr) {
    // Copied into a vector so that data() gives the contiguous argument array and size() the
    // argument count.
    const std::vector<double> a(args);
    context_.mode = 0;
    context_.num_args = static_cast<int>(a.size());
    function_eval(context_, f, a.data());
    // In mode 0 result[0] is the value; in mode 1 result[k + 1] holds the partial derivative for
    // argument k, as the loop below reads it.
    const double value = context_.result[0];
    if (gradient == nullptr) return value;
    // The error flag is saved before the gradient pass and restored after it, so a failure only in
    // the derivative (abs at 0) is not counted; mode goes back to 0 for the next value-only call.
    const bool before = error;
    context_.mode = 1;
    function_eval(context_, f, a.data());
    for (std::size_t k = 0; k < a.size(); ++k) gradient[k] = context_.result[k + 1];
    context_.mode = 0;
    error = before;
    return value;
  }
  // Set by FlagError; the test clears it before each row so that an error can be tied to that row.
  bool error = false;

 private:
  mathnew_context context_;
};

// ---- random models --------------------------------------------------------------------------

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}
  // Returns 0 to n - 1 by remainder; n must be positive.
  int Uniform(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  double Real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

  double Constant() {
    // Half the time one of nine fixed values, otherwise uniform in [0.01, 20); every result is
    // positive, which Positive relies on when it adds or multiplies by a constant.
    static constexpr double kSpecial[] = {1, 2, 0.5, 3, 10, 0.1, 1e-5, 12345.678901234, 7.25};
    return Uniform(2) == 0 ? kSpecial[Uniform(9)] : Real(0.01, 20);
  }
  double Coefficient() {
    // One time in three a fixed signed value, spanning 1e-7 to 3.25e5 in size, otherwise uniform
    // in [-9, 9).
    static constexpr double kSpecial[] = {1, -1, 2, -0.5, 1e-7, -3.25e5, 0.123456789012345};
    return Uniform(3) == 0 ? kSpecial[Uniform(7)] : Real(-9, 9);
  }

  // Postfix code of a random expression over the columns in `cols`; every value it takes at
  // points in [0.5, 2.5]^n is finite, and log, sqrt and non-integer powers see positive
  // arguments only.
  void Expression(int depth, std::vector<Instruction>& code, std::vector<double>& pool, std::vector<int>& used) {
    // The depth limit and the 25 percent early leaf keep trees small; MakeModel starts at depth 3.
    if (depth <= 0 || Uniform(100) < 25) return Leaf(code, pool, used);
    // Nine equal choices: add 2/9, sub 1/9, mul 2/9, div 1/9, unary minus 1/9, sqr/abs/exp 1/9 and
    // the positive-argument functions (default, case 8) 1/9.
    switch (Uniform(9)) {
      case 0: case 1: Binary(kOpAdd, depth, code, pool, used); break;
      case 2: Binary(kOpSub, depth, code, pool, used); break;
      case 3: case 4: Binary(kOpMul, depth, code, pool, used); break;
      // The divisor comes from Positive, so it is never zero at points in [0.5, 2.5].
      case 5:  // a / positive
        Expression(depth - 1, code, pool, used);
        Positive(depth - 1, code, pool, used);
        code.push_back({kOpDiv, 0});
        break;
      case 6:
        Expression(depth - 1, code, pool, used);
        code.push_back({kOpUmin, 0});
        break;
      case 7: {
        static constexpr int kAny[] = {kFnSqr, kFnAbs, kFnExp};
        const int f = kAny[Uniform(3)];
        // exp of a variable only, so that no value overflows
        if (f == kFnExp) {
          // Columns are numbered from 1, so j runs 1 to columns.
          const int j = 1 + Uniform(columns);
          used.push_back(j);
          code.push_back({kOpPushV, j});
        } else {
          Expression(depth - 1, code, pool, used);
        }
        code.push_back({kOpCallArg1, f});
        break;
      }
      default: {
        static constexpr int kPositive[] = {kFnLog, kFnSqrt, kFnLog10, kFnRPower, kFnPower};
        const int f = kPositive[Uniform(5)];
        Positive(depth - 1, code, pool, used);
        if (f == kFnRPower || f == kFnPower) {
          // power gets an integer exponent 1 to 3, rpower a real one in [0.1, 2.5); the base is
          // always from Positive. The PushI operand is the 1-based pool index, which equals
          // pool.size() right after the push.
          pool.push_back(f == kFnPower ? static_cast<double>(1 + Uniform(3)) : Real(0.1, 2.5));
          code.push_back({kOpPushI, static_cast<std::int32_t>(pool.size())});
          code.push_back({kOpCallArg2, f});
        } else {
          code.push_back({kOpCallArg1, f});
        }
      }
    }
  }

  // The highest column an expression may reference; MakeModel sets it to n, or n - 1 under reform
  // so the objective column never appears in any row's code.
  int columns = 4;

 private:
  void Leaf(std::vector<Instruction>& code, std::vector<double>& pool, std::vector<int>& used) {
    // One leaf in three is a constant from the pool, the rest are variables.
    if (Uniform(3) == 0) {
      pool.push_back(Constant());
      code.push_back({kOpPushI, static_cast<std::int32_t>(pool.size())});
    } else {
      const int j = 1 + Uniform(columns);
      used.push_back(j);
      code.push_back({kOpPushV, j});
    }
  }
  // Positive at every point: variables, positive constants, their sums and products, exp.
  void Positive(int depth, std::vector<Instruction>& code, std::vector<double>& pool, std::vector<int>& used) {
    if (depth <= 0 || Uniform(2) == 0) {
      const int j = 1 + Uniform(columns);
      used.push_back(j);
      code.push_back({kOpPushV, j});
      return;
    }
    Positive(depth - 1, code, pool, used);
    if (Uniform(2) == 0) {
      pool.push_back(Constant());
      // Adding or multiplying by a positive constant keeps the operand positive.
      code.push_back({Uniform(2) == 0 ? kOpAddI : kOpMulI, static_cast<std::int32_t>(pool.size())});
    } else {
      Positive(depth - 1, code, pool, used);
      code.push_back({Uniform(2) == 0 ? kOpAdd : kOpMul, 0});
    }
  }
  // op + 1 is the form that takes a variable as its right operand; EvaluateCode maps these back by
  // subtracting 1 and the constant forms by subtracting 2, so each binary opcode must be followed
  // directly by its variable and constant forms.
  void Binary(std::uint8_t op, int depth, std::vector<Instruction>& code, std::vector<double>& pool,
              std::vector<int>& used) {
    Expression(depth - 1, code, pool, used);
    if (Uniform(3) == 0) {  // the operand-carrying forms
      const int j = 1 + Uniform(columns);
      used.push_back(j);
      code.push_back({static_cast<std::uint8_t>(op + 1), j});
      return;
    }
    Expression(depth - 1, code, pool, used);
    code.push_back({op, 0});
  }

  std::mt19937_64 rng_;
};

// reform says row 1 is the objective row, eliminated from the file, with column n as the objective
// variable.
struct RandomModel {
  TModel model;
  bool reform = false;
};

RandomModel MakeModel(Generator& g) {
  RandomModel r;
  TModel& m = r.model;
  // Two to five columns and one to four rows.
  const int n = 2 + g.Uniform(4);
  const int rows = 1 + g.Uniform(4);
  g.columns = n;
  m.model_type = 4;  // NLP
  // Every column is free, bounded by kMinusInf and kPlusInf.
  m.cols.assign(static_cast<std::size_t>(n), TCol{0, kMinusInf, kPlusInf});
  r.reform = g.Uniform(3) == 0;
  if (r.reform) {
    m.obj_var = n;  // kept out of every row's code
    m.obj_row = 1;
    g.columns = n - 1;
  }
  for (int i = 1; i <= rows; ++i) {
    std::vector<Instruction> code;
    std::vector<int> used;
    const int shape = g.Uniform(4);  // 0 linear only, 1 nonlinear only, 2 both, 3 neither (rarely)
    if (shape == 1 || shape == 2) {
      // Each row's constants are appended to the one shared pool, so indices written into earlier
      // rows' code stay valid.
      std::vector<double> pool = m.pool;
      g.Expression(3, code, pool, used);
      m.pool = pool;
    }
    // Row 1 under reform is type 0 (written as " == "); elsewhere one row in five is type 3, which
    // the test expects never to reach the file, and the rest are types 0 to 2.
    const int type = r.reform && i == 1 ? 0 : g.Uniform(5) == 0 ? 3 : g.Uniform(3);
    // A quarter of the rows get a zero right-hand side.
    m.rows.emplace_back(type, g.Real(-5, 5) * (g.Uniform(4) == 0 ? 0 : 1), code);
    // Columns used by the code get a nonlinear entry with value 0; EvaluateRow skips those, since
    // the code already contains them.
    std::vector<bool> nl(static_cast<std::size_t>(n) + 1, false);
    for (int j : used) nl[static_cast<std::size_t>(j)] = true;
    for (int j = 1; j <= n; ++j) {
      if (nl[static_cast<std::size_t>(j)]) {
        m.entries.emplace_back(i, j, 0.0, true);
      } else if (r.reform && i == 1 && j == n) {
        static constexpr double kC[] = {-1, 1, 2, -0.5, 3.3};
        m.entries.emplace_back(i, j, kC[g.Uniform(5)]);
      } else if ((shape == 0 || shape == 2) && g.Uniform(3) != 0 && !(r.reform && j == n)) {
        m.entries.emplace_back(i, j, g.Coefficient());
      }
    }
  }
  return r;
}

// ---- reference: the instance's row -----------------------------------------------------------

Scaled EvaluateCode(const ModelInstance& mi, int i, const std::vector<double>& x, Library& lib) {
  const auto ui = static_cast<std::size_t>(i);
  std::vector<Scaled> stack;
  // A start of 0 means the row has no code; it contributes value 0 with scale 0.
  if (mi.row_code_start[ui] == 0) return {0, 0};
  // Pool operands are 1-based.
  auto pool = [&](int k) { return mi.pool[static_cast<std::size_t>(k) - 1]; };
  auto leaf = [](double v) { return Scaled{v, std::fabs(v)}; };
  auto binary = [](int op, Scaled a, Scaled b) -> Scaled {
    switch (op) {
      case kOpAdd: return {a.v + b.v, a.s + b.s};
      // The scales add even for subtraction, so x - x gives value 0 with scale 2|x| and the
      // tolerance still follows the size of x.
      case kOpSub: return {a.v - b.v, a.s + b.s};
      // First-order error propagation: for a*b the scale is s_a|b| + |a|s_b; the default case is
      // division, scaled the same way through q = a/b.
      case kOpMul: return {a.v * b.v, a.s * std::fabs(b.v) + std::fabs(a.v) * b.s};
      default: {
        const double q = a.v / b.v;
        return {q, a.s / std::fabs(b.v) + std::fabs(q) * b.s / std::fabs(b.v)};
      }
    }
  };
  for (int k = mi.row_code_start[ui]; k <= mi.row_code_end[ui]; ++k) {
    const Instruction& in = mi.code[static_cast<std::size_t>(k) - 1];
    const int a = in.operand;
    switch (in.opcode) {
      case kOpPushV: stack.push_back(leaf(x[static_cast<std::size_t>(a)])); break;
      case kOpPushI: stack.push_back(leaf(pool(a))); break;
      // Negation leaves the scale unchanged.
      case kOpUmin: stack.back().v = -stack.back().v; break;
      case kOpAdd: case kOpSub: case kOpMul: case kOpDiv: {
        const Scaled b = stack.back();
        stack.pop_back();
        stack.back() = binary(in.opcode, stack.back(), b);
        break;
      }
      case kOpAddV: case kOpSubV: case kOpMulV: case kOpDivV:
        // The variable forms are the base opcode plus 1 and the constant forms plus 2, as Binary
        // emits them.
        stack.back() = binary(in.opcode - 1, stack.back(), leaf(x[static_cast<std::size_t>(a)]));
        break;
      case kOpAddI: case kOpSubI: case kOpMulI: case kOpDivI:
        stack.back() = binary(in.opcode - 2, stack.back(), leaf(pool(a)));
        break;
      case kOpCallArg1: {
        double g[1];
        Scaled& s = stack.back();
        const double v = lib.Call(a, {s.v}, g);
        // The argument's scale weighted by |f'(a)|, plus |f(a)| itself for the rounding of the
        // call.
        s = {v, std::fabs(g[0]) * s.s + std::fabs(v)};
        break;
      }
      case kOpCallArg2: {
        double g[2];
        // The top of the stack is the second argument: PushV 1, PushI 1, CallArg2 power gives
        // power(x1, pool value 1); the result replaces the first argument.
        const Scaled e = stack.back();
        stack.pop_back();
        Scaled& s = stack.back();
        const double v = lib.Call(a, {s.v, e.v}, g);
        s = {v, std::fabs(g[0]) * s.s + std::fabs(g[1]) * e.s + std::fabs(v)};
        break;
      }
      // Other instructions change neither value nor stack.
      default: break;  // Header, Store
    }
  }
  // An empty stack contributes zero.
  return stack.empty() ? Scaled{0, 0} : stack.back();
}

// Row i without the columns in `skip` (0: none): code plus linear entries.
Scaled EvaluateRow(const ModelInstance& mi, int i, const std::vector<double>& x, Library& lib, int skip = 0) {
  Scaled r = EvaluateCode(mi, i, x, lib);
  mi.ForEachInRow(i, [&](const JacRef& e) {
    // Nonlinear entries are left out because their columns are already in the code.
    if (e.nonlinear || e.col == skip) return;
    const double t = e.value * x[static_cast<std::size_t>(e.col)];
    r.v += t;
    r.s += std::fabs(t);
  });
  return r;
}

// ---- the file read back ----------------------------------------------------------------------

// Read back with the standard library: the file's functions of these models are exp and log.
qlink::testutil::PrintedSemantics StandardSemantics() {
  qlink::testutil::PrintedSemantics s;
  s.divide = [](double a, double b) { return a / b; };
  s.power = [](double base, double exponent) { return std::pow(base, exponent); };
  s.call = [](std::string_view name, double arg, double* value) {
    if (name == "exp") *value = std::exp(arg);
    else if (name == "log") *value = std::log(arg);
    else return false;
    return true;
  };
  return s;
}

// lhs is the text between ": " and the relation, relation keeps its surrounding spaces, rhs is the
// number after it.
struct FileEquation {
  std::string lhs, relation;
  double rhs = 0;
};

// The statements of the file: continuation lines joined, up to each ";".
std::vector<std::string> Statements(const std::string& text) {
  // Comment lines and empty lines are dropped, the rest are joined with no separator until the
  // text ends in ";": "e1: x1 +" then " x2 == 0;" gives "e1: x1 + x2 == 0;". Text after the last
  // ";" is dropped.
  std::vector<std::string> out;
  std::string current;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    const std::string line = text.substr(p, e - p);
    p = e + 1;
    if (line.rfind("//", 0) == 0 || line.empty()) continue;
    current += line;
    if (!current.empty() && current.back() == ';') {
      out.push_back(current);
      current.clear();
    }
  }
  return out;
}

bool ParseEquations(const std::string& text, std::map<int, FileEquation>* equations, std::string* objective) {
  static const char* kRelations[] = {" == ", " >= ", " <= "};
  for (const std::string& s : Statements(text)) {
    // "imize " matches both minimize and maximize; the substring skips those 6 characters and
    // drops the final ";", so "OBJ: maximize 0;" gives "0".
    if (s.rfind("OBJ: ", 0) == 0) {
      const std::size_t at = s.find("imize ");
      *objective = s.substr(at + 6, s.size() - at - 7);
      continue;
    }
    // Only statements of the form e followed by a digit are equations; declarations and bounds are
    // skipped.
    if (s.size() < 2 || s[0] != 'e' || std::isdigit(static_cast<unsigned char>(s[1])) == 0) continue;
    const std::size_t colon = s.find(": ");
    const int row = std::atoi(s.c_str() + 1);
    FileEquation eq;
    std::size_t at = std::string::npos;
    // The rightmost of the three relations is taken, so the right-hand side is what follows it.
    for (const char* r : kRelations) {
      const std::size_t k = s.rfind(r);
      if (k != std::string::npos && (at == std::string::npos || k > at)) {
        at = k;
        eq.relation = r;
      }
    }
    // An equation without ": " or a relation fails the whole parse.
    if (colon == std::string::npos || at == std::string::npos) return false;
    eq.lhs = s.substr(colon + 2, at - colon - 2);
    // Skips the four characters of the relation.
    eq.rhs = std::strtod(s.c_str() + at + 4, nullptr);
    (*equations)[row] = eq;
  }
  return true;
}

TEST(ProblemFileDifferential, EveryWrittenEquationEqualsTheInstanceRow) {
  // 400 models at 5 points each, tolerance relative to the Scaled magnitude.
  constexpr int kModels = 400;
  constexpr int kPoints = 5;
  constexpr double kTol = 1e-12;
  static const char* kRelationOf[] = {" == ", " >= ", " <= "};
  RunEnv env("gcqoral-differential");
  Library lib;
  const qlink::testutil::PrintedSemantics semantics = StandardSemantics();
  int compared = 0;
  for (int model = 0; model < kModels; ++model) {
    // A fixed seed per model makes a failure reproducible by its model number; the same generator
    // then draws the points.
    Generator g(0x51A7E + static_cast<std::uint64_t>(model));
    const RandomModel rm = MakeModel(g);
    // The setup state is reset so nothing from the previous model carries over.
    qlink::Setup() = SetupState{};
    Install(rm.model);
    qlink::Setup().Reform = rm.reform ? 1 : 0;
    const std::string path = env.File("diff.qor");
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(write_problem_file(f, nullptr), 0) << "model " << model;
    const std::string text = ReadFile(path);
    std::map<int, FileEquation> equations;
    std::string objective;
    ASSERT_TRUE(ParseEquations(text, &equations, &objective)) << text;

    const ModelInstance& mi = Instance();
    int expected_rows = 0;
    for (int i = 1; i <= mi.m; ++i) {
      // A row reaches the file only if it is not type 3 and not the eliminated objective row.
      const bool passed = mi.row_type[static_cast<std::size_t>(i)] != 3 && !(rm.reform && i == 1);
      expected_rows += passed ? 1 : 0;
      ASSERT_EQ(equations.count(i), passed ? 1u : 0u) << "model " << model << " row " << i << "\n" << text;
    }
    ASSERT_EQ(static_cast<int>(equations.size()), expected_rows);
    for (int point = 0; point < kPoints; ++point) {
      // Index 0 is unused; columns are 1-based.
      std::vector<double> x(static_cast<std::size_t>(mi.n) + 1);
      for (int j = 1; j <= mi.n; ++j) x[static_cast<std::size_t>(j)] = g.Real(0.5, 2.5);
      for (const auto& [i, eq] : equations) {
        const auto ui = static_cast<std::size_t>(i);
        EXPECT_EQ(eq.relation, kRelationOf[mi.row_type[ui]]);
        // The expected right-hand side is the value round-tripped through FormatNumber, so the
        // check is exact against what the writer prints.
        EXPECT_EQ(eq.rhs, std::strtod(FormatNumber(mi.row_rhs[ui], 'e').c_str(), nullptr));
        double value = 0;
        qlink::testutil::PrintedExpression te(eq.lhs, x, semantics);
        ASSERT_TRUE(te.Evaluate(&value)) << "model " << model << " e" << i << ": " << eq.lhs;
        lib.error = false;
        const Scaled ref = EvaluateRow(mi, i, x, lib);
        ASSERT_FALSE(lib.error) << "model " << model << " e" << i << ": " << eq.lhs;
        // For example a row with scale 1e5 may differ by up to 1e-7; scales below 1 use an
        // absolute 1e-12.
        EXPECT_LE(std::fabs(value - ref.v), kTol * std::max(1.0, ref.s))
            << "model " << model << " e" << i << ": " << eq.lhs << " = " << value << ", row " << ref.v;
        ++compared;
      }
      if (rm.reform) {
        // The objective variable is (b - the rest of the objective row) / c.
        const int obj = mi.n;
        // Row 1 reads rest + c*x_obj = b, so x_obj = (b - rest)/c; for 4x1 - x2 + 2x3 = 6 that is
        // x3 = (6 - 4x1 + x2)/2.
        double c = 0;
        mi.ForEachInCol(obj, [&](const JacRef& e) {
          if (e.row == 1) c = e.value;
        });
        const Scaled rest = EvaluateRow(mi, 1, x, lib, obj);
        const double ref = (mi.row_rhs[1] - rest.v) / c;
        double value = 0;
        qlink::testutil::PrintedExpression te(objective, x, semantics);
        ASSERT_TRUE(te.Evaluate(&value)) << "model " << model << " objective: " << objective;
        // The scale of (b - rest)/c is (rest.s + |b|)/|c|.
        EXPECT_LE(std::fabs(value - ref), kTol * std::max(1.0, (rest.s + std::fabs(mi.row_rhs[1])) / std::fabs(c)))
            << "model " << model << " objective: " << objective;
        ++compared;
      }
    }
  }
  // A floor on the work done, so a parser that silently found too few equations fails; single
  // models may still have no rows in the file.
  EXPECT_GT(compared, kModels * kPoints);
}

}  // namespace
}  // namespace qlink::test
