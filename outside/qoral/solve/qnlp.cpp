// Nonlinear models: the evaluation core shared by the Ipopt and Bonmin adapters, the Ipopt
// local solver behind the LocalNlpSolver interface, and Bonmin's branch and bound.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "BonBonminSetup.hpp"
#include "BonCbc.hpp"
#include "BonTMINLP.hpp"
#include "IpIpoptApplication.hpp"
#include "IpTNLP.hpp"
#include "qeval.h"
#include "qsolve.h"

namespace qsolve {

extern CbcModel* g_bonminCbc;
CbcModel* g_bonminCbc = nullptr;

namespace {

constexpr double kBig = 1e19;  // Ipopt's infinity

double Clip(double v) { return std::max(-kBig, std::min(kBig, v)); }

// Sizes, structures and evaluations of the problem as an NLP: minimise sense * objective over
// the equations that enter the solves.
class NlpCore {
 public:
  explicit NlpCore(const Problem& p) : p_(p), ev_(p) {
    n_ = static_cast<int>(p.vars.size());
    sense_ = p.minimize ? 1.0 : -1.0;
    for (std::size_t i = 0; i < p.equs.size(); ++i)
      if (p.InModel(p.equs[i])) rows_.push_back(static_cast<int>(i));
    jacStart_.push_back(0);
    for (int r : rows_) {
      const Function& f = p.equs[static_cast<std::size_t>(r)].f;
      for (int v : f.vars) {
        jacRow_.push_back(static_cast<int>(jacStart_.size()) - 1);
        jacCol_.push_back(v);
      }
      jacStart_.push_back(static_cast<int>(jacCol_.size()));
    }
    std::map<std::pair<int, int>, int> pos;
    auto hessOf = [&](const Function& f) {
      std::vector<int> idx;
      const std::size_t m = f.nlVars.size();
      for (std::size_t a = 0; a < m; ++a)
        for (std::size_t b = 0; b <= a; ++b) {
          int i = f.nlVars[a], j = f.nlVars[b];
          auto key = std::make_pair(std::max(i, j), std::min(i, j));
          auto it = pos.find(key);
          if (it == pos.end()) {
            it = pos.emplace(key, static_cast<int>(hessRow_.size())).first;
            hessRow_.push_back(key.first);
            hessCol_.push_back(key.second);
          }
          idx.push_back(it->second);
        }
      return idx;
    };
    objHess_ = hessOf(p.objective);
    for (int r : rows_) rowHess_.push_back(hessOf(p.equs[static_cast<std::size_t>(r)].f));
    grad_.assign(static_cast<std::size_t>(n_), 0.0);
  }

  int n() const { return n_; }
  int m() const { return static_cast<int>(rows_.size()); }
  int nnzJac() const { return static_cast<int>(jacCol_.size()); }
  int nnzHess() const { return static_cast<int>(hessRow_.size()); }
  const std::vector<int>& rows() const { return rows_; }
  double sense() const { return sense_; }
  const Problem& problem() const { return p_; }

  // Solves the problem with the objective-defining equality relaxed to its inequality (outer
  // approximation linearises an equality on both sides, which is valid for a convex set only).
  void Relax(const ObjectiveRow& row) { relaxed_ = row; }

  void RowBounds(double* gl, double* gu) const {
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      const Equation& e = p_.equs[static_cast<std::size_t>(rows_[k])];
      const Rel rel = rows_[k] == relaxed_.index ? relaxed_.rel : e.rel;
      gl[k] = rel == Rel::Le ? -kBig : e.rhs;
      gu[k] = rel == Rel::Ge ? kBig : e.rhs;
    }
  }

  bool F(const double* x, double& f) {
    if (!ev_.Value(p_.objective, x, f)) return false;
    f *= sense_;
    return true;
  }
  bool GradF(const double* x, double* g) {
    std::fill(g, g + n_, 0.0);
    double v = 0.0;
    return ev_.Gradient(p_.objective, x, sense_, v, g);
  }
  bool G(const double* x, double* g) {
    for (std::size_t k = 0; k < rows_.size(); ++k)
      if (!ev_.Value(p_.equs[static_cast<std::size_t>(rows_[k])].f, x, g[k])) return false;
    return true;
  }
  void JacStructure(int* irow, int* jcol) const {
    std::copy(jacRow_.begin(), jacRow_.end(), irow);
    std::copy(jacCol_.begin(), jacCol_.end(), jcol);
  }
  bool Jac(const double* x, double* values) {
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      const Function& f = p_.equs[static_cast<std::size_t>(rows_[k])].f;
      for (int v : f.vars) grad_[static_cast<std::size_t>(v)] = 0.0;
      double val = 0.0;
      if (!ev_.Gradient(f, x, 1.0, val, grad_.data())) return false;
      int at = jacStart_[k];
      for (int v : f.vars) values[at++] = grad_[static_cast<std::size_t>(v)];
    }
    return true;
  }
  // Gradient of the Lagrangian, objective (minimised) plus lambda' g, per variable.
  bool LagrangianGradient(const double* x, const double* lambda, std::vector<double>& out) {
    out.assign(static_cast<std::size_t>(n_), 0.0);
    if (!GradF(x, out.data())) return false;
    std::vector<double> jac(jacCol_.size());
    if (!Jac(x, jac.data())) return false;
    for (std::size_t e = 0; e < jac.size(); ++e)
      out[static_cast<std::size_t>(jacCol_[e])] += lambda[jacRow_[e]] * jac[e];
    return true;
  }
  void HessStructure(int* irow, int* jcol) const {
    std::copy(hessRow_.begin(), hessRow_.end(), irow);
    std::copy(hessCol_.begin(), hessCol_.end(), jcol);
  }
  bool Hess(const double* x, double objFactor, const double* lambda, double* values) {
    std::fill(values, values + nnzHess(), 0.0);
    bool ok = Add(p_.objective, objHess_, x, objFactor * sense_, values);
    for (std::size_t k = 0; k < rows_.size() && ok; ++k)
      ok = Add(p_.equs[static_cast<std::size_t>(rows_[k])].f, rowHess_[k], x, lambda[k], values);
    return ok;
  }

 private:
  bool Add(const Function& f, const std::vector<int>& idx, const double* x, double w, double* values) {
    if (f.nlVars.empty() || w == 0.0) return true;
    tri_.assign(idx.size(), 0.0);
    if (!ev_.Hessian(f, x, w, tri_.data())) return false;
    for (std::size_t k = 0; k < idx.size(); ++k) values[idx[k]] += tri_[k];
    return true;
  }

