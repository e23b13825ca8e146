/*
 * Builds the External Function File: libraries and their functions are encoded as tagged records,
 * compressed with zlib and put behind the header "LVZS" and a byte 1. ParseLibraryDeclaration
 * turns a declaration text into an ExtLibrary for that file. CallExternalFunction adds the
 * matching call to a row's instruction code and marks the row's Jacobian entries as nonlinear.
 */
#include "outside/luvo/extfuncwriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace luvo {

namespace {

// Typed records in the uncompressed stream.
class Records {
 public:
  // Tag 'i' then four bytes, least significant first, in two's complement: -1 gives 'i' FF FF FF
  // FF, 258 gives 'i' 02 01 00 00.
  void Int(int v) {
    s_ += 'i';
    const auto u = static_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) s_ += static_cast<char>((u >> (8 * k)) & 0xFF);
  }
  void String(const std::string& v) {
    // Longer strings are cut to 65535 bytes; the length follows in two bytes, low first: 300 gives
    // 's' 2C 01.
    const std::size_t n = std::min<std::size_t>(v.size(), 65535);
    s_ += 's';
    s_ += static_cast<char>(n & 0xFF);
    s_ += static_cast<char>(n >> 8);
    s_.append(v, 0, n);
  }
  void Bool(bool v) {
    s_ += 'b';
    s_ += static_cast<char>(v ? 1 : 0);
  }
  void Byte(std::uint8_t v) {
    s_ += 'y';
    s_ += static_cast<char>(v);
  }
  const std::string& text() const { return s_; }

 private:
  std::string s_;
};

bool ParseInt(const std::string& s, int* v) {
  // The whole text must be a number: "3x", "" and "+3" all fail.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Empty parts are kept: "a,,b" gives three parts and "" gives one, so the result is never empty.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::string ExternalFunctionFileBytes(const ExtFunctionFile& file, int luvo_version) {
  // Release 240 itself still gets no flags.
  const bool flags = luvo_version > 240;
  Records r;
  r.Int(file.api_level);
  r.Int(static_cast<int>(file.libraries.size()));
  int position = 0;
  for (const ExtLibrary& lib : file.libraries) {
    ++position;
    r.String(lib.name);
    // Index 0 becomes the library's position counted from 1.
    r.Int(lib.index != 0 ? lib.index : position);
    r.String(lib.file_name);
    r.Bool(lib.fatal);
    if (flags) r.Bool(lib.long_init);
    r.Int(static_cast<int>(lib.functions.size()));
    for (const ExtFunction& f : lib.functions) {
      r.String(f.name);
      r.Int(f.marker);
      r.String(f.description);
      r.Bool(f.uses_entry);
      if (flags) r.Bool(f.second_flag);
      for (int k = 0; k < 3; ++k) r.Int(f.integers[static_cast<std::size_t>(k)]);
      // With api level 1 the derivative level is left out, so integers[3] follows the first three
      // directly.
      if (file.api_level != 1) r.Int(f.derivative_level);
      r.Int(f.integers[3]);
      r.Int(static_cast<int>(f.arguments.size()));
      for (const ExtArgument& a : f.arguments) {
        r.Byte(a.variable ? 1 : 0);
        r.String(a.description);
      }
    }
  }
  const std::string& payload = r.text();
  // size starts at zlib's upper bound and compress2 lowers it to the real length, to which the
  // buffer is cut.
  uLongf size = compressBound(static_cast<uLong>(payload.size()));
  std::string out = "LVZS";
  out += '\1';
  const std::size_t head = out.size();
  out.resize(head + size);
  compress2(reinterpret_cast<Bytef*>(out.data() + head), &size, reinterpret_cast<const Bytef*>(payload.data()),
            static_cast<uLong>(payload.size()), Z_BEST_COMPRESSION);
  out.resize(head + size);
  return out;
}

