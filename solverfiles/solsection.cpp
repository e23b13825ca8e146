/*
 * Reads the two solution sections of the results file into the model instance. The result reader
 * passes a TResultLines positioned after the announcing line, wrapped in a SectionContext.
 * read_solution_block reads levels, duals and an optional unbounded ray by line counts taken from
 * the setup's numbers of variables, equations and extra variables; read_best_solution reads name
 * and value lines until the file ends. Both store levels through StoreLevel, which marks each
 * stored column in the shared LevelsRead vector. ResetLevelsRead must size that vector before
 * either reader runs, or no marks are kept.
 */
#include "solverfiles/solsection.h"

#include <cmath>

#include "expr/solcheck.h"
#include "io/gdutils.h"
#include "link/lvostate.h"
#include "link/setupstate.h"
#include "runtime/lvocommon.h"
#include "solverfiles/poolexport.h"

namespace qlink {

namespace {

// Messages about values that do not parse, one line each up to a limit per kind; the rest are
// counted and reported in one line, so that a truncated file of a large model does not flood
// the log and the listing.
class BadValues {
 public:
  // Each kind prints at most 20 lines; e.g. 25 bad values give 20 lines, then one line from the
  // destructor saying 5 more.
  static constexpr int kShown = 20;
  BadValues(std::string_view kind, const std::string& path) : kind_(kind), path_(path) {}
  void Report(std::string_view text) {
    if (++count_ > kShown) return;
    std::string line = "*** bad ";
    line += kind_;
    line += " on ";
    line += path_;
    line += " file: ";
    line += text;
    LogAndCopy(Bounded(line));
  }
  // Because the summary comes from the destructor, each BadValues lives in a block that closes
  // once its kind of value has been read.
  ~BadValues() {
    if (count_ <= kShown) return;
    std::string line = "*** ";
    line += std::to_string(count_ - kShown);
    line += " more bad ";
    line += kind_;
    line += " values on ";
    line += path_;
    line += " file";
    LogAndCopy(Bounded(line));
  }
  BadValues(const BadValues&) = delete;
  BadValues& operator=(const BadValues&) = delete;

