// Whole runs of the built qorallink on models that call functions of external function
// libraries, with the External Function File named by the control file.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "outside/luvo/ctrlwriter.h"
#include "outside/luvo/extfuncwriter.h"
#include "outside/luvo/instwriter.h"
#include "outside/luvo/solreader.h"
#include "tests/link/prepared_run.h"
#include "tests/solverfiles/lines.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

using test::ReadFile;
using test::RunProgram;

std::string LibPath(const std::string& base) { return std::string(QLINK_EXTFUNC_DIR) + "lib" + base + "64.so"; }

luvo::ExtLibrary Library(const std::string& name, const std::string& base, bool fatal) {
  luvo::ExtLibrary lib;
  std::string error;
  EXPECT_TRUE(luvo::ParseLibraryDeclaration(name + "=" + LibPath(base) + ":softplus/1,rosen/2,trilin/3", &lib, &error))
      << error;
  lib.fatal = fatal;
  return lib;
}

// x + y >= 1.5 with trilin(x, x, y) of the second library added to row 1.
luvo::ModelSpec Model() {
  luvo::ModelSpec m;
  m.rows.resize(1);
  m.rows[0].type = 1;
  m.rows[0].rhs = 1.5;
  m.cols.resize(2);
  m.cols[0].upper = 10;
  m.cols[0].entries = {{1, 1.0, false}};
  m.cols[1].upper = 10;
  m.cols[1].entries = {{1, 1.0, false}};
  luvo::CallExternalFunction(&m, 1, luvo::ExtFunctionNumber(2, 3), {1, 1, 2});
  return m;
}

struct RunCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> libraries;  // variant of the sample, fatal flag
  bool damaged;
  int exit_code;
  // Standard output; %L1 stands for the first library's path, %F for the file, %C for the control file.
  std::vector<std::string> lines;
};

class ExtFuncRun : public ::testing::TestWithParam<RunCase> {};

std::string Expand(std::string s, const std::string& lib, const std::string& file, const std::string& ctrl) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"%L1", lib}, {"%F", file}, {"%C", ctrl}}) {
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
      s.replace(at, key.size(), value);
  }
  return s;
}

TEST_P(ExtFuncRun, LoadsTheLibrariesWhileReadingTheControlFile) {
  const RunCase& c = GetParam();
  test::ScratchDir dir(std::string("extrun") + c.name);
  luvo::ControlSpec spec = luvo::DefaultControl(dir.path(), test::SysDir());
  spec.log_option = 2;
  const luvo::ModelSpec model = Model();
  luvo::DescribeModel(model, &spec);
  luvo::ExtFunctionFile file;
  for (std::size_t k = 0; k < c.libraries.size(); ++k)
    file.libraries.push_back(Library("lib" + std::to_string(k + 1), c.libraries[k].first, c.libraries[k].second));
  std::string error;
  ASSERT_TRUE(luvo::WriteExternalFunctionFile(spec.ext_func_file, file, spec.luvo_version, &error)) << error;
  if (c.damaged) test::WriteFile(spec.ext_func_file, ReadFile(spec.ext_func_file).substr(0, 3));
  const std::string ctrl = dir.File("ctrl.scr");
  ASSERT_TRUE(luvo::WriteControlFile(ctrl, spec, &error)) << error;
  ASSERT_TRUE(luvo::WritePlaceholderStatusFile(spec.status_file, &error)) << error;
  ASSERT_TRUE(luvo::WriteInstance(spec, model, &error)) << error;

  const auto r = RunProgram(Qorallink(), {ctrl});
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  std::string expected;
  for (const std::string& line : c.lines)
    expected += Expand(line, LibPath(c.libraries[0].first), spec.ext_func_file, ctrl) + "\n";
  EXPECT_EQ(r.out, expected);
  // A run that went on has read the model and written its solution file.
  luvo::SolutionFile sol;
  const bool solution = luvo::ReadSolutionFile(spec.solution_file, spec.alg_file_type, 1, 2, &sol, &error);
  EXPECT_EQ(solution, c.exit_code == 0) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExtFuncRun,
    ::testing::Values(
        RunCase{"Loaded", {{"extsample", true}, {"extsample", true}}, false, 0, {}},
        RunCase{"WarningGoesOn",
                {{"extnolibinit", false}, {"extsample", true}},
                false,
                0,
                {"*** Warning: Entry not found: LibInit in %L1"}},
        RunCase{"FatalStops",
                {{"extnolibinit", true}, {"extsample", true}},
                false,
                1,
                {"*** Entry not found: LibInit in %L1", "*** LUVO/QORAL could not load controlfile \"%C\"",
                 "*** Msg=Could not read External Function File '%F': Entry not found: LibInit in %L1"}},
        RunCase{"DamagedFile",
                {{"extsample", true}},
                true,
                1,
                {"*** Could not read External Function File '%F': 201",
                 "*** LUVO/QORAL could not load controlfile \"%C\"",
                 "*** Msg=Could not read External Function File '%F': 201"}}),
    [](const ::testing::TestParamInfo<RunCase>& p) { return p.param.name; });

