// The result reader: QORAL's time, summary and results files turned into the statuses, run
// values, levels and marginals that the solution writer reports to the modeling system.
#pragma once

#include <string>

namespace qlink {

// The option values the result reader uses.
struct ResultSettings {
  std::string time_file, results_file, summary_file;  // options 112, 113, 114
  double optca = 0, optcr = 0;                         // options 27, 28 (printed)
  std::string pool_base;                               // option 31 when set, else ""
  std::string objvar_name;                             // option 119 when set, else ""
};

// Reads the three files and maps QORAL's outcome onto Run(), Instance() and SolutionResults().
// Returns true when the reading went through to the final status (the caller then releases the
// option object), false when it ended early.
bool ReadResults(const ResultSettings& settings);

// The run sequence's call after the solver process has ended: the settings from the run's
// option object, ReadResults, and on its full path the release of the setup's maps and of the
// option object.
void read_results();

}  // namespace qlink
