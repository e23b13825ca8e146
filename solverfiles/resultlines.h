// Line and field reading shared by the readers of QORAL's result files: a bounded line reader
// (lines cut at 255 characters, empty lines past the end of the file) and the field rules of the
// files (blanks are characters up to code 32, D as exponent letter, special values for infinite
// and undefined numbers).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qlink {

// Largest files the readers accept; larger ones are refused with EFBIG before anything is read.
inline constexpr unsigned long long kMaxTimeFileSize = 1ull << 20;
inline constexpr unsigned long long kMaxSummaryFileSize = 64ull << 20;
inline constexpr unsigned long long kMaxResultsFileSize = 4ull << 30;

// Reads a text file line by line through a fixed buffer. Lines end with a line feed (a carriage
// return before it is dropped); every line is cut at kMaxTextLength characters, the rest of a
// longer line is skipped.
class TResultLines {
 public:
  TResultLines() = default;
  ~TResultLines();
  TResultLines(const TResultLines&) = delete;
  TResultLines& operator=(const TResultLines&) = delete;

  // 0, or an error number (see platform::OpenRegularFileForReading).
  int Open(const std::string& path, unsigned long long max_size);
  // The next line into `line`; false, with `line` empty, once the file has ended.
  bool Next(std::string& line);
  // Like Next, for a line that is only skipped.
  void Skip();
  bool AtEnd() const { return eof_ && pos_ == len_; }
  void Close();

 private:
  bool Fill();
  std::FILE* f_ = nullptr;
  char buf_[1 << 16];
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = true;
};

// The text without leading and trailing characters of code 0 to 32.
std::string_view TrimBlanks(std::string_view s);

// Outcome of reading a numeric field.
enum class FieldParse {
  kFull,     // the whole field is a number
  kPartial,  // only a numeric beginning: the value is that beginning
  kNone,     // no number at all (also an empty field): the value is 0
};

// A real field: D or d is read as the exponent letter E, a leading + is accepted. Infinite values
// ("inf", or too large for a double) give the special values +INF and -INF, "nan" gives NA.
FieldParse ParseRealField(std::string_view text, double* value);
// An integer field (decimal, optional sign); a number out of the range of int gives kNone.
FieldParse ParseIntField(std::string_view text, std::int32_t* value);

// Splits the next field off `rest`: the text up to the next blank or tab; `rest` becomes what
// follows it, trimmed. The field is the whole of `rest` when no blank follows.
std::string_view NextField(std::string_view* rest);

}  // namespace qlink
