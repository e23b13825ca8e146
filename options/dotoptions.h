// Dot options: per-symbol lower and upper bounds, branching priorities and equation classes from
// the user's option file, mapped onto the instance's columns and rows through the modeling
// system's dictionary.
#pragma once

#include <vector>

namespace qlink {

// Applies the dot options of the run's option object (RunOptions()) to Instance() and
// Setup().EquClass. Bounds only tighten: every comparison is made against `saved_lower` and
// `saved_upper` (index 1..n, the bounds before any change). Reports go to the log and the
// listing; nothing here stops the run. Always converts the priorities afterwards (1e299 -> 0,
// p <= 0 -> 1, else 1/p) and records the number of changed bounds in Setup().NumBoundsChanged.
void ApplyDotOptions(const std::vector<double>& saved_lower, const std::vector<double>& saved_upper);

}  // namespace qlink
