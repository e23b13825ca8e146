/*
 * Check a built model instance against the model it was built from, at a point x. EvalNlTree
 * evaluates the model's expression trees recursively. ExpectedRows turns each constraint, each
 * logical constraint and the objective into an expected row type, residual and magnitude, in the
 * instance's row order. EvalCode interprets an instance row's stack instructions to get its
 * nonlinear part. CompareRows adds the linear Jacobian terms, subtracts the right-hand side and
 * compares with the expected residual, collecting a message for each mismatch and counting rows it
 * cannot judge.
 */
#include "tests/outside/luvo/nl_eval.h"

#include <algorithm>
#include <cmath>

#include "mathlib/mathnew.h"

namespace nltest {

// The tree is evaluated recursively from node k. Variable indices below n_vars read x; higher ones
// are defined variables, evaluated as their tree plus their linear terms. Node kinds not listed
// give NaN, which CompareRows counts as skipped.
double EvalNlTree(const luvo::NlModel& nl, std::int32_t k, const std::vector<double>& x) {
  const luvo::NlNode& n = nl.pool[k];
  // Arguments are evaluated only when asked for, so the conditional kinds evaluate just the chosen
  // branch, and kinds 20 and 21 stop early as || and && do.
  auto a = [&](int i) { return EvalNlTree(nl, nl.pool.Arg(n, i), x); };
  auto truth = [](bool b) { return b ? 1.0 : 0.0; };
  switch (n.kind) {
    case luvo::kNlNumber: return n.value;
    case luvo::kNlVariable: {
      if (n.index < nl.header.n_vars) return x[static_cast<std::size_t>(n.index)];
      // Defined variables follow the primary ones: with n_vars 3, index 4 reads defined[1].
      const auto& d = nl.defined[static_cast<std::size_t>(n.index - nl.header.n_vars)];
      double v = EvalNlTree(nl, d.root, x);
      for (const luvo::NlTerm& t : d.linear) v += t.coef * x[static_cast<std::size_t>(t.var)];
      return v;
    }
    case 0: return a(0) + a(1);
    case 1: return a(0) - a(1);
    case 2: return a(0) * a(1);
    case 3: return a(0) / a(1);
    case 4: return std::fmod(a(0), a(1));
    case 5: case 76: case 78: return std::pow(a(0), a(1));
    case 6: return std::max(a(0) - a(1), 0.0);
    case 11: case 12: {
      double v = a(0);
      // Kind 11 folds min and kind 12 folds max over all arguments.
      for (int i = 1; i < n.nargs; ++i) v = n.kind == 11 ? std::min(v, a(i)) : std::max(v, a(i));
      return v;
    }
    case 13: return std::floor(a(0));
    case 14: return std::ceil(a(0));
    case 15: return std::fabs(a(0));
    case 16: return -a(0);
    case 20: return truth(a(0) != 0 || a(1) != 0);
    case 21: return truth(a(0) != 0 && a(1) != 0);
    case 22: return truth(a(0) < a(1));
    case 23: return truth(a(0) <= a(1));
    case 24: return truth(a(0) == a(1));
    case 28: return truth(a(0) >= a(1));
    case 29: return truth(a(0) > a(1));
    case 30: return truth(a(0) != a(1));
    case 34: return truth(a(0) == 0);
    case 35: case 72: return a(0) != 0 ? a(1) : a(2);
    case 37: return std::tanh(a(0));
    case 38: return std::tan(a(0));
    case 39: return std::sqrt(a(0));
    case 40: return std::sinh(a(0));
    case 41: return std::sin(a(0));
    case 42: return std::log10(a(0));
    case 43: return std::log(a(0));
    case 44: return std::exp(a(0));
    case 45: return std::cosh(a(0));
    case 46: return std::cos(a(0));
    case 48: return std::atan2(a(0), a(1));
    case 49: return std::atan(a(0));
    case 51: return std::asin(a(0));
    case 53: return std::acos(a(0));
    case 54: {
      double v = 0;
      for (int i = 0; i < n.nargs; ++i) v += a(i);
      return v;
    }
    case 55: return std::trunc(a(0) / a(1));
    case 57: {
      const double p = std::pow(10.0, a(1));
      // Rounds to a(1) decimal places: 3.14159 with 2 gives p = 100, round(314.159) = 314, and
      // 3.14.
      return std::round(a(0) * p) / p;
    }
    case 58: return std::trunc(a(0));
    case 70: case 71: {
      bool v = n.kind == 70;
      // Kind 70 starts true and ANDs; kind 71 starts false and ORs. With no arguments they give 1
      // and 0.
      for (int i = 0; i < n.nargs; ++i) v = n.kind == 70 ? (v && a(i) != 0) : (v || a(i) != 0);
      return truth(v);
    }
    case 73: return truth((a(0) != 0) == (a(1) != 0));
    case 77: {
      const double v = a(0);
      return v * v;
    }
    default: return NAN;
  }
}

// Runs instructions first ... last (1-based into mi.code) on a value stack. It succeeds only when
// a Store is the last instruction and leaves exactly one value. Stack underflow, an unknown
// opcode, a failed function call or a missing Store return false.
bool EvalCode(const qlink::ModelInstance& mi, int first, int last, const std::vector<double>& x, double* value) {
  // The function context is set up once for the process and shared by all calls; each call resets
  // mode and the argument count before evaluating.
  static qlink::mathnew_context ctx = [] {
    qlink::mathnew_context c;
    qlink::mathnew_init(c);
    return c;
  }();
  std::vector<double> st;
  // Pool operands are 1-based.
  auto pool = [&](int k) { return mi.pool.at(static_cast<std::size_t>(k - 1)); };
  // Callers pass x 1-based: CompareRows leaves x1[0] unused.
  auto var = [&](int j) { return x.at(static_cast<std::size_t>(j)); };
  auto call = [&](int fn, const double* args, int n, double* out) {
    ctx.mode = 0;
    ctx.num_args = n;
    const int rc = qlink::function_eval(ctx, fn, args);
    *out = ctx.result[0];
    return rc == 0;
  };
  auto top = [&]() -> double& { return st.back(); };
  auto pop = [&]() {
    const double v = st.back();
    st.pop_back();
    return v;
  };
  for (int p = first; p <= last; ++p) {
    const qlink::Instruction& in = mi.code.at(static_cast<std::size_t>(p - 1));
    const int o = in.operand;
    // need is how many stack values the instruction uses: 2 for binary operations, 0 for pushes,
    // the header and FuncArgN (which checks its own count), 1 otherwise. Checking before the
    // switch keeps top() and pop() off an empty stack.
    const std::size_t need = in.opcode == qlink::kOpAdd || in.opcode == qlink::kOpSub || in.opcode == qlink::kOpMul ||
                                     in.opcode == qlink::kOpDiv || in.opcode == qlink::kOpCallArg2 ||
                                     in.opcode == qlink::kOpMulIAdd
                                 ? 2
                             : in.opcode == qlink::kOpPushV || in.opcode == qlink::kOpPushI ||
                                     in.opcode == qlink::kOpPushZero || in.opcode == qlink::kOpUminV ||
                                     in.opcode == qlink::kOpHeader || in.opcode == qlink::kOpFuncArgN
                                 ? 0
                                 : 1;
    if (st.size() < need) return false;
    double b = 0;
    switch (in.opcode) {
      case qlink::kOpHeader: break;
      case qlink::kOpPushV: st.push_back(var(o)); break;
      case qlink::kOpPushI: st.push_back(pool(o)); break;
      case qlink::kOpPushZero: st.push_back(0); break;
      case qlink::kOpStore:
        if (st.size() != 1 || p != last) return false;
        *value = st.back();
        return true;
      case qlink::kOpAdd: b = pop(); top() += b; break;
      case qlink::kOpSub: b = pop(); top() -= b; break;
      case qlink::kOpMul: b = pop(); top() *= b; break;
      case qlink::kOpAddV: top() += var(o); break;
      case qlink::kOpSubV: top() -= var(o); break;
      case qlink::kOpMulV: top() *= var(o); break;
      case qlink::kOpAddI: top() += pool(o); break;
      case qlink::kOpSubI: top() -= pool(o); break;
      case qlink::kOpMulI: top() *= pool(o); break;
      case qlink::kOpUmin: top() = -top(); break;
      case qlink::kOpUminV: st.push_back(-var(o)); break;
      // Stack [a, b] with pool value c becomes [a + b*c].
      case qlink::kOpMulIAdd: b = pop(); top() += b * pool(o); break;
      case qlink::kOpDiv:
      case qlink::kOpDivV:
      case qlink::kOpDivI: {
        // A division is a call of the library's div.
        const double d = in.opcode == qlink::kOpDiv ? pop() : in.opcode == qlink::kOpDivV ? var(o) : pool(o);
        const double args[2] = {top(), d};
        if (!call(qlink::kFnDiv, args, 2, &top())) return false;
        break;
      }
      case qlink::kOpCallArg1: {
        const double args[1] = {top()};
        if (!call(o, args, 1, &top())) return false;
        break;
      }
      case qlink::kOpCallArg2: {
        b = pop();
        const double args[2] = {top(), b};
        if (!call(o, args, 2, &top())) return false;
        break;
      }
      case qlink::kOpFuncArgN: {
        // FuncArgN must be directly followed by CallArgN, whose operand names the function. o is
        // the argument count, and the top o values become the arguments in stack order. ++p skips
        // the CallArgN.
        if (p == last || mi.code.at(static_cast<std::size_t>(p)).opcode != qlink::kOpCallArgN) return false;
        if (o < 0 || st.size() < static_cast<std::size_t>(o)) return false;
        const int fn = mi.code.at(static_cast<std::size_t>(p)).operand;
        ++p;
        std::vector<double> args(st.end() - o, st.end());
        st.resize(st.size() - static_cast<std::size_t>(o));
        double v = 0;
        if (!call(fn, args.data(), o, &v)) return false;
        st.push_back(v);
        break;
      }
      default: return false;
    }
  }
  return false;  // no Store
}

// Builds the expected rows in order: one per constraint, then the upper halves of ranged
// constraints, then logical constraints, then the objective row. body adds the tree value (a
// negative root means none) to the linear terms, and records the sum of their absolute values as
// the magnitude that scales the tolerance.
std::vector<ExpectedRow> ExpectedRows(const luvo::NlModel& nl, const std::vector<double>& x) {
  const int n = nl.header.n_vars;
  auto body = [&](std::int32_t root, const std::vector<luvo::NlTerm>& linear, ExpectedRow* r) {
    const double e = root >= 0 ? EvalNlTree(nl, root, x) : 0.0;
    double v = e, mag = std::fabs(e);
    for (const luvo::NlTerm& t : linear) {
      const double term = t.coef * x[static_cast<std::size_t>(t.var)];
      v += term;
      mag += std::fabs(term);
    }
    r->magnitude = mag;
    return v;
  };
  std::vector<ExpectedRow> rows, ranges;
  for (const auto& c : nl.cons) {
    ExpectedRow r;
    const double v = body(c.root, c.linear, &r);
    switch (c.bound.kind) {
      case 0: {  // l <= body <= u: a >= row here, a <= row after all constraints
        r.type = 1;
        r.residual = v - c.bound.lower;
        ExpectedRow u = r;
        u.type = 2;
        u.residual = v - c.bound.upper;
        ranges.push_back(u);
        break;
      }
      // Bound kind 1 keeps the upper bound as a <= row, kind 2 the lower as a >= row, kind 3 the
      // bare body, and kind 4 the lower bound with type 0. Other kinds keep ExpectedRow's
      // defaults.
      case 1: r.type = 2, r.residual = v - c.bound.upper; break;
      case 2: r.type = 1, r.residual = v - c.bound.lower; break;
      case 3: r.type = 3, r.residual = v; break;
      case 4: r.type = 0, r.residual = v - c.bound.lower; break;
      default: break;
    }
    rows.push_back(r);
  }
  // With three constraints where the second is ranged, the rows are c1, c2 (>=), c3, c2 (<=).
  rows.insert(rows.end(), ranges.begin(), ranges.end());
  for (std::int32_t root : nl.logical) {
    ExpectedRow r;
    r.type = 0;
    // A logical row's residual is 0 when its tree is nonzero and -1 otherwise.
    r.residual = (EvalNlTree(nl, root, x) != 0 ? 1.0 : 0.0) - 1.0;
    rows.push_back(r);
  }
  ExpectedRow obj;
  obj.type = 0;
  // The objective variable is the column right after the model's n_vars. The row is objective
  // minus z, and |z| is added to its magnitude.
  const double z = x[static_cast<std::size_t>(n)];
  obj.residual = (nl.objs.empty() ? 0.0 : body(nl.objs[0].root, nl.objs[0].linear, &obj)) - z;
  obj.magnitude += std::fabs(z);
  rows.push_back(obj);
  return rows;
}

// Returns one message per mismatching row; rows whose expected residual is not finite only
// increase *skipped, which the caller must initialise.
std::vector<std::string> CompareRows(const luvo::NlModel& nl, const qlink::ModelInstance& mi,
                                     const std::vector<double>& x, int* skipped) {
  std::vector<std::string> failures;
  const std::vector<ExpectedRow> expected = ExpectedRows(nl, x);
  // Without equal row counts the rows cannot be paired, so comparison stops here.
  if (static_cast<int>(expected.size()) != mi.m) {
    failures.push_back("instance has " + std::to_string(mi.m) + " rows, expected " + std::to_string(expected.size()));
    return failures;
  }
  std::vector<double> x1(x.size() + 1);  // 1-based columns
  std::copy(x.begin(), x.end(), x1.begin() + 1);
  for (int i = 1; i <= mi.m; ++i) {
    const ExpectedRow& e = expected[static_cast<std::size_t>(i - 1)];
    const std::size_t r = static_cast<std::size_t>(i);
    // A wrong type makes the residual meaningless, so that row goes no further.
    if (mi.row_type[r] != e.type) {
      failures.push_back("row " + std::to_string(i) + ": type " + std::to_string(mi.row_type[r]) + ", expected " +
                         std::to_string(e.type));
      continue;
    }
    if (!std::isfinite(e.residual)) {
      ++*skipped;
      continue;
    }
    double nl_part = 0;
    // A row_code_start of 0 means the row has no code and a nonlinear part of 0.
    if (mi.row_code_start[r] != 0 && !EvalCode(mi, mi.row_code_start[r], mi.row_code_end[r], x1, &nl_part)) {
      failures.push_back("row " + std::to_string(i) + ": its code cannot be evaluated where the model's row is " +
                         std::to_string(e.residual));
      continue;
    }
    double linear = 0;
    mi.ForEachInRow(i, [&](const qlink::JacRef& ref) {
      // Only linear entries are multiplied here; the nonlinear part came from the row's code.
      if (!ref.nonlinear) linear += ref.value * x1[static_cast<std::size_t>(ref.col)];
    });
    const double got = nl_part + linear - mi.row_rhs[r];
    // The tolerance is relative: a residual of 5 with magnitude 1e6 gives 1e-6. The negated <=
    // also reports a NaN result.
    const double tol = 1e-12 * std::max({1.0, std::fabs(e.residual), std::fabs(got), e.magnitude});
    if (!(std::fabs(got - e.residual) <= tol))
      failures.push_back("row " + std::to_string(i) + ": instance " + std::to_string(got) + ", model " +
                         std::to_string(e.residual) + ", difference " + std::to_string(got - e.residual));
  }
  return failures;
}

}  // namespace nltest
