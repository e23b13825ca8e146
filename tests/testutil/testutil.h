// Helpers shared by the test suites: scratch directories, files, and running the built programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qlink::test {

// A fresh directory below the test binary directory, removed with its contents at destruction.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // The directory, ending in a separator.
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

struct RunResult {
  int exit_code = -1;  // the exit code, or 128 + signal number
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `program` with `args` (each passed as one argument, no shell) in directory `cwd`
// (empty: the current one), with standard input from /dev/null; with `own_process_group` in a
// process group of its own, so that a signal sent to its group reaches nothing else.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = "", bool own_process_group = false);

// The system directory of the build under test.
std::string SysDir();

// A name for a case of a parameterised test, the same in every build: "c" and the case's number,
// then a readable text with every character other than a letter or digit turned into '_', cut
// at 40 characters. The number keeps names unique where two texts agree.
std::string CaseName(std::size_t index, std::string_view text);

// The generator for INSTANTIATE_TEST_SUITE_P when the case type has a text member `label`.
struct LabelName {
  template <class Info>
  std::string operator()(const Info& info) const { return CaseName(info.index, info.param.label); }
};

}  // namespace qlink::test
