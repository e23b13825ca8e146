// Linear models: Clp for continuous ones (with the unbounded ray and an IIS by a deletion
// filter on request), Cbc for models with integer variables.
#include <algorithm>
#include <cmath>
#include <map>

#include "ClpSimplex.hpp"
#include "CbcModel.hpp"
#include "CglGomory.hpp"
#include "CglKnapsackCover.hpp"
#include "CglMixedIntegerRounding2.hpp"
#include "CglProbing.hpp"
#include "CoinPackedMatrix.hpp"
#include "OsiClpSolverInterface.hpp"
#include "qsolve.h"

namespace qsolve {

namespace {

// The linear program in column form; the objective always minimised (a maximised objective is
// negated, and its duals are negated back when reported).
struct LinearData {
  // Number of LP columns, one per problem variable in the same order.
  int n = 0;
  // Equations outside the model are skipped, so LP row r is equation rows[r] and not necessarily
  // equation r.
  std::vector<int> rows;  // problem equation per LP row
  CoinPackedMatrix matrix;
  std::vector<double> colLower, colUpper, obj, rowLower, rowUpper;
  double objOffset = 0.0;
  // Multiplies the objective coefficients so that Clp and Cbc always minimise.
  double sense = 1.0;  // +1 minimise, -1 maximise

  // The matrix starts empty and is replaced below by one built row by row from the kept equations.
  explicit LinearData(const Problem& p) : matrix(true, 0, 0) {
    n = static_cast<int>(p.vars.size());
    sense = p.minimize ? 1.0 : -1.0;
    colLower.resize(static_cast<std::size_t>(n));
    colUpper.resize(static_cast<std::size_t>(n));
    obj.assign(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j) {
      colLower[static_cast<std::size_t>(j)] = p.vars[static_cast<std::size_t>(j)].lower;
      colUpper[static_cast<std::size_t>(j)] = p.vars[static_cast<std::size_t>(j)].upper;
    }
    // Only the objective's linear part enters; a variable listed twice gets the sum of its
    // coefficients. The constant stays unscaled in objOffset.
    for (std::size_t k = 0; k < p.objective.linVars.size(); ++k)
      obj[static_cast<std::size_t>(p.objective.linVars[k])] += sense * p.objective.linCoefs[k];
    objOffset = p.objective.constant;
    std::vector<int> starts{0}, index;
    std::vector<double> value;
    for (std::size_t i = 0; i < p.equs.size(); ++i) {
      const Equation& e = p.equs[i];
      if (!p.InModel(e)) continue;
      rows.push_back(static_cast<int>(i));
      for (std::size_t k = 0; k < e.f.linVars.size(); ++k) {
        // Zero coefficients are left out, so the matrix holds only nonzeros.
        if (e.f.linCoefs[k] == 0.0) continue;
        index.push_back(e.f.linVars[k]);
        value.push_back(e.f.linCoefs[k]);
      }
      starts.push_back(static_cast<int>(index.size()));
      // The function's constant moves to the right-hand side: 2x + 3 <= 10 becomes a row with
      // upper bound 7.
      double r = e.rhs - e.f.constant;
      rowLower.push_back(e.rel == Rel::Le ? -kInf : r);
      rowUpper.push_back(e.rel == Rel::Ge ? kInf : r);
    }
    std::vector<int> lengths;
    // Row lengths come from consecutive starts: starts {0, 2, 5} give lengths {2, 3}.
    for (std::size_t r = 0; r + 1 < starts.size(); ++r) lengths.push_back(starts[r + 1] - starts[r]);
    // With false the matrix is row-ordered: the minor dimension is the n columns and the major one
    // the LP rows.
    matrix = CoinPackedMatrix(false, n, static_cast<int>(rows.size()), static_cast<int>(index.size()),
                              value.data(), index.data(), starts.data(), lengths.data());
  }