// The stand-in program declares a library, calls one of its functions in its example model and
// names the External Function File in the control file.
TEST(ExtFuncRunStandIn, LuvoProgramDeclaresLibrariesAndCalls) {
  test::ScratchDir dir("extrunluvo");
  const auto w = RunProgram(QLINK_LUVO, {"control", "--log-option", "2", "--extlib",
                                         "smp=" + LibPath("extsample") + ":softplus/1,rosen/2", "--extcall",
                                         std::to_string(luvo::ExtFunctionNumber(1, 2)) + "/2", dir.File("c.scr")});
  ASSERT_EQ(w.exit_code, 0) << w.err;
  EXPECT_TRUE(test::Exists(dir.File("lextfunc.scr")));
  // Row 1 holds the call of function 1 * 65536 + 2 with two arguments.
  EXPECT_NE(ReadFile(dir.File("linstr.scr")).find("\n21 65538\n3 1\n"), std::string::npos)
      << ReadFile(dir.File("linstr.scr"));
  const auto r = RunProgram(Qorallink(), {dir.File("c.scr")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");

  const auto bad = RunProgram(QLINK_LUVO, {"control", "--extlib", "smp=libx:softplus", dir.File("d.scr")});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err, "luvo: function declaration FUNC/ARGS[/LEVEL] expected: softplus\n");
}


// A whole solve of a model that calls library functions, with the scripted QORAL found in the
// system directory:
//   e1: trilin(x1, x1, x2) + x3 >= 1.5
//   e2: rosen(x1, x2) - x4 = 0        (x4 the objective variable, minimised)
//   e3: sqrtexp(x5, x2) <= 100        (sqrtexp has derivative level 1; x5 < 0 is a domain error)
// The problem file names the calls, and the solution check evaluates them at QORAL's point.
struct ExtSolveCase {
  const char* label;
  std::string point;  // values of x1 ... x5, QORAL's variables in problem-file order
  double objective;
  std::vector<double> row_levels;     // expected, worked out by hand from the functions' formulas
  std::vector<std::string> messages;  // lines in the log and the listing, in this order
};

class ExtFuncSolve : public ::testing::TestWithParam<ExtSolveCase> {};

TEST_P(ExtFuncSolve, ProblemFileNamesTheCallsAndTheCheckEvaluatesThem) {
  const ExtSolveCase& c = GetParam();
  PreparedRun run(std::string("extsolve") + c.label);
  luvo::ModelSpec& m = run.model;
  m.rows.resize(3);
  m.rows[0].type = 1;  // >=
  m.rows[0].rhs = 1.5;
  m.rows[1].type = 0;  // =
  m.rows[2].type = 2;  // <=
  m.rows[2].rhs = 100;
  m.cols.resize(5);
  for (luvo::ColSpec& col : m.cols) col.upper = 10;
  m.cols[2].entries = {{1, 1.0, false}};
  m.cols[3].lower = luvo::kMinusInf;
  m.cols[3].upper = luvo::kPlusInf;
  m.cols[3].entries = {{2, -1.0, false}};
  m.cols[4].lower = -10;
  luvo::CallExternalFunction(&m, 1, luvo::ExtFunctionNumber(1, 3), {1, 1, 2});
  luvo::CallExternalFunction(&m, 2, luvo::ExtFunctionNumber(1, 2), {1, 2});
  luvo::CallExternalFunction(&m, 3, luvo::ExtFunctionNumber(1, 4), {5, 2});
  run.spec.obj_var = 4;
  run.spec.obj_row = 2;
  run.spec.model_type = 4;  // NLP

  luvo::ExtLibrary lib;
  std::string error;
  ASSERT_TRUE(luvo::ParseLibraryDeclaration(
      "smp=" + LibPath("extsample") + ":softplus/1,rosen/2,trilin/3,sqrtexp/2/1", &lib, &error))
      << error;
  luvo::ExtFunctionFile file;
  file.libraries.push_back(lib);
  ASSERT_TRUE(luvo::WriteExternalFunctionFile(run.spec.ext_func_file, file, run.spec.luvo_version, &error)) << error;
  char objective[32];
  const auto written = std::to_chars(objective, objective + sizeof objective, c.objective);
  test::WriteFile(run.dir.File("script.txt"), "qorstatus 1\nmodelstatus 4\nsolution " +
                                                  std::string(objective, written.ptr) + " " + c.point + "\n");

  // The scripted stand-in first on the search path; the environment is put back afterwards.
  const char* path = std::getenv("PATH");
  const std::string saved_path = path != nullptr ? path : "";
  ::setenv("PATH", (test::SysDir() + ":" + saved_path).c_str(), 1);
  ::setenv("QORAL_SCRIPT", run.dir.File("script.txt").c_str(), 1);
  const auto r = run.Start();
  ::unsetenv("QORAL_SCRIPT");
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // No call of a library function passes for an intrinsic function QORAL cannot handle.
  const std::string problem = ReadFile(run.dir.File("myqoral.scr"));
  EXPECT_EQ(problem.find("Cannot handle"), std::string::npos) << problem;
  for (const char* call : {"e1: trilin(x1,x1,x2) + x3 >= 1.5;", "e2: rosen(x1,x2) - x4 == 0;",
                           "e3: sqrtexp(x5,x2) <= 100;"})
    EXPECT_NE(problem.find(call), std::string::npos) << call << "\n" << problem;

  const luvo::SolutionFile sol = run.Solution();
  EXPECT_EQ(sol.header.at(1), 1);  // normal completion
  ASSERT_EQ(sol.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(sol.rows[i].level, c.row_levels[i], 1e-12 * std::max(1.0, std::fabs(c.row_levels[i]))) << "row " << i + 1;
  ASSERT_EQ(sol.cols.size(), 5u);
  EXPECT_EQ(sol.cols[3].level, c.objective);
  const auto log = test::Lines(ReadFile(run.spec.log_file));
  EXPECT_TRUE(test::HasLinesInOrder(log, c.messages)) << ReadFile(run.spec.log_file);
  if (c.messages.empty()) {
    for (const std::string& line : log) EXPECT_EQ(line.find("*** Error"), std::string::npos) << line;
  }
}

// At (x1, x2, x3, x4, x5) = (0.5, 2, 1, 306.5, 4):
//   trilin(0.5, 0.5, 2) = 0.5 * 0.5 * 2 + 0.25 * 2 = 1, so e1 = 1 + 1 = 2;
//   rosen(0.5, 2) = 0.25 + 100 * 1.75^2 = 306.5, so e2 = 306.5 - x4 = 0 with x4 = 306.5;
//   sqrtexp(4, 2) = 2 e^2.
// With x5 = -1 the call of sqrtexp fails: the library's message and the row's name reach the log,
// and the other rows keep their levels.
INSTANTIATE_TEST_SUITE_P(
    Calls, ExtFuncSolve,
    ::testing::Values(ExtSolveCase{"Evaluated", "0.5 2 1 306.5 4", 306.5, {2, 0, 2 * std::exp(2.0)}, {}},
                      ExtSolveCase{"DomainErrorNamesTheRow",
                                   "0.5 2 1 306.5 -1",
                                   306.5,
                                   {2, 0, 0},
                                   {"*** Evaluation error: sqrtexp: FUNC DOMAIN: x < 0",
                                    "*** Error evaluating equation e(3) in solution reported by QORAL, see previous "
                                    "line(s) for details."}}),
    [](const ::testing::TestParamInfo<ExtSolveCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace qlink
