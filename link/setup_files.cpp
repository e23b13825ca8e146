/*
 * Writes the files and text that solve setup hands to the solver: it opens output files with a
 * logged "--- Writing" line, reports I/O failures as two lines, renders NLPSOL values for
 * warnings, decides objective elimination and widens infinite bounds. WriteHessianInformation,
 * WriteMapFile and BuildCommandLine read the setup state (QVarToCol, QEquToRow, EquClass, Reform,
 * NumQVars), so they give correct numbering only after the problem writer has filled it. Failures
 * in the Hessian and map writers are logged and not returned, while OpenForWriting returns a
 * nonzero code to its caller.
 */
#include "link/setup.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "link/lvostate.h"
#include "link/setupstate.h"
#include "runtime/lvocommon.h"
#include "runtime/platform.h"

namespace qlink {

namespace {

constexpr int kRowN = 3;  // =N= rows are not passed to QORAL

#if defined(_WIN32)
constexpr const char* kQoralExecutable = "qoral.exe";
#elif defined(__linux__) || defined(__APPLE__)
constexpr const char* kQoralExecutable = "qoral";
#else
constexpr const char* kQoralExecutable = "Unknown_OS_Module";
#endif

// 24 characters hold any long long, sign included, so to_chars cannot run out of room; r.ptr marks
// the end of the digits, and -12 appends "-12".
void AppendInt(std::string& out, long long v) {
  char b[24];
  const auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

// The error number goes through platform::ErrorText, so the second line reads "*** RC=<code>
// <system text>".
void ReportIoFailure(const std::string& what, int code) {
  LogAndCopy(what);
  std::string rc = "*** RC=";
  AppendInt(rc, code);
  rc += ' ';
  rc += platform::ErrorText(code);
  LogAndCopy(rc);
}

namespace {

// The number of the line in the Hessian control file, then its keyword.
void ControlLine(std::FILE* f, long long value, const char* keyword, bool* ok) {
  // A short write only clears *ok and later lines are still attempted, so the caller checks once;
  // value 12 with "equnum" writes "12 equnum\n".
  std::string line;
  AppendInt(line, value);
  line += ' ';
  line += keyword;
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) *ok = false;
}

}  // namespace

int OpenForWriting(std::FILE** file, const std::string& name, std::string_view description) {
  *file = std::fopen(name.c_str(), "w");
  if (*file == nullptr) {
    const int code = platform::LastErrorCode();
    ReportIoFailure("*** Could not write " + std::string(description) + " " + Quoted(name), code);
    // A failed open whose error code reads 0 still returns 1, so callers can treat any nonzero
    // result as failure.
    return code != 0 ? code : 1;
  }
  if (description.empty()) return 0;
  std::string line(description);
  // Descriptions shorter than ten characters are padded so that names line up: "problem" gives
  // "problem   : <name>".
  if (line.size() < 10) line.resize(10, ' ');
  line += ": ";
  line += name;
  std::string log_line = "--- Writing " + line;
  // With the IDE flag the log line also carries a file reference tag holding the full path.
  if (Run().ctrl.IDEFlag != 0) {
    // A path that is not absolute is named from the current directory.
    std::string full = name;
    // Only a leading separator counts as absolute; other names are joined to the current
    // directory, which gets exactly one separator appended.
    if (full.empty() || full[0] != platform::kPathSeparator) {
      std::string dir = platform::CurrentDirectory();
      if (dir.empty() || dir.back() != platform::kPathSeparator) dir += platform::kPathSeparator;
      full = dir + full;
    }
    log_line += " [FIL:\"" + full + "\",1,1]";
  }
  LogWriteLn(log_line);
  StatusCopyLine(line);
  return 0;
}

std::string NlpSolValueText(double value) {
  // Compares against both the program's own infinity values and IEEE infinities, so either form
  // prints as "+Inf" or "-Inf".
  if (value == kPlusInf || value == std::numeric_limits<double>::infinity()) return "+Inf";
  if (value == kMinusInf || value == -std::numeric_limits<double>::infinity()) return "-Inf";
  if (value == kEps) return "Eps";
  return FormatNumber(value, 'e');
}

int DecideReform(const ControlFile& ctrl, double cap) {
  // The initial value is 1 only when all four control file conditions hold; the rounded cap then
  // acts as a ceiling, so cap 0.4 gives 0, and a negative cap gives a negative result, which the
  // Reform > 0 tests treat as no elimination.
  int reform = ctrl.ObjCond3 == 0 && ctrl.ObjStyle == 1 && ctrl.ObjCond1 == 0 && ctrl.ObjCond2 == 0 ? 1 : 0;
  const long capped = std::lround(cap);
  if (capped < reform) reform = static_cast<int>(capped);
  if (ctrl.NumCols < 2) reform = 0;
  return reform;
}

int ReplaceInfiniteBounds(ModelInstance& mi, int obj_var, double value) {
  const double v = std::fabs(value);
  if (v == 0) return 0;
  int count = 0;
  // Columns are 1-based (index 0 unused), the objective column is skipped, and each replaced bound
  // counts once, so a free column adds 2.
  for (std::int32_t j = 1; j <= mi.n; ++j) {
    if (j == obj_var) continue;
    auto& lo = mi.col_lower[static_cast<std::size_t>(j)];
    auto& up = mi.col_upper[static_cast<std::size_t>(j)];
    if (lo == kMinusInf) lo = -v, ++count;
    if (up == kPlusInf) up = v, ++count;
  }
  return count;
}

void WriteHessianInformation(const std::string& hess_name, const std::string& ctrl_name) {
  const ControlFile& ctrl = Run().ctrl;
  const ModelInstance& mi = Instance();
  const SetupState& st = Setup();
  // The instruction scratch forms that can be written; an LVX instance gets the text form,
  // and the control file says so.
  const int alg_file_type = DecodeScratchFormat(ctrl.AlgFileType, false, false).variant == 5 ? 0 : ctrl.AlgFileType;
  std::unique_ptr<TScratchFile> out;
  if (const int rc = TScratchFile::OpenMod(hess_name, alg_file_type, false, false, true, &out, true); rc != 0) {
    ReportIoFailure("*** Cannot open hessian file " + Quoted(hess_name), rc);
    return;
  }

  // QORAL's numbers of the rows it receives and of the columns.
  const auto m = static_cast<std::size_t>(mi.m), n = static_cast<std::size_t>(mi.n);
  // Index 0 is unused; numbers are given in row order, skipping =N= rows and, under elimination,
  // the objective row; with m = 4 and row 2 =N=, rows 1, 3 and 4 become 1, 2 and 3.
  std::vector<std::int32_t> row_number(m + 1, 0), col_number(n + 1, 0);
  std::int32_t num_rows = 0;
  for (std::size_t i = 1; i <= m; ++i) {
    if (mi.row_type[i] == kRowN) continue;
    if (st.Reform > 0 && static_cast<int>(i) == ctrl.ObjRow) continue;
    row_number[i] = ++num_rows;
  }
  // Inverts QVarToCol so that col_number[j] = q; unmapped columns keep 0, and the loop also stops
  // at the vector's end.
  for (std::int32_t q = 1; q <= st.NumQVars && static_cast<std::size_t>(q) < st.QVarToCol.size(); ++q) {
    const std::int32_t j = st.QVarToCol[static_cast<std::size_t>(q)];
    if (j >= 1 && static_cast<std::size_t>(j) <= n) col_number[static_cast<std::size_t>(j)] = q;
  }

  // Constants get new numbers in the order of their first use; `pool_order` holds old numbers.
  std::vector<std::int32_t> new_const(mi.pool.size() + 1, 0);
  std::vector<std::int32_t> pool_order;
  std::int64_t num_instr = 0;
  std::int32_t max_single = 0, nl_rows = 0;
  out->WriteCodeHeader();
  for (std::size_t i = 1; i <= m; ++i) {
    const std::int32_t cls = i < st.EquClass.size() ? st.EquClass[i] : 0;
    const std::int32_t first = mi.row_code_start[i], last = mi.row_code_end[i];
    // Rows QORAL does not receive have no number to store under.
    if ((cls != 2 && cls != 3) || first <= 0 || row_number[i] == 0) continue;
    ++nl_rows;
    // The longest single row's instruction count, written as "maxsingle".
    max_single = std::max(max_single, last - first + 1);
    for (std::int32_t k = first; k <= last; ++k) {
      // Row code positions are 1-based while the code vector is 0-based.
      const Instruction& in = mi.code[static_cast<std::size_t>(k - 1)];
      std::int32_t operand = in.operand;
      switch (in.opcode) {
        case kOpPushV: case kOpAddV: case kOpSubV: case kOpMulV: case kOpDivV: case kOpUminV:
          // Variable operands become the solver's column numbers; an operand out of range or a
          // column not mapped becomes 0.
          operand = operand >= 1 && static_cast<std::size_t>(operand) <= n ? col_number[static_cast<std::size_t>(operand)] : 0;
          break;
        case kOpPushI: case kOpAddI: case kOpSubI: case kOpMulI: case kOpDivI: case kOpMulIAdd:
          // The first use of a constant takes the next new number: pool entries 7, 3, 7 become 1,
          // 2, 1, and pool_order becomes {7, 3}.
          if (operand >= 1 && static_cast<std::size_t>(operand) <= mi.pool.size()) {
            auto& slot = new_const[static_cast<std::size_t>(operand)];
            if (slot == 0) {
              pool_order.push_back(operand);
              slot = static_cast<std::int32_t>(pool_order.size());
            }
            operand = slot;
          }
          break;
        case kOpStore:
          // A store writes to the row's new number, not its instance row.
          operand = row_number[i];
          break;
        default:
          break;
      }
      out->WriteInstr(in.opcode, operand);
      ++num_instr;
    }
  }
  out->WriteRelocHeader();
  out->WritePoolHeader(static_cast<std::int32_t>(pool_order.size()));
  // The pool is written in new-number order; old numbers are 1-based, hence old - 1.
  for (std::int32_t old : pool_order) out->WriteReal(mi.pool[static_cast<std::size_t>(old - 1)]);
  // A failed close is only logged; the control file is still written.
  if (out->CloseMod() != 0) LogAndCopy("*** Could not finish hessian file " + Quoted(hess_name));

  std::FILE* f = std::fopen(ctrl_name.c_str(), "w");
  if (f == nullptr) {
    ReportIoFailure("*** Cannot open hessian control file " + Quoted(ctrl_name), platform::LastErrorCode());
    return;
  }
  bool ok = true;
  // Seven lines of "<number> <keyword>" in fixed order, then the Hessian file name as the last
  // line.
  ControlLine(f, num_rows, "equnum", &ok);
  ControlLine(f, st.NumQVars, "varnum", &ok);
  ControlLine(f, alg_file_type, "algfiletype", &ok);
  ControlLine(f, num_instr, "nlcode", &ok);
  ControlLine(f, static_cast<long long>(pool_order.size()), "nlcon", &ok);
  ControlLine(f, max_single, "maxsingle", &ok);
  ControlLine(f, nl_rows, "nlequs", &ok);
  const std::string last = hess_name + "\n";
  if (std::fwrite(last.data(), 1, last.size(), f) != last.size()) ok = false;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) LogAndCopy("*** Could not finish hessian control file " + Quoted(ctrl_name));
  LogAndCopy("--- Hessian information available");
}

bool WriteMapFile(std::FILE* file) {
  const SetupState& st = Setup();
  // The whole text is built in memory and written at once, and the flush result is checked so that
  // a buffered write error is reported; NumQVars 2 with QVarToCol {0, 5, 7} gives "VARIABLES
  // 2\n5\n7\n".
  std::string text = "VARIABLES ";
  AppendInt(text, st.NumQVars);
  text += '\n';
  for (std::int32_t q = 1; q <= st.NumQVars; ++q) {
    // Positions past the end of the map vector are written as 0.
    AppendInt(text, static_cast<std::size_t>(q) < st.QVarToCol.size() ? st.QVarToCol[static_cast<std::size_t>(q)] : 0);
    text += '\n';
  }
  text += "EQUATIONS ";
  AppendInt(text, st.NumQEqus);
  text += '\n';
  for (std::int32_t q = 1; q <= st.NumQEqus; ++q) {
    AppendInt(text, static_cast<std::size_t>(q) < st.QEquToRow.size() ? st.QEquToRow[static_cast<std::size_t>(q)] : 0);
    text += '\n';
  }
  return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
}

std::string BuildCommandLine(const std::string& problem_file) {
  std::string line = kQoralExecutable;
  line += " \"";
  line += problem_file;
  line += '"';
  std::string dir = platform::CurrentDirectory();
  if (dir.empty() || dir.back() != platform::kPathSeparator) dir += platform::kPathSeparator;
  const std::string r = Run().log.LogRedirectSuffix(dir);
  // With log option 4 and a suffix starting " >>", the output is piped through "tee -a" to the
  // same target instead, so " >>file" becomes " | tee -a file"; any other suffix is appended as it
  // stands.
  if (Run().ctrl.LogOption == 4 && r.rfind(" >>", 0) == 0) {
    line += " | tee -a ";
    line += r.substr(3);
  } else {
    line += r;
  }
  return line;
}

}  // namespace qlink