  const Problem& p_;
  Evaluator ev_;
  ObjectiveRow relaxed_;
  int n_ = 0;
  double sense_ = 1.0;
  std::vector<int> rows_, jacStart_, jacRow_, jacCol_, hessRow_, hessCol_;
  std::vector<int> objHess_;
  std::vector<std::vector<int>> rowHess_;
  std::vector<double> grad_, tri_;
};

// Converts the solver's multipliers into the reported duals: the change of the objective per
// unit increase of a row's right-hand side, and the reduced cost of a variable.
void Duals(const NlpCore& core, const double* lambda, const double* zL, const double* zU,
           std::vector<double>& equDual, std::vector<double>& varDual) {
  const Problem& p = core.problem();
  equDual.assign(p.equs.size(), 0.0);
  varDual.assign(p.vars.size(), 0.0);
  for (int k = 0; k < core.m(); ++k)
    equDual[static_cast<std::size_t>(core.rows()[static_cast<std::size_t>(k)])] = -core.sense() * lambda[k];
  for (int j = 0; j < core.n(); ++j) varDual[static_cast<std::size_t>(j)] = core.sense() * (zL[j] - zU[j]);
}

class IpoptNlp : public Ipopt::TNLP {
 public:
  IpoptNlp(NlpCore& core, const LocalRequest& req, LocalResult& res)
      : core_(core), req_(req), res_(res), deadline_(Now() + req.timeLimit) {}

  bool get_nlp_info(Ipopt::Index& n, Ipopt::Index& m, Ipopt::Index& nnz_jac_g, Ipopt::Index& nnz_h_lag,
                    IndexStyleEnum& index_style) override {
    n = core_.n();
    m = core_.m();
    nnz_jac_g = core_.nnzJac();
    nnz_h_lag = core_.nnzHess();
    index_style = C_STYLE;
    return true;
  }
  bool get_bounds_info(Ipopt::Index n, Ipopt::Number* x_l, Ipopt::Number* x_u, Ipopt::Index,
                       Ipopt::Number* g_l, Ipopt::Number* g_u) override {
    for (int j = 0; j < n; ++j) {
      x_l[j] = Clip(req_.lower[static_cast<std::size_t>(j)]);
      x_u[j] = Clip(req_.upper[static_cast<std::size_t>(j)]);
    }
    core_.RowBounds(g_l, g_u);
    return true;
  }
  bool get_starting_point(Ipopt::Index n, bool, Ipopt::Number* x, bool, Ipopt::Number*, Ipopt::Number*,
                          Ipopt::Index, bool, Ipopt::Number*) override {
    for (int j = 0; j < n; ++j) x[j] = req_.start[static_cast<std::size_t>(j)];
    return true;
  }
  bool eval_f(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Number& f) override { return core_.F(x, f); }
  bool eval_grad_f(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Number* g) override {
    return core_.GradF(x, g);
  }
  bool eval_g(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Index, Ipopt::Number* g) override {
    return core_.G(x, g);
  }
  bool eval_jac_g(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Index, Ipopt::Index, Ipopt::Index* iRow,
                  Ipopt::Index* jCol, Ipopt::Number* values) override {
    if (!values) {
      core_.JacStructure(iRow, jCol);
      return true;
    }
    return core_.Jac(x, values);
  }
  bool eval_h(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Number obj_factor, Ipopt::Index,
              const Ipopt::Number* lambda, bool, Ipopt::Index, Ipopt::Index* iRow, Ipopt::Index* jCol,
              Ipopt::Number* values) override {
    if (!values) {
      core_.HessStructure(iRow, jCol);
      return true;
    }
    return core_.Hess(x, obj_factor, lambda, values);
  }
  bool intermediate_callback(Ipopt::AlgorithmMode, Ipopt::Index iter, Ipopt::Number, Ipopt::Number,
                             Ipopt::Number, Ipopt::Number, Ipopt::Number, Ipopt::Number, Ipopt::Number,
                             Ipopt::Number, Ipopt::Index, const Ipopt::IpoptData*,
                             Ipopt::IpoptCalculatedQuantities*) override {
    res_.iterations = iter;
    // The time limit counts elapsed time, which Ipopt's own limit does not.
    if (Now() > deadline_) timeUp_ = true;
    if (g_timeUp) timeUp_ = true;
    return g_interrupted == 0 && !timeUp_;
  }
  void finalize_solution(Ipopt::SolverReturn status, Ipopt::Index n, const Ipopt::Number* x,
                         const Ipopt::Number* z_L, const Ipopt::Number* z_U, Ipopt::Index, const Ipopt::Number*,
                         const Ipopt::Number* lambda, Ipopt::Number obj_value, const Ipopt::IpoptData*,
                         Ipopt::IpoptCalculatedQuantities*) override {
    res_.x.assign(x, x + n);
    res_.obj = core_.sense() * obj_value;
    Duals(core_, lambda, z_L, z_U, res_.equDual, res_.varDual);
    // Ipopt treats a fixed variable (an integer variable of a fixed-integer solve) as a
    // constant and reports no multiplier for it: its reduced cost is the Lagrangian's slope.
    std::vector<double> slope;
    bool haveSlope = false;
    for (int j = 0; j < n; ++j) {
      const auto k = static_cast<std::size_t>(j);
      if (req_.lower[k] != req_.upper[k]) continue;
      if (!haveSlope && !(haveSlope = core_.LagrangianGradient(x, lambda, slope))) break;
      res_.varDual[k] = core_.sense() * slope[k];
    }
    res_.converged = status == Ipopt::SUCCESS;
    switch (status) {
      case Ipopt::SUCCESS:
      case Ipopt::STOP_AT_ACCEPTABLE_POINT: res_.status = LocalStatus::Optimal; break;
      case Ipopt::LOCAL_INFEASIBILITY: res_.status = LocalStatus::Infeasible; break;
      case Ipopt::MAXITER_EXCEEDED:
      case Ipopt::CPUTIME_EXCEEDED: res_.status = LocalStatus::Limit; break;
      case Ipopt::USER_REQUESTED_STOP:
        res_.status = timeUp_ ? LocalStatus::Limit : LocalStatus::Interrupted;
        break;
      default: res_.status = LocalStatus::Failed; break;
    }
  }

 private:
  NlpCore& core_;
  const LocalRequest& req_;
  LocalResult& res_;
  double deadline_;
  bool timeUp_ = false;
};

