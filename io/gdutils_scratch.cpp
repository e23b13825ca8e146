// The scratch file layer: the text variant, the block-binary variants 1-4 and the LVX variant
// (delegated to TScratchLvx), for reading and for writing.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "io/gdutils.h"
#include "io/scratchlvx.h"
#include "runtime/lvocommon.h"
#include "runtime/platform.h"

namespace qlink {

namespace {

// Every binary block is this many bytes. Data lives only in the variant's window: bytes 4..795 for
// variant 2, 5..794 for variant 3, and the whole block for variants 1 and 4.
constexpr std::size_t kBlockSize = 800;
// Reading loads up to 1024 blocks (819200 bytes) with one fread, so a window is usually served
// from memory.
constexpr std::size_t kBlocksPerRead = 1024;

// Stores v least significant byte first, whatever the host byte order, as GetCompact and
// GetBinReal expect.
void PutLE32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Opens a text file, retrying after 10, 100 and 1000 ms; a late success is reported.
std::FILE* TextFileOpenRetry(const std::string& name, bool writing, int* code) {
  // Indexed by retry - 1, so there are at most four attempts in all: the first and three retries.
  static constexpr int kDelaysMs[] = {10, 100, 1000};
  std::FILE* f = std::fopen(name.c_str(), writing ? "wb" : "rb");
  if (f != nullptr) return f;
  *code = platform::LastErrorCode();
  // Each failed attempt overwrites *code, so a final failure reports the last attempt's error. On
  // a late success, IORes shows the error of the attempt before it.
  for (int retry = 1; retry <= 3; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelaysMs[retry - 1]));
    f = std::fopen(name.c_str(), writing ? "wb" : "rb");
    if (f != nullptr) {
      StdoutLine("*** Retry count succeeded in function TextFileOpenRetry");
      StdoutLine("*** Count = " + std::to_string(retry) + " Action = " + (writing ? "ReWrite" : "Reset") +
                 " IORes = " + std::to_string(*code) + " File = " + name);
      return f;
    }
    *code = platform::LastErrorCode();
  }
  // *code holds the error of the last attempt.
  return nullptr;
}

}  // namespace

// digit(k) is the k-th decimal digit from the right. Example: code 203052 gives variant 2,
// marginals on, no row extra, scale mode 3 (scales and priorities), digit 5 = 0 and match on. A
// negative code decodes as 0: text variant with everything off.
ScratchFormat DecodeScratchFormat(int code, bool scaling_on, bool priority_on) {
  ScratchFormat f;
  f.code = code;
  const unsigned u = code < 0 ? 0u : static_cast<unsigned>(code);
  auto digit = [u](int k) {
    unsigned v = u;
    for (int i = 1; i < k; ++i) v /= 10;
    return static_cast<int>(v % 10);
  };
  // Digits 6 to 9 fall back to the text variant.
  f.variant = digit(1) > 5 ? 0 : digit(1);
  f.has_marginals = digit(2) != 0;
  f.has_row_extra = digit(3) != 0;
  f.scale_mode = digit(4);
  f.digit5 = digit(5);
  f.has_match = digit(6) != 0;
  // Scale modes 2 and 3 force scales and priorities. Mode 1 takes scales from the option.
  // Priorities also follow priority_on in any mode.
  f.has_scales = f.scale_mode == 2 || f.scale_mode == 3 || (f.scale_mode == 1 && scaling_on);
  f.has_priorities = f.scale_mode == 2 || f.scale_mode == 3 || priority_on;
  return f;
}

// Finite values pass unchanged, so applying this twice gives the same result as once.
double MapSpecial(double x) {
  if (std::isnan(x)) return kUndf;
  if (std::isinf(x)) return x > 0 ? kPlusInf : kMinusInf;
  return x;
}

// CloseMod and CloseAbandoned set file_ to null, so a closed file is not closed again here; lvx_
// goes with its unique_ptr.
TScratchFile::~TScratchFile() {
  if (file_ != nullptr) std::fclose(file_);
}

