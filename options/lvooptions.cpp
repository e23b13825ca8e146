// The option wrapper, the creation of the run's option object and the six filling steps.
#include "options/lvooptions.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "link/lvostate.h"

namespace qlink {

namespace {

// The option library numbers options from 1; the link's index k is option k + 1.
int Nr(int index) { return index + 1; }

std::unique_ptr<TLvoOptions>& RunOptionsSlot() {
  static std::unique_ptr<TLvoOptions> opts;
  return opts;
}

}  // namespace

TLvoOptions::TLvoOptions(TOptObject obj) : obj_(std::move(obj)) {}

optHandle_t TLvoOptions::handle() const { return obj_.get(); }

namespace {

// Data type of an option, 0 when the definition has no such option.
int DataType(optHandle_t h, int index) {
  int defined = 0, type = 0, opt_type = 0;
  if (optGetInfoNr(h, Nr(index), &defined, &type, &opt_type) != 1) return 0;
  return type;
}

}  // namespace

bool TLvoOptions::IsSet(int index) const { return OptDefinedIsSet(optGetDefinedNr(handle(), Nr(index))); }

void TLvoOptions::MarkSet(int index, bool on) {
  optHandle_t h = handle();
  if (!on) {
    optResetNr(h, Nr(index));
    return;
  }
  if (IsSet(index)) return;
  // Storing the current (default) value again makes the option count as set.
  switch (DataType(h, index)) {
    case kOptDataInteger: optSetIntNr(h, Nr(index), optGetIntNr(h, Nr(index))); break;
    case kOptDataReal: optSetDblNr(h, Nr(index), optGetDblNr(h, Nr(index))); break;
    case kOptDataString:
    case kOptDataEnum: {
      char value[QLINK_STRING_BUFSIZE] = {};
      optGetStrNr(h, Nr(index), value);
      optSetStrNr(h, Nr(index), value);
      break;
    }
    default: break;
  }
}

double TLvoOptions::GetReal(int index) const {
  switch (DataType(handle(), index)) {
    case kOptDataInteger: return optGetIntNr(handle(), Nr(index));
    case kOptDataReal: return optGetDblNr(handle(), Nr(index));
    default: return 0;
  }
}

void TLvoOptions::SetReal(int index, double value) {
  switch (DataType(handle(), index)) {
    case kOptDataInteger: {
      if (std::isnan(value)) return;  // no integer stands for it
      // std::round rounds halves away from zero; values beyond the integer range are clamped
      // so that the library's range check sees them rather than an overflowed number.
      const double r = std::round(value);
      const int v = r >= static_cast<double>(INT_MAX) ? INT_MAX
                    : r <= static_cast<double>(INT_MIN) ? INT_MIN
                                                        : static_cast<int>(r);
      optSetIntNr(handle(), Nr(index), v);
      break;
    }
    case kOptDataReal: optSetDblNr(handle(), Nr(index), value); break;
    default: break;
  }
}

std::string TLvoOptions::GetString(int index) const {
  if (DataType(handle(), index) != kOptDataString) return {};
  char value[QLINK_STRING_BUFSIZE] = {};
  optGetStrNr(handle(), Nr(index), value);
  return value;
}

void TLvoOptions::SetString(int index, std::string_view text) {
  if (DataType(handle(), index) != kOptDataString) return;
  const std::string value = Bounded(text);
  optSetStrNr(handle(), Nr(index), value.c_str());
}

std::string TLvoOptions::GetName(int index) const {
  char name[QLINK_STRING_BUFSIZE] = {};
  optGetNameNr(handle(), Nr(index), name);
  return name;
}

int TLvoOptions::GetKind(int index) const {
  switch (DataType(handle(), index)) {
    case kOptDataInteger:
    case kOptDataReal: return 0;
    case kOptDataString: return 1;
    default: return 2;
  }
}

int TLvoOptions::GetGroup(int index) const {
  int group = optGetOptGroupNr(handle(), Nr(index));
  if (group < 0) group = 0;
  return optGetGroupGrpNr(handle(), group) - 1;
}

int TLvoOptions::ListCount(int index) const {
  const std::string name = GetName(index);
  return optListCountStr(handle(), name.c_str());
}

std::string TLvoOptions::ListEntry(int index, int k) const {
  const std::string name = GetName(index);
  char value[QLINK_STRING_BUFSIZE] = {};
  if (optReadFromListStr(handle(), name.c_str(), k, value) != 0) return {};
  return value;
}

int TLvoOptions::LogMessages() {
  optHandle_t h = handle();
  const int count = optMessageCount(h);
  for (int i = 1; i <= count; ++i) {
    char msg[QLINK_STRING_BUFSIZE] = {};
    int kind = 0;
    optGetMessage(h, i, msg, &kind);
    LogAndCopy(msg);
  }
  optClearMessages(h);
  return count;
}

std::unique_ptr<TLvoOptions> CreateLvoOptions() {
  TOptObject obj;
  std::string msg;
  if (!obj.Create(&msg)) {
    StdoutLine("***");
    std::string line = "*** Could not create option object: ";
    line += msg;
    StdoutLine(line);
    StdoutLine("*** We have to halt this program");
    StdoutLine("*** Message originated in optqoral");
    StdoutLine("***");
    std::exit(1);
  }
  return std::make_unique<TLvoOptions>(std::move(obj));
}

namespace {

// Writes the pending messages; when there were any, the failure line too. True on failure.
bool FailedWith(TLvoOptions& opts, std::string_view failure) {
  if (opts.LogMessages() == 0) return false;
  LogAndCopy(failure);
  return true;
}

}  // namespace

int FillLvoOptions(TLvoOptions& opts, double marginals) {
  const ControlFile& c = Run().ctrl;
  namespace ix = opt_index;

  // 1. The definition file of the system directory.
  const std::string def = c.NameSysDir + "optqoral.def";
  const int read_rc = optReadDefinition(opts.handle(), def.c_str());
  if (FailedWith(opts, "*** option initialization failed")) return 1;
  if (read_rc != 0) {
    // A failed read without a message still leaves the object without definitions.
    LogAndCopy("*** option initialization failed");
    return 1;
  }

  // 2. Values the modeling system hands over under the options' own numbers.
  const auto non_negative = [](double v) { return v < 0 ? 0.0 : v; };
  if (c.Param21Flag != 0) opts.SetReal(21, c.Param21);
  opts.SetReal(ix::kAbsGap, non_negative(c.Param27));
  opts.SetReal(ix::kRelGap, non_negative(c.Param28));
  for (int k = 0; k < 5; ++k) {
    if (c.Integer[static_cast<std::size_t>(k)] != 0) opts.SetReal(38 + k, c.Integer[static_cast<std::size_t>(k)]);
  }
  if (c.Param50 > 0) opts.SetReal(50, c.Param50);
  opts.SetReal(54, non_negative(c.Param54));
  for (int k = 0; k < 5; ++k) {
    if (c.Real[static_cast<std::size_t>(k)] != 0) opts.SetReal(87 + k, c.Real[static_cast<std::size_t>(k)]);
  }
  opts.SetReal(ix::kReformCap, non_negative(c.Param95));
  if (FailedWith(opts, "*** luvo option initialization failed")) return 1;

  // 3. The files the link and QORAL exchange, and whether marginals are wanted.
  opts.SetString(ix::kHessFile, ScratchName("hessinst"));
  opts.SetString(ix::kTimeFile, ScratchName("tim"));
  opts.SetString(ix::kResFile, ScratchName("res"));
  opts.SetString(ix::kSumFile, ScratchName("sum"));
  opts.SetString(ix::kQoralOptFile, ScratchName("opt"));
  opts.SetString(ix::kProblemFile, ScratchName("myqoral"));
  opts.SetReal(ix::kMarginals, marginals);
  if (FailedWith(opts, "*** interface initialization failed")) return 1;

  // 4. The user's option file; its errors are shown but do not stop the run.
  if (c.OptFile != 0) {
    LogAndCopy("--- Using Option File");
    optEchoSet(opts.handle(), 1);
    optEOLOnlySet(opts.handle(), 1);
    optReadParameterFile(opts.handle(), c.NameOptFile.c_str());
    opts.LogMessages();
  }

  // 5. Adjustments after the option file.
  opts.SetString(ix::kCtrlName, c.NameCtrFile);
  for (int index : {ix::kAbsGap, ix::kRelGap}) {
    if (opts.GetReal(index) < 1e-9) opts.SetReal(index, 1e-9);
  }
  if (opts.GetReal(ix::kHessInfo) == 0) opts.MarkSet(ix::kHessFile, false);

  // 6.
  if (FailedWith(opts, "*** interface update failed")) return 1;
  return 0;
}

TLvoOptions* RunOptions() { return RunOptionsSlot().get(); }

void SetRunOptions(std::unique_ptr<TLvoOptions> opts) { RunOptionsSlot() = std::move(opts); }

}  // namespace qlink
