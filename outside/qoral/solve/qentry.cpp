/*
 * Runs one problem file from start to finish: parse it, install the SIGINT handler, read settings,
 * solve, then write the time, summary and results files through the qoral writers. The exit code
 * reflects only whether those files were written, not how the solve ended. When parsing fails, a
 * syntax outcome is still written, using whatever options were read before the error. WriteResults
 * first derives the shared figures (discrete and in-sequence constraint counts, best objective,
 * bound). It then fills one record per requested file, so a file whose option path is empty is
 * skipped.
 */
#include "qentry.h"

#include <csignal>
#include <cmath>
#include <ctime>

#include "CbcModel.hpp"
#include "outside/qoral/qoralfiles.h"

namespace qsolve {

}  // namespace qsolve

namespace qsolve {

namespace {

// Sets the shared flag and asks the solvers to stop; C linkage so it can be passed to std::signal.
extern "C" void OnInterrupt(int) {
  g_interrupted = 1;
  StopSolvers();
}

// Drops the directory and the last extension: "dir/e12.gms" gives "e12", while ".cfg" keeps its
// dot because d must be past position 0; an empty result such as from "dir/" becomes "problem".
std::string Stem(const std::string& path) {
  std::size_t s = path.find_last_of("/\\");
  std::string name = s == std::string::npos ? path : path.substr(s + 1);
  std::size_t d = name.find_last_of('.');
  if (d != std::string::npos && d > 0) name.resize(d);
  return name.empty() ? std::string("problem") : name;
}

// The number after the first letter of a problem-file name (e12 -> 12), or 0.
int NumberOf(const std::string& name) {
  int v = 0;
  // A single letter or any non-digit after the first character gives 0, so "e1x" gives 0. The
  // check v > 200000000 runs before multiplying, so v*10+9 stays at most 2000000009 and cannot
  // overflow int.
  if (name.size() < 2) return 0;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    if (v > 200000000) return 0;
    v = v * 10 + (name[i] - '0');
  }
  return v;
}

// True for Clock "cpu", or "qoral" with exactly one thread; then the time file gets no wall time.
// The default "wall" gives false.
bool WantsOneTime(const Problem& p) {
  std::string clock = p.OptionString("Clock", "wall");
  return clock == "cpu" || (clock == "qoral" && p.OptionNumber("Threads", 0) == 1);
}

}  // namespace

void InstallInterruptHandler() { std::signal(SIGINT, OnInterrupt); }