int TScratchFile::OpenMod(const std::string& name, int code, bool scaling_on, bool priority_on,
                          bool writing, std::unique_ptr<TScratchFile>* out, bool instruction_file,
                          int lvx_labels) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<TScratchFile> f(new TScratchFile());
  f->fmt_ = DecodeScratchFormat(code, scaling_on, priority_on);
  f->name_ = name;
  f->writing_ = writing;
  const int v = f->fmt_.variant;
  // The LVX variant uses neither file_ nor buf_; every operation is delegated to lvx_.
  if (v == 5) {
    if (writing && instruction_file) {
      StdoutLine("*** Cannot write LVX instruction scratch file with filetype 5");
      std::exit(1);
    }
    f->lvx_ = std::make_unique<TScratchLvx>();
    // lvx_labels matters only for writing.
    const int rc = writing ? f->lvx_->CreateForWriting(name, lvx_labels) : f->lvx_->CreateForReading(name);
    if (rc != 0) {
      StdoutLine("*** OpenMod for " + name + " failed: " + f->lvx_->message());
      // f is destroyed here and *out is left untouched, as on every failure path.
      return kOpenModLvxFailed;
    }
    *out = std::move(f);
    return 0;
  }
  int err = 0;
  // A directory opens for reading on some systems and then reads as an empty file.
  std::error_code dir_ec;
  // Only for reading: the directory's error code is returned instead of opening it.
  if (!writing && std::filesystem::is_directory(name, dir_ec)) return EISDIR;
  if (v == 0) {
    // Only the text variant is opened with retries.
    f->file_ = TextFileOpenRetry(name, writing, &err);
  } else {
    f->file_ = std::fopen(name.c_str(), writing ? "wb" : "rb");
    if (f->file_ == nullptr) err = platform::LastErrorCode();
    // Variants 1 and 4 keep the full window 0..800.
    if (v == 2) f->win_first_ = 4, f->win_last_ = 796;
    if (v == 3) f->win_first_ = 5, f->win_last_ = 795;
  }
  // A null file with error code 0 must still not read as success, hence 1.
  if (f->file_ == nullptr) return err != 0 ? err : 1;
  if (writing) {
    // Text writing buffers 64 KiB; binary writing fills one block, starting at the window's first
    // byte.
    f->buf_.assign(v == 0 ? 1 << 16 : kBlockSize, 0);
    f->buf_pos_ = v == 0 ? 0 : static_cast<std::size_t>(f->win_first_);
  } else {
    // The first binary block is loaded on the first read.
    f->buf_.assign(kBlockSize * kBlocksPerRead, 0);
  }
  *out = std::move(f);
  return 0;
}

// The return code is 0 on success, and 1 (or the LVX code) when finishing, a buffered write or
// fclose failed.
int TScratchFile::CloseMod() {
  int rc = 0;
  if (lvx_) {
    // The reader may have finished the file with ReadDone already.
    if (!lvx_->finished()) rc = writing_ ? lvx_->WriteDone() : lvx_->ReadDone();
    else if (!lvx_->message().empty()) rc = 1;
    // The LVX message is shown whether or not it changed the return code.
    if (!lvx_->message().empty()) StdoutLine("*** Problems in CloseMod: " + lvx_->message());
    lvx_.reset();
    return rc;
  }
  // A second CloseMod after the first returns 0 and does nothing.
  if (file_ == nullptr) return 0;
  if (writing_) {
    if (fmt_.variant == 0) {
      if (buf_pos_ > 0 && std::fwrite(buf_.data(), 1, buf_pos_, file_) != buf_pos_) rc = 1;
    } else if (buf_pos_ > static_cast<std::size_t>(win_first_) || !any_block_) {
      FlushBlock();
    }
    if (write_failed_) rc = 1;
  }
  // A failing fclose yields 1 only when no earlier code is set.
  if (std::fclose(file_) != 0) rc = rc == 0 ? 1 : rc;
  file_ = nullptr;
  return rc;
}

