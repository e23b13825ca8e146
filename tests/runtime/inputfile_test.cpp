// The bounded reading of input files: kinds of file refused, the size limit, and lines with
// their ends and their length limit.
#include "runtime/inputfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

TEST(ReadInputFile, KindsSizesAndErrors) {
  test::ScratchDir dir("inputfile");
  test::WriteFile(dir.File("ten"), "0123456789");
  test::WriteFile(dir.File("empty"), "");
  // A pipe without a writer: opening it must not wait for one.
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::uint64_t limit;
    bool ok;
    std::string result;  // the text, or the message
  } cases[] = {
      {dir.File("ten"), 10, true, "0123456789"},
      {dir.File("ten"), 9, false, "larger than 9 bytes"},
      {dir.File("empty"), 0, true, ""},
      {dir.File("missing"), 10, false, "No such file or directory"},
      {dir.path(), 10, false, "not a regular file"},
      {"/dev/zero", 1u << 20, false, "not a regular file"},
      {dir.File("pipe"), 10, false, "not a regular file"},
  };
  for (const auto& c : cases) {
    std::string text = "stale", message;
    const bool ok = ReadInputFile(c.path, c.limit, &text, &message);
    EXPECT_EQ(ok, c.ok) << c.path;
    EXPECT_EQ(ok ? text : message, c.result) << c.path;
    if (!ok) {
      EXPECT_EQ(text, "") << c.path;
    }
  }
}

TEST(InputLines, LineEndsAndTheLineLimit) {
  test::ScratchDir dir("inputlines");
  test::WriteFile(dir.File("lines"), "first\r\n\nthird line\nabcdefgh\nlast");
  TInputLines in;
  std::string message;
  ASSERT_TRUE(in.Open(dir.File("lines"), &message, 1000, 7)) << message;
  std::vector<std::string> got;
  std::string_view line;
  while (in.Next(&line)) got.emplace_back(line);
  // The third line is longer than 7 characters: reading stops there and says so.
  EXPECT_EQ(got, (std::vector<std::string>{"first", ""}));
  EXPECT_EQ(in.error(), "line 3 is longer than 7 characters");
  EXPECT_FALSE(in.Next(&line));

  ASSERT_TRUE(in.Open(dir.File("lines"), &message)) << message;
  got.clear();
  while (in.Next(&line)) got.emplace_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "", "third line", "abcdefgh", "last"}));
  EXPECT_EQ(in.line_number(), 5u);
  EXPECT_EQ(in.error(), "");

  EXPECT_FALSE(in.Open("/dev/zero", &message));
  EXPECT_EQ(message, "not a regular file");
  EXPECT_FALSE(in.Next(&line));
}

}  // namespace
}  // namespace qlink
