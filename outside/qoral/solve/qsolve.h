// Solving a parsed problem: settings taken from the OPTIONS block, the outcome handed to the
// result files, and the one interface through which every local NLP solve runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <limits>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "qproblem.h"

namespace qsolve {

// QORAL's outcome codes as the time file carries them.
enum QorStatus : int {
  kQorNormal = 1,
  kQorIterationLimit = 3,
  kQorTimeLimit = 4,
  kQorInterrupt = 6,
  kQorError = 7,
  kQorSyntax = 10,
};
enum ModelStatus : int {
  kModelOptimal = 1,     // proven optimal (within the gap tolerances)
  kModelInfeasible = 2,  // proven infeasible
  kModelUnbounded = 3,   // proven unbounded
  kModelFeasible = 4,    // a feasible point, optimality not proven
  kModelNoSolution = 5,  // nothing found
};

struct Settings {
  double timeLimit = 1000.0;  // ResLim
  long nodeLimit = 0;         // NodeLim, 0: none
  long iterLimit = 0;         // LocalIterLimit, 0: none
  double optca = 1e-9;
  double optcr = 1e-4;
  int poolSize = 10;
  int compIIS = 0;
  bool usePriorities = true;
  bool marginals = true;
  bool noStart = false;
  int localSolves = 5;  // starting points tried for nonconvex continuous models
  int seed = 0;
  // Not options of the problem file: the time a declared-convex MINLP gives branch and bound
  // before outer approximation, as a share of the limit and at most so many seconds (share 0:
  // outer approximation alone).
  double convexBranchAndBoundShare = 0.25;
  double convexBranchAndBoundSeconds = 5.0;
};

Settings ReadSettings(const Problem& p);

struct Point {
  std::vector<double> x;  // per problem variable
  double obj = 0.0;
};

struct IisEntry {
  int index = 0;  // equation or variable index of the problem
  int kind = 0;   // 1 lower, 2 upper, 3 both
};

struct Outcome {
  int qorstatus = kQorError;
  int modelstatus = kModelNoSolution;
  double bound = std::numeric_limits<double>::quiet_NaN();  // best proven bound; NaN, -inf
                                  // (minimize) or +inf (maximize) when none
  std::vector<Point> solutions;   // best first
  bool hasDuals = false;
  std::vector<double> varDual;    // per problem variable: reduced cost (change of the objective
                                  // per unit increase of the variable's active bound)
  std::vector<double> equDual;    // per problem equation: change of the objective per unit
                                  // increase of the right-hand side (0 for rows not solved)
  std::vector<double> ray;        // unbounded direction per variable, empty when none
  bool hasIis = false;
  std::vector<IisEntry> iisEqus, iisVars;
  long iterations = 0;
  long nodes = 0;
  int nodeopt = -3;
  std::string solver;             // which solver gave the result
  std::vector<std::string> notes; // lines for the summary
};

// Set from a signal handler; every solver polls it.
extern std::atomic<int> g_interrupted;
// Set by the watchdog when the elapsed time passes the time limit (the solvers' own limits
// count processor time, which falls behind on a busy machine).
extern std::atomic<int> g_timeUp;
// Asks the running branch and bound (Cbc's, also inside Bonmin) to stop at its next check.
void StopSolvers();
inline bool StopRequested() { return g_interrupted != 0 || g_timeUp != 0; }

// Stops the solvers when the elapsed time passes the limit (plus a little grace, as the
// solvers are expected to stop by themselves).
class Watchdog {
 public:
  explicit Watchdog(double seconds)
      : thread_([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) {
            g_timeUp = 1;
            StopSolvers();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};


// ---- One interface for local NLP solves ------------------------------------------------

struct LocalRequest {
  std::vector<double> lower, upper;  // per variable (fixings are expressed here)
  std::vector<double> start;
  double timeLimit = 0.0;            // seconds, > 0
  long iterLimit = 0;                // 0: solver default
};

enum class LocalStatus { Optimal, Infeasible, Limit, Interrupted, Failed };

struct LocalResult {
  LocalStatus status = LocalStatus::Failed;
  // Optimal to the solver's full tolerances, not merely at a point it accepts as good enough
  // (whose objective may still be far from the optimum).
  bool converged = false;
  std::vector<double> x;
  double obj = 0.0;
  std::vector<double> equDual;  // per problem equation, sign as in Outcome
  std::vector<double> varDual;  // per variable, sign as in Outcome
  long iterations = 0;
};

class LocalNlpSolver {
 public:
  virtual ~LocalNlpSolver() = default;
  virtual LocalResult Solve(const Problem& p, const LocalRequest& req) = 0;
};

// The stand-in's own local solver (Ipopt with exact Hessians).
std::unique_ptr<LocalNlpSolver> MakeIpoptLocalSolver();

// ---- Solvers by model class ---------------------------------------------------------------

Outcome SolveLinear(const Problem& p, const Settings& s);               // Clp or Cbc
Outcome SolveContinuous(const Problem& p, const Settings& s, LocalNlpSolver& local, bool convex);
Outcome SolveDiscrete(const Problem& p, const Settings& s, LocalNlpSolver& local, bool convex);

// The bound a declared-convex model's continuous relaxation gives (integer variables relaxed,
// the objective-defining row relaxed to its convex side): its optimum, moved by a relative 1e-6
// to the safe side. Nothing when the model is not declared convex or the relaxation is not
// solved to full accuracy within `timeLimit` seconds. `result`, when given, receives the solve.
std::optional<double> ConvexRelaxationBound(const Problem& p, const Settings& s, LocalNlpSolver& local,
                                            double timeLimit, LocalResult* result = nullptr);

// The equality row that defines the objective variable of a declared-convex model, with the
// inequality it may be relaxed to without changing the optimum; index -1 when there is none.
struct ObjectiveRow {
  int index = -1;
  Rel rel = Rel::Eq;
};

// The separable form of a declared-convex model for Bonmin: each row declared convex whose
// nonlinear terms are each convex by their form (constant multiples of even powers and squares
// of affine expressions, exp of such, and their sums), two or more of them, and one at least a
// univariate term of a bounded integer variable with at most `tangentPoints` values, gets one
// epigraph variable per term (appended after the problem's variables, with rows
// "term - t <= 0" appended after its equations) and becomes linear in them; each univariate
// term of such an integer variable also gets its tangents at every integer value. The
// objective-defining row is relaxed to its inequality first. The problem's own variables and
// equations keep their places.
struct SeparationLimits {
  double tangentPoints = 21;
};
struct SeparationStats {
  int rows = 0;       // rows split
  int epigraphs = 0;  // epigraph variables added
  int tangents = 0;   // tangent rows added
};
SeparationStats SeparateConvexRows(const Problem& p, const ObjectiveRow& objectiveRow, const SeparationLimits& limits,
                                   Problem& out);
// Cuts of disjunctions: for each row "b_1 + ... + b_m == 1" of binaries of `source`, where
// binaries switch regions sum_k a_k (x_k - c_k)^2 <= rho (a_k > 0) of the same variables x
// through rows of their own (the region holds when the binary is 1), the linear rows
// "u.x - sum_i sigma_i(u) b_i <= 0" for a fixed set of directions u, sigma_i(u) the largest
// value of u.x in region i and x's box (x's box alone for a binary without a region). They hold
// at every point whose binaries are integer. Appended to `out`, whose first variables are
// `source`'s.
struct DisjunctionStats {
  int groups = 0;  // partition rows with regions, counted once per space of variables
  int cuts = 0;
};
DisjunctionStats AddDisjunctionCuts(const Problem& source, Problem& out);
// Adds a constant to the problem's objective.
void OffsetObjective(Problem& p, double offset);

// Whether the problem's nonlinear parts are declared convex by equation classes (see README).
bool DeclaredConvex(const Problem& p, std::string* why, ObjectiveRow* objectiveRow = nullptr);
bool AllLinear(const Problem& p);

// Classify and solve.
Outcome Solve(const Problem& p, const Settings& s);

// Objective value at x (false on a domain error).
bool ObjectiveAt(const Problem& p, const std::vector<double>& x, double& obj);

double Now();  // seconds on a steady clock

}  // namespace qsolve
