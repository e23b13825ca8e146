// The QORAL stand-in, scripted form: `qoral <problem file>`. It reads from the problem file
// what it needs (the OPTIONS block, the variable and equation lists, the objective's direction)
// and writes the time, summary and results files as a script says. The script is named by the
// environment variable QORAL_SCRIPT or by the option StandinScript of the OPTIONS block (which
// the link passes through its `secret` option). Script format: outside/qoral/SCRIPT.md.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outside/qoral/qoralfiles.h"
#include "outside/qoral/solve/qentry.h"

namespace {

// Each line is flushed at once, so log lines already written are out before a scripted signal ends
// the process.
void Log(const std::string& line) { std::cout << line << '\n' << std::flush; }

// Returns empty for all-blank text; otherwise drops leading and trailing spaces, tabs, carriage
// returns and line feeds.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Keeps the trailing slash so file names can be appended directly; a path without a slash gives
// empty, meaning the current directory.
std::string Dir(const std::string& path) {
  const auto k = path.find_last_of('/');
  return k == std::string::npos ? std::string() : path.substr(0, k + 1);
}

// The names of QORAL's options, from the option definition file beside the program.
std::set<std::string> KnownOptions(const std::string& exe_dir) {
  // Four names are accepted whether or not the definition file lists them; when the file is
  // missing, only these four are known.
  std::set<std::string> names = {"cplexlibname", "xprslibname", "luvolibname", "standinscript"};
  std::ifstream def(exe_dir + "optqoral.def");
  std::string line;
  while (std::getline(def, line)) {
    std::istringstream in(line);
    std::string word, number, name;
    // Only lines of the form option <number> <name> count; names are lower-cased to match the
    // lower-cased names ReadProblem stores.
    if (in >> word >> number >> name && word == "option") names.insert(Lower(name));
  }
  return names;
}

struct Problem {
  std::string name;
  std::map<std::string, std::string> options;  // lower-case name -> value without quotes
  std::vector<std::string> vars;                // in problem-file order, slacks last
  std::size_t model_vars = 0;                   // the first entries that are not slacks
  std::vector<int> equ_rows;                    // rows of the equation sequence
  // Count of the names in BINARY_VARIABLES and INTEGER_VARIABLES statements.
  long long discrete = 0;
  // Set when the objective statement contains the word maximize.
  bool maximize = false;
};

// A slack is V or W followed only by digits, such as V12 or W3; a bare V or W is not a slack.
bool IsSlack(const std::string& v) {
  return v.size() > 1 && (v[0] == 'V' || v[0] == 'W') &&
         v.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Reads the parts of the problem file the stand-in needs. Comment lines begin with "//".
bool ReadProblem(const std::string& path, const std::set<std::string>& known, Problem* p) {
  std::ifstream in(path);
  if (!in) return false;
  const auto slash = path.find_last_of('/');
  p->name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string text, line;
  bool in_options = false;
  while (std::getline(in, line)) {
    // Only lines starting with // in the first column are skipped, before trimming; an indented //
    // line is kept.
    if (line.rfind("//", 0) == 0) continue;
    const std::string t = Trim(line);
    if (t.rfind("OPTION{", 0) == 0) continue;  // the line of a run without an option object
    if (t == "OPTIONS{") {
      in_options = true;
      continue;
    }
    if (in_options) {
      if (t == "}") {
        in_options = false;
        continue;
      }
      const auto colon = t.find(':');
      if (colon == std::string::npos) {
        Log("*** qoral: option line without ':' ignored: " + t);
        continue;
      }
      const std::string name = Lower(Trim(t.substr(0, colon)));
      std::string value = Trim(t.substr(colon + 1));
      // Value cleanup turns name: "abc"; into abc. Unknown options are still stored after the
      // warning.
      if (!value.empty() && value.back() == ';') value.pop_back();
      value = Trim(value);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (known.count(name) == 0) Log("*** qoral: warning: unknown option " + Trim(t.substr(0, colon)) + " ignored");
      p->options[name] = value;
      continue;
    }
    // Everything outside the options block is collected into one text, so statements can span
    // several lines.
    text += line;
    text += '\n';
  }
  // Statements of the rest end with ';'.
  std::set<std::string> relax_only, convex;
  std::vector<std::string> equ_names;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Statements are split on ';', and text after the last ';' still forms a final statement.
    const auto end = text.find(';', pos);
    std::string stmt = Trim(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    // The closing brace of a section stands before the next statement.
    while (!stmt.empty() && stmt[0] == '}') stmt = Trim(stmt.substr(1));
    pos = end == std::string::npos ? text.size() : end + 1;
    std::istringstream in2(stmt);
    std::string key;
    in2 >> key;
    std::string rest;
    // A NUL delimiter makes getline read the rest of the statement after the key.
    std::getline(in2, rest, '\0');
    std::vector<std::string> items;
    std::string item;
    std::istringstream list(rest);
    // Items are separated by commas and trimmed; empty items are dropped.
    while (std::getline(list, item, ',')) {
      item = Trim(item);
      if (!item.empty()) items.push_back(item);
    }
    if (key == "BINARY_VARIABLES" || key == "INTEGER_VARIABLES") {
      p->discrete += static_cast<long long>(items.size());
      p->vars.insert(p->vars.end(), items.begin(), items.end());
    } else if (key == "VARIABLES") {
      p->vars.insert(p->vars.end(), items.begin(), items.end());
    } else if (key == "EQUATIONS") {
      equ_names = items;
    } else if (key == "RELAXATION_ONLY_EQUATIONS") {
      relax_only.insert(items.begin(), items.end());
    } else if (key == "CONVEX_EQUATIONS") {
      convex.insert(items.begin(), items.end());
    } else if (key.rfind("OBJ:", 0) == 0 || stmt.rfind("OBJ:", 0) == 0) {
      p->maximize = stmt.find("maximize") != std::string::npos;
    }
  }
  // Model variables first: slacks are declared last in the VARIABLES list.
  for (const auto& v : p->vars)
    if (!IsSlack(v)) ++p->model_vars;
  // Equations that are relaxation-only but not convex are left out. The row number is read after
  // the first character, so e17 gives 17.
  for (const auto& e : equ_names) {
    if (relax_only.count(e) != 0 && convex.count(e) == 0) continue;
    p->equ_rows.push_back(std::atoi(e.c_str() + 1));
  }
  return true;
}

// Every word separated by whitespace becomes a number; a word strtod cannot read gives 0.
std::vector<double> Numbers(std::istringstream& in) {
  std::vector<double> v;
  std::string w;
  while (in >> w) v.push_back(std::strtod(w.c_str(), nullptr));
  return v;
}

void Truncate(const std::string& path, long long bytes) {
  // A negative size, the default when the script gives none, leaves the file alone.
  if (bytes >= 0 && ::truncate(path.c_str(), bytes) != 0) Log("*** qoral: cannot truncate " + path);
}

struct Script {
  qoral::TimeLine time;
  std::optional<double> bound, incumbent;
  std::optional<std::string> time_raw;
  bool no_time = false, no_summary = false, no_results = false;
  std::vector<std::string> summary_pre, summary_raw;
  std::optional<int> one_time;  // forced count of time values
  std::vector<qoral::BlockSolution> solutions;
  std::vector<double> slacks;
  std::optional<std::vector<double>> var_duals, equ_duals, ray;
  // A positive value adds that many value-line names in the block section, and a negative one
  // removes that many.
  int lines_delta = 0;
  std::string announce = "*** Normal completion ***";
  std::vector<std::string> sections;  // block, best, iis, raw:<text>
  qoral::BestSolution best;
  bool best_from_solution = false;
  qoral::Iis iis;
  // File key mapped to the byte length the file is cut to after writing: time and summary name
  // their files, and any other key means the results file.
  std::map<std::string, long long> truncate;
  int exit_code = 0;
  int signal_number = 0;
};

bool ReadScript(const std::string& path, Script* s) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream ls(line);
    std::string key;
    // Blank lines and lines whose first word starts with # are skipped.
    if (!(ls >> key) || key[0] == '#') continue;
    std::string rest;
    std::getline(ls, rest);
    // One separating space is removed, so raw and announce text keep any further leading spaces.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::istringstream rs(rest);
    auto num = [&rest] { return std::strtod(rest.c_str(), nullptr); };
    auto integer = [&rest] { return std::atoll(rest.c_str()); };
    if (key == "qorstatus") s->time.qorstatus = static_cast<int>(integer());
    else if (key == "modelstatus") s->time.modelstatus = static_cast<int>(integer());
    else if (key == "missingbnd") s->time.missingbnd = static_cast<int>(integer());
    else if (key == "itera") s->time.itera = integer();
    else if (key == "nodeopt") s->time.nodeopt = integer();
    else if (key == "nodes") s->time.nodes = integer();
    else if (key == "nodememmax") s->time.nodememmax = integer();
    else if (key == "lower") s->time.lower = num();
    else if (key == "upper") s->time.upper = num();
    else if (key == "bound") s->bound = num();
    else if (key == "incumbent") s->incumbent = num();
    else if (key == "times") {
      const auto v = Numbers(rs);
      if (!v.empty()) s->time.cpu_time = v[0];
      if (v.size() > 1) s->time.wall_time = v[1];
      // Any times line, even one with no numbers, marks the times as given, so RunScript does not
      // derive the wall time from the clock option.
      s->one_time = v.size() == 1 ? 1 : 2;
    } else if (key == "timeline") s->time_raw = rest;
    else if (key == "notime") s->no_time = true;
    else if (key == "nosummary") s->no_summary = true;
    else if (key == "noresults") s->no_results = true;
    else if (key == "summary-line") s->summary_pre.push_back(rest);
    else if (key == "summary-raw") s->summary_raw.push_back(rest);
    else if (key == "solution" || key == "solution-noobj") {
      auto v = Numbers(rs);
      qoral::BlockSolution sol;
      // The first number is the objective and the rest are variable values; solution-noobj marks
      // the objective line as having no value.
      if (!v.empty()) {
        sol.objective = v[0];
        v.erase(v.begin());
      }
      sol.objective_line_has_value = key == "solution";
      sol.values = v;
      s->solutions.push_back(sol);
    } else if (key == "slacks") s->slacks = Numbers(rs);
    else if (key == "vardual") s->var_duals = Numbers(rs);
    else if (key == "equdual") s->equ_duals = Numbers(rs);
    else if (key == "ray") s->ray = Numbers(rs);
    else if (key == "lines-delta") s->lines_delta = static_cast<int>(integer());
    else if (key == "announce") s->announce = rest;
    else if (key == "section") s->sections.push_back(rest);
    else if (key == "raw") s->sections.push_back(std::string("raw:").append(rest));
    else if (key == "best-announce") s->best.announce = rest;
    else if (key == "best-var") {
      qoral::BestVariable b;
      rs >> b.name;
      const auto v = Numbers(rs);
      b.lower = v.size() > 0 ? v[0] : 0;
      b.level = v.size() > 1 ? v[1] : 0;
      b.upper = v.size() > 2 ? v[2] : 0;
      s->best.variables.push_back(b);
    } else if (key == "best-from-solution") s->best_from_solution = true;
    else if (key == "best-objective") s->best.objective = num();
    else if (key == "iis-prefix") s->iis.maybe_reducible = rest == "(I)IS";
    else if (key == "iis-equ" || key == "iis-var") {
      std::string name, kind;
      rs >> name >> kind;
      qoral::IisEntry e;
      // Equation entries always get letter e. Variable entries take the first character of the
      // name, and the number follows a leading letter, so x12 gives x and 12.
      e.letter = key == "iis-equ" ? 'e' : (name.empty() ? 'x' : name[0]);
      e.number = std::atoi(name.c_str() + (!name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) ? 1 : 0));
      e.kind = kind;
      (key == "iis-equ" ? s->iis.equations : s->iis.variables).push_back(e);
    } else if (key == "truncate") {
      std::string which;
      long long bytes = -1;
      rs >> which >> bytes;
      // A later truncate line for the same file replaces the earlier size.
      s->truncate[which] = bytes;
    } else if (key == "exit") s->exit_code = static_cast<int>(integer());
    else if (key == "signal") s->signal_number = static_cast<int>(integer());
    else Log("*** qoral: unknown script line: " + line);
  }
  return true;
}

