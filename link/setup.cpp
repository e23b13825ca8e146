#include "link/setup.h"

#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

#include "link/lvostate.h"
#include "link/setupstate.h"
#include "options/dotoptions.h"
#include "options/lvooptions.h"
#include "runtime/lvocommon.h"
#include "solverfiles/gcqoral.h"

namespace qlink {

namespace {

namespace oi = opt_index;

constexpr int kModelLp = 1, kModelRmip = 3, kModelNlp = 4, kModelRminlp = 10;

constexpr const char* kSupportAddress = "support@qoral-link.example";

// Puts the instance's own bounds back when setup ends, whichever way it ends.
class BoundsKeeper {
 public:
  explicit BoundsKeeper(ModelInstance& mi) : mi_(mi), lower_(mi.col_lower), upper_(mi.col_upper) {}
  ~BoundsKeeper() {
    mi_.col_lower = lower_;
    mi_.col_upper = upper_;
  }
  BoundsKeeper(const BoundsKeeper&) = delete;
  BoundsKeeper& operator=(const BoundsKeeper&) = delete;
  const std::vector<double>& lower() const { return lower_; }
  const std::vector<double>& upper() const { return upper_; }

 private:
  ModelInstance& mi_;
  std::vector<double> lower_, upper_;
};

// Gives the problem writer the relaxed model type and restores the control file's type.
class ModelTypeKeeper {
 public:
  explicit ModelTypeKeeper(ControlFile& ctrl) : ctrl_(ctrl), saved_(ctrl.ModelType) {}
  ~ModelTypeKeeper() { Restore(); }
  ModelTypeKeeper(const ModelTypeKeeper&) = delete;
  ModelTypeKeeper& operator=(const ModelTypeKeeper&) = delete;
  void Restore() { ctrl_.ModelType = saved_; }

