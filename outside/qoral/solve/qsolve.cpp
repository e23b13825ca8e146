// Settings, model classification, the convexity reading of equation classes, and dispatch to
// the solver of the model's class.
#include "qsolve.h"

#include <chrono>
#include <cmath>

#include "CbcModel.hpp"

#include "qeval.h"

namespace qsolve {

std::atomic<int> g_interrupted{0};
std::atomic<int> g_timeUp{0};

void InterruptLinear();
extern CbcModel* g_bonminCbc;

void StopSolvers() {
  InterruptLinear();
  if (g_bonminCbc) g_bonminCbc->sayEventHappened();
}


double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Settings ReadSettings(const Problem& p) {
  Settings s;
  auto num = [&](const char* name, double fallback) { return p.OptionNumber(name, fallback); };
  auto count = [&](const char* name, double fallback) {
    double v = num(name, fallback);
    return v > 0 && v < 9e18 ? static_cast<long>(std::llround(v)) : 0L;
  };
  s.timeLimit = num("ResLim", s.timeLimit);
  if (!(s.timeLimit > 0)) s.timeLimit = 1e-3;
  s.nodeLimit = count("NodeLim", 0);
  s.iterLimit = count("LocalIterLimit", 0);
  s.optca = std::max(0.0, num("optca", s.optca));
  s.optcr = std::max(0.0, num("optcr", s.optcr));
  s.poolSize = static_cast<int>(std::max(1L, count("PoolSize", s.poolSize)));
  s.compIIS = static_cast<int>(count("CompIIS", 0));
  s.usePriorities = num("UsePriorities", 1) != 0;
  s.marginals = num("Marginals", 1) != 0;
  s.localSolves = static_cast<int>(std::max(1L, count("LocalSolves", s.localSolves)));
  s.seed = static_cast<int>(count("Seed", 0));
  return s;
}

bool AllLinear(const Problem& p) {
  if (!p.objective.linear) return false;
  for (const Equation& e : p.equs)
    if (p.InModel(e) && !e.f.linear) return false;
  return true;
}

// A model counts as convex when every nonlinear equation that enters the solves is declared
// convex (class 2 or 3) and is an inequality, and the objective is linear; with one exception:
// an equality row declared convex that defines the objective variable (objective
// "minimize z" or "maximize z", z appearing linearly in that row only and unbounded in the
// direction of optimisation) is read as "the objective function that the row gives z is convex
// when minimising, concave when maximising". Such a row may be relaxed to an inequality without
// changing the optimum, which makes the model convex. No other equality counts as convex.
bool DeclaredConvex(const Problem& p, std::string* why, ObjectiveRow* objectiveRow) {
  if (objectiveRow) *objectiveRow = ObjectiveRow{};
  auto fail = [&](const std::string& m) {
    if (why) *why = m;
    if (objectiveRow) *objectiveRow = ObjectiveRow{};
    return false;
  };
  if (!p.objective.linear) return fail("the objective expression is nonlinear");
  int objVar = -1;
  if (p.objective.linVars.size() == 1 && p.objective.linCoefs[0] > 0) objVar = p.objective.linVars[0];
  bool objRowUsed = false;
  for (const Equation& e : p.equs) {
    if (!p.InModel(e) || e.f.linear) continue;
    if ((e.classes & kClassConvex) == 0) return fail("equation " + e.name + " is nonlinear and not declared convex");
    if (e.rel != Rel::Eq) continue;
    // The only equality that may count: the objective-defining row.
    bool defines = false;
    double coef = 0.0;
    if (objVar >= 0 && !objRowUsed && p.vars[static_cast<std::size_t>(objVar)].kind == VarKind::Continuous) {
      bool linearIn = false;
      for (std::size_t k = 0; k < e.f.linVars.size(); ++k)
        if (e.f.linVars[k] == objVar && e.f.linCoefs[k] != 0.0) {
          linearIn = true;
          coef = e.f.linCoefs[k];
        }
      bool nlIn = false;
      for (int v : e.f.nlVars)
        if (v == objVar) nlIn = true;
      int uses = 0;
      for (const Equation& o : p.equs)
        if (p.InModel(o))
          for (int v : o.f.vars)
            if (v == objVar) ++uses;
      const Variable& z = p.vars[static_cast<std::size_t>(objVar)];
      bool freeSide = p.minimize ? std::isinf(z.lower) : std::isinf(z.upper);
      defines = linearIn && !nlIn && uses == 1 && freeSide;
    }
    if (!defines) return fail("equation " + e.name + " is a nonlinear equality");
    objRowUsed = true;
    if (objectiveRow) {
      // f(x) + c z == rhs gives z = (rhs - f(x)) / c; the relaxation keeps z on the side of
      // that function away from the direction of optimisation (z >= it when minimising).
      objectiveRow->index = static_cast<int>(&e - p.equs.data());
      objectiveRow->rel = (coef > 0) == p.minimize ? Rel::Ge : Rel::Le;
    }
  }
  return true;
}

bool ObjectiveAt(const Problem& p, const std::vector<double>& x, double& obj) {
  Evaluator ev(p);
  return ev.Value(p.objective, x.data(), obj);
}

Outcome Solve(const Problem& p, const Settings& s) {
  g_timeUp = 0;
  Watchdog watchdog(s.timeLimit + 0.5);
  if (AllLinear(p)) return SolveLinear(p, s);
  std::string why;
  const bool convex = DeclaredConvex(p, &why);
  std::unique_ptr<LocalNlpSolver> local = MakeIpoptLocalSolver();
  Outcome out = (!p.relaxed && p.HasDiscrete()) ? SolveDiscrete(p, s, *local, convex)
                                                 : SolveContinuous(p, s, *local, convex);
  if (convex) {
    out.notes.push_back("All nonlinear equations are declared convex.");
  } else {
    out.notes.push_back("Not declared convex (" + why + "): optimality is not proven.");
  }
  return out;
}

}  // namespace qsolve
