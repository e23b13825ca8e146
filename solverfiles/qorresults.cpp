/*
 * Reads QORAL's output files after a run and turns them into the link's solution and status.
 * ReadResults builds a Reader whose Process runs a fixed sequence of steps. Reset clears the
 * instance's solution vectors; TimeFile parses the one-line time file; SummaryFile copies part of
 * the summary into the status file. MapQorStatus and MapModelStatus then translate QORAL's codes,
 * and ResultsFile dispatches the results file to the solution, best-solution or IIS reader.
 * Finally GapReport and FinalStatus compute the gaps and settle the status. The steps communicate
 * only through the Reader's fields, so each depends on what earlier ones set. GuardSolution then
 * runs even after an early stop.
 */
#include "solverfiles/qorresults.h"

#include <cmath>
#include <string>
#include <string_view>

#include "expr/evaluator.h"
#include "expr/solcheck.h"
#include "io/gdutils.h"
#include "io/solwriter.h"
#include "link/lvostate.h"
#include "link/setupstate.h"
#include "runtime/lvocommon.h"
#include "runtime/platform.h"
#include "solverfiles/dictnames.h"
#include "solverfiles/iisreport.h"
#include "solverfiles/poolexport.h"
#include "solverfiles/resultlines.h"
#include "solverfiles/solsection.h"

