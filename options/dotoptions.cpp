// Dot options: the user's per-symbol bounds, priorities and equation classes, applied to the
// columns and rows that the dictionary names for the symbol and its labels.
#include "options/dotoptions.h"

#include <cmath>
#include <string>
#include <string_view>

#include "io/gdutils.h"
#include "link/lvostate.h"
#include "link/setupstate.h"
#include "options/lvooptions.h"
#include "runtime/dctmdcdef.h"

namespace qlink {

namespace {

// Definition-file option numbers of the four dot options and their suffix texts.
constexpr int kFirstDotOption = 106;
// Indexed by DotKind, which ApplyOne gets as the option number minus kFirstDotOption; for example
// option 108 gives kind 2, "Prior".
constexpr std::string_view kSuffixes[] = {"Lo", "Up", "Prior", "EquClass"};
enum DotKind { kLo = 0, kUp = 1, kPrior = 2, kEquClass = 3 };

// The special values as the numbers they stand for, so that bounds compare by meaning (a
// value of -INF never tightens a lower bound, +INF never an upper one).
double Meaning(double x) {
  // For example, with a saved lower bound of kMinusInf any finite new lower bound compares as
  // tighter, while a new value of kEps compares as 0.
  if (x == kPlusInf) return HUGE_VAL;
  if (x == kMinusInf) return -HUGE_VAL;
  if (x == kEps) return 0;
  return x;
}

// A value that is neither special nor infinite can be scaled.
bool Scalable(double x) { return std::isfinite(x) && std::fabs(x) < kUndf; }

// Writes dot-option values into the model instance, testing bounds against the bounds saved before
// any option was applied, which the caller must keep alive for the applier's lifetime.
class DotApplier {
 public:
  DotApplier(const std::vector<double>& saved_lower, const std::vector<double>& saved_upper)
      : mi_(Instance()), lower_(saved_lower), upper_(saved_upper) {}

  // Bounds are compared with the saved bound, not the current one, so a later option overwrites an
  // earlier one whenever it still beats the saved bound. Priorities are stored unscaled and
  // unconditionally.
  void Column(int kind, std::int32_t j, double v) {
    if (j < 1 || j > mi_.n) return;  // a dictionary that does not fit the instance
    const auto uj = static_cast<std::size_t>(j);
    if (kind == kPrior) {
      mi_.col_priority[uj] = v;
      return;
    }
    double w = v;
    // With scaling on and a column scale of 2, a bound of 10 is stored as 5; special values are
    // never divided.
    if (Run().ctrl.ScaleOpt != 0 && uj < mi_.col_scale.size() && Scalable(w) && mi_.col_scale[uj] != 0)
      w /= mi_.col_scale[uj];
    if (kind == kLo) {
      if (uj < lower_.size() && Meaning(lower_[uj]) < Meaning(w)) mi_.col_lower[uj] = w;
    } else {
      if (uj < upper_.size() && Meaning(upper_[uj]) > Meaning(w)) mi_.col_upper[uj] = w;
    }
  }

