/*
 * Formats and writes the plain-text result files: one whitespace-separated time line, a summary
 * file, and a results file built from pieces that are appended to an open LineFile. Integers go
 * through IntText and reals through FormatReal, whose digit count is clamped, and status codes
 * become fixed texts. LineFile wraps a C FILE opened for binary writing and records a failed open,
 * write or close in ok_, which Close returns. Writes after a failed open are skipped.
 * WriteTimeFile and WriteSummaryFile open, write and close in one call, while closing after the
 * results pieces is left to the caller.
 */
#include "outside/qoral/qoralfiles.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qoral {

namespace {

constexpr std::string_view kRule =
    "====================================================================";
constexpr std::string_view kDash =
    "--------------------------------------------------------------------";

// 24 bytes hold any long long, whose longest form is 20 characters with the sign, so to_chars
// cannot run out of room and r.ptr marks the end of the digits.
std::string IntText(long long v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// "<label padded to 22> : <value>" as in the header and the summary.
std::string Field(std::string_view label, std::string_view value) {
  // The leading space plus the label is padded to 23 characters, so the colon falls in column 24.
  // For example, "Nodes" becomes " Nodes" followed by 17 spaces. A label of 22 or more characters
  // gets no padding.
  std::string s(" ");
  s += label;
  if (s.size() < 23) s.append(23 - s.size(), ' ');
  s += ": ";
  s += value;
  return s;
}

// An unset value is written as "none" rather than as a number.
std::string OptionalReal(const std::optional<double>& v, int digits) {
  return v ? FormatReal(*v, digits) : std::string("none");
}

}  // namespace

// Code 11 and every value not listed fall through to "unknown".
std::string_view QorStatusText(int qorstatus) {
  switch (qorstatus) {
    case 1: return "normal completion";
    case 2: return "terminated by the solver";
    case 3: return "iteration or node limit";
    case 4: return "time limit or user interrupt";
    case 5: return "numerical difficulties in final local search";
    case 6: return "interrupted with a solution";
    case 7: return "internal error";
    case 8: return "development exit";
    case 9: return "terminated";
    case 10: return "syntax errors";
    case 12: return "feasibility search completed";
    default: return "unknown";
  }
}

// Code 6 and every unlisted value give the same "unknown" text.
std::string_view ModelStatusText(int modelstatus) {
  switch (modelstatus) {
    case 1: return "optimal";
    case 2: return "infeasible";
    case 3: return "unbounded";
    case 4: return "feasible";
    case 5: return "no solution found";
    case 6: return "unknown";
    default: return "unknown";
  }
}

std::string FormatReal(double x, int digits) {
  // NaN and infinities are handled before to_chars so they always print as these fixed words.
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // Digits are clamped to 1..17. For example, digits 0 becomes 1, so 3.7 prints as "4". 17
  // significant digits are enough to round-trip a double.
  if (digits < 1) digits = 1;
  if (digits > 17) digits = 17;
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, digits);
  return std::string(buf, r.ptr);
}

std::string FormatTimeLine(const TimeLine& t) {
  // An empty name becomes "problem", and spaces or tabs become '_', so the name stays one
  // whitespace-separated field.
  std::string s = t.problem.empty() ? std::string("problem") : t.problem;
  for (char& c : s)
    if (c == ' ' || c == '\t') c = '_';
  auto add = [&s](const std::string& field) {
    s += ' ';
    s += field;
  };
  add(IntText(t.variables));
  add(IntText(t.constraints));
  add(IntText(t.discrete));
  add(IntText(t.nodes));
  add(FormatReal(t.lower, t.digits));
  add(FormatReal(t.upper, t.digits));
  add(IntText(t.qorstatus));
  add(IntText(t.modelstatus));
  add(IntText(t.missingbnd));
  add(IntText(t.itera));
  add(IntText(t.nodeopt));
  add(IntText(t.nodememmax));
  add(FormatReal(t.cpu_time, t.digits));
  // Without wall_time the line has 14 fields, and with it 15.
  if (t.wall_time) add(FormatReal(*t.wall_time, t.digits));
  return s;
}

LineFile::LineFile(const std::string& path) {
  // On a failed open f_ stays null and ok_ false, and every later write does nothing.
  f_ = std::fopen(path.c_str(), "wb");
  ok_ = f_ != nullptr;
}

LineFile::~LineFile() { Close(); }

void LineFile::Raw(std::string_view text) {
  if (!f_ || text.empty()) return;
  // A short write marks failure but leaves the file open, so later lines are still attempted.
  if (std::fwrite(text.data(), 1, text.size(), f_) != text.size()) ok_ = false;
}

void LineFile::Line(std::string_view text) {
  Raw(text);
  // The newline is written even for empty text, which gives the blank lines of the layouts.
  if (f_ && std::fputc('\n', f_) == EOF) ok_ = false;
}

// A second call finds f_ null and only returns ok_. The destructor relies on this, so a file is
// closed once, whether or not Close was called.
bool LineFile::Close() {
  if (f_) {
    if (std::fclose(f_) != 0) ok_ = false;
    f_ = nullptr;
  }
  return ok_;
}

bool WriteTimeFile(const std::string& path, const TimeLine& t) {
  LineFile f(path);
  f.Line(FormatTimeLine(t));
  return f.Close();
}

