#include "runtime/inputfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/platform.h"

namespace qlink {

bool ReadInputFile(const std::string& path, std::uint64_t max_bytes, std::string* text, std::string* message) {
  text->clear();
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  // The kind and size are judged on the opened file, so that a path swapped for a pipe after a
  // look at it cannot make the read wait.
  std::FILE* f = nullptr;
  unsigned long long size = 0;
  const int rc = platform::OpenRegularFileForReading(path, max_bytes, &f, &size);
  if (rc != 0) {
    if (rc == EISDIR || rc == EINVAL)
      *message = "not a regular file";
    else if (rc == EFBIG)
      *message = too_large;
    else
      *message = platform::ErrorText(rc);
    return false;
  }
  text->reserve(static_cast<std::size_t>(size));
  char buffer[1 << 16];
  std::size_t n;
  bool over = false;
  // The file may have grown since it was looked at: reading stops at the limit all the same.
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (text->size() + n > max_bytes) {
      over = true;
      break;
    }
    text->append(buffer, n);
  }
  const bool failed = std::ferror(f) != 0;
  const int code = platform::LastErrorCode();
  std::fclose(f);
  if (over || failed) {
    text->clear();
    *message = over ? too_large : platform::ErrorText(code);
    return false;
  }
  return true;
}

bool TInputLines::Open(const std::string& path, std::string* message, std::uint64_t max_bytes, std::size_t max_line) {
  pos_ = line_ = 0;
  error_.clear();
  max_line_ = max_line;
  return ReadInputFile(path, max_bytes, &text_, message);
}

bool TInputLines::Next(std::string_view* line) {
  if (!error_.empty() || pos_ >= text_.size()) return false;
  const char* begin = text_.data() + pos_;
  const std::size_t left = text_.size() - pos_;
  const void* nl = std::memchr(begin, '\n', left);
  std::size_t len = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) : left;
  ++line_;
  pos_ += nl != nullptr ? len + 1 : len;
  if (len > 0 && begin[len - 1] == '\r') --len;
  if (len > max_line_) {
    error_ = "line " + std::to_string(line_) + " is longer than " + std::to_string(max_line_) + " characters";
    return false;
  }
  *line = std::string_view(begin, len);
  return true;
}

}  // namespace qlink
