// QORAL's problem file. The statistics header and the comment lines about the model go to the
// file directly; everything else goes through the line writer (width 79), so that no line of
// the equations, lists or the objective grows without bound.
#include "solverfiles/gcqoral.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "expr/printer.h"
#include "expr/simplify.h"
#include "expr/tree.h"
#include "io/gdutils.h"
#include "link/lvostate.h"
#include "link/setupstate.h"
#include "mathlib/mathnew.h"
#include "runtime/platform.h"

namespace qlink {

namespace {

// Row type codes as stored in row_type. Their order E, G, L, N, X, C, B indexes kRelation, and
// kRowX..kRowB minus kRowX index kUnsupportedRowName.
enum RowType { kRowE = 0, kRowG, kRowL, kRowN, kRowX, kRowC, kRowB };
// Column type codes as stored in col_type. They index kColPrefix, so a column's name is its type
// prefix plus its number, and kSos1..kSemiInt minus kSos1 index kUnsupportedColName.
enum ColType { kCont = 0, kBinary, kInteger, kSos1, kSos2, kSemiCont, kSemiInt };

constexpr std::array<std::string_view, 7> kColPrefix = {"x", "b", "i", "s1s", "s2s", "sc", "si"};
// The relation of =B= rows is QORAL's business no more than the rows themselves: such models are
// reported as unsupported.
constexpr std::array<std::string_view, 7> kRelation = {" == ", " >= ", " <= ", " =N= ", " =X= ", " =C= ", " =B= "};
constexpr std::array<std::string_view, 3> kUnsupportedRowName = {"External =X=", "Cone =C=", "Boolean =B="};
constexpr std::array<std::string_view, 4> kUnsupportedColName = {"SOS1", "SOS2", "Semi Continuous", "Semi Integer"};

// Index of the header-style option that HeaderStyle reads from its own option object.
constexpr int kStyleOption = 32;
// Options scans option indices 0 to kOptionCount - 1.
constexpr int kOptionCount = 125;
// Options of this group are never written into the file.
constexpr int kInterfaceGroup = 9;

// Platform codes: 1 Windows, 2 and 3 Linux, 4 and 5 macOS (5 without the xprs library).
#if defined(_WIN32)
constexpr int kPlatformCode = 1;
#elif defined(__APPLE__) && defined(__aarch64__)
constexpr int kPlatformCode = 5;
#elif defined(__APPLE__)
constexpr int kPlatformCode = 4;
#elif defined(__aarch64__)
constexpr int kPlatformCode = 3;
#else
constexpr int kPlatformCode = 2;
#endif

// The three library file names that Options writes with the system directory in front.
struct LibraryNames {
  std::string_view cplex, xprs, bridge;
};

// Codes 2 and 3 get .so names and 4 and 5 get .dylib names; any other code, 1 included, gets the
// .dll names.
LibraryNames LibrariesOf(int platform) {
  if (platform == 2 || platform == 3) return {"libcplex2212.so", "libxprs.so", "libqoralsubs64.so"};
  if (platform == 4 || platform == 5) return {"libcplex2212.dylib", "libxprs.dylib", "libqoralsubs64.dylib"};
  return {"cplex2212.dll", "xprs.dll", "qoralsubs64.dll"};
}

// For these model types relaxed_ is set. Every column is then written as continuous, the integer
// lists and priorities are left out, and SOS and semi-continuous columns are not reported.
bool IsRelaxedType(int model_type) {
  return model_type == 3 || model_type == 7 || model_type == 10 || model_type == 14;
}

// Functions QORAL knows (after the rewrite, which turns the others of this list into power, log
// and exp).
bool SupportedFunction(int f) {
  // Only the listed codes pass; Unsupported reports every other function code that the model uses.
  switch (f) {
    case kFnSqr: case kFnExp: case kFnLog: case kFnLog10: case kFnSqrt: case kFnAbs:
    case kFnPower: case kFnRPower: case kFnCvPower: case kFnVcPower:
      return true;
    default:
      return false;
  }
}

// 24 characters hold any long long (at most 19 digits and a sign), so to_chars cannot run out of
// room here.
void AppendInt(std::string& out, long long v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// A letter and a number, such as e12 or V3.
void Tag(std::string& out, char letter, std::int32_t i) {
  // out is replaced, not appended to: Tag(name, 'V', 7) leaves "V7".
  out.clear();
  out.push_back(letter);
  AppendInt(out, i);
}

// Pads on the left up to width. For example, 42 at width 9 gives seven spaces and then "42"; a
// longer number is written whole.
void AppendRight(std::string& out, long long v, int width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const int len = static_cast<int>(r.ptr - buf);
  if (len < width) out.append(static_cast<std::size_t>(width - len), ' ');
  out.append(buf, r.ptr);
}

// The same alignment for text: "s1s" at width 9 gets six spaces in front.
void AppendRight(std::string& out, std::string_view text, int width) {
  if (static_cast<int>(text.size()) < width) out.append(static_cast<std::size_t>(width) - text.size(), ' ');
  out.append(text);
}

// The header style of a second option object made for the header alone; empty when no object
// can be made.
std::string HeaderStyle() {
  // The style is read from an object of its own rather than from opts_. Any messages it raised are
  // cleared before the object is released.
  TOptObject obj;
  std::string msg;
  if (!obj.Create(&msg)) return {};
  TLvoOptions style_options(std::move(obj));
  std::string style = style_options.GetString(kStyleOption);
  optClearMessages(style_options.handle());
  return style;
}

// Writes the whole problem file in one pass over the model instance, the control file and the
// setup state. Several sections write back into the setup state: QVarToCol, QEquToRow,
// RowNotPassed, ExtraVars, ObjVarCoef and OneTimeValue.
class ProblemWriter {
 public:
  // reform_ holds only when reformulation is asked for and both the objective variable and the
  // objective row are valid indices; otherwise the objective is written as a plain variable. The
  // printer names columns through AppendName, so tree terms and linear terms get the same names.
  ProblemWriter(std::FILE* f, TLvoOptions* opts)
      : f_(f),
        opts_(opts),
        mi_(Instance()),
        c_(Run().ctrl),
        s_(Setup()),
        printer_([this](int column, std::string& out) { AppendName(out, column); }) {
    mathnew_init(context_);
    relaxed_ = IsRelaxedType(c_.ModelType);
    reform_ = s_.Reform > 0 && c_.ObjVar >= 1 && c_.ObjVar <= mi_.n && c_.ObjRow >= 1 && c_.ObjRow <= mi_.m;
    phase_ = s_.PhaseOneType;
    out_.reserve(kFlushSize + 4096);
    // The prefix table is built once, before any name is written, since every name depends on it.
    PrefixTable();
  }

  // Write's call order is also the order of the data it needs. Header, Notes and Unsupported go
  // straight to the buffer before the line writer opens. Notes sets coef_ for Objective,
  // EquationClasses counts what Equations lists, and VariableSections fills QVarToCol before its
  // count check. The result is the number of reported problems, a write failure included.
  int Write() {
    Header();
    Notes();
    Unsupported();
    lw_.Open([this](std::string_view line) { Line(line); });
    EquationClasses();
    Options();
    VariableSections();
    BoundSections();
    Priorities();
    Equations();
    Objective();
    StartingPoint();
    lw_.Close();
    Finish();
    return problems_;
  }

 private:
  // out_ is written to the file once it reaches 64 KiB, which keeps fwrite calls few.
  static constexpr std::size_t kFlushSize = 1 << 16;

  // ---- output -------------------------------------------------------------------------------

  void Line(std::string_view line) {
    // Every line, whether from the line writer or from Comment, passes through out_; only Flush
    // reaches the file.
    out_.append(line);
    out_ += '\n';
    if (out_.size() >= kFlushSize) Flush();
  }

  void Flush() {
    if (out_.empty()) return;
    // After the first failed write the buffer is still emptied but no longer written. write_errno_
    // keeps the errno of that first failure for Finish.
    if (!write_error_ && std::fwrite(out_.data(), 1, out_.size(), f_) != out_.size()) {
      write_error_ = true;
      write_errno_ = errno;
    }
    out_.clear();
  }

  // Comment lines of the header and the notes: written only while no write error occurred.
  void Comment(std::string_view line) {
    // Once a write has failed, header and note comments are dropped instead of buffered.
    if (!write_error_) Line(line);
  }

  void Blank() {
    // Ends any open line first, so that the empty line really stands between two sections.
    lw_.EndLine();
    lw_.WriteLine("");
  }

  // A line of its own through the line writer.
  void Single(std::string_view text) {
    lw_.StartLine(text);
    lw_.EndLine();
  }

  // ---- names and numbers --------------------------------------------------------------------

  // Names are written once per Jacobian entry, in row order: a model of one column type needs
  // no look-up, others look the prefix up in a table of one byte per column.
  void PrefixTable() {
    // Finds whether all columns share one type; kMixedTypes marks a mix. Types outside 0..6 count
    // as continuous. For example, types 0, 0, 1 leave single_type_ at 0 through column 2 and set
    // it to kMixedTypes at column 3.
    single_type_ = 0;
    for (std::int32_t j = 1; j <= mi_.n; ++j) {
      const std::int32_t t = mi_.col_type[static_cast<std::size_t>(j)];
      const std::size_t type = t >= 0 && t < 7 ? static_cast<std::size_t>(t) : 0;
      if (j == 1) single_type_ = type;
      if (type != single_type_) single_type_ = kMixedTypes;
    }
    if (single_type_ != kMixedTypes) return;
    // Only mixed models pay for the table: n + 1 bytes, with index 0 unused.
    prefix_.assign(static_cast<std::size_t>(mi_.n) + 1, 0);
    for (std::int32_t j = 1; j <= mi_.n; ++j) {
      const std::int32_t t = mi_.col_type[static_cast<std::size_t>(j)];
      prefix_[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(t >= 0 && t < 7 ? t : 0);
    }
  }

  // The objective variable takes its setup name when one is set. Any other column gets its prefix
  // plus its number, so binary column 12 gives "b12". In a mixed model a column outside 1..n gets
  // "x".
  void AppendName(std::string& out, std::int32_t j) const {
    if (j == c_.ObjVar && !s_.ObjVarName.empty()) {
      out += s_.ObjVarName;
      return;
    }
    std::size_t type = single_type_;
    if (type == kMixedTypes) type = j >= 1 && j <= mi_.n ? prefix_[static_cast<std::size_t>(j)] : 0;
    out += kColPrefix[type];
    AppendInt(out, j);
  }

  // Appends x in the file's number form; with `special` the modeling system's +INF, -INF and
  // EPS as +Inf, -Inf and Eps. A value the form cannot express is reported (`where` names it)
  // and counted, and 0 stands in its place.
  template <class Where>
  void AppendNum(std::string& out, double x, bool special, Where&& where) {
    // Only with special are the three marker values turned into words. Without it they go through
    // the finiteness check like any other number.
    if (special) {
      if (x == kPlusInf) return out.append("+Inf"), void();
      if (x == kMinusInf) return out.append("-Inf"), void();
      if (x == kEps) return out.append("Eps"), void();
    }
    // where is a callable, so the message text is built only when a value fails. A NaN upper bound
    // of continuous column 4 is logged as "Upper bound of x4" and written as 0.
    if (!std::isfinite(x)) {
      std::string msg = "*** ";
      msg += where();
      msg += ": the value ";
      msg += FormatNumber(x);
      msg += " cannot be written into the problem file";
      LogAndCopy(msg);
      ++problems_;
      x = 0;
    }
    char buf[kNumberBufferSize];
    out.append(buf, FormatNumberTo(buf, x, 'e'));
  }

  std::string ColumnText(std::string_view what, std::int32_t j) const {
    std::string s(what);
    s += " of ";
    AppendName(s, j);
    return s;
  }

  std::string RowText(std::int32_t i) const {
    std::string s = "Equation e";
    AppendInt(s, i);
    return s;
  }

  // ---- 1. statistics header -----------------------------------------------------------------

  void Header() {
    // Only with style "default" does the first line carry the control file's two stamps.
    std::string line = "//  ";
    line += ModelTypeName(c_.ModelType);
    line += " written by LUVO Convert";
    const std::string style = HeaderStyle();
    if (style == "default") {
      line += " at ";
      line += c_.Stamp1;
      line += ' ';
      line += c_.Stamp2;
    }
    Comment(line);
    // Any other non-empty style except "none" adds one keyword line: "svnId" gives $Id$ and every
    // other style gives $LastChangedDate$.
    if (!style.empty() && style != "default" && style != "none")
      Comment(style == "svnId" ? "//  $Id$" : "//  $LastChangedDate$");

    Comment("//  ");
    Comment("//  Equation counts");
    Comment("//      Total        E        G        L        N        X        C        B");
    line = "//  ";
    // Each count is right-aligned in nine characters, under the nine-character column headings.
    AppendRight(line, c_.NumRows, 9);
    for (int k : c_.EquTypeCount) AppendRight(line, k, 9);
    Comment(line);

    Comment("//  ");
    Comment("//  Variable counts");
    line = "//  ";
    line.append(9, ' ');
    for (std::string_view p : kColPrefix) AppendRight(line, p, 9);
    Comment(line);
    Comment("//      Total     cont   binary  integer     sos1     sos2    scont     sint");
    line = "//  ";
    AppendRight(line, c_.NumCols, 9);
    for (int k : c_.VarTypeCount) AppendRight(line, k, 9);
    Comment(line);
    // "//  FX" is two characters longer than "//  ", so width 7 puts the fixed count under the
    // Total column.
    line = "//  FX";
    AppendRight(line, mi_.num_fixed, 7);
    for (int k : c_.FixedTypeCount) AppendRight(line, k, 9);
    Comment(line);

    Comment("//  ");
    Comment("//  Nonzero counts");
    Comment("//      Total    const       NL      DLL");
    line = "//  ";
    AppendRight(line, c_.NumNonzeros, 9);
    // The const column is derived as total minus nonlinear minus external nonzeros. For example,
    // 100, 30 and 5 give 65. The subtraction is done in long long.
    AppendRight(line, static_cast<long long>(c_.NumNonzeros) - c_.NumNLNonzeros - c_.NumExtNonzeros, 9);
    AppendRight(line, c_.NumNLNonzeros, 9);
    AppendRight(line, c_.NumExtNonzeros, 9);
    Comment(line);

    // The DLL name line appears only when the instance has =X= rows.
    if (CountRows(kRowX) > 0) {
      Comment("//  ");
      Comment("//  =X= DLL name: " + c_.ExtDllName);
    }
    if (c_.ScaleOpt != 0) {
      Comment("//  ");
      Comment("//  Warning: This is a scaled version of the original model");
      Comment("//  " + std::string(55, '='));
    }
  }

  std::int32_t CountRows(int type) const {
    std::int32_t k = 0;
    for (std::int32_t i = 1; i <= mi_.m; ++i) k += mi_.row_type[static_cast<std::size_t>(i)] == type ? 1 : 0;
    return k;
  }

  std::int32_t CountCols(int type) const {
    std::int32_t k = 0;
    for (std::int32_t j = 1; j <= mi_.n; ++j) k += mi_.col_type[static_cast<std::size_t>(j)] == type ? 1 : 0;
    return k;
  }

  // ---- 2. notes, 3. unsupported features ----------------------------------------------------

  void Notes() {
    // coef_ is the objective variable's coefficient in the objective row, found by scanning that
    // variable's column. It stays 1 when the column has no entry in that row. Without
    // reformulation ObjVarCoef is still set, to 1.
    if (reform_) {
      double c = 1;
      mi_.ForEachInCol(c_.ObjVar, [&](const JacRef& e) {
        if (e.row == c_.ObjRow) c = e.value;
      });
      coef_ = c;
      Comment("//");
      Comment("// Reformulation has removed 1 variable and 1 equation");
    }
    s_.ObjVarCoef = coef_;
    if (relaxed_) {
      Comment("//");
      Comment("// Please note that the model below has been relaxed");
    }
  }

  // Each problem goes three ways, as a file comment, a log line and a status-file line, and is
  // counted, so Write returns nonzero.
  void Report(std::string_view message) {
    Comment("//");
    Comment("//" + std::string(message));
    LogWriteLn("***" + std::string(message));
    StatusCopyLine(message);
    ++problems_;
  }

  void Unsupported() {
    const int type = c_.ModelType;
    // These model type codes are reported as not handled; the rest of the file is still written.
    if (type == 5 || type == 6 || type == 7) Report(" Cannot handle " + std::string(ModelTypeName(type)));
    const std::int32_t dropped = CountRows(kRowN);
    // =N= rows are left out of the file (see Passed) but are not counted as a problem.
    if (dropped > 0) {
      Comment("//");
      Comment("// Dropped " + std::to_string(dropped) + " =N= equations");
    }
    for (int t = kRowX; t <= kRowB; ++t) {
      if (CountRows(t) > 0)
        Report(" Cannot handle " + std::string(kUnsupportedRowName[static_cast<std::size_t>(t - kRowX)]) + " equations");
    }
    // A relaxed model writes SOS and semi-continuous columns as continuous, so only unrelaxed
    // models report them.
    if (!relaxed_) {
      for (int t = kSos1; t <= kSemiInt; ++t) {
        if (CountCols(t) > 0)
          Report(" Cannot handle " + std::string(kUnsupportedColName[static_cast<std::size_t>(t - kSos1)]) +
                 " variables");
      }
    }
    // Function codes 0..127 that have a nonzero use count are checked.
    for (int f = 0; f < 128; ++f) {
      if (mi_.function_use_count[static_cast<std::size_t>(f)] != 0 && !SupportedFunction(f))
        Report(" Cannot handle function '" + std::string(function_name(f)) + "'");
    }
    Comment("//");
  }

  // ---- 4. equation classes ------------------------------------------------------------------

  bool Passed(std::int32_t i) const {
    // A row goes into the file unless it is =N=, or unless it is the objective row under
    // reformulation, which becomes the objective instead.
    return mi_.row_type[static_cast<std::size_t>(i)] != kRowN && !(reform_ && i == c_.ObjRow);
  }

  std::int32_t Class(std::int32_t i) const {
    // Without class data every row is class 0, and no class list is written.
    return classes_ ? s_.EquClass[static_cast<std::size_t>(i)] : 0;
  }

  void EquationClasses() {
    // Class data is used only when it has an entry for every row 1..m. Rows that are not passed
    // get class 0 written back, so they are neither counted nor listed. Class 3 counts toward both
    // the relaxation-only and the convex lists.
    classes_ = s_.EquClass.size() > static_cast<std::size_t>(mi_.m);
    if (!classes_) return;
    for (std::int32_t i = 1; i <= mi_.m; ++i) {
      std::int32_t& k = s_.EquClass[static_cast<std::size_t>(i)];
      if (!Passed(i)) k = 0;
      if (k == 1 || k == 3) ++class_count_[0];
      if (k == 2 || k == 3) ++class_count_[1];
      if (k == 4) ++class_count_[2];
    }
  }

  // ---- 5. options ---------------------------------------------------------------------------

  void Options() {
    // Without an option object the file gets a single marker line and no library lines, and
    // OneTimeValue keeps its old value.
    if (opts_ == nullptr || s_.NoOptionObject) {
      Single("OPTION{ *** no option object *** }");
      return;
    }
    TLvoOptions& o = *opts_;
    Blank();
    Single("OPTIONS{");
    const int t = c_.ThreadsRaw;
    // The control file's thread count is used only when the option was not set and the count is
    // nonzero. A count below 1 is taken relative to the cores: with 8 cores, -2 gives 6 and -10
    // gives 1. An unknown core count (0) is taken as 1.
    if (!o.IsSet(opt_index::kThreads) && t != 0) {
      int threads = t;
      if (t < 1) {
        const int cores = static_cast<int>(std::thread::hardware_concurrency());
        threads = std::max(1, (cores > 0 ? cores : 1) + t);
      }
      o.SetReal(opt_index::kThreads, threads);
    }
    std::string line;
    for (int k = 0; k < kOptionCount; ++k) {
      // Only options that were set are written, skipping the interface group and kind 2. Kind 1 is
      // written as quoted text, and the rest as numbers with +Inf, -Inf and Eps spelled out.
      if (!o.IsSet(k) || o.GetGroup(k) == kInterfaceGroup) continue;
      const int kind = o.GetKind(k);
      if (kind == 2) continue;
      line = o.GetName(k);
      line += ": ";
      if (kind == 1) {
        line += '"';
        line += o.GetString(k);
        line += '"';
      } else {
        AppendNum(line, o.GetReal(k), true, [&] { return "Option " + o.GetName(k); });
      }
      line += ';';
      Single(line);
    }
    // Entries of this list are written as they stand, except that single quotes become double
    // quotes and a semicolon is added.
    const int secrets = o.ListCount(opt_index::kSecret);
    for (int k = 1; k <= secrets; ++k) {
      line = o.ListEntry(opt_index::kSecret, k);
      std::replace(line.begin(), line.end(), '\'', '"');
      line += ';';
      Single(line);
    }
    const LibraryNames libs = LibrariesOf(kPlatformCode);
    LibraryLine("cplexlibname", libs.cplex);
    // Platform 5 gets no xprs line.
    if (kPlatformCode != 5) LibraryLine("xprslibname", libs.xprs);
    LibraryLine("luvolibname", libs.bridge);
    Single("}");
    const std::string timing = o.GetString(opt_index::kTiming);
    // This is read after the thread count may have been set above, so "qoral" combined with a
    // control-file count of 1 also sets OneTimeValue. Both names are compared without regard to
    // case.
    s_.OneTimeValue = EqualsIgnoreCase(timing, "cpu") ||
                      (EqualsIgnoreCase(timing, "qoral") && o.GetReal(opt_index::kThreads) == 1);
  }

  // The library file name is appended directly to the system directory, with no separator added.
  void LibraryLine(std::string_view key, std::string_view file) {
    std::string line(key);
    line += ": \"";
    line += c_.NameSysDir;
    line.append(file);
    line += "\";";
    Single(line);
  }

  // ---- 6.-11. variables, bounds, priorities -------------------------------------------------

  void Item(std::int32_t j) {
    // piece_ is the shared scratch string for list items, terms and value lines.
    piece_.clear();
    AppendName(piece_, j);
    lw_.ListItem(piece_);
  }

  // Phase-one slacks for the rows in the file: V<i> for =E= and =L= rows, W<i> for =E= and =G=
  // rows. Equation and Objective repeat the same rule.
  void SlackItems() {
    std::string name;
    for (std::int32_t i = 1; i <= mi_.m; ++i) {
      if (!Passed(i)) continue;
      const std::int32_t type = mi_.row_type[static_cast<std::size_t>(i)];
      if (type == kRowE || type == kRowL) {
        Tag(name, 'V', i);
        lw_.ListItem(name);
      }
      if (type == kRowE || type == kRowG) {
        Tag(name, 'W', i);
        lw_.ListItem(name);
      }
    }
  }

  // In a relaxed model every column counts as continuous.
  bool Continuous(std::int32_t j) const { return relaxed_ || mi_.col_type[static_cast<std::size_t>(j)] == kCont; }

  void VariableSections() {
    // QVarToCol maps QORAL's 1-based variable sequence to columns in declaration order: binaries,
    // then integers, then continuous, each group in column order. For example, types cont, bin,
    // int give {0, 2, 3, 1}.
    s_.QVarToCol.assign(static_cast<std::size_t>(mi_.n) + 1, 0);
    s_.NumQVars = 0;
    const auto add = [&](std::int32_t j) { s_.QVarToCol[static_cast<std::size_t>(++s_.NumQVars)] = j; };
    if (!relaxed_) {
      for (int type : {kBinary, kInteger}) {
        if (CountCols(type) == 0) continue;
        lw_.ListBegin(type == kBinary ? "BINARY_VARIABLES" : "INTEGER_VARIABLES");
        for (std::int32_t j = 1; j <= mi_.n; ++j) {
          if (mi_.col_type[static_cast<std::size_t>(j)] != type) continue;
          Item(j);
          add(j);
        }
        lw_.ListEnd();
      }
    }
    // ExtraVars counts the slacks: 2 per =E= row and 1 per =G= or =L= row in the file. For
    // example, rows E, G, N give 3.
    s_.ExtraVars = 0;
    if (phase_ != 0) {
      for (std::int32_t i = 1; i <= mi_.m; ++i) {
        if (!Passed(i)) continue;
        const std::int32_t type = mi_.row_type[static_cast<std::size_t>(i)];
        s_.ExtraVars += type == kRowE ? 2 : (type == kRowG || type == kRowL) ? 1 : 0;
      }
    }
    // The list is opened even with no continuous column when the model is relaxed or phase one
    // needs the list for its slacks.
    if (CountCols(kCont) > 0 || relaxed_ || phase_ != 0) {
      lw_.ListBegin("VARIABLES");
      for (std::int32_t j = 1; j <= mi_.n; ++j) {
        // The reformulated objective variable is left out, since its defining row replaces it.
        if (!Continuous(j) || (reform_ && j == c_.ObjVar)) continue;
        Item(j);
        add(j);
      }
      if (phase_ != 0) SlackItems();
      lw_.ListEnd();
    }

    // Checked only when no problem was reported, because unsupported column types appear in no
    // list and would miss the count. On a mismatch, what was written is closed and flushed, and
    // the process ends with status 1.
    if (problems_ == 0) {
      const std::int32_t expected = reform_ ? mi_.n - 1 : mi_.n;
      if (s_.NumQVars != expected) {
        lw_.Close();
        Flush();
        std::fflush(f_);
        StdoutLine(reform_ ? "*** gcqoral: QoralVarSeq <> N-1" : "*** gcqoral: QoralVarSeq not <> N");
        std::exit(1);
      }
    }
  }

  void BoundSections() {
    // The section is needed when the model is relaxed, in phase one (for the slacks), or when some
    // continuous column has lower bound 0; the scan stops at the first such column.
    bool positive = relaxed_ || phase_ != 0;
    for (std::int32_t j = 1; j <= mi_.n && !positive; ++j)
      positive = mi_.col_type[static_cast<std::size_t>(j)] == kCont && mi_.col_lower[static_cast<std::size_t>(j)] == 0;
    if (positive) {
      lw_.ListBegin("POSITIVE_VARIABLES");
      for (std::int32_t j = 1; j <= mi_.n; ++j) {
        // Integer columns never appear here, which is why the lower-bound rule below writes their
        // bound even when it is 0.
        if (Continuous(j) && mi_.col_lower[static_cast<std::size_t>(j)] == 0) Item(j);
      }
      if (phase_ != 0) SlackItems();
      lw_.ListEnd();
    }

    // -INF lower bounds are never written. A relaxed model writes every nonzero bound. Otherwise
    // integer bounds are always written, continuous and binary bounds only when nonzero, and
    // bounds of other types never.
    BoundSection("LOWER_BOUNDS{", "Lower bound", mi_.col_lower, kMinusInf, [&](std::int32_t j, double lo) {
      if (relaxed_) return lo != 0;
      const std::int32_t type = mi_.col_type[static_cast<std::size_t>(j)];
      return type == kInteger || ((type == kCont || type == kBinary) && lo != 0);
    });
    // +INF upper bounds are never written. A binary's upper bound of 1 is left out unless the
    // model is relaxed; every other finite bound is written.
    BoundSection("UPPER_BOUNDS{", "Upper bound", mi_.col_upper, kPlusInf, [&](std::int32_t j, double up) {
      return relaxed_ || !(mi_.col_type[static_cast<std::size_t>(j)] == kBinary && up == 1);
    });
  }

  template <class Needs>
  void BoundSection(std::string_view title, std::string_view what, const std::vector<double>& bound, double infinite,
                    Needs&& needs) {
    // The blank line and the title come only with the first value, so a section with no values
    // does not appear at all.
    bool open = false;
    for (std::int32_t j = 1; j <= mi_.n; ++j) {
      const double b = bound[static_cast<std::size_t>(j)];
      if (b == infinite || !needs(j, b)) continue;
      if (!open) {
        Blank();
        Single(title);
        open = true;
      }
      ValueLine(j, b, true, what);
    }
    if (open) Single("}");
  }

  // "name: value;"
  void ValueLine(std::int32_t j, double v, bool special, std::string_view what) {
    piece_.clear();
    AppendName(piece_, j);
    piece_ += ": ";
    AppendNum(piece_, v, special, [&] { return ColumnText(what, j); });
    piece_ += ';';
    Single(piece_);
  }

  void Priorities() {
    // Priorities are left out of relaxed models, and a priority of 1 is never written.
    if (relaxed_) return;
    bool open = false;
    for (std::int32_t j = 1; j <= mi_.n; ++j) {
      const double p = mi_.col_priority[static_cast<std::size_t>(j)];
      if (p == 1) continue;
      if (!open) {
        Blank();
        Single("BRANCHING_PRIORITIES{");
        open = true;
      }
      ValueLine(j, p, false, "Branching priority");
    }
    if (open) Single("}");
  }

  // ---- 12., 13. equations -------------------------------------------------------------------

  void RowItem(std::int32_t i) {
    Tag(piece_, 'e', i);
    lw_.ListItem(piece_);
  }

  void Equations() {
    // QEquToRow maps QORAL's equation sequence to rows and skips class 1 rows, although those are
    // still listed. RowNotPassed marks =N= rows and the reformulated objective row. For example,
    // rows 1..3 with row 2 =N= give RowNotPassed {0, 0, 1, 0} and QEquToRow {0, 1, 3, 0}.
    s_.QEquToRow.assign(static_cast<std::size_t>(mi_.m) + 1, 0);
    s_.RowNotPassed.assign(static_cast<std::size_t>(mi_.m) + 1, 0);
    s_.NumQEqus = 0;
    lw_.ListBegin("EQUATIONS");
    for (std::int32_t i = 1; i <= mi_.m; ++i) {
      if (!Passed(i)) {
        s_.RowNotPassed[static_cast<std::size_t>(i)] = 1;
        continue;
      }
      RowItem(i);
      if (Class(i) != 1) s_.QEquToRow[static_cast<std::size_t>(++s_.NumQEqus)] = i;
    }
    lw_.ListEnd();
    static constexpr std::string_view kClassTitle[3] = {"RELAXATION_ONLY_EQUATIONS", "CONVEX_EQUATIONS",
                                                        "LOCAL_EQUATIONS"};
    for (int k = 0; k < 3; ++k) {
      if (class_count_[k] == 0) continue;
      lw_.ListBegin(kClassTitle[k]);
      for (std::int32_t i = 1; i <= mi_.m; ++i) {
        const std::int32_t cls = Class(i);
        // List 0 takes classes 1 and 3, list 1 classes 2 and 3, and list 2 class 4, matching the
        // counts made in EquationClasses.
        const bool member = k == 0 ? (cls == 1 || cls == 3) : k == 1 ? (cls == 2 || cls == 3) : cls == 4;
        if (member && Passed(i)) RowItem(i);
      }
      lw_.ListEnd();
    }

    RowOrderedTerms();
    for (std::int32_t i = 1; i <= mi_.m; ++i) {
      if (Passed(i)) Equation(i);
    }
    // Swapping with empty vectors frees the term arrays once the equations are written.
    std::vector<std::int32_t>().swap(term_start_);
    std::vector<std::int32_t>().swap(term_col_);
    std::vector<double>().swap(term_value_);
  }

  // The linear terms of all rows in row order, each row's in ascending column order. The
  // Jacobian is held by column; one pass over the columns (in storage order) and a counting
  // sort by row replace a walk along each row's chain, which would jump through memory once per
  // entry. Costs 12 bytes per linear entry and 4 per row while the equations are written.
  void RowOrderedTerms() {
    // Counts linear entries per row at index row + 1, then prefix sums turn the counts into
    // starts. With m = 2, row 1 holding 2 terms and row 2 holding 1: counts {0, 0, 2, 1}, sums {0,
    // 0, 2, 3}.
    term_start_.assign(static_cast<std::size_t>(mi_.m) + 2, 0);
    for (std::int32_t j = 1; j <= mi_.n; ++j) {
      mi_.ForEachInCol(j, [&](const JacRef& e) {
        if (!e.nonlinear) ++term_start_[static_cast<std::size_t>(e.row) + 1];
      });
    }
    for (std::size_t i = 1; i < term_start_.size(); ++i) term_start_[i] += term_start_[i - 1];
    const auto total = static_cast<std::size_t>(term_start_.back());
    term_col_.resize(total);
    term_value_.resize(total);
    // In that example the cursors end as {0, 2, 3, 3}. Because columns are visited in ascending
    // order, each row's terms come out in column order.
    std::vector<std::int32_t>& next = term_start_;  // advances while filling; restored below
    for (std::int32_t j = 1; j <= mi_.n; ++j) {
      mi_.ForEachInCol(j, [&](const JacRef& e) {
        if (e.nonlinear) return;
        const auto k = static_cast<std::size_t>(next[static_cast<std::size_t>(e.row)]++);
        term_col_[k] = e.col;
        term_value_[k] = e.value;
      });
    }
    // next[i] now holds the end of row i, which is the start of row i + 1.
    for (std::size_t i = term_start_.size() - 1; i > 0; --i) term_start_[i] = term_start_[i - 1];
    // The shift back restores {0, 0, 2, 3}, so row 1 spans 0..1 and row 2 spans 2..2.
    term_start_[0] = 0;
  }

  bool HasCode(std::int32_t i) const {
    const auto ui = static_cast<std::size_t>(i);
    // A row has nonlinear code only when code exists and the row's start index is positive, with
    // the end not before the start.
    return !mi_.code.empty() && mi_.row_code_start[ui] > 0 && mi_.row_code_end[ui] >= mi_.row_code_start[ui];
  }

  // Builds, optionally scales, rewrites, cleans and prints row i's tree. True when something
  // was printed.
  bool PrintTree(std::int32_t i, const double* scale) {
    const auto ui = static_cast<std::size_t>(i);
    // Nodes come from pool_, which is emptied after every row, so no node outlives its row. A null
    // tree prints nothing, and the linear part is written alone.
    Node* root = build_tree(pool_, mi_.row_code_start[ui], mi_.row_code_end[ui], mi_.code, mi_.pool, mi_.n);
    bool printed = false;
    if (root != nullptr) {
      // Scaling applies only when the root is a store node; Objective passes the objective
      // coefficient here.
      if (scale != nullptr && root->kind == kNodeStore) scale_expression(pool_, root, *scale);
      rewrite_functions(pool_, RewriteFlags{});
      clean_expression(pool_, context_);
      CheckConstants(root, i);
      printer_.Print(root, lw_);
      printed = true;
    }
    pool_.release_all();
    return printed;
  }

  // Constants that folding left non-finite cannot be written: reported, counted, printed as 0.
  void CheckConstants(Node* root, std::int32_t i) {
    // Walks the tree with the reused stack_ instead of recursion. Discarded nodes are skipped
    // together with their children. AppendNum reports and counts each bad constant, and the
    // constant is then set to 0 so that the printer writes 0.
    stack_.clear();
    stack_.push_back(root);
    while (!stack_.empty()) {
      Node* n = stack_.back();
      stack_.pop_back();
      if (n == nullptr || n->kind == kNodeDiscarded) continue;
      if (n->kind == kNodeConstant && !std::isfinite(n->value)) {
        std::string text;
        AppendNum(text, n->value, false, [&] { return RowText(i); });
        n->value = 0;
      }
      stack_.push_back(n->left);
      stack_.push_back(n->right);
    }
  }

  // One linear term: separator (" - " for a negative coefficient), |a| and "*" unless |a| is 1,
  // and the name.
  template <class Where>
  void Term(std::string_view sep, double a, std::int32_t j, Where&& where) {
    // A negative coefficient replaces the separator with " - ", so the number itself is always
    // written unsigned. For example, a = -1 on column 3 gives " - x3".
    piece_.assign(a < 0 ? std::string_view(" - ") : sep);
    const double m = std::fabs(a);
    if (m != 1) {
      AppendNum(piece_, m, false, where);
      piece_ += '*';
    }
    AppendName(piece_, j);
    lw_.Append(piece_);
  }

  void Equation(std::int32_t i) {
    const auto ui = static_cast<std::size_t>(i);
    Blank();
    Tag(piece_, 'e', i);
    piece_ += ": ";
    lw_.StartLine(piece_);
    std::string_view sep = "   ";
    // The three-space start keeps the first term aligned. After a printed tree, the linear terms
    // follow with " + ".
    if (HasCode(i) && PrintTree(i, nullptr)) sep = " + ";
    bool any = sep != "   ";
    const auto where = [&] { return RowText(i); };
    // Row i's terms are term_start_[i] ... term_start_[i + 1] - 1.
    const auto first = static_cast<std::size_t>(term_start_[ui]), last = static_cast<std::size_t>(term_start_[ui + 1]);
    for (std::size_t k = first; k < last; ++k) {
      Term(sep, term_value_[k], term_col_[k], where);
      sep = " + ";
      any = true;
    }
    // A row with neither tree nor linear terms gets "0*" plus column 1's name, so its left side is
    // never empty.
    if (!any) {
      piece_.assign(sep);
      piece_ += "0*";
      AppendName(piece_, 1);
      lw_.Append(piece_);
    }
    const std::int32_t type = mi_.row_type[ui];
    piece_.clear();
    // In phase one each written row carries its slacks: " - V<i>" for =E= and =L=, " + W<i>" for
    // =E= and =G=.
    if (phase_ != 0) {
      if (type == kRowE || type == kRowL) {
        piece_ += " - V";
        AppendInt(piece_, i);
      }
      if (type == kRowE || type == kRowG) {
        piece_ += " + W";
        AppendInt(piece_, i);
      }
    }
    // A type outside 0..6 is written with " == ".
    piece_ += kRelation[type >= 0 && type < 7 ? static_cast<std::size_t>(type) : 0];
    AppendNum(piece_, mi_.row_rhs[ui], true, where);
    piece_ += ';';
    lw_.WriteLine(piece_);
  }

  // ---- 14. objective, 15. starting point ----------------------------------------------------

  void Objective() {
    Blank();
    const std::string_view direction = c_.ObjSense != 0 ? "maximize " : "minimize ";
    // Phase one replaces the model's objective, whatever its sense: minimize the sum of the
    // slacks, squared when phase_ is 2.
    if (phase_ != 0) {
      lw_.StartLine("OBJ: minimize ");
      bool first = true;
      const std::string_view square = phase_ == 2 ? "^2" : "";
      for (std::int32_t i = 1; i <= mi_.m; ++i) {
        if (!Passed(i)) continue;
        const std::int32_t type = mi_.row_type[static_cast<std::size_t>(i)];
        for (char slack : {'V', 'W'}) {
          if (slack == 'V' ? !(type == kRowE || type == kRowL) : !(type == kRowE || type == kRowG)) continue;
          piece_ = first ? "" : " + ";
          piece_ += slack;
          AppendInt(piece_, i);
          piece_.append(square);
          lw_.Append(piece_);
          first = false;
        }
      }
      // Without slacks there is nothing to minimise.
      lw_.WriteLine(first ? "0;" : ";");
      return;
    }
    if (reform_) {
      piece_ = "OBJ: ";
      piece_.append(direction);
      lw_.StartLine(piece_);
      const std::int32_t r = c_.ObjRow;
      const double c = coef_;
      // The objective row reads c*objvar + rest relation rhs. With objvar solved out, the
      // objective is the scaled tree, each other linear term with coefficient -a/c, and the
      // constant rhs/c. For example, 2*objvar + 4*x1 = 6 gives " - 2*x1" and " + 3".
      bool written = HasCode(r) && PrintTree(r, &c);
      std::string_view sep = written ? " + " : "   ";
      const auto where = [] { return std::string("Objective"); };
      mi_.ForEachInRow(r, [&](const JacRef& e) {
        if (e.nonlinear || e.col == c_.ObjVar) return;
        Term(sep, -e.value / c, e.col, where);
        sep = " + ";
        written = true;
      });
      const double b = mi_.row_rhs[static_cast<std::size_t>(r)] / c;
      piece_.clear();
      // The constant's sign picks the separator, and a zero constant is dropped, except that an
      // otherwise empty objective gets " - 0". A NaN fails all three comparisons and reaches the
      // last branch.
      if (b > 0) {
        piece_ += written ? " + " : " ";
        AppendNum(piece_, b, true, where);
      } else if (b < 0) {
        piece_ += " - ";
        AppendNum(piece_, -b, true, where);
      } else if (b == 0) {
        if (!written) piece_ += " - 0";
      } else {
        piece_ += written ? " + " : " ";
        AppendNum(piece_, b, true, where);  // NaN: reported
      }
      piece_ += ';';
      lw_.WriteLine(piece_);
      return;
    }
    // Without a valid objective variable the objective is the constant 0. A model with no columns
    // first declares x0, so the file still has a variable.
    if (c_.ObjVar < 1 || c_.ObjVar > mi_.n) {
      if (mi_.n == 0) Single("VARIABLES x0;");
      piece_ = "OBJ: ";
      piece_.append(direction);
      piece_ += "0;";
      Single(piece_);
      return;
    }
    piece_ = "OBJ: ";
    piece_.append(direction);
    AppendName(piece_, c_.ObjVar);
    piece_ += ';';
    Single(piece_);
  }

  void StartingPoint() {
    // Only levels that are nonzero and below kUndf are written, and the removed objective variable
    // is skipped.
    if (s_.NoStartPoint) return;
    bool open = false;
    for (std::int32_t j = 1; j <= mi_.n; ++j) {
      if (reform_ && j == c_.ObjVar) continue;
      const double level = mi_.col_level[static_cast<std::size_t>(j)];
      if (level == 0 || level >= kUndf) continue;
      if (!open) {
        Blank();
        Single("STARTING_POINT{");
        open = true;
      }
      ValueLine(j, level, true, "Level");
    }
    if (open) Single("}");
  }

  // ---- 16. ----------------------------------------------------------------------------------

  void Finish() {
    // fclose runs even after a failed write, so f_ is always closed once Finish runs. Only the
    // errno of the first failure is kept.
    Flush();
    if (!write_error_ && (std::fflush(f_) != 0 || std::ferror(f_) != 0)) {
      write_error_ = true;
      write_errno_ = errno;
    }
    if (std::fclose(f_) != 0 && !write_error_) {
      write_error_ = true;
      write_errno_ = errno;
    }
    if (write_error_) {
      // The file name is added only when there is an option object to read it from.
      std::string line = "*** Could not write problem file";
      if (opts_ != nullptr) {
        line += " \"";
        line += opts_->GetString(opt_index::kProblemFile);
        line += '"';
      }
      LogAndCopy(line);
      line = "*** RC=";
      AppendInt(line, write_errno_);
      line += ' ';
      line += platform::ErrorText(write_errno_);
      LogAndCopy(line);
      ++problems_;
    }
  }

  std::FILE* f_;
  TLvoOptions* opts_;
  ModelInstance& mi_;
  const ControlFile& c_;
  SetupState& s_;
  LineWriter lw_;
  NodePool pool_;
  ExpressionPrinter printer_;
  mathnew_context context_;
  std::vector<Node*> stack_;
  std::string out_;
  std::string piece_;
  int problems_ = 0;
  bool write_error_ = false;
  int write_errno_ = 0;
  bool relaxed_ = false;
  bool reform_ = false;
  bool classes_ = false;
  int phase_ = 0;
  // Under reformulation, the objective variable's coefficient in the objective row; otherwise 1.
  double coef_ = 1;
  std::array<std::int32_t, 3> class_count_{};
  // One past the last column type code, so it never matches a real type.
  static constexpr std::size_t kMixedTypes = 7;
  std::size_t single_type_ = 0;
  std::vector<std::uint8_t> prefix_;
  // Row-ordered linear terms that live only during Equations. term_start_ holds m + 2 entries, and
  // row i spans term_start_[i] up to term_start_[i + 1] - 1.
  std::vector<std::int32_t> term_start_, term_col_;
  std::vector<double> term_value_;
};

}  // namespace

// Writes the whole file to f and then closes f. The result is the number of problems reported
// (unsupported features, non-finite values, write failure), or 0 when there were none. opts may be
// null. On a variable-count mismatch the process ends inside this call.
int write_problem_file(std::FILE* f, TLvoOptions* opts) {
  ProblemWriter writer(f, opts);
  return writer.Write();
}

}  // namespace qlink
