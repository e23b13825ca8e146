// The IIS report: the irreducible infeasible subsystem of QORAL's results file written into the
// listing under the modeling system's names.
#pragma once

#include <string>

#include "solverfiles/dictnames.h"
#include "solverfiles/resultlines.h"

namespace qlink {

inline constexpr int kIisNoDictionary = 9999;

// Reads the IIS announced by `count_line` from `file` (positioned after that line) and writes the
// report as copy lines. `dict` is opened here when it is not open yet. Returns 0 when the report
// was written (also when it stopped at a line of the wrong form, with a message), 9999 when the
// dictionary could not be opened.
int report_iis(TResultLines& file, std::string_view count_line, TResultDict& dict, std::string* msg);

}  // namespace qlink
