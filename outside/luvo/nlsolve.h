// `luvo solve`: the modeling system's whole part in a solve of an .nl model. It writes the
// control file, the instance, the dictionary and a placeholder status file into a scratch
// directory, runs qorallink from the system directory, reads the status and solution files and
// prints a listing-like report.
#pragma once

#include <string>
#include <vector>

#include "outside/luvo/ctrlwriter.h"
#include "outside/luvo/dctwriter.h"
#include "outside/luvo/nlmodel.h"

namespace luvo {

struct NlRunSettings {
  int variant = 0;            // storage variant 0 ... 5
  std::string optfile;        // the user's option file, empty for none
  std::string sysdir;         // system directory, ending in a separator or not
  std::string model_type;     // empty: the type the translation found
  double reslim = 1000;       // seconds
  long long iterlim = 0;      // 0: no limit handed over
  double optca = 0, optcr = 1e-4;
  bool elimination = true;    // the control file's objective elimination switch
  int marginals = -1;         // the control file's marginal mode: -1 not given, 0 none, 1 or 2 wanted
};

// The control file record for the translated model in `scratch_dir`. False with *error for an
// unknown model type name.
bool NlControl(const NlTranslation& t, const NlRunSettings& s, const std::string& scratch_dir, ControlSpec* spec,
               std::string* error);

// The name of a column or row: its symbol and labels.
struct NlName {
  std::string symbol;
  std::vector<std::string> labels;
  std::string Display() const;  // symbol(l1,l2)
};

// Names of columns and rows: x(j), e(i), the range rows eu(i), the logical rows l(k), the
// objective variable `objvar` and the objective row `objdef`; or the names of the .col and .row
// files next to the model when they exist (stem.col, stem.row; "base[l1,l2]" is symbol base
// with labels l1, l2).
void NlNames(const NlModel& nl, const NlTranslation& t, std::vector<NlName>* cols, std::vector<NlName>* rows);
// The dictionary of those names.
DictionaryWriter NlDictionary(const NlModel& nl, const NlTranslation& t);

// Writes every file of the run into the scratch directory of `spec`.
bool WriteNlRun(const NlModel& nl, const NlTranslation& t, const ControlSpec& spec, std::string* error);

// The command line `luvo solve [options] MODEL.nl`; argv[0] is the first option. Returns the
// process exit code: 0 when a solution came back, 1 when none did or the run failed, 2 for a
// bad command line.
int SolveCommand(int argc, char** argv, const std::string& default_sysdir);

}  // namespace luvo
