/*
 * Turns 1-based row and column numbers into printable names through an object of an external
 * dictionary library. Create loads the library and the object, Load reads a file into it, and Open
 * chains the two, freeing the object when the file fails to load. Name builds the symbol name
 * followed by its labels in parentheses. OpenResultDict opens the file named in the control file
 * and logs any failure, and display_name falls back to a placeholder.
 */
#include "solverfiles/dictnames.h"

#include "runtime/apisig.h"
#include "link/lvostate.h"
#include "runtime/lvocommon.h"

namespace qlink {

int TResultDict::Create(std::string* msg) {
  // Reset on every call, so a reused object counts as unloaded until Load succeeds again.
  loaded_ = false;
  if (obj_) return kOpened;
  // On failure, Free drops any object that was partly created.
  if (!dct_library_load(msg) || !obj_.Create(msg)) {
    obj_.Free();
    return kNoLibrary;
  }
  return kOpened;
}

bool TResultDict::Load(const std::string& file, std::string* msg) {
  char buf[QLINK_STRING_BUFSIZE] = {};
  loaded_ = obj_ && dctLoadEx(obj_.get(), file.c_str(), buf) == 0;
  if (!loaded_ && msg != nullptr) *msg = buf;
  return loaded_;
}

int TResultDict::Open(const std::string& file, std::string* msg) {
  if (Create(msg) != kOpened) return kNoLibrary;
  if (!Load(file, msg)) {
    obj_.Free();
    return kNoFile;
  }
  return kOpened;
}

bool TResultDict::Name(bool row, int number, std::string* out) const {
  if (!is_open()) return false;
  int sym = 0, dim = 0;
  int uels[kDctMaxDim] = {};
  // The library counts from 0 and the caller from 1, so number - 1 is passed.
  const int rc = row ? dctRowUels(obj_.get(), number - 1, &sym, uels, &dim)
                     : dctColUels(obj_.get(), number - 1, &sym, uels, &dim);
  if (rc != 0 || sym <= 0) return false;
  char buf[QLINK_STRING_BUFSIZE] = {};
  if (dctSymName(obj_.get(), sym, buf) != 0) return false;
  out->assign(buf);
  // dim is clamped so that the loop never reads past the end of uels.
  if (dim > kDctMaxDim) dim = kDctMaxDim;
  if (dim > 0) {
    *out += '(';
    for (int k = 0; k < dim; ++k) {
      if (k > 0) *out += ',';
      int quote = ' ';
      char label[QLINK_STRING_BUFSIZE] = {};
      dctUelLabel(obj_.get(), uels[k], &quote, label);
      // A quote character other than space and within 1..255 is written on both sides of the
      // label; symbol x with unquoted labels i1 and j2 gives x(i1,j2).
      const bool quoted = quote != ' ' && quote > 0 && quote < 256;
      if (quoted) *out += static_cast<char>(quote);
      *out += label;
      if (quoted) *out += static_cast<char>(quote);
    }
    *out += ')';
  }
  if (out->size() > kMaxTextLength) out->resize(kMaxTextLength);
  return true;
}

bool TResultDict::RowName(int number, std::string* out) const { return Name(true, number, out); }
bool TResultDict::ColName(int number, std::string* out) const { return Name(false, number, out); }

bool OpenResultDict(TResultDict& dict, std::string* msg) {
  std::string text;
  const std::string& file = Run().ctrl.NameDictFile;
  const int rc = dict.Open(file, &text);
  if (msg != nullptr) *msg = text;
  if (rc == TResultDict::kNoLibrary) {
    LogAndCopy("*** Could not load dictionary library. Skipping all lvx options");
    LogAndCopy(Bounded("*** MSG: " + text));
    return false;
  }
  if (rc == TResultDict::kNoFile) {
    LogAndCopy(Bounded("*** Could not open dictfile " + file + " Skipping all lvx options"));
    LogAndCopy(Bounded("*** " + text));
    return false;
  }
  return true;
}

std::string display_name(const TResultDict* dict, bool row, int number) {
  std::string name;
  if (dict != nullptr && (row ? dict->RowName(number, &name) : dict->ColName(number, &name)))
    return name;
  name = row ? "???e" : "???x";
  name += std::to_string(number);
  return name;
}

}  // namespace qlink
