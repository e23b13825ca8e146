// The two forms in which QORAL's results file reports a solution: the solution block (one or
// more solutions, duals, an unbounded ray) and the best-solution section.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "solverfiles/dictnames.h"
#include "solverfiles/resultlines.h"

namespace qlink {

// What the result reader hands to the section readers and gets back.
struct SectionContext {
  TResultLines* file = nullptr;  // positioned after the announcing line
  std::string path;              // of the results file, for messages
  int reported_model_status = 13;
  double zub = 0;
  double solution_objective = 0;  // in/out
  int solution_count = 0;         // out
  bool duals_present = false;     // out
  std::string pool_base;          // "" without pool export
  TResultDict* dict = nullptr;    // the dictionary opened for the pool export, or null
  std::string objvar_name;        // option 119 when set, else ""
};

// Column levels the section readers stored, per column (index 1 ... n): 1 when the final
// solution gave the column a level. Cleared by ResetLevelsRead.
std::vector<std::uint8_t>& LevelsRead();
void ResetLevelsRead();

// Returns 0.
int read_solution_block(SectionContext& ctx);
// Returns 0 when the section was read, 1 when a variable name or column number was bad
// (statuses 10/12 set).
int read_best_solution(SectionContext& ctx, std::string_view announcing_line);

}  // namespace qlink
