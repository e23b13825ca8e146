// libFuzzer target of the result reader. The first input byte picks which of QORAL's three files
// holds the rest of the input (time, summary or results file); the other two get a valid
// content. The environment variable RESULTS_FUZZ_FILE (time, summary or results) fixes the
// choice, so that each reader can be fuzzed on its own. The second byte picks the run's variant: objective sense, phase one, objective
// elimination, model type, marginal mode, one time value, reported model status. Every run
// reads the files into a small model with nonlinear code, so that the solution check runs too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "expr/instructions.h"
#include "io/gdutils.h"
#include "link/lvostate.h"
#include "link/setupstate.h"
#include "solverfiles/qorresults.h"

namespace {

using namespace qlink;

std::string g_dir;

void WriteFile(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

const char* kTime = "problem 3 2 0 1 1 1 1 1 0 10 3 0 0.5 0.7\n";
const char* kSummary = " QORAL summary\n  Total time elapsed : 1 s\n====\n All done with problem\n";
const char* kResults =
    "h\nh\nh\nh\nh\nh\nh\nh\nh\nh\nh\nh\nh\nh\nh\nh\n*** Normal completion ***\n\n\n"
    " >>> Objective value of solution 1 : 1\n\n Variable      Value\nx1            1\nx2            1\n"
    "x3            1\n\n >>> Corresponding dual solution\n Variable      Dual\nx1            0\nx2            0\n"
    "x3            0\n Equation      Dual\ne1            1\ne2            0\n\n\n";

void Model(std::uint8_t variant) {
  ModelInstance& mi = Instance();
  mi = ModelInstance{};
  SizeInstance(mi, 2, 3);
  mi.row_type[1] = 1;
  mi.row_rhs[1] = 1;
  for (int j = 1; j <= 3; ++j) mi.col_upper[static_cast<std::size_t>(j)] = 3.0e300;
  AddJacobianEntry(mi, 1, 1, 1, true);
  AddJacobianEntry(mi, 2, 1, 1, false);
  AddJacobianEntry(mi, 3, 2, 2, false);
  FinishJacobian(mi);
  // e1: x1 / x2 + x2 (the division fails at x2 = 0)
  mi.code = {{kOpHeader, 0}, {kOpPushV, 1}, {kOpDivV, 2}, {kOpStore, 1}};
  mi.row_code_start[1] = 1;
  mi.row_code_end[1] = 4;
  SetupState& s = Setup();
  s = SetupState{};
  s.Reform = (variant & 4) ? 1 : 0;
  s.PhaseOneType = (variant & 2) ? 1 : 0;
  s.ExtraVars = s.PhaseOneType ? 3 : 0;
  s.OneTimeValue = (variant & 32) != 0;
  s.NumBoundsChanged = (variant & 64) ? 1 : 0;
  if (s.Reform) {
    s.NumQVars = 2;
    s.QVarToCol = {0, 1, 2};
    s.NumQEqus = 1;
    s.QEquToRow = {0, 1};
    s.RowNotPassed = {0, 0, 1};
  } else {
    s.NumQVars = 3;
    s.QVarToCol = {0, 1, 2, 3};
    s.NumQEqus = 2;
    s.QEquToRow = {0, 1, 2};
    s.RowNotPassed = {0, 0, 0};
  }
  ControlFile& c = Run().ctrl;
  c.ObjSense = variant & 1;
  c.ModelType = (variant & 8) ? 11 : ((variant & 16) ? 1 : 4);
  c.MarginalMode = (variant & 128) ? 2 : -1;
  c.ObjVar = 3;
  c.ObjRow = 2;
  c.NameDictFile = g_dir + "/missing-dict";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_dir.empty()) {
    // Memory-backed when the system has it: the files are written once per input.
    char shm[] = "/dev/shm/results-fuzz-XXXXXX";
    char tmp[] = "/tmp/results-fuzz-XXXXXX";
    if (::mkdtemp(shm) != nullptr)
      g_dir = shm;
    else if (::mkdtemp(tmp) != nullptr)
      g_dir = tmp;
    else
      return 0;
    Run().log.LogOpen(0, 0, "");
  }
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  static const int fixed = [] {
    const char* e = std::getenv("RESULTS_FUZZ_FILE");
    const std::string v = e != nullptr ? e : "";
    return v == "time" ? 0 : v == "summary" ? 1 : v == "results" ? 2 : -1;
  }();
  const int which = fixed >= 0 ? fixed : data[0] % 3;
  WriteFile(g_dir + "/tim", which == 0 ? rest : std::string_view(kTime));
  WriteFile(g_dir + "/sum", which == 1 ? rest : std::string_view(kSummary));
  WriteFile(g_dir + "/res", which == 2 ? rest : std::string_view(kResults));
  Run().status.StatusSetFilename(g_dir + "/status");
  std::string msg;
  Run().status.StatusFileOpen(0, &msg);
  Model(data[1]);
  ResultSettings s;
  s.time_file = g_dir + "/tim";
  s.summary_file = g_dir + "/sum";
  s.results_file = g_dir + "/res";
  s.objvar_name = (data[1] & 4) ? "objvar" : "";
  ReadResults(s);
  Run().status.StatusClose();
  return 0;
}