class IpoptLocal : public LocalNlpSolver {
 public:
  LocalResult Solve(const Problem& p, const LocalRequest& req) override {
    LocalResult res;
    try {
      NlpCore core(p);
      Ipopt::SmartPtr<Ipopt::IpoptApplication> app = IpoptApplicationFactory();
      app->RethrowNonIpoptException(false);
      // No options file: an ipopt.opt in the working directory must not change a run.
      if (app->Initialize("") != Ipopt::Solve_Succeeded) return res;
      app->Options()->SetStringValue("sb", "yes");
      app->Options()->SetIntegerValue("print_level", 0);
      app->Options()->SetNumericValue("max_cpu_time", std::max(0.01, req.timeLimit));
      if (req.iterLimit > 0) app->Options()->SetIntegerValue("max_iter", static_cast<int>(req.iterLimit));
      app->Options()->SetStringValue("hessian_approximation", "exact");
      app->Options()->SetStringValue("mu_strategy", "adaptive");
      // Points are judged by their plain violation (1e-6); Ipopt's default allows 1e-4 and lets
      // variables pass their bounds by a relative 1e-8, which shows in defined variables.
      app->Options()->SetNumericValue("constr_viol_tol", 1e-9);
      app->Options()->SetNumericValue("bound_relax_factor", 1e-10);
      Ipopt::SmartPtr<Ipopt::TNLP> nlp = new IpoptNlp(core, req, res);
      app->OptimizeTNLP(nlp);
    } catch (...) {
      res.status = LocalStatus::Failed;
    }
    return res;
  }
};

// Whether two points give every integer variable the same (rounded) value.
bool SameIntegers(const Problem& p, const double* a, const double* b) {
  for (std::size_t j = 0; j < p.vars.size(); ++j)
    if (p.vars[j].kind != VarKind::Continuous && std::round(a[j]) != std::round(b[j])) return false;
  return true;
}

// Bonmin's view of the problem: the same evaluations plus variable types and priorities.
class Minlp : public Bonmin::TMINLP {
 public:
  Minlp(NlpCore& core, const Settings& s) : core_(core), s_(s) {
    const Problem& p = core.problem();
    if (s.usePriorities) {
      std::vector<double> vals;
      for (const Variable& v : p.vars) vals.push_back(v.priority);
      std::vector<double> sorted = vals;
      std::sort(sorted.begin(), sorted.end(), std::greater<double>());
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
      if (sorted.size() > 1) {
        prio_.resize(vals.size());
        for (std::size_t k = 0; k < vals.size(); ++k)
          prio_[k] = 1 + static_cast<int>(std::find(sorted.begin(), sorted.end(), vals[k]) - sorted.begin());
        branch_.size = static_cast<int>(vals.size());
        branch_.priorities = prio_.data();
      }
    }
  }
  ~Minlp() override {
    branch_.priorities = nullptr;
    branch_.size = 0;
  }

  bool get_variables_types(Ipopt::Index n, VariableType* t) override {
    const Problem& p = core_.problem();
    for (int j = 0; j < n; ++j) {
      VarKind k = p.vars[static_cast<std::size_t>(j)].kind;
      t[j] = k == VarKind::Binary ? BINARY : k == VarKind::Integer ? INTEGER : CONTINUOUS;
    }
    return true;
  }
  bool get_variables_linearity(Ipopt::Index n, Ipopt::TNLP::LinearityType* t) override {
    std::vector<char> nl(static_cast<std::size_t>(n), 0);
    const Problem& p = core_.problem();
    for (int v : p.objective.nlVars) nl[static_cast<std::size_t>(v)] = 1;
    for (int r : core_.rows())
      for (int v : p.equs[static_cast<std::size_t>(r)].f.nlVars) nl[static_cast<std::size_t>(v)] = 1;
    for (int j = 0; j < n; ++j) t[j] = nl[static_cast<std::size_t>(j)] ? Ipopt::TNLP::NON_LINEAR : Ipopt::TNLP::LINEAR;
    return true;
  }
  bool get_constraints_linearity(Ipopt::Index m, Ipopt::TNLP::LinearityType* t) override {
    const Problem& p = core_.problem();
    for (int k = 0; k < m; ++k)
      t[k] = p.equs[static_cast<std::size_t>(core_.rows()[static_cast<std::size_t>(k)])].f.linear
                 ? Ipopt::TNLP::LINEAR
                 : Ipopt::TNLP::NON_LINEAR;
    return true;
  }
  bool get_nlp_info(Ipopt::Index& n, Ipopt::Index& m, Ipopt::Index& nnz_jac_g, Ipopt::Index& nnz_h_lag,
                    Ipopt::TNLP::IndexStyleEnum& index_style) override {
    n = core_.n();
    m = core_.m();
    nnz_jac_g = core_.nnzJac();
    nnz_h_lag = core_.nnzHess();
    index_style = Ipopt::TNLP::C_STYLE;
    return true;
  }
  bool get_bounds_info(Ipopt::Index n, Ipopt::Number* x_l, Ipopt::Number* x_u, Ipopt::Index, Ipopt::Number* g_l,
                       Ipopt::Number* g_u) override {
    const Problem& p = core_.problem();
    for (int j = 0; j < n; ++j) {
      x_l[j] = Clip(p.vars[static_cast<std::size_t>(j)].lower);
      x_u[j] = Clip(p.vars[static_cast<std::size_t>(j)].upper);
    }
    core_.RowBounds(g_l, g_u);
    return true;
  }
  bool get_starting_point(Ipopt::Index n, bool, Ipopt::Number* x, bool, Ipopt::Number*, Ipopt::Number*,
                          Ipopt::Index, bool, Ipopt::Number*) override {
    const Problem& p = core_.problem();
    for (int j = 0; j < n; ++j) {
      const Variable& v = p.vars[static_cast<std::size_t>(j)];
      x[j] = std::min(std::max(s_.noStart ? 0.0 : v.start, v.lower), v.upper);
    }
    return true;
  }
  // Once the time is up (or Ctrl-C came), every evaluation fails: the node solve in progress
  // ends at once and the branch and bound winds down (failed nodes are fathomed).
  bool eval_f(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Number& f) override {
    return !StopRequested() && core_.F(x, f);
  }
  bool eval_grad_f(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Number* g) override {
    return !StopRequested() && core_.GradF(x, g);
  }
  bool eval_g(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Index, Ipopt::Number* g) override {
    if (StopRequested() || !core_.G(x, g)) return false;
    Witness(x, g);
    return true;
  }
  bool eval_jac_g(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Index, Ipopt::Index, Ipopt::Index* iRow,
                  Ipopt::Index* jCol, Ipopt::Number* values) override {
    if (!values) {
      core_.JacStructure(iRow, jCol);
      return true;
    }
    return core_.Jac(x, values);
  }
  bool eval_h(Ipopt::Index, const Ipopt::Number* x, bool, Ipopt::Number obj_factor, Ipopt::Index,
              const Ipopt::Number* lambda, bool, Ipopt::Index, Ipopt::Index* iRow, Ipopt::Index* jCol,
              Ipopt::Number* values) override {
    if (!values) {
      core_.HessStructure(iRow, jCol);
      return true;
    }
    return core_.Hess(x, obj_factor, lambda, values);
  }