  // Each Clp model built here (the LP solve, the deletion filter, the fixed-integer duals) is
  // loaded from the same data.
  void Load(ClpSimplex& m) const {
    m.loadProblem(matrix, colLower.data(), colUpper.data(), obj.data(), rowLower.data(),
                  rowUpper.data());
  }
};

void Quiet(ClpSimplex& m) { m.setLogLevel(0); }

// Never less than 0.01 seconds, so a nearly spent budget still passes a positive limit: with a 60
// s limit and 59.995 s gone, 0.01.
double Remaining(double t0, const Settings& s) { return std::max(0.01, s.timeLimit - (Now() - t0)); }

// Deletion filter: drop each row (then each bound) in turn and keep it dropped when the rest
// stays infeasible. What remains is an irreducible infeasible subsystem.
void DeletionFilter(const Problem& p, const LinearData& d, Outcome& out, double t0, const Settings& s) {
  ClpSimplex m;
  Quiet(m);
  d.Load(m);
  m.setMaximumSeconds(Remaining(t0, s));
  // Re-solves with the dual simplex from the current bounds; Clp status 1 means primal infeasible.
  auto infeasible = [&]() {
    m.dual();
    return m.status() == 1;
  };
  const int nr = static_cast<int>(d.rows.size());
  std::vector<char> keepRow(static_cast<std::size_t>(nr), 1);
  // Rows are tried in order and a row whose removal keeps the model infeasible stays freed, so
  // each later test runs on the already reduced system.
  for (int r = 0; r < nr; ++r) {
    double lo = m.rowLower()[r], up = m.rowUpper()[r];
    m.setRowBounds(r, -COIN_DBL_MAX, COIN_DBL_MAX);
    if (infeasible()) {
      keepRow[static_cast<std::size_t>(r)] = 0;
    } else {
      m.setRowBounds(r, lo, up);
    }
    // Stopping here returns before hasIis is set, so an unfinished filter reports no subsystem.
    if (Now() - t0 > s.timeLimit || StopRequested()) return;
  }
  // Bit 1 marks a lower bound that belongs to the subsystem, bit 2 an upper bound.
  std::vector<int> varKind(static_cast<std::size_t>(d.n), 0);
  for (int j = 0; j < d.n; ++j) {
    for (int side = 0; side < 2; ++side) {
      double lo = m.columnLower()[j], up = m.columnUpper()[j];
      // Bounds at or beyond 1e30 in magnitude are already free, so there is nothing to drop.
      if (side == 0 && lo <= -1e30) continue;
      if (side == 1 && up >= 1e30) continue;
      if (side == 0) m.setColumnLower(j, -COIN_DBL_MAX); else m.setColumnUpper(j, COIN_DBL_MAX);
      if (!infeasible()) {
        if (side == 0) m.setColumnLower(j, lo); else m.setColumnUpper(j, up);
        varKind[static_cast<std::size_t>(j)] |= side == 0 ? 1 : 2;
      }
      if (Now() - t0 > s.timeLimit || StopRequested()) return;
    }
  }
  out.hasIis = true;
  for (int r = 0; r < nr; ++r) {
    if (!keepRow[static_cast<std::size_t>(r)]) continue;
    const Equation& e = p.equs[static_cast<std::size_t>(d.rows[static_cast<std::size_t>(r)])];
    // Equations use the same coding as the bounds: 1 for a lower side (Ge), 2 for an upper side
    // (Le), 3 for both (Eq).
    int kind = e.rel == Rel::Eq ? 3 : e.rel == Rel::Ge ? 1 : 2;
    out.iisEqus.push_back({d.rows[static_cast<std::size_t>(r)], kind});
  }
  for (int j = 0; j < d.n; ++j)
    if (varKind[static_cast<std::size_t>(j)]) out.iisVars.push_back({j, varKind[static_cast<std::size_t>(j)]});
}

// Duals are multiplied by sense so a maximised model reports them in its own direction; equations
// outside the LP keep a dual of 0.
void SetDuals(const Problem& p, const LinearData& d, const double* rowDual, const double* redCost,
              Outcome& out) {
  out.hasDuals = true;
  out.equDual.assign(p.equs.size(), 0.0);
  out.varDual.assign(p.vars.size(), 0.0);
  for (std::size_t r = 0; r < d.rows.size(); ++r)
    out.equDual[static_cast<std::size_t>(d.rows[r])] = d.sense * rowDual[r];
  for (int j = 0; j < d.n; ++j) out.varDual[static_cast<std::size_t>(j)] = d.sense * redCost[j];
}

// The objective is re-evaluated on the problem itself, so its constant and direction are included
// rather than taken from the solver's internal value.
Point MakePoint(const Problem& p, const double* x) {
  Point pt;
  pt.x.assign(x, x + p.vars.size());
  ObjectiveAt(p, pt.x, pt.obj);
  return pt;
}

Outcome SolveLp(const Problem& p, const Settings& s, double t0) {
  LinearData d(p);
  Outcome out;
  out.solver = "Clp";
  ClpSimplex m;
  Quiet(m);
  d.Load(m);
  m.setMaximumWallSeconds(Remaining(t0, s));
  if (s.iterLimit > 0) m.setMaximumIterations(static_cast<int>(s.iterLimit));
  m.initialSolve();
  out.iterations = m.numberIterations();
  // Clp status 0 is optimal, 1 primal infeasible, 2 dual infeasible; other values mean a limit or
  // a stop.
  int st = m.status();
  if (st == 2) {
    // Dual infeasible: look for a primal ray with the primal simplex.
    m.primal();
    st = m.status();
  }
  out.nodes = 0;
  if (st == 0) {
    out.qorstatus = kQorNormal;
    out.modelstatus = kModelOptimal;
    out.solutions.push_back(MakePoint(p, m.primalColumnSolution()));
    // At a proven optimum the bound equals the objective.
    out.bound = out.solutions[0].obj;
    out.nodeopt = 0;
    SetDuals(p, d, m.dualRowSolution(), m.dualColumnSolution(), out);
  } else if (st == 1) {
    out.qorstatus = kQorNormal;
    out.modelstatus = kModelInfeasible;
    out.notes.push_back("Clp proved the model infeasible.");
    if (s.compIIS > 0) DeletionFilter(p, d, out, t0, s);
  } else if (st == 2) {
    out.qorstatus = kQorNormal;
    out.modelstatus = kModelUnbounded;
    out.notes.push_back("Clp proved the model unbounded.");
    out.solutions.push_back(MakePoint(p, m.primalColumnSolution()));
    out.nodeopt = 0;
    // Clp hands over a newly allocated ray, or null; the unique_ptr releases it.
    std::unique_ptr<double[]> ray(m.unboundedRay());
    if (ray) out.ray.assign(ray.get(), ray.get() + d.n);
  } else {
    // A stop within 1% of the time limit counts as the time limit; otherwise it is taken as the
    // iteration limit unless an interrupt came.
    const bool timeUp = Now() - t0 >= 0.99 * s.timeLimit;
    out.qorstatus = g_interrupted ? kQorInterrupt : timeUp ? kQorTimeLimit : kQorIterationLimit;
    out.modelstatus = kModelNoSolution;
    if (m.primalFeasible()) {
      out.modelstatus = kModelFeasible;
      out.solutions.push_back(MakePoint(p, m.primalColumnSolution()));
      out.nodeopt = 0;
    }
    out.bound = p.minimize ? -kInf : kInf;
  }
  return out;
}

// Set only while branch and bound runs, so InterruptLinear has a model to signal; null at all
// other times.
CbcModel* g_cbc = nullptr;

Outcome SolveMilp(const Problem& p, const Settings& s, double t0) {
  LinearData d(p);
  Outcome out;
  out.solver = "Cbc";
  OsiClpSolverInterface si;
  si.loadProblem(d.matrix, d.colLower.data(), d.colUpper.data(), d.obj.data(), d.rowLower.data(),
                 d.rowUpper.data());
  // Binary and integer variables are both marked integer; the 0/1 range of a binary comes from its
  // bounds.
  for (int j = 0; j < d.n; ++j)
    if (p.vars[static_cast<std::size_t>(j)].kind != VarKind::Continuous) si.setInteger(j);
  si.messageHandler()->setLogLevel(0);
  if (!s.noStart) {
    std::vector<double> x0(static_cast<std::size_t>(d.n));
    for (int j = 0; j < d.n; ++j) x0[static_cast<std::size_t>(j)] = p.vars[static_cast<std::size_t>(j)].start;
    // The variables' start values go in as the initial column solution.
    si.setColSolution(x0.data());
  }
  CbcModel model(si);
  model.setLogLevel(0);
  model.messageHandler()->setLogLevel(0);
  model.setUseElapsedTime(true);
  model.setMaximumSeconds(Remaining(t0, s));
  // Clipped to the int range that setMaximumNodes accepts.
  if (s.nodeLimit > 0) model.setMaximumNodes(static_cast<int>(std::min<long>(s.nodeLimit, 2000000000L)));
  model.setAllowableGap(s.optca);
  model.setAllowableFractionGap(s.optcr);
  // At least one solution is saved even when poolSize is 0 or negative.
  model.setMaximumSavedSolutions(std::max(1, s.poolSize));
  CglProbing probing;
  probing.setUsingObjective(true);
  CglGomory gomory;
  CglKnapsackCover knapsack;
  CglMixedIntegerRounding2 mir;
  model.addCutGenerator(&probing, -1, "Probing");
  model.addCutGenerator(&gomory, -1, "Gomory");
  model.addCutGenerator(&knapsack, -1, "Knapsack");
  model.addCutGenerator(&mir, -1, "MIR");
  // Creates Cbc's integer objects from the columns marked by setInteger; passInPriorities below
  // acts on these objects.
  model.findIntegers(false);
  if (s.usePriorities) {
    // QORAL's priorities: larger value, earlier branching. Cbc's: smaller value first.
    std::vector<double> vals;
    std::vector<int> ints;
    for (int j = 0; j < d.n; ++j)
      if (p.vars[static_cast<std::size_t>(j)].kind != VarKind::Continuous) {
        ints.push_back(j);
        vals.push_back(p.vars[static_cast<std::size_t>(j)].priority);
      }
    // Distinct values in descending order; e.g. priorities {5, 1, 5} give sorted {5, 1} and Cbc
    // priorities {1, 2, 1}. All-equal priorities pass nothing.
    std::vector<double> sorted = vals;
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.size() > 1) {
      std::vector<int> prio(vals.size());
      for (std::size_t k = 0; k < vals.size(); ++k)
        prio[k] = 1 + static_cast<int>(std::find(sorted.begin(), sorted.end(), vals[k]) - sorted.begin());
      model.passInPriorities(prio.data(), false);
    }
  }
  g_cbc = &model;
  model.initialSolve();
  model.branchAndBound();
  g_cbc = nullptr;
  out.iterations = model.getIterationCount();
  out.nodes = model.getNodeCount();
  const bool interrupted = StopRequested();
  // An infeasibility proof is not reported when the run was stopped.
  if (model.isProvenInfeasible() && !interrupted) {
    out.qorstatus = kQorNormal;
    out.modelstatus = kModelInfeasible;
    out.notes.push_back("Cbc proved the model infeasible.");
    return out;
  }
  // An unbounded relaxation is reported without a point or bound.
  if (model.isContinuousUnbounded()) {
    out.qorstatus = kQorNormal;
    out.modelstatus = kModelNoSolution;
    out.notes.push_back("The continuous relaxation is unbounded.");
    return out;
  }
  const double* best = model.bestSolution();
  if (best) {
    out.solutions.push_back(MakePoint(p, best));
    out.nodeopt = 0;
    int ns = model.numberSavedSolutions();
    // Saved solution 0 is the best one, already added, so extras start at 1 and the total stays
    // within poolSize.
    for (int k = 1; k < ns && static_cast<int>(out.solutions.size()) < s.poolSize; ++k)
      out.solutions.push_back(MakePoint(p, model.savedSolution(k)));
  }
  // Cbc's bound is on the internal minimised linear objective: multiplying by sense and adding the
  // constant gives the model's objective.
  out.bound = d.sense * model.getBestPossibleObjValue() + d.objOffset;
  if (model.isProvenOptimal() && !interrupted) {
    out.qorstatus = kQorNormal;
    out.modelstatus = best ? kModelOptimal : kModelNoSolution;
  } else {
    // Interrupt first, then the time-up flag, then the node limit; any other stop is reported as
    // the time limit.
    out.qorstatus = g_interrupted ? kQorInterrupt
                    : g_timeUp    ? kQorTimeLimit
                    : model.isNodeLimitReached() ? kQorIterationLimit
                                                 : kQorTimeLimit;
    out.modelstatus = best ? kModelFeasible : kModelNoSolution;
  }
  if (best && s.marginals) {
    // Duals of the LP with the integer variables fixed at their values.
    ClpSimplex m;
    Quiet(m);
    d.Load(m);
    for (int j = 0; j < d.n; ++j)
      if (p.vars[static_cast<std::size_t>(j)].kind != VarKind::Continuous) {
        // Integer values are rounded before fixing; if this LP is not solved to optimality within
        // 10 seconds, no duals are reported.
        double v = std::round(best[j]);
        m.setColumnBounds(j, v, v);
      }
    m.setMaximumSeconds(10.0);
    m.initialSolve();
    if (m.status() == 0) SetDuals(p, d, m.dualRowSolution(), m.dualColumnSolution(), out);
  }
  return out;
}

}  // namespace

void InterruptLinear() {
  // Asks the running Cbc model to stop; does nothing when no MILP is being solved.
  if (g_cbc) g_cbc->sayEventHappened();
}

Outcome SolveLinear(const Problem& p, const Settings& s) {
  double t0 = Now();
  // A relaxed problem goes to Clp even when it has discrete variables.
  bool discrete = !p.relaxed && p.HasDiscrete();
  return discrete ? SolveMilp(p, s, t0) : SolveLp(p, s, t0);
}

}  // namespace qsolve
