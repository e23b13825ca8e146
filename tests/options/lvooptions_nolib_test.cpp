// Without the option library the run's option object cannot be made: the console block, then
// exit code 1. This executable has no path to the system directory, so the library is not found.
#include <gtest/gtest.h>

#include <unistd.h>

#include "options/lvooptions.h"

namespace qlink {
namespace {

TEST(CreateLvoOptionsDeathTest, ConsoleBlockAndExitCodeOne) {
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the block goes to standard output
        CreateLvoOptions();
      },
      ::testing::ExitedWithCode(1),
      "^\\*\\*\\*\n\\*\\*\\* Could not create option object: [^\n]+\n\\*\\*\\* We have to halt this program\n"
      "\\*\\*\\* Message originated in optqoral\n\\*\\*\\*\n$");
}

}  // namespace
}  // namespace qlink
