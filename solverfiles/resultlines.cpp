/*
 * Implements the bounded line reader and the field parsers. Open and Fill load the file in chunks
 * into a fixed buffer. Next and Skip move pos_ through that buffer to the next line feed,
 * refilling it when a line crosses the end of a chunk. The free functions split and convert the
 * fields of the returned lines. Open must come before Next or Skip; Close leaves the reader at its
 * end, so later calls return nothing.
 */
#include "solverfiles/resultlines.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/lvocommon.h"
#include "runtime/platform.h"

namespace qlink {

TResultLines::~TResultLines() { Close(); }

int TResultLines::Open(const std::string& path, unsigned long long max_size) {
  // Closing first lets one reader be reopened on another file; a failed open leaves it closed, and
  // Next then returns false.
  Close();
  const int rc = platform::OpenRegularFileForReading(path, max_size, &f_);
  if (rc != 0) return rc;
  pos_ = len_ = 0;
  eof_ = false;
  return 0;
}

void TResultLines::Close() {
  if (f_ != nullptr) std::fclose(f_);
  f_ = nullptr;
  pos_ = len_ = 0;
  eof_ = true;
}

// Refills the whole buffer. A read of zero bytes (end of file or error) sets eof_, and after that
// Fill never reads again.
bool TResultLines::Fill() {
  if (eof_ || f_ == nullptr) return false;
  len_ = std::fread(buf_, 1, sizeof buf_, f_);
  pos_ = 0;
  if (len_ == 0) eof_ = true;
  return len_ > 0;
}

bool TResultLines::Next(std::string& line) {
  line.clear();
  // The buffer is refilled only when it is used up. The result is false only when nothing is left,
  // so a last line without a line feed is still returned.
  if (pos_ == len_ && !Fill()) return false;
  for (;;) {
    const char* start = buf_ + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
    const std::size_t n = nl != nullptr ? static_cast<std::size_t>(nl - start) : len_ - pos_;
    // At most kMaxTextLength + 1 characters are kept: one past the limit, so that a 255-character
    // line followed by a carriage return still ends with 255 characters after the pop below. The
    // rest of the line is consumed but not stored.
    if (line.size() < kMaxTextLength + 1)
      line.append(start, std::min(n, kMaxTextLength + 1 - line.size()));
    pos_ += n;
    if (nl != nullptr) {
      ++pos_;
      break;
    }
    if (!Fill()) break;
  }
  // A carriage return before the line feed belongs to the line end. It is still there when the
  // line was not longer than the limit plus that one character.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxTextLength) line.resize(kMaxTextLength);
  return true;
}

// Moves past the next line feed without copying, refilling as often as needed, so a line of any
// length costs no memory.
void TResultLines::Skip() {
  if (pos_ == len_ && !Fill()) return;
  for (;;) {
    const char* nl = static_cast<const char*>(std::memchr(buf_ + pos_, '\n', len_ - pos_));
    if (nl != nullptr) {
      pos_ = static_cast<std::size_t>(nl - buf_) + 1;
      return;
    }
    pos_ = len_;
    if (!Fill()) return;
  }
}

std::string_view TrimBlanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

namespace {

bool IsSep(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Only blanks and tabs separate fields, while the remainder is trimmed of every character up to
// code 32; e.g. "a  b c" gives "a" and leaves "b c".
std::string_view NextField(std::string_view* rest) {
  std::string_view r = *rest;
  std::size_t k = 0;
  while (k < r.size() && !IsSep(r[k])) ++k;
  const std::string_view field = r.substr(0, k);
  *rest = k < r.size() ? TrimBlanks(r.substr(k + 1)) : std::string_view();
  return field;
}

FieldParse ParseRealField(std::string_view text, double* value) {
  *value = 0;
  // Fields come from lines of at most kMaxTextLength characters; a longer text is copied whole.
  char local[kMaxTextLength + 1];
  std::string heap;
  char* buf = local;
  if (text.size() > sizeof local) {
    heap.resize(text.size());
    buf = heap.data();
  }
  // from_chars accepts no leading plus, so it is dropped, and D or d become E, so that "1.5D3"
  // reads as 1500.
  std::size_t k = !text.empty() && text[0] == '+' ? 1 : 0;
  std::size_t len = 0;
  for (; k < text.size(); ++k) buf[len++] = (text[k] == 'D' || text[k] == 'd') ? 'E' : text[k];
  if (len == 0) return FieldParse::kNone;
  double v = 0;
  auto res = std::from_chars(buf, buf + len, v, std::chars_format::general);
  if (res.ec == std::errc::invalid_argument) return FieldParse::kNone;
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: an exponent that is not negative means too large.
    const char* e = nullptr;
    for (const char* p = buf; p < res.ptr; ++p)
      if (*p == 'e' || *p == 'E') e = p;
    // e.g. "1e-400" is tiny and gives 0, while "1e400" gives HUGE_VAL, which becomes +INF below.
    const bool tiny = e != nullptr && e + 1 < res.ptr && e[1] == '-';
    v = tiny ? 0.0 : (buf[0] == '-' ? -HUGE_VAL : HUGE_VAL);
  }
  // from_chars also accepts "inf" and "nan" texts; these and the overflow results are replaced by
  // the special values.
  if (std::isnan(v))
    v = kNa;
  else if (std::isinf(v))
    v = v > 0 ? kPlusInf : kMinusInf;
  *value = v;
  // Trailing text after the number, as in "2.5x", gives kPartial with the value 2.5.
  return res.ptr == buf + len ? FieldParse::kFull : FieldParse::kPartial;
}

FieldParse ParseIntField(std::string_view text, std::int32_t* value) {
  *value = 0;
  const char* b = text.data();
  const char* e = text.data() + text.size();
  if (b != e && *b == '+') ++b;
  std::int32_t v = 0;
  // Both a missing number and an int32 overflow are errors of from_chars, so each gives kNone and
  // leaves the value at 0.
  auto res = std::from_chars(b, e, v);
  if (res.ec != std::errc()) return FieldParse::kNone;
  *value = v;
  return res.ptr == e ? FieldParse::kFull : FieldParse::kPartial;
}

}  // namespace qlink
