// QORAL's problem file: the model instance in QORAL's input language, with the statistics
// header, the options, the variable and equation sections, the equations, the objective and
// the starting point.
#pragma once

#include <cstdio>

#include "options/lvooptions.h"

namespace qlink {

// Writes the problem file of Instance() into `f`, which the function closes. `opts` is the
// run's option object; without one (or while Setup().NoOptionObject) the OPTIONS block is
// replaced by a single line. Reads the variants from Setup() and fills its QORAL sequences
// (NumQVars, QVarToCol, NumQEqus, QEquToRow), RowNotPassed, ExtraVars, ObjVarCoef and
// OneTimeValue. Returns the number of problems reported: model features QORAL cannot handle,
// numbers the file cannot express (NaN, infinities from constant folding) and a failed write.
// The file is written completely in any case.
int write_problem_file(std::FILE* f, TLvoOptions* opts);

}  // namespace qlink
