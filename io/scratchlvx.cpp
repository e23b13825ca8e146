/*
 * Reads a model scratch file stored as an LVX container and writes solution results back to one,
 * driving the lvx C API through a state machine held in state_. Reading walks four symbols in a
 * fixed order: rows from "equation", columns with their Jacobian entries from "variable",
 * instructions from "solve" and a constant pool from "scalar". Each reader opens its symbol on its
 * first call through StartSymbol and keeps a one-record look-ahead in keys_/vals_ through
 * NextRecord. Writing emits "equations", then "variables", then the "option" header slots. The
 * first error is kept in msg_, and every later call then returns 1 at once.
 */
#include "io/scratchlvx.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/lvocommon.h"

namespace qlink {

namespace {

// An integer attribute stored as a real, rounded and kept inside the int32 range.
std::int32_t RoundInt(double v) {
  // The negated comparison also catches NaN, because v != v is true only for NaN, which maps to 0;
  // -3e9 maps to INT32_MIN.
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v > 2147483647.0) return INT32_MAX;
  // Inside the range, lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<std::int32_t>(std::lround(v));
}

}  // namespace

TScratchLvx::~TScratchLvx() {
  // Closes only a file still open; ReadDone and WriteDone clear open_ before their own close, so
  // the file is not closed a second time here.
  if (open_) lvxClose(lvx_.get());
}

int TScratchLvx::Fail(const std::string& text) {
  // Keeps only the first message, so a later failure cannot replace the cause; it returns 1, so
  // callers can return its result directly.
  if (msg_.empty()) msg_ = Bounded(text);
  return 1;
}

int TScratchLvx::LibFail(const char* operation) {
  const std::string text = lvx_.LastErrorText();
  // Falls back to a fixed text when the library counts an error but gives no message.
  if (text.empty()) return Fail("LvxErrorCount <> 0: No message available");
  return Fail(std::string(operation) + ": " + text);
}

int TScratchLvx::CreateForReading(const std::string& file_name) {
  // Sticky error: once msg_ holds a message, nothing further is attempted.
  if (!msg_.empty()) return 1;
  if (state_ != State::kNone) return Fail("CreateForReading: Calling out of context");
  std::string msg;
  if (!lvx_.Create(&msg)) return Fail("Could not create LVX object, Msg: " + msg);
  file_name_ = file_name;
  int err = 0;
  if (!lvxOpenRead(lvx_.get(), file_name.c_str(), &err)) return Fail("Cannot open LVX file " + file_name);
  open_ = true;
  double sv[kLvxSvCount];
  lvxGetSpecialValues(lvx_.get(), sv);
  // Values the library reads as the EPS special value are handed back as plain 0.
  sv[kLvxSvEps] = 0;
  lvxSetReadSpecialValues(lvx_.get(), sv);
  if (lvxErrorCount(lvx_.get()) != 0) return LibFail("CreateForReading");
  state_ = State::kOpenRead;
  return 0;
}

// Closes any symbol still being read, looks up name, starts a raw read and loads the first record.
// A missing symbol is not an error: dim and count become 0 and have_rec_ stays false, so callers
// see an empty symbol. Returns false after recording an error through LibFail.
bool TScratchLvx::StartSymbol(const char* name, const char* operation, int* dim, int* count) {
  void* p = lvx_.get();
  if (symbol_open_) {
    lvxDataReadDone(p);
    symbol_open_ = false;
  }
  int sym = 0, kind = 0;
  char text[QLINK_STRING_BUFSIZE] = {};
  *count = 0;
  have_rec_ = false;
  if (!lvxFindSymbol(p, name, &sym)) {
    *dim = 0;
    return true;  // no symbol: no records
  }
  if (!lvxSymbolInfo(p, sym, text, dim, &kind) || !lvxDataReadRawStart(p, sym, count) ||
      lvxErrorCount(p) != 0) {
    LibFail(operation);
    return false;
  }
  symbol_open_ = true;
  return NextRecord(operation);
}

