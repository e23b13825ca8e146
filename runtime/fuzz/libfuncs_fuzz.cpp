// libFuzzer target of the External Function File's reader. The first input byte picks the
// stream version (bit 0: old or new layout) and what the rest is (bit 1): the file itself, or
// the uncompressed records, which the target then wraps in a valid container so that the
// mutations reach the record parser rather than stopping in the decompressor.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "runtime/libfuncs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int version = data[0] & 1 ? 250 : 240;
  std::string file;
  if (data[0] & 2) {
    uLongf bound = compressBound(static_cast<uLong>(size - 1));
    file.assign("LVZS\1");
    file.resize(5 + bound);
    if (compress(reinterpret_cast<Bytef*>(file.data() + 5), &bound, data + 1, static_cast<uLong>(size - 1)) != Z_OK)
      return 0;
    file.resize(5 + bound);
  } else {
    file.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(file.data());
  std::size_t left = file.size();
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
