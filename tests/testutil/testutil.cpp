/*
 * Implements the test helpers: scratch directories named per process, whole-file reads and writes,
 * and RunProgram. RunProgram forks a child and redirects its standard streams to temporary files.
 * It applies the requested limits, then waits for the child, killing it once a deadline passes.
 * Last, it reads the captured output back.
 */
#include "tests/testutil/testutil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qlink::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& name) {
  // The process id keeps concurrent test processes that use the same name apart; remove_all clears
  // anything an earlier run with the same id left behind.
  fs::path p = fs::path(QLINK_TEST_BINARY_DIR) / "scratch" / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  path_ = p.string() + "/";
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) { return fs::exists(path); }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     const RunLimits& limits) {
  char out_name[] = "/tmp/qlink-test-out-XXXXXX";
  char err_name[] = "/tmp/qlink-test-err-XXXXXX";
  const int out_fd = ::mkstemp(out_name);
  const int err_fd = ::mkstemp(err_name);
  RunResult result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Runs only in the child; setpgid(0, 0) makes it the leader of a new group.
    if (limits.own_process_group) ::setpgid(0, 0);
    const int in_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // Exit codes 126, 125 and 127 mark a failed chdir, setrlimit or exec, apart from the program's
    // own codes.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (limits.address_space_bytes != 0) {
      const rlimit lim{limits.address_space_bytes, limits.address_space_bytes};
      if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(125);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  // Polls every 10 ms; with seconds = 2 that is about 200 polls before SIGKILL, after which the
  // blocking waitpid reaps the child.
  if (limits.seconds > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    ::waitpid(pid, &status, 0);
  }
  // A child killed by SIGKILL (signal 9) reports 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(out_fd);
  ::close(err_fd);
  result.out = ReadFile(out_name);
  result.err = ReadFile(err_name);
  ::unlink(out_name);
  ::unlink(err_name);
  return result;
}

std::string SysDir() { return std::string(QLINK_SYSDIR) + "/"; }

std::string CaseName(std::size_t index, std::string_view text) {
  std::string name = "c";
  name += std::to_string(index);
  name += '_';
  // Each byte other than an ASCII letter or digit becomes '_'; index 3 with "a+b" gives "c3_a_b".
  for (char c : text.substr(0, 40))
    name += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ? c : '_';
  return name;
}

}  // namespace qlink::test