 private:
  std::string_view kind_;
  // A reference, so a BadValues must not outlive the string it was given (ctx.path here).
  const std::string& path_;
  int count_ = 0;
};

// The value of a solution-block line: from character 15 to the end, trimmed.
std::string_view Column15(std::string_view line) {
  // Character 15 is index 14. A shorter line gives an empty text, which ParseValue rejects.
  return line.size() > 14 ? TrimBlanks(line.substr(14)) : std::string_view();
}

// Only a full parse counts, so a number followed by other text is reported as bad.
bool ParseValue(std::string_view text, double* v) { return ParseRealField(text, v) == FieldParse::kFull; }

bool ValidCol(std::int32_t c) { return c >= 1 && c <= Instance().n; }
bool ValidRow(std::int32_t r) { return r >= 1 && r <= Instance().m; }

// Column of problem-file variable j (1-based); 0 when the map has none.
std::int32_t MapVar(const SetupState& s, std::int32_t j) {
  // The maps are indexed from 1. An index outside the map, or a mapped column outside 1 ... n,
  // gives 0, and callers then skip the value.
  if (j < 1 || static_cast<std::size_t>(j) >= s.QVarToCol.size()) return 0;
  const std::int32_t c = s.QVarToCol[static_cast<std::size_t>(j)];
  return ValidCol(c) ? c : 0;
}
std::int32_t MapEqu(const SetupState& s, std::int32_t i) {
  if (i < 1 || static_cast<std::size_t>(i) >= s.QEquToRow.size()) return 0;
  const std::int32_t r = s.QEquToRow[static_cast<std::size_t>(i)];
  return ValidRow(r) ? r : 0;
}

void StoreLevel(const SectionContext& ctx, std::int32_t c, double value) {
  ModelInstance& mi = Instance();
  const auto k = static_cast<std::size_t>(c);
  mi.col_level[k] = value;
  // When the reported model status is 3, a level of magnitude 1e40 or more also sets the column's
  // status to 3.
  if (ctx.reported_model_status == 3 && std::fabs(value) >= 1e40) mi.col_status[k] = 3;
  std::vector<std::uint8_t>& read = LevelsRead();
  // The mark is kept only when ResetLevelsRead has sized the vector for this instance.
  if (k < read.size()) read[k] = 1;
}

// The objective column under the objective reformulation gets the solution objective.
void StoreObjective(const SectionContext& ctx, double value) {
  ModelInstance& mi = Instance();
  const std::int32_t ov = Run().ctrl.ObjVar;
  if (!ValidCol(ov)) return;
  StoreLevel(ctx, ov, value);
  mi.col_marginal[static_cast<std::size_t>(ov)] = 0;
  mi.col_bstat[static_cast<std::size_t>(ov)] = 2;
}

// The coefficient of the objective column in the objective row; 1 when there is none.
double ObjectiveCoefficient() {
  const ModelInstance& mi = Instance();
  const ControlFile& c = Run().ctrl;
  double coef = 0;
  // Looks through the objective column's entries for the objective row. A missing or zero entry
  // gives 1, so the reciprocal taken from it later never divides by zero.
  if (ValidCol(c.ObjVar))
    mi.ForEachInCol(c.ObjVar, [&](const JacRef& e) {
      if (e.row == c.ObjRow) coef = e.value;
    });
  return coef != 0 ? coef : 1;
}

void SkipLines(TResultLines& f, std::int64_t k) {
  // Stops at the end of the file, so line counts taken from the setup never read past it.
  for (std::int64_t i = 0; i < k && !f.AtEnd(); ++i) f.Skip();
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::vector<std::uint8_t>& LevelsRead() {
  static std::vector<std::uint8_t> read;
  return read;
}

// One entry per column plus the unused index 0, all cleared; it needs the instance's n to be set.
void ResetLevelsRead() { LevelsRead().assign(static_cast<std::size_t>(Instance().n) + 1, 0); }

int read_solution_block(SectionContext& ctx) {
  ModelInstance& mi = Instance();
  const SetupState& setup = Setup();
  TResultLines& f = *ctx.file;
  // Negative counts from the setup are treated as 0, so the loops below then read nothing.
  const std::int32_t nvars = std::max<std::int32_t>(0, setup.NumQVars);
  const std::int32_t nequs = std::max<std::int32_t>(0, setup.NumQEqus);
  const std::int64_t extra = std::max<std::int32_t>(0, setup.ExtraVars);
  const bool reform = setup.Reform != 0;
  std::string line, l;

  ctx.solution_count = 0;
  // Two header lines are skipped; the next line holds the first objective after a colon.
  SkipLines(f, 2);
  f.Next(l);
  {
    BadValues bad_obj("objective value", ctx.path), bad_primal("variable primal", ctx.path);
    for (;;) {
      ++ctx.solution_count;
      // From the second solution on, the previous solution's objective is logged before the new
      // one is read; the last is logged after the loop, and a single solution logs nothing.
      if (ctx.solution_count > 1) {
        std::string msg = "--- Solution " + std::to_string(ctx.solution_count - 1) + " = ";
        AppendNumber(msg, ctx.solution_objective);
        LogAndCopy(msg);
      }
      const std::size_t colon = l.find(':');
      if (colon != std::string::npos) {
        const std::string_view text = TrimBlanks(std::string_view(l).substr(colon + 1));
        double v = 0;
        if (ParseValue(text, &v)) {
          ctx.solution_objective = v;
        } else {
          bad_obj.Report(text);
          // An unreadable objective falls back to ctx.zub.
          ctx.solution_objective = ctx.zub;
        }
      }
      // Levels of the previous solution do not count for this one.
      std::vector<std::uint8_t>& read = LevelsRead();
      std::fill(read.begin(), read.end(), 0);
      if (reform) StoreObjective(ctx, ctx.solution_objective);
      SkipLines(f, 2);
      // One line per problem-file variable. A bad value leaves the column's level from an earlier
      // solution in place, with its mark cleared.
      for (std::int32_t j = 1; j <= nvars; ++j) {
        f.Next(line);
        const std::string_view text = Column15(line);
        double v = 0;
        if (!ParseValue(text, &v)) {
          bad_primal.Report(text);
          continue;
        }
        if (const std::int32_t c = MapVar(setup, j)) StoreLevel(ctx, c, v);
      }
      // The extra variables' lines and one more are skipped. The next line either announces
      // another solution, which repeats the loop, or ends the solutions.
      SkipLines(f, extra + 1);
      f.Next(l);
      if (!ctx.pool_base.empty() && ctx.dict != nullptr)
        export_solution(ctx.pool_base, ctx.solution_count, *ctx.dict);
      if (!StartsWith(l, " >>> Objective")) break;
    }
  }
  if (ctx.solution_count > 1) {
    std::string msg = "--- Solution " + std::to_string(ctx.solution_count) + " = ";
    AppendNumber(msg, ctx.solution_objective);
    LogAndCopy(msg);
  }
  // Decided by the line that ended the solution loop.
  ctx.duals_present = StartsWith(l, " >>> Corresponding dual solution");

  // One dual per line from character 15; not available without a dual solution.
  auto read_dual = [&](BadValues& bad) {
    // The line is read even without duals, so that the file position stays in step; every dual is
    // then NA.
    f.Next(line);
    double v = kNa;
    if (ctx.duals_present) {
      const std::string_view text = Column15(line);
      if (!ParseValue(text, &v)) {
        bad.Report(text);
        v = kNa;
      }
    }
    return v;
  };
  {
    BadValues bad_dual("variable dual", ctx.path);
    SkipLines(f, 1);
    for (std::int32_t j = 1; j <= nvars; ++j) {
      const double v = read_dual(bad_dual);
      const std::int32_t c = MapVar(setup, j);
      if (c == 0) continue;
      const auto k = static_cast<std::size_t>(c);
      // A zero marginal sets basis status 2 only for columns of type 0; for rows it sets it for
      // every row.
      if (v == 0 && mi.col_type[k] == 0) mi.col_bstat[k] = 2;
      mi.col_marginal[k] = v;
    }
  }
  {
    BadValues bad_dual("equation dual", ctx.path);
    SkipLines(f, extra + 1);
    for (std::int32_t i = 1; i <= nequs; ++i) {
      const double v = read_dual(bad_dual);
      const std::int32_t r = MapEqu(setup, i);
      if (r == 0) continue;
      const auto k = static_cast<std::size_t>(r);
      if (v == 0) mi.row_bstat[k] = 2;
      mi.row_marginal[k] = v;
    }
  }
  const std::int32_t obj_row = Run().ctrl.ObjRow;
  // Under the reformulation, the objective row's marginal is 1 over the objective column's
  // coefficient: a coefficient of -1 gives -1, and a missing one gives 1. It is NA when there are
  // no duals.
  if (reform && ValidRow(obj_row))
    mi.row_marginal[static_cast<std::size_t>(obj_row)] = ctx.duals_present ? 1.0 / ObjectiveCoefficient() : kNa;

  SkipLines(f, 2);
  f.Next(line);
  // The ray section is optional. Each of its variable lines holds two fields and then the ray
  // component, which must be the whole remainder to parse; any nonzero component sets the mapped
  // column's status to 3.
  if (StartsWith(line, "The above solution was found along the following unbounded ray")) {
    BadValues bad_ray("variable ray", ctx.path);
    SkipLines(f, 2);
    for (std::int32_t j = 1; j <= nvars; ++j) {
      f.Next(line);
      std::string_view rest = TrimBlanks(line);
      NextField(&rest);
      NextField(&rest);
      double v = 0;
      if (!ParseValue(rest, &v)) {
        bad_ray.Report(rest);
        v = 0;
      }
      if (v != 0)
        if (const std::int32_t c = MapVar(setup, j)) mi.col_status[static_cast<std::size_t>(c)] = 3;
    }
  }
  return 0;
}

int read_best_solution(SectionContext& ctx, std::string_view announcing_line) {
  static constexpr std::string_view kObjLine = "The above solution has an objective value of: ";
  ModelInstance& mi = Instance();
  const SetupState& setup = Setup();
  TResultLines& f = *ctx.file;
  LogAndCopy(Bounded("---  " + std::string(announcing_line)));
  ctx.solution_count = 1;
  SkipLines(f, 2);
  std::string line;
  // Reads to the end of the file. Tabs become blanks first, so that the split on the first blank
  // also splits at a tab.
  while (f.Next(line)) {
    for (char& ch : line)
      if (ch == '\t') ch = ' ';
    const std::string_view t = TrimBlanks(line);
    if (t.empty()) continue;
    if (StartsWith(t, kObjLine)) {
      // The objective line is used only under the reformulation; then it sets both the objective
      // column and Run().ObjVal.
      if (setup.Reform == 0) continue;
      const std::string_view text = TrimBlanks(t.substr(kObjLine.size() - 1));
      double v = 0;
      if (!ParseValue(text, &v)) {
        LogAndCopy(Bounded("*** bad value field " + std::string(text)));
        LogAndCopy("    objective value set to 99999");
        v = 99999;
      }
      StoreObjective(ctx, v);
      Run().ObjVal = v;
      continue;
    }
    // name, a skipped field, the value, and at least one further field
    const std::size_t blank = t.find(' ');
    const std::string_view name = blank == std::string_view::npos ? std::string_view() : t.substr(0, blank);
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : TrimBlanks(t.substr(blank + 1));
    NextField(&rest);
    std::string_view value = NextField(&rest);
    // A value with no further field after it is made empty, so ParseValue rejects it and the level
    // falls back to 99999.
    if (rest.empty()) value = std::string_view();

    // Phase-one slacks (V and W followed by a row number) are not columns of the model.
    if (setup.PhaseOneType != 0 && name.size() > 1 && (name[0] == 'V' || name[0] == 'W') &&
        name.find_first_not_of("0123456789", 1) == std::string_view::npos)
      continue;

    std::int32_t col = 0;
    if (!ctx.objvar_name.empty() && name == ctx.objvar_name) {
      col = Run().ctrl.ObjVar;
    } else {
      // Other names are one letter followed by the column number, e.g. "x12" gives 12. An empty or
      // one-letter name ends the section.
      const std::string_view num = name.empty() ? name : TrimBlanks(name.substr(1));
      if (num.empty()) break;
      if (ParseIntField(num, &col) != FieldParse::kFull) {
        LogAndCopy(Bounded("*** cannot decode " + std::string(num)));
        // A name that does not decode sets statuses 10 and 12 and returns before check_solution
        // runs.
        SetStatus(10, 12);
        return 1;
      }
    }
    if (col < 1 || col > mi.n) {
      LogAndCopy(Bounded("*** bad column index in " + std::string(name)));
      SetStatus(10, 12);
      return 1;
    }
    double v = 0;
    if (!ParseValue(value, &v)) {
      LogAndCopy(Bounded("*** bad value field " + std::string(value)));
      LogAndCopy("    level value set to 999999");
      v = 99999;
    }
    StoreLevel(ctx, col, v);
  }
  // Runs only after every line has been read.
  check_solution(ctx.dict);
  return 0;
}

}  // namespace qlink
