// Two evaluators that share nothing: one of .nl expression trees as the file gives them (with
// the C library's functions), one of the instance's instruction code (with the link's function
// library), and the check that every row of a translated instance equals the .nl model's own
// constraint or objective.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/gdutils.h"
#include "outside/luvo/nlmodel.h"

namespace nltest {

// The value of .nl node k at x (defined variables evaluated from their own expressions); NaN or
// an infinity where the expression is undefined.
double EvalNlTree(const luvo::NlModel& nl, std::int32_t k, const std::vector<double>& x);

// The instruction code of positions first ... last of the instance at x (1-based columns), with
// the link's function library. False when a function reports an error or the code is broken.
bool EvalCode(const qlink::ModelInstance& mi, int first, int last, const std::vector<double>& x, double* value);

// What a row of the instance must be, derived from the .nl model by the fixed numbering: row
// type and the body's reference value minus the bound.
struct ExpectedRow {
  int type = 0;
  double residual = 0;   // body(x) - bound
  double magnitude = 0;  // sum of the magnitudes of the body's terms, for the tolerance
};

// Every row of the instance (1 ... m) expected from the .nl model at x (0-based, n + 1 entries
// with the objective variable last).
std::vector<ExpectedRow> ExpectedRows(const luvo::NlModel& nl, const std::vector<double>& x);

// Compares every row of `mi` with the expectation at x. Returns the failures (empty when all
// agree); rows whose reference value is undefined at x are counted in *skipped.
std::vector<std::string> CompareRows(const luvo::NlModel& nl, const qlink::ModelInstance& mi,
                                     const std::vector<double>& x, int* skipped);

}  // namespace nltest