bool TScratchLvx::NextRecord(const char* operation) {
  int first = 0;
  // have_rec_ is true while keys_/vals_ hold a record not yet consumed, and false at the end of
  // the symbol.
  have_rec_ = symbol_open_ && lvxDataReadRaw(lvx_.get(), keys_, vals_, &first) != 0;
  if (lvxErrorCount(lvx_.get()) != 0) {
    have_rec_ = false;
    LibFail(operation);
    return false;
  }
  // A NaN or an IEEE infinity arrives as the special value, as in the other variants.
  if (have_rec_) vals_[kLvxLevel] = MapSpecial(vals_[kLvxLevel]);
  return true;
}

int TScratchLvx::ReadRow(ScratchRow* r) {
  if (!msg_.empty()) return 1;
  if (state_ == State::kOpenRead) {
    int count = 0;
    if (!StartSymbol("equation", "ReadRow", &dim_, &count)) return 1;
    // These checks apply only when data exists; an absent or empty equation symbol passes them and
    // fails below with "no LVX row data for row 1".
    if (have_rec_ && dim_ < 2) return Fail("ReadRow: LVX row data has " + std::to_string(dim_) + " keys, not 2");
    if (have_rec_ && keys_[0] != 1) return Fail("Row data does not start with row 1 but " + std::to_string(keys_[0]));
    state_ = State::kRows;
    expect_ = 1;
  } else if (state_ != State::kRows) {
    return Fail("ReadRow: Calling out of context");
  }
  const std::int32_t i = expect_;
  // Rows must arrive as 1, 2, 3 and so on without gaps; a record for row 3 while row 2 is expected
  // fails.
  if (!have_rec_ || keys_[0] != i)
    return Fail("ReadRow: no LVX row data for row " + std::to_string(i) +
                (have_rec_ ? " (next row in the file: " + std::to_string(keys_[0]) + ")" : ""));
  *r = ScratchRow{};
  // Gathers every attribute record of row i; the loop stops at the first record of the next row,
  // which stays in the look-ahead for the next call.
  while (have_rec_ && keys_[0] == i) {
    const double v = vals_[kLvxLevel];
    switch (keys_[1]) {
      case 1: r->type = RoundInt(v); break;
      case 2: r->rhs = v; break;
      case 3: r->level = v; break;
      case 4: r->marginal = v; break;
      case 5: r->scale = v; break;
      case 6: r->match = RoundInt(v); break;
      case 7: r->basis = RoundInt(v) != 0; break;
      default: return Fail("ReadRowUnknown LVX row record " + std::to_string(keys_[1]));
    }
    if (!NextRecord("ReadRow")) return 1;
  }
  ++expect_;
  return 0;
}

