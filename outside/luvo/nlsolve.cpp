/*
 * Carries out `luvo solve` for an .nl model. Solve parses the command line, reads and translates
 * the model, and makes a scratch directory. NlControl fills the control record, WriteNlRun writes
 * the control, placeholder status, instance and dictionary files, and RunProgram starts qorallink
 * on the control file. Afterwards the status file's copy records are echoed, the solution file is
 * read, and a summary with row and column tables is printed, optionally followed by a .sol file
 * beside the model. NlNames supplies the names for both the dictionary and the printed tables, so
 * the two agree.
 */
#include "outside/luvo/nlsolve.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>

#include "outside/luvo/instwriter.h"
#include "outside/luvo/solreader.h"

namespace luvo {

namespace {

// Appends '/' unless the text is empty or already ends in one, so file names can be concatenated
// directly; an empty directory stays empty.
std::string WithSlash(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

// The shortest text that reads back as the same double; the special values by name.
std::string Num(double v) {
  // Only these exact values get names: 1e300 becomes UNDF, but 1.5e300 prints as the number
  // 1.5e+300.
  if (v == kPlusInf) return "+INF";
  if (v == kMinusInf) return "-INF";
  if (v == 1e300) return "UNDF";
  if (v == 2e300) return "NA";
  if (v == 5e300) return "EPS";
  char b[32];
  // Thirty-two bytes hold any shortest double form, so to_chars fills the buffer and the string
  // spans up to the returned end pointer.
  return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// Lines of a names file (.col or .row); empty when the file does not exist.
std::vector<std::string> NameLines(const std::string& path) {
  std::vector<std::string> lines;
  // A file that cannot be opened makes getline fail at once, giving an empty vector; callers treat
  // too few lines as having no names.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Drops a trailing carriage return so names from files with CRLF line endings match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// "base[l1,l2]" as symbol "base" and labels l1, l2 (quotes removed); a name without brackets is
// a scalar symbol.
void SplitName(const std::string& name, std::string* base, std::vector<std::string>* labels) {
  labels->clear();
  // Worked example: flow['a',b] gives base flow and labels a and b; a name with '[' that does not
  // end in ']' is kept whole as a scalar symbol.
  const auto open = name.find('[');
  if (open == std::string::npos || name.back() != ']') {
    *base = name;
    return;
  }
  *base = name.substr(0, open);
  // The text between the first '[' and the final ']'; it is split on every comma, so an empty list
  // or a trailing comma yields an empty label.
  std::string inner = name.substr(open + 1, name.size() - open - 2);
  std::size_t start = 0;
  // Using <= lets the label after the last comma be pushed; start passes the size only after that.
  while (start <= inner.size()) {
    std::size_t end = inner.find(',', start);
    if (end == std::string::npos) end = inner.size();
    std::string l = inner.substr(start, end - start);
    // Only matching outer quotes of one kind are removed: 'a' and "a" become a, while 'a" stays as
    // written.
    if (l.size() >= 2 && (l.front() == '\'' || l.front() == '"') && l.back() == l.front()) l = l.substr(1, l.size() - 2);
    labels->push_back(l);
    start = end + 1;
  }
}

// Symbols by name and dimension, created on first use.
class SymbolTable {
 public:
  // The flag selects whether Add registers variables and columns or equations and rows in the
  // referenced writer, which must outlive the table.
  SymbolTable(DictionaryWriter& d, bool variables) : d_(d), variables_(variables) {}
  void Add(const std::string& name, const std::vector<std::string>& labels) {
    // The key is name plus dimension, so the same name with another label count becomes a new
    // symbol; every call, new symbol or not, adds one column or row under it.
    const int dim = static_cast<int>(labels.size());
    auto it = syms_.find({name, dim});
    if (it == syms_.end()) {
      // One name used with two dimensions: the later one gets the dimension appended.
      std::string unique = name;
      // Example: x used first with one label and later with two gives symbols x and x_2; the first
      // use keeps the plain name.
      for (const auto& [key, sym] : syms_)
        if (key.first == name) unique = name + "_" + std::to_string(dim);
      const int s = variables_ ? d_.AddVariable(unique, dim) : d_.AddEquation(unique, dim);
      it = syms_.emplace(std::make_pair(name, dim), s).first;
    }
    if (variables_) d_.AddColumn(it->second, labels);
    else d_.AddRow(it->second, labels);
  }

 private:
  DictionaryWriter& d_;
  bool variables_;
  // Name and dimension mapped to the symbol index the dictionary writer returned.
  std::map<std::pair<std::string, int>, int> syms_;
};

// Path without its last extension. A dot before the last slash belongs to a directory, so a/b.c/d
// is returned unchanged, while a/m.nl gives a/m.
std::string Stem(const std::string& path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

const char* SolveStatusText(int s) {
  // Indexed by solve status code; codes 0 and 7 have empty text, and codes outside 1 to 13 give
  // unknown.
  static const char* const t[] = {"",
                                  "Normal Completion",
                                  "Iteration Interrupt",
                                  "Resource Interrupt",
                                  "Terminated By Solver",
                                  "Evaluation Interrupt",
                                  "Capability Problems",
                                  "",
                                  "User Interrupt",
                                  "Setup Failure",
                                  "Solver Failure",
                                  "Internal Solver Failure",
                                  "Solve Processing Skipped",
                                  "System Failure"};
  return s >= 1 && s <= 13 ? t[s] : "unknown";
}

const char* ModelStatusText(int s) {
  // Indexed by model status code; codes 0 and 11 have empty text, and codes outside 1 to 19 give
  // unknown.
  static const char* const t[] = {"",
                                  "Optimal",
                                  "Locally Optimal",
                                  "Unbounded",
                                  "Infeasible",
                                  "Locally Infeasible",
                                  "Intermediate Infeasible",
                                  "Feasible Solution",
                                  "Integer Solution",
                                  "Intermediate Non-Integer",
                                  "Integer Infeasible",
                                  "",
                                  "Error Unknown",
                                  "Error No Solution",
                                  "No Solution Returned",
                                  "Solved Unique",
                                  "Solved",
                                  "Solved Singular",
                                  "Unbounded - No Solution",
                                  "Infeasible - No Solution"};
  return s >= 1 && s <= 19 ? t[s] : "unknown";
}

// Model statuses 1 to 9 and 15 to 17 carry a point; 10 to 14, 18 and 19 do not.
bool StatusHasSolution(int s) { return (s >= 1 && s <= 9) || (s >= 15 && s <= 17); }

// The lines of the status file that the modeling system copies into the listing: single copy
// records and the raw lines between copy-on and copy-off records.
std::vector<std::string> ListingLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  // The record marker starts as '=' and can be changed by a '9' record, whose third character
  // becomes the new marker.
  char symbol = '=';
  bool copying = false;
  for (std::string line; std::getline(in, line);) {
    // A marker line is handled by its code even while copying, so marker lines never reach the
    // listing; unknown codes are dropped.
    if (line.size() >= 2 && line[0] == symbol) {
      switch (line[1]) {
        case 'C': out.push_back(line.substr(2)); break;
        case '1': copying = true; break;
        case '2': copying = false; break;
        case '9':
          if (line.size() >= 3) symbol = line[2];
          break;
        default: break;
      }
    } else if (copying) {
      out.push_back(line);
    }
  }
  return out;
}

// Runs `program` with one argument, the system directory first on the search path. The exit
// code, or -1 when it could not be started. While the child runs, a Ctrl-C or quit at the
// terminal reaches it (same process group) but not this process, which waits for the child to
// finish its files and then reports them; the child gets the default handling back.
int RunProgram(const std::string& program, const std::string& arg, const std::string& sysdir) {
  // PATH becomes the system directory without its trailing slash, then the old PATH when one is
  // set: /opt/s/ and /usr/bin give /opt/s:/usr/bin.
  std::string path = sysdir;
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (const char* old = std::getenv("PATH"); old != nullptr && *old != '\0') {
    path += ':';
    path += old;
  }
  // Flushes stdio buffers before fork so the child does not inherit pending report output and emit
  // it a second time.
  std::fflush(nullptr);
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  const pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    setenv("PATH", path.c_str(), 1);
    execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    // When exec fails, the child leaves with 127 through _exit, skipping atexit handlers and stdio
    // flushing of the copied state.
    _exit(127);
  }
  int status = 0;
  bool waited = pid > 0;
  // waitpid is retried when a signal interrupts it; any other error, or a failed fork with pid -1,
  // ends the wait and the function returns -1.
  while (waited && waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) waited = false;
  }
  // The saved signal actions are restored on every path, including a failed fork.
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  if (!waited) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal gives 128 plus its number, e.g. 137 for SIGKILL.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// AMPL's solve result code for the statuses: 0 solved, 100 solved with doubts, 200 infeasible,
// 300 unbounded, 400 stopped at a limit, 500 failure.
int SolveResultNum(int solve_status, int model_status) {
  // Iteration and resource interrupts give 400 whatever the model status: solve 3 with model 8
  // gives 400, not 100.
  if (solve_status == 2 || solve_status == 3) return 400;
  switch (model_status) {
    case 1: case 2: case 15: case 16: case 17: return 0;
    case 7: case 8: return 100;
    case 4: case 5: case 10: case 19: return 200;
    case 3: case 18: return 300;
    default: return 500;
  }
}

// The solution in AMPL's .sol text form: a message, the options block, the counts, the duals of
// the .nl constraints, the values of the .nl variables and the solve result code.
bool WriteSolFile(const std::string& path, const NlModel& nl, const NlTranslation& t, const SolutionFile& sol,
                  int solve_status, int model_status, std::string* error) {
  std::ofstream out(path, std::ios::binary);
  if (!out) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // Values are written only when the model status has a solution and the solution covers all .nl
  // variables; any columns past the first n are not written.
  const bool has = StatusHasSolution(model_status) && sol.cols.size() >= static_cast<std::size_t>(nl.header.n_vars);
  const int m = nl.header.n_cons, n = nl.header.n_vars;
  out << "luvo: QORAL " << SolveStatusText(solve_status) << ", " << ModelStatusText(model_status) << "\n\n";
  // The options block is fixed. The counts that follow are constraints, duals, variables and
  // values, with zero duals and values when there is no solution.
  out << "Options\n3\n1\n1\n0\n";
  out << m << '\n' << (has ? m : 0) << '\n' << n << '\n' << (has ? n : 0) << '\n';
  if (has) {
    // Translated rows fold back onto .nl constraints. A constraint row and its range row share
    // row_source, so both marginals add into one dual: source 3 split into rows 5 and 9 gives
    // duals[3] = marginal 5 + marginal 9. Logical and objective rows are left out.
    std::vector<double> duals(static_cast<std::size_t>(m), 0.0);
    for (std::size_t r = 0; r < t.row_origin.size() && r < sol.rows.size(); ++r) {
      if (t.row_origin[r] == RowOrigin::kConstraint || t.row_origin[r] == RowOrigin::kRangeUpper)
        duals[static_cast<std::size_t>(t.row_source[r])] += sol.rows[r].marginal;
    }
    for (double d : duals) out << Num(d) << '\n';
    // Variable values in .nl order, taken from the first n translated columns.
    for (int j = 0; j < n; ++j) out << Num(sol.cols[static_cast<std::size_t>(j)].level) << '\n';
  }
  // objno 0 refers to the first objective and is followed by the result code from SolveResultNum.
  out << "objno 0 " << SolveResultNum(solve_status, model_status) << '\n';
  out.close();
  // Write errors show only once close has flushed the stream, so the stream is checked after
  // close.
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Returns 2, the exit code for a bad command line.
int Usage() {
  std::fprintf(stderr,
               "usage: luvo solve [--variant N] [--optfile FILE] [--sysdir DIR] [--scratch DIR]\n"
               "                  [--model-type NAME] [--reslim SECONDS] [--iterlim N] [--optca X]\n"
               "                  [--optcr X] [--marginals N] [--no-elimination] [--full] [--sol] MODEL.nl\n");
  return 2;
}

template <typename T>
bool ParseNumber(const char* text, T* v) {
  // The whole text must be a number: 12x fails because from_chars stops before the end, and empty
  // text fails too.
  const char* end = text + std::strlen(text);
  const auto r = std::from_chars(text, end, *v);
  return r.ec == std::errc() && r.ptr == end;
}

// Row bounds as a listing shows them.
void RowBounds(const RowSpec& r, double* lo, double* up) {
  *lo = kMinusInf;
  *up = kPlusInf;
  // Type 0 fixes both bounds at rhs, type 1 sets a lower bound only and type 2 an upper bound
  // only; any other type leaves the row free, from -INF to +INF.
  if (r.type == 0 || r.type == 1) *lo = r.rhs;
  if (r.type == 0 || r.type == 2) *up = r.rhs;
}

}  // namespace

// Starts from DefaultControl, so fields not set here keep their defaults; the run settings
// override the translation only where they are given.
bool NlControl(const NlTranslation& t, const NlRunSettings& s, const std::string& scratch_dir, ControlSpec* spec,
               std::string* error) {
  *spec = DefaultControl(scratch_dir, s.sysdir);
  DescribeModel(t.model, spec);
  spec->model_type = t.model_type;
  if (!s.model_type.empty()) {
    // A named type replaces the translated one; a code of 0 or below marks the name as unknown.
    spec->model_type = ModelTypeCode(s.model_type);
    if (spec->model_type <= 0) {
      *error = "unknown model type " + s.model_type;
      return false;
    }
  }
  spec->obj_sense = t.maximize ? 1 : 0;
  spec->obj_var = t.obj_var;
  spec->obj_row = t.obj_row;
  // The objective variable is the translation's own: free, continuous, in the objective row
  // only with coefficient -1, and that row is an equation. Eliminating it is harmless
  // whenever the model has an objective; without one there is nothing to minimise through it.
  spec->obj_style = 1;
  spec->obj_cond1 = t.has_objective ? 0 : 1;
  spec->obj_cond2 = 0;
  spec->obj_cond3 = 0;
  spec->param95 = s.elimination ? 1 : 0;
  spec->marginal_mode = s.marginals;
  spec->alg_file_type = s.variant;
  // opt_file is the flag and opt_file_name the path; the name keeps its default when no file is
  // given.
  spec->opt_file = s.optfile.empty() ? 0 : 1;
  if (!s.optfile.empty()) spec->opt_file_name = s.optfile;
  spec->param54 = s.reslim;
  // The iteration limit is clamped into int: 5000000000 becomes 2147483647, and 0 passes
  // unchanged.
  spec->param50 = static_cast<int>(std::min<long long>(s.iterlim, 2147483647));
  spec->param27 = s.optca;
  spec->param28 = s.optcr;
  spec->log_option = 4;
  return true;
}

void NlNames(const NlModel& nl, const NlTranslation& t, std::vector<NlName>* cols, std::vector<NlName>* rows) {
  // Name files are looked up beside the model, so dir/m.nl uses dir/m.col and dir/m.row. A file
  // with fewer lines than needed is ignored as a whole, and generated names are used instead.
  const std::string stem = Stem(nl.file);
  const std::vector<std::string> col_names = NameLines(stem + ".col"), row_names = NameLines(stem + ".row");
  const int n = nl.header.n_vars, m = nl.header.n_cons;
  const bool named_cols = col_names.size() >= static_cast<std::size_t>(n);
  const bool named_rows = row_names.size() >= static_cast<std::size_t>(m);
  // One entry more than the .nl variables: the translation's objective column comes last, under
  // the name objvar.
  cols->assign(static_cast<std::size_t>(n) + 1, {});
  for (int j = 0; j < n; ++j) {
    NlName& c = (*cols)[static_cast<std::size_t>(j)];
    if (named_cols) SplitName(col_names[static_cast<std::size_t>(j)], &c.symbol, &c.labels);
    else c = {"x", {std::to_string(j + 1)}};
  }
  cols->back() = {"objvar", {}};
  // Row names: the constraint's own; its range row and the logical rows by number.
  rows->assign(t.row_origin.size(), {});
  // Rows follow the translation's order. row_source gives the .nl constraint or logical index, and
  // generated names use it plus one, so source 0 gives e(1).
  for (std::size_t r = 0; r < t.row_origin.size(); ++r) {
    NlName& name = (*rows)[r];
    const int src = t.row_source[r];
    switch (t.row_origin[r]) {
      case RowOrigin::kConstraint:
        if (named_rows) SplitName(row_names[static_cast<std::size_t>(src)], &name.symbol, &name.labels);
        else name = {"e", {std::to_string(src + 1)}};
        break;
      case RowOrigin::kRangeUpper: name = {"eu", {std::to_string(src + 1)}}; break;
      case RowOrigin::kLogical: name = {"l", {std::to_string(src + 1)}}; break;
      case RowOrigin::kObjective: {
        // The objective's name comes in the .row file after the m constraint names and the logical
        // constraint names, so at index m + n_lcons.
        const std::size_t at = static_cast<std::size_t>(m + nl.header.n_lcons);
        if (named_rows && row_names.size() > at && t.has_objective) SplitName(row_names[at], &name.symbol, &name.labels);
        else name = {"objdef", {}};
        break;
      }
    }
  }
}

// Labels are joined by commas inside parentheses: symbol flow with labels a and b shows as
// flow(a,b), and no labels shows just the symbol.
std::string NlName::Display() const {
  std::string s = symbol;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    s += i == 0 ? '(' : ',';
    s += labels[i];
  }
  if (!labels.empty()) s += ')';
  return s;
}

DictionaryWriter NlDictionary(const NlModel& nl, const NlTranslation& t) {
  // Columns are added first and then rows, each in the order NlNames returns them.
  DictionaryWriter d;
  std::vector<NlName> cols, rows;
  NlNames(nl, t, &cols, &rows);
  SymbolTable vars(d, true), equs(d, false);
  for (const NlName& c : cols) vars.Add(c.symbol, c.labels);
  for (const NlName& r : rows) equs.Add(r.symbol, r.labels);
  return d;
}

bool WriteNlRun(const NlModel& nl, const NlTranslation& t, const ControlSpec& spec, std::string* error) {
  // The control file name must match the argument Solve passes to qorallink.
  const std::string ctrl = spec.scr_dir + "lcntr.scr";
  // The chain stops at the first failing write, which leaves its message in *error; files already
  // written stay in the scratch directory.
  return WriteControlFile(ctrl, spec, error) && WritePlaceholderStatusFile(spec.status_file, error) &&
         WriteInstance(spec, t.model, error) && NlDictionary(nl, t).Write(spec.dict_file, error);
}

namespace {

// Returns 2 from Usage for any bad or missing argument, 1 when the run fails, and 0 only when a
// solution came back.
int Solve(int argc, char** argv, const std::string& default_sysdir) {
  NlRunSettings s;
  s.sysdir = default_sysdir;
  std::string scratch, model_path;
  bool full = false, write_sol = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // v is taken before need() advances i, so an option reads the argument that follows it, and an
    // option given as the last argument fails.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto need = [&]() {
      if (v == nullptr) return false;
      ++i;
      return true;
    };
    bool ok = true;
    // Each value is range-checked after parsing: --variant must be 0 to 5, --marginals -1 to 2,
    // and the limits and tolerances must not be negative.
    if (a == "--variant") ok = need() && ParseNumber(v, &s.variant) && s.variant >= 0 && s.variant <= 5;
    else if (a == "--optfile") ok = need() && (s.optfile = v, true);
    else if (a == "--sysdir") ok = need() && (s.sysdir = v, true);
    else if (a == "--scratch") ok = need() && (scratch = v, true);
    else if (a == "--model-type") ok = need() && (s.model_type = v, true);
    else if (a == "--reslim") ok = need() && ParseNumber(v, &s.reslim) && s.reslim >= 0;
    else if (a == "--iterlim") ok = need() && ParseNumber(v, &s.iterlim) && s.iterlim >= 0;
    else if (a == "--optca") ok = need() && ParseNumber(v, &s.optca) && s.optca >= 0;
    else if (a == "--optcr") ok = need() && ParseNumber(v, &s.optcr) && s.optcr >= 0;
    else if (a == "--marginals") ok = need() && ParseNumber(v, &s.marginals) && s.marginals >= -1 && s.marginals <= 2;
    else if (a == "--no-elimination") s.elimination = false;
    else if (a == "--full") full = true;
    else if (a == "--sol") write_sol = true;
    else if (!a.empty() && a[0] == '-') ok = false;
    else if (model_path.empty()) model_path = a;
    else ok = false;
    if (!ok) return Usage();
  }
  if (model_path.empty()) return Usage();
  // The option file path is made absolute against the current directory before it goes into the
  // control record.
  if (!s.optfile.empty()) s.optfile = std::filesystem::absolute(s.optfile).string();

  NlModel nl;
  NlTranslation t;
  std::string error;
  if (!ReadNlModel(model_path, &nl, &error) || !TranslateNlModel(nl, &t, &error)) {
    std::fprintf(stderr, "luvo: %s\n", error.c_str());
    return 1;
  }
  if (nl.header.n_objs > 1)
    std::fprintf(stderr, "luvo: %s has %d objectives; the first one is used\n", model_path.c_str(), nl.header.n_objs);

  // The scratch directory: the given one, kept, or a temporary one, removed at the end.
  const bool temporary = scratch.empty();
  std::error_code ec;
  if (temporary) {
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards tmpl holds the name of the
    // directory it created.
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "luvo-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::fprintf(stderr, "luvo: cannot create a scratch directory: %s\n", std::strerror(errno));
      return 1;
    }
    scratch = tmpl;
  } else if (!std::filesystem::create_directories(scratch, ec) && ec) {
    std::fprintf(stderr, "luvo: cannot create %s: %s\n", scratch.c_str(), ec.message().c_str());
    return 1;
  }
  // Made absolute and given a trailing slash, because the control record's file names are built by
  // appending to it.
  scratch = WithSlash(std::filesystem::absolute(scratch).string());
  s.sysdir = WithSlash(s.sysdir);

