// read_results(): the result reader as the run sequence calls it, with its settings taken from
// the run's option object.
#include "link/setupstate.h"
#include "options/lvooptions.h"
#include "solverfiles/qorresults.h"

namespace qlink {

void read_results() {
  ResultSettings s;
  TLvoOptions* opts = RunOptions();
  if (opts != nullptr) {
    s.time_file = opts->GetString(opt_index::kTimeFile);
    s.results_file = opts->GetString(opt_index::kResFile);
    s.summary_file = opts->GetString(opt_index::kSumFile);
    s.optca = opts->GetReal(opt_index::kAbsGap);
    s.optcr = opts->GetReal(opt_index::kRelGap);
    if (opts->IsSet(opt_index::kPoolBase)) s.pool_base = opts->GetString(opt_index::kPoolBase);
    if (opts->IsSet(opt_index::kObjVarName)) s.objvar_name = opts->GetString(opt_index::kObjVarName);
  }
  if (!ReadResults(s)) return;
  SetupState& setup = Setup();
  setup.QVarToCol.clear();
  setup.QVarToCol.shrink_to_fit();
  setup.QEquToRow.clear();
  setup.QEquToRow.shrink_to_fit();
  setup.RowNotPassed.clear();
  setup.RowNotPassed.shrink_to_fit();
  SetRunOptions(nullptr);
}

}  // namespace qlink