int TScratchLvx::ReadColumn(ScratchColumn* c) {
  if (!msg_.empty()) return 1;
  if (state_ == State::kOpenRead || state_ == State::kRows) {
    // A row record still pending when columns start means the caller read fewer rows than the file
    // holds.
    if (state_ == State::kRows && have_rec_)
      return Fail("ReadColumn: LVX row data for row " + std::to_string(keys_[0]) + " beyond the rows read");
    int count = 0;
    if (!StartSymbol("variable", "ReadColumn", &dim_, &count)) return 1;
    if (have_rec_ && dim_ != 2 && dim_ != 3)
      return Fail("ReadColumn: LVX column data has " + std::to_string(dim_) + " keys, not 2 or 3");
    if (have_rec_ && keys_[0] != 1)
      return Fail("Column data does not start with column 1 but " + std::to_string(keys_[0]));
    state_ = State::kColumns;
    expect_ = 1;
  } else if (!((state_ == State::kColumns || state_ == State::kJac) && jac_left_ == 0)) {
    return Fail("ReadColumn: Calling out of context");
  }
  const std::int32_t j = expect_;
  if (!have_rec_ || keys_[0] != j)
    return Fail("ReadColumn: no LVX column data for column " + std::to_string(j) +
                (have_rec_ ? " (next column in the file: " + std::to_string(keys_[0]) + ")" : ""));
  // Second keys 1 to 32 are column attributes and 33 upward are Jacobian entries; a column whose
  // first record is a Jacobian entry is rejected.
  if (keys_[1] >= 33) return Fail("ReadColumn: column " + std::to_string(j) + " has more Jacobian entries than its count");
  *c = ScratchColumn{};
  bool upper_given = false;
  // Stops at the first Jacobian record or at the next column, leaving that record in the
  // look-ahead.
  while (have_rec_ && keys_[0] == j && keys_[1] < 33) {
    const double v = vals_[kLvxLevel];
    switch (keys_[1]) {
      case 1: c->type = RoundInt(v); break;
      case 2: c->lower = v; break;
      case 3: c->level = v; break;
      case 4: c->upper = v, upper_given = true; break;
      case 5: c->sos = RoundInt(v); break;
      case 6: c->priority = v; break;
      case 7: c->marginal = v; break;
      case 8: c->scale = v; break;
      case 9: c->count = RoundInt(v); break;
      case 10: c->basis = RoundInt(v) != 0; break;
      default: return Fail("ReadColumnUnknown LVX column record " + std::to_string(keys_[1]));
    }
    if (!NextRecord("ReadColumn")) return 1;
  }
  // Without an explicit upper bound, a type 1 column gets 1 and any other type gets plus infinity.
  if (!upper_given) c->upper = c->type == 1 ? 1.0 : kPlusInf;
  if (c->count < 0) return Fail("ReadColumn: negative entry count of column " + std::to_string(j));
  // jac_left_ is the number of ReadJac calls owed before the next column, the instruction list or
  // ReadDone may follow.
  jac_left_ = c->count;
  state_ = State::kColumns;
  ++expect_;
  return 0;
}

int TScratchLvx::ReadJac(std::int32_t* row, double* value, bool* nonlinear) {
  if (!msg_.empty()) return 1;
  if (!((state_ == State::kColumns || state_ == State::kJac) && jac_left_ > 0))
    return Fail("ReadJac: Calling out of context");
  // expect_ already points past the column just read, so the entries belong to expect_ - 1.
  const std::int32_t j = expect_ - 1;
  // Jacobian second keys are offset by 32, so key 33 is row 1 and key 40 is row 8; with three
  // keys, a third key other than 1 marks the entry nonlinear.
  if (!have_rec_ || keys_[0] != j || keys_[1] < 33)
    return Fail("ReadJac: column " + std::to_string(j) + " has fewer Jacobian entries than its count");
  *row = keys_[1] - 32;
  *value = vals_[kLvxLevel];
  *nonlinear = dim_ == 3 && keys_[2] - 1 != 0;
  --jac_left_;
  state_ = State::kJac;
  return NextRecord("ReadJac") ? 0 : 1;
}

int TScratchLvx::ReadNLInstr(std::uint8_t* opcode, std::int32_t* operand) {
  if (!msg_.empty()) return 1;
  // Instructions may start straight after opening, which skips rows and columns, or after the last
  // column's entries are done.
  if (state_ == State::kOpenRead || ((state_ == State::kColumns || state_ == State::kJac) && jac_left_ == 0)) {
    int count = 0;
    if (!StartSymbol("solve", "ReadNLInstr", &dim_, &count)) return 1;
    if (have_rec_ && dim_ != 4) return Fail("ReadNLInstr: LVX instruction data has " + std::to_string(dim_) + " keys, not 4");
    state_ = State::kInstr;
    expect_ = 1;
  } else if (state_ != State::kInstr) {
    return Fail("ReadNLInstr: Calling out of context");
  }
  if (!have_rec_ || keys_[0] != expect_)
    return Fail("ReadNLInstr: no instruction at position " + std::to_string(expect_));
  // Opcodes must fit in a byte; the fourth key is stored one higher than the operand, so key 1
  // yields operand 0.
  if (keys_[2] > 255) return Fail("ReadNLInstr: opcode " + std::to_string(keys_[2]) + " at position " + std::to_string(expect_));
  *opcode = static_cast<std::uint8_t>(keys_[2]);
  *operand = keys_[3] - 1;
  ++expect_;
  return NextRecord("ReadNLInstr") ? 0 : 1;
}

