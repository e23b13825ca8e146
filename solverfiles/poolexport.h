// Export of the solutions of QORAL's solution block into LVX files, one per solution, with the
// levels and bounds of all model variables under the modeling system's names.
#pragma once

#include <string>

#include "solverfiles/dictnames.h"

namespace qlink {

// Opens the control file's dictionary into `dict` and binds the LVX library. Returns the pool
// base name `base` (option 31), or "" when the export cannot be prepared (reported).
std::string prepare_pool(const std::string& base, TResultDict& dict);

// Writes the file of solution k (base, k, ".lvx") from the current col_level values.
void export_solution(const std::string& base, int k, const TResultDict& dict);

}  // namespace qlink
