// Reading the External Function File: the modeling system's compressed stream (a short header,
// then one zlib stream of typed records) and the description of libraries and functions it
// holds. The reader pulls the records one by one through inflate; it never allocates by a
// count read from the file, so a damaged file costs no more memory than its data.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "runtime/extfunc_api.h"
#include "runtime/libfuncs.h"
#include "runtime/lvocommon.h"

namespace qlink {

tliblibrary::~tliblibrary() {
  if (instance != nullptr && free_entry != nullptr) reinterpret_cast<ExtFreeEntry>(free_entry)(&instance);
  platform::CloseLibrary(handle);
}

namespace {

constexpr unsigned char kMagic[4] = {'L', 'V', 'Z', 'S'};
constexpr unsigned char kContainerVersion = 1;

enum RecordTag : std::uint8_t { kTagInt = 'i', kTagString = 's', kTagBool = 'b', kTagByte = 'y' };

class StreamReader {
 public:
  explicit StreamReader(const EffRefill& refill) : refill_(refill) { std::memset(&z_, 0, sizeof z_); }
  ~StreamReader() {
    if (started_) inflateEnd(&z_);
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  int error() const { return error_; }
  bool ok() const { return error_ == 0; }

  bool Start() {
    unsigned char header[sizeof kMagic + 1];
    std::size_t got = 0;
    while (got < sizeof header) {
      if (!FillInput()) {
        if (ok()) Fail(kEffBadHeader);
        return false;
      }
      const std::size_t take = std::min<std::size_t>(sizeof header - got, z_.avail_in);
      std::memcpy(header + got, z_.next_in, take);
      z_.next_in += take;
      z_.avail_in -= static_cast<uInt>(take);
      got += take;
    }
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || header[sizeof kMagic] != kContainerVersion)
      return Fail(kEffBadHeader);
    // inflateInit reads nothing yet; keep the bytes already buffered.
    Bytef* next = z_.next_in;
    const uInt avail = z_.avail_in;
    if (inflateInit(&z_) != Z_OK) return Fail(kEffBadData);
    started_ = true;
    z_.next_in = next;
    z_.avail_in = avail;
    return true;
  }

  bool Int(std::int32_t* value) {
    unsigned char b[4];
    if (!Tag(kTagInt) || !Raw(b, sizeof b)) return false;
    const std::uint32_t u = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                            std::uint32_t{b[3]} << 24;
    *value = static_cast<std::int32_t>(u);
    return true;
  }

  // A string of up to 65535 bytes; the link keeps its first 255 characters.
  bool String(std::string* value) {
    unsigned char b[2];
    if (!Tag(kTagString) || !Raw(b, sizeof b)) return false;
    std::size_t length = std::size_t{b[0]} | std::size_t{b[1]} << 8;
    const std::size_t kept = std::min(length, kMaxTextLength);
    value->resize(kept);
    if (kept > 0 && !Raw(reinterpret_cast<unsigned char*>(value->data()), kept)) return false;
    length -= kept;
    unsigned char skip[256];
    while (length > 0) {
      const std::size_t n = std::min(length, sizeof skip);
      if (!Raw(skip, n)) return false;
      length -= n;
    }
    return true;
  }

  bool Bool(bool* value) {
    unsigned char b;
    if (!Tag(kTagBool) || !Raw(&b, 1)) return false;
    if (b > 1) return Fail(kEffBadValue);
    *value = b == 1;
    return true;
  }

  bool Byte(std::uint8_t* value) { return Tag(kTagByte) && Raw(value, 1); }

  // After the last record: the compressed stream must end here, and the file with it.
  bool Finish() {
    if (!ok()) return false;
    unsigned char b;
    if (Raw(&b, 1)) return Fail(kEffTrailing);
    // Raw failed at the end of the data; only a stream that reached its end marker is whole.
    if (error_ != kEffShort || !stream_end_) return false;
    error_ = 0;
    if (z_.avail_in > 0 || FillInput()) return Fail(kEffTrailing);
    return ok();
  }

  bool Fail(int code) {
    if (error_ == 0) error_ = code;
    return false;
  }

 private:
  // Reads more of the file into the input buffer; false at its end or on a failure.
  bool FillInput() {
    if (!ok() || input_done_) return false;
    int code = 0;
    const long n = refill_(input_, sizeof input_, &code);
    if (n < 0) return Fail(code > 0 && code < 200 ? code : kEffBadData);
    if (n == 0) {
      input_done_ = true;
      return false;
    }
    z_.next_in = input_;
    z_.avail_in = static_cast<uInt>(n);
    return true;
  }

  bool Tag(RecordTag expected) {
    unsigned char tag;
    if (!Raw(&tag, 1)) return false;
    return tag == expected || Fail(kEffWrongRecord);
  }

