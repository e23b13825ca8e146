// Solve setup: everything between reading the model instance and starting QORAL. It fills the
// option object, checks the outside NLP solver choice, decides phase-one mode and objective
// elimination, shapes the bounds for the problem file, writes the problem file, the Hessian
// information and the map file, and builds the command line that starts QORAL.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "io/gdutils.h"
#include "link/lvoconf.h"

namespace qlink {

class TLvoOptions;

// Runs the setup. 0: start QORAL with the command line left in `command_line`; any other
// value: do not start it (the buffer then says "No permission to execute" or is untouched when
// the setup stopped before that point).
int SolveSetup(std::string* command_line);

// Creates `name` anew for writing. On failure reports the file with `description` and the
// system's error and returns the error code (*file is null); on success logs the file when
// `description` is not empty and returns 0.
int OpenForWriting(std::FILE** file, const std::string& name, std::string_view description);

// Reports an input/output failure in two lines (log and listing): `what`, then "*** RC=", the
// error number and the system's text for it.
void ReportIoFailure(const std::string& what, int code);

// The text of a value of NLPSOL in the warnings: "+Inf", "-Inf", "Eps" for the special values,
// otherwise the shortest number form with a lower-case exponent letter.
std::string NlpSolValueText(double value);

// Checks option 120 ("ExtNLPsolver") and resets NLPSOL (option 58) when the choice is unusable.
// 1 when the control file cannot be read again, else 0.
int CheckExtNlpSolver(TLvoOptions& opts);

// 1 when the objective variable is eliminated from QORAL's problem: the control file allows it,
// `cap` (option 95) does not forbid it and there are at least two columns.
int DecideReform(const ControlFile& ctrl, double cap);

// Replaces infinite bounds of every column but `obj_var` by -v and +v (v = |value|); returns
// how many bounds were replaced (0 when value is 0).
int ReplaceInfiniteBounds(ModelInstance& mi, int obj_var, double value);

// Writes the Hessian file `hess_name` (the instructions of the nonlinear rows of class 2 or 3,
// renumbered for QORAL) and the Hessian control file `ctrl_name`, with their messages. Uses the
// instance, the control file and the setup state filled by the problem writer.
void WriteHessianInformation(const std::string& hess_name, const std::string& ctrl_name);

// Writes the map file (QORAL variable -> column, QORAL constraint -> row) from the setup state.
// False when the text could not be written whole.
bool WriteMapFile(std::FILE* file);

// The command line that starts QORAL on `problem_file`, with the output appended to the log.
std::string BuildCommandLine(const std::string& problem_file);

// Stem of the Hessian control file's scratch name, given to option 110 when the user names none.
inline constexpr std::string_view kHessControlStem = "hesscntr";

}  // namespace qlink
