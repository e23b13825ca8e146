// Writers of QORAL's three result files (time, summary, results), shared by both forms of the
// QORAL stand-in. FORMATS.md in this folder describes the layout these functions produce.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qoral {

// Termination codes (qorstatus) and model status codes (modelstatus) of the time file.
namespace code {
inline constexpr int kNormal = 1, kIterLimit = 2, kResLimit = 3, kInterruptNoSol = 4,
                     kNumerical = 5, kInterrupted = 6, kInternal = 7, kDevExit = 8,
                     kTerminated = 9, kSyntax = 10, kFeasDone = 12;
inline constexpr int kOptimal = 1, kInfeasible = 2, kUnbounded = 3, kLocal = 4, kNoSolution = 5,
                     kUnknown = 6;
}  // namespace code

// Texts of the codes for the summary and the results header; "unknown" outside the tables.
std::string_view QorStatusText(int qorstatus);
std::string_view ModelStatusText(int modelstatus);

// Writes a real in %.*g form with `digits` significant digits; inf, -inf and nan as such.
std::string FormatReal(double x, int digits = 15);

struct TimeLine {
  std::string problem = "problem";
  long long variables = 0, constraints = 0, discrete = 0, nodes = 0;
  // The objective interval in numeric order (see FORMATS.md: when maximizing the lower end is
  // the solution).
  double lower = 0, upper = 0;
  int qorstatus = code::kNormal;
  int modelstatus = code::kOptimal;
  int missingbnd = 0;
  long long itera = 0;
  long long nodeopt = -1;
  long long nodememmax = 0;
  double cpu_time = 0;
  // Left out of the line when not set (one time value only).
  std::optional<double> wall_time;
  int digits = 15;
};

// The line of the time file, without its line end.
std::string FormatTimeLine(const TimeLine& t);

struct SummaryInfo {
  std::string problem = "problem";
  std::vector<std::string> preamble;  // free lines before the totals
  double total_time = 0;
  long long nodes = 0;
  std::optional<double> best_solution;
  double best_possible = 0;
  int qorstatus = code::kNormal;
  int digits = 15;
};

struct ResultsHeader {
  std::string problem = "problem";
  long long variables = 0, constraints = 0, discrete = 0, nodes = 0;
  int qorstatus = code::kNormal;
  int modelstatus = code::kOptimal;
  std::optional<double> best_solution;
  double best_possible = 0;
  double time = 0;
  int digits = 15;
};

// One solution of a solution block: the objective and one value per listed variable.
struct BlockSolution {
  double objective = 0;
  bool objective_line_has_value = true;  // false writes an objective line without ':'
  std::vector<double> values;
};

struct SolutionBlock {
  std::string announce = "*** Normal completion ***";
  // Problem-file variables in problem-file order: the model's variables (`num_model_vars`
  // first entries) and then the phase-one slacks.
  std::vector<std::string> var_names;
  std::vector<BlockSolution> solutions;
  // Duals: one per listed variable and one per equation; absent without a dual solution.
  std::optional<std::vector<double>> var_duals;
  std::vector<int> equ_rows;  // row number of each problem-file equation
  std::optional<std::vector<double>> equ_duals;
  // Direction of an unbounded ray, one value per model variable (the first `ray->size()`
  // entries of var_names).
  std::optional<std::vector<double>> ray;
  int digits = 15;
};

struct BestVariable {
  std::string name;
  double lower = 0, level = 0, upper = 0;
};

struct BestSolution {
  std::string announce = "The best solution found is:";
  std::vector<BestVariable> variables;
  std::optional<double> objective;  // written after the variables when set
  int digits = 15;
};

struct IisEntry {
  char letter = 'e';  // 'e' for an equation, 'x', 'b' or 'i' for a variable
  int number = 0;
  std::string kind = "Upper";  // Upper, Lower or Both
};

struct Iis {
  bool maybe_reducible = false;  // writes "(I)IS contains" instead of "IIS contains"
  std::vector<IisEntry> equations, variables;
};

// A text file written line by line; every write reports failure through ok().
class LineFile {
 public:
  explicit LineFile(const std::string& path);
  ~LineFile();
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  void Line(std::string_view text);
  // Writes the text as it is (no line end): for truncated or garbled files.
  void Raw(std::string_view text);
  // Closes the file; false when opening, a write or the close failed.
  bool Close();
  bool ok() const { return ok_; }

 private:
  std::FILE* f_ = nullptr;
  bool ok_ = false;
};

bool WriteTimeFile(const std::string& path, const TimeLine& t);
bool WriteSummaryFile(const std::string& path, const SummaryInfo& s);

// The results file is written in pieces so that a file can end anywhere (see the scripted
// stand-in). Each function appends to an open LineFile.
void WriteResultsHeader(LineFile& f, const ResultsHeader& h);
void WriteSolutionBlock(LineFile& f, const SolutionBlock& b);
void WriteBestSolution(LineFile& f, const BestSolution& b);
void WriteIis(LineFile& f, const Iis& iis);

// One value line of the solution block: the name in 14 characters, the value from column 15.
std::string ValueLine(std::string_view name, std::string_view value);

}  // namespace qoral
