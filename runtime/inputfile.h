// Reading files that come from outside the link (the control file, the option, dictionary and
// result files): only regular files are read, and never more than a stated size, so that a
// device, a pipe or a runaway file ends in a clear message rather than a hang or exhausted
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlink {

// Limits for readers that have no tighter one of their own.
inline constexpr std::uint64_t kMaxInputFileBytes = std::uint64_t{1} << 28;
inline constexpr std::size_t kMaxInputLineBytes = std::size_t{1} << 20;

// Reads the whole file `path` into *text. On failure returns false and sets *message: the
// system's text when the file cannot be opened or read, "not a regular file" for a directory,
// device, pipe or socket, "larger than N bytes" beyond `max_bytes`.
bool ReadInputFile(const std::string& path, std::uint64_t max_bytes, std::string* text, std::string* message);

// The lines of an input file, read whole with ReadInputFile; each line comes without its line
// end (a line feed, or a carriage return and a line feed). The last line need not end in one.
class TInputLines {
 public:
  // false with *message as ReadInputFile.
  bool Open(const std::string& path, std::string* message, std::uint64_t max_bytes = kMaxInputFileBytes,
            std::size_t max_line = kMaxInputLineBytes);
  // The next line, valid until the next call; false at the end of the file, or at a line longer
  // than the limit, which error() then names.
  bool Next(std::string_view* line);
  // The number of the line that Next returned last (1 for the first).
  std::size_t line_number() const { return line_; }
  const std::string& error() const { return error_; }

 private:
  std::string text_;
  std::size_t pos_ = 0, line_ = 0, max_line_ = kMaxInputLineBytes;
  std::string error_;
};

}  // namespace qlink
