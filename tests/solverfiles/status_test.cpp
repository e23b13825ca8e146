// The status tables of the result reader: every qorstatus and modelstatus row, the gap report,
// the final status and its qualifications, the faults of missing files, read directly from
// hand-written time, summary and results files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "tests/solverfiles/results_fixture.h"

namespace qlink::test {
namespace {

// Selects what the test puts at the results path. The two block kinds write a solution block with
// or without duals, and kNone writes the no-feasible-solution line. kEmpty writes an empty file,
// kAbsent writes nothing, and kDirectory creates a directory there. The last three drive the open
// and parse failures of the reader.
enum class Body { kBlock, kBlockNoDuals, kNone, kEmpty, kAbsent, kDirectory };

// One table row. solve and model are the SolveStat and ModelStat expected after ReadResults. The
// other fields set up the run state and decide which files exist before the read.
struct StatusCase {
  const char* name;
  // An empty string writes only the bare name "problemname", with no counts or codes, so neither
  // status code can be extracted (see OnlyName and NoTimeFile).
  std::string time;  // fields after the problem name and the four counts
  int solve, model;
  // Each line passes through Expand before it is compared, so <sum>, <res> and <tim> stand for the
  // fixture's actual file paths.
  std::vector<std::string> log;     // lines expected in the log, in this order
  std::vector<std::string> absent;  // lines that must not be in the log
  Body body = Body::kBlock;
  // Rows switch this to 11 (MINLP), where an open gap gives model status 8 instead of 2 with duals
  // or 7 without. Rows also use 8, which gives 16 in Cns, and 1 and 3, where a gap of 0.5 is still
  // reported as 0.
  int model_type = 4;  // NLP
  bool summary = true;
  bool time_file = true;
  // Copied into Setup().NumBoundsChanged. With 1, a closed gap still prints the option-bounds
  // warning and gives model status 2 for NLP or 8 for MINLP instead of 1.
  int bounds_changed = 0;
  // Set to 1 only by Maximize. There the best possible 1.5 lies above the solution 1, giving
  // absolute gap 0.5 and relative gap 0.5/1.5 = 0.333333333333333.
  int obj_sense = 0;
  // With 2, a block without duals drops the solve status from 1 to 4 (MarginalMode2NoDuals), while
  // a block with duals keeps 1.
  int marginal_mode = -1;
  // Also written as the third variable's level (see x3 in the test body), so the reported solution
  // follows it. In RelativeGapOne, obj "0" against bound 5 gives gap 5 and relative gap 1.
  std::string obj = "1";  // objective of the block
};

// Expected in every row whose qorstatus is 5, whatever the model status.
const std::string kNum = "--- Numerical difficulties in final local search";
// Follows the development-exit and syntax-error messages. The address comes from
// kQoralSupportAddress, so the row stays independent of its text.
const std::string kSupport = std::string("*** report to ") + std::string(kQoralSupportAddress);

// Builds the four gap-report lines in printed order. The default node text matches nodeopt 3 in
// the time lines. Other nodeopt values need other text: -2 needs "initial point is best found", -1
// "best solution found during preprocessing", and an unreadable code "bad nodeopt code".
std::vector<std::string> Gap(const std::string& sol, const std::string& best, const std::string& abs,
                             const std::string& rel, const std::string& node = "found at node 3") {
  return {"Solution      = " + sol + "  " + node, "Best possible = " + best,
          "Absolute gap  = " + abs + "  optca = 0", "Relative gap  = " + rel + "  optcr = 0.0001"};
}

// Takes a by value so the caller's list is extended on a copy. It puts warning lines in front of a
// gap report, as in Model5Qor4Interrupt.
std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Cases name only the fields they need; the others keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// Time file fields: lower upper qorstatus modelstatus missingbnd itera nodeopt nodememmax times.
const StatusCase kCases[] = {
    {"Qor1Optimal", "1 1 1 1 0 10 3 0 0.5 0.7", 1, 1, Gap("1", "1", "0", "0")},
    {"Qor2IterationLimit", "1 1 2 1 0 10 3 0 0.5 0.7", 4, 1, {}},
    {"Qor3ResourceLimit", "1 1 3 1 0 10 3 0 0.5 0.7", 2, 1, {}},
    {"Qor4TimeLimit", "1 1 4 1 0 10 3 0 0.5 0.7", 3, 1, {}},
    {"Qor5NlpGapClosed", "1 1 5 1 0 10 3 0 0.5 0.7", 1, 1, {kNum}},
    {"Qor5MinlpGapClosed", "1 1 5 1 0 10 3 0 0.5 0.7", 1, 1, {kNum}, {}, Body::kBlock, 11},
    {"Qor5MinlpGapOpen", "0.5 1 5 1 0 10 3 0 0.5 0.7", 1, 8, {kNum}, {}, Body::kBlock, 11},
    {"Qor5NlpGapOpenDuals", "0.5 1 5 1 0 10 3 0 0.5 0.7", 1, 2, {kNum}},
    {"Qor5NlpGapOpenNoDuals", "0.5 1 5 1 0 10 3 0 0.5 0.7", 1, 7, {kNum}, {}, Body::kBlockNoDuals},
    {"Qor6Interrupted", "1 1 6 1 0 10 3 0 0.5 0.7", 8, 1, {}},
    {"Qor7InternalError", "1 1 7 1 0 10 3 0 0.5 0.7", 10, 1, {}},
    {"Qor8DevelopmentExit", "1 1 8 1 0 10 3 0 0.5 0.7", 10, 1, {"*** QORAL development exit qorstatus=8", kSupport}},
    {"Qor9Terminated", "1 1 9 1 0 10 3 0 0.5 0.7", 4, 1,
     {"*** terminated by QORAL qorstatus=9", "*** inspect listing file carefully"}},
    {"Qor10SyntaxErrors", "inf inf 10 5 0 0 -3 0 0.5 0.7", 10, 14,
     {"*** QORAL syntax errors qorstatus=10", kSupport, "*** no solution found qorstatus=10"}, {}, Body::kNone},
    {"Qor12", "1 1 12 1 0 10 3 0 0.5 0.7", 1, 1, {}},
    {"QorUnknownCode", "1 1 99 1 0 10 3 0 0.5 0.7", 10, 1, {"*** unknown qorstatus code= 99 on <sum> file"}},
    // Not readable: the solution is reported, but not as a proven optimum.
    {"QorUnreadable", "1 1 x 1 0 10 3 0 0.5 0.7", 10, 2, {"*** could not extract Qoral Status code"}},
    {"Model2Infeasible", "inf inf 1 2 0 0 -3 0 0.5 0.7", 1, 19, {}, {"*** no solution found"}, Body::kNone},
    {"Model3Unbounded", "-1e+40 -1e+40 1 3 0 10 3 0 0.5 0.7", 1, 3, {"", "Problem found to be unbounded.", ""},
     {"Best possible = -1E40"}},
    {"Model4GapClosed", "1 1 1 4 0 10 3 0 0.5 0.7", 1, 1, {}},
    {"Model4MinlpGapOpen", "0.5 1 1 4 0 10 3 0 0.5 0.7", 1, 8, {}, {}, Body::kBlock, 11},
    {"Model4NlpGapOpenDuals", "0.5 1 1 4 0 10 3 0 0.5 0.7", 1, 2, {}},
    {"Model4NlpGapOpenNoDuals", "0.5 1 1 4 0 10 3 0 0.5 0.7", 1, 7, {}, {}, Body::kBlockNoDuals},
    // The gap of an interrupted search says nothing: the model status stays 7 even when it is 0.
    {"Model5Qor4Interrupt", "1 1 4 5 0 10 3 0 0.5 0.7", 8, 7,
     Cat({"*** Time or user interrupt, gap calculations", "*** are invalid because of an incomplete solution."},
         Gap("1", "1", "0", "0"))},
    {"Model5Qor4NotChecked", "0.5 1 4 5 -1 10 3 0 0.5 0.7", 8, 7,
     {"*** Bounds were not checked - solution may not be global"}},
    {"Model5Qor4TooWide", "0.5 1 4 5 2 10 3 0 0.5 0.7", 8, 7, {"*** Bounds too wide - solution may not be global"}},
    {"Model5Qor4UnexpectedCode", "0.5 1 4 5 -7 10 3 0 0.5 0.7", 8, 7,
     {"*** Unexpected missingbounds code - solution may not be global"}},
    {"Model5Qor1BoundsTooWide", "inf inf 1 5 1 0 -3 0 0.5 0.7", 1, 14, {"*** Bounds too wide - model status uncertain"},
     {}, Body::kNone},
    {"Model5Qor1", "inf inf 1 5 0 0 -3 0 0.5 0.7", 1, 14, {}, {"*** Bounds too wide - model status uncertain"},
     Body::kNone},
    {"Model5Qor3", "inf inf 3 5 0 0 -3 0 0.5 0.7", 2, 12, {"*** no solution found"}, {}, Body::kNone},
    {"Model6Qor1", "inf inf 1 6 0 0 -3 0 0.5 0.7", 1, 13, {}, {}, Body::kNone},
    // The tables would report a feasible solution with levels never read.
    {"Model6Qor5NoLevels", "1 1 5 6 0 10 3 0 0.5 0.7", 1, 14,
     {kNum, "*** 3 variable levels not read from <res> - no solution returned"}},
    {"ModelUnknownCode", "inf inf 1 9 0 0 -3 0 0.5 0.7", 1, 12, {"*** unknown modelstatus code= 9 on <sum> file"}, {},
     Body::kNone},
    {"ModelUnreadable", "inf inf 1 y 0 0 -3 0 0.5 0.7", 1, 14, {"*** could not extract Model Status code"}, {},
     Body::kNone},
    {"NodeoptNoSolution", "1 1 1 1 0 10 -3 0 0.5 0.7", 3, 14,
     {"*** No solution found - further Qoral post processing aborted"}},
    {"NodeoptUnreadable", "1 1 1 1 0 10 z 0 0.5 0.7", 1, 1,
     Cat({"*** nodeopt decoding error"}, Gap("1", "1", "0", "0", "bad nodeopt code"))},
    {"NodeoptInitialPoint", "1 1 1 1 0 10 -2 0 0.5 0.7", 1, 1, Gap("1", "1", "0", "0", "initial point is best found")},
    {"NodeoptPreprocessing", "1 1 1 1 0 10 -1 0 0.5 0.7", 1, 1,
     Gap("1", "1", "0", "0", "best solution found during preprocessing")},
    {"OnlyName", "", 10, 12, {"*** could not extract Qoral Status code", "*** could not extract Model Status code",
                             "*** no solution found"}},
    {"NoSectionFound", "1 1 1 1 0 10 3 0 0.5 0.7", 10, 12, {"*** no solution found in file <res>"}, {}, Body::kEmpty},
    {"OptionBounds", "1 1 1 1 0 10 3 0 0.5 0.7", 1, 2,
     {"***", "*** Option bounds - solution may not be global", "***"}, {}, Body::kBlock, 4, true, true, 1},
    {"OptionBoundsMinlp", "1 1 1 1 0 10 3 0 0.5 0.7", 1, 8,
     {"***", "*** Option bounds - solution may not be global", "***"}, {}, Body::kBlock, 11, true, true, 1},
    {"Cns", "1 1 1 1 0 10 3 0 0.5 0.7", 1, 16, {}, {}, Body::kBlock, 8},
    {"MarginalMode2NoDuals", "1 1 1 1 0 10 3 0 0.5 0.7", 4, 1, {}, {}, Body::kBlockNoDuals, 4, true, true, 0, 0, 2},
    {"MarginalMode2Duals", "1 1 1 1 0 10 3 0 0.5 0.7", 1, 1, {}, {}, Body::kBlock, 4, true, true, 0, 0, 2},
    {"LpGapAlwaysZero", "0.5 1 1 1 0 10 3 0 0.5 0.7", 1, 1, Gap("1", "1", "0", "0"), {}, Body::kBlock, 1},
    {"RmipGapAlwaysZero", "0.5 1 1 1 0 10 3 0 0.5 0.7", 1, 1, Gap("1", "1", "0", "0"), {}, Body::kBlock, 3},
    {"RelativeGapOne", "5 0 1 1 0 10 3 0 0.5 0.7", 1, 2, Gap("0", "5", "5", "1"), {}, Body::kBlock, 4, true, true, 0,
     0, -1, "0"},
    {"RelativeGapNA", "-1 1 1 1 0 10 3 0 0.5 0.7", 1, 2, Gap("1", "-1", "2", "NA")},
    // Gaps around the two fixed thresholds, with values that binary reals hold exactly: the
    // relative gap 2^-30 closes, 2^-28 does not; the absolute gap 2^-30 closes, 2^-29 does not.
    {"RelativeGapClosed", "1023.99999904632568359375 1024 1 1 0 10 3 0 0.5 0.7", 1, 1,
     {"Absolute gap  = 9.5367431640625E-7  optca = 0", "Relative gap  = 9.31322574615479E-10  optcr = 0.0001"}, {},
     Body::kBlock, 4, true, true, 0, 0, -1, "1024"},
    {"RelativeGapOpen", "1023.99999618530273437500 1024 1 1 0 10 3 0 0.5 0.7", 1, 2,
     {"Absolute gap  = 3.814697265625E-6  optca = 0", "Relative gap  = 3.72529029846191E-9  optcr = 0.0001"}, {},
     Body::kBlock, 4, true, true, 0, 0, -1, "1024"},
    {"AbsoluteGapClosed", "0.000976561568677425384521484375 0.0009765625 1 1 0 10 3 0 0.5 0.7", 1, 1,
     {"Absolute gap  = 9.31322574615479E-10  optca = 0", "Relative gap  = 9.5367431640625E-7  optcr = 0.0001"}, {},
     Body::kBlock, 4, true, true, 0, 0, -1, "0.0009765625"},
    {"AbsoluteGapOpen", "0.00097656063735485076904296875 0.0009765625 1 1 0 10 3 0 0.5 0.7", 1, 2,
     {"Absolute gap  = 1.86264514923096E-9  optca = 0", "Relative gap  = 1.9073486328125E-6  optcr = 0.0001"}, {},
     Body::kBlock, 4, true, true, 0, 0, -1, "0.0009765625"},
    {"BoundInfinite", "-inf 1 1 1 0 10 3 0 0.5 0.7", 1, 2, {"Absolute gap  = NA  optca = 0"}},
    {"BoundNan", "nan 1 1 1 0 10 3 0 0.5 0.7", 1, 2, {"Relative gap  = NA  optcr = 0.0001"}},
    {"BoundOverflow", "-1e999 1 1 1 0 10 3 0 0.5 0.7", 1, 2, {"Relative gap  = NA  optcr = 0.0001"}},
    {"Maximize", "1 1.5 1 1 0 10 3 0 0.5 0.7", 1, 2, Gap("1", "1.5", "0.5", "0.333333333333333"), {}, Body::kBlock, 4,
     true, true, 0, 1},
    {"NoTimeFile", "", 10, 12, {"*** could not open file <tim>", "*** RC=2 No such file or directory"}, {}, Body::kBlock,
     4, true, false},
    {"NoSummaryParsing", "inf inf 4 5 0 0 -3 0 0.5 0.7", 3, 14, {"*** Time limit exceeded in parsing phase."}, {},
     Body::kNone, 4, false},
    {"NoSummarySyntax", "inf inf 10 5 0 0 -3 0 0.5 0.7", 10, 14, {"*** no solution found qorstatus=10"},
     {"*** could not open file <sum>"}, Body::kNone, 4, false},
    {"NoSummaryGoesOn", "1 1 1 1 0 10 3 0 0.5 0.7", 1, 1,
     {"*** could not open file <sum>", "*** RC=2 No such file or directory", "Best possible = 1"}, {}, Body::kBlock, 4,
     false},
    {"NoResultsFile", "1 1 1 1 0 10 3 0 0.5 0.7", 10, 12,
     {"*** could not open file <res>", "*** RC=2 No such file or directory"}, {}, Body::kAbsent},
    {"ResultsIsDirectory", "1 1 1 1 0 10 3 0 0.5 0.7", 10, 12,
     {"*** could not open file <res>", "*** RC=21 Is a directory"}, {}, Body::kDirectory},
};
#pragma GCC diagnostic pop

// ResultsFixture supplies s with the three file paths, the Time, Summary and Results writers,
// ReadResults and the log and copy-line readers. Each row of kCases runs in a fresh fixture.
class StatusTable : public ResultsFixture, public ::testing::WithParamInterface<StatusCase> {
 protected:
  // Replaces only the first occurrence of each placeholder with the matching path from s. Taking
  // line by value lets it be edited in place and returned.
  std::string Expand(std::string line) {
    // The pairs hold copies of the paths, so Expand must run after the fixture has set s.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"<sum>", s.summary_file},
                                     {"<res>", s.results_file}, {"<tim>", s.time_file}}) {
      const auto k = line.find(key);
      if (k != std::string::npos) line.replace(k, key.size(), value);
    }
    return line;
  }
};