// Each writer call comes before "&& ok", so one failed file does not stop the later ones from
// being written, while ok still ends false.
bool WriteResults(const Problem& p, const Outcome& out, double seconds, const std::string& problemName) {
  const std::string timePath = p.OptionString("TimeFile", "");
  const std::string resPath = p.OptionString("ResultFile", "");
  const std::string sumPath = p.OptionString("SummaryFile", "");
  const int digits = static_cast<int>(p.OptionNumber("ResultDigits", 15));
  long long discrete = 0;
  for (const Variable& v : p.vars)
    if (v.kind != VarKind::Continuous) ++discrete;
  long long constraints = 0;
  for (const Equation& e : p.equs)
    if (Problem::InSequence(e)) ++constraints;
  const bool have = !out.solutions.empty();
  // With no solution the best value is the worst possible one for the sense: +inf when minimizing.
  const double best = have ? out.solutions.front().obj : (p.minimize ? kInf : -kInf);
  double bound = out.bound;
  // A NaN bound becomes the weakest bound for the sense, -inf when minimizing.
  if (std::isnan(bound)) bound = p.minimize ? -kInf : kInf;

  bool ok = true;
  if (!timePath.empty()) {
    qoral::TimeLine t;
    t.problem = problemName;
    t.variables = static_cast<long long>(p.vars.size());
    t.constraints = constraints;
    t.discrete = discrete;
    t.nodes = out.nodes;
    // Lower and upper swap with the sense: when minimizing, the bound is the lower value and the
    // best objective the upper.
    t.lower = p.minimize ? bound : best;
    t.upper = p.minimize ? best : bound;
    t.qorstatus = out.qorstatus;
    t.modelstatus = out.modelstatus;
    t.missingbnd = 0;
    t.itera = out.iterations;
    // -3 marks that no solution exists.
    t.nodeopt = have ? out.nodeopt : -3;
    t.nodememmax = 0;
    // std::clock gives the process CPU time, not this solve's interval.
    t.cpu_time = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    if (!WantsOneTime(p)) t.wall_time = seconds;
    t.digits = digits;
    ok = qoral::WriteTimeFile(timePath, t) && ok;
  }
  if (!sumPath.empty()) {
    qoral::SummaryInfo s;
    s.problem = problemName;
    if (!out.solver.empty()) s.preamble.push_back(" Solved by " + out.solver);
    for (const std::string& n : out.notes) s.preamble.push_back(" " + n);
    s.total_time = seconds;
    s.nodes = out.nodes;
    if (have) s.best_solution = best;
    s.best_possible = bound;
    s.qorstatus = out.qorstatus;
    s.digits = digits;
    ok = qoral::WriteSummaryFile(sumPath, s) && ok;
  }
  if (!resPath.empty()) {
    qoral::LineFile f(resPath);
    qoral::ResultsHeader h;
    h.problem = problemName;
    h.variables = static_cast<long long>(p.vars.size());
    h.constraints = constraints;
    h.discrete = discrete;
    h.nodes = out.nodes;
    h.qorstatus = out.qorstatus;
    h.modelstatus = out.modelstatus;
    if (have) h.best_solution = best;
    h.best_possible = bound;
    h.time = seconds;
    h.digits = digits;
    qoral::WriteResultsHeader(f, h);
    if (have) {
      qoral::SolutionBlock b;
      b.digits = digits;
      for (const Variable& v : p.vars) b.var_names.push_back(v.name);
      // The block lists the solutions in the order found; the last is the one reported.
      for (auto it = out.solutions.rbegin(); it != out.solutions.rend(); ++it) {
        qoral::BlockSolution bs;
        bs.objective = it->obj;
        bs.values = it->x;
        b.solutions.push_back(std::move(bs));
      }
      std::vector<double> equDuals;
      for (std::size_t i = 0; i < p.equs.size(); ++i) {
        const Equation& e = p.equs[i];
        if (!Problem::InSequence(e)) continue;
        int row = NumberOf(e.name);
        // Rows without a number in their name fall back to their 1-based position among the
        // in-sequence rows listed so far.
        b.equ_rows.push_back(row > 0 ? row : static_cast<int>(b.equ_rows.size()) + 1);
        // Duals are indexed by the equation's position in p.equs, not by its row, and default to 0
        // when the outcome has fewer of them.
        equDuals.push_back(i < out.equDual.size() ? out.equDual[i] : 0.0);
      }
      if (out.hasDuals) {
        b.var_duals = out.varDual;
        // Pads the duals with 0 to one per variable, or cuts them down to that count.
        b.var_duals->resize(p.vars.size(), 0.0);
        b.equ_duals = equDuals;
      }
      if (!out.ray.empty()) b.ray = out.ray;
      qoral::WriteSolutionBlock(f, b);
    } else if (out.hasIis) {
      f.Line("*** No feasible solution ***");
      qoral::Iis iis;
      for (const IisEntry& e : out.iisEqus) {
        const std::string& name = p.equs[static_cast<std::size_t>(e.index)].name;
        // Kind 3 reads "Both" and 1 reads "Lower"; every other kind reads "Upper".
        iis.equations.push_back({'e', NumberOf(name), e.kind == 3 ? "Both" : e.kind == 1 ? "Lower" : "Upper"});
      }
      for (const IisEntry& e : out.iisVars) {
        const std::string& name = p.vars[static_cast<std::size_t>(e.index)].name;
        if (NumberOf(name) == 0) continue;  // a renamed objective variable has no column number
        // The first letter of the name is written as the variable's type character.
        iis.variables.push_back({name[0], NumberOf(name), e.kind == 3 ? "Both" : e.kind == 1 ? "Lower" : "Upper"});
      }
      qoral::WriteIis(f, iis);
    }
    ok = f.Close() && ok;
  }
  return ok;
}

int RunSolvingForm(const std::string& problemFile) {
  const double t0 = Now();
  Problem p;
  ParseError err;
  const std::string name = Stem(problemFile);
  if (!ParseProblemFile(problemFile, p, err)) {
    // The OPTIONS block read before the error names the result files.
    Outcome out;
    out.qorstatus = kQorSyntax;
    out.modelstatus = kModelNoSolution;
    out.notes.push_back("*** Error in " + problemFile + ": " + err.Text());
    std::fprintf(stderr, "*** Error in %s: %s\n", problemFile.c_str(), err.Text().c_str());
    // Emptied so that the counts are zero and no variable or row data is written.
    p.equs.clear();
    p.vars.clear();
    return WriteResults(p, out, Now() - t0, name) ? 0 : 1;
  }
  // The handler is installed only once parsing has succeeded.
  InstallInterruptHandler();
  Settings s = ReadSettings(p);
  Outcome out = Solve(p, s);
  std::printf("--- QORAL stand-in: %s, qorstatus %d, modelstatus %d\n", out.solver.c_str(), out.qorstatus,
              out.modelstatus);
  return WriteResults(p, out, Now() - t0, name) ? 0 : 1;
}

}  // namespace qsolve