// Neither ReadDone nor WriteDone is called, and bytes still in buf_ are not written.
void TScratchFile::CloseAbandoned() {
  if (lvx_) {
    if (!lvx_->message().empty()) StdoutLine("*** Problems in CloseMod: " + lvx_->message());
    lvx_.reset();
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

// Only the first reason is kept, so error() names the earliest failure. The false return lets
// callers write `return Fail(...)` and `x == 0 || Fail(...)`.
bool TScratchFile::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Binary reading: bytes of the data windows, across block boundaries.

bool TScratchFile::NextBlock() {
  // The first call keeps blk_ at 0, so the first block of the first load is not skipped.
  if (!first_block_) blk_ += kBlockSize;
  first_block_ = false;
  // Past the loaded blocks, the buffer is refilled from the file and blk_ restarts at 0.
  if (blk_ >= buf_len_) {
    // Load further whole blocks; a short last block is completed with zero bytes.
    const std::size_t got = std::fread(buf_.data(), 1, buf_.size(), file_);
    // At end of file (or on a read error) there is no further block.
    if (got == 0) return false;
    // Rounds up to whole blocks. Example: got = 1000 gives whole = 1600, with bytes 1000..1599
    // zeroed.
    const std::size_t whole = (got + kBlockSize - 1) / kBlockSize * kBlockSize;
    std::memset(buf_.data() + got, 0, whole - got);
    data_len_ = got;
    buf_len_ = whole;
    blk_ = 0;
  }
  const std::size_t first = blk_ + static_cast<std::size_t>(win_first_), end = blk_ + static_cast<std::size_t>(win_last_);
  cur_ = buf_.data() + first;
  win_end_ = buf_.data() + end;
  // The bytes that the file holds: the window, cut where the file ends.
  lim_ = buf_.data() + std::max(first, std::min(end, data_len_));
  return true;
}

// The cursor's fast path: the bytes lie in the current window.
inline bool TScratchFile::GetBytes(void* out, std::size_t n) {
  // Before the first read, cur_ and lim_ are both null, so the difference is 0 and GetBytesAcross
  // loads the first block.
  if (static_cast<std::size_t>(lim_ - cur_) >= n) {
    std::memcpy(out, cur_, n);
    cur_ += n;
    return true;
  }
  return GetBytesAcross(out, n);
}

inline bool TScratchFile::GetByte(std::uint8_t* b) {
  if (cur_ < lim_) {
    *b = *cur_++;
    return true;
  }
  return GetBytesAcross(b, 1);
}

// Bytes that cross into the next block's window, or beyond the end of the file.
bool TScratchFile::GetBytesAcross(void* out, std::size_t n) {
  auto* o = static_cast<unsigned char*>(out);
  while (n > 0) {
    // Also true at the start, when cur_ and win_end_ are null.
    if (cur_ >= win_end_ && !NextBlock()) {
      // On failure the output is zeroed, so callers never see uninitialised values.
      std::memset(o, 0, n);
      return Fail("unexpected end of file");
    }
    // The window still has room but the file ended inside it.
    if (cur_ >= lim_) {
      std::memset(o, 0, n);
      return Fail("unexpected end of file");
    }
    // Copies what is left of the window and loops into the next one, so a value may straddle two
    // blocks, as PutBytes writes it.
    const std::size_t take = std::min(n, static_cast<std::size_t>(lim_ - cur_));
    std::memcpy(o, cur_, take);
    o += take;
    n -= take;
    cur_ += take;
  }
  return true;
}

// The 8 bytes are little-endian (b[7] most significant) and are rebuilt into host order before the
// bit copy.
bool TScratchFile::GetBinReal(double* v) {
  unsigned char b[8];
  if (!GetBytes(b, 8)) return false;
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
  double x;
  std::memcpy(&x, &bits, 8);
  *v = MapSpecial(x);
  return true;
}

// Width codes 0, 1 and 2 mean 1, 2 and 4 signed little-endian bytes. Example: width 1 with bytes
// 0xFE 0xFF gives -2.
bool TScratchFile::GetCompact(int width, std::int32_t* v) {
  unsigned char b[4];
  switch (width) {
    case 0:
      if (!GetBytes(b, 1)) return false;
      *v = static_cast<std::int8_t>(b[0]);
      return true;
    case 1:
      if (!GetBytes(b, 2)) return false;
      *v = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | b[1] << 8));
      return true;
    case 2:
      if (!GetBytes(b, 4)) return false;
      *v = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
      return true;
    default:
      return Fail("width code " + std::to_string(width) + " of a compact integer");
  }
}

// Codes 0, 1 and 2 stand for constants and consume no bytes; any other code reads an 8-byte real.
bool TScratchFile::GetValueCode(int code, double* v) {
  switch (code) {
    case 0: *v = 0; return true;
    case 1: *v = 1; return true;
    case 2: *v = -1; return true;
    default: return GetBinReal(v);
  }
}

// ---------------------------------------------------------------------------------------------
// Text reading: whitespace-separated numbers; a word starting with '$' marks a header line,
// which is skipped whole.

bool TScratchFile::TextFill() {
  // Replaces the buffer's content, so views into the old bytes are stale afterwards. buf_len_ is 0
  // at end of file or on an error.
  buf_len_ = std::fread(buf_.data(), 1, buf_.size(), file_);
  buf_pos_ = 0;
  return buf_len_ != 0;
}

// Returns the first byte of the refilled buffer, or EOF.
int TScratchFile::TextRefill() { return TextFill() ? buf_[buf_pos_++] : EOF; }

inline int TScratchFile::TextChar() {
  // Bytes come as unsigned char, so a byte of 128 or more is never confused with EOF.
  if (buf_pos_ < buf_len_) return buf_[buf_pos_++];
  return TextRefill();
}

namespace {
// The blanks of isspace in the C locale, tested without a locale.
inline bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
}  // namespace

