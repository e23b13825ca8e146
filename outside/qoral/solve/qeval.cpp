/*
 * Analyses and differentiates the expression trees stored in the node pool. AnalyseFunction splits
 * a function's tree into an affine part (constant, merged linear coefficients) and nonlinear
 * subtrees, and records the variables of each. Evaluator keeps one scratch slot per pool node.
 * Forward stores values and local first and second partials, and Reverse turns these into
 * adjoints. Gradient and Hessian each run a Forward and a Reverse before reading the scratch. The
 * loops assume each node's operands come earlier in the tape and the root sits at tape.end - 1.
 */
#include "qeval.h"

#include <algorithm>
#include <cmath>

namespace qsolve {

namespace {

// Linear decomposition of an expression: terms that are a constant times a variable, or a
// constant, go to the affine part; every other term is nonlinear.
struct Split {
  // Walk adds constants straight into f.constant; lin may repeat a variable, and nlRoots keeps
  // whole subtrees.
  const std::vector<Node>& pool;
  Function& f;
  std::vector<std::pair<int, double>> lin;
  std::vector<int> nlRoots;

  // Depth-first with a running scale s: 3*(x - 2) pushes (x - 2) with scale 3, then x gets (x,3)
  // and the constant gets -3*2 = -6.
  void Walk(int root) {
    std::vector<std::pair<int, double>> stack{{root, 1.0}};
    while (!stack.empty()) {
      auto [k, s] = stack.back();
      stack.pop_back();
      const Node& n = pool[static_cast<std::size_t>(k)];
      const Node* a = n.a >= 0 ? &pool[static_cast<std::size_t>(n.a)] : nullptr;
      const Node* b = n.b >= 0 ? &pool[static_cast<std::size_t>(n.b)] : nullptr;
      switch (n.op) {
        case Op::Const: f.constant += s * n.c; break;
        case Op::Var: lin.emplace_back(n.var, s); break;
        case Op::Add: stack.emplace_back(n.a, s); stack.emplace_back(n.b, s); break;
        case Op::Sub: stack.emplace_back(n.a, s); stack.emplace_back(n.b, -s); break;
        case Op::Neg: stack.emplace_back(n.a, -s); break;
        case Op::Mul:
          // A product is folded into the scale only when one side is a constant; otherwise the
          // whole product stays nonlinear.
          if (a->op == Op::Const) stack.emplace_back(n.b, s * a->c);
          else if (b->op == Op::Const) stack.emplace_back(n.a, s * b->c);
          else nlRoots.push_back(k);
          break;
        case Op::Div:
          // Division by a constant zero is kept as a nonlinear node rather than folded.
          if (b->op == Op::Const && b->c != 0.0) stack.emplace_back(n.a, s / b->c);
          else nlRoots.push_back(k);
          break;
        case Op::PowC:
          // Power 1 passes the base through; power 0 adds s, the scale times 1.
          if (n.c == 1.0) stack.emplace_back(n.a, s);
          else if (n.c == 0.0) f.constant += s;
          else nlRoots.push_back(k);
          break;
        // Every other operation becomes a nonlinear root, even when its operands are linear.
        default: nlRoots.push_back(k); break;
      }
    }
  }

