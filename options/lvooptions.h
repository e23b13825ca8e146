// TLvoOptions: the link's wrapper around one object of the option library, addressed by the
// link's option index 0..124 (index k is option number k + 1 of optqoral.def).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/optdcdef.h"

namespace qlink {

// Option indexes the link reads or writes.
namespace opt_index {
inline constexpr int kAbsGap = 27, kRelGap = 28, kPoolBase = 31, kHessInfo = 33, kInfBound = 37,
                     kNlpSol = 58, kNoStart = 60, kPhaseOne = 77, kReformCap = 95, kThreads = 100,
                     kMarginals = 103, kCtrlName = 109, kHessCtrl = 110, kHessFile = 111,
                     kTimeFile = 112, kResFile = 113, kSumFile = 114, kQoralOptFile = 115,
                     kProblemFile = 117, kObjVarName = 119, kExtNlpSolver = 120, kSecret = 122,
                     kTiming = 123;
}

class TLvoOptions {
 public:
  explicit TLvoOptions(TOptObject obj);
  bool IsSet(int index) const;
  // on: an unset option keeps its current value and counts as set; off: default and unset.
  void MarkSet(int index, bool on);
  // Integer options as reals; string and other options give 0.
  double GetReal(int index) const;
  // Integer options get the value rounded halves away from zero; strings and others are left.
  void SetReal(int index, double value);
  std::string GetString(int index) const;
  void SetString(int index, std::string_view text);
  std::string GetName(int index) const;
  // 0 integer and real, 1 string, 2 all others.
  int GetKind(int index) const;
  // The option's group as numbered in the definition file's group list, minus 1.
  int GetGroup(int index) const;
  // Entries of a string-list option (index 122, `secret`), from 1.
  int ListCount(int index) const;
  std::string ListEntry(int index, int k) const;
  // Writes every pending message with LogAndCopy, clears them, returns their number.
  int LogMessages();
  optHandle_t handle() const;

 private:
  TOptObject obj_;
};

// Creates the run's option object. On failure writes the console block and ends the process
// with exit code 1.
std::unique_ptr<TLvoOptions> CreateLvoOptions();

// The six filling steps; option 103 gets `marginals`. 0 on success, 1 on any failure outcome
// (its message already written).
int FillLvoOptions(TLvoOptions& opts, double marginals);

// The run's option object once setup has created it (null before); kept to the end of the run.
TLvoOptions* RunOptions();
void SetRunOptions(std::unique_ptr<TLvoOptions> opts);

}  // namespace qlink
