// The separable form of a declared-convex model, for branch and bound and outer approximation.
//
// A convex row that is a sum of nonlinear terms is linearised by outer approximation as a
// whole: one cut per point for the sum, which approximates each term only where all terms are
// tangent at once. Giving each term its own epigraph variable (t_k >= h_k(x), and the row with
// the terms replaced by the t_k) lets every cut touch one term, so that cuts taken at different
// points add up, and a univariate term of an integer variable gets its tangents at every
// integer value, which describe it exactly over the integers. This is done only where each
// term is shown convex by its form (a term of a convex sum need not be convex by itself), and
// only for rows with at least one such integer term: where all terms are continuous, the
// extra variables cost outer approximation more than the cuts gain (the clay models took a
// quarter longer to prove, and the ball-packing model found worse points).
#include <algorithm>
#include <cmath>
#include <string>

#include "qeval.h"
#include "qform.h"
#include "qsolve.h"

namespace qsolve {

namespace {

enum class Curvature : std::uint8_t { Affine, Convex, Concave, Unknown };

Curvature Flip(Curvature c) {
  if (c == Curvature::Convex) return Curvature::Concave;
  if (c == Curvature::Concave) return Curvature::Convex;
  return c;
}

Curvature Sum(Curvature a, Curvature b) {
  if (a == Curvature::Unknown || b == Curvature::Unknown) return Curvature::Unknown;
  if (a == Curvature::Affine) return b;
  if (b == Curvature::Affine || a == b) return a;
  return Curvature::Unknown;
}

Curvature Scaled(Curvature c, double factor) {
  if (factor == 0.0) return Curvature::Affine;
  return factor > 0 ? c : Flip(c);
}

bool EvenPower(double c) { return c >= 2.0 && c <= 1e6 && std::fmod(c, 2.0) == 0.0; }

// What the form of an expression shows of its curvature: sums, constant multiples, even powers
// and squares of affine expressions, exp of a convex one. Anything else is Unknown.
Curvature CurvatureOf(const std::vector<Node>& pool, int k) {
  const Node& n = pool[static_cast<std::size_t>(k)];
  auto sub = [&](int i) { return CurvatureOf(pool, i); };
  auto constant = [&](int i, double& c) {
    const Node& m = pool[static_cast<std::size_t>(i)];
    c = m.c;
    return m.op == Op::Const;
  };
  double c = 0.0;
  switch (n.op) {
    case Op::Const:
    case Op::Var: return Curvature::Affine;
    case Op::Add: return Sum(sub(n.a), sub(n.b));
    case Op::Sub: return Sum(sub(n.a), Flip(sub(n.b)));
    case Op::Neg: return Flip(sub(n.a));
    case Op::Mul:
      if (constant(n.a, c)) return Scaled(sub(n.b), c);
      if (constant(n.b, c)) return Scaled(sub(n.a), c);
      return Curvature::Unknown;
    case Op::Div:
      if (constant(n.b, c) && c != 0.0) return Scaled(sub(n.a), c);
      return Curvature::Unknown;
    case Op::PowC:
      if (n.c == 1.0) return sub(n.a);
      if (n.c == 0.0) return Curvature::Affine;
      return EvenPower(n.c) && sub(n.a) == Curvature::Affine ? Curvature::Convex : Curvature::Unknown;
    case Op::Sqr: return sub(n.a) == Curvature::Affine ? Curvature::Convex : Curvature::Unknown;
    case Op::Exp: {
      const Curvature a = sub(n.a);
      return a == Curvature::Affine || a == Curvature::Convex ? Curvature::Convex : Curvature::Unknown;
    }
    default: return Curvature::Unknown;
  }
}

// A bounded integer variable with few enough values for a tangent at each.
bool FewIntegerValues(const Variable& v, const SeparationLimits& limits) {
  return v.kind != VarKind::Continuous && std::isfinite(v.lower) && std::isfinite(v.upper) &&
         std::floor(v.upper) - std::ceil(v.lower) + 1.0 <= limits.tangentPoints;
}

}  // namespace

SeparationStats SeparateConvexRows(const Problem& p, const ObjectiveRow& objectiveRow, const SeparationLimits& limits,
                                   Problem& out) {
  SeparationStats stats;
  out = p;
  if (objectiveRow.index >= 0) out.equs[static_cast<std::size_t>(objectiveRow.index)].rel = objectiveRow.rel;
  Builder build(out.pool);
  struct Epigraph {
    int row, var;  // the epigraph row and its variable t
    int x;         // the term's variable when it is univariate, else -1
  };
  std::vector<Epigraph> epis;
  const std::size_t rows = out.equs.size();
  for (std::size_t r = 0; r < rows; ++r) {
    const Equation& e = out.equs[r];
    if (!p.InModel(e) || e.f.linear || (e.classes & kClassConvex) == 0 || e.rel == Rel::Eq) continue;
    // Oriented as "sum <= rhs": each term, times its factor and the orientation, is convex.
    const double orient = e.rel == Rel::Le ? 1.0 : -1.0;
    const TermList terms = Terms(out.pool, e.f.tape.end - 1);
    // (e is not used below: the rows pushed next may move it.)
    if (terms.nonlinear.size() < 2) continue;
    bool convex = true, tangents = false;
    for (const auto& [node, factor] : terms.nonlinear) {
      const Curvature c = Scaled(CurvatureOf(out.pool, node), orient * factor);
      convex = convex && (c == Curvature::Affine || c == Curvature::Convex);
      const int sole = SoleVariable(out.pool, node);
      tangents = tangents || (sole >= 0 && FewIntegerValues(out.vars[static_cast<std::size_t>(sole)], limits));
    }
    if (!convex || !tangents) continue;
    ++stats.rows;
    // Epigraph rows: orient * factor * g_k(x) - t_k <= 0.
    std::vector<int> epigraphs;
    for (const auto& [node, factor] : terms.nonlinear) {
      const int t = static_cast<int>(out.vars.size());
      Variable v;
      v.name = "_t" + std::to_string(t);
      out.vars.push_back(v);
      epigraphs.push_back(t);
      Equation row;
      row.name = "_epi" + std::to_string(out.equs.size());
      row.rel = Rel::Le;
      row.classes = kClassConvex;
      row.defined = true;
      row.f.tape.begin = static_cast<int>(out.pool.size());
      const int g = build.Scaled(orient * factor, build.Copy(out.pool, node));
      build.Binary(Op::Sub, g, build.Var(t));
      row.f.tape.end = static_cast<int>(out.pool.size());
      AnalyseFunction(out.pool, row.f);
      epis.push_back(Epigraph{static_cast<int>(out.equs.size()), t, row.f.nlVars.size() == 1 ? row.f.nlVars[0] : -1});
      out.equs.push_back(std::move(row));
    }
    stats.epigraphs += static_cast<int>(epigraphs.size());
    // The row itself, linear now: its affine terms plus orient * t_k for each term.
    Equation& rest = out.equs[r];
    rest.f.tape.begin = static_cast<int>(out.pool.size());
    int sum = terms.constant != 0.0 ? build.Const(terms.constant) : -1;
    for (const auto& [var, factor] : terms.linear) sum = build.AddScaled(sum, factor, build.Var(var));
    for (int t : epigraphs) sum = build.AddScaled(sum, orient, build.Var(t));
    rest.f.tape.end = static_cast<int>(out.pool.size());
    AnalyseFunction(out.pool, rest.f);
  }

  // The epigraph variables start at their terms' values at the starting point.
  Evaluator ev(out);
  std::vector<double> x(out.vars.size(), 0.0), grad(out.vars.size(), 0.0);
  for (std::size_t j = 0; j < out.vars.size(); ++j) {
    const Variable& v = out.vars[j];
    x[j] = std::min(std::max(v.start, v.lower), v.upper);
  }
  for (const Epigraph& g : epis) {
    const auto t = static_cast<std::size_t>(g.var);
    double h = 0.0;
    if (ev.Value(out.equs[static_cast<std::size_t>(g.row)].f, x.data(), h)) out.vars[t].start = h;
  }

  // Tangents of univariate terms of bounded integer variables at every integer point:
  // t >= h(a) + h'(a) (x - a). They are exact at the integer points, so the linearisation of the
  // term over the integers is as tight as it can be from the start.
  for (const Epigraph& g : epis) {
    if (g.x < 0) continue;
    const Variable& v = out.vars[static_cast<std::size_t>(g.x)];
    if (!FewIntegerValues(v, limits)) continue;
    const Function f = out.equs[static_cast<std::size_t>(g.row)].f;  // the pushes below may move it
    const double lower = std::ceil(v.lower), upper = v.upper;
    for (double a = lower; a <= upper; a += 1.0) {
      x[static_cast<std::size_t>(g.x)] = a;
      x[static_cast<std::size_t>(g.var)] = 0.0;
      grad[static_cast<std::size_t>(g.x)] = 0.0;
      double h = 0.0;
      if (!ev.Gradient(f, x.data(), 1.0, h, grad.data())) continue;
      const double slope = grad[static_cast<std::size_t>(g.x)];
      // slope * x - t <= slope * a - h(a)
      Equation cut;
      cut.name = "_tan" + std::to_string(out.equs.size());
      cut.rel = Rel::Le;
      cut.rhs = slope * a - h;
      cut.defined = true;
      cut.f.tape.begin = static_cast<int>(out.pool.size());
      build.AddScaled(build.Scaled(slope, build.Var(g.x)), -1.0, build.Var(g.var));
      cut.f.tape.end = static_cast<int>(out.pool.size());
      AnalyseFunction(out.pool, cut.f);
      out.equs.push_back(std::move(cut));
      ++stats.tangents;
    }
  }
  return stats;
}

void OffsetObjective(Problem& p, double offset) {
  if (offset == 0.0 || p.objective.tape.empty()) return;
  Builder build(p.pool);
  const int root = p.objective.tape.end - 1;
  p.objective.tape.begin = static_cast<int>(p.pool.size());
  build.Binary(Op::Add, build.Copy(p.pool, root), build.Const(offset));
  p.objective.tape.end = static_cast<int>(p.pool.size());
  AnalyseFunction(p.pool, p.objective);
}

}  // namespace qsolve