 private:
  ControlFile& ctrl_;
  int saved_;
};

void ResetNlpSol(TLvoOptions& opts, const char* warning) {
  opts.MarkSet(oi::kNlpSol, false);
  LogAndCopy(std::string(warning) + NlpSolValueText(opts.GetReal(oi::kNlpSol)));
}

}  // namespace

int CheckExtNlpSolver(TLvoOptions& opts) {
  if (!opts.IsSet(oi::kExtNlpSolver)) return 0;
  const std::string s = opts.GetString(oi::kExtNlpSolver);
  std::string name = s;
  if (const auto point = s.find('.'); point != std::string::npos) {
    name = s.substr(0, point);
    for (std::size_t k = point + 1; k < s.size(); ++k)
      if (s[k] < '0' || s[k] > '9') ResetNlpSol(opts, "*** Warning: ExtNLPsolver syntax wrong. Reset NLPSOL to ");
  }
  if (EqualsIgnoreCase(name, "QORAL")) {
    ResetNlpSol(opts, "*** Warning: ExtNLPsolver cannot be QORAL itself. Reset NLPSOL to ");
    return 0;
  }
  SolverTable table;
  std::string message;
  if (!SolveReadControl(Run().ctrl.NameCtrFile, &table, &message)) {
    LogAndCopy(std::string("*** Cannot read control file. Please contact ") + kSupportAddress);
    LogAndCopy("*** Msg=" + message);
    return 1;
  }
  const int solver = SolverIndex(table, name);
  if (solver == 0)
    ResetNlpSol(opts, "*** Warning: ExtNLPsolver chosen unknown. Reset NLPSOL to ");
  else if (!SolverCapable(table, solver, kModelNlp))
    ResetNlpSol(opts, "*** Warning: ExtNLPsolver chosen not capable of solving NLPs. Reset NLPSOL to ");
  return 0;
}

int SolveSetup(std::string* command_line) {
  RunState& run = Run();
  ControlFile& ctrl = run.ctrl;
  ModelInstance& mi = Instance();
  SetupState& st = Setup();

  // 1. The quadratic structure report of QCP, MIQCP and RMIQCP models (stem "luvoq", flag 1,
  // result ignored) joins here; until then those models go through setup like the others.

  // 2. The option object.
  SetRunOptions(CreateLvoOptions());
  TLvoOptions& opts = *RunOptions();
  const bool marginals =
      ctrl.MarginalMode >= 1 || (ctrl.MarginalMode == -1 && (ctrl.ModelType == kModelLp || ctrl.ModelType == kModelRmip));
  if (FillLvoOptions(opts, marginals ? 1.0 : 0.0) != 0) return 1;
  // The Hessian control file has a scratch name of its own unless the user chose one.
  if (opts.GetReal(oi::kHessInfo) != 0 && opts.GetString(oi::kHessCtrl).empty())
    opts.SetString(oi::kHessCtrl, ScratchName(kHessControlStem));

  // 3. What the problem writer takes from the options.
  st.ObjVarName = opts.IsSet(oi::kObjVarName) ? Bounded(opts.GetString(oi::kObjVarName)) : std::string();
  st.NoOptionObject = false;
  st.NoStartPoint = opts.IsSet(oi::kNoStart);
  st.PhaseOneType = static_cast<std::int32_t>(std::lround(opts.GetReal(oi::kPhaseOne)));

  // 4. The outside NLP solver.
  if (CheckExtNlpSolver(opts) != 0) return 1;

  // 5. Phase one.
  if (st.PhaseOneType != 0) {
    LogAndCopy("--- Solving PhaseOne problem of type " + std::to_string(st.PhaseOneType));
    LogAndCopy("");
  }

  // 6. Objective elimination.
  st.Reform = DecideReform(ctrl, opts.GetReal(oi::kReformCap));

  // 7. The instance's bounds go back when setup ends; the maps start empty.
  const BoundsKeeper bounds(mi);
  st.EquClass.assign(static_cast<std::size_t>(mi.m) + 1, 0);
  st.QEquToRow.assign(static_cast<std::size_t>(mi.m) + 1, 0);
  st.QVarToCol.assign(static_cast<std::size_t>(mi.n) + 1, 0);

  // 8. Dot options, priorities.
  ApplyDotOptions(bounds.lower(), bounds.upper());

  // 9. Infinite bounds.
  const double inf_value = std::fabs(opts.GetReal(oi::kInfBound));
  if (const int count = ReplaceInfiniteBounds(mi, ctrl.ObjVar, inf_value); count > 0) {
    st.NumBoundsChanged += count;
    std::string line = "*** " + std::to_string(count);
    line += " +/- INF bound(s) have been reset to +/- ";
    line += FormatNumber(inf_value);
    LogAndCopy(line);
  }

  // 10. What the buffer says when setup does not let QORAL run.
  *command_line = "No permission to execute";

  // 11. A relaxed solve is written as RMINLP.
  ModelTypeKeeper model_type(ctrl);
  if (ctrl.RelaxFlag != 0) ctrl.ModelType = kModelRminlp;

  // 12., 13. The problem file.
  const std::string problem_file = opts.GetString(oi::kProblemFile);
  std::FILE* problem = nullptr;
  if (OpenForWriting(&problem, problem_file, "") != 0) {
    SetStatus(6, 14);
    return 1;
  }
  const int errors = write_problem_file(problem, &opts);

  // 14. Hessian information.
  if (!st.NoOptionObject && opts.GetReal(oi::kHessInfo) != 0)
    WriteHessianInformation(opts.GetString(oi::kHessFile), opts.GetString(oi::kHessCtrl));

  // 15. Features QORAL cannot handle stop the run.
  model_type.Restore();
  if (errors > 0) {
    SetStatus(6, 14);
    return errors;
  }

  // 16. The map file for the bridge library.
  // A map file cut short would make the bridge misread QORAL's numbering: say so.
  const std::string map_file = ScratchName("qovemap");
  std::FILE* map = nullptr;
  if (OpenForWriting(&map, map_file, "") == 0) {
    const bool written = WriteMapFile(map);
    if (std::fclose(map) != 0 || !written) ReportIoFailure("*** Could not write map file \"" + map_file + "\"", errno);
  }

  // 17. The command line.
  // Kept whole: a command line cut short would lose its redirection or a closing quote.
  *command_line = BuildCommandLine(problem_file);

  // 18. The bounds go back as `bounds` ends.
  return 0;
}

}  // namespace qlink
