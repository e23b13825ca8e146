// The solution check: every row's level at the column levels QORAL reported, its linear part
// plus its evaluated nonlinear part, with the first row whose evaluation fails named in the log
// and the listing.
#pragma once

namespace qlink {

class TResultDict;

// Computes row_level of every row of Instance() from col_level, cleans levels of at most 1e-15
// to 0, and gives free rows and rows not passed to QORAL basis status 2. `dictionary` is the
// dictionary the caller has open (no message then names a failing row) or null.
void check_solution(TResultDict* dictionary);

}  // namespace qlink
