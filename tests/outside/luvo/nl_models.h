// The shared .nl models as parameters of tests: every model in every given storage variant,
// with stable test names.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace nltest {

struct ModelCase {
  std::string model;  // file name without ".nl"
  int variant;
};

// The models of `dir`, sorted.
inline std::vector<std::string> ModelNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".nl") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<ModelCase> ModelCases(const std::string& dir, std::initializer_list<int> variants) {
  std::vector<ModelCase> cases;
  for (const std::string& m : ModelNames(dir))
    for (int v : variants) cases.push_back({m, v});
  return cases;
}

inline std::string ModelCaseName(const ::testing::TestParamInfo<ModelCase>& info) {
  std::string s = info.param.model + "_variant" + std::to_string(info.param.variant);
  for (char& ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return s;
}

}  // namespace nltest
