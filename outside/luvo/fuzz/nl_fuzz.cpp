// libFuzzer target of the .nl reader and the translation: any input must end in a model or in
// one message line, never in a crash, an out-of-bounds access or a runaway allocation.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "outside/luvo/nlmodel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  luvo::NlModel nl;
  luvo::NlTranslation t;
  std::string error;
  const bool ok = luvo::ReadNlModelText(text, "fuzz.nl", &nl, &error) && luvo::TranslateNlModel(nl, &t, &error);
  // A failure is reported as exactly one line.
  if (!ok && (error.empty() || error.find('\n') != std::string::npos)) std::abort();
  return 0;
}
