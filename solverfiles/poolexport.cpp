/*
 * Exports solution-pool entries into LVX files. The caller runs prepare_pool once: it opens the
 * dictionary and loads the LVX library, and its empty result signals that export is off.
 * export_solution is then called for each solution k with the same dictionary and writes
 * base+k+".lvx" from the instance's current column values. It registers all dictionary labels
 * first, then walks the columns in order. A variable record is closed and a new one opened
 * whenever a column's symbol differs from the previous column's symbol. Each column contributes
 * its level, bounds and scale.
 */
#include "solverfiles/poolexport.h"

#include "io/gdutils.h"
#include "link/lvostate.h"
#include "runtime/apisig.h"
#include "runtime/lvocommon.h"
#include "runtime/lvxdcdef.h"

namespace qlink {

std::string prepare_pool(const std::string& base, TResultDict& dict) {
  if (!OpenResultDict(dict)) return "";
  std::string msg;
  if (!lvx_library_load(&msg)) {
    LogAndCopy("*** Could not load LVX library");
    LogAndCopy(Bounded("*** Msg=" + msg));
    return "";
  }
  return base;
}

void export_solution(const std::string& base, int k, const TResultDict& dict) {
  const ModelInstance& mi = Instance();
  std::string file = base;
  file += std::to_string(k);
  file += ".lvx";
  TLvxObject lvx;
  std::string msg;
  int err = 0;
  if (!dict.is_open() || !lvx.Create(&msg) ||
      lvxOpenWrite(lvx.get(), file.c_str(), "QoralSolutions", &err) == 0) {
    LogAndCopy(Bounded("*** Cannot write to Qoral Solution to " + file));
    return;
  }
  void* h = lvx.get();
  dctHandle_t d = dict.handle();
  LogAndCopy(Bounded("--- Writing solution to " + file));
  lvxStoreDomainSetsSet(h, 0);
  if (mi.scales_unsupported) LogAndCopy("*** Potential scaling problem because of missing scales");

  char label[QLINK_STRING_BUFSIZE];
  // Labels are registered in the dictionary's own numbering 1..nuels, the same numbering that
  // dctColUels hands out for the index tuples written below.
  lvxUELRegisterRawStart(h);
  const int nuels = dctNUels(d);
  for (int i = 1; i <= nuels; ++i) {
    int quote = ' ';
    label[0] = '\0';
    dctUelLabel(d, i, &quote, label);
    lvxUELRegisterRaw(h, label);
  }
  lvxUELRegisterDone(h);

  const bool scaled = !mi.col_scale.empty();
  int current = 0;  // symbol being written, 0 before the first
  int unknown = 0, first_unknown = 0;
  int uels[kDctMaxDim];
  double values[kLvxValueCount];
  for (std::int32_t c = 1; c <= mi.n; ++c) {
    const auto j = static_cast<std::size_t>(c);
    int sym = 0, dim = 0;
    // dctColUels takes a 0-based column, hence c - 1. The dim check keeps the tuple within the
    // uels array.
    if (dctColUels(d, c - 1, &sym, uels, &dim) != 0 || sym <= 0 || dim < 0 || dim > kDctMaxDim) {
      // A column the dictionary does not know is left out; the rest of the file is written.
      if (unknown++ == 0) first_unknown = c;
      continue;
    }
    // A symbol change closes the open record before starting the next one; current == 0 means no
    // record is open yet.
    if (sym != current) {
      if (current != 0) lvxDataWriteDone(h);
      char name[QLINK_STRING_BUFSIZE] = {}, text[QLINK_STRING_BUFSIZE] = {};
      dctSymName(d, sym, name);
      dctSymText(d, sym, text);
      lvxDataWriteRawStart(h, name, text, dim, kLvxVariable, 0);
      current = sym;
    }
    double level = mi.col_level[j], lower = mi.col_lower[j], upper = mi.col_upper[j], scale = 1;
    // With scales, the level and any finite bound are multiplied by the column scale, while
    // infinite bounds are kept as they are. For example, level 2 with scale 10 is written as 20.
    // The marginal is always written as 0.
    if (scaled) {
      scale = mi.col_scale[j];
      level *= scale;
      if (lower != kMinusInf) lower *= scale;
      if (upper != kPlusInf) upper *= scale;
    }
    values[kLvxLevel] = level;
    values[kLvxMarginal] = 0;
    values[kLvxLower] = lower;
    values[kLvxUpper] = upper;
    values[kLvxScale] = scale;
    lvxDataWriteRaw(h, uels, values);
  }
  // Closes the last record, which the loop leaves open.
  if (current != 0) lvxDataWriteDone(h);
  if (unknown > 0) {
    std::string line = "*** ";
    line += std::to_string(unknown);
    line += unknown == 1 ? " column" : " columns";
    line += " unknown to the dictionary left out of ";
    line += file;
    line += ", the first is column ";
    line += std::to_string(first_unknown);
    LogAndCopy(Bounded(line));
  }
  const int errors = lvxErrorCount(h);
  if (errors != 0) {
    LogAndCopy("*** LVX Error Count " + std::to_string(errors));
    LogAndCopy("*** LVX File may be unreadable");
  }
  lvxClose(h);
}

}  // namespace qlink
