// Lines of a text and checks that lines appear in order, for the result reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace qlink::test {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Whether `want` appear as whole lines of `have`, in this order (other lines may lie between).
inline ::testing::AssertionResult HasLinesInOrder(const std::vector<std::string>& have,
                                                  const std::vector<std::string>& want) {
  std::size_t k = 0;
  for (const auto& line : have)
    if (k < want.size() && line == want[k]) ++k;
  if (k == want.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const auto& l : have) all += "  |" + l + "\n";
  return ::testing::AssertionFailure() << "missing line \"" << want[k] << "\" in:\n" << all;
}

inline bool HasLine(const std::vector<std::string>& have, const std::string& line) {
  return std::find(have.begin(), have.end(), line) != have.end();
}

}  // namespace qlink::test