namespace qlink {

namespace {

void StatusLine(std::string_view text) { Run().status.StatusWriteLn(Bounded(text)); }

std::string IntText(long long v) { return std::to_string(v); }

// Reals in messages; the special values by their names.
std::string Num(double v) {
  if (v == kPlusInf) return "+INF";
  if (v == kMinusInf) return "-INF";
  if (v == kNa) return "NA";
  if (v == kUndf) return "UNDF";
  if (v == kEps) return "EPS";
  return FormatNumber(v);
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void ReportOpenFailure(const std::string& path, int rc) {
  LogAndCopy(Bounded("*** could not open file " + path));
  LogAndCopy(Bounded("*** RC=" + IntText(rc) + " " + platform::ErrorText(rc)));
}

// Values of special meaning (infinities, NA and the like) cannot enter a gap.
bool IsSpecial(double v) { return !std::isfinite(v) || std::fabs(v) >= kUndf; }

// The state of one reading.
struct Reader {
  const ResultSettings& s;
  RunState& run = Run();
  ModelInstance& mi = Instance();
  const SetupState& setup = Setup();

  // QORAL's own codes as read from the time file. MapQorStatus and MapModelStatus overwrite them,
  // so later steps see the rewritten values.
  std::int32_t qorstatus = 0, modelstatus = 0, missingbnd = 0, nodeopt = 0;
  double zlbest = 0, zub = 0, solution_objective = 0;
  std::string nodeopt_text = "bad nodeopt code";
  // reported is the model status and solve the solve status that later SetStatus calls use; both
  // start at 13, matching Reset.
  int reported = 13;
  int solve = 13;
  bool duals_present = false;
  int solution_count = 0;
  // The termination code could not be read: the run does not claim a proven optimum.
  bool qorstatus_unreadable = false;
  // QORAL was interrupted before it confirmed its solution: the gap says nothing.
  bool gap_invalid = false;
  TResultDict dict;

  explicit Reader(const ResultSettings& settings) : s(settings) {}

  // Chooses 8 over 7 wherever a non-proven local result is reported: true for model types 2, 11
  // and 13 unless the relax flag is set.
  bool Discrete() const {
    const int t = run.ctrl.ModelType;
    return (t == 2 || t == 11 || t == 13) && run.ctrl.RelaxFlag == 0;
  }
  // Its answer depends on when it is called, because MapModelStatus rewrites 4 to 1 and turns
  // unknown codes into 5.
  bool SolutionExpected() const { return modelstatus == 1 || modelstatus == 3 || modelstatus == 4; }

  void Reset();
  bool TimeFile();
  void SummaryFile();
  void MapQorStatus();
  void MapModelStatus();
  // Returns false when the reading ends after the results file.
  bool ResultsFile();
  void GapReport(double* absgap, double* relgap);
  void FinalStatus(double absgap, double relgap);
  bool Process();
};

void Reader::Reset() {
  // All vectors get one extra element because rows and columns are 1-based and element 0 is
  // unused. Levels start at 88888 so that unread levels stand out; GuardSolution detects them
  // through LevelsRead.
  const auto m = static_cast<std::size_t>(mi.m) + 1, n = static_cast<std::size_t>(mi.n) + 1;
  mi.col_level.assign(n, 88888);
  mi.col_marginal.assign(n, 0);
  mi.col_bstat.assign(n, 3);
  mi.col_status.assign(n, 0);
  mi.row_marginal.assign(m, 0);
  mi.row_bstat.assign(m, 3);
  mi.row_status.assign(m, 0);
  if (mi.row_level.size() != m) mi.row_level.assign(m, 0);
  run.ObjVal = kNa;
  run.ResUsed = kNa;
  SolutionResults().header3 = kNa;
  SetStatus(13, 13);
  reported = 13;
  EvalErrors() = EvalErrorReport{0, 5};
  ResetLevelsRead();
}

bool Reader::TimeFile() {
  TResultLines f;
  const int rc = f.Open(s.time_file, kMaxTimeFileSize);
  if (rc != 0) {
    SetStatus(10, 12);
    ReportOpenFailure(s.time_file, rc);
    return false;
  }
  std::string line;
  // Only the first line is used. Its blank-separated fields are, in order: the name, four ignored
  // integers, two objective values, qorstatus, modelstatus, missingbnd, iterations, nodeopt, node
  // memory, and one or two times.
  f.Next(line);
  f.Close();
  StatusLine(" " + s.summary_file + "    = " + line);
  std::string_view rest = TrimBlanks(line);
  NextField(&rest);  // the problem name

  std::int32_t iv = 0;
  for (int k = 0; k < 4; ++k) {
    ParseIntField(NextField(&rest), &iv);
    StatusLine(" skip       = " + IntText(iv));
  }
  double a = 0, b = 0;
  ParseRealField(NextField(&rest), &a);
  ParseRealField(NextField(&rest), &b);
  // QORAL writes the objective interval in numeric order; maximizing, the solution is the lower
  // end. The phase-one problem always minimizes.
  if (run.ctrl.ObjSense != 0 && setup.PhaseOneType == 0) {
    zub = a;
    zlbest = b;
  } else {
    zlbest = a;
    zub = b;
  }
  StatusLine(" zlbest     = " + Num(zlbest));
  StatusLine(" zub        = " + Num(zub));
  run.ObjEst = zlbest;
  // solution_objective starts from the upper end of the interval; the section readers in
  // ResultsFile may replace it through the context.
  solution_objective = zub;

  // Code 7 takes MapQorStatus to solve status 10. The flag keeps FinalStatus from reporting status
  // 1 even when the gap closes.
  if (ParseIntField(NextField(&rest), &qorstatus) != FieldParse::kFull) {
    LogAndCopy("*** could not extract Qoral Status code");
    SetStatus(10, 12);
    qorstatus = 7;
    qorstatus_unreadable = true;
  }
  StatusLine(" qorstatus  = " + IntText(qorstatus));
  if (ParseIntField(NextField(&rest), &modelstatus) != FieldParse::kFull) {
    LogAndCopy("*** could not extract Model Status code");
    SetStatus(10, 12);
    // A missing model code becomes 5, which MapModelStatus handles as a run without a solution.
    modelstatus = 5;
  }
  StatusLine(" modelstatus= " + IntText(modelstatus));
  // -2 marks an unreadable value; GapReport warns about anything below -1 and then stores -1.
  if (ParseIntField(NextField(&rest), &missingbnd) != FieldParse::kFull) missingbnd = -2;
  StatusLine(" missingbnd = " + IntText(missingbnd));
  std::int32_t itera = 0;
  // The iteration count is stored only when it parses, with negative counts stored as 0.
  if (ParseIntField(NextField(&rest), &itera) == FieldParse::kFull) run.IterCount = itera < 0 ? 0 : itera;
  StatusLine(" itera      = " + IntText(itera));
  if (ParseIntField(NextField(&rest), &nodeopt) != FieldParse::kFull) {
    LogAndCopy("*** nodeopt decoding error");
  } else if (nodeopt == -3) {
    nodeopt_text = "no solution found";
  } else if (nodeopt == -2) {
    nodeopt_text = "initial point is best found";
  } else if (nodeopt == -1) {
    nodeopt_text = "best solution found during preprocessing";
  } else {
    nodeopt_text = "found at node " + IntText(nodeopt);
  }
  StatusLine(" nodeopt    = " + IntText(nodeopt));
  ParseIntField(NextField(&rest), &iv);
  StatusLine(" nodememmax = " + IntText(iv));
  double t = 0;
  // ResUsed takes the last time field that parses and is finite. For example, with two times "1.5
  // 2.0" it becomes 2.0. The printed t is the last field read, even if that field was special.
  const int times = setup.OneTimeValue ? 1 : 2;
  for (int k = 0; k < times; ++k) {
    t = 0;
    if (ParseRealField(NextField(&rest), &t) == FieldParse::kFull && !IsSpecial(t)) run.ResUsed = t;
  }
  StatusLine(" totaltime  = " + Num(t));
  return true;
}

void Reader::SummaryFile() {
  TResultLines f;
  const int rc = f.Open(s.summary_file, kMaxSummaryFileSize);
  if (rc != 0) {
    // A missing summary file passes silently when qorstatus is 10. With qorstatus 4 and
    // modelstatus 5 it is reported as a time limit: modelstatus becomes 6 and reported 14, so
    // MapModelStatus later calls SetStatus(3, 14).
    if (qorstatus == 10) return;
    if (qorstatus == 4 && modelstatus == 5) {
      LogAndCopy("*** Time limit exceeded in parsing phase.");
      modelstatus = 6;
      reported = 14;
      return;
    }
    ReportOpenFailure(s.summary_file, rc);
    return;
  }
  TLVOStatusStream& st = run.status;
  // While the summary is copied, the edit symbol is '_'; it is restored to '=' at the end. Copying
  // starts at the "Total time elapsed" line and stops at a separator line or at "All done".
  st.StatusSetEditSymbol('_');
  std::string line;
  while (f.Next(line)) {
    const std::string_view head = std::string_view(line).substr(0, 20);
    // head holds at most 20 characters, so shorter lines never match these markers.
    if (head == "  Total time elapsed") st.StatusCopyOn();
    if (head == "====================") st.StatusCopyOff();
    if (head == " All done with probl") st.StatusCopyOff();
    // A line that began with the edit symbol would read as a record of the status file.
    if (!line.empty() && line[0] == '_') line.insert(line.begin(), ' ');
    StatusLine(line);
  }
  f.Close();
  st.StatusSetEditSymbol('=');
}

void Reader::MapQorStatus() {
  std::string support = "*** report to ";
  support += kQoralSupportAddress;
  // Code 5 keeps solve status 1 but lowers reported to 8 or 7. An unknown code gets solve 10 and
  // is then changed to 9, so the qorstatus checks in MapModelStatus take their default branch.
  switch (qorstatus) {
    case 1: solve = 1; break;
    case 2: solve = 4; break;
    case 3: solve = 2; break;
    case 4: solve = 3; break;
    case 5:
      solve = 1;
      LogAndCopy("--- Numerical difficulties in final local search");
      reported = Discrete() ? 8 : 7;
      break;
    case 6: solve = 8; break;
    case 7: solve = 10; break;
    case 8:
      solve = 10;
      LogAndCopy("*** QORAL development exit qorstatus=8");
      LogAndCopy(support);
      break;
    case 9:
      solve = 4;
      LogAndCopy("*** terminated by QORAL qorstatus=9");
      LogAndCopy("*** inspect listing file carefully");
      break;
    case 10:
      solve = 10;
      LogAndCopy("*** QORAL syntax errors qorstatus=10");
      LogAndCopy(support);
      break;
    case 12: solve = 1; break;
    default:
      solve = 10;
      LogAndCopy(Bounded("*** unknown qorstatus code= " + IntText(qorstatus) + " on " + s.summary_file + " file"));
      qorstatus = 9;
      break;
  }
}

void Reader::MapModelStatus() {
  // Codes 1 to 4 clear missingbnd, so GapReport's bound warnings only appear for the other codes.
  if (modelstatus >= 1 && modelstatus <= 4) {
    missingbnd = 0;
    StatusLine(" reset missingbounds to 0");
  }
  switch (modelstatus) {
    case 1: break;
    case 2:
      reported = 19;
      SetStatus(solve, 19);
      break;
    case 3: reported = 3; break;
    case 4:
      // Code 4 is treated as a solution (modelstatus 1) with a provisional status of 8 or 7;
      // FinalStatus can still raise it to 1 if the gap closes.
      modelstatus = 1;
      reported = Discrete() ? 8 : 7;
      break;
    case 5:
      if (qorstatus == 10) {
        LogAndCopy("*** no solution found qorstatus=10");
        reported = 14;
        SetStatus(solve, 14);
      } else if (qorstatus == 4) {
        LogAndCopy("*** Time or user interrupt, gap calculations");
        LogAndCopy("*** are invalid because of an incomplete solution.");
        modelstatus = 1;
        qorstatus = 6;
        solve = 8;
        reported = 7;
        gap_invalid = true;
      } else if (qorstatus == 1) {
        if (missingbnd != 0) LogAndCopy("*** Bounds too wide - model status uncertain");
        reported = 14;
        SetStatus(solve, 14);
      } else {
        LogAndCopy("*** no solution found");
        reported = 12;
        SetStatus(solve, 12);
      }
      break;
    case 6: SetStatus(solve, reported); break;
    default:
      LogAndCopy(Bounded("*** unknown modelstatus code= " + IntText(modelstatus) + " on " + s.summary_file + " file"));
      reported = 12;
      modelstatus = 5;
      SetStatus(solve, 12);
      break;
  }
  // nodeopt -3 means QORAL found no point. If a solution was still expected, the status becomes
  // (3, 14). nodeopt stays 0 when its field could not be decoded.
  if (SolutionExpected() && nodeopt <= -3) SetStatus(3, 14);
}

bool Reader::ResultsFile() {
  TResultLines f;
  const int rc = f.Open(s.results_file, kMaxResultsFileSize);
  if (rc != 0) {
    SetStatus(10, 12);
    ReportOpenFailure(s.results_file, rc);
    return false;
  }
  std::string pool_base;
  // An empty pool_base, whether unset or from a failed prepare_pool, turns the solution export off
  // in the section readers.
  if (!s.pool_base.empty()) pool_base = prepare_pool(s.pool_base, dict);

  StatusCopyLine("");
  std::string line;
  // The first 16 lines of the results file are copied into the listing unparsed.
  for (int k = 0; k < 16; ++k) {
    f.Next(line);
    StatusCopyLine(line);
  }
  StatusLine("");
  duals_present = false;

  SectionContext ctx;
  ctx.file = &f;
  ctx.path = s.results_file;
  ctx.reported_model_status = reported;
  ctx.zub = zub;
  ctx.solution_objective = solution_objective;
  ctx.pool_base = pool_base;
  ctx.dict = dict.is_open() ? &dict : nullptr;
  ctx.objvar_name = s.objvar_name;

  bool found = false;
  int handler = 0;
  // Only the first recognized section is handled. A "*** " line counts only when a solution is
  // expected and nodeopt is above -3. "The best s" is matched on the untrimmed line; report_iis
  // trims the line itself.
  while (!found && f.Next(line)) {
    const std::string_view t = TrimBlanks(line);
    if (StartsWith(t, "*** ") && SolutionExpected() && nodeopt > -3) {
      found = true;
      handler = read_solution_block(ctx);
    } else if (StartsWith(line, "The best s")) {
      found = true;
      handler = read_best_solution(ctx, line);
    } else if (StartsWith(t, "(I)IS contains") || StartsWith(t, "IIS contains")) {
      found = true;
      std::string msg;
      handler = report_iis(f, line, dict, &msg);
    }
  }
  f.Close();
  dict.Close();
  // The section readers report back through ctx, so these values are only valid after the loop.
  solution_objective = ctx.solution_objective;
  solution_count = ctx.solution_count;
  duals_present = ctx.duals_present;

  // The checks run in this order. When no solution is expected, the result is false even after an
  // IIS report, and Process then skips the gap and final status. A nonzero handler result includes
  // kIisNoDictionary.
  if (!SolutionExpected()) return false;
  if (handler != 0) {
    LogAndCopy(Bounded("*** Could not extract solution on " + s.results_file + " file"));
    return false;
  }
  if (nodeopt <= -3) {
    LogAndCopy("*** No solution found - further Qoral post processing aborted");
    return false;
  }
  if (!found) {
    SetStatus(10, 12);
    LogAndCopy(Bounded("*** no solution found in file " + s.results_file));
    return false;
  }
  return true;
}

void Reader::GapReport(double* absgap_out, double* relgap_out) {
  const std::int32_t ov = run.ctrl.ObjVar;
  // ObjVal comes from the objective variable's level, but only when that column is in range.
  if (ov > 0 && ov <= mi.n) run.ObjVal = mi.col_level[static_cast<std::size_t>(ov)];
  if (missingbnd == -1) {
    LogAndCopy("*** Bounds were not checked - solution may not be global");
  } else if (missingbnd > 0) {
    LogAndCopy("*** Bounds too wide - solution may not be global");
  } else if (missingbnd < -1) {
    LogAndCopy("*** Unexpected missingbounds code - solution may not be global");
    missingbnd = -1;
  }
  const bool special = IsSpecial(zlbest) || IsSpecial(solution_objective);
  // For example, zlbest 10 and solution 12 give absgap 2 and relgap 2 / 12 ≈ 0.167. Objectives of
  // opposite sign or with a special value give NA. For model types 1 and 3 with status 1, the
  // bound is set equal to the solution, so both gaps are 0.
  double absgap = special ? kNa : std::fabs(zlbest - solution_objective);
  SolutionResults().header3 = 0;
  SolutionResults().header6 = 0;
  const int type = run.ctrl.ModelType;
  if ((type == 1 || type == 3) && modelstatus == 1) {
    zlbest = solution_objective;
    absgap = 0;
  }
  // With several solutions, the node text of the single solution no longer applies.
  if (solution_count > 1) nodeopt_text.clear();
  double relgap = kNa;
  if (zlbest == solution_objective)
    relgap = 0;
  else if (special || zlbest * solution_objective < 0)
    relgap = kNa;
  else
    relgap = absgap / std::max(std::fabs(solution_objective), std::fabs(zlbest));

  LogAndCopy("");
  if (reported == 3) {
    LogAndCopy("Problem found to be unbounded.");
  } else {
    LogAndCopy(Bounded("Solution      = " + Num(solution_objective) + "  " + nodeopt_text));
    LogAndCopy("Best possible = " + Num(zlbest));
    LogAndCopy("Absolute gap  = " + (absgap == kNa ? std::string("NA") : Num(absgap)) + "  optca = " + Num(s.optca));
    LogAndCopy("Relative gap  = " + (relgap == kNa ? std::string("NA") : Num(relgap)) + "  optcr = " + Num(s.optcr));
  }
  LogAndCopy("");
  *absgap_out = absgap;
  *relgap_out = relgap;
}

void Reader::FinalStatus(double absgap, double relgap) {
  if (modelstatus == 1) {
    // Status 1 needs all of the following: a closed gap (relgap ≤ 2e-9 or absgap ≤ 1.1e-9),
    // unchanged bounds, missingbnd 0, a readable qorstatus and a valid gap. Otherwise the status
    // is 8 for discrete models, 2 when duals were read, and 7 in the remaining cases.
    const bool closed = (relgap != kNa && relgap <= 2e-9) || (absgap != kNa && absgap <= 1.1e-9);
    const bool bounds_changed = setup.NumBoundsChanged != 0;
    if (closed && !bounds_changed && missingbnd == 0 && !qorstatus_unreadable && !gap_invalid) {
      SetStatus(solve, 1);
    } else if (gap_invalid) {
      SetStatus(solve, reported);
    } else {
      if (closed && bounds_changed) {
        LogAndCopy("***");
        LogAndCopy("*** Option bounds - solution may not be global");
        LogAndCopy("***");
      }
      SetStatus(solve, Discrete() ? 8 : duals_present ? 2 : 7);
    }
  } else if (modelstatus == 3) {
    SetStatus(solve, reported);
  }
  // For model type 8, statuses 1, 2, 7 and 8 are all replaced by 16 and the objective value is set
  // to 0.
  if (run.ctrl.ModelType == 8) {
    const int ms = run.ModelStat;
    if (ms == 1 || ms == 2 || ms == 7 || ms == 8) {
      SetStatus(run.SolveStat, 16);
      run.ObjVal = 0;
    }
  }
  // When marginals are required (MarginalMode 2) but none were read, a status that carries a
  // solution gets solve status 4.
  if (run.ctrl.MarginalMode == 2 && !duals_present) {
    const int ms = run.ModelStat;
    if (ms == 1 || ms == 2 || (ms >= 5 && ms <= 9)) SetStatus(4, ms);
  }
  mathnew_context& ctx = RunMathContext();
  set_error_callback(ctx, link_eval_error_callback);
  check_solution(nullptr);
  // For a phase-one run, the objective row's level is set to its right-hand side. The model status
  // becomes 4 when the objective exceeds 1e-10, else 7. Rows then get status 2 when d is at least
  // 1e-6 away from the rhs: in either direction for type 0, below it for type 1, above it for type
  // 2.
  if (setup.PhaseOneType != 0) {
    const std::int32_t obj_row = run.ctrl.ObjRow;
    if (obj_row >= 1 && obj_row <= mi.m)
      mi.row_level[static_cast<std::size_t>(obj_row)] = mi.row_rhs[static_cast<std::size_t>(obj_row)];
    run.ObjVal = solution_objective;
    StatusCopyLine("***************************************");
    StatusCopyLine("**** This is the PhaseOne solution ****");
    StatusCopyLine("***************************************");
    SetStatus(run.SolveStat, solution_objective > 1e-10 ? 4 : 7);
    for (std::int32_t i = 1; i <= mi.m; ++i) {
      const auto k = static_cast<std::size_t>(i);
      const double d = mi.row_level[k] - mi.row_rhs[k];
      const int type = mi.row_type[k];
      if ((type == 0 && std::fabs(d) >= 1e-6) || (type == 1 && d <= -1e-6) || (type == 2 && d >= 1e-6))
        mi.row_status[k] = 2;
    }
  }
}

// The steps must run in this order, since each reads fields the previous ones set. A false result
// means the time file or the results file ended the reading early.
bool Reader::Process() {
  Reset();
  if (!TimeFile()) return false;
  SummaryFile();
  MapQorStatus();
  MapModelStatus();
  if (!ResultsFile()) return false;
  double absgap = 0, relgap = 0;
  GapReport(&absgap, &relgap);
  FinalStatus(absgap, relgap);
  return true;
}

// A model status that promises a solution must come with the levels of every column QORAL
// reported on; otherwise the reset levels would go back as a solution.
void GuardSolution(const ResultSettings& s) {
  RunState& run = Run();
  if (!ModelStatusHasSolution(run.ModelStat)) return;
  const SetupState& setup = Setup();
  const std::vector<std::uint8_t>& read = LevelsRead();
  const std::int32_t n = Instance().n;
  long long missing = 0;
  // The loop is capped at QVarToCol.size() - 1 because element 0 is unused. Columns outside 1..n
  // are not counted, and columns beyond the size of read count as missing.
  const std::int32_t nvars = std::min<std::int32_t>(setup.NumQVars, static_cast<std::int32_t>(setup.QVarToCol.size()) - 1);
  for (std::int32_t j = 1; j <= nvars; ++j) {
    const std::int32_t c = setup.QVarToCol[static_cast<std::size_t>(j)];
    if (c >= 1 && c <= n && (static_cast<std::size_t>(c) >= read.size() || read[static_cast<std::size_t>(c)] == 0)) ++missing;
  }
  if (missing == 0) return;
  LogAndCopy(Bounded("*** " + IntText(missing) + " variable levels not read from " + s.results_file +
                     " - no solution returned"));
  // Only the model status is lowered; the solve status is kept.
  SetStatus(run.SolveStat, 14);
}

}  // namespace

bool ReadResults(const ResultSettings& settings) {
  Reader reader(settings);
  const bool full = reader.Process();
  // The guard runs whether or not Process finished, because an early stop may still leave a
  // solution status set.
  GuardSolution(settings);
  return full;
}

}  // namespace qlink