  int rc = 1;
  ControlSpec spec;
  if (!NlControl(t, s, scratch, &spec, &error) || !WriteNlRun(nl, t, spec, &error)) {
    std::fprintf(stderr, "luvo: %s\n", error.c_str());
  } else {
    // Counts of the translated model, which is what the solution file and the tables are sized by;
    // they can differ from the .nl header's counts.
    const int m = static_cast<int>(t.model.rows.size()), n = static_cast<int>(t.model.cols.size());
    std::vector<NlName> col_names, row_names;
    NlNames(nl, t, &col_names, &row_names);
    std::printf("--- LUVO: %s: %d rows, %d columns, %d nonzeros, model type %s\n", model_path.c_str(), m, n,
                spec.num_nonzeros, ModelTypeName(spec.model_type));
    // qorallink is run from the system directory and given the control file path. A non-zero exit
    // code is reported, but the status and solution files are still read.
    const int link_rc = RunProgram(s.sysdir + "qorallink", spec.scr_dir + "lcntr.scr", s.sysdir);
    std::printf("\n");
    if (link_rc != 0) std::printf("*** qorallink ended with exit code %d\n", link_rc);

    for (const std::string& line : ListingLines(spec.status_file)) std::printf("%s\n", line.c_str());
    SolutionFile sol;
    const bool read = ReadSolutionFile(spec.solution_file, spec.alg_file_type, m, n, &sol, &error);
    if (!read) std::printf("*** Cannot read the solution file: %s\n", error.c_str());
    // A missing status entry or an unreadable solution file counts as 13 for both statuses: System
    // Failure and Error No Solution.
    const int solve_status = read && sol.header.count(1) ? static_cast<int>(sol.header[1]) : 13;
    const int model_status = read && sol.header.count(2) ? static_cast<int>(sol.header[2]) : 13;
    // Besides a status with a solution, the tables need exactly one record per translated row and
    // column.
    const bool has = read && StatusHasSolution(model_status) && sol.rows.size() == static_cast<std::size_t>(m) &&
                     sol.cols.size() == static_cast<std::size_t>(n);

    std::printf("\n               S O L V E      S U M M A R Y\n\n");
    // Model name without its directory: when the stem has no slash, rfind gives npos, and npos + 1
    // wraps to 0, which keeps the whole stem.
    std::printf("     MODEL   %-20s  OBJECTIVE  objvar\n", Stem(model_path).substr(Stem(model_path).rfind('/') + 1).c_str());
    std::printf("     TYPE    %-20s  DIRECTION  %s\n", ModelTypeName(spec.model_type), t.maximize ? "MAXIMIZE" : "MINIMIZE");
    std::printf("     SOLVER  QORAL\n\n");
    std::printf("**** SOLVER STATUS     %d %s\n", solve_status, SolveStatusText(solve_status));
    std::printf("**** MODEL STATUS      %d %s\n", model_status, ModelStatusText(model_status));
    // The objective value is the level of the last column, the objective variable.
    if (has) std::printf("**** OBJECTIVE VALUE   %s\n", Num(sol.cols[static_cast<std::size_t>(n - 1)].level).c_str());
    else std::printf("**** No solution returned\n");
    if (has) {
      constexpr int kShown = 20;
      std::printf("\n%-24s %15s %15s %15s %15s\n", "", "LOWER", "LEVEL", "UPPER", "MARGINAL");
      for (int r = 0; r < m; ++r) {
        // Without --full, a long table shows the first 20 entries and the last one: with m = 30,
        // rows 0 to 19 print, then 9 rows more, then row 29. With m = 21 all rows print.
        if (!full && r == kShown && m > kShown + 1) {
          std::printf("       ... %d rows more (--full shows all)\n", m - kShown - 1);
          r = m - 1;
        }
        double lo, up;
        RowBounds(t.model.rows[static_cast<std::size_t>(r)], &lo, &up);
        const SolRecord& rec = sol.rows[static_cast<std::size_t>(r)];
        std::printf("%-24s %15s %15s %15s %15s\n", row_names[static_cast<std::size_t>(r)].Display().c_str(),
                    Num(lo).c_str(), Num(rec.level).c_str(), Num(up).c_str(), Num(rec.marginal).c_str());
      }
      std::printf("\n");
      for (int j = 0; j < n; ++j) {
        if (!full && j == kShown && n > kShown + 1) {
          std::printf("       ... %d columns more (--full shows all)\n", n - kShown - 1);
          j = n - 1;
        }
        const ColSpec& c = t.model.cols[static_cast<std::size_t>(j)];
        const SolRecord& rec = sol.cols[static_cast<std::size_t>(j)];
        std::printf("%-24s %15s %15s %15s %15s\n", col_names[static_cast<std::size_t>(j)].Display().c_str(),
                    Num(c.lower).c_str(), Num(rec.level).c_str(), Num(c.upper).c_str(), Num(rec.marginal).c_str());
      }
    }
    // The .sol file goes beside the model, so m.nl gives m.sol. It is written even without a
    // solution and then carries only the statuses.
    if (write_sol) {
      const std::string sol_path = Stem(model_path) + ".sol";
      if (WriteSolFile(sol_path, nl, t, sol, solve_status, model_status, &error)) std::printf("--- Solution written to %s\n", sol_path.c_str());
      else std::printf("*** %s\n", error.c_str());
    }
    // Exit 0 only when a full solution was read; a failed qorallink run does not decide the exit
    // code by itself.
    rc = has ? 0 : 1;
  }
  // A temporary scratch directory is removed even when the run failed; removal errors go into ec
  // and are not reported.
  if (temporary) std::filesystem::remove_all(scratch, ec);
  else std::printf("--- Scratch files kept in %s\n", scratch.c_str());
  return rc;
}

}  // namespace

int SolveCommand(int argc, char** argv, const std::string& default_sysdir) {
  // Nothing escapes the command: a failure of the library (memory, file system) ends it with a
  // message like any other.
  try {
    return Solve(argc, argv, default_sysdir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "luvo: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "luvo: unexpected failure\n");
  }
  // Reached only after an exception was caught and reported.
  return 1;
}

}  // namespace luvo
