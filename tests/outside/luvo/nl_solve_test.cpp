// `luvo solve` as scripts use it: every shared model through qorallink in all six storage
// variants, the options as they reach the control file, the dictionary, the
// temporary scratch directory, the .sol file and the exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "outside/luvo/solreader.h"
#include "tests/outside/luvo/nl_models.h"
#include "tests/testutil/testutil.h"

namespace {

namespace fs = std::filesystem;
using qlink::test::ReadFile;
using qlink::test::RunProgram;
using qlink::test::ScratchDir;
using qlink::test::WriteFile;

const std::string kLuvo = LUVO_PROGRAM;
const std::string kModels = QLINK_MODELS_DIR;

// These tests are about what luvo writes and reports and what qorallink reads, not about
// solving: QORAL runs in its scripted form and answers at once, without a solution.
class ScriptedQoral : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("luvo_solve_script");
    const std::string script = dir_->File("answer.txt");
    WriteFile(script, "qorstatus 1\nmodelstatus 14\nnoresults\n");
    setenv("QORAL_SCRIPT", script.c_str(), 1);
  }
  void TearDown() override { unsetenv("QORAL_SCRIPT"); }

 private:
  std::unique_ptr<ScratchDir> dir_;
};
const auto* const kScriptedQoral = ::testing::AddGlobalTestEnvironment(new ScriptedQoral);