bool WriteExternalFunctionFile(const std::string& path, const ExtFunctionFile& file, int luvo_version,
                               std::string* error) {
  const std::string bytes = ExternalFunctionFileBytes(file, luvo_version);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // The result is kept so the file is closed in every case; a failing close, which can lose
  // buffered data, counts as a failure too.
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) {
    *error = path + ": write failed";
    return false;
  }
  return true;
}

bool ParseLibraryDeclaration(const std::string& text, ExtLibrary* library, std::string* error) {
  *library = ExtLibrary();
  const auto eq = text.find('=');
  // The colon is looked for only after '=': in "a:b=f:g" the name is "a:b". eq == 0 rejects an
  // empty name.
  const auto colon = text.find(':', eq == std::string::npos ? 0 : eq);
  if (eq == std::string::npos || colon == std::string::npos || eq == 0) {
    *error = "library declaration NAME=FILE:FUNC/ARGS[/LEVEL],... expected: " + text;
    return false;
  }
  library->name = text.substr(0, eq);
  // "extsample+long+warn" gives the file "extsample" with long_init set and fatal cleared.
  std::vector<std::string> file_parts = Split(text.substr(eq + 1, colon - eq - 1), '+');
  library->file_name = file_parts[0];
  for (std::size_t k = 1; k < file_parts.size(); ++k) {
    if (file_parts[k] == "long") library->long_init = true;
    else if (file_parts[k] == "warn") library->fatal = false;
    else {
      *error = "unknown library flag +" + file_parts[k];
      return false;
    }
  }
  // An empty list, as in "smp=f:", yields one empty declaration and fails on its empty name.
  for (const std::string& decl : Split(text.substr(colon + 1), ',')) {
    const std::vector<std::string> parts = Split(decl, '/');
    ExtFunction f;
    f.name = parts[0];
    int args = -1;
    // Two or three parts, 0 to 20 arguments; without a third part the level stays 2.
    if (f.name.empty() || parts.size() < 2 || parts.size() > 3 || !ParseInt(parts[1], &args) || args < 0 ||
        args > 20 || (parts.size() == 3 && !ParseInt(parts[2], &f.derivative_level))) {
      *error = "function declaration FUNC/ARGS[/LEVEL] expected: " + decl;
      return false;
    }
    f.description = f.name + " of library " + library->name;
    // Arguments are named x1, x2, ... and all may depend on variables.
    for (int a = 1; a <= args; ++a) f.arguments.push_back({true, std::string("x") += std::to_string(a)});
    library->functions.push_back(std::move(f));
  }
  return true;
}

void CallExternalFunction(ModelSpec* model, int row, int function, const std::vector<int>& columns) {
  // Opcodes of the instruction code.
  constexpr int kPushV = 1, kStore = 3, kHeader = 18, kCallArg1 = 20, kCallArg2 = 21, kCallArgN = 22,
                kFuncArgN = 23;
  // For columns {4, 7, 9} the code is header, push 4, push 7, push 9, argument count 3, call,
  // store into the row; one or two arguments have their own call opcodes and no count.
  model->code.push_back({kHeader, 0});
  for (int c : columns) model->code.push_back({kPushV, c});
  const int n = static_cast<int>(columns.size());
  if (n == 1) {
    model->code.push_back({kCallArg1, function});
  } else if (n == 2) {
    model->code.push_back({kCallArg2, function});
  } else {
    model->code.push_back({kFuncArgN, n});
    model->code.push_back({kCallArgN, function});
  }
  model->code.push_back({kStore, row});
  for (int c : columns) {
    // Column c, from 1, is cols[c - 1]. A new entry has coefficient 0 and the list is sorted by
    // row again; an existing entry keeps its coefficient and is only flagged, which also covers a
    // column named twice.
    std::vector<EntrySpec>& entries = model->cols[static_cast<std::size_t>(c - 1)].entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const EntrySpec& e) { return e.row == row; });
    if (it == entries.end()) {
      entries.push_back({row, 0.0, true});
      std::sort(entries.begin(), entries.end(), [](const EntrySpec& a, const EntrySpec& b) { return a.row < b.row; });
    } else {
      it->nonlinear = true;
    }
  }
}

}  // namespace luvo
