// The IIS report: the explanation and the subsystem in the listing under the dictionary's names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/solverfiles/results_fixture.h"

namespace qlink::test {
namespace {


// The explanation lines the report copies ahead of the counts. Searching for them shows the report
// ran at all. The final empty entry puts the blank line after the text into the expected order.
const std::vector<std::string> kExplanation = {
    "An IIS is a set equations and variables (i.e., a submodel) which is",
    "infeasible but becomes feasible if any one equation or variable bound",
    "is dropped.",
    "",
    "A problem may contain several independent IISs. Only one IIS will be",
    "found per run. Alternative IISs may be obtained by using different",
    "values of the CompIIS option in QORAL.",
    "",
};

// Takes a by value, so the caller's vector is left as it was. The result lists a's lines and then
// b's, which makes HasLinesInOrder require the explanation before the counts.
std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Iis : public ResultsFixture {
 protected:
  void SetUp() override {
    ResultsFixture::SetUp();
    ModelInstance& mi = Instance();
    // Column 2 gets upper bound 1, so its Both line shows x('a b') <= 1. Column 3 is fixed at 4,
    // so its Both line reads z = 4.
    mi.col_upper[2] = 1;
    mi.col_lower[3] = 4;
    mi.col_upper[3] = 4;
    // The time and summary files are the same for every test here. The tests differ only in the
    // results section and the dictionary they write.
    Time("problem 3 2 0 1 inf inf 1 2 0 0 -3 0 0.5 0.7");
    Summary();
  }
  void Read(const std::string& section) {
    // Every section is put after the no-feasible-solution line. Both statuses are checked for each
    // test, including those whose report stops early.
    Results("*** No feasible solution ***\n" + section);
    ReadResults(s);
    EXPECT_EQ(qlink::Run().SolveStat, 1);
    EXPECT_EQ(qlink::Run().ModelStat, 19);
  }
};

TEST_F(Iis, ReportWithDictionaryNames) {
  WriteFile(qlink::Run().ctrl.NameDictFile, kDictionary);
  // e1 Upper prints bal(i1) <= 1 from row 1's rhs of 1. x1 Lower prints x(i1) >= 0 from the
  // column's lower bound 0.
  Read("IIS contains 1 rows and 2 columns\ne1 Upper\nx1 Lower\nb2 Both\n");
  EXPECT_TRUE(HasLinesInOrder(CopyLines(), Cat(kExplanation, {"Number of equations in the IIS:  1.", "Upper: bal(i1) <= 1",
                                                              "", "Number of variables in the IIS:  2.",
                                                              "Lower: x(i1) >= 0",
                                                              "Both: x('a b') >= 0 and x('a b') <= 1"})));
}

TEST_F(Iis, MaybeReduciblePrefixFixedColumnAndScalar) {
  WriteFile(qlink::Run().ctrl.NameDictFile, kDictionary);
  // The count line may carry leading blanks and the (I) prefix, and a row line may begin with a
  // blank. e2 Lower uses defobj's rhs 0, e1 Both gives bal(i1) = 1, and column 3, fixed at 4 in
  // SetUp, gives z = 4.
  Read("  (I)IS contains 2 rows and 1 columns\n e2 Lower\ne1 Both\ni3 Both\n");
  EXPECT_TRUE(HasLinesInOrder(CopyLines(), Cat(kExplanation, {"Number of equations in the IIS:  2.",
                                                              "Lower: defobj >= 0", "Both: bal(i1) = 1", "",
                                                              "Number of variables in the IIS:  1.", "Both: z = 4"})));
}

TEST_F(Iis, NamesTheDictionaryLacks) {
  std::string dict = kDictionary;
  dict.replace(dict.find("ROWS 2\n3 1\n4\n"), 13, "ROWS 1\n3 1\n");
  dict.replace(dict.find("COLUMNS 3\n1 1\n1 2\n2\n"), 20, "COLUMNS 2\n1 1\n1 2\n");
  WriteFile(qlink::Run().ctrl.NameDictFile, dict);
  Read("IIS contains 1 rows and 1 columns\ne2 Upper\nx3 Upper\n");
  EXPECT_TRUE(HasLinesInOrder(CopyLines(), {"Number of equations in the IIS:  1.", "Upper: ???e2 <= 0", "",
                                            "Number of variables in the IIS:  1.", "Upper: ???x3 <= 4"}));
}

TEST_F(Iis, NoEquations) {
  WriteFile(qlink::Run().ctrl.NameDictFile, kDictionary);
  // With zero rows the equation heading still appears with count 0 and its blank line. The single
  // line after the count is read as a variable.
  Read("IIS contains 0 rows and 1 columns\nx2 Upper\n");
  EXPECT_TRUE(HasLinesInOrder(CopyLines(), {"values of the CompIIS option in QORAL.", "",
                                            "Number of equations in the IIS:  0.", "",
                                            "Number of variables in the IIS:  1.", "Upper: x('a b') <= 1"}));
}

struct BadIis {
  const char* name;
  std::string section;
  std::string message;
};

// Inherits Iis::SetUp and Read, so every bad section still follows the no-feasible-solution line
// and gets the same status checks.
class IisBadLines : public Iis, public ::testing::WithParamInterface<BadIis> {};

// The report stops at a line of the wrong form; the run goes on with the tables' statuses.
TEST_P(IisBadLines, StopTheReport) {
  WriteFile(qlink::Run().ctrl.NameDictFile, kDictionary);
  Read(GetParam().section);
  EXPECT_TRUE(HasLinesInOrder(LogLines(), {GetParam().message}));
  // Every section except Truncated has x1 Lower after the bad line. Its absence from the copy
  // shows nothing after the bad line was reported.
  EXPECT_FALSE(HasLine(CopyLines(), "Lower: x(i1) >= 0"));
}

// KindUnknown has no known bound word. WrongLetter and VariableLetter use the other section's
// letter, RowOutOfRange names row 7 of 2, Truncated ends after the count line so the bad text is
// empty, and CountLine lacks the row count. The lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Lines, IisBadLines,
    ::testing::Values(
        BadIis{"KindUnknown", "IIS contains 1 rows and 1 columns\ne1 Sideways\nx1 Lower\n",
               "*** IIS report stopped: bad equation line in the results file: e1 Sideways"},
        BadIis{"WrongLetter", "IIS contains 1 rows and 1 columns\nx1 Upper\nx1 Lower\n",
               "*** IIS report stopped: bad equation line in the results file: x1 Upper"},
        BadIis{"RowOutOfRange", "IIS contains 1 rows and 1 columns\ne7 Upper\nx1 Lower\n",
               "*** IIS report stopped: bad equation line in the results file: e7 Upper"},
        BadIis{"VariableLetter", "IIS contains 0 rows and 2 columns\ne1 Lower\nx1 Lower\n",
               "*** IIS report stopped: bad variable line in the results file: e1 Lower"},
        BadIis{"Truncated", "IIS contains 0 rows and 2 columns\n",
               "*** IIS report stopped: bad variable line in the results file: "},
        BadIis{"CountLine", "IIS contains 1 columns\nx1 Lower\n",
               "*** IIS report stopped: bad count line in the results file: IIS contains 1 columns"}),
    [](const ::testing::TestParamInfo<BadIis>& p) { return std::string(p.param.name); });

TEST_F(Iis, WithoutDictionary) {
  // No dictionary is written, so opening it fails. The whole report is left out, down to its first
  // explanation line.
  Read("IIS contains 1 rows and 1 columns\ne1 Upper\nx1 Lower\n");
  const auto log = LogLines();
  EXPECT_TRUE(HasLinesInOrder(log, {"*** Could not open dictfile " + qlink::Run().ctrl.NameDictFile +
                                    " Skipping all lvx options"}));
  EXPECT_FALSE(HasLine(CopyLines(), kExplanation[0]));
}

}  // namespace
}  // namespace qlink::test
