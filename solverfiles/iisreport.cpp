/*
 * Reads the IIS section of QORAL's results file and writes it into the listing as copy lines.
 * report_iis first parses the count line for the number of equations m and variables n, opening
 * the dictionary if it is not open yet. It then reads exactly m equation entries followed by n
 * variable entries. Each entry is checked against the instance's row or column range and printed
 * with its dictionary name and the right-hand side or bounds taken from Instance(). A line of the
 * wrong form ends the report with a message but still returns 0; only a dictionary that cannot be
 * opened gives a nonzero result.
 */
#include "solverfiles/iisreport.h"

#include "io/gdutils.h"
#include "link/lvostate.h"
#include "runtime/lvocommon.h"

namespace qlink {

namespace {

constexpr const char* kExplanation[] = {
    "An IIS is a set equations and variables (i.e., a submodel) which is",
    "infeasible but becomes feasible if any one equation or variable bound",
    "is dropped.",
    "",
    "A problem may contain several independent IISs. Only one IIS will be",
    "found per run. Alternative IISs may be obtained by using different",
    "values of the CompIIS option in QORAL.",
    "",
};

// kBad stands for any kind word other than the three accepted; ParseEntry rejects it, so KindText
// never has to print it.
enum class Kind { kUpper, kLower, kBoth, kBad };

Kind ParseKind(std::string_view s) {
  if (s == "Upper") return Kind::kUpper;
  if (s == "Lower") return Kind::kLower;
  if (s == "Both") return Kind::kBoth;
  return Kind::kBad;
}

const char* KindText(Kind k) { return k == Kind::kUpper ? "Upper" : k == Kind::kLower ? "Lower" : "Both"; }

// The integer up to the next blank, by its numeric beginning (0 if none).
std::int32_t LeadingInt(std::string_view* rest) {
  std::int32_t v = 0;
  ParseIntField(NextField(rest), &v);
  return v;
}

void BadLine(std::string_view what, std::string_view line) {
  std::string msg = "*** IIS report stopped: bad ";
  msg += what;
  msg += " line in the results file: ";
  msg += line;
  LogAndCopy(Bounded(msg));
}

// One entry line: the letter (which must be one of `letters`), the number, a blank and the kind.
bool ParseEntry(std::string_view line, std::string_view letters, std::int32_t* number, Kind* kind) {
  line = TrimBlanks(line);
  if (line.empty() || letters.find(line[0]) == std::string_view::npos) return false;
  std::string_view rest = line.substr(1);
  const std::string_view num = NextField(&rest);
  // The number must parse completely, so "e12 Upper" gives 12 and kUpper, while "e12x Upper" is
  // rejected.
  if (ParseIntField(num, number) != FieldParse::kFull) return false;
  *kind = ParseKind(rest);
  return *kind != Kind::kBad;
}

}  // namespace

int report_iis(TResultLines& file, std::string_view count_line, TResultDict& dict, std::string* msg) {
  const ModelInstance& mi = Instance();
  std::string_view c = TrimBlanks(count_line);
  std::string_view rest;
  // There are two forms of the count line. The "(I)IS contains" prefix is 14 characters and "IIS
  // contains" is 12, so the text after the prefix and its blank starts at 15 or 13. The size test
  // returns an empty view when nothing follows the prefix.
  if (c.substr(0, 3) == "(I)") {
    if (c.substr(0, 14) != "(I)IS contains") {
      BadLine("count", c);
      return 0;
    }
    rest = c.size() > 15 ? c.substr(15) : std::string_view();
  } else {
    if (c.substr(0, 12) != "IIS contains") {
      BadLine("count", c);
      return 0;
    }
    rest = c.size() > 13 ? c.substr(13) : std::string_view();
  }
  rest = TrimBlanks(rest);
  // The expected remainder is "<m> row… and <n> …". For example, "3 rows and 2 columns" gives m =
  // 3; "rows" and "and" are skipped; then n = 2.
  const std::int32_t m = LeadingInt(&rest);
  bool form_ok = rest.substr(0, 3) == "row";
  if (form_ok) {
    NextField(&rest);
    form_ok = rest.substr(0, 3) == "and";
  }
  if (form_ok) NextField(&rest);
  const std::int32_t n = form_ok ? LeadingInt(&rest) : 0;
  if (!form_ok || m < 0 || n < 0) {
    BadLine("count", c);
    return 0;
  }

  // Nothing is written before the dictionary is available, because every entry line needs its
  // names.
  if (!dict.is_open() && !OpenResultDict(dict, msg)) return kIisNoDictionary;

  for (const char* line : kExplanation) StatusCopyLine(line);
  StatusCopyLine("Number of equations in the IIS:  " + std::to_string(m) + ".");
  std::string line, out;
  // Equation entries must start with 'e'. Row numbers are 1-based and may not exceed mi.m, because
  // they index row_rhs directly.
  for (std::int32_t k = 0; k < m; ++k) {
    file.Next(line);
    std::int32_t r = 0;
    Kind kind = Kind::kBad;
    if (!ParseEntry(line, "e", &r, &kind) || r < 1 || r > mi.m) {
      BadLine("equation", line);
      return 0;
    }
    out = KindText(kind);
    out += ": ";
    out += display_name(&dict, true, r);
    const double rhs = mi.row_rhs[static_cast<std::size_t>(r)];
    // The kind only picks the relation; the printed value is always the row's right-hand side, so
    // Both prints an equality.
    out += kind == Kind::kUpper ? " <= " : kind == Kind::kLower ? " >= " : " = ";
    AppendNumber(out, rhs);
    StatusCopyLine(Bounded(out));
  }
  StatusCopyLine("");
  StatusCopyLine("Number of variables in the IIS:  " + std::to_string(n) + ".");
  // Variable entries may start with 'x', 'i' or 'b', and their column numbers must lie in 1..mi.n.
  for (std::int32_t k = 0; k < n; ++k) {
    file.Next(line);
    std::int32_t j = 0;
    Kind kind = Kind::kBad;
    if (!ParseEntry(line, "xib", &j, &kind) || j < 1 || j > mi.n) {
      BadLine("variable", line);
      return 0;
    }
    const auto jj = static_cast<std::size_t>(j);
    const std::string name = display_name(&dict, false, j);
    const double lo = mi.col_lower[jj], up = mi.col_upper[jj];
    out = KindText(kind);
    out += ": ";
    out += name;
    if (kind == Kind::kUpper) {
      out += " <= ";
      AppendNumber(out, up);
    } else if (kind == Kind::kLower) {
      out += " >= ";
      AppendNumber(out, lo);
    } else if (lo == up) {
      out += " = ";
      AppendNumber(out, lo);
    } else {
      out += " >= ";
      AppendNumber(out, lo);
      out += " and ";
      out += name;
      out += " <= ";
      AppendNumber(out, up);
    }
    StatusCopyLine(Bounded(out));
  }
  return 0;
}

}  // namespace qlink