// Whether a log line is a problem report of the instance reader.
bool InstanceProblem(const std::string& line) {
  for (const char* prefix : {"*** error in instruction file", "*** error in matrix file",
                             "*** could not open instruction file", "*** could not open matrix file",
                             "*** negative number of "})
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Field k (0-based) of line `line` (1-based) of a file.
std::string Field(const std::string& text, std::size_t line, std::size_t k) {
  const std::vector<std::string> lines = Lines(text);
  if (line == 0 || line > lines.size()) return "";
  std::istringstream in(lines[line - 1]);
  std::string w;
  for (std::size_t i = 0; i <= k; ++i)
    if (!(in >> w)) return "";
  return w;
}

using Case = nltest::ModelCase;

class LuvoSolveModels : public ::testing::TestWithParam<Case> {};

// The run ends with a report whose statuses are those of the solution file, an exit code that
// says whether a solution came back, and a log without a problem message of the instance reader.
TEST_P(LuvoSolveModels, QorallinkReadsTheInstance) {
  const Case& c = GetParam();
  ScratchDir dir("solve_" + c.model + "_" + std::to_string(c.variant));
  const qlink::test::RunResult r = RunProgram(
      kLuvo, {"solve", "--variant", std::to_string(c.variant), "--scratch", dir.path(), kModels + "/" + c.model + ".nl"});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string log = ReadFile(dir.File("qoral.log"));
  for (const std::string& line : Lines(log)) EXPECT_FALSE(InstanceProblem(line)) << line;

  const std::string ctrl = ReadFile(dir.File("lcntr.scr"));
  const int rows = std::stoi(Field(ctrl, 3, 0)), cols = std::stoi(Field(ctrl, 4, 0));
  luvo::SolutionFile sol;
  std::string error;
  ASSERT_TRUE(luvo::ReadSolutionFile(dir.File("lsolu.scr"), c.variant, rows, cols, &sol, &error)) << error;
  const int solve_status = static_cast<int>(sol.header.at(1)), model_status = static_cast<int>(sol.header.at(2));
  EXPECT_NE(r.out.find("**** SOLVER STATUS     " + std::to_string(solve_status) + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("**** MODEL STATUS      " + std::to_string(model_status) + " "), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_code == 0, sol.rows.size() == static_cast<std::size_t>(rows) && rows > 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Shared, LuvoSolveModels, ::testing::ValuesIn(nltest::ModelCases(kModels, {0, 1, 2, 3, 4, 5})),
                         nltest::ModelCaseName);

// ---------------------------------------------------------------------------------------------

const std::string kModel = kModels + "/st_e13.nl";  // 2 variables, 2 constraints, min

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::size_t line, field;  // position in the control file
  std::string expected;
};

class LuvoSolveOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(LuvoSolveOptions, ReachTheControlFile) {
  const OptionCase& c = GetParam();
  ScratchDir dir(std::string("solveopt_") + c.name);
  std::vector<std::string> args = {"solve", "--scratch", dir.path()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(kModel);
  const qlink::test::RunResult r = RunProgram(kLuvo, args);
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.out << r.err;
  EXPECT_EQ(Field(ReadFile(dir.File("lcntr.scr")), c.line, c.field), c.expected);
}

std::vector<OptionCase> OptionCases() {
  return {
      {"model_type_found", {}, 2, 0, "13"},  // MIQCP: integer and quadratic
      {"model_type_given", {"--model-type", "minlp"}, 2, 0, "11"},
      {"variant", {"--variant", "4"}, 13, 0, "4"},
      {"optcr", {"--optcr", "0.25"}, 10, 0, "0.25"},
      {"optca", {"--optca", "3"}, 10, 1, "3"},
      {"reslim", {"--reslim", "60"}, 12, 0, "60"},
      {"iterlim", {"--iterlim", "500"}, 14, 3, "500"},
      {"elimination_on", {}, 15, 1, "1"},
      {"elimination_off", {"--no-elimination"}, 15, 1, "0"},
      {"marginals_not_given", {}, 14, 11, "-1"},
      {"marginals_wanted", {"--marginals", "1"}, 14, 11, "1"},
      {"objective_variable", {}, 15, 0, "3"},
      {"objective_row", {}, 36, 2, "3"},
      {"objective_style", {}, 36, 1, "1"},
      {"objective_condition", {}, 36, 3, "0"},
      {"no_option_file", {}, 13, 1, "0"},
  };
}

std::string OptionName(const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, LuvoSolveOptions, ::testing::ValuesIn(OptionCases()), OptionName);

TEST(LuvoSolve, OptionFileIsNamedWithItsFullPath) {
  ScratchDir dir("solve_optfile");
  WriteFile(dir.File("qoral.opt"), "optcr 0.5\n");
  const qlink::test::RunResult r =
      RunProgram(kLuvo, {"solve", "--scratch", dir.File("s"), "--optfile", "qoral.opt", kModel}, dir.path());
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.out << r.err;
  const std::string ctrl = ReadFile(dir.File("s/lcntr.scr"));
  EXPECT_EQ(Field(ctrl, 13, 1), "1");
  EXPECT_EQ(Lines(ctrl).at(19), fs::canonical(dir.File("qoral.opt")).string());
}

TEST(LuvoSolve, BadCommandLinesGiveUsageAndExitCode2) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"solve"}, {"solve", "--bogus", kModel}, {"solve", "--variant", "6", kModel},
           {"solve", "--reslim", "ten", kModel}, {"solve", "--marginals", "3", kModel}, {"solve", kModel, kModel},
           {"solve", "--scratch"}}) {
    const qlink::test::RunResult r = RunProgram(kLuvo, args);
    EXPECT_EQ(r.exit_code, 2) << args.back();
    EXPECT_NE(r.err.find("usage: luvo solve"), std::string::npos) << r.err;
  }
}