bool WriteSummaryFile(const std::string& path, const SummaryInfo& s) {
  LineFile f(path);
  // The summary labels are padded by hand, so their colons line up in column 27.
  f.Line(std::string(" QORAL summary for problem ") += s.problem);
  for (const auto& line : s.preamble) f.Line(line);
  std::string total = "  Total time elapsed      : ";
  total += FormatReal(s.total_time, s.digits);
  total += " s";
  f.Line(total);
  f.Line(std::string("  Nodes                   : ") += IntText(s.nodes));
  f.Line(std::string("  Best solution           : ") += OptionalReal(s.best_solution, s.digits));
  f.Line(std::string("  Best possible           : ") += FormatReal(s.best_possible, s.digits));
  f.Line(std::string("  Termination             : ") += QorStatusText(s.qorstatus));
  f.Line(kRule);
  f.Line(std::string(" All done with problem ") += s.problem);
  return f.Close();
}

void WriteResultsHeader(LineFile& f, const ResultsHeader& h) {
  f.Line(kRule);
  f.Line(std::string(" QORAL results for problem ") += h.problem);
  f.Line(kRule);
  f.Line("");
  f.Line(Field("Variables", IntText(h.variables)));
  f.Line(Field("Constraints", IntText(h.constraints)));
  f.Line(Field("Discrete variables", IntText(h.discrete)));
  f.Line("");
  f.Line(Field("Termination", QorStatusText(h.qorstatus)));
  f.Line(Field("Model status", ModelStatusText(h.modelstatus)));
  f.Line(Field("Best solution", OptionalReal(h.best_solution, h.digits)));
  f.Line(Field("Best possible", FormatReal(h.best_possible, h.digits)));
  f.Line(Field("Nodes", IntText(h.nodes)));
  f.Line(Field("Time (s)", FormatReal(h.time, h.digits)));
  f.Line("");
  f.Line(kDash);
}

std::string ValueLine(std::string_view name, std::string_view value) {
  // Names longer than 13 characters are cut to 13, so the append below adds at least one space.
  // For example, "x1" gets 12 spaces and its value starts at column 15.
  std::string s(name.substr(0, 13));
  s.append(14 - s.size(), ' ');
  s += value;
  return s;
}

void WriteSolutionBlock(LineFile& f, const SolutionBlock& b) {
  f.Line(b.announce);
  f.Line("");
  f.Line(std::string(" Solutions found: ") += IntText(static_cast<long long>(b.solutions.size())));
  // Every listing below has one line per name in var_names, whatever the lengths of the value
  // vectors.
  const std::size_t n = b.var_names.size();
  for (std::size_t k = 0; k < b.solutions.size(); ++k) {
    const BlockSolution& s = b.solutions[k];
    std::string obj = " >>> Objective value of solution ";
    obj += IntText(static_cast<long long>(k + 1));
    if (s.objective_line_has_value) {
      obj += " : ";
      obj += FormatReal(s.objective, b.digits);
    }
    f.Line(obj);
    f.Line("");
    f.Line(" Variable      Value");
    for (std::size_t j = 0; j < n; ++j)
      f.Line(ValueLine(b.var_names[j],
                       j < s.values.size() ? FormatReal(s.values[j], b.digits) : std::string("nan")));
    f.Line("");
  }
  // Duals are printed only when both vectors are present. Otherwise every dual is "NA".
  const bool duals = b.var_duals.has_value() && b.equ_duals.has_value();
  f.Line(duals ? " >>> Corresponding dual solution" : " >>> No dual solution available");
  f.Line(" Variable      Dual");
  for (std::size_t j = 0; j < n; ++j) {
    std::string v = "NA";
    if (duals && j < b.var_duals->size()) v = FormatReal((*b.var_duals)[j], b.digits);
    f.Line(ValueLine(b.var_names[j], v));
  }
  f.Line(" Equation      Dual");
  for (std::size_t i = 0; i < b.equ_rows.size(); ++i) {
    std::string v = "NA";
    if (duals && i < b.equ_duals->size()) v = FormatReal((*b.equ_duals)[i], b.digits);
    // Equations are named by "e" and their row number, for example row 7 as "e7".
    f.Line(ValueLine(std::string("e") += IntText(b.equ_rows[i]), v));
  }
  f.Line("");
  f.Line("");
  if (b.ray) {
    f.Line("The above solution was found along the following unbounded ray");
    f.Line("");
    f.Line(" Variable      Ray");
    // The ray listing stops at the shorter of the ray and the name list.
    for (std::size_t j = 0; j < b.ray->size() && j < n; ++j) {
      std::string line = b.var_names[j];
      line += " = ";
      line += FormatReal((*b.ray)[j], b.digits);
      f.Line(line);
    }
  }
}

void WriteBestSolution(LineFile& f, const BestSolution& b) {
  f.Line(b.announce);
  f.Line("");
  f.Line(" Variable Lower Level Upper");
  for (const auto& v : b.variables) {
    std::string line = v.name;
    line += ' ';
    line += FormatReal(v.lower, b.digits);
    line += ' ';
    line += FormatReal(v.level, b.digits);
    line += ' ';
    line += FormatReal(v.upper, b.digits);
    f.Line(line);
  }
  if (b.objective) {
    f.Line("");
    f.Line(std::string("The above solution has an objective value of: ") +=
           FormatReal(*b.objective, b.digits));
  }
}

void WriteIis(LineFile& f, const Iis& iis) {
  // The count lists equations as rows and variables as columns. The entries follow as letter,
  // number and kind, for example "e3 Upper".
  std::string count = iis.maybe_reducible ? "(I)IS contains " : "IIS contains ";
  count += IntText(static_cast<long long>(iis.equations.size()));
  count += " rows and ";
  count += IntText(static_cast<long long>(iis.variables.size()));
  count += " columns";
  f.Line(count);
  auto entry = [&f](const IisEntry& e) {
    std::string line(1, e.letter);
    line += IntText(e.number);
    line += ' ';
    line += e.kind;
    f.Line(line);
  };
  for (const auto& e : iis.equations) entry(e);
  for (const auto& v : iis.variables) entry(v);
}

}  // namespace qoral
