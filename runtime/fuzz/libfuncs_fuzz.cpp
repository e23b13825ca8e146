// libFuzzer target of the External Function File's reader. The first input byte picks the
// stream version (old or new layout); the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/libfuncs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int version = data[0] & 1 ? 250 : 240;
  const std::uint8_t* p = data + 1;
  std::size_t left = size - 1;
  const qlink::EffRefill refill = [&](std::uint8_t* buffer, std::size_t n, int*) -> long {
    // Small pieces, so that records cross refills.
    const std::size_t take = std::min<std::size_t>({n, left, 7});
    std::memcpy(buffer, p, take);
    p += take;
    left -= take;
    return static_cast<long>(take);
  };
  std::vector<std::unique_ptr<qlink::tliblibrary>> libraries;
  qlink::ReadExternalFunctionDescription(refill, version, &libraries, {});
  return 0;
}
