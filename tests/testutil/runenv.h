// A clean run state for tests of the solve steps: an empty instance, setup state and control
// record, and the log and the status file opened in a scratch directory so that a test can read
// what was reported. Header-only; users link qlink_state and qlink_io.
#pragma once

#include <string>

#include "io/gdutils.h"
#include "link/lvostate.h"
#include "link/setupstate.h"
#include "tests/testutil/testutil.h"

namespace qlink::test {

class RunEnv {
 public:
  explicit RunEnv(const std::string& name) : dir_(name) {
    Instance() = ModelInstance{};
    Setup() = SetupState{};
    Run().ctrl = ControlFile{};
    Run().ctrl.NameScrDir = dir_.path();
    Run().log.LogOpen(2, 0, dir_.File("run.log"));
    Run().status.StatusSetFilename(dir_.File("run.sta"));
    std::string msg;
    Run().status.StatusFileOpen(0, &msg);
  }
  ~RunEnv() {
    Run().log.LogClose();
    Run().status.StatusClose();
  }
  RunEnv(const RunEnv&) = delete;
  RunEnv& operator=(const RunEnv&) = delete;

  const ScratchDir& dir() const { return dir_; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string Log() const { return ReadFile(dir_.File("run.log")); }
  // The listing lines of the status file (records "=C..."), without their record prefix.
  std::string Listing() const {
    const std::string all = ReadFile(dir_.File("run.sta"));
    std::string out;
    std::size_t p = 0;
    while (p < all.size()) {
      std::size_t e = all.find('\n', p);
      if (e == std::string::npos) e = all.size();
      const std::string line = all.substr(p, e - p);
      if (line.size() >= 2 && line[1] == 'C') out += line.substr(2) + "\n";
      p = e + 1;
    }
    return out;
  }

 private:
  ScratchDir dir_;
};

}  // namespace qlink::test
