#include "link/lvostate.h"
#include "link/setupstate.h"

#include "link/build_info.h"

namespace qlink {

RunState& Run() {
  static RunState state;
  return state;
}

void SetStatus(std::int32_t solve_stat, std::int32_t model_stat) {
  Run().SolveStat = solve_stat;
  Run().ModelStat = model_stat;
}

// Every message of the link reaches the log and the listing through these two, so this is
// where a message is cut to the bounded length of the link's texts.
void LogWriteLn(std::string_view text) { Run().log.LogWriteLn(text.substr(0, kMaxTextLength)); }

void StatusCopyLine(std::string_view text) { Run().status.StatusCopyLine(text.substr(0, kMaxTextLength)); }

void LogAndCopy(std::string_view text) {
  LogWriteLn(text);
  StatusCopyLine(text);
}

std::string BuildAuditLine() {
  std::string line(kTitle);
  line.resize(16, ' ');
  line += kBuildRelease;
  line += ' ';
  line += kBuildId;
  line += ' ';
  line += kBuildDate;
  line += ' ';
  line += kBuildPlatform;
  return Bounded(line);
}

}  // namespace qlink

namespace qlink {

SetupState& Setup() {
  static SetupState s;
  return s;
}

}  // namespace qlink