  // Collects every Var below a root, with repeats; the caller removes duplicates.
  void CollectVars(int root, std::vector<int>& out) const {
    std::vector<int> stack{root};
    while (!stack.empty()) {
      int k = stack.back();
      stack.pop_back();
      const Node& n = pool[static_cast<std::size_t>(k)];
      if (n.op == Op::Var) out.push_back(n.var);
      if (n.a >= 0) stack.push_back(n.a);
      if (n.b >= 0) stack.push_back(n.b);
    }
  }
};

void SortUnique(std::vector<int>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

// Pairs are sorted by variable and then merged: x + 2x gives one entry (x,3), and x - x keeps
// (x,0). An empty tape is the linear zero function.
void AnalyseFunction(const std::vector<Node>& pool, Function& f) {
  f.linVars.clear();
  f.linCoefs.clear();
  f.vars.clear();
  f.nlVars.clear();
  f.constant = 0.0;
  if (f.tape.empty()) {
    f.linear = true;
    return;
  }
  Split sp{pool, f, {}, {}};
  sp.Walk(f.tape.end - 1);
  std::sort(sp.lin.begin(), sp.lin.end());
  for (const auto& [v, c] : sp.lin) {
    if (!f.linVars.empty() && f.linVars.back() == v) {
      f.linCoefs.back() += c;
    } else {
      f.linVars.push_back(v);
      f.linCoefs.push_back(c);
    }
  }
  for (int r : sp.nlRoots) sp.CollectVars(r, f.nlVars);
  SortUnique(f.nlVars);
  f.linear = sp.nlRoots.empty();
  f.vars = f.nlVars;
  f.vars.insert(f.vars.end(), f.linVars.begin(), f.linVars.end());
  SortUnique(f.vars);
}

// Every scratch vector is sized to the pool as it stands at construction.
Evaluator::Evaluator(const Problem& p) : p_(p) {
  std::size_t n = p.pool.size();
  for (auto* v : {&val_, &da_, &db_, &daa_, &dab_, &dbb_, &adj_, &tan_, &sadj_}) v->assign(n, 0.0);
  slot_.assign(p.vars.size(), -1);
}

// da/db are dy/du and dy/dw; daa, dab and dbb are the second partials. Reverse and Hessian reuse
// them, so they must come from the same point x.
void Evaluator::Forward(const Tape& t, const double* x) {
  static const double kLn10 = std::log(10.0);
  for (int k = t.begin; k < t.end; ++k) {
    const Node& n = p_.pool[static_cast<std::size_t>(k)];
    const auto K = static_cast<std::size_t>(k);
    double u = n.a >= 0 ? val_[static_cast<std::size_t>(n.a)] : 0.0;
    double w = n.b >= 0 ? val_[static_cast<std::size_t>(n.b)] : 0.0;
    double y = 0.0, fa = 0.0, fb = 0.0, faa = 0.0, fab = 0.0, fbb = 0.0;
    switch (n.op) {
      case Op::Const: y = n.c; break;
      case Op::Var: y = x[n.var]; break;
      case Op::Add: y = u + w; fa = 1; fb = 1; break;
      case Op::Sub: y = u - w; fa = 1; fb = -1; break;
      case Op::Mul: y = u * w; fa = w; fb = u; fab = 1; break;
      case Op::Div:
        // For u/w: d/du = 1/w, d/dw = -u/w^2, d2/du dw = -1/w^2, d2/dw2 = 2u/w^3.
        y = u / w; fa = 1 / w; fb = -u / (w * w); fab = -1 / (w * w); fbb = 2 * u / (w * w * w);
        break;
      case Op::Neg: y = -u; fa = -1; break;
      case Op::PowC: {
        double c = n.c;
        if (c == 2.0) {
          y = u * u; fa = 2 * u; faa = 2;
        } else {
          y = std::pow(u, c);
          fa = c * std::pow(u, c - 1);
          faa = c * (c - 1) * std::pow(u, c - 2);
        }
        break;
      }
      case Op::CPow: {
        double l = std::log(n.c);
        // c^u has derivative c^u ln c and second derivative c^u (ln c)^2.
        y = std::pow(n.c, u); fa = y * l; faa = y * l * l;
        break;
      }
      case Op::PowG: {
        // u^w for u > 0 through exp(w log u); u = 0 with w > 0 gives 0.
        double l = std::log(u);
        y = std::pow(u, w);
        fa = w * std::pow(u, w - 1);
        fb = y * l;
        faa = w * (w - 1) * std::pow(u, w - 2);
        fab = std::pow(u, w - 1) * (1 + w * l);
        fbb = y * l * l;
        break;
      }
      case Op::Sqr: y = u * u; fa = 2 * u; faa = 2; break;
      case Op::Exp: y = std::exp(u); fa = y; faa = y; break;
      case Op::Log: y = std::log(u); fa = 1 / u; faa = -1 / (u * u); break;
      case Op::Log10: y = std::log(u) / kLn10; fa = 1 / (u * kLn10); faa = -1 / (u * u * kLn10); break;
      // -1/(4 u^(3/2)) written as -0.25/(sqrt(u)*u).
      case Op::Sqrt: y = std::sqrt(u); fa = 0.5 / y; faa = -0.25 / (y * u); break;
      // The slope at 0 is taken as 0; the second derivative is always 0.
      case Op::Abs: y = std::fabs(u); fa = u > 0 ? 1 : (u < 0 ? -1 : 0); break;
    }
    val_[K] = y;
    da_[K] = fa;
    db_[K] = fb;
    daa_[K] = faa;
    dab_[K] = fab;
    dbb_[K] = fbb;
  }
}

// Seeds the root with 1 and walks back, adding adjoint times the local partial into each operand,
// so shared subtrees collect contributions from every use.
void Evaluator::Reverse(const Tape& t) {
  for (int k = t.begin; k < t.end; ++k) adj_[static_cast<std::size_t>(k)] = 0.0;
  adj_[static_cast<std::size_t>(t.end - 1)] = 1.0;
  for (int k = t.end - 1; k >= t.begin; --k) {
    const Node& n = p_.pool[static_cast<std::size_t>(k)];
    double a = adj_[static_cast<std::size_t>(k)];
    if (n.a >= 0) adj_[static_cast<std::size_t>(n.a)] += a * da_[static_cast<std::size_t>(k)];
    if (n.b >= 0) adj_[static_cast<std::size_t>(n.b)] += a * db_[static_cast<std::size_t>(k)];
  }
}

bool Evaluator::Value(const Function& f, const double* x, double& value) {
  if (f.tape.empty()) {
    value = 0.0;
    return true;
  }
  Forward(f.tape, x);
  value = val_[static_cast<std::size_t>(f.tape.end - 1)];
  return std::isfinite(value);
}

// Adds into g without clearing it; several Var nodes of one variable each add, and their sum is
// the partial. A non-finite entry makes the result false but is still added.
bool Evaluator::Gradient(const Function& f, const double* x, double w, double& value, double* g) {
  if (!Value(f, x, value)) return false;
  if (f.tape.empty()) return true;
  Reverse(f.tape);
  bool ok = true;
  for (int k = f.tape.begin; k < f.tape.end; ++k) {
    const Node& n = p_.pool[static_cast<std::size_t>(k)];
    if (n.op != Op::Var) continue;
    double d = adj_[static_cast<std::size_t>(k)];
    if (d == 0.0) continue;  // also skips 0 * inf from a dead branch
    if (!std::isfinite(d)) ok = false;
    g[n.var] += w * d;
  }
  return ok;
}

bool Evaluator::Hessian(const Function& f, const double* x, double w, double* tri) {
  // Returns true without touching tri when there are no nonlinear variables, since the Hessian is
  // then zero.
  if (f.nlVars.empty()) return true;
  double value = 0.0;
  if (!Value(f, x, value)) return false;
  Reverse(f.tape);
  const int m = static_cast<int>(f.nlVars.size());
  for (int p = 0; p < m; ++p) slot_[static_cast<std::size_t>(f.nlVars[static_cast<std::size_t>(p)])] = p;
  bool ok = true;
  const Tape& t = f.tape;
  for (int q = 0; q < m; ++q) {
    const int dir = f.nlVars[static_cast<std::size_t>(q)];
    for (int k = t.begin; k < t.end; ++k) {
      const Node& n = p_.pool[static_cast<std::size_t>(k)];
      const auto K = static_cast<std::size_t>(k);
      double ta = n.a >= 0 ? tan_[static_cast<std::size_t>(n.a)] : 0.0;
      double tb = n.b >= 0 ? tan_[static_cast<std::size_t>(n.b)] : 0.0;
      // A tangent in the direction of variable dir: Var nodes seed 1 or 0, and every other node
      // applies the chain rule to its operands' tangents.
      tan_[K] = n.op == Op::Var ? (n.var == dir ? 1.0 : 0.0) : da_[K] * ta + db_[K] * tb;
      sadj_[K] = 0.0;
    }
    for (int k = t.end - 1; k >= t.begin; --k) {
      const Node& n = p_.pool[static_cast<std::size_t>(k)];
      const auto K = static_cast<std::size_t>(k);
      double s = sadj_[K], a = adj_[K];
      double ta = n.a >= 0 ? tan_[static_cast<std::size_t>(n.a)] : 0.0;
      double tb = n.b >= 0 ? tan_[static_cast<std::size_t>(n.b)] : 0.0;
      if (n.a >= 0) {
        double add = s * da_[K];
        // Second-order adjoint: the first part passes s on, the second part is the adjoint times
        // the second partials applied to the tangents. It is skipped when the adjoint is 0, so 0
        // times inf cannot occur.
        if (a != 0.0) add += a * (daa_[K] * ta + dab_[K] * tb);
        sadj_[static_cast<std::size_t>(n.a)] += add;
      }
      if (n.b >= 0) {
        double add = s * db_[K];
        if (a != 0.0) add += a * (dab_[K] * ta + dbb_[K] * tb);
        sadj_[static_cast<std::size_t>(n.b)] += add;
      }
    }
    for (int k = t.begin; k < t.end; ++k) {
      const Node& n = p_.pool[static_cast<std::size_t>(k)];
      if (n.op != Op::Var) continue;
      int p = slot_[static_cast<std::size_t>(n.var)];
      double h = sadj_[static_cast<std::size_t>(k)];
      // Keeps the lower triangle only (p >= q); linear-only variables have slot -1, which is below
      // any q, so they are skipped. For p=2 and q=1 the index is 2*3/2+1 = 4.
      if (p < q || h == 0.0) continue;
      if (!std::isfinite(h)) ok = false;
      tri[p * (p + 1) / 2 + q] += w * h;
    }
  }
  for (int v : f.nlVars) slot_[static_cast<std::size_t>(v)] = -1;
  return ok;
}

}  // namespace qsolve