  // The best integer-feasible points among those Bonmin evaluated, one per assignment of the
  // integer variables, at most `PoolSize` of them, kept apart from Bonmin's own incumbent: they
  // fill the solution block, and outer approximation that ends by an error (the time limit
  // makes evaluations fail) no longer reports its incumbent. The loose tolerance leaves the
  // last word to the polishing local solve.
  struct Seen {
    std::vector<double> x;
    double f = 0.0;  // objective, minimised
  };
  std::vector<Seen> seen;
  // The points seen, best first.
  std::vector<std::vector<double>> SeenPoints() {
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.f < b.f; });
    std::vector<std::vector<double>> out;
    for (Seen& q : seen) out.push_back(q.x);
    return out;
  }
  void finalize_solution(TMINLP::SolverReturn status, Ipopt::Index n, const Ipopt::Number* x,
                         Ipopt::Number obj_value) override {
    finalStatus = status;
    if (x) final.assign(x, x + n);
    finalObj = core_.sense() * obj_value;
  }
  const BranchingInfo* branchingInfo() const override { return &branch_; }
  const SosInfo* sosConstraints() const override { return nullptr; }

  TMINLP::SolverReturn finalStatus = MINLP_ERROR;
  std::vector<double> final;
  double finalObj = 0.0;

 private:
  void Witness(const double* x, const double* g) {
    constexpr double kTol = 1e-5;
    const Problem& p = core_.problem();
    const int n = core_.n(), m = core_.m();
    for (int j = 0; j < n; ++j) {
      const Variable& v = p.vars[static_cast<std::size_t>(j)];
      const double tol = kTol * std::max(1.0, std::fabs(x[j]));
      if (x[j] < v.lower - tol || x[j] > v.upper + tol) return;
      if (v.kind != VarKind::Continuous && std::fabs(x[j] - std::round(x[j])) > kTol) return;
    }
    gl_.resize(static_cast<std::size_t>(m));
    gu_.resize(static_cast<std::size_t>(m));
    core_.RowBounds(gl_.data(), gu_.data());
    for (int k = 0; k < m; ++k) {
      const double tol = kTol * std::max(1.0, std::fabs(g[k]));
      if (g[k] < gl_[static_cast<std::size_t>(k)] - tol || g[k] > gu_[static_cast<std::size_t>(k)] + tol) return;
    }
    double f = 0.0;
    if (!core_.F(x, f)) return;
    for (Seen& q : seen)
      if (SameIntegers(p, q.x.data(), x)) {
        if (f < q.f) {
          q.x.assign(x, x + n);
          q.f = f;
        }
        return;
      }
    const std::size_t cap = static_cast<std::size_t>(std::max(1, s_.poolSize));
    if (seen.size() < cap) {
      seen.push_back(Seen{std::vector<double>(x, x + n), f});
      return;
    }
    auto worst = std::max_element(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.f < b.f; });
    if (f < worst->f) {
      worst->x.assign(x, x + n);
      worst->f = f;
    }
  }

  NlpCore& core_;
  const Settings& s_;
  std::vector<int> prio_;
  BranchingInfo branch_;
  std::vector<double> gl_, gu_;
};

Point MakePoint(const Problem& p, const std::vector<double>& x) {
  Point pt;
  pt.x = x;
  ObjectiveAt(p, pt.x, pt.obj);
  return pt;
}

LocalRequest BaseRequest(const Problem& p, const Settings& s) {
  LocalRequest req;
  for (const Variable& v : p.vars) {
    req.lower.push_back(v.lower);
    req.upper.push_back(v.upper);
    req.start.push_back(std::min(std::max(s.noStart ? 0.0 : v.start, v.lower), v.upper));
  }
  req.iterLimit = s.iterLimit;
  return req;
}

// Largest violation of a row or bound at x.
double Violation(const Problem& p, const std::vector<double>& x) {
  Evaluator ev(p);
  double worst = 0.0;
  for (std::size_t j = 0; j < p.vars.size(); ++j) {
    const Variable& v = p.vars[j];
    worst = std::max({worst, v.lower - x[j], x[j] - v.upper});
    if (v.kind != VarKind::Continuous) worst = std::max(worst, std::fabs(x[j] - std::round(x[j])));
  }
  for (const Equation& e : p.equs) {
    if (!p.InModel(e)) continue;
    double g = 0.0;
    if (!ev.Value(e.f, x.data(), g)) return kInf;
    // Relative to the row's size: its right-hand side or the magnitude of its affine terms
    // (a row that defines a variable of size 1e5 cannot be met to 1e-6 absolutely).
    double terms = 0.0;
    for (std::size_t k = 0; k < e.f.linVars.size(); ++k)
      terms += std::fabs(e.f.linCoefs[k] * x[static_cast<std::size_t>(e.f.linVars[k])]);
    double scale = std::max({1.0, std::fabs(e.rhs), terms});
    if (e.rel != Rel::Le) worst = std::max(worst, (e.rhs - g) / scale);
    if (e.rel != Rel::Ge) worst = std::max(worst, (g - e.rhs) / scale);
  }
  return worst;
}

bool Better(const Problem& p, double a, double b) { return p.minimize ? a < b : a > b; }

struct BonminRun {
  Bonmin::Bab::MipStatuses status = Bonmin::Bab::NoSolutionKnown;
  std::vector<double> x;
  double bound = 0.0;
  long nodes = 0;
  long iterations = 0;
  bool abnormal = false;
  // Stopped by the watchdog or Ctrl-C rather than by its own limits: evaluations failed from
  // then on and their nodes were fathomed, so its bound proves nothing.
  bool forced = false;
  std::string note;
  std::vector<std::string> messages;  // what the child process wrote to standard error
  std::vector<std::vector<double>> seen;  // integer-feasible points evaluated, best first
};