bool TScratchFile::NextToken(std::string_view* tok) {
  for (;;) {
    int c = TextChar();
    while (IsBlank(c)) {
      if (c == '\n') ++line_;
      c = TextChar();
    }
    // Each read needs one more word, so running out of input is an error here.
    if (c == EOF) return Fail("unexpected end of file in line " + std::to_string(line_));
    // The '$' and the rest of its line are skipped, then scanning starts over.
    if (c == '$') {
      if (!SkipRestOfLine()) return false;
      continue;
    }
    // A word that ends inside the buffer is used where it lies; one that reaches the buffer's
    // end is gathered across the refill. The blank after it is left for the next read.
    const std::size_t start = buf_pos_ - 1;
    std::size_t p = buf_pos_;
    while (p < buf_len_ && p - start <= kMaxWord && !IsBlank(buf_[p])) ++p;
    if (p - start > kMaxWord) return Fail("overlong word in line " + std::to_string(line_));
    // The view points into buf_ and stays valid only until the next refill; TextInt and TextReal
    // parse it at once.
    if (p < buf_len_) {
      buf_pos_ = p;
      *tok = std::string_view(reinterpret_cast<const char*>(buf_.data()) + start, p - start);
      return true;
    }
    // The word reaches the buffer's end, so it is copied before a refill overwrites buf_.
    token_.assign(reinterpret_cast<const char*>(buf_.data()) + start, p - start);
    buf_pos_ = p;
    for (c = TextChar(); c != EOF && !IsBlank(c); c = TextChar()) {
      if (token_.size() >= kMaxWord) return Fail("overlong word in line " + std::to_string(line_));
      token_ += static_cast<char>(c);
    }
    // Puts the blank back, so its newline is counted by the next NextToken. After a refill
    // buf_pos_ is at least 1.
    if (c != EOF) --buf_pos_;
    *tok = token_;
    return true;
  }
}

// Skips to the next line; a line beyond kMaxLine bytes is a reading error, so that a file
// without line ends is not read to its end here.
bool TScratchFile::SkipRestOfLine() {
  // The count of skipped bytes spans refills. A last line without a newline ends at the end of the
  // file and counts as success.
  std::size_t skipped = 0;
  for (;;) {
    if (buf_pos_ >= buf_len_ && !TextFill()) return true;
    const unsigned char* b = buf_.data() + buf_pos_;
    const std::size_t avail = buf_len_ - buf_pos_;
    const void* nl = std::memchr(b, '\n', avail);
    // Includes the newline itself when one is found.
    const std::size_t used = nl != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - b) + 1 : avail;
    skipped += used;
    buf_pos_ += used;
    if (skipped > kMaxLine) break;
    if (nl != nullptr) {
      ++line_;
      return true;
    }
  }
  return Fail("line " + std::to_string(line_) + " is longer than " + std::to_string(kMaxLine) + " bytes");
}

// from_chars takes no leading '+' or blank and rejects values outside int32. The whole word must
// be consumed, so "12x" fails.
bool TScratchFile::TextInt(std::int32_t* v) {
  std::string_view t;
  if (!NextToken(&t)) return false;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), *v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size())
    return Fail("bad integer \"" + std::string(t) + "\" in line " + std::to_string(line_));
  return true;
}

