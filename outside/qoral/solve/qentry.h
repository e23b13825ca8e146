// Entry of the solving form of the `qoral` stand-in: reads the problem file, solves it and
// writes the time, summary and results files through the shared writer.
#pragma once

#include <string>

#include "qsolve.h"

namespace qsolve {

// Runs the solving form on one problem file. Returns the process exit code: 0 when the result
// files were written (whatever the outcome), 1 when they could not be.
int RunSolvingForm(const std::string& problemFile);

// Writes the three result files for an outcome (used by RunSolvingForm; exposed for tests).
bool WriteResults(const Problem& p, const Outcome& out, double seconds, const std::string& problemName);

// Installs the handler that turns Ctrl-C (SIGINT) into an orderly stop with the best point.
void InstallInterruptHandler();

}  // namespace qsolve