  // Classes are rounded to the nearest integer and kept only in 0 ... 4: 2.5 gives 3, 4.6 gives 5
  // and is dropped, and -0.4 gives -0, which passes as class 0. NaN is ignored.
  void Row(std::int32_t i, double v) {
    if (i < 1 || i > mi_.m) return;
    if (std::isnan(v)) return;
    const double r = std::round(v);  // halves away from zero
    if (r < 0 || r > 4) return;
    // ApplyDotOptions has sized EquClass to m+1 entries, so every row index up to m fits.
    Setup().EquClass[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(r);
  }

 private:
  ModelInstance& mi_;
  const std::vector<double>& lower_;
  const std::vector<double>& upper_;
};

bool IsWord(std::string_view name, std::string_view one, std::string_view many) {
  return EqualsIgnoreCase(name, one) || EqualsIgnoreCase(name, many);
}

std::string Quoted(std::string_view text) {
  std::string s = "\"";
  s.append(text);
  s += '"';
  return s;
}

void Report(std::string_view head, std::string_view display, std::string_view tail) {
  std::string line(head);
  line.append(display);
  line.append(tail);
  LogAndCopy(line);
}

// Applies dot option k of the option object through the dictionary.
void ApplyOne(optHandle_t opt, dctHandle_t dct, int k, DotApplier& apply) {
  ModelInstance& mi = Instance();
  char symbol[QLINK_STRING_BUFSIZE] = {};
  int opt_nr = 0, labels = 0;
  double value = 0;
  // A nonzero answer means the option cannot be read; it is skipped silently.
  if (optGetDotOptNr(opt, k, symbol, &opt_nr, &labels, &value) != 0) return;
  const int kind = opt_nr - kFirstDotOption;
  if (kind < kLo || kind > kEquClass) return;  // not one of the link's dot options
  std::string display = symbol;
  display += '.';
  display.append(kSuffixes[kind]);

  // Only a warning: the bound is still applied below.
  if (mi.scales_unsupported && (kind == kLo || kind == kUp)) {
    Report("*** Potential scaling problem for ", display, "");
    LogAndCopy("*** Algfiletype dose not support row and column scales");
  }

  // The pseudo-symbol "variable(s)" sets every column; any index labels make the option an error
  // instead.
  if (IsWord(symbol, "variable", "variables")) {
    if (kind == kEquClass) {
      Report("*** ", display, " not allowed on variables");
    } else if (labels > 0) {
      Report("*** ", display, " cannot be indexed");
    } else {
      for (std::int32_t j = 1; j <= mi.n; ++j) apply.Column(kind, j, value);
    }
    return;
  }
  // "equation(s)" sets the class of every row; any labels given are not read.
  if (IsWord(symbol, "equation", "equations")) {
    if (kind == kEquClass) {
      for (std::int32_t i = 1; i <= mi.m; ++i) apply.Row(i, value);
    } else {
      Report("*** ", display, " not allowed on equations");
    }
    return;
  }

  const int sym = dctSymIndex(dct, symbol);
  // Index 0 means the dictionary does not know the name, which then falls into the unknown case.
  const int type = sym == 0 ? 0 : dctSymType(dct, sym);
  if (type != kDctVariable && type != kDctEquation) {
    Report("*** ", display, " unknown var/equ");
    return;
  }
  if (type == kDctEquation && kind != kEquClass) {
    Report("*** ", display, " not allowed on equations");
    return;
  }
  if (type == kDctVariable && kind == kEquClass) {
    Report("*** ", display, " not allowed on variables");
    return;
  }
  // Clamped so that the label loop cannot write past uels.
  int dim = dctSymDim(dct, sym);
  if (dim < 0) dim = 0;
  if (dim > kDctMaxDim) dim = kDctMaxDim;
  // With a two-dimensional symbol, three labels use only the first two; one label leaves the
  // second position 0, matching any label.
  if (labels > 0 && labels > dim) {
    Report("***  ", display, " too many indices on. Skipping additional indices.");
  } else if (labels > 0 && labels < dim) {
    Report("***  ", display, " too few indices on.  Adding \"*\"  for missing indices.");
  }
  int uels[kDctMaxDim] = {};  // 0: any label
  const int given = labels < dim ? labels : dim;
  for (int p = 1; p <= given; ++p) {
    char label[QLINK_STRING_BUFSIZE] = {};
    optGetDotOptUel(opt, k, p, label);
    if (std::string_view(label) == "*") continue;
    const int uel = dctUelIndex(dct, label);
    // An unknown label leaves its position 0, so it acts as "*".
    if (uel == 0) {
      std::string tail = " unknown element ";
      tail += Quoted(label);
      tail += " in position ";
      tail += std::to_string(p);
      tail += ". Using \"*\"";
      Report("*** ", display, tail);
      continue;
    }
    uels[p - 1] = uel;
  }

  // Positions come back 0-based and -1 ends the search; a null search handle means at most the one
  // match already found.
  int pos = -1;
  void* search = dctFindFirstRowCol(dct, sym, uels, &pos);
  while (pos >= 0) {
    if (type == kDctVariable) {
      apply.Column(kind, pos + 1, value);
    } else {
      apply.Row(pos + 1, value);
    }
    if (search == nullptr) break;
    dctFindNextRowCol(dct, search, &pos);
  }
  if (search != nullptr) dctFindClose(dct, search);
}

// Runs over every column, including those no option touched: the value 1e299 becomes 0, zero or
// negative values become 1, and others become their reciprocal, so a priority of 4 becomes 0.25.
void ConvertPriorities() {
  ModelInstance& mi = Instance();
  for (std::int32_t j = 1; j <= mi.n; ++j) {
    double& p = mi.col_priority[static_cast<std::size_t>(j)];
    if (p == 1e299) {
      p = 0;
    } else if (p <= 0) {
      p = 1;
    } else {
      p = 1 / p;
    }
  }
}

void ApplyWithDictionary(const std::vector<double>& saved_lower, const std::vector<double>& saved_upper) {
  const ControlFile& c = Run().ctrl;
  const std::string& dict_file = c.NameDictFile;
  // Each of the three load failures returns before any option is applied, so bounds and classes
  // stay unchanged.
  if (dict_file.empty()) {
    LogAndCopy("*** Could not load dictionary from empty dictfile name.");
    LogAndCopy("*** Skipping all .(lo,up,prior) options.");
    return;
  }
  TDctObject dct;
  std::string msg;
  // Creation also counts as failed when it succeeds but leaves a message.
  if (!dct.Create(&msg) || !msg.empty()) {
    LogAndCopy("*** Could not load dictionary library. Skipping all .(lo,up,prior) options.");
    LogAndCopy("*** MSG: " + msg);
    return;
  }
  char load_msg[QLINK_STRING_BUFSIZE] = {};
  if (dctLoadEx(dct.get(), dict_file.c_str(), load_msg) != 0) {
    LogAndCopy("*** Could not open dictfile " + dict_file + " Skipping all .(lo,up,prior) options.");
    LogAndCopy(std::string("*** ") + load_msg);
    return;
  }
  TLvoOptions* opts = RunOptions();
  const int count = opts == nullptr ? 0 : optDotOptCount(opts->handle());
  // With no options the objective-variable reset and the count of changed bounds below are skipped
  // too, leaving NumBoundsChanged unset.
  if (count <= 0) return;

  std::string line = "--- Processing ";
  line += std::to_string(count);
  line += " DOT options";
  LogAndCopy(line);
  ModelInstance& mi = Instance();
  DotApplier apply(saved_lower, saved_upper);
  for (int k = 1; k <= count; ++k) ApplyOne(opts->handle(), dct.get(), k, apply);

  // The eliminated objective variable is defined by its row: it stays free.
  const std::int32_t obj = c.ObjVar;
  // Placed after all options so that it overrides any bound or priority given for the objective
  // variable.
  if (Setup().Reform > 0 && obj >= 1 && obj <= mi.n) {
    const auto uj = static_cast<std::size_t>(obj);
    mi.col_lower[uj] = kMinusInf;
    mi.col_upper[uj] = kPlusInf;
    mi.col_priority[uj] = 1;
  }

  // Each lower and each upper bound that differs from its saved value counts once, so a column
  // with both changed adds 2.
  std::int32_t changed = 0;
  for (std::int32_t j = 1; j <= mi.n; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    if (uj < saved_lower.size() && mi.col_lower[uj] != saved_lower[uj]) ++changed;
    if (uj < saved_upper.size() && mi.col_upper[uj] != saved_upper[uj]) ++changed;
  }
  Setup().NumBoundsChanged = changed;
  line = "--- Modified ";
  line += std::to_string(changed);
  line += " variable bounds.";
  LogAndCopy(line);
}

}  // namespace

// EquClass is grown to m+1 entries before any row is written; existing entries are kept.
// ConvertPriorities runs even when the dictionary could not be loaded.
void ApplyDotOptions(const std::vector<double>& saved_lower, const std::vector<double>& saved_upper) {
  std::vector<std::int32_t>& classes = Setup().EquClass;
  const auto rows = static_cast<std::size_t>(Instance().m) + 1;
  if (classes.size() < rows) classes.resize(rows, 0);
  ApplyWithDictionary(saved_lower, saved_upper);
  ConvertPriorities();
}

}  // namespace qlink