// One run of Bonmin in this process: `algorithm` is B-BB (branch and bound over NLP solves) or
// B-OA (outer approximation: MILPs of linearisations solved by Cbc, NLPs with the integer
// variables fixed), the latter for declared-convex models only.
// `p` may carry `offset` in its objective: the cutoff `incumbent` is given without it.
BonminRun RunBonmin(const Problem& p, const Settings& s, bool convex, const std::optional<double>& incumbent,
                    double offset, double timeLimit, const char* algorithm, const char* selection) {
  BonminRun run;
  NlpCore core(p);
  if (convex) {
    ObjectiveRow row;
    if (DeclaredConvex(p, nullptr, &row)) core.Relax(row);
  }
  Ipopt::SmartPtr<Minlp> minlp = new Minlp(core, s);
  Bonmin::Bab bb;  // outside the try: its incumbent is still read when Bonmin throws
  try {
    Bonmin::BonminSetup bonmin;
    bonmin.initializeOptionsAndJournalist();
    // Options come from here only: reading an empty options string marks the options as read,
    // so that a bonmin.opt in the working directory is never looked at.
    bonmin.readOptionsString("");
    auto opts = bonmin.options();
    opts->SetStringValue("bonmin.algorithm", algorithm);
    opts->SetNumericValue("bonmin.time_limit", std::max(0.5, timeLimit));
    if (s.nodeLimit > 0) opts->SetIntegerValue("bonmin.node_limit", static_cast<int>(std::min<long>(s.nodeLimit, 2000000000L)));
    opts->SetNumericValue("bonmin.allowable_gap", s.optca);
    opts->SetNumericValue("bonmin.allowable_fraction_gap", s.optcr);
    if (incumbent) {
      // Only better points are searched for; equal ones may still be found.
      const double internal = core.sense() * (*incumbent + offset);
      opts->SetNumericValue("bonmin.cutoff", internal + 1e-6 * std::max(1.0, std::fabs(internal)));
    }
    opts->SetIntegerValue("bonmin.bb_log_level", 0);
    opts->SetIntegerValue("bonmin.nlp_log_level", 0);
    opts->SetIntegerValue("bonmin.oa_log_level", 0);
    opts->SetIntegerValue("bonmin.milp_log_level", 0);
    opts->SetIntegerValue("print_level", 0);
    opts->SetStringValue("sb", "yes");
    // A node whose NLP Ipopt cannot solve is fathomed only where no proof is claimed: for a
    // declared-convex model that would turn the branch and bound into a heuristic whose
    // "optimal" could be false, so there the run stops instead (and proves nothing).
    opts->SetStringValue("bonmin.nlp_failure_behavior", convex ? "stop" : "fathom");
    if (selection) opts->SetStringValue("bonmin.variable_selection", selection);
    // Heuristics that find integer points early, so that a time limit leaves a point. Outer
    // approximation finds its points through its MILPs; there the heuristics only cost time
    // (about a third on the clay and batch models).
    const bool heuristics = std::strcmp(algorithm, "B-BB") == 0;
    opts->SetStringValue("bonmin.heuristic_dive_fractional", heuristics ? "yes" : "no");
    opts->SetStringValue("bonmin.heuristic_feasibility_pump", heuristics ? "yes" : "no");
    if (!convex) {
      opts->SetIntegerValue("bonmin.num_resolve_at_root", 3);
      opts->SetIntegerValue("bonmin.num_retry_unsolved_random_point", 3);
    }
    if (s.iterLimit > 0) opts->SetIntegerValue("max_iter", static_cast<int>(s.iterLimit));
    bonmin.initialize(Ipopt::GetRawPtr(minlp));
    g_bonminCbc = &bb.model();
    bb(bonmin);
    g_bonminCbc = nullptr;
    run.status = bb.mipStatus();
    if (bb.bestSolution()) run.x.assign(bb.bestSolution(), bb.bestSolution() + p.vars.size());
    run.seen = minlp->SeenPoints();
    if (run.x.empty() && !run.seen.empty()) run.x = run.seen.front();
    run.bound = core.sense() * bb.bestBound();
    run.nodes = bb.numNodes();
    run.iterations = bb.iterationCount();
    run.forced = StopRequested();
  } catch (...) {
    g_bonminCbc = nullptr;
    run.abnormal = true;
    // Once the time is up every evaluation fails, which some parts of Bonmin answer by throwing.
    run.forced = StopRequested();
    run.note = run.forced ? "Bonmin was stopped at the time limit or by an interrupt." : "Bonmin stopped with an error.";
    // The incumbent of its branch and bound, if any, is still a point worth polishing.
    const double* inc = bb.model().bestSolution();
    if (inc && bb.model().getSolutionCount() > 0) run.x.assign(inc, inc + p.vars.size());
    run.seen = minlp->SeenPoints();
    if (run.x.empty() && !run.seen.empty()) run.x = run.seen.front();
  }
  return run;
}

bool WriteAll(int fd, const void* data, std::size_t n) {
  const char* c = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, c, n);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The last `count` non-empty lines of a file, each cut to a summary line's width. Lines of a
// sanitizer's report (sanitizer builds: they concern the stand-in's own code in the child) are
// passed on to standard error as well.
constexpr std::size_t kMessageLines = 5;
std::vector<std::string> LastLines(std::FILE* f, std::size_t count) {
  std::vector<std::string> lines;
  std::rewind(f);
  std::string line;
  char buf[512];
  std::size_t seen = 0;
  auto keep = [&] {
    if (line.empty()) return;
    if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
      std::fprintf(stderr, "%s\n", line.c_str());
    ++seen;
    if (lines.size() == count) lines.erase(lines.begin());
    lines.push_back(line.substr(0, 200));
    line.clear();
  };
  while (std::fgets(buf, sizeof buf, f)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      keep();
    }
  }
  keep();
  if (seen > lines.size())
    lines.insert(lines.begin(), "(" + std::to_string(seen - lines.size()) + " earlier lines left out)");
  return lines;
}

