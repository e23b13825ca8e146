// The bounded line reader and the field rules of QORAL's result files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runtime/lvocommon.h"
#include "solverfiles/resultlines.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

// Reads every line under a 1 MiB size limit (1 << 20). It also checks the end state: the failed
// Next leaves line empty, and a further call still fails.
std::vector<std::string> ReadAll(const std::string& path) {
  TResultLines f;
  EXPECT_EQ(f.Open(path, 1 << 20), 0);
  std::vector<std::string> out;
  std::string line;
  while (f.Next(line)) out.push_back(line);
  EXPECT_TRUE(line.empty());
  EXPECT_FALSE(f.Next(line));  // past the end: still nothing
  return out;
}

TEST(ResultLines, LineEndsLengthsAndLastLine) {
  test::ScratchDir dir("lines");
  // Covers a CRLF end, an empty line, and a 301-character line cut to 255. It also covers a line
  // of exactly 255 kept whole with its CR dropped, a line holding a NUL byte, and a last line with
  // no newline.
  const std::string text = "a\r\n\nb" + std::string(300, 'c') + "\n" + std::string(255, 'd') + "\r\n" +
                           std::string(1, '\0') + "z\nlast";
  test::WriteFile(dir.File("f"), text);
  EXPECT_EQ(ReadAll(dir.File("f")), (std::vector<std::string>{"a", "", "b" + std::string(254, 'c'),
                                                              std::string(255, 'd'), std::string(1, '\0') + "z",
                                                              "last"}));
  test::WriteFile(dir.File("empty"), "");
  // An empty file gives no lines at all, not one empty line.
  EXPECT_TRUE(ReadAll(dir.File("empty")).empty());
}

TEST(ResultLines, LinesLongerThanTheBuffer) {
  test::ScratchDir dir("longlines");
  // The 200000-character line is cut to kMaxTextLength characters. The rest of it, up to its
  // newline, is dropped, so "next" is read whole.
  test::WriteFile(dir.File("f"), std::string(200000, 'x') + "\nnext\n");
  const auto lines = ReadAll(dir.File("f"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), kMaxTextLength);
  EXPECT_EQ(lines[1], "next");
  TResultLines f;
  ASSERT_EQ(f.Open(dir.File("f"), 1 << 20), 0);
  // Skip drops the long first line without returning it, and Next then starts on the following
  // line.
  f.Skip();
  std::string line;
  EXPECT_TRUE(f.Next(line));
  EXPECT_EQ(line, "next");
}

TEST(ResultLines, FilesThatAreRefused) {
  test::ScratchDir dir("refused");
  TResultLines f;
  // Each refused open returns its errno value, and the same object is reused for the next try.
  EXPECT_EQ(f.Open(dir.File("missing"), 100), ENOENT);
  EXPECT_EQ(f.Open(dir.path(), 100), EISDIR);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(f.Open(dir.File("fifo"), 100), EINVAL);  // returns at once, no writer needed
  test::WriteFile(dir.File("big"), std::string(101, 'x'));
  // The size limit is inclusive: 101 bytes fail with limit 100 and open with limit 101.
  EXPECT_EQ(f.Open(dir.File("big"), 100), EFBIG);
  EXPECT_EQ(f.Open(dir.File("big"), 101), 0);
}

TEST(ResultFields, Reals) {
  struct Case {
    std::string text;
    FieldParse parse;
    double value;
  };
  // D and d serve as exponent letters. Trailing text gives kPartial with the leading number's
  // value, and text with no number gives kNone and writes 0 over the -1 start value. Overflow
  // becomes an infinity and underflow becomes 0, so 400 nines give +inf.
  const Case cases[] = {
      {"1.5", FieldParse::kFull, 1.5},        {"1D2", FieldParse::kFull, 100},
      {"-2.5d-1", FieldParse::kFull, -0.25},  {"+3", FieldParse::kFull, 3},
      {"12abc", FieldParse::kPartial, 12},    {"1e", FieldParse::kPartial, 1},
      {"abc", FieldParse::kNone, 0},          {"", FieldParse::kNone, 0},
      {"inf", FieldParse::kFull, kPlusInf},   {"-Infinity", FieldParse::kFull, kMinusInf},
      {"nan", FieldParse::kFull, kNa},        {"1e999", FieldParse::kFull, kPlusInf},
      {"-1e999", FieldParse::kFull, kMinusInf}, {"1e-999", FieldParse::kFull, 0},
      {std::string(400, '9'), FieldParse::kFull, kPlusInf},
  };
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(ParseRealField(c.text, &v), c.parse) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(ResultFields, IntegersAndFields) {
  struct Case {
    std::string text;
    FieldParse parse;
    std::int32_t value;
  };
  // 1.5 gives the integer 1 with kPartial. A value beyond 32 bits gives kNone and 0, not a clamped
  // number.
  const Case cases[] = {{"12", FieldParse::kFull, 12},       {"-3", FieldParse::kFull, -3},
                        {"+5", FieldParse::kFull, 5},        {"12x", FieldParse::kPartial, 12},
                        {"1.5", FieldParse::kPartial, 1},    {"x", FieldParse::kNone, 0},
                        {"", FieldParse::kNone, 0},          {"99999999999", FieldParse::kNone, 0}};
  for (const auto& c : cases) {
    std::int32_t v = -1;
    EXPECT_EQ(ParseIntField(c.text, &v), c.parse) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // NextField splits on runs of blanks and tabs, ignores the trailing blank, and returns an empty
  // view once nothing is left.
  std::string_view rest = "a  b\tc ";
  EXPECT_EQ(NextField(&rest), "a");
  EXPECT_EQ(NextField(&rest), "b");
  EXPECT_EQ(NextField(&rest), "c");
  EXPECT_EQ(NextField(&rest), "");
  // TrimBlanks removes control characters such as \x01 and \x1f from both ends, along with blanks.
  EXPECT_EQ(TrimBlanks(std::string("\x01 x \x1f")), "x");
}

}  // namespace
}  // namespace qlink