// Statuses are checked first, then the log lines in order, then lines that must be missing, and
// last the same expected lines among the listing's copy lines.
TEST_P(StatusTable, StatusesAndMessages) {
  const StatusCase& c = GetParam();
  // The control fields are set before any file is read, because the reader consults ModelType,
  // ObjSense and MarginalMode while it decides the statuses.
  RunState& run = qlink::Run();
  run.ctrl.ModelType = c.model_type;
  run.ctrl.ObjSense = c.obj_sense;
  run.ctrl.MarginalMode = c.marginal_mode;
  qlink::Setup().NumBoundsChanged = c.bounds_changed;
  // A non-empty case gets "problem", the four counts "3 2 0 1", then its own fields in the order
  // of the comment above kCases. time_file false skips the file, so the reader hits RC=2.
  if (c.time_file) Time(c.time.empty() ? "problemname" : "problem 3 2 0 1 " + c.time);
  if (c.summary) Summary();
  // The block's third level equals the objective, so the reported solution and the objective value
  // agree.
  const std::string x3 = c.obj;
  switch (c.body) {
    case Body::kBlock: Results(Block(c.obj, "1", "0", x3)); break;
    case Body::kBlockNoDuals: Results(Block(c.obj, "1", "0", x3, false)); break;
    case Body::kNone: Results("*** No feasible solution ***\n"); break;
    case Body::kEmpty: Results(""); break;
    // Nothing is written, so opening the results file fails with RC=2.
    case Body::kAbsent: break;
    // A directory at the results path makes the open fail with RC=21 instead of RC=2.
    case Body::kDirectory: std::filesystem::create_directory(s.results_file); break;
  }
  // Everything the reader needs is on disk and in the run state at this point. This call fills
  // run.SolveStat, run.ModelStat and the log.
  ReadResults(s);
  EXPECT_EQ(run.SolveStat, c.solve);
  EXPECT_EQ(run.ModelStat, c.model);
  std::vector<std::string> want;
  for (const auto& l : c.log) want.push_back(Expand(l));
  const auto log = LogLines();
  // Every expected line must appear in this order; other log lines may fall between or around
  // them.
  EXPECT_TRUE(HasLinesInOrder(log, want));
  // The unexpanded line is streamed so a failure names the row's own text.
  for (const auto& l : c.absent) EXPECT_FALSE(HasLine(log, Expand(l))) << l;
  // Every message of the log is also a copy line of the listing.
  EXPECT_TRUE(HasLinesInOrder(CopyLines(), want));
}

// Each name field becomes the test name, so names in kCases must be distinct and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, StatusTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StatusCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qlink::test