  // Inflates exactly n bytes into `out`.
  bool Raw(unsigned char* out, std::size_t n) {
    if (!ok()) return false;
    if (stream_end_) return Fail(kEffShort);
    if (n > kEffMaxPayload - produced_) return Fail(kEffTooLarge);
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0 && !FillInput()) return ok() ? Fail(kEffShort) : false;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        stream_end_ = true;
        if (z_.avail_out > 0) return Fail(kEffShort);
        break;
      }
      if (rc == Z_BUF_ERROR && z_.avail_in == 0) continue;  // needs more input
      if (rc != Z_OK) return Fail(kEffBadData);
    }
    produced_ += n;
    return true;
  }

  const EffRefill& refill_;
  z_stream z_;
  bool started_ = false;
  bool input_done_ = false;
  bool stream_end_ = false;
  std::size_t produced_ = 0;
  int error_ = 0;
  unsigned char input_[16384];
};

bool Count(StreamReader& in, int max, int* out) {
  std::int32_t v;
  if (!in.Int(&v)) return false;
  if (v < 0 || v > max) return in.Fail(kEffBadValue);
  *out = v;
  return true;
}

std::string ConsistencyText(const std::string& what, int found, int expected) {
  std::string text = "Internal inconsistency in the External Function File: " + what + " ";
  text += std::to_string(found);
  text += ", expected ";
  text += std::to_string(expected);
  return text;
}

// The fields of a function record up to its fourth integer; `marker` is its record marker.
bool ReadFunction(StreamReader& in, bool flags, int api_level, tlibfunction* f, std::int32_t* marker) {
  if (!in.String(&f->name) || !in.Int(marker) || !in.String(&f->description) || !in.Bool(&f->uses_entry))
    return false;
  if (flags && !in.Bool(&f->second_flag)) return false;
  for (std::size_t k = 0; k < 3; ++k)
    if (!in.Int(&f->integers[k])) return false;
  // Libraries of API level 1 provide second derivatives and do not say so.
  f->derivative_level = 2;
  if (api_level != 1) {
    std::int32_t level;
    if (!in.Int(&level)) return false;
    f->derivative_level = level;
  }
  return in.Int(&f->integers[3]);
}

bool ReadLibraries(StreamReader& in, int stream_version, std::vector<std::unique_ptr<tliblibrary>>* libraries,
                   const LibMessageCallback& report) {
  const bool flags = stream_version > kEffFlagsVersion;
  std::int32_t api_level;
  if (!in.Int(&api_level)) return false;
  if (api_level != 2 && report) report(ConsistencyText("API level", api_level, 2), false);

  int num_libraries;
  if (!Count(in, kEffMaxEntries, &num_libraries)) return false;
  for (int l = 0; l < num_libraries; ++l) {
    auto lib = std::make_unique<tliblibrary>();
    lib->api_level = api_level;
    if (!in.String(&lib->name) || !in.Int(&lib->index) || !in.String(&lib->file_name) || !in.Bool(&lib->fatal))
      return false;
    if (flags && !in.Bool(&lib->long_init)) return false;
    int num_functions;
    if (!Count(in, kEffMaxEntries, &num_functions)) return false;
    for (int k = 0; k < num_functions; ++k) {
      tlibfunction& f = lib->functions.emplace_back();
      f.library = lib.get();
      std::int32_t marker;
      if (!ReadFunction(in, flags, api_level, &f, &marker)) return false;
      if (marker != kEffFunctionMarker && report)
        report(ConsistencyText("record marker of function " + f.name, marker, kEffFunctionMarker), false);
      // The evaluation context holds derivatives for at most 20 arguments.
      if (!Count(in, 20, &f.argument_count)) return false;
      f.argument_flags.resize(static_cast<std::size_t>(f.argument_count));
      f.argument_descriptions.resize(static_cast<std::size_t>(f.argument_count));
      for (std::size_t a = 0; a < f.argument_flags.size(); ++a)
        if (!in.Byte(&f.argument_flags[a]) || !in.String(&f.argument_descriptions[a])) return false;
    }
    libraries->push_back(std::move(lib));
  }
  return in.Finish();
}

}  // namespace

int ReadExternalFunctionDescription(const EffRefill& refill, int stream_version,
                                    std::vector<std::unique_ptr<tliblibrary>>* libraries,
                                    const LibMessageCallback& report) {
  libraries->clear();
  StreamReader in(refill);
  if (in.Start() && ReadLibraries(in, stream_version, libraries, report)) return 0;
  libraries->clear();
  return in.error() != 0 ? in.error() : kEffBadData;
}

}  // namespace qlink