std::string Option(const Problem& p, const std::string& name, const std::string& dflt = "") {
  const auto it = p.options.find(name);
  return it == p.options.end() ? dflt : it->second;
}

int RunScript(const Problem& p, Script& s) {
  // Option values fall back to these defaults: 15 digits, and the files tim.scr, res.scr and
  // sum.scr in the current directory.
  const int digits = std::atoi(Option(p, "resultdigits", "15").c_str());
  const std::string time_file = Option(p, "timefile", "tim.scr");
  const std::string results_file = Option(p, "resultfile", "res.scr");
  const std::string summary_file = Option(p, "summaryfile", "sum.scr");
  const std::size_t n = p.model_vars;

  // Objective values: the last solution's unless the script gives them.
  const std::optional<double> last =
      s.solutions.empty() ? std::optional<double>() : std::optional<double>(s.solutions.back().objective);
  // The incumbent is the script's own value; without one it is the last solution's objective.
  const std::optional<double> incumbent = s.incumbent ? s.incumbent : last;
  if (incumbent || s.bound) {
    // Incumbent and bound go to lower and upper by direction: minimizing with incumbent 10 and
    // bound 8 gives lower 8 and upper 10, while maximizing puts the incumbent in lower. A missing
    // incumbent becomes the infinity on the bad side, and a missing bound equals the incumbent.
    const double inc = incumbent ? *incumbent : (p.maximize ? -HUGE_VAL : HUGE_VAL);
    const double bnd = s.bound ? *s.bound : inc;
    s.time.lower = p.maximize ? inc : bnd;
    s.time.upper = p.maximize ? bnd : inc;
  }
  s.time.problem = p.name;
  s.time.variables = static_cast<long long>(p.vars.size());
  s.time.constraints = static_cast<long long>(p.equ_rows.size());
  s.time.discrete = p.discrete;
  s.time.digits = digits;
  // Without a times line, the wall time depends on the clock option: cpu, or qoral with threads 1,
  // writes no wall time, and anything else writes twice the CPU time.
  if (!s.one_time) {
    const std::string clock = Lower(Option(p, "clock", "wall"));
    const bool one = clock == "cpu" || (clock == "qoral" && Option(p, "threads", "1") == "1");
    s.time.wall_time = one ? std::optional<double>() : std::optional<double>(s.time.cpu_time * 2);
  }

  // The time file holds either the raw timeline text as given or the formatted record.
  if (!s.no_time) {
    if (s.time_raw) {
      qoral::LineFile f(time_file);
      f.Line(*s.time_raw);
      f.Close();
    } else if (!qoral::WriteTimeFile(time_file, s.time)) {
      Log("*** qoral: cannot write " + time_file);
    }
  }
  if (!s.no_summary) {
    if (!s.summary_raw.empty()) {
      qoral::LineFile f(summary_file);
      for (const auto& l : s.summary_raw) f.Line(l);
      f.Close();
    } else {
      qoral::SummaryInfo info;
      info.problem = p.name;
      info.preamble = s.summary_pre;
      info.total_time = s.time.cpu_time;
      info.nodes = s.time.nodes;
      info.best_solution = incumbent;
      // Best possible falls back to the incumbent, and to 0 when neither is known.
      info.best_possible = s.bound ? *s.bound : incumbent.value_or(0);
      info.qorstatus = s.time.qorstatus;
      info.digits = digits;
      qoral::WriteSummaryFile(summary_file, info);
    }
  }
  if (!s.no_results) {
    qoral::LineFile f(results_file);
    qoral::ResultsHeader h;
    h.problem = p.name;
    h.variables = s.time.variables;
    h.constraints = s.time.constraints;
    h.discrete = p.discrete;
    h.nodes = s.time.nodes;
    h.qorstatus = s.time.qorstatus;
    h.modelstatus = s.time.modelstatus;
    h.best_solution = incumbent;
    h.best_possible = s.bound ? *s.bound : incumbent.value_or(0);
    h.time = s.time.cpu_time;
    h.digits = digits;
    qoral::WriteResultsHeader(f, h);
    std::vector<std::string> sections = s.sections;
    // With no section lines, the content follows what the script has. IIS entries give the
    // no-feasible message and the IIS, best-solution data gives the best section, and solutions
    // give a block. Otherwise only the header is written.
    if (sections.empty()) {
      if (!s.iis.equations.empty() || !s.iis.variables.empty()) {
        sections = {"raw:*** No feasible solution ***", "iis"};
      } else if (!s.best.variables.empty() || s.best_from_solution) {
        sections = {"best"};
      } else if (!s.solutions.empty()) {
        sections = {"block"};
      }
    }
    for (const auto& sec : sections) {
      if (sec.rfind("raw:", 0) == 0) {
        f.Line(sec.substr(4));
      } else if (sec == "block") {
        qoral::SolutionBlock b;
        b.announce = s.announce;
        b.digits = digits;
        b.var_names = p.vars;
        // More or fewer value lines than the problem has variables.
        if (s.lines_delta > 0)
          for (int k = 0; k < s.lines_delta; ++k) b.var_names.push_back(std::string("x").append(std::to_string(900000 + k)));
        // A negative delta removes names from the end, never more names than exist.
        for (int k = 0; k < -s.lines_delta && !b.var_names.empty(); ++k) b.var_names.pop_back();
        for (auto sol : s.solutions) {
          // Each solution is cut or padded with zeros to the n model variables. Slack values then
          // follow from the script's slacks, with zero past their end, so each solution has one
          // value per problem variable.
          sol.values.resize(n, 0);
          for (std::size_t k = n; k < p.vars.size(); ++k)
            sol.values.push_back(k - n < s.slacks.size() ? s.slacks[k - n] : 0);
          b.solutions.push_back(sol);
        }
        // Duals are written only when both lists are given, each padded or cut to the variable and
        // equation counts.
        if (s.var_duals && s.equ_duals) {
          b.var_duals = *s.var_duals;
          b.var_duals->resize(p.vars.size(), 0);
          b.equ_duals = *s.equ_duals;
          b.equ_duals->resize(p.equ_rows.size(), 0);
        }
        b.equ_rows = p.equ_rows;
        if (s.ray) {
          b.ray = *s.ray;
          b.ray->resize(n, 0);
        }
        qoral::WriteSolutionBlock(f, b);
      } else if (sec == "best") {
        qoral::BestSolution best = s.best;
        // The best section can take the last solution's model variables, with lower 0 and upper
        // 1e20, and its objective unless best-objective already set one.
        if (s.best_from_solution && !s.solutions.empty()) {
          const auto& sol = s.solutions.back();
          for (std::size_t k = 0; k < n; ++k)
            best.variables.push_back({p.vars[k], 0, k < sol.values.size() ? sol.values[k] : 0, 1e20});
          if (!best.objective) best.objective = sol.objective;
        }
        best.digits = digits;
        qoral::WriteBestSolution(f, best);
      } else if (sec == "iis") {
        qoral::WriteIis(f, s.iis);
      }
    }
    if (!f.Close()) Log("*** qoral: cannot write " + results_file);
  }
  // Truncation runs after all files are closed.
  for (const auto& [which, bytes] : s.truncate)
    Truncate(which == "time" ? time_file : which == "summary" ? summary_file : results_file, bytes);
  Log("--- qoral: scripted run finished");
  if (s.signal_number != 0) {
    // Output is flushed and the default action restored before raising, so the process ends by
    // that signal instead of returning the exit code.
    std::fflush(nullptr);
    ::signal(s.signal_number, SIG_DFL);
    ::raise(s.signal_number);
  }
  return s.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Log("*** qoral: usage: qoral <problem file>");
    return 1;
  }
  std::string exe_dir = Dir(argv[0]);
  char buf[4096];
  // readlink adds no terminator, so len bounds the string. When the call works, the program's real
  // location replaces the directory taken from argv[0].
  const ssize_t len = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (len > 0) exe_dir = Dir(std::string(buf, static_cast<std::size_t>(len)));
  const std::set<std::string> known = KnownOptions(exe_dir);
  Problem p;
  if (!ReadProblem(argv[1], known, &p)) {
    Log(std::string("*** qoral: cannot read problem file ") + argv[1] + ": " + std::strerror(errno));
    return 1;
  }
  Log("--- qoral: problem " + p.name + " with " + std::to_string(p.vars.size()) + " variables and " +
      std::to_string(p.equ_rows.size()) + " equations");
  // The environment variable takes precedence over the standinscript option from the OPTIONS
  // block.
  const char* env = std::getenv("QORAL_SCRIPT");
  std::string script_path = env != nullptr ? env : "";
  if (script_path.empty()) script_path = Option(p, "standinscript");
  Script s;
  if (script_path.empty()) {
    // Without a script the problem is solved for real (outside/qoral/solve).
    return qsolve::RunSolvingForm(argv[1]);
  }
  if (!ReadScript(script_path, &s)) {
    Log("*** qoral: cannot read script " + script_path);
    return 1;
  }
  return RunScript(p, s);
}
