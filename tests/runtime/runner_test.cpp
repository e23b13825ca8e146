// The solver process runner against small shell scripts standing in for the solver.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "runtime/platform.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

struct RunnerCase {
  const char* name;
  const char* command;
  int result;
  int exit_code;
};

// Keeps the test names that ctest lists free of addresses.
void PrintTo(const RunnerCase& c, std::ostream* os) { *os << c.name; }

class RunnerResults : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(RunnerResults, ResultAndExitCode) {
  const RunnerCase& c = GetParam();
  const platform::CommandResult r = platform::RunCommandLine(c.command);
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(r.exit_code, c.exit_code);
}

const RunnerCase kRunnerCases[] = {
    {"ExitZero", "exit 0", 0, 0},
    {"ExitThree", "exit 3", 0, 3},
    // 255 is taken as a failure to learn the exit code.
    {"ExitTwoFiftyFive", "exit 255", 2, 0},
    // A child ended by a signal has no exit code.
    {"KilledBySignal", "kill -KILL $$", 2, 0},
    {"TerminatedBySignal", "kill -TERM $$; sleep 5", 2, 0},
    // The interpreter runs and reports the missing command with its own exit code.
    {"MissingCommand", "qlink-no-such-command-here 2>/dev/null", 0, 127},
    {"PipelineTakesTheLastExitCode", "exit 4 | exit 5", 0, 5},
};

INSTANTIATE_TEST_SUITE_P(Commands, RunnerResults, ::testing::ValuesIn(kRunnerCases),
                         [](const ::testing::TestParamInfo<RunnerCase>& p) { return std::string(p.param.name); });

// A solver in a directory with blanks, its quoted problem file and the output appended to a log
// through the interpreter's redirection.
TEST(Runner, QuotedPathsWithBlanksAndRedirection) {
  ScratchDir dir("runner-blanks");
  const std::string sub = dir.File("solver dir/");
  std::filesystem::create_directories(sub);
  const std::string solver = sub + "fake qoral";
  WriteScript(solver, "printf '%s|' \"$@\"\necho\nexit 7\n");
  WriteFile(dir.File("the log.txt"), "before\n");
  const std::string cmd = "\"" + solver + "\" \"" + dir.File("my problem.txt") + "\" >> \"" + dir.File("the log.txt") + "\"";
  const platform::CommandResult r = platform::RunCommandLine(cmd);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(ReadFile(dir.File("the log.txt")), "before\n" + dir.File("my problem.txt") + "|\n");
}

// The child sees the link's environment and current directory.
TEST(Runner, ChildInheritsEnvironmentAndDirectory) {
  ScratchDir dir("runner-env");
  ASSERT_EQ(::setenv("QLINK_RUNNER_PROBE", "seen by the child", 1), 0);
  const std::string cwd = std::filesystem::current_path().string();
  const platform::CommandResult r =
      platform::RunCommandLine("printf '%s\\n%s\\n' \"$QLINK_RUNNER_PROBE\" \"$(pwd -P)\" > \"" + dir.File("env.txt") + "\"");
  ::unsetenv("QLINK_RUNNER_PROBE");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(dir.File("env.txt")),
            "seen by the child\n" + std::filesystem::canonical(cwd).string() + "\n");
}

// A Ctrl-C reaches the whole process group: the child ends, the link counts the interrupt and
// goes on. The scenario runs in a forked process with a group of its own, so that the signal
// reaches nothing of the test runner.
TEST(Runner, InterruptReachesTheChildAndTheLinkGoesOn) {
  ScratchDir dir("runner-sigint");
  const std::string marker = dir.File("after-interrupt");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    std::atomic<int> count{0};
    if (!platform::InstallInterruptHandler(&count)) ::_exit(90);
    // The script interrupts its own group, then would go on for a long time unless the signal
    // ended it; the marker shows whether it did.
    const platform::CommandResult r =
        platform::RunCommandLine("kill -INT 0; sleep 1; echo survived > \"" + marker + "\"");
    if (count.load() != 1) ::_exit(91);
    if (r.result != 2 || r.exit_code != 0) ::_exit(92);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the link was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(test::Exists(marker)) << "the child did not receive the interrupt";
}

}  // namespace
}  // namespace qlink