// Skips a leading '+', which from_chars does not accept for floating-point numbers.
bool TScratchFile::TextReal(double* v) {
  std::string_view t;
  if (!NextToken(&t)) return false;
  const char* b = t.data();
  if (!t.empty() && *b == '+') ++b;
  // from_chars also accepts "inf" and "nan"; MapSpecial below turns them into +INF, -INF and UNDF.
  const auto r = std::from_chars(b, t.data() + t.size(), *v);
  // A well-formed number out of range, such as "1e400", takes strtod's result. On IEEE doubles
  // that is an infinity, which becomes +INF.
  if (r.ec == std::errc::result_out_of_range && r.ptr == t.data() + t.size()) {
    *v = std::strtod(std::string(t).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    return Fail("bad number \"" + std::string(t) + "\" in line " + std::to_string(line_));
  }
  *v = MapSpecial(*v);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading operations.

bool TScratchFile::SkipLine() {
  // Once error_ is set, every reading operation returns false, so a sequence of reads can be
  // checked at its end.
  if (!error_.empty()) return false;
  // Binary files have no lines.
  if (fmt_.variant != 0) return true;
  return SkipRestOfLine();
}

bool TScratchFile::ReadInstr(std::uint8_t* opcode, std::int32_t* operand) {
  if (!error_.empty()) return false;
  // LVX calls return 0 on success; otherwise their message becomes the reason.
  if (lvx_) return lvx_->ReadNLInstr(opcode, operand) == 0 || Fail(lvx_->message());
  if (fmt_.variant == 0) {
    std::int32_t op = 0;
    if (!TextInt(&op) || !TextInt(operand)) return false;
    // The opcode must fit in the byte that the binary form gives it.
    if (op < 0 || op > 255) return Fail("opcode " + std::to_string(op) + " in line " + std::to_string(line_));
    *opcode = static_cast<std::uint8_t>(op);
    return true;
  }
  std::uint8_t width = 0;
  // The layout is opcode byte, width byte, operand of that width, as WriteInstr writes it.
  return GetByte(opcode) && GetByte(&width) && GetCompact(width, operand);
}

bool TScratchFile::ReadInt(std::int32_t* v) {
  if (!error_.empty()) return false;
  // An LVX file has no free-standing integers (its pool count comes with ReadPoolCount).
  if (lvx_) return Fail("ReadInt: no such item in an LVX file");
  if (fmt_.variant == 0) return TextInt(v);
  // A free-standing binary integer is always 4 bytes.
  return GetCompact(2, v);
}

bool TScratchFile::ReadReal(double* v) {
  if (!error_.empty()) return false;
  // In LVX, the reals read here are the constant pool's entries.
  if (lvx_) return lvx_->ReadConstPool(v) == 0 || Fail(lvx_->message());
  if (fmt_.variant == 0) return TextReal(v);
  return GetBinReal(v);
}

bool TScratchFile::ReadPoolCount(std::int32_t* count) {
  if (!error_.empty()) return false;
  if (lvx_) return lvx_->PoolCount(count) == 0 || Fail(lvx_->message());
  // Outside LVX, the pool count is a plain integer, as WritePoolHeader writes it.
  return ReadInt(count);
}

// The header is one line in text, five reals (40 bytes) in binary, and nothing in LVX.
bool TScratchFile::ReadMatrixHeader() {
  if (!error_.empty()) return false;
  if (lvx_) return true;
  if (fmt_.variant == 0) return SkipLine();
  double ignored;
  for (int i = 0; i < 5; ++i)
    if (!GetBinReal(&ignored)) return false;
  return true;
}

// The record is reset first, so fields absent from the file keep their defaults (scale 1, match
// 0).
bool TScratchFile::ReadRow(ScratchRow* r) {
  if (!error_.empty()) return false;
  *r = ScratchRow{};
  if (lvx_) return lvx_->ReadRow(r) == 0 || Fail(lvx_->message());
  if (fmt_.variant == 0) {
    // The row-extra integer is read and dropped.
    std::int32_t basis = 0, extra = 0;
    if (!TextInt(&r->type) || !TextReal(&r->rhs) || !TextInt(&basis) || !TextReal(&r->level)) return false;
    r->basis = basis != 0;
    if (fmt_.has_marginals && !TextReal(&r->marginal)) return false;
    if (fmt_.has_row_extra && !TextInt(&extra)) return false;
    if (fmt_.has_scales && !TextReal(&r->scale)) return false;
    if (fmt_.has_match && !TextInt(&r->match)) return false;
    return true;
  }
  std::uint8_t f = 0;
  if (!GetByte(&f)) return false;
  // Flag byte: bits 0-1 type, bit 7 adds 4, bit 2 basis, bits 3-4 value code of rhs, bit 5 level
  // follows, bit 6 scale follows. Example: f = 0xA5 gives type 5, basis 1, rhs 0, and a level.
  r->type = (f & 0x80) ? (f & 3) + 4 : (f & 3);
  r->basis = (f >> 2) & 1;
  if (!GetValueCode((f >> 3) & 3, &r->rhs)) return false;
  if ((f & 0x20) && !GetBinReal(&r->level)) return false;
  // Only rows with basis 1 carry a marginal; the others keep 0.
  if (fmt_.has_marginals && r->basis == 1 && !GetBinReal(&r->marginal)) return false;
  // The scale is read by its flag bit, whether or not the format has scales.
  if ((f & 0x40) && !GetBinReal(&r->scale)) return false;
  // Second byte: bits 0-1 row-extra width code plus 1 (0 none), bits 2-3 match code. Code 1 means
  // -1, code 3 means a 4-byte value follows, and codes 0 and 2 leave 0.
  if (fmt_.has_row_extra || fmt_.has_match) {
    std::uint8_t g = 0;
    std::int32_t extra = 0;
    if (!GetByte(&g)) return false;
    const int extra_code = g & 3;
    if (extra_code != 0 && !GetCompact(extra_code - 1, &extra)) return false;
    const int match_code = (g >> 2) & 3;
    if (match_code == 1) r->match = -1;
    if (match_code == 3 && !GetCompact(2, &r->match)) return false;
  }
  return true;
}

// Text order: count, lower, level, upper, basis, type, sos, then the marginal, scale and priority
// that the format enables.
bool TScratchFile::ReadColumn(ScratchColumn* c) {
  if (!error_.empty()) return false;
  *c = ScratchColumn{};
  if (lvx_) return lvx_->ReadColumn(c) == 0 || Fail(lvx_->message());
  if (fmt_.variant == 0) {
    std::int32_t basis = 0;
    if (!TextInt(&c->count) || !TextReal(&c->lower) || !TextReal(&c->level) || !TextReal(&c->upper) ||
        !TextInt(&basis) || !TextInt(&c->type) || !TextInt(&c->sos))
      return false;
    c->basis = basis != 0;
    if (fmt_.has_marginals) {
      if (!TextReal(&c->marginal)) return false;
      // A text marginal of a column with basis 0 is discarded.
      if (c->basis == 0) c->marginal = 0;
    }
    if (fmt_.has_scales && !TextReal(&c->scale)) return false;
    // Only columns of nonzero type carry a priority.
    if (c->type != 0 && fmt_.has_priorities && !TextReal(&c->priority)) return false;
    return true;
  }
  std::uint8_t b1 = 0, b2 = 0, type = 0;
  if (!GetByte(&b1) || !GetByte(&b2) || !GetByte(&type)) return false;
  c->type = type;
  c->basis = (b2 >> 6) & 1;
  // b1: bits 4-6 lower code, bits 2-3 count width, bits 0-1 level shortcut. b2: bits 0-2 upper
  // code, bits 3-4 sos width, bit 5 level follows, bit 6 basis.
  const int lower_code = (b1 >> 4) & 7, upper_code = b2 & 7;
  if (!GetCompact((b1 >> 2) & 3, &c->count)) return false;
  switch (lower_code) {
    case 0: c->lower = 0; break;
    case 1: c->lower = 1; break;
    case 2: c->lower = -1; break;
    case 3: c->lower = kMinusInf; break;
    // Code 4 means lower = upper; it is set once the upper bound is read, at the end.
    case 4: break;
    // Codes 5 and 6 fall to the error below.
    case 7: if (!GetBinReal(&c->lower)) return false; break;
    default: return Fail("lower bound code " + std::to_string(lower_code) + " of a column");
  }
  if ((b2 & 0x20) && !GetBinReal(&c->level)) return false;
  switch (upper_code) {
    case 0: c->upper = 0; break;
    case 1: c->upper = 1; break;
    case 2: c->upper = -1; break;
    case 3: c->upper = kPlusInf; break;
    case 4: if (!GetBinReal(&c->upper)) return false; break;
    default: return Fail("upper bound code " + std::to_string(upper_code) + " of a column");
  }
  if (!GetCompact((b2 >> 3) & 3, &c->sos)) return false;
  if (fmt_.has_priorities && c->type != 0 && !GetBinReal(&c->priority)) return false;
  if (fmt_.has_marginals && c->basis == 1 && !GetBinReal(&c->marginal)) return false;
  if (fmt_.has_scales && !GetBinReal(&c->scale)) return false;
  // Resolved before the level shortcuts, so a level at the lower bound of such a column is its
  // upper bound.
  if (lower_code == 4) c->lower = c->upper;
  // The shortcut overrides any level read by bit 5. Example: b1 & 3 == 2 puts the level at the
  // upper bound.
  if ((b1 & 3) == 1) c->level = c->lower;
  if ((b1 & 3) == 2) c->level = c->upper;
  return true;
}

// Binary descriptor byte: bits 0-1 row width, bits 2-3 value code, bit 4 nonlinear. Example: d =
// 0x15 gives a 2-byte row, value 1, nonlinear.
bool TScratchFile::ReadJac(std::int32_t* row, double* value, bool* nonlinear) {
  if (!error_.empty()) return false;
  if (lvx_) return lvx_->ReadJac(row, value, nonlinear) == 0 || Fail(lvx_->message());
  if (fmt_.variant == 0) {
    std::int32_t nl = 0;
    if (!TextInt(row) || !TextReal(value) || !TextInt(&nl)) return false;
    *nonlinear = nl != 0;
    return true;
  }
  std::uint8_t d = 0;
  if (!GetByte(&d) || !GetCompact(d & 3, row)) return false;
  *nonlinear = (d >> 4) & 1;
  return GetValueCode((d >> 2) & 3, value);
}

// For LVX this finishes the file, and CloseMod then skips its own finishing. Otherwise it only
// reports whether any read failed.
bool TScratchFile::ReadDone() {
  if (lvx_) return lvx_->ReadDone() == 0 || Fail(lvx_->message());
  return error_.empty();
}

// Consumes the rest of the input. LVX, or an earlier error, answers true without checking.
bool TScratchFile::AtEnd() {
  if (lvx_ || !error_.empty()) return true;
  if (fmt_.variant == 0) {
    for (int c = TextChar(); c != EOF; c = TextChar()) {
      if (c == '$') {
        if (!SkipRestOfLine()) return false;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') {
        return false;
      }
    }
    return true;
  }
  for (;;) {
    // No further block means the file has ended.
    if (cur_ >= win_end_ && !NextBlock()) return true;
    if (cur_ >= lim_) return true;
    // Zero bytes count as padding; any nonzero byte means more data.
    if (*cur_ != 0) return false;
    ++cur_;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing.

void TScratchFile::PutText(const char* s, std::size_t n) {
  // Flushes when the piece does not fit. A failed fwrite only sets write_failed_, which CloseMod
  // reports; writing goes on.
  if (buf_pos_ + n > buf_.size()) {
    if (std::fwrite(buf_.data(), 1, buf_pos_, file_) != buf_pos_) write_failed_ = true;
    buf_pos_ = 0;
  }
  std::memcpy(buf_.data() + buf_pos_, s, n);
  buf_pos_ += n;
}

void TScratchFile::PutNumber(double v) {
  char b[kNumberBufferSize];
  // FormatNumberTo returns the end of the text it wrote into b.
  PutText(b, static_cast<std::size_t>(FormatNumberTo(b, v) - b));
}

void TScratchFile::PutInt(long long v) {
  char b[24];
  // 24 bytes hold any 64-bit value with its sign.
  PutText(b, static_cast<std::size_t>(std::to_chars(b, b + sizeof b, v).ptr - b));
}

void TScratchFile::FlushBlock() {
  unsigned char* b = buf_.data();
  // Zeroes the rest of the window, so padding reads as zeros, which AtEnd accepts.
  std::memset(b + buf_pos_, 0, static_cast<std::size_t>(win_last_) - buf_pos_);
  if (fmt_.variant == 2) {
    // 792 is the window's length, 796 - 4, stored at both ends of the block.
    PutLE32(b, 792);
    PutLE32(b + 796, 792);
  } else if (fmt_.variant == 3) {
    b[0] = 255;
    // 790 is the window's length, 795 - 5, framed by a byte of 255 at each end of the block.
    PutLE32(b + 1, 790);
    PutLE32(b + 795, 790);
    b[799] = 255;
  }
  if (std::fwrite(b, 1, kBlockSize, file_) != kBlockSize) write_failed_ = true;
  // The next block's fill starts again at the window.
  buf_pos_ = static_cast<std::size_t>(win_first_);
  any_block_ = true;
}

void TScratchFile::PutBytes(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    // Bounded by the room left in the window, so a value may be split across blocks.
    const std::size_t take = std::min(n, static_cast<std::size_t>(win_last_) - buf_pos_);
    std::memcpy(buf_.data() + buf_pos_, p, take);
    buf_pos_ += take;
    p += take;
    n -= take;
    // A full window is written at once, so CloseMod only flushes when more bytes followed.
    if (buf_pos_ == static_cast<std::size_t>(win_last_)) FlushBlock();
  }
}

void TScratchFile::PutBinReal(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  unsigned char b[8];
  // Little-endian byte order, as GetBinReal reads it.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
  PutBytes(b, 8);
}

// The text number form has no NaN or infinity, and an LVX file would hand them on as they are:
// there such values are written as the special values that the reader makes of them. A binary
// file holds the IEEE value, which its reader maps.
double TScratchFile::OutputValue(double v) const { return fmt_.variant == 0 || lvx_ ? MapSpecial(v) : v; }

// Binary files carry no such header.
void TScratchFile::WriteCodeHeader() {
  if (fmt_.variant == 0) PutText("$NL CODE\n", 9);
}

void TScratchFile::WriteInstr(std::uint8_t opcode, std::int32_t operand) {
  if (fmt_.variant == 0) {
    char b[32];
    // An opcode has at most 3 digits, well within the first 8 bytes.
    char* e = std::to_chars(b, b + 8, static_cast<int>(opcode)).ptr;
    *e++ = ' ';
    e = std::to_chars(e, b + sizeof b, operand).ptr;
    *e++ = '\n';
    PutText(b, static_cast<std::size_t>(e - b));
    return;
  }
  // The narrowest width that holds the operand.
  unsigned char b[6] = {opcode, 0, 0, 0, 0, 0};
  std::size_t n;
  const auto u = static_cast<std::uint32_t>(operand);
  // Widths are 1 byte for -128..126, 2 bytes for -32768..32766, else 4 bytes. Example: 127 goes
  // out in 2 bytes, 0x7F 0x00.
  if (operand >= -128 && operand < 127) {
    b[1] = 0, b[2] = static_cast<unsigned char>(u), n = 3;
  } else if (operand >= -32768 && operand <= 32766) {
    b[1] = 1, b[2] = static_cast<unsigned char>(u), b[3] = static_cast<unsigned char>(u >> 8), n = 4;
  } else {
    b[1] = 2, PutLE32(b + 2, u), n = 6;
  }
  PutBytes(b, n);
}

void TScratchFile::WriteRelocHeader() {
  if (fmt_.variant == 0) PutText("$VARIABLE RELOCATION TABLE\n", 27);
}

// Text writes a line "0", the pool header line and the count. Binary writes 0 and the count as two
// 4-byte integers, each readable with ReadInt.
void TScratchFile::WritePoolHeader(std::int32_t count) {
  if (fmt_.variant == 0) {
    PutText("0\n$CONSTANT POOL\n", 17);
    PutInt(count);
    PutText("\n", 1);
    return;
  }
  unsigned char b[8];
  PutLE32(b, 0);
  PutLE32(b + 4, static_cast<std::uint32_t>(count));
  PutBytes(b, 8);
}

void TScratchFile::WriteReal(double v) {
  v = OutputValue(v);
  if (fmt_.variant == 0) {
    PutNumber(v);
    PutText("\n", 1);
  } else {
    PutBinReal(v);
  }
}

// Binary writes the index as one byte (cut to 8 bits), then the real.
void TScratchFile::WriteHeaderValue(int index, double v) {
  v = OutputValue(v);
  if (lvx_) {
    lvx_->WriteHeader(index, v);
    return;
  }
  if (fmt_.variant == 0) {
    PutInt(index);
    PutText(" ", 1);
    PutNumber(v);
    PutText("\n", 1);
    return;
  }
  const auto b = static_cast<unsigned char>(index);
  PutBytes(&b, 1);
  PutBinReal(v);
}

void TScratchFile::WriteSolRecord(int status, int bstat, double level, double marginal) {
  level = OutputValue(level);
  marginal = OutputValue(marginal);
  // Text records carry a scale field only in scale mode 3; elsewhere a plain record is a scaled
  // one with the scale 1, which the binary and LVX layouts leave out.
  if (fmt_.variant == 0 && !lvx_ && fmt_.scale_mode != 3) {
    PutTextSolFields(status, bstat, level, marginal);
    PutText("\n", 1);
    return;
  }
  // level and marginal pass through OutputValue again there, which leaves them unchanged.
  WriteScaledSolRecord(status, bstat, level, marginal, 1);
}

void TScratchFile::PutTextSolFields(int status, int bstat, double level, double marginal) {
  PutNumber(level);
  PutText(" ", 1);
  PutNumber(marginal);
  PutText(" ", 1);
  PutInt(bstat);
  PutText(" ", 1);
  PutInt(status);
}

// Binary flag byte: bits 0-1 status, bits 2-3 bstat (each cut to 2 bits), bit 4 level is 0, bit 5
// marginal is 0, bit 6 scale is 1. Only nonzero values and a scale other than 1 follow. Example:
// status 1, bstat 2, level 0, marginal 3.5, scale 1 gives f = 89 and 8 bytes: 9 in all.
void TScratchFile::WriteScaledSolRecord(int status, int bstat, double level, double marginal, double scale) {
  level = OutputValue(level);
  marginal = OutputValue(marginal);
  scale = OutputValue(scale);
  if (lvx_) {
    // Row records come first; after SwitchToColumns, every record goes to the column part.
    if (in_columns_) lvx_->WriteColumnSol(status, bstat, level, marginal, scale);
    else lvx_->WriteRowSol(status, bstat, level, marginal, scale);
    return;
  }
  if (fmt_.variant == 0) {
    PutTextSolFields(status, bstat, level, marginal);
    PutText(" ", 1);
    PutNumber(scale);
    PutText("\n", 1);
    return;
  }
  const bool with_scale = scale != 1;
  const auto f = static_cast<unsigned char>((status & 3) + 4 * (bstat & 3) + (level == 0 ? 16 : 0) +
                                            (marginal == 0 ? 32 : 0) + (with_scale ? 0 : 64));
  PutBytes(&f, 1);
  if (level != 0) PutBinReal(level);
  if (marginal != 0) PutBinReal(marginal);
  if (with_scale) PutBinReal(scale);
}

// There is no way back to rows.
void TScratchFile::SwitchToColumns() { in_columns_ = true; }

}  // namespace qlink
