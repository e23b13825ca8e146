// The state that solve setup decides and leaves for the rest of the run: the problem-file
// writer reads the variants from it and fills the QORAL sequences, the result reader and the
// pool export map QORAL's numbering back through them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlink {

struct SetupState {
  // Option 77 rounded; 0 means no phase-one solve.
  std::int32_t PhaseOneType = 0;
  // 1 when the objective variable is eliminated from QORAL's problem.
  std::int32_t Reform = 0;
  // Option 119 when set: the name under which the objective column is written.
  std::string ObjVarName;
  bool NoStartPoint = false;
  // True until setup has filled the option object; no OPTIONS block is written while it is.
  bool NoOptionObject = true;
  // QORAL variable and constraint counts and their maps, 1-based (index 0 unused): QORAL
  // variable k is column QVarToCol[k], QORAL constraint k is row QEquToRow[k].
  std::int32_t NumQVars = 0, NumQEqus = 0;
  std::vector<std::int32_t> QVarToCol, QEquToRow;
  // Per-row equation class 0..4, index 1..m (0 none, 1 relaxation-only, 2 convex,
  // 3 relaxation-only and convex, 4 local).
  std::vector<std::int32_t> EquClass;
  // Set by the problem writer: the time file carries one time value only (option 123 "cpu",
  // or "qoral" with one thread).
  bool OneTimeValue = false;
  // Set by the problem writer: phase-one slack variables written besides the columns, and per
  // row (index 1..m) 1 when the row is not passed to QORAL (=N= rows, the eliminated objective
  // row).
  std::int32_t ExtraVars = 0;
  // Set by the problem writer under objective elimination: the objective column's coefficient in
  // the objective row (1 when the row has no entry of it), by which the row was divided.
  double ObjVarCoef = 1;
  std::vector<std::uint8_t> RowNotPassed;
  // Column bounds that setup changed for the problem file (dot options, infinite bounds reset).
  std::int32_t NumBoundsChanged = 0;
};

// The setup state of this run.
SetupState& Setup();

}  // namespace qlink