// Runs Bonmin in a child process: an assertion or a crash inside the branch and bound ends the
// child only, and the run goes on with the points it already has. The child gets its own
// watchdog; the parent kills it when it overruns the limit by far.
BonminRun RunBonminIsolated(const Problem& p, const Settings& s, bool convex, const std::optional<double>& incumbent,
                            double offset, double timeLimit, const char* algorithm, const char* selection) {
  BonminRun run;
  int fds[2];
  std::fflush(nullptr);
  if (::pipe(fds) != 0) return RunBonmin(p, s, convex, incumbent, offset, timeLimit, algorithm, selection);
  // The child's standard error (the libraries' assertion texts and warnings) goes to a file of
  // its own, whose last lines become notes of the summary.
  std::FILE* errors = std::tmpfile();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (errors) std::fclose(errors);
    return RunBonmin(p, s, convex, incumbent, offset, timeLimit, algorithm, selection);
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (errors) ::dup2(::fileno(errors), STDERR_FILENO);
    BonminRun r;
    {
      Watchdog dog(std::max(0.5, timeLimit) + 0.5);
      r = RunBonmin(p, s, convex, incumbent, offset, timeLimit, algorithm, selection);
    }
    const int head[3] = {static_cast<int>(r.status), r.abnormal ? 1 : 0, r.forced ? 1 : 0};
    const long counts[4] = {r.nodes, r.iterations, static_cast<long>(r.x.size()), static_cast<long>(r.seen.size())};
    bool ok = WriteAll(fds[1], head, sizeof head) && WriteAll(fds[1], &r.bound, sizeof r.bound) &&
              WriteAll(fds[1], counts, sizeof counts) &&
              (r.x.empty() || WriteAll(fds[1], r.x.data(), r.x.size() * sizeof(double)));
    for (const std::vector<double>& q : r.seen) ok = ok && WriteAll(fds[1], q.data(), q.size() * sizeof(double));
    ::close(fds[1]);
    std::fflush(nullptr);
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  std::string data;
  const double deadline = Now() + std::max(0.5, timeLimit) + 5.0;
  char buf[4096];
  for (;;) {
    const double left = deadline - Now();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    int pr = ::poll(&pfd, 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1);
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) continue;
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    data.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (errors) {
    run.messages = LastLines(errors, kMessageLines);
    std::fclose(errors);
  }
  const std::size_t fixed = 3 * sizeof(int) + sizeof(double) + 4 * sizeof(long);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 || data.size() < fixed) {
    run.abnormal = true;
    run.note = WIFSIGNALED(wstatus) ? "Bonmin ended abnormally (signal " + std::to_string(WTERMSIG(wstatus)) +
                                          "); the points found before are kept."
                                    : "Bonmin ended abnormally; the points found before are kept.";
    return run;
  }
  int head[3];
  long counts[4];
  std::memcpy(head, data.data(), sizeof head);
  std::memcpy(&run.bound, data.data() + sizeof head, sizeof run.bound);
  std::memcpy(counts, data.data() + sizeof head + sizeof run.bound, sizeof counts);
  run.status = static_cast<Bonmin::Bab::MipStatuses>(head[0]);
  run.abnormal = head[1] != 0;
  run.forced = head[2] != 0;
  if (run.abnormal)
    run.note = run.forced ? "Bonmin was stopped at the time limit or by an interrupt." : "Bonmin stopped with an error.";
  run.nodes = counts[0];
  run.iterations = counts[1];
  const auto n = static_cast<std::size_t>(counts[2]);
  const auto k = static_cast<std::size_t>(counts[3]);
  const std::size_t width = p.vars.size() * sizeof(double);
  if ((n == 0 || n == p.vars.size()) && data.size() == fixed + n * sizeof(double) + k * width) {
    run.x.resize(n);
    if (n > 0) std::memcpy(run.x.data(), data.data() + fixed, n * sizeof(double));
    const char* at = data.data() + fixed + n * sizeof(double);
    run.seen.assign(k, std::vector<double>(p.vars.size()));
    for (std::vector<double>& q : run.seen) {
      std::memcpy(q.data(), at, width);
      at += width;
    }
  }
  if (run.abnormal && !run.x.empty()) run.note += " Its best point so far is kept.";
  return run;
}

}  // namespace

std::unique_ptr<LocalNlpSolver> MakeIpoptLocalSolver() { return std::make_unique<IpoptLocal>(); }

constexpr double kFeasTol = 1e-6;
constexpr double kObjectiveOffset = 0.5772156649015329;
// Relative distance kept between a convex relaxation's optimum and the bound it gives.
constexpr double kRelaxationBoundMargin = 1e-6;

Outcome SolveContinuous(const Problem& p, const Settings& s, LocalNlpSolver& local, bool convex) {
  const double t0 = Now();
  Outcome out;
  out.solver = "Ipopt";
  out.bound = p.minimize ? -kInf : kInf;
  LocalRequest req = BaseRequest(p, s);
  // A convex model needs one solve; otherwise further starts, random within the bounds (or
  // around the given point where a bound is missing), while time remains.
  const int tries = convex ? 1 : std::max(1, s.localSolves);
  unsigned long long rng = 88172645463325252ULL + static_cast<unsigned long long>(s.seed);
  auto uniform = [&rng]() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return static_cast<double>(rng >> 11) / 9007199254740992.0;
  };
  bool limit = false, anyInfeasible = false;
  LocalResult best;
  bool have = false;
  for (int t = 0; t < tries; ++t) {
    double left = s.timeLimit - (Now() - t0);
    if (left <= 0.0 || StopRequested()) {
      limit = true;
      break;
    }
    req.timeLimit = t == 0 && tries > 1 ? std::max(0.01, 0.6 * left) : left;
    if (t > 0) {
      for (std::size_t j = 0; j < p.vars.size(); ++j) {
        double lo = p.vars[j].lower, up = p.vars[j].upper;
        double c = req.start[j];
        double l2 = std::isfinite(lo) ? lo : c - 10.0 - std::fabs(c);
        double u2 = std::isfinite(up) ? up : c + 10.0 + std::fabs(c);
        if (std::isfinite(lo) && !std::isfinite(up)) u2 = std::max(lo, c) + 10.0 + std::fabs(c);
        if (!std::isfinite(lo) && std::isfinite(up)) l2 = std::min(up, c) - 10.0 - std::fabs(c);
        req.start[j] = l2 + (u2 - l2) * uniform();
      }
    }
    LocalResult r = local.Solve(p, req);
    out.iterations += r.iterations;
    if (r.status == LocalStatus::Interrupted) limit = true;
    if (r.status == LocalStatus::Limit) limit = true;
    if (r.status == LocalStatus::Infeasible) anyInfeasible = true;
    if (r.x.empty() || Violation(p, r.x) > kFeasTol) continue;
    double obj = 0.0;
    if (!ObjectiveAt(p, r.x, obj)) continue;
    r.obj = obj;
    if (!have || Better(p, obj, best.obj)) {
      best = std::move(r);
      have = true;
    }
    if (convex && best.status == LocalStatus::Optimal) break;
  }
  (void)anyInfeasible;  // a local solver's infeasibility proves nothing
  if (have) {
    out.solutions.push_back(MakePoint(p, best.x));
    out.nodeopt = -1;
    out.hasDuals = s.marginals;
    out.equDual = best.equDual;
    out.varDual = best.varDual;
    if (convex && best.status == LocalStatus::Optimal) {
      out.modelstatus = kModelOptimal;
      out.bound = out.solutions[0].obj;
    } else {
      out.modelstatus = kModelFeasible;
    }
  } else {
    out.modelstatus = kModelNoSolution;
  }
  out.qorstatus = g_interrupted ? kQorInterrupt : (limit && !(convex && have)) ? kQorTimeLimit : kQorNormal;
  if (limit && s.iterLimit > 0 && Now() - t0 < 0.99 * s.timeLimit && !g_interrupted)
    out.qorstatus = kQorIterationLimit;
  return out;
}