int TScratchLvx::PoolCount(std::int32_t* count) {
  if (!msg_.empty()) return 1;
  if (state_ != State::kInstr) return Fail("ReadConstPool: Calling out of context");
  // Every instruction must have been consumed before the pool is opened.
  if (have_rec_) return Fail("ReadConstPool: instruction data beyond position " + std::to_string(expect_ - 1));
  int n = 0;
  // The symbol's record count is reported as the pool size; a missing scalar symbol gives 0.
  if (!StartSymbol("scalar", "ReadConstPool", &dim_, &n)) return 1;
  *count = n;
  state_ = State::kPool;
  expect_ = 1;
  return 0;
}

int TScratchLvx::ReadConstPool(double* value) {
  if (!msg_.empty()) return 1;
  if (state_ != State::kPool) return Fail("ReadConstPool: Calling out of context");
  // Pool entries must be numbered consecutively from 1 in the first key.
  if (!have_rec_ || dim_ < 1 || keys_[0] != expect_)
    return Fail("ReadConstPool: no pool entry " + std::to_string(expect_));
  *value = vals_[kLvxLevel];
  ++expect_;
  return NextRecord("ReadConstPool") ? 0 : 1;
}

int TScratchLvx::ReadDone() {
  if (!msg_.empty()) return 1;
  const bool after_columns = (state_ == State::kColumns || state_ == State::kJac) && jac_left_ == 0;
  // Reading may end right after opening, after the last column's entries, or after the pool;
  // ending from kRows or kInstr is refused.
  if (!(state_ == State::kOpenRead || after_columns || state_ == State::kPool))
    return Fail("ReadDone: Calling out of context");
  if (have_rec_)
    return Fail(std::string("ReadDone: LVX ") + (after_columns ? "column" : "pool") + " data beyond the " +
                (after_columns ? "columns" : "entries") + " read");
  if (symbol_open_) lvxDataReadDone(lvx_.get());
  symbol_open_ = false;
  state_ = State::kDone;
  // open_ is cleared before the close so the destructor does not close again, even when the close
  // fails.
  open_ = false;
  if (lvxClose(lvx_.get()) != 0) return Fail("ReadDone: LvxClose <> 0");
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Writing the solution.

int TScratchLvx::CreateForWriting(const std::string& file_name, int labels) {
  if (!msg_.empty()) return 1;
  if (state_ != State::kNone) return Fail("CreateForWriting: Calling out of context");
  std::string msg;
  if (!lvx_.Create(&msg)) return Fail("Could not create LVX object, Msg: " + msg);
  file_name_ = file_name;
  void* p = lvx_.get();
  int err = 0;
  if (!lvxOpenWriteEx(p, file_name.c_str(), "ScratchLvx", 1, &err)) return Fail("Cannot open LVX file " + file_name);
  open_ = true;
  lvxAutoConvert(p, 0);
  // Keys are label numbers: the labels "1", "2", ... name the rows, columns, attributes and
  // header slots.
  const int n = labels > kSlots ? labels : kSlots;
  lvxUELRegisterRawStart(p);
  char text[16];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(text, sizeof text, "%d", i);
    lvxUELRegisterRaw(p, text);
  }
  lvxUELRegisterDone(p);
  if (lvxErrorCount(p) != 0) return LibFail("CreateForWriting");
  // kNa marks a slot as unset, so WriteDone skips it; slots 1, 2 and 9 get default values that
  // WriteHeader may overwrite.
  for (double& s : slots_) s = kNa;
  slots_[1] = 13;
  slots_[2] = 13;
  slots_[9] = 0;
  state_ = State::kOpenWrite;
  return 0;
}

int TScratchLvx::WriteHeader(int index, double value) {
  if (!msg_.empty()) return 1;
  // Index 0 is a marker after which indices shift by 10, so index 3 after the marker fills slot
  // 13.
  if (index == 0) {
    after_marker_ = true;
    return 0;
  }
  const int slot = after_marker_ ? index + 10 : index;
  if (slot < 1 || slot > kSlots)
    return Fail("HT Record number " + std::to_string(slot) + " out of 1.." + std::to_string(kSlots));
  slots_[slot] = value;
  return 0;
}

