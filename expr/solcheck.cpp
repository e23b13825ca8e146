#include "expr/solcheck.h"

#include <cmath>
#include <string>

#include "expr/evaluator.h"
#include "io/gdutils.h"
#include "link/lvostate.h"
#include "link/setupstate.h"
#include "runtime/lvocommon.h"
#include "solverfiles/dictnames.h"

namespace qlink {

namespace {

// The dictionary the check opens for itself: made once, it lives to the end of the process.
TResultDict& CheckDict() {
  static TResultDict dict;
  return dict;
}

void NameFailingRow(int row) {
  TResultDict& dict = CheckDict();
  std::string name;
  if (!dict.created()) {
    std::string msg;
    if (dict.Create(&msg) == TResultDict::kOpened && !dict.Load(Run().ctrl.NameDictFile, &msg)) {
      // Only the file failed: the next failing row tries again.
      dict.Close();
    }
  }
  std::string line = "*** Error evaluating equation ";
  if (dict.RowName(row, &name))
    line += name;
  else
    line += std::to_string(row);
  line += " in solution reported by QORAL, see previous line(s) for details.";
  LogAndCopy(line);
}

}  // namespace

void check_solution(TResultDict* dictionary) {
  ModelInstance& mi = Instance();
  const SetupState& setup = Setup();
  const auto m = static_cast<std::size_t>(mi.m);
  if (mi.row_level.size() < m + 1) mi.row_level.assign(m + 1, 0);
  if (mi.row_bstat.size() < m + 1) mi.row_bstat.assign(m + 1, 3);
  if (mi.col_level.size() < static_cast<std::size_t>(mi.n) + 1) return;
  mathnew_context& ctx = RunMathContext();
  const double* x = mi.col_level.data();
  const std::int32_t ncode = static_cast<std::int32_t>(mi.code.size());
  // Whether this pass has named a row already, or a reader stays in use so later rows are not named.
  bool named = false;
  std::string message;
  for (std::int32_t r = 1; r <= mi.m; ++r) {
    const auto k = static_cast<std::size_t>(r);
    double d = 0;
    int errors = 0;
    const std::int32_t start = k < mi.row_code_start.size() ? mi.row_code_start[k] : 0;
    if (start > 0) {
      const std::int32_t end = k < mi.row_code_end.size() ? mi.row_code_end[k] : 0;
      const int rc = fwrvEvalNew(ctx, start, std::min(end, ncode), mi.code, mi.pool, x, mi.n, &d,
                                 &errors, &message);
      if (rc == kEvalRefused) LogAndCopy(message);
    }
    if (errors > 0 && dictionary == nullptr && !named) {
      NameFailingRow(r);
      named = CheckDict().created();
    }
    double level = 0;
    mi.ForEachInRow(r, [&](const JacRef& e) {
      if (!e.nonlinear) level += e.value * x[e.col];
    });
    level += d;
    if (std::fabs(level) <= 1e-15) level = 0;
    // Special values or overflows in the levels give no number the modeling system can use.
    if (!std::isfinite(level)) level = kNa;
    mi.row_level[k] = level;
    if (mi.row_type[k] == 3) mi.row_bstat[k] = 2;
    if (k < setup.RowNotPassed.size() && setup.RowNotPassed[k] != 0) mi.row_bstat[k] = 2;
  }
}

}  // namespace qlink
