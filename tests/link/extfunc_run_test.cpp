// Whole runs of the built qorallink on models that call functions of external function
// libraries, with the External Function File named by the control file.
#include <gtest/gtest.h>

#include "outside/luvo/ctrlwriter.h"
#include "outside/luvo/extfuncwriter.h"
#include "outside/luvo/instwriter.h"
#include "outside/luvo/solreader.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

using test::ReadFile;
using test::RunProgram;

std::string Qorallink() { return test::SysDir() + "qorallink"; }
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

}  // namespace
}  // namespace qlink