int TScratchLvx::WriteSol(const char* operation, int index, int status, int bstat, double level,
                          double marginal, double scale) {
  void* p = lvx_.get();
  int keys[2] = {index, 1};
  // Attribute 1 (status) is always written, with a status of 0 stored as kEps.
  double v[kLvxValueCount] = {status == 0 ? kEps : static_cast<double>(status), 0, 0, 0, 0};
  lvxDataWriteRaw(p, keys, v);
  const double rest[4] = {static_cast<double>(bstat), level, marginal, scale};
  for (int a = 0; a < 4; ++a) {
    // Attributes 2 to 5 (bstat, level, marginal, scale) are skipped at their defaults, 0 for the
    // first three and 1 for scale; level 0 with scale 2 writes only keys 1 and 5.
    if (a < 3 ? rest[a] == 0 : rest[a] == 1) continue;
    keys[1] = a + 2;
    v[0] = rest[a];
    lvxDataWriteRaw(p, keys, v);
  }
  return lvxErrorCount(p) != 0 ? LibFail(operation) : 0;
}

int TScratchLvx::WriteRowSol(int status, int bstat, double level, double marginal, double scale) {
  if (!msg_.empty()) return 1;
  if (state_ == State::kOpenWrite) {
    // The first row result opens the equations symbol, and rows are numbered from 1 in call order.
    lvxDataWriteRawStart(lvx_.get(), "equations", "Equation Solution", 2, kLvxParameter, 0);
    state_ = State::kWriteRows;
    expect_ = 1;
  } else if (state_ != State::kWriteRows) {
    return Fail("WriteRowSol: Calling out of context");
  }
  return WriteSol("WriteRowSol", expect_++, status, bstat, level, marginal, scale);
}

int TScratchLvx::WriteColumnSol(int status, int bstat, double level, double marginal, double scale) {
  if (!msg_.empty()) return 1;
  if (state_ == State::kOpenWrite || state_ == State::kWriteRows) {
    // Moving from rows to columns closes the equations symbol first; columns may also be written
    // with no rows at all.
    if (state_ == State::kWriteRows) lvxDataWriteDone(lvx_.get());
    lvxDataWriteRawStart(lvx_.get(), "variables", "Variable Solution", 2, kLvxParameter, 0);
    state_ = State::kWriteColumns;
    expect_ = 1;
  } else if (state_ != State::kWriteColumns) {
    return Fail("WriteColumnSol: Calling out of context");
  }
  return WriteSol("WriteColumnSol", expect_++, status, bstat, level, marginal, scale);
}

int TScratchLvx::WriteDone() {
  if (!msg_.empty()) return 1;
  if (state_ != State::kOpenWrite && state_ != State::kWriteRows && state_ != State::kWriteColumns)
    return Fail("WriteDone: Calling out of context");
  void* p = lvx_.get();
  // Closes whichever solution symbol is still open; from kOpenWrite none was started.
  if (state_ != State::kOpenWrite) lvxDataWriteDone(p);
  lvxDataWriteRawStart(p, "option", "HTRecord", 1, kLvxParameter, 0);
  for (int k = 1; k <= kSlots; ++k) {
    if (slots_[k] == kNa) continue;
    const int key[1] = {k};
    // Zero slot values are written as kEps, like a zero status.
    const double v[kLvxValueCount] = {slots_[k] == 0 ? kEps : slots_[k], 0, 0, 0, 0};
    lvxDataWriteRaw(p, key, v);
  }
  lvxDataWriteDone(p);
  if (lvxErrorCount(p) != 0) return LibFail("WriteDone");
  state_ = State::kDone;
  open_ = false;
  if (lvxClose(p) != 0) return Fail("WriteDone: LvxClose <> 0");
  return 0;
}

}  // namespace qlink
