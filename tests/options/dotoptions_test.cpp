// Dot options from a real option file, mapped through a real dictionary onto a small instance:
// their messages to the character and their effects on bounds, priorities and equation classes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "options/dotoptions.h"
#include "options/lvooptions.h"
#include "outside/luvo/dctwriter.h"
#include "outside/luvo/optwriter.h"
#include "tests/solverfiles/model_builder.h"
#include "tests/testutil/runenv.h"

namespace qlink::test {
namespace {

// Columns: x(a), x(b), x(c), y, z(a,p), z(a,q), z(b,p), z(b,q). Rows: e(a), e(b), e(c), f.
TModel DotModel() {
  // Instance columns and rows are numbered from 1, so m.cols[0] becomes instance column 1, x(a).
  // x(b) starts with lower bound 10, and y is free.
  TModel m;
  m.cols = {{0, 0, 10}, {0, 10, 20}, {0, 0, 10}, {0, kMinusInf, kPlusInf}, {0}, {0}, {0}, {0}};
  m.rows = {{0, 0}, {1, 0}, {2, 0}, {0, 0}};
  m.entries = {{1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}};
  return m;
}

// Columns and rows are added in DotModel's order, with i outer and j inner for z, so dictionary
// column k names instance column k. The second argument matches how many labels each symbol takes
// in the cases below.
bool WriteDictionary(const std::string& path, std::string* error) {
  luvo::DictionaryWriter d;
  const int x = d.AddVariable("x", 1), y = d.AddVariable("y", 0), z = d.AddVariable("z", 2);
  const int e = d.AddEquation("e", 1), f = d.AddEquation("f", 0);
  for (const char* i : {"a", "b", "c"}) d.AddColumn(x, {i});
  d.AddColumn(y, {});
  for (const char* i : {"a", "b"})
    for (const char* j : {"p", "q"}) d.AddColumn(z, {i, j});
  for (const char* i : {"a", "b", "c"}) d.AddRow(e, {i});
  d.AddRow(f, {});
  return d.Write(path, error);
}

// col is the 1-based instance column; lo, up and prio are the values it must hold after
// ApplyDotOptions.
struct ColState {
  int col;
  double lo, up, prio;
};

// One table row: the option lines to write, the log lines and effects expected, and an optional
// arrange step that runs before the options are filled.
struct DotCase {
  std::string name;
  std::function<void(luvo::OptionFileWriter&)> options;
  std::vector<std::string> messages;  // between "--- Processing" and "--- Modified"
  std::vector<ColState> cols;         // columns checked after the step
  std::vector<int> classes;           // EquClass of rows 1..4 (empty: all 0)
  int modified;
  std::function<void()> arrange;      // run state beyond the defaults
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const DotCase& c) { return os << c.name; }

class DotOptionsTest : public ::testing::TestWithParam<DotCase> {};

// The lines of the log written after `from` characters.
std::vector<std::string> LinesFrom(const std::string& log, std::size_t from) {
  // Splits the log after offset `from` at each newline and drops the newlines, so lines compare as
  // plain text.
  std::vector<std::string> lines;
  std::size_t p = from;
  while (p < log.size()) {
    const std::size_t e = log.find('\n', p);
    lines.push_back(log.substr(p, e - p));
    p = e + 1;
  }
  return lines;
}

// Fills the run's option object with `w` as the option file.
void FillOptions(const RunEnv& env, const luvo::OptionFileWriter& w) {
  // Its ASSERTs end only this helper, not the calling test. The options are filled with marginals
  // 1 and then installed as the run's options, which ApplyDotOptions reads.
  ControlFile& c = qlink::Run().ctrl;
  std::string error;
  ASSERT_TRUE(w.Write(env.File("qoral.opt"), &error)) << error;
  c.NameSysDir = std::string(QLINK_SYSDIR) + "/";
  c.OptFile = 1;
  c.NameOptFile = env.File("qoral.opt");
  auto opts = CreateLvoOptions();
  ASSERT_EQ(FillLvoOptions(*opts, 1), 0);
  SetRunOptions(std::move(opts));
}

// The order matters: the dictionary name and any arranged state must be in place before the
// options are filled and applied.
TEST_P(DotOptionsTest, MessagesAndEffects) {
  const DotCase& dc = GetParam();
  RunEnv env("dotoptions-" + dc.name);
  Install(DotModel());
  std::string error;
  ASSERT_TRUE(WriteDictionary(env.File("dict.dct"), &error)) << error;
  qlink::Run().ctrl.NameDictFile = env.File("dict.dct");
  if (dc.arrange) dc.arrange();
  luvo::OptionFileWriter w;
  dc.options(w);
  FillOptions(env, w);
  // Only log text written from here on is compared, so the option file echo is left out.
  const std::size_t before = env.Log().size();
  // Copies of the starting bounds, passed as the instance's bounds to compare against.
  const std::vector<double> lower = Instance().col_lower, upper = Instance().col_upper;

  ApplyDotOptions(lower, upper);
  // Releases the run options so later tests start without them.
  SetRunOptions(nullptr);

  // The count in the first line is the number of lines in the written option text, one per SetDot.
  std::vector<std::string> expected = {"--- Processing " + std::to_string(std::count(w.Text().begin(), w.Text().end(), '\n')) +
                                       " DOT options"};
  expected.insert(expected.end(), dc.messages.begin(), dc.messages.end());
  expected.push_back("--- Modified " + std::to_string(dc.modified) + " variable bounds.");
  EXPECT_EQ(LinesFrom(env.Log(), before), expected);
  // The count in the log line and the setup's counter must agree.
  EXPECT_EQ(qlink::Setup().NumBoundsChanged, dc.modified);
  const ModelInstance& mi = Instance();
  for (const ColState& s : dc.cols) {
    EXPECT_EQ(mi.col_lower[static_cast<std::size_t>(s.col)], s.lo) << "column " << s.col;
    EXPECT_EQ(mi.col_upper[static_cast<std::size_t>(s.col)], s.up) << "column " << s.col;
    EXPECT_EQ(mi.col_priority[static_cast<std::size_t>(s.col)], s.prio) << "column " << s.col;
  }
  // EquClass is 1-based with an unused slot 0. For example {2, 3, 1, 3} is compared as {0, 2, 3,
  // 1, 3}.
  std::vector<int> classes(dc.classes);
  if (classes.empty()) classes.assign(4, 0);
  classes.insert(classes.begin(), 0);
  EXPECT_EQ(qlink::Setup().EquClass, std::vector<std::int32_t>(classes.begin(), classes.end()));
}

using W = luvo::OptionFileWriter;

// Each case's name becomes its test name through the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    Table, DotOptionsTest,
    ::testing::Values(
        // x(a) has lower bound 0 and is tightened; x(b) has 10 and keeps it.
        DotCase{"lower_bound_only_tightens",
                [](W& w) { w.SetDot("x", "lo", {"a"}, 5).SetDot("x", "lo", {"b"}, 5); },
                {},
                {{1, 5, 10, 1}, {2, 10, 20, 1}},
                {},
                1, nullptr},
        // Both compared with the instance's bound: the second, looser one wins.
        DotCase{"two_on_one_variable_last_wins",
                [](W& w) { w.SetDot("y", "lo", {}, 5).SetDot("y", "lo", {}, 3); },
                {},
                {{4, 3, kPlusInf, 1}},
                {},
                1, nullptr},
        DotCase{"upper_bound_wildcard_and_both_bounds_count",
                [](W& w) { w.SetDot("x", "up", {"*"}, 4).SetDot("x", "lo", {"a"}, 1); },
                {},
                {{1, 1, 4, 1}, {2, 10, 4, 1}, {3, 0, 4, 1}},
                {},
                4, nullptr},
        // Priorities are converted afterwards: 4 becomes 0.25.
        DotCase{"priority", [](W& w) { w.SetDot("x", "prior", {"c"}, 4); }, {}, {{3, 0, 10, 0.25}, {1, 0, 10, 1}}, {}, 0, nullptr},
        DotCase{"equation_classes",
                [](W& w) {
                  // "equations" reaches every row. The expected classes 2, 3, 1, 3 show that f's 7
                  // is not kept and e(c)'s 0.5 ends as 1.
                  w.SetDot("equations", "EquClass", {}, 3).SetDot("e", "EquClass", {"a"}, 2).SetDot("f", "EquClass", {}, 7)
                      .SetDot("e", "EquClass", {"c"}, 0.5);
                },
                {},
                {},
                {2, 3, 1, 3},
                0,
                nullptr},
        DotCase{"words_for_all_variables_and_equations",
                [](W& w) {
                  // variables.lo 1 raises x(a), x(c), y and the four z columns, 7 bounds in all;
                  // x(b) keeps 10. The indexed Variables.up is rejected, so the upper bounds stay.
                  w.SetDot("variables", "lo", {}, 1).SetDot("variable", "EquClass", {}, 1).SetDot("Variables", "up", {"a"}, 3)
                      .SetDot("equation", "lo", {}, 1);
                },
                {"*** variable.EquClass not allowed on variables", "*** Variables.Up cannot be indexed",
                 "*** equation.Lo not allowed on equations"},
                {{1, 1, 10, 1}, {2, 10, 20, 1}, {4, 1, kPlusInf, 1}, {8, 1, kPlusInf, 1}},
                {},
                7, nullptr},
        DotCase{"symbols_of_the_wrong_kind_and_unknown",
                [](W& w) { w.SetDot("w", "lo", {}, 1).SetDot("e", "lo", {"a"}, 1).SetDot("x", "EquClass", {}, 1); },
                {"*** w.Lo unknown var/equ", "*** e.Lo not allowed on equations", "*** x.EquClass not allowed on variables"},
                {},
                {},
                0, nullptr},
        DotCase{"too_many_and_too_few_indices",
                [](W& w) { w.SetDot("x", "lo", {"a", "p"}, 2).SetDot("z", "lo", {"b"}, 2); },
                {"***  x.Lo too many indices on. Skipping additional indices.",
                 "***  z.Lo too few indices on.  Adding \"*\"  for missing indices."},
                {{1, 2, 10, 1}, {5, 0, kPlusInf, 1}, {7, 2, kPlusInf, 1}, {8, 2, kPlusInf, 1}},
                {},
                3, nullptr},
        DotCase{"unknown_label_becomes_a_wildcard",
                [](W& w) { w.SetDot("z", "up", {"zz", "q"}, 7); },
                {"*** z.Up unknown element \"zz\" in position 1. Using \"*\""},
                {{5, 0, kPlusInf, 1}, {6, 0, 7, 1}, {8, 0, 7, 1}},
                {},
                2, nullptr},
        // The eliminated objective variable stays free with priority 1.
        DotCase{"objective_variable_freed_under_elimination",
                [](W& w) { w.SetDot("y", "lo", {}, 5).SetDot("y", "up", {}, 6).SetDot("y", "prior", {}, 3); },
                {},
                {{4, kMinusInf, kPlusInf, 1}},
                {},
                0,
                [] {
                  // Column 4 is y, so y is the objective variable under reformulation.
                  qlink::Setup().Reform = 1;
                  qlink::Run().ctrl.ObjVar = 4;
                }},
        DotCase{"scale_factors_divide_bounds",
                [](W& w) { w.SetDot("x", "lo", {"a"}, 6); },
                {},
                {{1, 3, 10, 1}},
                {},
                1,
                [] {
                  // Nine entries cover slot 0 and the eight columns. Scale 2 on x(a) turns the
                  // option's 6 into a bound of 3.
                  qlink::Run().ctrl.ScaleOpt = 1;
                  Instance().col_scale.assign(9, 1.0);
                  Instance().col_scale[1] = 2;
                }},
        DotCase{"scales_the_files_cannot_hold",
                [](W& w) { w.SetDot("x", "lo", {"a"}, 1).SetDot("x", "prior", {"a"}, 2); },
                {"*** Potential scaling problem for x.Lo", "*** Algfiletype dose not support row and column scales"},
                {{1, 1, 10, 0.5}},
                {},
                1,
                [] { Instance().scales_unsupported = true; }},
        // Minus infinity never loosens a lower bound.
        DotCase{"infinite_values_never_loosen",
                [](W& w) { w.SetDot("x", "lo", {"a"}, kMinusInf).SetDot("x", "up", {"a"}, kPlusInf); },
                {},
                {{1, 0, 10, 1}},
                {},
                0, nullptr}),
    [](const ::testing::TestParamInfo<DotCase>& param_info) { return param_info.param.name; });

// first_lines holds prefixes, because the missing-file message contains a path that the table
// cannot spell out.
struct DictCase {
  std::string name;
  std::function<std::string(const RunEnv&)> dict_file;
  std::vector<std::string> first_lines;  // the beginning of the log (a prefix of the last one)
};

std::ostream& operator<<(std::ostream& os, const DictCase& c) { return os << c.name; }

class DictionaryFailureTest : public ::testing::TestWithParam<DictCase> {};

// A failed dictionary load skips every dot option, but the column priorities are still converted.
TEST_P(DictionaryFailureTest, SkipsTheDotOptionsButConvertsPriorities) {
  const DictCase& dc = GetParam();
  RunEnv env("dotoptions-" + dc.name);
  TModel m = DotModel();
  // Expected conversions: 4 becomes 0.25, 1e299 becomes 0, -1 becomes 1, and y's unset priority
  // ends as 1.
  m.cols[0].prio = 4;
  m.cols[1].prio = 1e299;
  m.cols[2].prio = -1;
  Install(m);
  qlink::Run().ctrl.NameDictFile = dc.dict_file(env);
  luvo::OptionFileWriter w;
  w.SetDot("x", "lo", {"a"}, 5);
  FillOptions(env, w);
  const std::size_t before = env.Log().size();
  const std::vector<double> lower = Instance().col_lower, upper = Instance().col_upper;
  ApplyDotOptions(lower, upper);
  SetRunOptions(nullptr);
  const std::vector<std::string> lines = LinesFrom(env.Log(), before);
  ASSERT_EQ(lines.size(), dc.first_lines.size());
  // rfind(prefix, 0) == 0 is a starts-with check.
  for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k].rfind(dc.first_lines[k], 0), 0u) << lines[k];
  const ModelInstance& mi = Instance();
  // x.lo a 5 was skipped, so x(a) keeps lower bound 0.
  EXPECT_EQ(mi.col_lower[1], 0);
  EXPECT_EQ(mi.col_priority[1], 0.25);
  EXPECT_EQ(mi.col_priority[2], 0);
  EXPECT_EQ(mi.col_priority[3], 1);
  EXPECT_EQ(mi.col_priority[4], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DictionaryFailureTest,
    ::testing::Values(DictCase{"empty_name", [](const RunEnv&) { return std::string(); },
                               {"*** Could not load dictionary from empty dictfile name.",
                                "*** Skipping all .(lo,up,prior) options."}},
                      DictCase{"missing_file", [](const RunEnv& env) { return env.File("none.dct"); },
                               {"*** Could not open dictfile ", "*** "}}),
    [](const ::testing::TestParamInfo<DictCase>& param_info) { return param_info.param.name; });

// Checks the exact text of the first line, which names the file. The second line's content is not
// fixed, only that it is longer than "*** ".
TEST(DotOptionsMissingFile, MessageNamesTheFileAndSkipsAll) {
  RunEnv env("dotoptions-missing-text");
  Install(DotModel());
  qlink::Run().ctrl.NameDictFile = env.File("none.dct");
  luvo::OptionFileWriter w;
  w.SetDot("x", "lo", {"a"}, 5);
  FillOptions(env, w);
  const std::size_t before = env.Log().size();
  // Unlike the tests above, the instance's own bound vectors are passed directly rather than
  // copies.
  ApplyDotOptions(Instance().col_lower, Instance().col_upper);
  SetRunOptions(nullptr);
  const std::vector<std::string> lines = LinesFrom(env.Log(), before);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "*** Could not open dictfile " + env.File("none.dct") + " Skipping all .(lo,up,prior) options.");
  EXPECT_GT(lines[1].size(), 4u);
}

}  // namespace
}  // namespace qlink::test