std::optional<double> ConvexRelaxationBound(const Problem& p, const Settings& s, LocalNlpSolver& local,
                                            double timeLimit, LocalResult* result) {
  // With the objective-defining row relaxed to its convex side, the relaxation of a
  // declared-convex model is a convex problem: a local optimum is the global one.
  Problem relaxedRow;
  const Problem* q = &p;
  ObjectiveRow row;
  if (!DeclaredConvex(p, nullptr, &row)) return std::nullopt;
  if (row.index >= 0) {
    relaxedRow = p;
    relaxedRow.equs[static_cast<std::size_t>(row.index)].rel = row.rel;
    q = &relaxedRow;
  }
  LocalRequest req = BaseRequest(p, s);
  req.timeLimit = std::max(0.1, timeLimit);
  LocalResult r = local.Solve(*q, req);
  std::optional<double> bound;
  if (r.status == LocalStatus::Optimal && r.converged && std::isfinite(r.obj)) {
    // Kept a little on the safe side of the solver's tolerances.
    const double margin = kRelaxationBoundMargin * std::max(1.0, std::fabs(r.obj));
    bound = p.minimize ? r.obj - margin : r.obj + margin;
  }
  if (result) *result = std::move(r);
  return bound;
}

Outcome SolveDiscrete(const Problem& p, const Settings& s, LocalNlpSolver& local, bool convex) {
  const double t0 = Now();
  Outcome out;
  out.solver = "Bonmin B-BB";
  out.bound = p.minimize ? -kInf : kInf;

  // The best point known, with the duals of its fixed-integer local solve.
  struct Candidate {
    std::vector<double> x;
    double obj = 0.0;
    LocalResult local;
    bool duals = false;
  };
  std::optional<Candidate> best;
  // A local solve with the integer variables fixed at the point's (rounded) values, through
  // the local-solver interface: it polishes the point to the feasibility tolerance (Bonmin's
  // node solves stop at a looser one) and gives the duals. Nothing when the point stays
  // infeasible.
  auto polish = [&](std::vector<double> x, double timeLimit) -> std::optional<Candidate> {
    LocalRequest req = BaseRequest(p, s);
    for (std::size_t j = 0; j < p.vars.size(); ++j) {
      if (p.vars[j].kind != VarKind::Continuous) {
        x[j] = std::min(std::max(std::round(x[j]), p.vars[j].lower), p.vars[j].upper);
        req.lower[j] = req.upper[j] = x[j];
      }
      req.start[j] = x[j];
    }
    LocalResult r;
    if (timeLimit > 0.0) {
      req.timeLimit = std::max(0.1, timeLimit);
      r = local.Solve(p, req);
    }
    Candidate c;
    double objLocal = 0.0;
    if (!r.x.empty() && r.status == LocalStatus::Optimal && Violation(p, r.x) <= kFeasTol &&
        ObjectiveAt(p, r.x, objLocal)) {
      c.x = r.x;
      c.obj = objLocal;
      c.local = std::move(r);
      c.duals = true;
    } else if (Violation(p, x) <= kFeasTol && ObjectiveAt(p, x, c.obj)) {
      c.x = std::move(x);
    } else {
      return std::nullopt;
    }
    return c;
  };
  // Polishes a point and keeps it when it beats the best one.
  auto consider = [&](std::vector<double> x, double timeLimit) {
    std::optional<Candidate> c = polish(std::move(x), timeLimit);
    if (!c) return false;
    const double slack = 1e-9 * std::max(1.0, std::fabs(c->obj));
    if (best && !Better(p, c->obj, best->obj + (p.minimize ? -slack : slack))) return false;
    best = std::move(c);
    return true;
  };
  // Further integer-feasible points Bonmin evaluated, for the solution block.
  std::vector<std::vector<double>> others;

  // The starting point, with its integer values fixed, as a first incumbent.
  int nodeopt = -3;
  {
    std::vector<double> x0 = BaseRequest(p, s).start;
    if (consider(x0, std::min(2.0, 0.1 * s.timeLimit))) nodeopt = -2;
  }
  // The continuous relaxation: its point, rounded, is a second cheap chance of a first
  // incumbent; for a declared-convex model its optimum is a bound.
  std::optional<double> relaxationBound;
  if ((convex || !best) && !StopRequested()) {
    LocalResult r;
    if (convex) {
      relaxationBound = ConvexRelaxationBound(p, s, local, std::min(2.0, 0.1 * s.timeLimit), &r);
    } else {
      LocalRequest req = BaseRequest(p, s);
      req.timeLimit = std::min(2.0, 0.1 * s.timeLimit);
      r = local.Solve(p, req);
    }
    if (!best && !r.x.empty() && consider(r.x, std::min(2.0, 0.1 * s.timeLimit))) nodeopt = -1;
  }

  // Bonmin. A declared-convex model gets a short run of branch and bound first, which proves
  // the small ones and those whose few nonlinear rows have many terms (where linearisations
  // converge slowly), then outer approximation for the rest of the time, which proves most of
  // the others fastest, with the best point so far as its cutoff. Outer approximation's nodes
  // are those of its MILPs, which a node limit does not count: with a node limit, branch and
  // bound alone.
  bool proven = false;       // a run closed the gap, or proved that nothing beats its cutoff
  bool infeasible = false;   // a run proved the model infeasible (no cutoff was set)
  bool haveBound = relaxationBound.has_value();  // a bound from the relaxation or a normally
                                                  // ended run of a convex model
  double bound = relaxationBound ? *relaxationBound : (p.minimize ? -kInf : kInf);
  auto left = [&] { return s.timeLimit - (Now() - t0); };
  // A declared-convex model goes to Bonmin in its separable form where it has one; every model
  // gets the cuts of its disjunctions, which hold whatever the rest of the model is. The points
  // Bonmin returns are cut back to the problem's own variables. A convex model's objective is
  // offset by a constant: outer approximation fails an assertion when an NLP's objective is
  // exactly 0 (its cutoff, a relative decrement of the best value, must lie strictly below it),
  // which integer-valued objectives make likely; the offset is a value such objectives do not
  // take.
  Problem bonminProblem;
  double offset = 0.0;
  if (convex) {
    ObjectiveRow row;
    DeclaredConvex(p, nullptr, &row);
    const SeparationStats st = SeparateConvexRows(p, row, SeparationLimits{}, bonminProblem);
    if (st.rows > 0)
      out.notes.push_back("Separable form: " + std::to_string(st.rows) + " rows split into " +
                          std::to_string(st.epigraphs) + " terms, " + std::to_string(st.tangents) + " tangents.");
  } else {
    bonminProblem = p;
  }
  const DisjunctionStats ds = AddDisjunctionCuts(p, bonminProblem);
  if (ds.cuts > 0)
    out.notes.push_back("Cuts of disjunctions: " + std::to_string(ds.groups) + " partition rows, " +
                        std::to_string(ds.cuts) + " cuts.");
  if (convex) {
    offset = kObjectiveOffset;
    OffsetObjective(bonminProblem, offset);
  }
  auto stage = [&](const char* algorithm, double limit) {
    const double start = Now();
    const std::optional<double> cutoff = best ? std::optional<double>(best->obj) : std::nullopt;
    const bool hasCutoff = best.has_value();
    BonminRun run = RunBonminIsolated(bonminProblem, s, convex, cutoff, offset, limit, algorithm, nullptr);
    if (run.abnormal && !run.forced && std::strcmp(algorithm, "B-BB") == 0 && !StopRequested() &&
        limit - (Now() - start) > 0.5) {
      // Some models make Bonmin's strong branching fail an assertion; the plain rule does not.
      BonminRun again = RunBonminIsolated(bonminProblem, s, convex, cutoff, offset, limit - (Now() - start), algorithm,
                                          "most-fractional");
      again.note = run.note + (again.abnormal ? " A second run also ended abnormally."
                                               : " A second run with most-fractional branching completed.");
      again.messages.insert(again.messages.begin(), run.messages.begin(), run.messages.end());
      run = std::move(again);
    }
    if (!run.x.empty()) run.x.resize(p.vars.size());
    for (std::vector<double>& q : run.seen) q.resize(p.vars.size());
    out.nodes += run.nodes;
    out.iterations += run.iterations;
    if (!run.note.empty()) out.notes.push_back(std::string("Bonmin ") + algorithm + ": " + run.note);
    for (const std::string& m : run.messages) out.notes.push_back(std::string("Bonmin ") + algorithm + " said: " + m);
    const bool stopped = run.abnormal || StopRequested() || Now() - start >= 0.98 * limit;
    if (!run.x.empty() && consider(run.x, std::min(10.0, std::max(1.0, left())))) nodeopt = 0;
    others.insert(others.end(), run.seen.begin(), run.seen.end());
    // What a run proved holds for a convex model only, and only when its node solves ran to
    // convergence: Bonmin takes an NLP cut short by an iteration limit for an infeasible one, and
    // then "proves" a feasible model infeasible. With a cutoff, "infeasible" means that nothing
    // better than the cutoff's point exists.
    if (!convex || s.iterLimit > 0 || run.abnormal || run.forced) return;
    double b = run.bound - offset;
    if (run.status == Bonmin::Bab::ProvenInfeasible) {
      if (stopped) return;
      b = hasCutoff ? best->obj : (p.minimize ? kInf : -kInf);
    }
    if (!haveBound || Better(p, bound, b)) bound = b;
    haveBound = true;
    if (!stopped && (run.status == Bonmin::Bab::FeasibleOptimal || run.status == Bonmin::Bab::ProvenInfeasible)) {
      proven = true;
      if (run.status == Bonmin::Bab::ProvenInfeasible && !hasCutoff) infeasible = true;
    }
  };
  if (convex && s.iterLimit > 0)
    out.notes.push_back("LocalIterLimit cuts Bonmin's node solves short: its runs prove nothing.");
  if (convex && s.nodeLimit == 0) {
    const bool first = s.convexBranchAndBoundShare > 0;
    if (first) stage("B-BB", std::min(s.convexBranchAndBoundShare * left(), s.convexBranchAndBoundSeconds));
    if (!proven && !StopRequested() && left() > 0.1) {
      out.solver = first ? "Bonmin B-BB, B-OA" : "Bonmin B-OA";
      stage("B-OA", left());
    }
  } else {
    stage("B-BB", left());
  }

  // Further points for the solution block (PoolSize in all): the best of the other integer
  // assignments Bonmin evaluated, best first, each polished like the best one while time
  // remains (else only checked); one that turns out better than the best takes its place.
  std::vector<Candidate> extra;
  if (best && s.poolSize > 1) {
    for (const std::vector<double>& x : others) {
      bool known = SameIntegers(p, x.data(), best->x.data());
      for (const Candidate& e : extra) known = known || SameIntegers(p, x.data(), e.x.data());
      if (known) continue;
      std::optional<Candidate> c = polish(x, StopRequested() ? 0.0 : std::min(1.0, left()));
      if (!c) continue;
      if (Better(p, c->obj, best->obj)) {
        std::swap(*c, *best);
        nodeopt = 0;
      }
      extra.push_back(std::move(*c));
    }
    std::stable_sort(extra.begin(), extra.end(),
                     [&](const Candidate& a, const Candidate& b) { return Better(p, a.obj, b.obj); });
    if (extra.size() >= static_cast<std::size_t>(s.poolSize)) extra.resize(static_cast<std::size_t>(s.poolSize) - 1);
  }

  if (!best) {
    out.modelstatus = infeasible ? kModelInfeasible : kModelNoSolution;
  } else {
    out.solutions.push_back(MakePoint(p, best->x));
    for (const Candidate& e : extra) out.solutions.push_back(MakePoint(p, e.x));
    out.nodeopt = nodeopt;
    if (best->duals) {
      out.hasDuals = s.marginals;
      out.equDual = best->local.equDual;
      out.varDual = best->local.varDual;
    }
    const double obj = out.solutions.front().obj;
    // A run stopped by its limit may still have closed the gap to the best point.
    const double gap = std::fabs(obj - bound);
    if (haveBound && (gap <= s.optca || gap <= s.optcr * std::fabs(obj))) proven = true;
    out.modelstatus = proven ? kModelOptimal : kModelFeasible;
    if (haveBound) {
      // Bonmin is exact only up to its NLP solves' accuracy: a proven optimum whose bound
      // agrees with the polished objective within 1e-6 relative is reported with the objective
      // as its bound, and no bound is reported beyond the objective.
      out.bound = bound;
      if (proven && std::fabs(obj - bound) <= 1e-6 * std::max(1.0, std::fabs(obj))) out.bound = obj;
      if (!Better(p, out.bound, obj)) out.bound = obj;
    }
  }
  out.qorstatus = g_interrupted ? kQorInterrupt
                  : (g_timeUp || Now() - t0 >= 0.98 * s.timeLimit) ? kQorTimeLimit
                  : (s.nodeLimit > 0 && out.nodes >= s.nodeLimit) ? kQorIterationLimit
                                                                   : kQorNormal;
  if (out.modelstatus == kModelOptimal) out.qorstatus = kQorNormal;
  return out;
}

}  // namespace qsolve