TEST(LuvoSolve, UnreadableModelIsOneMessageAndExitCode1) {
  ScratchDir dir("solve_bad_model");
  WriteFile(dir.File("bad.nl"), "g3 1 1 0\n 1 1\n");
  const qlink::test::RunResult r = RunProgram(kLuvo, {"solve", "--scratch", dir.File("s"), dir.File("bad.nl")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "luvo: " + dir.File("bad.nl") + ": line 2: header line 2 holds 2 counts, needs 3\n");
  EXPECT_FALSE(qlink::test::Exists(dir.File("s/lcntr.scr")));
}

// Without --scratch the files go to a temporary directory that is removed afterwards.
TEST(LuvoSolve, TemporaryScratchDirectoryIsRemoved) {
  ScratchDir dir("solve_tmp");
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", dir.path().c_str(), 1);
  const qlink::test::RunResult r = RunProgram(kLuvo, {"solve", kModel});
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.out << r.err;
  EXPECT_NE(r.out.find("S O L V E"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The dictionary names x, e, the objective variable and row, or the names of .col and .row
// files beside the model.
TEST(LuvoSolve, Dictionary) {
  ScratchDir dir("solve_dict");
  fs::copy_file(kModel, dir.File("m.nl"));
  RunProgram(kLuvo, {"solve", "--scratch", dir.File("a"), dir.File("m.nl")});
  const std::string plain = ReadFile(dir.File("a/ldict.scr"));
  for (const char* line : {"x variable 1\n", "objvar variable 0\n", "e equation 1\n", "objdef equation 0\n"})
    EXPECT_NE(plain.find(line), std::string::npos) << line << plain;

  WriteFile(dir.File("m.col"), "flow['a',2]\nflow['b',2]\n");
  WriteFile(dir.File("m.row"), "cap\nbal[3]\ncost\n");
  RunProgram(kLuvo, {"solve", "--scratch", dir.File("b"), dir.File("m.nl")});
  const std::string named = ReadFile(dir.File("b/ldict.scr"));
  for (const char* line : {"flow variable 2\n", "objvar variable 0\n", "cap equation 0\n", "bal equation 1\n",
                           "cost equation 0\n"})
    EXPECT_NE(named.find(line), std::string::npos) << line << named;
}

// The .sol file beside the model: counts, values when a solution came back, and AMPL's
// solve result code (below 200 exactly when there is a solution).
TEST(LuvoSolve, SolFileBesideTheModel) {
  ScratchDir dir("solve_sol");
  fs::copy_file(kModel, dir.File("m.nl"));
  const qlink::test::RunResult r = RunProgram(kLuvo, {"solve", "--sol", dir.File("m.nl")});
  ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.out << r.err;
  const std::vector<std::string> lines = Lines(ReadFile(dir.File("m.sol")));
  const auto opt = std::find(lines.begin(), lines.end(), "Options");
  ASSERT_NE(opt, lines.end());
  const std::size_t at = static_cast<std::size_t>(opt - lines.begin());
  ASSERT_GE(lines.size(), at + 9);
  EXPECT_EQ(lines[at + 1], "3");
  const bool solved = r.exit_code == 0;
  EXPECT_EQ(lines[at + 5], "2");  // constraints
  EXPECT_EQ(lines[at + 6], solved ? "2" : "0");
  EXPECT_EQ(lines[at + 7], "2");  // variables
  EXPECT_EQ(lines[at + 8], solved ? "2" : "0");
  EXPECT_EQ(lines.size(), at + 10 + (solved ? 4 : 0));
  const std::string last = lines.back();
  ASSERT_EQ(last.rfind("objno 0 ", 0), 0u) << last;
  EXPECT_EQ(std::stoi(last.substr(8)) < 200, solved) << last;
}

}  // namespace

namespace {

// A system directory whose qorallink stands in for the link: it writes a text solution file
// with statuses 1/1, row i at level i + 0.5 with marginal 0.25, column j at level j, and a
// listing line in the status file.
void FakeSystemDirectory(const std::string& dir) {
  const std::string script = dir + "qorallink";
  WriteFile(script,
            "#!/bin/sh\n"
            "ctrl=\"$1\"\n"
            "sol=$(sed -n 22p \"$ctrl\")\n"
            "sta=$(sed -n 21p \"$ctrl\")\n"
            "m=$(sed -n 3p \"$ctrl\" | cut -d' ' -f1)\n"
            "n=$(sed -n 4p \"$ctrl\" | cut -d' ' -f1)\n"
            "{ echo '1 1'; echo '2 1'; echo '0 0'\n"
            "  i=1; while [ $i -le $m ]; do echo \"$i.5 0.25 0 0\"; i=$((i+1)); done\n"
            "  j=1; while [ $j -le $n ]; do echo \"$j 0 0 0\"; j=$((j+1)); done\n"
            "  echo '0 0'; } > \"$sol\"\n"
            "echo '=Cfake link ran' >> \"$sta\"\n");
  fs::permissions(script, fs::perms::owner_all);
}

TEST(LuvoSolveWithSolution, ReportSolFileAndExitCode0) {
  ScratchDir dir("solve_solution");
  FakeSystemDirectory(dir.path());
  fs::copy_file(kModel, dir.File("m.nl"));
  const qlink::test::RunResult r = RunProgram(kLuvo, {"solve", "--sysdir", dir.path(), "--sol", dir.File("m.nl")});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* text : {"fake link ran\n", "**** SOLVER STATUS     1 Normal Completion\n",
                           "**** MODEL STATUS      1 Optimal\n", "**** OBJECTIVE VALUE   3\n"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << r.out;
  // Rows and columns by name with bounds, level and marginal (st_e13: e(1) is a <= -1.25 row).
  const std::vector<std::string> lines = Lines(r.out);
  auto row = [&](const std::string& name) {
    for (const std::string& l : lines)
      if (l.rfind(name + " ", 0) == 0) return l;
    return std::string();
  };
  auto fields = [](const std::string& l) {
    std::vector<std::string> f;
    std::istringstream in(l);
    for (std::string w; in >> w;) f.push_back(w);
    return f;
  };
  EXPECT_EQ(fields(row("e(1)")), (std::vector<std::string>{"e(1)", "-INF", "1.5", "-1.25", "0.25"}));
  EXPECT_EQ(fields(row("objdef")), (std::vector<std::string>{"objdef", "0", "3.5", "0", "0.25"}));
  EXPECT_EQ(fields(row("x(2)")), (std::vector<std::string>{"x(2)", "0", "2", "1", "0"}));
  EXPECT_EQ(fields(row("objvar")), (std::vector<std::string>{"objvar", "-INF", "3", "+INF", "0"}));

  // The .sol file: 2 duals and 2 values, solved.
  const std::vector<std::string> sol = Lines(ReadFile(dir.File("m.sol")));
  const auto opt = std::find(sol.begin(), sol.end(), "Options");
  ASSERT_NE(opt, sol.end());
  EXPECT_EQ(std::vector<std::string>(opt + 5, sol.end()),
            (std::vector<std::string>{"2", "2", "2", "2", "0.25", "0.25", "1", "2", "objno 0 0"}));
}

// Rows and columns beyond the first 20 are left out unless --full asks for all of them.
TEST(LuvoSolveWithSolution, BigModelsAreTruncatedUnlessFull) {
  ScratchDir dir("solve_full");
  FakeSystemDirectory(dir.path());
  const std::string model = kModels + "/autocorr_bern20-05.nl";  // 21 variables: 22 columns
  const qlink::test::RunResult cut = RunProgram(kLuvo, {"solve", "--sysdir", dir.path(), model});
  EXPECT_NE(cut.out.find("... 1 columns more (--full shows all)"), std::string::npos) << cut.out;
  EXPECT_EQ(cut.out.find("\nx(21) "), std::string::npos) << cut.out;
  EXPECT_NE(cut.out.find("\nobjvar "), std::string::npos) << cut.out;
  const qlink::test::RunResult full = RunProgram(kLuvo, {"solve", "--sysdir", dir.path(), "--full", model});
  EXPECT_EQ(full.out.find("columns more"), std::string::npos) << full.out;
  EXPECT_NE(full.out.find("\nx(21) "), std::string::npos) << full.out;
}

}  // namespace
