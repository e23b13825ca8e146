// Tests of the model instance reader and the scratch file layer: the scratch format code, the
// record layouts of the text, block-binary and LVX variants (with files laid out byte by byte
// here, independent of the modeling system's writers), round trips through those writers, the
// derived data of the instance, bad input, the instruction-file writer and the retried opening
// of text files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <iterator>
#include <vector>

#include "io/gdutils.h"
#include "link/lvostate.h"
#include "outside/luvo/instwriter.h"
#include "outside/lvx/lvxfile.h"
#include "runtime/lvocommon.h"
#include "runtime/lvxdcdef.h"
#include "runtime/platform.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// IEEE NaN and infinity, written raw into files and model specs; the reader is expected to turn
// them into kUndf, kPlusInf and kMinusInf.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN equals NaN here: a value that must pass through unmapped.
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
// EXPECT_PRED2 prints both arguments on failure; used for fields that may hold NaN, where
// EXPECT_EQ would fail even when both sides are NaN.
#define EXPECT_SAME(a, b) EXPECT_PRED2(Same, a, b)

// ---------------------------------------------------------------------------------------------
// Byte strings of the binary layouts.

class Bytes {
 public:
  // Appends the low 8 bits of b, so a negative int goes out in two's complement: U8(-2) and
  // U8(0xFE) write the same byte. Every other writer of this class ends up here.
  Bytes& U8(int b) {
    s_.push_back(static_cast<char>(static_cast<unsigned char>(b & 0xFF)));
    return *this;
  }
  // Little-endian 16 bits; the arithmetic shift keeps the sign, so I16(-300) writes 0xD4 0xFE,
  // which the reader's width code 1 must sign-extend back to -300.
  Bytes& I16(int v) { return U8(v).U8(v >> 8); }
  // The cast to uint32 wraps negatives, so I32(-70000) writes its 32-bit two's complement, lowest
  // byte first; I32(40000) writes 0x40 0x9C 0x00 0x00.
  Bytes& I32(std::int64_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) U8(static_cast<int>(u >> (8 * i)));
    return *this;
  }
  // Writes the exact IEEE bit pattern, lowest byte first, so NaN and the infinities reach the file
  // unmapped and the reader's own mapping is what gets checked.
  Bytes& F64(double v) {
    const auto u = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) U8(static_cast<int>(u >> (8 * i)));
    return *this;
  }
  // Concatenation lets a case's record bytes be followed by a sentinel record in one payload.
  Bytes& Add(const Bytes& b) {
    s_ += b.s_;
    return *this;
  }
  // The payload in file order, before any block framing is added.
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// The part of each 800-byte block that carries data in a given variant.
struct Window {
  std::size_t first, last;  // 0-based, exclusive end
};
// Variant 2 reserves 4 framing bytes at each end (792 data bytes), variant 3 reserves 5 at each
// end (790); any other variant number uses the whole block.
Window WindowOf(int variant) {
  if (variant == 2) return {4, 796};
  if (variant == 3) return {5, 795};
  return {0, 800};
}

// Little-endian store into an existing string; `s` must already hold at + 4 bytes, as the 800-byte
// blocks here always do.
void PutLE32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// `payload` laid into 800-byte blocks of `variant`: the data windows padded with zero bytes and
// the framing bytes of variants 2 and 3.
std::string Blocked(int variant, const std::string& payload) {
  const Window w = WindowOf(variant);
  // Data bytes per block: 800, 792 or 790.
  const std::size_t len = w.last - w.first;
  std::string out;
  std::size_t pos = 0;
  // The do-while emits at least one block, so an empty payload still yields one 800-byte block of
  // framing and zeros.
  do {
    std::string block(800, '\0');
    // Variant 2 frames each block with the window length 792 as a 32-bit little-endian value
    // before and after the data.
    if (variant == 2) PutLE32(block, 0, 792), PutLE32(block, 796, 792);
    // Variant 3 writes a 255 byte, the window length 790, the data, the length again and a closing
    // 255 byte, so the framing mirrors itself at both ends.
    if (variant == 3) {
      block[0] = static_cast<char>(255);
      PutLE32(block, 1, 790);
      PutLE32(block, 795, 790);
      block[799] = static_cast<char>(255);
    }
    // The replaced span and the inserted text both have min(len, rest) bytes, so the block stays
    // 800 bytes and a short last chunk leaves zeros after it. Variant 2 with 1000 payload bytes:
    // block one takes 792, block two 208 followed by 584 zeros.
    if (pos < payload.size()) block.replace(w.first, std::min(len, payload.size() - pos), payload, pos, len);
    pos += len;
    out += block;
  } while (pos < payload.size());
  return out;
}

// The file position just after the last nonzero byte of the data windows of `file`.
std::size_t DataEnd(int variant, const std::string& file) {
  // Walks the blocks from the last and each window from its end, so the first nonzero byte met is
  // the last data byte; framing bytes are never inspected, and the result is 0 when every window
  // byte is zero.
  const Window w = WindowOf(variant);
  // `b-- > 0` tests before decrementing, so b runs from the last whole block down to 0 without
  // wrapping the unsigned index; a trailing partial block is not looked at.
  for (std::size_t b = file.size() / 800; b-- > 0;)
    for (std::size_t i = w.last; i-- > w.first;)
      if (file[b * 800 + i] != '\0') return b * 800 + i + 1;
  return 0;
}

// Checks that `file` is whole blocks of `variant` with the framing bytes as written; returns the
// concatenated data windows.
std::string Unblocked(int variant, const std::string& file) {
  // EXPECT rather than ASSERT: a bad size or framing is reported and the window data is still
  // returned, so callers carry on.
  EXPECT_EQ(file.size() % 800, 0u) << "size " << file.size();
  EXPECT_GT(file.size(), 0u);
  const Window w = WindowOf(variant);
  std::string data;
  // The framing expected around every window, built the same way Blocked builds it.
  std::string frame(800, '\0');
  if (variant == 2) PutLE32(frame, 0, 792), PutLE32(frame, 796, 792);
  if (variant == 3) {
    frame[0] = static_cast<char>(255);
    PutLE32(frame, 1, 790);
    PutLE32(frame, 795, 790);
    frame[799] = static_cast<char>(255);
  }
  // Only whole blocks are walked; a trailing partial block has already failed the size check.
  for (std::size_t b = 0; b + 800 <= file.size(); b += 800) {
    // Compares the bytes before the window, then those after it; for variant 1 and 4 both
    // substrings are empty.
    EXPECT_EQ(file.substr(b, w.first), frame.substr(0, w.first)) << "block at " << b;
    EXPECT_EQ(file.substr(b + w.last, 800 - w.last), frame.substr(w.last)) << "block at " << b;
    // The padding of the last block stays in the result, so callers compare only a prefix of it.
    data += file.substr(b + w.first, w.last - w.first);
  }
  return data;
}

// ---------------------------------------------------------------------------------------------
// LVX files written through the library's own API.

struct LvxRecord {
  // Copied into the front of a zero-filled array of lvxlib::kMaxDim keys, so keys past
  // r.keys.size() are written as 0.
  std::vector<int> keys;
  // Written as the first of lvxlib::kValueCount values; the remaining values are written as 0.
  double value;
};
// A symbol with `dim` keys per record, its records written in the order given.
struct LvxSymbol {
  std::string name;
  int dim;
  std::vector<LvxRecord> records;
};

// Registers the label strings "1".."labels" in order, then writes each symbol's records through
// the raw interface; every caller picks `labels` at least as large as the biggest key it writes.
void WriteLvxFile(const std::string& path, int labels, const std::vector<LvxSymbol>& symbols) {
  lvxlib::LvxFile f;
  int err = 0;
  // On failure the ASSERT returns from this helper, with the library's error number in the
  // message.
  ASSERT_TRUE(f.OpenWrite(path.c_str(), "test", true, &err)) << err;
  f.LabelRegisterRawStart();
  for (int i = 1; i <= labels; ++i) f.LabelRegisterRaw(std::to_string(i).c_str());
  f.LabelRegisterDone();
  for (const LvxSymbol& s : symbols) {
    f.DataWriteRawStart(s.name.c_str(), "", s.dim, 1, 0);
    for (const LvxRecord& r : s.records) {
      // Zeroed so that unused key slots are 0.
      int keys[lvxlib::kMaxDim] = {};
      std::copy(r.keys.begin(), r.keys.end(), keys);
      const double values[lvxlib::kValueCount] = {r.value, 0, 0, 0, 0};
      f.DataWriteRaw(keys, values);
    }
    f.DataWriteDone();
  }
  // The error count and text are taken while the file is open and asserted only after Close, so
  // Close runs even when the writes reported errors.
  const int errors = f.ErrorCount();
  const std::string text = errors != 0 ? f.ErrorText(f.LastError()) : "";
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(errors, 0) << text;
}

// ---------------------------------------------------------------------------------------------
// The run state: control file, log and listing in files of a scratch directory.

std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// Each test gets its own scratch directory, and the control file, log and listing reached through
// qlink::Run() are set up afresh, so no test sees another's counts or file names.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any test opens an LVX file.
    LvxBinding().SetLoadDirectory(std::string(QLINK_SYSDIR) + "/");
    dir_ = std::make_unique<ScratchDir>(TestName());
    ControlFile& c = qlink::Run().ctrl;
    // Assigning a default ControlFile clears counts, format code and options left by an earlier
    // test; the two file names are set right after.
    c = ControlFile{};
    // The reader takes its file names from the control file; hand-written tests use these two
    // names, while round trips overwrite them with the writer's paths.
    c.NameInstrFile = File("instr.scr");
    c.NameMatrixFile = File("matrix.scr");
    // The log goes to a file in the scratch directory that Log() rereads; tests needing a fresh
    // log rewrite it empty and reopen it.
    qlink::Run().log.LogOpen(2, 0, File("log.txt"));
    qlink::Run().status.StatusSetFilename(File("status.txt"));
    std::string message;
    // Without the listing, ExpectReported could not check the "=C" copies, so a failed open stops
    // the test here.
    ASSERT_TRUE(qlink::Run().status.StatusFileOpen(0, &message)) << message;
  }
  void TearDown() override {
    // Moves the log and the listing off this test's files at the end of every test, so a later
    // test does not write into them.
    qlink::Run().log.LogOpen(0, 0, "");
    qlink::Run().status.StatusClose();
  }

  std::string File(const std::string& name) const { return dir_->File(name); }
  // Reread from disk at every call, so each check sees the messages written up to then.
  std::string Log() const { return ReadFile(File("log.txt")); }
  std::string Listing() const { return ReadFile(File("status.txt")); }

  // Sets only what the reader's tests vary: counts, the format code, the scaling and priority
  // options, and the objective row and variable. The last two drive obj_row_nonzeros and
  // obj_var_coef, the entry count of the objective row and the objective variable's value in it.
  static void Control(int m, int n, int instr, int pool, int code, int scale = 0, int priority = 0,
                      int obj_row = 0, int obj_var = 0) {
    ControlFile& c = qlink::Run().ctrl;
    c.NumRows = m;
    c.NumCols = n;
    c.NumInstr = instr;
    c.NumConst = pool;
    c.AlgFileType = code;
    c.ScaleOpt = scale;
    c.PriorityOpt = priority;
    c.ObjRow = obj_row;
    c.ObjVar = obj_var;
  }

  // The log and the listing both carry `text` as a line (the listing's copy lines start "=C").
  void ExpectReported(const std::string& text) const {
    // The newline makes `text` end a line, so a message that merely continues past it does not
    // match.
    EXPECT_NE(Log().find(text + "\n"), std::string::npos) << "log:\n" << Log();
    EXPECT_NE(Listing().find("=C" + text + "\n"), std::string::npos) << "listing:\n" << Listing();
  }

  // Created in SetUp; every file a test writes and reads lives in it.
  std::unique_ptr<ScratchDir> dir_;
};

// The entries of a column list and a row list as (row or column, value, nonlinear) triples.
struct Entry {
  // The row in a column list, the column in a row list.
  int index;
  double value;
  bool nonlinear;
  // Values compare through Same, so entries written with NaN can still be matched.
  bool operator==(const Entry& o) const {
    return index == o.index && Same(value, o.value) && nonlinear == o.nonlinear;
  }
};
// Lets gtest print vectors of entries in failure messages.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "(" << e.index << ", " << e.value << (e.nonlinear ? ", nl)" : ")");
}

// Walks the column through ForEachInCol in the reader's storage order, checks that each reference
// names column j, and then that ColCount agrees with the number of entries visited.
std::vector<Entry> ColumnList(const ModelInstance& mi, int j) {
  std::vector<Entry> out;
  mi.ForEachInCol(j, [&](const JacRef& e) {
    EXPECT_EQ(e.col, j);
    out.push_back({e.row, e.value, e.nonlinear});
  });
  EXPECT_EQ(mi.ColCount(j), static_cast<std::int32_t>(out.size())) << "column " << j;
  return out;
}

// nonlinear_only switches to ForEachNonlinearInRow, so callers can compare that walk with the
// nonlinear part of the full row walk; RowCount is checked separately by the callers.
std::vector<Entry> RowList(const ModelInstance& mi, int i, bool nonlinear_only) {
  std::vector<Entry> out;
  auto add = [&](const JacRef& e) {
    EXPECT_EQ(e.row, i);
    out.push_back({e.col, e.value, e.nonlinear});
  };
  if (nonlinear_only) mi.ForEachNonlinearInRow(i, add);
  else mi.ForEachInRow(i, add);
  return out;
}

// The entry count of every row 1..m, with 0 for index 0.
std::vector<std::int32_t> RowCounts(const ModelInstance& mi) {
  // Slot 0 stays 0 so that slot i belongs to row i.
  std::vector<std::int32_t> counts(static_cast<std::size_t>(mi.m) + 1, 0);
  for (std::int32_t i = 1; i <= mi.m; ++i) counts[static_cast<std::size_t>(i)] = mi.RowCount(i);
  return counts;
}

// ---------------------------------------------------------------------------------------------
// The scratch format code.

struct DecodeCase {
  // The ScratchFormat fields expected for a code and the two run options.
  int code;
  bool scaling, priority;
  int variant;
  bool marginals, row_extra;
  int scale_mode, digit5;
  bool scales, priorities, match;
};

// The table shows: ones digit the variant (only 0..5; 6 and 9 give 0), any nonzero tens digit
// marginals, hundreds the row extra, thousands the scale mode, the next digit digit5,
// hundred-thousands the match numbers. Scales come with modes 2 and 3, or mode 1 with scaling;
// priorities with modes 2 and 3 or the priority option. So 123415 gives variant 5, marginals,
// extra, mode 3, digit5 2 and match.
TEST(ScratchFormatCode, EachDigitAndTheDerivedFlags) {
  const DecodeCase cases[] = {
      // code   scal   prio  var  marg   extra  mode d5 scales priors match
      {0, false, false, 0, false, false, 0, 0, false, false, false},
      {1, false, false, 1, false, false, 0, 0, false, false, false},
      {2, false, false, 2, false, false, 0, 0, false, false, false},
      {3, false, false, 3, false, false, 0, 0, false, false, false},
      {4, false, false, 4, false, false, 0, 0, false, false, false},
      {5, false, false, 5, false, false, 0, 0, false, false, false},
      {6, false, false, 0, false, false, 0, 0, false, false, false},
      {9, false, false, 0, false, false, 0, 0, false, false, false},
      {17, false, false, 0, true, false, 0, 0, false, false, false},
      {10, false, false, 0, true, false, 0, 0, false, false, false},
      {90, false, false, 0, true, false, 0, 0, false, false, false},
      {100, false, false, 0, false, true, 0, 0, false, false, false},
      {1000, false, false, 0, false, false, 1, 0, false, false, false},
      {1000, true, false, 0, false, false, 1, 0, true, false, false},
      {2000, false, false, 0, false, false, 2, 0, true, true, false},
      {3000, false, false, 0, false, false, 3, 0, true, true, false},
      {4000, true, false, 0, false, false, 4, 0, false, false, false},
      {9000, true, true, 0, false, false, 9, 0, false, true, false},
      {0, true, false, 0, false, false, 0, 0, false, false, false},
      {0, false, true, 0, false, false, 0, 0, false, true, false},
      {1003, false, true, 3, false, false, 1, 0, false, true, false},
      {10000, false, false, 0, false, false, 0, 1, false, false, false},
      {100000, false, false, 0, false, false, 0, 0, false, false, true},
      {123415, false, false, 5, true, true, 3, 2, true, true, true},
      {902104, true, false, 4, false, true, 2, 0, true, true, true},
  };
  for (const DecodeCase& c : cases) {
    // The same code appears with different options, so the trace names the options too.
    SCOPED_TRACE("code " + std::to_string(c.code) + (c.scaling ? " scaling" : "") + (c.priority ? " priority" : ""));
    const ScratchFormat f = DecodeScratchFormat(c.code, c.scaling, c.priority);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.variant, c.variant);
    EXPECT_EQ(f.has_marginals, c.marginals);
    EXPECT_EQ(f.has_row_extra, c.row_extra);
    EXPECT_EQ(f.scale_mode, c.scale_mode);
    EXPECT_EQ(f.digit5, c.digit5);
    EXPECT_EQ(f.has_scales, c.scales);
    EXPECT_EQ(f.has_priorities, c.priorities);
    EXPECT_EQ(f.has_match, c.match);
  }
}

// NaN of either sign maps to 1.0e300, +infinity to 3.0e300 and -infinity to 4.0e300, the system
// values the instance later reports as undf, plusinf and minusinf.
TEST(SpecialValues, NaNAndInfinitiesMapOntoTheSystemValues) {
  EXPECT_EQ(MapSpecial(kNaN), 1.0e300);
  EXPECT_EQ(MapSpecial(-kNaN), 1.0e300);
  EXPECT_EQ(MapSpecial(kInf), 3.0e300);
  EXPECT_EQ(MapSpecial(-kInf), 4.0e300);
  // Bit patterns are compared, so -0.0 must keep its sign bit and finite values near the system
  // values, such as 5.0e300, must pass untouched.
  for (double x : {0.0, -0.0, 1.5, -2.0e300, 5.0e300, std::numeric_limits<double>::denorm_min()})
    EXPECT_EQ(std::bit_cast<std::uint64_t>(MapSpecial(x)), std::bit_cast<std::uint64_t>(x)) << x;
}

// ---------------------------------------------------------------------------------------------
// Binary records read through the scratch layer, case by case. Every case is followed by a
// sentinel record, so that a record read with a byte too many or too few shows.

class BinaryRecords : public ReaderTest {
 protected:
  // Each call writes a new file (rec1.scr, rec2.scr, ...) since one test opens a file per case;
  // the ones digit of `code` picks the block layout. EXPECT rather than ASSERT because the helper
  // returns a value; callers assert on the pointer.
  std::unique_ptr<TScratchFile> Open(const std::string& payload, int code, bool scaling, bool priority) {
    const std::string path = File("rec" + std::to_string(++count_) + ".scr");
    WriteFile(path, Blocked(code % 10, payload));
    std::unique_ptr<TScratchFile> f;
    EXPECT_EQ(TScratchFile::OpenMod(path, code, scaling, priority, false, &f), 0);
    return f;
  }
  // Numbers the files of one test.
  int count_ = 0;
};

struct RowCase {
  const char* what;
  int code;
  Bytes bytes;
  // The fields the reader must produce; scale defaults to 1 when the record carries none.
  ScratchRow want;
};

// basis narrows to uint8_t, as in ScratchRow.
ScratchRow RowOf(int type, double rhs, double level, double marginal, double scale, int basis, int match) {
  ScratchRow r;
  r.type = type, r.rhs = rhs, r.level = level, r.marginal = marginal, r.scale = scale;
  r.basis = static_cast<std::uint8_t>(basis), r.match = match;
  return r;
}

// The reals compare through Same so NaN cannot make equal rows differ.
void ExpectRow(const ScratchRow& got, const ScratchRow& want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_SAME(got.rhs, want.rhs);
  EXPECT_SAME(got.level, want.level);
  EXPECT_SAME(got.marginal, want.marginal);
  EXPECT_SAME(got.scale, want.scale);
  EXPECT_EQ(got.basis, want.basis);
  EXPECT_EQ(got.match, want.match);
}

TEST_F(BinaryRecords, RowFlagByteAndGByte) {
  constexpr int kAll = 100111;  // marginals, row extra, match: every row has a G byte
  // Variant 1 with no optional fields: a row is its flag byte and its reals only.
  constexpr int kPlain = 1;
  // Flag byte: bits 0-1 the type, bit 7 adding 4 (0x82 is type 6); bits 3-4 the rhs code (1 is 1,
  // 2 is -1, 3 a real); bit 2 basis 1, bringing a marginal real when the code has marginals; bit 5
  // a level real, bit 6 a scale real; reals follow as rhs, level, marginal, scale. G byte: bits
  // 0-1 the extra width (1, 2 or 4 bytes, value discarded), bits 2-3 the match code (1 is -1, 2 is
  // 0, 3 an int32), extra before match.
  const RowCase cases[] = {
      {"defaults", kAll, Bytes().U8(0x00).U8(0x00), RowOf(0, 0, 0, 0, 1, 0, 0)},
      {"type 1, rhs code 1", kAll, Bytes().U8(0x01 | 1 << 3).U8(0), RowOf(1, 1, 0, 0, 1, 0, 0)},
      {"type 2, rhs code 2", kAll, Bytes().U8(0x02 | 2 << 3).U8(0), RowOf(2, -1, 0, 0, 1, 0, 0)},
      {"type 3, rhs real", kAll, Bytes().U8(0x03 | 3 << 3).F64(-7.5).U8(0), RowOf(3, -7.5, 0, 0, 1, 0, 0)},
      {"bit 7: type 4", kAll, Bytes().U8(0x80).U8(0), RowOf(4, 0, 0, 0, 1, 0, 0)},
      {"bit 7: type 5", kAll, Bytes().U8(0x81).U8(0), RowOf(5, 0, 0, 0, 1, 0, 0)},
      {"bit 7: type 6", kAll, Bytes().U8(0x82).U8(0), RowOf(6, 0, 0, 0, 1, 0, 0)},
      {"level real", kAll, Bytes().U8(0x20).F64(11).U8(0), RowOf(0, 0, 11, 0, 1, 0, 0)},
      {"basis 1 brings the marginal", kAll, Bytes().U8(0x04).F64(2.5).U8(0), RowOf(0, 0, 0, 2.5, 1, 1, 0)},
      {"scale real", kAll, Bytes().U8(0x40).F64(4).U8(0), RowOf(0, 0, 0, 0, 4, 0, 0)},
      {"rhs, level, marginal, scale in order", kAll,
       Bytes().U8(0x04 | 3 << 3 | 0x20 | 0x40).F64(1.25).F64(2).F64(3).F64(4).U8(0), RowOf(0, 1.25, 2, 3, 4, 1, 0)},
      {"extra: one byte", kAll, Bytes().U8(0).U8(0x01).U8(0xFF), RowOf(0, 0, 0, 0, 1, 0, 0)},
      {"extra: two bytes", kAll, Bytes().U8(0).U8(0x02).I16(-300), RowOf(0, 0, 0, 0, 1, 0, 0)},
      {"extra: four bytes", kAll, Bytes().U8(0).U8(0x03).I32(-70000), RowOf(0, 0, 0, 0, 1, 0, 0)},
      {"match code 1 is -1", kAll, Bytes().U8(0).U8(1 << 2), RowOf(0, 0, 0, 0, 1, 0, -1)},
      {"match code 2 is 0", kAll, Bytes().U8(0).U8(2 << 2), RowOf(0, 0, 0, 0, 1, 0, 0)},
      {"match code 3: int32", kAll, Bytes().U8(0).U8(3 << 2).I32(40000), RowOf(0, 0, 0, 0, 1, 0, 40000)},
      {"extra before match", kAll, Bytes().U8(0).U8(0x02 | 3 << 2).I16(5).I32(-3), RowOf(0, 0, 0, 0, 1, 0, -3)},
      {"no marginals: basis 1 reads none", kPlain, Bytes().U8(0x04), RowOf(0, 0, 0, 0, 1, 1, 0)},
      {"no G byte without extra and match", kPlain, Bytes().U8(0x82 | 1 << 3), RowOf(6, 1, 0, 0, 1, 0, 0)},
      {"G byte for match alone", 100001, Bytes().U8(0).U8(1 << 2), RowOf(0, 0, 0, 0, 1, 0, -1)},
      {"G byte for extra alone", 101, Bytes().U8(0).U8(0x01).U8(0x7F), RowOf(0, 0, 0, 0, 1, 0, 0)},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The G byte exists when the hundreds digit (row extra) or the hundred-thousands digit (match)
    // is nonzero: 101 and 100001 have it, 1 does not.
    const bool g = c.code / 100 % 10 != 0 || c.code / 100000 % 10 != 0;
    Bytes sentinel;
    // Type 3 with the rhs real 9.25; read back exactly, it shows the case record consumed exactly
    // its own bytes.
    sentinel.U8(0x03 | 3 << 3).F64(9.25);
    if (g) sentinel.U8(0);
    // Every row case runs with scaling on and priority off.
    std::unique_ptr<TScratchFile> f = Open(Bytes().Add(c.bytes).Add(sentinel).str(), c.code, true, false);
    ASSERT_TRUE(f);
    ScratchRow r, s;
    ASSERT_TRUE(f->ReadRow(&r)) << f->error();
    ExpectRow(r, c.want);
    ASSERT_TRUE(f->ReadRow(&s)) << f->error();
    ExpectRow(s, RowOf(3, 9.25, 0, 0, 1, 0, 0));
    // Expected true even though the block continues with zero padding after the sentinel.
    EXPECT_TRUE(f->AtEnd());
  }
}

struct ColumnCase {
  const char* what;
  int code;
  bool priority;
  Bytes bytes;
  ScratchColumn want;
};

// Defaults are those of a record without optional reals: priority 1, marginal 0, scale 1, basis 0.
ScratchColumn ColOf(int count, double lower, double level, double upper, int type, int sos, double priority = 1,
                    double marginal = 0, double scale = 1, int basis = 0) {
  ScratchColumn c;
  c.count = count, c.lower = lower, c.level = level, c.upper = upper, c.type = type, c.sos = sos;
  c.priority = priority, c.marginal = marginal, c.scale = scale, c.basis = static_cast<std::uint8_t>(basis);
  return c;
}

// Reals compare through Same, integers exactly.
void ExpectColumn(const ScratchColumn& got, const ScratchColumn& want) {
  EXPECT_EQ(got.count, want.count);
  EXPECT_SAME(got.lower, want.lower);
  EXPECT_SAME(got.level, want.level);
  EXPECT_SAME(got.upper, want.upper);
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.sos, want.sos);
  EXPECT_SAME(got.priority, want.priority);
  EXPECT_SAME(got.marginal, want.marginal);
  EXPECT_SAME(got.scale, want.scale);
  EXPECT_EQ(got.basis, want.basis);
}

TEST_F(BinaryRecords, ColumnBytesCodesAndOptionalReals) {
  // Variant 1 without marginals, scales or priorities.
  constexpr int kPlain = 1;
  constexpr int kAll = 2011;  // marginals, scale mode 2: scales and priorities
  // Byte 1: level rule in bits 0-1 (1 level = lower, 2 level = upper, overriding a level real),
  // count width in bits 2-3, lower code in bits 4-6 (1 is 1, 2 is -1, 3 is -INF, 4 lower = upper,
  // 7 a real). Byte 2: upper code in bits 0-2 (3 is +INF, 4 a real), SOS width in bits 3-4, a
  // level real bit 5, basis 1 bit 6. Then type byte, count, lower/level/upper reals, SOS, and the
  // optional priority, marginal and scale reals.
  const ColumnCase cases[] = {
      {"lower 0, upper 0", kPlain, false, Bytes().U8(0x00).U8(0x00).U8(0).U8(0).U8(0), ColOf(0, 0, 0, 0, 0, 0)},
      {"lower 1, upper 1", kPlain, false, Bytes().U8(0x10).U8(0x01).U8(0).U8(0).U8(0), ColOf(0, 1, 0, 1, 0, 0)},
      {"lower -1, upper -1", kPlain, false, Bytes().U8(0x20).U8(0x02).U8(0).U8(0).U8(0), ColOf(0, -1, 0, -1, 0, 0)},
      {"lower -INF, upper +INF", kPlain, false, Bytes().U8(0x30).U8(0x03).U8(0).U8(0).U8(0),
       ColOf(0, kMinusInf, 0, kPlusInf, 0, 0)},
      {"lower, level, upper reals in order", kPlain, false,
       Bytes().U8(0x70).U8(0x04 | 0x20).U8(0).U8(0).F64(1).F64(2).F64(3).U8(0), ColOf(0, 1, 2, 3, 0, 0)},
      {"lower code 4: lower = upper", kPlain, false, Bytes().U8(0x40).U8(0x04).U8(2).U8(0).F64(5).U8(0),
       ColOf(0, 5, 0, 5, 2, 0)},
      {"level rule 1 after lower code 4", kPlain, false, Bytes().U8(0x41).U8(0x04).U8(0).U8(0).F64(5).U8(0),
       ColOf(0, 5, 5, 5, 0, 0)},
      {"level rule 2", kPlain, false, Bytes().U8(0x12).U8(0x03).U8(0).U8(0).U8(0), ColOf(0, 1, kPlusInf, kPlusInf, 0, 0)},
      {"level rule over the level real", kPlain, false, Bytes().U8(0x21).U8(0x21).U8(0).U8(0).F64(7).U8(0),
       ColOf(0, -1, -1, 1, 0, 0)},
      {"count width 0", kPlain, false, Bytes().U8(0 << 2).U8(0x03).U8(0).U8(100).U8(0), ColOf(100, 0, 0, kPlusInf, 0, 0)},
      {"count width 1", kPlain, false, Bytes().U8(1 << 2).U8(0x03).U8(0).I16(300).U8(0), ColOf(300, 0, 0, kPlusInf, 0, 0)},
      {"count width 2", kPlain, false, Bytes().U8(2 << 2).U8(0x03).U8(0).I32(70000).U8(0),
       ColOf(70000, 0, 0, kPlusInf, 0, 0)},
      {"sos width 0, negative", kPlain, false, Bytes().U8(0).U8(0x03 | 0 << 3).U8(3).U8(0).U8(0xFE),
       ColOf(0, 0, 0, kPlusInf, 3, -2)},
      {"sos width 1, negative", kPlain, false, Bytes().U8(0).U8(0x03 | 1 << 3).U8(4).U8(0).I16(-300),
       ColOf(0, 0, 0, kPlusInf, 4, -300)},
      {"sos width 2, negative", kPlain, false, Bytes().U8(0).U8(0x03 | 2 << 3).U8(3).U8(0).I32(-70000),
       ColOf(0, 0, 0, kPlusInf, 3, -70000)},
      {"type byte 6", kPlain, false, Bytes().U8(0).U8(0x03).U8(6).U8(0).U8(0), ColOf(0, 0, 0, kPlusInf, 6, 0)},
      {"basis without marginals", kPlain, false, Bytes().U8(0).U8(0x43).U8(0).U8(0).U8(0),
       ColOf(0, 0, 0, kPlusInf, 0, 0, 1, 0, 1, 1)},
      {"continuous, basis 0: scale only", kAll, false, Bytes().U8(0).U8(0x03).U8(0).U8(0).U8(0).F64(0.5),
       ColOf(0, 0, 0, kPlusInf, 0, 0, 1, 0, 0.5, 0)},
      {"continuous, basis 1: marginal, scale", kAll, false,
       Bytes().U8(0).U8(0x43).U8(0).U8(0).U8(0).F64(-4).F64(0.5), ColOf(0, 0, 0, kPlusInf, 0, 0, 1, -4, 0.5, 1)},
      {"integer: priority, marginal, scale", kAll, false,
       Bytes().U8(0).U8(0x43).U8(2).U8(0).U8(0).F64(3).F64(-4).F64(0.25), ColOf(0, 0, 0, kPlusInf, 2, 0, 3, -4, 0.25, 1)},
      {"everything", kAll, false,
       Bytes().U8(0x70 | 1 << 2).U8(0x04 | 1 << 3 | 0x20 | 0x40).U8(1).I16(-2).F64(0.5).F64(0.75).F64(1).I16(1000)
           .F64(8).F64(9).F64(10),
       ColOf(-2, 0.5, 0.75, 1, 1, 1000, 8, 9, 10, 1)},
      {"priority flag alone: binary column", kPlain, true, Bytes().U8(0).U8(0x01).U8(1).U8(0).U8(0).F64(6),
       ColOf(0, 0, 0, 1, 1, 0, 6)},
      {"priority flag alone: continuous column", kPlain, true, Bytes().U8(0).U8(0x01).U8(0).U8(0).U8(0),
       ColOf(0, 0, 0, 1, 0, 0)},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the kAll cases carry a scale real, so only then does the sentinel get one.
    const bool scales = c.code == kAll;
    Bytes sentinel;
    // Sentinel: lower real 0.125, upper +INF, continuous, no entries, SOS 0; read back as
    // expected, it shows the case consumed exactly its bytes.
    sentinel.U8(0x70).U8(0x03).U8(0).U8(0).F64(0.125).U8(0);
    if (scales) sentinel.F64(1.5);
    // Scaling off and priority per case: with code 1 only the priority option makes a
    // non-continuous column carry a priority real.
    std::unique_ptr<TScratchFile> f = Open(Bytes().Add(c.bytes).Add(sentinel).str(), c.code, false, c.priority);
    ASSERT_TRUE(f);
    ScratchColumn col, s;
    ASSERT_TRUE(f->ReadColumn(&col)) << f->error();
    ExpectColumn(col, c.want);
    ASSERT_TRUE(f->ReadColumn(&s)) << f->error();
    ExpectColumn(s, ColOf(0, 0.125, 0, kPlusInf, 0, 0, 1, 0, scales ? 1.5 : 1));
    EXPECT_TRUE(f->AtEnd());
  }
}

TEST_F(BinaryRecords, JacobianEntryByte) {
  // Entry byte: bits 0-1 the row width code (1-, 2- or 4-byte row), bits 2-3 the value code (0, 1,
  // -1, or a real after the row), bit 4 the nonlinear flag. Each case is followed by a sentinel
  // entry in row 2 with the real 0.75.
  struct Case {
    const char* what;
    Bytes bytes;
    int row;
    double value;
    bool nonlinear;
  } const cases[] = {
      {"value code 0", Bytes().U8(0x00).U8(5), 5, 0, false},
      {"value code 1", Bytes().U8(0x04).U8(5), 5, 1, false},
      {"value code 2", Bytes().U8(0x08).U8(5), 5, -1, false},
      {"value code 3: real", Bytes().U8(0x0C).U8(5).F64(-2.5), 5, -2.5, false},
      {"nonlinear flag", Bytes().U8(0x14).U8(7), 7, 1, true},
      {"row width 1", Bytes().U8(0x01 | 0x0C).I16(300).F64(0.5), 300, 0.5, false},
      {"row width 2", Bytes().U8(0x02 | 0x10).I32(70000), 70000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TScratchFile> f = Open(Bytes().Add(c.bytes).U8(0x0C).U8(2).F64(0.75).str(), 1, false, false);
    ASSERT_TRUE(f);
    // Outputs are preset to values no case expects (value 99, the opposite flag), so a field
    // ReadJac leaves untouched fails the check.
    std::int32_t row = 0;
    double v = 99;
    bool nl = !c.nonlinear;
    ASSERT_TRUE(f->ReadJac(&row, &v, &nl)) << f->error();
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(nl, c.nonlinear);
    ASSERT_TRUE(f->ReadJac(&row, &v, &nl)) << f->error();
    EXPECT_EQ(row, 2);
    EXPECT_EQ(v, 0.75);
    EXPECT_FALSE(nl);
  }
}

TEST_F(BinaryRecords, CompactIntegersOfInstructions) {
  // An instruction is an opcode byte, a width code byte and a signed operand of 1, 2 or 4 bytes
  // for width codes 0, 1 and 2; the cases show sign extension at each width, so 0x80 is -128 in
  // one byte and 128 in two.
  struct Case {
    int width;
    Bytes bytes;
    std::int32_t value;
  } const cases[] = {
      {0, Bytes().U8(0xFF), -1},
      {0, Bytes().U8(0x7F), 127},
      {0, Bytes().U8(0x80), -128},
      {0, Bytes().U8(0x00), 0},
      {1, Bytes().U8(0xFF).U8(0xFF), -1},
      {1, Bytes().U8(0x00).U8(0x80), -32768},
      {1, Bytes().U8(0xFF).U8(0x7F), 32767},
      {1, Bytes().U8(0x80).U8(0x00), 128},
      {2, Bytes().U8(0xFF).U8(0xFF).U8(0xFF).U8(0xFF), -1},
      {2, Bytes().U8(0x00).U8(0x00).U8(0x00).U8(0x80), std::numeric_limits<std::int32_t>::min()},
      {2, Bytes().U8(0x78).U8(0x56).U8(0x34).U8(0x12), 0x12345678},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " value " + std::to_string(c.value));
    // The second instruction, opcode 3 with the one-byte operand 9, shows the first one consumed
    // exactly its operand.
    std::unique_ptr<TScratchFile> f =
        Open(Bytes().U8(22).U8(c.width).Add(c.bytes).U8(3).U8(0).U8(9).str(), 1, false, false);
    ASSERT_TRUE(f);
    std::uint8_t op = 0;
    std::int32_t operand = 0;
    ASSERT_TRUE(f->ReadInstr(&op, &operand)) << f->error();
    EXPECT_EQ(op, 22);
    EXPECT_EQ(operand, c.value);
    ASSERT_TRUE(f->ReadInstr(&op, &operand)) << f->error();
    EXPECT_EQ(op, 3);
    EXPECT_EQ(operand, 9);
  }
  // Width code 3 is rejected, and the message names it.
  std::unique_ptr<TScratchFile> f = Open(Bytes().U8(22).U8(3).U8(1).U8(0).U8(0).U8(0).str(), 1, false, false);
  ASSERT_TRUE(f);
  std::uint8_t op = 0;
  std::int32_t operand = 0;
  EXPECT_FALSE(f->ReadInstr(&op, &operand));
  EXPECT_NE(f->error().find("width code 3"), std::string::npos) << f->error();
}

// Raw NaN and infinities of either sign are mapped on reading; 5.0e300, an ordinary finite double
// in the file, arrives equal to kEps.
TEST_F(BinaryRecords, SpecialValuesInRealsAreMapped) {
  std::unique_ptr<TScratchFile> f =
      Open(Bytes().F64(kNaN).F64(kInf).F64(-kInf).F64(-kNaN).F64(5.0e300).str(), 1, false, false);
  ASSERT_TRUE(f);
  double v[5];
  for (double& x : v) ASSERT_TRUE(f->ReadReal(&x)) << f->error();
  EXPECT_EQ(v[0], kUndf);
  EXPECT_EQ(v[1], kPlusInf);
  EXPECT_EQ(v[2], kMinusInf);
  EXPECT_EQ(v[3], kUndf);
  EXPECT_EQ(v[4], kEps);
}

TEST_F(ReaderTest, TextRealsAndTheirSpecialValues) {
  // Each token is read after leading blanks and followed by a line "7". NaN and infinity words are
  // accepted in either case and with a sign; overflow gives the infinities and underflow 0; 5e300
  // and 3E300 arrive as kEps and kPlusInf. A token with trailing characters or without digits
  // fails.
  const struct {
    const char* token;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},          {"+1.5", true, 1.5},        {"-2.25E-3", true, -2.25e-3},
      {"1e-400", true, 0},         {"nan", true, kUndf},       {"NaN", true, kUndf},
      {"-nan", true, kUndf},       {"inf", true, kPlusInf},    {"Inf", true, kPlusInf},
      {"-inf", true, kMinusInf},   {"1e400", true, kPlusInf},  {"-1e400", true, kMinusInf},
      {"5e300", true, kEps},       {"3E300", true, kPlusInf},  {"0", true, 0},
      {"abc", false, 0},           {"1.5x", false, 0},         {"+", false, 0},
      {"--1", false, 0},           {"1e400x", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // The second line is read after each good token, which shows the reader stopped right after
    // it.
    WriteFile(File("reals.scr"), std::string("  ") + c.token + " \n7\n");
    std::unique_ptr<TScratchFile> f;
    // Code 0 opens the file as text.
    ASSERT_EQ(TScratchFile::OpenMod(File("reals.scr"), 0, false, false, false, &f), 0);
    double v = -1;
    ASSERT_EQ(f->ReadReal(&v), c.ok) << f->error();
    if (!c.ok) {
      EXPECT_NE(f->error().find(std::string("bad number \"") + c.token + "\" in line 1"), std::string::npos) << f->error();
      continue;
    }
    EXPECT_EQ(v, c.value);
    ASSERT_TRUE(f->ReadReal(&v)) << f->error();
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(f->AtEnd());
  }
}

// ---------------------------------------------------------------------------------------------
// Whole hand-laid instances, one small model per variant.

// What every fixture below holds (rows 1..3 and columns 1..3 of a model; the binary fixture adds
// rows for a column whose entries cross block boundaries).
void ExpectFixtureRowsAndColumns(const ModelInstance& mi, bool text) {
  // Rows: the objective row; an =B= row with everything; a row with match -1.
  EXPECT_EQ(mi.row_type[1], 3);
  EXPECT_EQ(mi.row_rhs[1], 0);
  EXPECT_EQ(mi.row_marginal[1], 0);
  EXPECT_EQ(mi.row_basis[1], 0);
  EXPECT_EQ(mi.row_match[1], 0);
  EXPECT_EQ(mi.row_scale[1], 1);
  EXPECT_EQ(mi.row_type[2], 6);
  EXPECT_EQ(mi.row_rhs[2], 12.5);
  EXPECT_EQ(mi.row_marginal[2], -1.5);
  EXPECT_EQ(mi.row_basis[2], 1);
  EXPECT_EQ(mi.row_match[2], 3);
  EXPECT_EQ(mi.row_scale[2], 2);
  EXPECT_EQ(mi.row_type[3], 1);
  EXPECT_EQ(mi.row_rhs[3], -1);
  // The text layout carries a row marginal whatever the basis flag; the binary one only with
  // basis flag 1.
  EXPECT_EQ(mi.row_marginal[3], text ? 0.5 : 0);
  EXPECT_EQ(mi.row_basis[3], 0);
  EXPECT_EQ(mi.row_match[3], -1);
  EXPECT_EQ(mi.row_scale[3], 1);
  // None of these formats yields row levels, statuses or basis statuses, so those arrays stay
  // empty although the records carry levels.
  EXPECT_TRUE(mi.row_level.empty());
  EXPECT_TRUE(mi.row_status.empty());
  EXPECT_TRUE(mi.row_bstat.empty());
  EXPECT_TRUE(mi.col_status.empty());
  EXPECT_TRUE(mi.col_bstat.empty());

  // Column 1: continuous, lower 0, upper +INF, level 2.5, basis 1 with its marginal.
  EXPECT_EQ(mi.col_type[1], 0);
  EXPECT_EQ(mi.col_lower[1], 0);
  EXPECT_EQ(mi.col_level[1], 2.5);
  EXPECT_EQ(mi.col_upper[1], kPlusInf);
  EXPECT_EQ(mi.col_marginal[1], 0.75);
  EXPECT_EQ(mi.col_basis[1], 1);
  EXPECT_EQ(mi.col_priority[1], 1);
  EXPECT_EQ(mi.col_scale[1], 1.25);
  // Bound class 2 is a finite lower bound with upper +INF; the other columns show 4 for fixed and
  // 1 for two finite bounds.
  EXPECT_EQ(mi.col_bound_class[1], 2);
  EXPECT_EQ(mi.col_sos[1], 2);  // sign class of lower 0
  // Column 2: integer, fixed at 7 (the level follows the lower bound), SOS -300, priority 4.5,
  // basis 0: the marginal is 0.
  EXPECT_EQ(mi.col_type[2], 2);
  EXPECT_EQ(mi.col_lower[2], 7);
  EXPECT_EQ(mi.col_level[2], 7);
  EXPECT_EQ(mi.col_upper[2], 7);
  EXPECT_EQ(mi.col_marginal[2], 0);
  EXPECT_EQ(mi.col_basis[2], 0);
  EXPECT_EQ(mi.col_sos[2], -300);
  EXPECT_EQ(mi.col_priority[2], 4.5);
  EXPECT_EQ(mi.col_scale[2], 0.5);
  EXPECT_EQ(mi.col_bound_class[2], 4);
  EXPECT_TRUE(ColumnList(mi, 2).empty());
  // Column 3: binary, level at the upper bound, priority 2.
  EXPECT_EQ(mi.col_type[3], 1);
  EXPECT_EQ(mi.col_lower[3], 0);
  EXPECT_EQ(mi.col_level[3], 1);
  EXPECT_EQ(mi.col_upper[3], 1);
  EXPECT_EQ(mi.col_priority[3], 2);
  EXPECT_EQ(mi.col_scale[3], 3);
  EXPECT_EQ(mi.col_sos[3], 0);
  EXPECT_EQ(mi.col_bound_class[3], 1);
  // Column 2 is the only fixed column among 1..3; column 4 of the text fixture is not fixed
  // either.
  EXPECT_EQ(mi.num_fixed, 1);
}

// The instruction code of the fixtures: row 2 is positions 1..5, row 1 positions 6..8.
void ExpectFixtureCode(const ModelInstance& mi) {
  // Opcode and operand pairs in file order; positions below are 1-based.
  const std::vector<std::pair<int, int>> want = {{18, 0}, {1, 1}, {2, 2}, {21, 0x10A}, {3, 2}, {18, 0}, {1, 3}, {3, 1}};
  ASSERT_EQ(mi.code.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(mi.code[k].opcode, want[k].first) << "position " << k + 1;
    EXPECT_EQ(mi.code[k].operand, want[k].second) << "position " << k + 1;
  }
  // A row's range runs from the position after the previous opcode-3 instruction up to the
  // opcode-3 instruction whose operand names the row: "3 2" at position 5 closes row 2, "3 1" at
  // position 8 closes row 1.
  EXPECT_EQ(mi.row_code_start[2], 1);
  EXPECT_EQ(mi.row_code_end[2], 5);
  EXPECT_EQ(mi.row_code_start[1], 6);
  EXPECT_EQ(mi.row_code_end[1], 8);
  // Row 3 has no code, so both ends are 0.
  EXPECT_EQ(mi.row_code_start[3], 0);
  EXPECT_EQ(mi.row_code_end[3], 0);
  // 0x10A is no intrinsic function number, so nothing is counted (the low byte 10 is not exp).
  EXPECT_EQ(mi.function_use_count, (std::array<std::int32_t, 128>{}));
}

TEST_F(ReaderTest, TextFixture) {
  // Sections: instructions as "opcode operand" lines, a relocation count of 0, then the pool count
  // and its reals; NaN and Inf reach the pool as kUndf and kPlusInf.
  WriteFile(File("instr.scr"),
            "$NL CODE\n"
            "18 0\n1 1\n2 2\n21 266\n3 2\n"
            "18 0\n1 3\n3 1\n"
            "$VARIABLE RELOCATION TABLE\n"
            "0\n"
            "$CONSTANT POOL\n"
            "4\n"
            "1.5\n"
            "-2.25E-3\n"
            "NaN\n"
            "Inf\n");
  // Rows: type rhs basis level marginal extra scale match. Columns: count lower level upper
  // basis type sos marginal scale, a priority line for non-continuous columns, the entries.
  WriteFile(File("matrix.scr"),
            "* a header line, skipped\n"
            "3 0 0 0 0 0 1 0\n"
            "6 12.5 1 -8 -1.5 -100 2 3\n"
            "1 -1 0 99 0.5 7 1 -1\n"
            "3 0 2.5 inf 1 0 0 0.75 1.25\n"
            "1 4 0\n"
            "3 -1 1\n"
            "2 1 0\n"
            "0 7 7 7 0 2 -300 9 0.5\n"
            "4.5\n"
            "2 0 1 1 0 1 0 0 3\n"
            "2\n"
            "1 1.5 0\n"
            "3 3.5 1\n"
            "0 -inf NaN 0 0 0 0 0 1\n");
  // Code 102110 is text with marginals, row extra, scale mode 2 and match numbers; scaling on,
  // objective row 1 and variable 3. Row 2's line reads type 6, rhs 12.5, basis 1, level -8,
  // marginal -1.5, extra -100, scale 2, match 3; column 2's marginal 9 is dropped because its
  // basis is 0.
  Control(3, 4, 8, 4, 102110, 1, 0, 1, 3);
  ASSERT_EQ(read_model_instance(), 0) << Log();
  const ModelInstance& mi = Instance();
  ExpectFixtureRowsAndColumns(mi, true);
  ExpectFixtureCode(mi);
  // Entries keep their file order, rows 1, 3, 2, not row order.
  EXPECT_EQ(ColumnList(mi, 1), (std::vector<Entry>{{1, 4, false}, {3, -1, true}, {2, 1, false}}));
  EXPECT_EQ(mi.pool, (std::vector<double>{1.5, -2.25e-3, kUndf, kPlusInf}));
  EXPECT_EQ(ColumnList(mi, 3), (std::vector<Entry>{{1, 1.5, false}, {3, 3.5, true}}));
  // Column 4: lower -INF, upper 0, the NaN level arrives as UNDF.
  EXPECT_EQ(mi.col_lower[4], kMinusInf);
  EXPECT_EQ(mi.col_level[4], kUndf);
  EXPECT_EQ(mi.col_upper[4], 0);
  EXPECT_EQ(mi.col_bound_class[4], 3);
  EXPECT_EQ(mi.col_sos[4], 1);
  // Row 1 has entries in columns 1 and 3, and column 3's entry there is 1.5.
  EXPECT_EQ(mi.obj_row_nonzeros, 2);
  EXPECT_EQ(mi.obj_var_coef, 1.5);
  // A good read writes nothing to the log.
  EXPECT_EQ(Log(), "");
}

class BinaryFixture : public ReaderTest, public ::testing::WithParamInterface<int> {};

TEST_P(BinaryFixture, ReadsEveryFieldAcrossBlockBoundaries) {
  const int variant = GetParam();
  // Instructions: opcode, width code, operand; then the relocation count, the pool count and
  // 120 pool reals, which cross the block boundaries at different offsets in each variant.
  Bytes in;
  // The same eight instructions as the text fixture, with operands in width codes 0, 1 and 2: 18
  // 0; 1 with two bytes; 2 with four bytes; 21 with two bytes 0x10A; 3 2.
  in.U8(18).U8(0).U8(0).U8(1).U8(1).I16(1).U8(2).U8(2).I32(2).U8(21).U8(1).I16(0x10A).U8(3).U8(0).U8(2);
  in.U8(18).U8(0).U8(0).U8(1).U8(0).U8(3).U8(3).U8(0).U8(1);
  in.I32(0).I32(120);
  for (int k = 1; k <= 120; ++k) in.F64(k * 1.5 + 0.1);
  WriteFile(File("instr.scr"), Blocked(variant, in.str()));

  // One hundred rows, enough for column 3 to spread the matrix over two blocks, while 100 still
  // fits a one-byte count and row index.
  constexpr int m = 100;
  Bytes mx;
  for (int k = 1; k <= 5; ++k) mx.F64(k);  // the header reals, ignored
  // Row 1: =N=. Row 2: =B=, rhs real, basis 1 with marginal, scale, extra byte, match int32.
  // Row 3: =G=, rhs -1, level real (dropped), match -1. Rows 4..100: defaults.
  mx.U8(0x03).U8(0x00);
  // 0x80 | 0x02 is type 6; rhs real 12.5, marginal -1.5, scale 2; G byte with a one-byte extra
  // 0x9C, discarded, and match code 3 with the int32 3.
  mx.U8(0x80 | 0x02 | 3 << 3 | 0x04 | 0x40).F64(12.5).F64(-1.5).F64(2).U8(0x01 | 3 << 2).U8(0x9C).I32(3);
  mx.U8(0x01 | 2 << 3 | 0x20).F64(99).U8(1 << 2);
  // A default row is a zero flag byte and a zero G byte, since this code has row extra and match.
  for (int i = 4; i <= m; ++i) mx.U8(0x00).U8(0x00);
  // Column 1: level real, basis 1, marginal, scale; entries in rows 1, 3, 2.
  mx.U8(0x00).U8(0x03 | 0x20 | 0x40).U8(0).U8(3).F64(2.5).U8(0).F64(0.75).F64(1.25);
  // Row 1 with the real 4; row 3 with value code 2 (-1), nonlinear; row 2 with value code 1 (1).
  mx.U8(0x0C).U8(1).F64(4).U8(0x08 | 0x10).U8(3).U8(0x04).U8(2);
  // Column 2: integer, lower code 4, upper real 7, level rule 1, SOS -300, priority 4.5, scale.
  mx.U8(0x01 | 4 << 4).U8(0x04 | 1 << 3).U8(2).U8(0).F64(7).I16(-300).F64(4.5).F64(0.5);
  // Column 3: binary, level rule 2, 100 entries with reals, every third nonlinear.
  mx.U8(0x02).U8(0x01).U8(1).U8(m).U8(0).F64(2).F64(3);
  // Rows 1..100 with their reals; rows divisible by 3 carry the nonlinear bit.
  for (int i = 1; i <= m; ++i) mx.U8(0x0C | (i % 3 == 0 ? 0x10 : 0)).U8(i).F64(i + 0.5);
  WriteFile(File("matrix.scr"), Blocked(variant, mx.str()));
  // More than one block of data, so in every variant some of column 3's entries straddle a block
  // boundary.
  ASSERT_GT(mx.str().size(), 800u);

  // The text fixture's code with the variant as ones digit.
  Control(m, 3, 8, 120, variant + 102110, 1, 0, 1, 3);
  ASSERT_EQ(read_model_instance(), 0) << Log();
  const ModelInstance& mi = Instance();
  ExpectFixtureRowsAndColumns(mi, false);
  ExpectFixtureCode(mi);
  EXPECT_EQ(ColumnList(mi, 1), (std::vector<Entry>{{1, 4, false}, {3, -1, true}, {2, 1, false}}));
  ASSERT_EQ(mi.pool.size(), 120u);
  for (int k = 1; k <= 120; ++k) EXPECT_EQ(mi.pool[static_cast<std::size_t>(k - 1)], k * 1.5 + 0.1) << k;
  std::vector<Entry> col3;
  for (int i = 1; i <= m; ++i) col3.push_back({i, i + 0.5, i % 3 == 0});
  EXPECT_EQ(ColumnList(mi, 3), col3);
  // Rows 4..100 take the default type 0 and hold only column 3's entry.
  for (int i = 4; i <= m; ++i) {
    EXPECT_EQ(mi.row_type[static_cast<std::size_t>(i)], 0);
    EXPECT_EQ(mi.RowCount(i), 1);
  }
  // Row lists run in column order: column 1's value 1, then column 3's 2.5, linear as 2 is no
  // multiple of 3.
  EXPECT_EQ(RowList(mi, 2, false), (std::vector<Entry>{{1, 1, false}, {3, 2.5, false}}));
  // Row 3's nonlinear entries: column 1's -1 and column 3's 3.5.
  EXPECT_EQ(RowList(mi, 3, true), (std::vector<Entry>{{1, -1, true}, {3, 3.5, true}}));
  EXPECT_EQ(mi.obj_row_nonzeros, 2);
  EXPECT_EQ(mi.obj_var_coef, 1.5);
  EXPECT_EQ(Log(), "");
}

INSTANTIATE_TEST_SUITE_P(Variants, BinaryFixture, ::testing::Values(1, 2, 3, 4),
                         [](const auto& p) { return "variant" + std::to_string(p.param); });

class LvxFixture : public ReaderTest, public ::testing::WithParamInterface<int> {};

TEST_P(LvxFixture, ReadsTheSymbolsWithTheirDefaults) {
  const int dim = GetParam();  // keys of the "variable" symbol: 2 (all linear) or 3
  // Solve keys are position, 1, opcode and operand; compared with the fixture code, each operand
  // arrives one below its key, so {4, 1, 21, 0x10B} gives operand 0x10A and {1, 1, 18, 1} gives 0.
  // The scalar symbol holds the pool by position.
  WriteLvxFile(File("instr.scr"), 300,
               {{"solve", 4,
                 {{{1, 1, 18, 1}, 0}, {{2, 1, 1, 2}, 0}, {{3, 1, 2, 3}, 0}, {{4, 1, 21, 0x10B}, 0},
                  {{5, 1, 3, 3}, 0}, {{6, 1, 18, 1}, 0}, {{7, 1, 1, 4}, 0}, {{8, 1, 3, 2}, 0}}},
                {"scalar", 1, {{{1}, 1.5}, {{2}, kPlusInf}, {{3}, kEps}, {{4}, kMinusInf}}}});
  // With three keys the third marks the entry kind, 2 nonlinear and 1 linear; with two keys every
  // entry is linear.
  auto var = [dim](int j, int attr, bool nl = false) {
    return dim == 3 ? std::vector<int>{j, attr, nl ? 2 : 1} : std::vector<int>{j, attr};
  };
  // Per the expectations, equation attributes are 1 type, 2 rhs, 3 a level not kept, 4 marginal, 5
  // scale, 6 match, 7 basis; variable attributes 1 type, 2 lower, 3 level, 4 upper, 5 SOS, 6
  // priority, 7 marginal, 8 scale, 9 entry count, 10 basis, and 32 + i an entry in row i.
  WriteLvxFile(File("matrix.scr"), 40,
               {{"equation", 2,
                 {{{1, 1}, 3},
                  {{2, 1}, 6}, {{2, 2}, 12.5}, {{2, 3}, 99}, {{2, 4}, -1.5}, {{2, 5}, 2}, {{2, 6}, 3}, {{2, 7}, 1},
                  {{3, 1}, 1}, {{3, 2}, -1}, {{3, 6}, -1}, {{4, 1}, 2}, {{4, 2}, kEps}}},
                {"variable", dim,
                 {{var(1, 1), 0}, {var(1, 3), 2.5}, {var(1, 7), 0.75}, {var(1, 8), 1.25}, {var(1, 9), 3},
                  {var(1, 10), 1}, {var(1, 33), 4}, {var(1, 34), 1}, {var(1, 35, true), -1},
                  {var(2, 1), 2}, {var(2, 2), 7}, {var(2, 3), 7}, {var(2, 4), 7}, {var(2, 5), -300},
                  {var(2, 6), 4.5}, {var(2, 8), 0.5},
                  {var(3, 1), 1}, {var(3, 3), 1}, {var(3, 6), 2}, {var(3, 8), 3}, {var(3, 9), 2},
                  {var(3, 33), 1.5}, {var(3, 35, true), 3.5},
                  {var(4, 1), 0}, {var(4, 2), -5}, {var(4, 3), kEps},
                  {var(5, 1), 4}, {var(5, 5), 2.6}}}});
  // Code 5 is the LVX variant, read with scaling on; LVX keeps scales, marginals and priorities
  // whatever the other digits, so row 2's scale 2 arrives.
  Control(4, 5, 8, 4, 5, 1, 0, 1, 3);
  ASSERT_EQ(read_model_instance(), 0) << Log();
  const ModelInstance& mi = Instance();
  ExpectFixtureCode(mi);
  // Pool position 3 held EPS and arrives as 0; the infinities keep their system values.
  EXPECT_EQ(mi.pool, (std::vector<double>{1.5, kPlusInf, 0, kMinusInf}));
  // Rows 1..3 as in the other fixtures, except that the LVX variant keeps the row marginal
  // whatever the basis flag (row 3 has none here).
  ExpectFixtureRowsAndColumns(mi, false);
  EXPECT_EQ(mi.row_type[4], 2);
  EXPECT_EQ(mi.row_rhs[4], 0);  // EPS is read as 0
  // Column 1 has a nonlinear entry only with three keys.
  EXPECT_EQ(ColumnList(mi, 1), (std::vector<Entry>{{1, 4, false}, {2, 1, false}, {3, -1, dim == 3}}));
  EXPECT_EQ(ColumnList(mi, 3), (std::vector<Entry>{{1, 1.5, false}, {3, 3.5, dim == 3}}));
  // Without an upper bound record a binary column has upper 1 and any other +INF.
  EXPECT_EQ(mi.col_upper[3], 1);
  EXPECT_EQ(mi.col_upper[4], kPlusInf);
  EXPECT_EQ(mi.col_upper[5], kPlusInf);
  EXPECT_EQ(mi.col_lower[4], -5);
  // The level written as EPS arrives as 0.
  EXPECT_EQ(mi.col_level[4], 0);
  EXPECT_EQ(mi.col_scale[4], 1);
  EXPECT_EQ(mi.col_priority[4], 1);
  EXPECT_EQ(mi.col_type[5], 4);
  EXPECT_EQ(mi.col_sos[5], 3);  // integer attributes are rounded
  // Row 2 has no nonlinear entries with either key count.
  EXPECT_EQ(RowList(mi, 2, true), std::vector<Entry>{});
  // Row 3's entries from columns 1 and 3 are nonlinear only when a third key marks them.
  EXPECT_EQ(RowList(mi, 3, true).size(), dim == 3 ? 2u : 0u);
  EXPECT_EQ(mi.obj_row_nonzeros, 2);
  EXPECT_EQ(mi.obj_var_coef, 1.5);
  EXPECT_EQ(Log(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, LvxFixture, ::testing::Values(2, 3),
                         [](const auto& p) { return std::to_string(p.param) + "keys"; });

TEST_F(ReaderTest, LvxReadingLeavesNoProblemReportOnStandardOutput) {
  // One row, one column of type 0 with count 1 and an entry in row 1 (attribute 33).
  WriteLvxFile(File("matrix.scr"), 40,
               {{"equation", 2, {{{1, 1}, 0}}}, {"variable", 2, {{{1, 1}, 0}, {{1, 9}, 1}, {{1, 33}, 2}}}});
  // Two instructions and a scalar symbol without records, matched by a pool count of 0.
  WriteLvxFile(File("instr.scr"), 20, {{"solve", 4, {{{1, 1, 18, 1}, 0}, {{2, 1, 3, 2}, 0}}}, {"scalar", 1, {}}});
  Control(1, 1, 2, 0, 5);
  ::testing::internal::CaptureStdout();
  const int rc = read_model_instance();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0) << Log();
  // A good LVX read prints nothing, unlike the failing reads of BadLvxInput, whose closing reports
  // its problems on standard output.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(Instance().pool.empty());
}

TEST_F(ReaderTest, LvxFileHasNoFreeStandingIntegers) {
  WriteLvxFile(File("instr.scr"), 20, {{"solve", 4, {{{1, 1, 18, 1}, 0}}}, {"scalar", 1, {{{1}, 2}}}});
  std::unique_ptr<TScratchFile> f;
  ASSERT_EQ(TScratchFile::OpenMod(File("instr.scr"), 5, false, false, false, &f), 0);
  std::int32_t v = 0;
  // ReadInt is refused for an LVX file, with a message naming the call.
  EXPECT_FALSE(f->ReadInt(&v));
  EXPECT_NE(f->error().find("ReadInt"), std::string::npos) << f->error();
}

// ---------------------------------------------------------------------------------------------
// Round trips through the modeling system's writers.

luvo::ModelSpec RichModel() {
  luvo::ModelSpec s;
  // Fields in RowSpec order; match and extra values of 300, 40000 and -70000 need two- and
  // four-byte widths.
  auto row = [&s](int type, double rhs, double level, double marginal, double scale, int basis, int match, int extra) {
    luvo::RowSpec r;
    r.type = type, r.rhs = rhs, r.level = level, r.marginal = marginal, r.scale = scale;
    r.basis = basis, r.match = match, r.extra = extra;
    s.rows.push_back(r);
  };
  // Seven rows of the types 0..6 with distinct fields, padded to 300 rows so row numbers such as
  // 200 and 300 do not fit one byte.
  row(3, 0, 1.25, 2.5, 2, 1, 0, 0);
  row(0, 1, 0, -3, 0.5, 0, 2, 5);
  row(1, -1, 0, 7, 1, 1, -1, 300);
  row(2, 12.75, -4, 0, 4, 0, 40000, -70000);
  // Rows 5..7 carry IEEE +infinity, NaN and EPS right-hand sides, which arrive as Arrives
  // describes.
  row(4, kInf, 0, 0, 1, 1, 0, 0);
  row(5, kNaN, 2, 0, 1, 0, -200, 1);
  row(6, kEps, 0, -0.5, 1, 1, 0, 0);
  while (s.rows.size() < 300) row(static_cast<int>(s.rows.size() % 3), 0.5 * static_cast<double>(s.rows.size()), 0, 0, 1, 0, 0, 0);

  // The columns cover every type 0..6, infinite, NaN and fixed bounds, SOS numbers of each width,
  // entries out of row order and one dense column.
  auto col = [&s](int type, double lower, double level, double upper, double marginal, double priority,
                  double scale, int basis, int sos, std::vector<luvo::EntrySpec> entries) {
    luvo::ColSpec c;
    c.type = type, c.lower = lower, c.level = level, c.upper = upper, c.marginal = marginal;
    c.priority = priority, c.scale = scale, c.basis = basis, c.sos = sos, c.entries = std::move(entries);
    s.cols.push_back(c);
  };
  col(0, 0, 3.5, kPlusInf, 4, 1, 3, 1, 0, {{3, 1, true}, {1, -1, false}, {2, 0, false}, {200, 2.5, true}});
  col(1, 0, 1, 1, 6, 5, 1, 0, 0, {{1, 2.5, false}, {4, 1e-7, true}});
  col(2, -1, -1, 10, -0.5, 2.5, 0.25, 1, 0, {{5, -1, false}});
  col(0, kMinusInf, kNaN, kPlusInf, 0, 9, 1, 0, 0, {});
  // An entry value of 3e300, equal to the system +INF value, which Arrives passes unchanged.
  col(0, 5, 5, 5, 0, 1, 1, 0, 0, {{7, 3e300, false}});
  col(3, 0, 0, 7.5, 0, 3, 1, 0, 300, {{5, -2.25, true}});
  col(4, 0, 2, 8, 1.5, 1, 1, 1, 70000, {{6, 1, false}});
  col(5, 1, 0, 100, 0, 4, 2, 0, -2, {});
  col(0, -1, 0, 0, 0, 1, 1, 0, 0, {{2, kNaN, false}});
  std::vector<luvo::EntrySpec> many;
  // Rows 300 down to 8, 293 entries in descending order; every seventh is nonlinear.
  for (int i = 300; i >= 8; --i) many.push_back({i, i + 0.125, i % 7 == 0});
  col(6, -kInf, 0, 0, 0, 6, 1, 0, -40000, many);
  col(0, 2, 0, kInf, 0, 1, 1, 0, 0, {{1, 8, false}});

  // Operands 300 and 40000 need wider widths; 0x10A is an operand above the intrinsic function
  // numbers.
  s.code = {{18, 0}, {1, 1}, {2, 1}, {20, 10}, {3, 2}, {18, 0}, {1, 3}, {21, 0x10A}, {2, 2}, {4, 0},
            {3, 1}, {18, 40000}, {22, 300}, {20, 200}, {3, 3}};
  // Four pool reals, the last the system +INF value.
  s.pool = {2.0, -0.5, 1e-20, kPlusInf};
  return s;
}

TEST(DescribeModel, CountsForTheControlFile) {
  luvo::ModelSpec s;
  // RowSpec{type} sets only the first member, the type.
  for (int type : {0, 0, 2, 6, 3}) s.rows.push_back(luvo::RowSpec{type});
  auto col = [&s](int type, double lower, double upper, std::vector<luvo::EntrySpec> entries) {
    luvo::ColSpec c;
    c.type = type, c.lower = lower, c.upper = upper, c.entries = std::move(entries);
    s.cols.push_back(c);
  };
  col(0, 0, kPlusInf, {{1, 1, true}, {2, 3, false}});
  col(1, 1, 1, {{5, 1, false}});
  col(2, 3, 3, {});
  col(6, 0, 9, {{4, 2, true}});
  col(0, -2, -2, {});
  s.code = {{18, 0}, {1, 1}, {2, 1}, {3, 1}};
  s.pool = {1, 2};
  luvo::ControlSpec control;
  control.num_nonzeros = 99;  // replaced, not added to
  control.equ_type_count.fill(5);
  luvo::DescribeModel(s, &control);
  EXPECT_EQ(control.num_rows, 5);
  EXPECT_EQ(control.num_cols, 5);
  // By type 0..6: two rows of type 0 and one each of types 2, 3 and 6.
  EXPECT_EQ(control.equ_type_count, (std::array<int, 7>{2, 0, 1, 1, 0, 0, 1}));
  EXPECT_EQ(control.var_type_count, (std::array<int, 7>{2, 1, 1, 0, 0, 0, 1}));
  // Fixed columns, lower equal to upper, by type: column 2 (type 1), column 3 (type 2) and column
  // 5 (type 0).
  EXPECT_EQ(control.fixed_type_count, (std::array<int, 7>{1, 1, 1, 0, 0, 0, 0}));
  // Four entries over all columns, two of them flagged nonlinear.
  EXPECT_EQ(control.num_nonzeros, 4);
  EXPECT_EQ(control.num_nl_nonzeros, 2);
  EXPECT_EQ(control.num_instr, 4);
  EXPECT_EQ(control.num_const, 2);
}

struct RoundTripCase {
  // The digits above the ones place and the run's scaling and priority options; the variant is
  // added as the ones digit.
  int code;
  bool scaling, priority;
};

class RoundTrip : public ReaderTest, public ::testing::WithParamInterface<std::tuple<int, RoundTripCase>> {};

// What the reader makes of a value that the writer wrote.
// Every variant maps a NaN and the IEEE infinities; the LVX library reads EPS as 0.
double Arrives(double x, bool lvx) {
  // kEps is finite, so without this test the next line would return it unchanged.
  if (lvx && x == kEps) return 0;
  return std::isnan(x) ? kUndf : std::isinf(x) ? (x > 0 ? kPlusInf : kMinusInf) : x;
}

TEST_P(RoundTrip, WrittenModelReadsBackEqual) {
  const int variant = std::get<0>(GetParam());
  const RoundTripCase rt = std::get<1>(GetParam());
  // Variant 3 with case 103110 gives code 103113.
  const int code = rt.code + variant;
  const luvo::ModelSpec model = RichModel();
  // The writer puts both files in the scratch directory.
  luvo::ControlSpec control = luvo::DefaultControl(dir_->path(), dir_->path());
  control.alg_file_type = code;
  control.scale_opt = rt.scaling;
  control.priority_opt = rt.priority;
  // Fills the counts of the control spec from the model; the reader's control file then repeats
  // them.
  luvo::DescribeModel(model, &control);
  std::string error;
  ASSERT_TRUE(luvo::WriteInstance(control, model, &error)) << error;
  // For the block variants the framing of every block of both files is checked; Unblocked reports
  // through EXPECT and its data is not needed here.
  if (variant >= 1 && variant <= 4) {
    Unblocked(variant, ReadFile(control.matrix_file));
    Unblocked(variant, ReadFile(control.instr_file));
  }
  // Objective row 1, objective variable 2.
  Control(control.num_rows, control.num_cols, control.num_instr, control.num_const, code, rt.scaling, rt.priority, 1, 2);
  qlink::Run().ctrl.NameInstrFile = control.instr_file;
  qlink::Run().ctrl.NameMatrixFile = control.matrix_file;
  ASSERT_EQ(read_model_instance(), 0) << Log();
  const ModelInstance& mi = Instance();

  const bool lvx = variant == 5, text = variant == 0;
  // The same digit rules as the decode table: 103110 has marginals, match and scale mode 3.
  const bool marginals = code / 10 % 10 != 0, match = code / 100000 % 10 != 0;
  const int mode = code / 1000 % 10;
  const bool scales = mode == 2 || mode == 3 || (mode == 1 && rt.scaling);
  const bool priorities = mode == 2 || mode == 3 || rt.priority;
  ASSERT_EQ(mi.m, 300);
  ASSERT_EQ(mi.n, static_cast<int>(model.cols.size()));
  // Scale arrays exist only with the scaling option, sized m + 1 with slot 0 unused.
  EXPECT_EQ(mi.row_scale.size(), rt.scaling ? 301u : 0u);
  EXPECT_EQ(mi.col_scale.size(), rt.scaling ? model.cols.size() + 1 : 0u);
  // Set only when scaling is on and the scale mode is 0, for the LVX variant too.
  EXPECT_EQ(mi.scales_unsupported, rt.scaling && mode == 0);
  for (int i = 1; i <= mi.m; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const luvo::RowSpec& r = model.rows[static_cast<std::size_t>(i - 1)];
    const auto k = static_cast<std::size_t>(i);
    EXPECT_EQ(mi.row_type[k], r.type);
    EXPECT_SAME(mi.row_rhs[k], Arrives(r.rhs, lvx));
    // LVX always keeps row marginals; the text layout keeps them whenever the code has marginals;
    // the binary layouts only for basis 1.
    const bool marginal_kept = lvx || (marginals && (text || r.basis != 0));
    EXPECT_EQ(mi.row_marginal[k], marginal_kept ? r.marginal : 0);
    EXPECT_EQ(mi.row_basis[k], r.basis);
    EXPECT_EQ(mi.row_match[k], lvx || match ? r.match : 0);
    if (rt.scaling) {
      // Without scales in the records every scale defaults to 1.
      EXPECT_EQ(mi.row_scale[k], lvx || scales ? r.scale : 1);
    }
  }
  for (int j = 1; j <= mi.n; ++j) {
    SCOPED_TRACE("column " + std::to_string(j));
    const luvo::ColSpec& c = model.cols[static_cast<std::size_t>(j - 1)];
    const auto k = static_cast<std::size_t>(j);
    EXPECT_EQ(mi.col_type[k], c.type);
    EXPECT_SAME(mi.col_lower[k], Arrives(c.lower, lvx));
    EXPECT_SAME(mi.col_level[k], Arrives(c.level, lvx));
    EXPECT_SAME(mi.col_upper[k], Arrives(c.upper, lvx));
    // A column marginal needs the marginals digit and basis 1, except under LVX.
    EXPECT_EQ(mi.col_marginal[k], lvx || (marginals && c.basis != 0) ? c.marginal : 0);
    EXPECT_EQ(mi.col_basis[k], c.basis);
    // Priorities are read only for non-continuous columns; otherwise the default is 1.
    EXPECT_EQ(mi.col_priority[k], lvx || (priorities && c.type != 0) ? c.priority : 1);
    if (rt.scaling) {
      EXPECT_EQ(mi.col_scale[k], lvx || scales ? c.scale : 1);
    }
    // The SOS slot of a continuous column holds its sign class, so only the others are compared
    // with the model.
    if (c.type != 0) {
      EXPECT_EQ(mi.col_sos[k], c.sos);
    }
    std::vector<luvo::EntrySpec> order = c.entries;
    // The LVX file keeps a column's entries in key order.
    if (lvx) std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
    std::vector<Entry> want;
    for (const luvo::EntrySpec& e : order) want.push_back({e.row, Arrives(e.value, lvx), e.nonlinear});
    EXPECT_EQ(ColumnList(mi, j), want);
  }
  // Row lists follow from the column lists: ascending columns.
  std::vector<std::vector<Entry>> rows(301);
  int entries = 0;
  for (int j = 1; j <= mi.n; ++j)
    for (const Entry& e : ColumnList(mi, j)) rows[static_cast<std::size_t>(e.index)].push_back({j, e.value, e.nonlinear}), ++entries;
  EXPECT_EQ(mi.NumEntries(), entries);
  for (int i = 1; i <= mi.m; ++i) {
    const auto& all = rows[static_cast<std::size_t>(i)];
    std::vector<Entry> nl;
    std::copy_if(all.begin(), all.end(), std::back_inserter(nl), [](const Entry& e) { return e.nonlinear; });
    EXPECT_EQ(RowList(mi, i, false), all) << "row " << i;
    EXPECT_EQ(RowList(mi, i, true), nl) << "row " << i;
    EXPECT_EQ(mi.RowCount(i), static_cast<int>(all.size())) << "row " << i;
  }
  ASSERT_EQ(mi.code.size(), model.code.size());
  for (std::size_t p = 0; p < model.code.size(); ++p) {
    EXPECT_EQ(mi.code[p].opcode, model.code[p].opcode) << "position " << p + 1;
    EXPECT_EQ(mi.code[p].operand, model.code[p].operand) << "position " << p + 1;
  }
  ASSERT_EQ(mi.pool.size(), model.pool.size());
  for (std::size_t p = 0; p < model.pool.size(); ++p) EXPECT_EQ(mi.pool[p], Arrives(model.pool[p], lvx));
  // Columns 1, 2 and 11 have entries in row 1; column 2's value there is 2.5.
  EXPECT_EQ(mi.obj_row_nonzeros, 3);
  EXPECT_EQ(mi.obj_var_coef, 2.5);
  EXPECT_EQ(Log(), "");
}

// Each case is combined with variants 0..5: 103110 switches on every optional field, 0 none, and
// the flags vary the run options.
const RoundTripCase kRoundTrips[] = {
    {0, false, false},      {10, false, false},    {110, false, false},   {1010, true, false},
    {1000, false, false},   {2010, true, false},   {3000, false, false},  {100100, false, false},
    {0, false, true},       {103110, true, true},  {0, true, false},      {10010, true, true},
    {1000, true, true},     {100000, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 4, 5), ::testing::ValuesIn(kRoundTrips)),
                         [](const auto& p) {
                           const RoundTripCase& c = std::get<1>(p.param);
                           return "v" + std::to_string(std::get<0>(p.param)) + "_code" + std::to_string(c.code) +
                                  (c.scaling ? "_scaling" : "") + (c.priority ? "_priority" : "");
                         });

class SmallRoundTrip : public ReaderTest, public ::testing::WithParamInterface<int> {
 protected:
  // Writes with the given code, then reads with scaling and priority off and objective row and
  // variable 1; returns the reader's return code.
  int WriteAndRead(const luvo::ModelSpec& model, int code) {
    luvo::ControlSpec control = luvo::DefaultControl(dir_->path(), dir_->path());
    control.alg_file_type = code;
    luvo::DescribeModel(model, &control);
    std::string error;
    EXPECT_TRUE(luvo::WriteInstance(control, model, &error)) << error;
    Control(control.num_rows, control.num_cols, control.num_instr, control.num_const, code, 0, 0, 1, 1);
    qlink::Run().ctrl.NameInstrFile = control.instr_file;
    qlink::Run().ctrl.NameMatrixFile = control.matrix_file;
    return read_model_instance();
  }
};

TEST_P(SmallRoundTrip, NoInstructionCodeOpensNoInstructionFile) {
  luvo::ModelSpec model;
  model.rows.resize(1);
  model.cols.resize(1);
  model.cols[0].entries = {{1, 2, false}};
  model.pool = {1.0};  // without code no instruction file is written or read
  // No file of this name may be left in the directory after the write and the read.
  const std::string instr = dir_->path() + "linstr.scr";
  ASSERT_EQ(WriteAndRead(model, GetParam()), 0) << Log();
  EXPECT_FALSE(test::Exists(instr));
  EXPECT_TRUE(Instance().code.empty());
  EXPECT_TRUE(Instance().pool.empty());
  EXPECT_EQ(Instance().row_code_start[1], 0);
  // Objective row with only the objective column.
  EXPECT_EQ(Instance().obj_row_nonzeros, 1);
  EXPECT_EQ(Instance().obj_var_coef, 2);
}

TEST_P(SmallRoundTrip, EmptyPool) {
  luvo::ModelSpec model;
  model.rows.resize(2);
  model.cols.resize(1);
  // One range, positions 1..3, ended by the opcode-3 instruction for row 2; the model has no pool.
  model.code = {{18, 0}, {1, 1}, {3, 2}};
  ASSERT_EQ(WriteAndRead(model, GetParam()), 0) << Log();
  EXPECT_EQ(Instance().code.size(), 3u);
  EXPECT_TRUE(Instance().pool.empty());
  EXPECT_EQ(Instance().row_code_start[2], 1);
  EXPECT_EQ(Instance().row_code_end[2], 3);
  // Row 1, the objective row, has no entries.
  EXPECT_EQ(Instance().obj_row_nonzeros, 0);
}

TEST_P(SmallRoundTrip, PoolHasTheControlFilesSize) {
  luvo::ModelSpec model;
  model.rows.resize(1);
  model.cols.resize(1);
  model.code = {{18, 0}, {2, 2}, {3, 1}};
  model.pool = {1.5, -2};
  luvo::ControlSpec control = luvo::DefaultControl(dir_->path(), dir_->path());
  control.alg_file_type = GetParam();
  luvo::DescribeModel(model, &control);
  std::string error;
  ASSERT_TRUE(luvo::WriteInstance(control, model, &error)) << error;
  // The file holds two entries, the control file counts four: entries 3 and 4 are 0.
  Control(1, 1, 3, 4, GetParam());
  qlink::Run().ctrl.NameInstrFile = control.instr_file;
  qlink::Run().ctrl.NameMatrixFile = control.matrix_file;
  ASSERT_EQ(read_model_instance(), 0) << Log();
  EXPECT_EQ(Instance().pool, (std::vector<double>{1.5, -2, 0, 0}));
}

// The row index of a dense row next to sparse ones, built outside the reader: the dense row's
// entries in column order with its nonlinear ones among them, the sparse rows untouched by it.
TEST(JacobianIndex, DenseRowAmongSparseRows) {
  constexpr int n = 40000;
  ModelInstance mi;
  // Three rows and 40000 columns sized first; FinishJacobian is called after the last entry and
  // before the row walks.
  SizeInstance(mi, 3, n);
  for (int j = 1; j <= n; ++j) {
    // Row 1 gets one entry per 1000 columns (40 in all), row 2 one per column, row 3 only column
    // 5's.
    if (j % 1000 == 0) AddJacobianEntry(mi, j, 1, -j, false);
    AddJacobianEntry(mi, j, 2, j + 0.5, j % 3 == 0);
    if (j == 5) AddJacobianEntry(mi, j, 3, 7, true);
  }
  FinishJacobian(mi);
  std::vector<Entry> dense, dense_nl, sparse;
  for (int j = 1; j <= n; ++j) {
    dense.push_back({j, j + 0.5, j % 3 == 0});
    if (j % 3 == 0) dense_nl.push_back({j, j + 0.5, true});
    if (j % 1000 == 0) sparse.push_back({j, static_cast<double>(-j), false});
  }
  EXPECT_EQ(RowList(mi, 2, false), dense);
  EXPECT_EQ(RowList(mi, 2, true), dense_nl);
  EXPECT_EQ(RowList(mi, 1, false), sparse);
  EXPECT_EQ(RowList(mi, 3, false), (std::vector<Entry>{{5, 7, true}}));
  EXPECT_EQ(ColumnList(mi, 5), (std::vector<Entry>{{2, 5.5, false}, {3, 7, true}}));
  EXPECT_EQ(RowCounts(mi), (std::vector<std::int32_t>{0, 40, n, 1}));
}

// Files larger than what the reader buffers at once: items cross the buffer refills.
TEST_P(SmallRoundTrip, LargeColumn) {
  constexpr int m = 120000;
  luvo::ModelSpec model;
  model.rows.resize(m);
  model.cols.resize(2);
  // One entry per row, every fifth nonlinear; in the binary layouts each entry is a flag byte, a
  // four-byte row index and a real, about 1.5 MB in all.
  for (int i = 1; i <= m; ++i) model.cols[0].entries.push_back({i, i + 0.5, i % 5 == 0});
  model.cols[1].entries = {{m, -3, false}};
  model.cols[1].lower = -1;
  ASSERT_EQ(WriteAndRead(model, GetParam()), 0) << Log();
  const ModelInstance& mi = Instance();
  ASSERT_EQ(mi.NumEntries(), m + 1);
  int i = 0;
  bool ok = true;
  mi.ForEachInCol(1, [&](const JacRef& e) {
    ++i;
    // Accumulated into one flag so a mismatch gives one failure instead of one per entry.
    ok = ok && e.row == i && e.col == 1 && e.value == i + 0.5 && e.nonlinear == (i % 5 == 0);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(i, m);
  EXPECT_EQ(ColumnList(mi, 2), (std::vector<Entry>{{m, -3, false}}));
  EXPECT_EQ(mi.col_lower[2], -1);
  // Row m holds column 1's entry and column 2's.
  EXPECT_EQ(mi.RowCount(m), 2);
}

INSTANTIATE_TEST_SUITE_P(Variants, SmallRoundTrip, ::testing::Values(0, 1, 2, 3, 4, 5),
                         [](const auto& p) { return "variant" + std::to_string(p.param); });

// ---------------------------------------------------------------------------------------------
// Derived data.

TEST_F(ReaderTest, DerivedDataAndInitialRunResults) {
  // Nonzero results before the read, so the reader's reset of them is visible.
  qlink::Run().SolveStat = qlink::Run().ModelStat = 1;
  qlink::Run().ObjVal = qlink::Run().ResUsed = 7;
  qlink::Run().IterCount = qlink::Run().ObjEst = 3;
  SolutionResults().header3 = SolutionResults().header6 = 9;
  SolutionResults().trailer.fill(4);

  luvo::ModelSpec s;
  s.rows.resize(4);
  s.rows[1].type = 3;  // the objective row 2
  struct Bounds {
    int type;
    double lower, upper;
    int bound_class, sign_class;  // -1: not continuous
  } const bounds[] = {
      {0, kMinusInf, kPlusInf, 0, 0},  // free
      {0, 1, 2, 1, 0},                 // both finite, lower neither -INF nor 0
      {0, 0, kPlusInf, 2, 2},          // lower only, lower 0
      {0, kMinusInf, 3, 3, 1},         // upper only
      {0, 5, 5, 4, 0},                 // fixed at 5
      {0, 0, 0, 4, 2},                 // fixed at 0: sign class 2 whatever the upper
      {0, -3, 0, 1, 1},                // upper 0
      {0, 0, 4, 1, 2},
      {0, kMinusInf, 0, 3, 1},
      {0, 2, kPlusInf, 2, 0},
      {2, 0, 10, 1, -1},
      {1, 0, 0, 4, -1},
  };
  for (const Bounds& b : bounds) {
    luvo::ColSpec c;
    // Level at the lower bound, or 0 when it is -INF.
    c.type = b.type, c.lower = b.lower, c.upper = b.upper, c.level = b.lower == kMinusInf ? 0 : b.lower;
    // SOS 11 marks what the reader leaves alone: continuous columns get their sign class instead,
    // the two others keep 11.
    c.sos = 11;
    s.cols.push_back(c);
  }
  // Entries arrive column by column; column 3's entries come in rows 4, 2, 1.
  s.cols[0].entries = {{2, 1.5, false}, {1, 2, true}};
  s.cols[2].entries = {{4, 3, true}, {2, -7, false}, {1, 4, true}};
  s.cols[4].entries = {{2, 0.5, true}, {3, 1, false}};
  s.code = {{1, 1}, {3, 3},                                  // before any Header: start 1
            {18, 0}, {1, 2}, {20, 10}, {20, 2 * 65536 + 10}, {3, 1},  // row 1: positions 3..7
            {18, 0}, {21, 127}, {22, 0x180}, {22, 64}, {21, 0}, {3, 4}};
  luvo::ControlSpec control = luvo::DefaultControl(dir_->path(), dir_->path());
  luvo::DescribeModel(s, &control);
  std::string error;
  ASSERT_TRUE(luvo::WriteInstance(control, s, &error)) << error;
  // Text variant without scaling, objective row 2 and variable 3: row 2 holds columns 1, 3 and 5,
  // and column 3's value there is -7.
  Control(4, static_cast<int>(s.cols.size()), control.num_instr, 0, 0, 0, 0, 2, 3);
  qlink::Run().ctrl.NameInstrFile = control.instr_file;
  qlink::Run().ctrl.NameMatrixFile = control.matrix_file;
  ASSERT_EQ(read_model_instance(), 0) << Log();
  const ModelInstance& mi = Instance();

  EXPECT_EQ(RowList(mi, 1, false), (std::vector<Entry>{{1, 2, true}, {3, 4, true}}));
  EXPECT_EQ(RowList(mi, 2, false), (std::vector<Entry>{{1, 1.5, false}, {3, -7, false}, {5, 0.5, true}}));
  EXPECT_EQ(RowList(mi, 2, true), (std::vector<Entry>{{5, 0.5, true}}));
  EXPECT_EQ(RowList(mi, 3, true), std::vector<Entry>{});
  EXPECT_EQ(RowList(mi, 4, false), (std::vector<Entry>{{3, 3, true}}));
  EXPECT_EQ(ColumnList(mi, 3), (std::vector<Entry>{{4, 3, true}, {2, -7, false}, {1, 4, true}}));
  EXPECT_EQ(RowCounts(mi), (std::vector<std::int32_t>{0, 2, 3, 1, 1}));
  // Row 2 has no opcode-3 instruction and so no range.
  EXPECT_EQ(mi.row_code_start, (std::vector<std::int32_t>{0, 3, 0, 1, 8}));
  EXPECT_EQ(mi.row_code_end, (std::vector<std::int32_t>{0, 7, 0, 2, 13}));
  // In this code only operands 0..127 of opcodes 20, 21 and 22 are counted; the operands of
  // opcodes 1 and 3 leave their slots at 0.
  std::array<std::int32_t, 128> uses{};
  uses[10] = 1;  // not the external function 2 * 65536 + 10, whose low byte is 10
  uses[127] = 1;
  uses[64] = 1;
  uses[0] = 1;
  EXPECT_EQ(mi.function_use_count, uses);  // nor 0x180, above the intrinsic numbers

  // Sign-class counts over the continuous columns only; num_fixed over every bound-class-4 column,
  // including the binary column fixed at 0.
  std::array<std::int32_t, 3> signs{};
  int fixed = 0;
  for (std::size_t j = 0; j < std::size(bounds); ++j) {
    SCOPED_TRACE("column " + std::to_string(j + 1));
    EXPECT_EQ(mi.col_bound_class[j + 1], bounds[j].bound_class);
    EXPECT_EQ(mi.col_sos[j + 1], bounds[j].sign_class < 0 ? 11 : bounds[j].sign_class);
    if (bounds[j].sign_class >= 0) ++signs[static_cast<std::size_t>(bounds[j].sign_class)];
    fixed += bounds[j].bound_class == 4;
  }
  EXPECT_EQ(mi.sign_class_count, signs);
  EXPECT_EQ(mi.num_fixed, fixed);
  EXPECT_EQ(mi.obj_row_nonzeros, 3);
  EXPECT_EQ(mi.obj_var_coef, -7);
  EXPECT_FALSE(mi.scales_unsupported);
  EXPECT_TRUE(mi.row_scale.empty());
  EXPECT_TRUE(mi.col_scale.empty());

  // The reader resets the run results: status 13, zero objective and resources, kNa for iterations
  // and the estimate.
  EXPECT_EQ(qlink::Run().SolveStat, 13);
  EXPECT_EQ(qlink::Run().ModelStat, 13);
  EXPECT_EQ(qlink::Run().ObjVal, 0);
  EXPECT_EQ(qlink::Run().ResUsed, 0);
  EXPECT_EQ(qlink::Run().IterCount, kNa);
  EXPECT_EQ(qlink::Run().ObjEst, kNa);
  EXPECT_EQ(SolutionResults().header3, 0);
  EXPECT_EQ(SolutionResults().header6, 0);
  for (int t : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}) EXPECT_EQ(SolutionResults().trailer[static_cast<std::size_t>(t)], kNa) << t;
  // The special values kept with the instance; infinity equals plusinf.
  const SpecialValues& sv = mi.specials;
  EXPECT_EQ(sv.undf, 1e300);
  EXPECT_EQ(sv.na, 2e300);
  EXPECT_EQ(sv.plusinf, 3e300);
  EXPECT_EQ(sv.minusinf, 4e300);
  EXPECT_EQ(sv.eps, 5e300);
  EXPECT_EQ(sv.acr, 1e301);
  EXPECT_EQ(sv.infinity, 3e300);
}

TEST_F(ReaderTest, ScalingOnWithoutScaleModeIsUnsupported) {
  // A header line, one row (type, rhs, basis, level) and one column (count 0, lower 0, level 0,
  // upper 1, basis, type, SOS).
  WriteFile(File("matrix.scr"), "h\n0 0 0 0\n0 0 0 1 0 0 0\n");
  // Scaling on with code 0: the records hold no scales, so the flag is set and every scale is 1.
  Control(1, 1, 0, 0, 0, 1);
  ASSERT_EQ(read_model_instance(), 0) << Log();
  EXPECT_TRUE(Instance().scales_unsupported);
  EXPECT_EQ(Instance().row_scale, (std::vector<double>{1, 1}));
  EXPECT_EQ(Instance().col_scale, (std::vector<double>{1, 1}));
  Control(1, 1, 0, 0, 1000, 1);
  ASSERT_EQ(read_model_instance(), 3);  // mode 1 with scaling: the records carry a scale
  Control(1, 1, 0, 0, 1000, 0);
  ASSERT_EQ(read_model_instance(), 0) << Log();
  EXPECT_FALSE(Instance().scales_unsupported);
}

// ---------------------------------------------------------------------------------------------
// Bad input: return code 3 and a message that names the file and the problem.

const char kGoodInstr[] =
    "$NL CODE\n18 0\n1 1\n3 1\n$VARIABLE RELOCATION TABLE\n0\n$CONSTANT POOL\n1\n2.5\n";
// Rows: type rhs basis level. Columns: count lower level upper basis type sos; entries.
const char kGoodMatrix[] =
    "*\n0 1 0 0\n3 0 0 0\n"
    "1 0 0 10 0 0 0\n1 2 0\n"
    "1 -1 0 1 0 0 0\n2 1 1\n";

struct BadTextCase {
  const char* what;
  std::string instr, matrix;
  int pool;  // the control file's pool count
  bool instruction_file;  // the message names the instruction file, else the matrix file
  const char* reason;
};

// Replaces the first occurrence; a pattern not found is flagged and the string returned as it was,
// so a mistyped case shows up instead of passing with the good file.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

TEST_F(ReaderTest, BadTextInput) {
  const std::string gi = kGoodInstr, gm = kGoodMatrix;
  // Each case damages one file of the good pair: the instructions store row 1 and the pool holds
  // 2.5; the matrix has two rows and two columns of one entry each, read with m = n = 2.
  const BadTextCase cases[] = {
      {"pool count above the control file's", Replace(gi, "POOL\n1\n2.5\n", "POOL\n2\n2.5\n3\n"), gm, 1, true,
       "the constant pool holds 2 entries, more than the 1 of the control file"},
      {"negative pool count", Replace(gi, "POOL\n1\n2.5\n", "POOL\n-1\n"), gm, 1, true, "negative pool count -1"},
      {"store for a row that does not exist", Replace(gi, "3 1\n", "3 3\n"), gm, 1, true,
       "instruction 3 stores row 3, which does not exist (rows 1..2)"},
      {"store for row 0", Replace(gi, "3 1\n", "3 0\n"), gm, 1, true, "stores row 0"},
      {"truncated instruction file", "$NL CODE\n18 0\n1 1\n3", gm, 1, true, "instruction 3: unexpected end of file"},
      {"truncated pool", Replace(gi, "2.5\n", ""), gm, 1, true, "pool entry 1: unexpected end of file"},
      {"data after the pool", gi + "7\n", gm, 1, true, "data beyond the constant pool"},
      {"opcode out of range", Replace(gi, "1 1\n", "256 1\n"), gm, 1, true, "opcode 256"},
      {"bad operand", Replace(gi, "1 1\n", "1 x\n"), gm, 1, true, "bad integer \"x\""},
      {"entry count beyond the rows", gi, Replace(gm, "1 0 0 10", "3 0 0 10"), 1, false,
       "column 1 announces 3 entries (rows 1..2)"},
      {"negative entry count", gi, Replace(gm, "1 0 0 10", "-1 0 0 10"), 1, false, "column 1 announces -1 entries"},
      {"Jacobian row beyond the rows", gi, Replace(gm, "1 2 0\n", "3 2 0\n"), 1, false,
       "column 1 has an entry in row 3 (rows 1..2)"},
      {"Jacobian row 0", gi, Replace(gm, "2 1 1\n", "0 1 1\n"), 1, false, "column 2 has an entry in row 0"},
      {"row type 7", gi, Replace(gm, "3 0 0 0", "7 0 0 0"), 1, false, "row 2 has type 7"},
      {"column type 9", gi, Replace(gm, "1 -1 0 1 0 0 0", "1 -1 0 1 0 9 0"), 1, false, "column 2 has type 9"},
      {"bad number", gi, Replace(gm, "0 1 0 0", "0 1x 0 0"), 1, false, "row 1: bad number \"1x\""},
      {"truncated in a row", gi, "*\n0 1 0 0\n3 0 0", 1, false, "row 2: unexpected end of file"},
      {"truncated in a column", gi, "*\n0 1 0 0\n3 0 0 0\n1 0 0 10 0 0 0\n1 2 0\n1 -1 0 1 0", 1, false,
       "column 2: unexpected end of file"},
      {"truncated in the entries", gi, "*\n0 1 0 0\n3 0 0 0\n1 0 0 10 0 0 0\n1 2 0\n1 -1 0 1 0 0 0\n", 1, false,
       "column 2, entry 1: unexpected end of file"},
      {"data after the last column", gi, gm + "5\n", 1, false, "data beyond the last column"},
  };
  for (const BadTextCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(File("instr.scr"), c.instr);
    WriteFile(File("matrix.scr"), c.matrix);
    // A fresh log per case, so the message found belongs to this case.
    WriteFile(File("log.txt"), "");
    // Two rows, two columns, three instructions; only the pool count varies.
    Control(2, 2, 3, c.pool, 0);
    qlink::Run().log.LogOpen(2, 0, File("log.txt"));
    EXPECT_EQ(read_model_instance(), 3);
    const std::string name = c.instruction_file ? "instruction file " + File("instr.scr") : "matrix file " + File("matrix.scr");
    const std::string log = Log();
    EXPECT_NE(log.find("*** error in " + name + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    // The listing carries the log text, compared without its final newline.
    EXPECT_NE(Listing().find(log.substr(0, log.size() - 1)), std::string::npos);
  }
  // The good files read.
  WriteFile(File("instr.scr"), gi);
  WriteFile(File("matrix.scr"), gm);
  Control(2, 2, 3, 1, 0);
  // The good pair reads, so each failure above came from its damage.
  EXPECT_EQ(read_model_instance(), 0);
}

TEST_F(ReaderTest, NegativeCountsInTheControlFile) {
  const struct {
    int m, n, instr, pool;
    const char* what;
  } cases[] = {{-1, 0, 0, 0, "rows"}, {0, -1, 0, 0, "columns"}, {0, 0, -1, 0, "instructions"}, {0, 0, 0, -2, "pool entries"}};
  for (const auto& c : cases) {
    // Code 1, a binary variant; each negative count gives return code 3.
    Control(c.m, c.n, c.instr, c.pool, 1);
    EXPECT_EQ(read_model_instance(), 3) << c.what;
    ExpectReported(std::string("*** negative number of ") + c.what + " in the control file");
  }
}

// Counts of the control file far beyond what the files hold: the arrays grow only as records
// arrive, so the read ends with the reading error where the data ends, having allocated in
// proportion to the file.
TEST_F(ReaderTest, CountsTooLargeForTheFile) {
  // Each file is one 800-byte block of zeros in variant 1.
  WriteFile(File("matrix.scr"), Blocked(1, Bytes().F64(0).str()));
  WriteFile(File("instr.scr"), Blocked(1, Bytes().I32(0).str()));
  const struct {
    int m, instr, pool;
    std::string message;
  } cases[] = {
      // The 760 bytes of zeros after the five header reals are 760 rows of one flag byte each.
      {2000000000, 0, 0, "matrix file " + File("matrix.scr") + ": row 761: unexpected end of file"},
      // An instruction takes three bytes: opcode, width code and a one-byte operand.
      {0, 2000000000, 0, "instruction file " + File("instr.scr") + ": instruction 267: unexpected end of file"},
      {0, 1, 2000000000,
       "instruction file " + File("instr.scr") +
           ": the control file announces 2000000000 pool entries, the file holds 0 for 1 instructions"},
  };
  for (const auto& c : cases) {
    // Third case: one three-byte instruction, then relocation and pool counts of 0, against an
    // announced pool of 2000000000; 800 / 3 leaves instruction 267 short in the second.
    Control(c.m, 0, c.instr, c.pool, 1);
    EXPECT_EQ(read_model_instance(), 3) << c.message;
    ExpectReported("*** error in " + c.message);
    // After the failed read the instance is left empty.
    EXPECT_EQ(Instance().m, 0) << "an instance not read whole holds nothing";
    EXPECT_TRUE(Instance().row_type.empty());
  }
}

class BadBinary : public ReaderTest, public ::testing::WithParamInterface<int> {};

TEST_P(BadBinary, CodesAndTruncation) {
  const int variant = GetParam();
  // Five zero header reals ahead of the single row flag byte.
  auto header = [] {
    Bytes b;
    for (int k = 0; k < 5; ++k) b.F64(0);
    return b;
  };
  // One row, one column with one entry.
  const Bytes row = Bytes().U8(0x00);
  // Column bytes: byte 1, byte 2, type, count, SOS, then each entry's flag byte and row; each case
  // breaks one field.
  struct Case {
    const char* what;
    Bytes column;
    const char* reason;
  } const cases[] = {
      {"width code 3 of a row index", Bytes().U8(0).U8(0x03).U8(0).U8(1).U8(0).U8(0x03).U8(1), "width code 3"},
      {"width code 3 of an entry count", Bytes().U8(3 << 2).U8(0x03).U8(0).U8(1).U8(0).U8(0x00).U8(1), "width code 3"},
      {"width code 3 of a SOS number", Bytes().U8(0).U8(0x03 | 3 << 3).U8(0).U8(1).U8(0).U8(0x00).U8(1), "width code 3"},
      {"lower code 5", Bytes().U8(5 << 4).U8(0x03).U8(0).U8(1).U8(0).U8(0x00).U8(1), "lower bound code 5"},
      {"lower code 6", Bytes().U8(6 << 4).U8(0x03).U8(0).U8(1).U8(0).U8(0x00).U8(1), "lower bound code 6"},
      {"upper code 5", Bytes().U8(0).U8(0x05).U8(0).U8(1).U8(0).U8(0x00).U8(1), "upper bound code 5"},
      {"upper code 7", Bytes().U8(0).U8(0x07).U8(0).U8(1).U8(0).U8(0x00).U8(1), "upper bound code 7"},
      {"entry count beyond the rows", Bytes().U8(0).U8(0x03).U8(0).U8(2).U8(0).U8(0x00).U8(1).U8(0x00).U8(1),
       "column 1 announces 2 entries (rows 1..1)"},
      {"entry in row 2", Bytes().U8(0).U8(0x03).U8(0).U8(1).U8(0).U8(0x00).U8(2), "column 1 has an entry in row 2"},
      {"trailing data", Bytes().U8(0).U8(0x03).U8(0).U8(1).U8(0).U8(0x00).U8(1).U8(7), "data beyond the last column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(File("matrix.scr"), Blocked(variant, Bytes().Add(header()).Add(row).Add(c.column).str()));
    WriteFile(File("log.txt"), "");
    qlink::Run().log.LogOpen(2, 0, File("log.txt"));
    // One row, one column, no instructions; the code is the bare variant.
    Control(1, 1, 0, 0, variant);
    EXPECT_EQ(read_model_instance(), 3);
    EXPECT_NE(Log().find("*** error in matrix file " + File("matrix.scr") + ": "), std::string::npos) << Log();
    EXPECT_NE(Log().find(c.reason), std::string::npos) << Log();
  }

  // A whole instance written by the modeling system's writer, cut short: at every cut inside the
  // data the reader reports a truncated file; a file cut in the padding after the data reads.
  const luvo::ModelSpec model = RichModel();
  luvo::ControlSpec control = luvo::DefaultControl(dir_->path(), dir_->path());
  control.alg_file_type = variant;
  luvo::DescribeModel(model, &control);
  std::string error;
  ASSERT_TRUE(luvo::WriteInstance(control, model, &error)) << error;
  const std::string matrix = ReadFile(control.matrix_file), instr = ReadFile(control.instr_file);
  Control(control.num_rows, control.num_cols, control.num_instr, control.num_const, variant);
  qlink::Run().ctrl.NameInstrFile = control.instr_file;
  qlink::Run().ctrl.NameMatrixFile = control.matrix_file;
  // Cuts are measured from the end of the data, ignoring the zero padding of the last block.
  const std::size_t data_end = DataEnd(variant, matrix);
  // One byte short, nine bytes short, halfway and at 900 bytes, inside the second block.
  for (std::size_t cut : {data_end - 1, data_end - 9, matrix.size() / 2, std::size_t{900}}) {
    SCOPED_TRACE("matrix cut at " + std::to_string(cut));
    WriteFile(control.matrix_file, matrix.substr(0, cut));
    EXPECT_EQ(read_model_instance(), 3);
    EXPECT_NE(Log().find("*** error in matrix file " + control.matrix_file + ": "), std::string::npos) << Log();
    EXPECT_NE(Log().find("unexpected end of file"), std::string::npos) << Log();
  }
  // Cut right after the last data byte, the file is no whole number of blocks and still reads.
  WriteFile(control.matrix_file, matrix.substr(0, data_end));
  EXPECT_EQ(read_model_instance(), 0) << Log();
  // One byte short in the instruction file breaks the last of the four pool reals.
  WriteFile(control.instr_file, instr.substr(0, DataEnd(variant, instr) - 1));
  EXPECT_EQ(read_model_instance(), 3);
  EXPECT_NE(Log().find("*** error in instruction file " + control.instr_file + ": pool entry 4: unexpected end of file"),
            std::string::npos)
      << Log();
}

INSTANTIATE_TEST_SUITE_P(Variants, BadBinary, ::testing::Values(1, 2, 3, 4),
                         [](const auto& p) { return "variant" + std::to_string(p.param); });

// Damaged files, byte by byte and cut short: the reader ends with a return code and, for bad
// data, a message naming the file; never a crash or a read out of bounds.
class DamagedFiles : public ReaderTest, public ::testing::WithParamInterface<int> {};

TEST_P(DamagedFiles, GiveAReturnCodeNeverACrash) {
  const int variant = GetParam();
  const luvo::ModelSpec model = RichModel();
  luvo::ControlSpec control = luvo::DefaultControl(dir_->path(), dir_->path());
  // Every optional field on, with scaling, so damage can hit every kind of field.
  control.alg_file_type = variant + 102110;
  control.scale_opt = 1;
  luvo::DescribeModel(model, &control);
  std::string error;
  ASSERT_TRUE(luvo::WriteInstance(control, model, &error)) << error;
  const std::string matrix = ReadFile(control.matrix_file), instr = ReadFile(control.instr_file);
  Control(control.num_rows, control.num_cols, control.num_instr, control.num_const, control.alg_file_type, 1, 0, 1, 2);
  qlink::Run().ctrl.NameInstrFile = control.instr_file;
  qlink::Run().ctrl.NameMatrixFile = control.matrix_file;
  // A fixed seed per variant makes the damage repeatable.
  std::uint32_t x = 12345u + static_cast<std::uint32_t>(variant);
  // Linear congruential step; the low 8 bits, the least random, are dropped.
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 8;
  };
  int bad = 0;
  for (int round = 0; round < 240; ++round) {
    // Every third round damages the instruction file, the others the matrix file.
    const bool in_instr = round % 3 == 0;
    const std::string& whole = in_instr ? instr : matrix;
    const std::string& path = in_instr ? control.instr_file : control.matrix_file;
    std::string damaged = whole;
    // Every fifth round truncates to a shorter length, possibly 0; the others overwrite one to
    // four bytes at random positions.
    if (round % 5 == 4) {
      damaged.resize(next() % damaged.size());
    } else {
      for (int k = 0; k <= round % 4; ++k) damaged[next() % damaged.size()] = static_cast<char>(next());
    }
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(path, damaged);
    WriteFile(File("log.txt"), "");
    qlink::Run().log.LogOpen(2, 0, File("log.txt"));
    ::testing::internal::CaptureStdout();
    const int rc = read_model_instance();
    ::testing::internal::GetCapturedStdout();
    // The intact file is restored before any assertion, so a failing round spoils neither the
    // rounds after it nor the final read.
    WriteFile(path, whole);
    // An LVX file whose structure is damaged cannot be opened.
    const int cannot_open = in_instr ? 1 : 2;
    // 0 and 3 are accepted for every variant, the open failure only for LVX.
    ASSERT_TRUE(rc == 0 || rc == 3 || (variant == 5 && rc == cannot_open)) << rc;
    if (rc == 3) {
      // rfind at position 0 checks that the log starts with the message naming the damaged file.
      EXPECT_EQ(Log().rfind("*** error in " + std::string(in_instr ? "instruction file " : "matrix file ") + path + ": ", 0),
                0u)
          << Log();
    }
    bad += rc != 0;
  }
  // More than 100 of the 240 rounds must fail, which shows the damage reaches data the reader
  // checks.
  EXPECT_GT(bad, 100);
  // After all rounds the intact pair reads again.
  ASSERT_EQ(read_model_instance(), 0) << Log();
}

INSTANTIATE_TEST_SUITE_P(Variants, DamagedFiles, ::testing::Values(0, 1, 2, 3, 4, 5),
                         [](const auto& p) { return "variant" + std::to_string(p.param); });

TEST_F(ReaderTest, BadLvxInput) {
  using Symbols = std::vector<LvxSymbol>;
  // Rows 1 and 2 by their type attribute, row 2 of type 1.
  const LvxSymbol good_rows{"equation", 2, {{{1, 1}, 0}, {{2, 1}, 1}}};
  // Column 1 of type 0 with count 1 and an entry in row 1; column 2 of type 0.
  const LvxSymbol good_cols{"variable", 2, {{{1, 1}, 0}, {{1, 9}, 1}, {{1, 33}, 1}, {{2, 1}, 0}}};
  struct Case {
    const char* what;
    Symbols symbols;
    const char* reason;
  } const cases[] = {
      {"rows start with row 2", {{"equation", 2, {{{2, 1}, 0}}}, good_cols}, "Row data does not start with row 1 but 2"},
      {"row 2 missing", {{"equation", 2, {{{1, 1}, 0}, {{3, 1}, 0}}}, good_cols},
       "ReadRow: no LVX row data for row 2 (next row in the file: 3)"},
      {"rows beyond the rows read", {{"equation", 2, {{{1, 1}, 0}, {{2, 1}, 0}, {{3, 1}, 0}}}, good_cols},
       "LVX row data for row 3 beyond the rows read"},
      {"unknown row attribute", {{"equation", 2, {{{1, 1}, 0}, {{1, 8}, 0}, {{2, 1}, 0}}}, good_cols},
       "ReadRowUnknown LVX row record 8"},
      {"columns start with column 2", {good_rows, {"variable", 2, {{{2, 1}, 0}}}},
       "Column data does not start with column 1 but 2"},
      {"unknown column attribute", {good_rows, {"variable", 2, {{{1, 1}, 0}, {{1, 11}, 3}, {{2, 1}, 0}}}},
       "ReadColumnUnknown LVX column record 11"},
      {"fewer entries than the count", {good_rows, {"variable", 2, {{{1, 1}, 0}, {{1, 9}, 2}, {{1, 33}, 1}, {{2, 1}, 0}}}},
       "ReadJac: column 1 has fewer Jacobian entries than its count"},
      {"entry row beyond the rows", {good_rows, {"variable", 2, {{{1, 1}, 0}, {{1, 9}, 1}, {{1, 35}, 1}, {{2, 1}, 0}}}},
       "column 1 has an entry in row 3 (rows 1..2)"},
      {"column data beyond the columns",
       {good_rows, {"variable", 2, {{{1, 1}, 0}, {{2, 1}, 0}, {{3, 1}, 0}}}},
       "ReadDone: LVX column data beyond the columns read"},
      {"no rows", {good_cols}, "ReadRow: no LVX row data for row 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLvxFile(File("matrix.scr"), 40, c.symbols);
    WriteFile(File("log.txt"), "");
    qlink::Run().log.LogOpen(2, 0, File("log.txt"));
    // Two rows, two columns, no instructions, LVX code.
    Control(2, 2, 0, 0, 5);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(read_model_instance(), 3);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(Log().find("*** error in matrix file " + File("matrix.scr") + ": "), std::string::npos) << Log();
    EXPECT_NE(Log().find(c.reason), std::string::npos) << Log();
    // Closing the file shows the LVX object's message; the reader's own range check leaves none.
    if (std::string(c.what) == "entry row beyond the rows") {
      EXPECT_EQ(out, "");
    } else {
      // Standard output begins with the CloseMod report and repeats the reason.
      EXPECT_EQ(out.rfind("*** Problems in CloseMod: ", 0), 0u) << out;
      EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    }
  }
  // Instruction files.
  const struct {
    const char* what;
    Symbols symbols;
    int count, pool;
    const char* reason;
  } instr_cases[] = {
      {"a position missing", {{"solve", 4, {{{1, 1, 18, 1}, 0}, {{3, 1, 3, 2}, 0}}}}, 3, 0,
       "ReadNLInstr: no instruction at position 2"},
      {"more instructions than counted", {{"solve", 4, {{{1, 1, 18, 1}, 0}, {{2, 1, 3, 2}, 0}}}}, 1, 0,
       "instruction data beyond position 1"},
      {"pool beyond the control count", {{"solve", 4, {{{1, 1, 18, 1}, 0}}}, {"scalar", 1, {{{1}, 1}, {{2}, 2}}}}, 1,
       1, "the constant pool holds 2 entries, more than the 1"},
      {"pool index missing", {{"solve", 4, {{{1, 1, 18, 1}, 0}}}, {"scalar", 1, {{{2}, 1}}}}, 1, 1,
       "ReadConstPool: no pool entry 1"},
  };
  // The instruction cases all read against the good matrix file.
  WriteLvxFile(File("matrix.scr"), 40, {good_rows, good_cols});
  for (const auto& c : instr_cases) {
    SCOPED_TRACE(c.what);
    WriteLvxFile(File("instr.scr"), 40, c.symbols);
    WriteFile(File("log.txt"), "");
    qlink::Run().log.LogOpen(2, 0, File("log.txt"));
    // count and pool become the control file's instruction and pool counts.
    Control(2, 2, c.count, c.pool, 5);
    EXPECT_EQ(read_model_instance(), 3);
    EXPECT_NE(Log().find("*** error in instruction file " + File("instr.scr") + ": "), std::string::npos) << Log();
    EXPECT_NE(Log().find(c.reason), std::string::npos) << Log();
  }
}

TEST_F(ReaderTest, TruncatedLvxFileCannotBeOpened) {
  WriteLvxFile(File("matrix.scr"), 40,
               {{"equation", 2, {{{1, 1}, 0}, {{2, 1}, 1}}}, {"variable", 2, {{{1, 1}, 0}, {{2, 1}, 0}}}});
  const std::string whole = ReadFile(File("matrix.scr"));
  // Short by one byte, at half and after three bytes; each cut leaves a file the LVX library
  // cannot open.
  for (std::size_t cut : {whole.size() - 1, whole.size() / 2, std::size_t{3}}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    WriteFile(File("matrix.scr"), whole.substr(0, cut));
    WriteFile(File("log.txt"), "");
    qlink::Run().log.LogOpen(2, 0, File("log.txt"));
    Control(2, 2, 0, 0, 5);
    ::testing::internal::CaptureStdout();
    const int rc = read_model_instance();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Return code 2 names the matrix file; the failed open prints on standard output and the
    // reason lands in log and listing.
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(out, "*** OpenMod for " + File("matrix.scr") + " failed: Cannot open LVX file " + File("matrix.scr") + "\n");
    ExpectReported("*** could not open matrix file " + File("matrix.scr"));
    ExpectReported("*** RC=5 " + platform::ErrorText(5));
  }
}

TEST_F(ReaderTest, FilesThatCannotBeOpened) {
  // Binary variants open without retries; the text variant is covered by the retry tests.
  WriteFile(File("matrix.scr"), Blocked(1, Bytes().F64(0).F64(0).F64(0).F64(0).F64(0).str()));
  // One instruction, so the instruction file is needed; return code 1 marks it.
  Control(0, 0, 1, 0, 1);
  qlink::Run().ctrl.NameInstrFile = File("missing-instr.scr");
  EXPECT_EQ(read_model_instance(), 1);
  ExpectReported("*** could not open instruction file " + File("missing-instr.scr"));
  ExpectReported("*** RC=" + std::to_string(ENOENT) + " " + platform::ErrorText(ENOENT));

  // With no instructions the missing instruction file named above is not needed; the missing
  // matrix file gives 2.
  Control(0, 0, 0, 0, 2);
  qlink::Run().ctrl.NameMatrixFile = File("missing-matrix.scr");
  EXPECT_EQ(read_model_instance(), 2);
  ExpectReported("*** could not open matrix file " + File("missing-matrix.scr"));

  // A directory is no file.
  std::filesystem::create_directory(File("dir.scr"));
  // Text (code 0) and binary (code 4) alike give 2.
  for (int code : {0, 4}) {
    Control(0, 0, 0, 0, code);
    qlink::Run().ctrl.NameMatrixFile = File("dir.scr");
    EXPECT_EQ(read_model_instance(), 2) << code;
  }
  ExpectReported("*** could not open matrix file " + File("dir.scr"));
  ExpectReported("*** RC=" + std::to_string(EISDIR) + " " + platform::ErrorText(EISDIR));

  // The instruction file is read first.
  Control(0, 0, 1, 0, 3);
  qlink::Run().ctrl.NameInstrFile = File("missing-instr.scr");
  // 1, not 2, though the matrix name still points at the directory.
  EXPECT_EQ(read_model_instance(), 1);
}

// ---------------------------------------------------------------------------------------------
// The instruction-file writer of the scratch layer.

class InstructionWriter : public ReaderTest {
 protected:
  // Writes code and pool through the scratch layer; returns the file.
  std::string Write(int code, const std::vector<std::pair<int, std::int32_t>>& instrs, const std::vector<double>& pool) {
    std::unique_ptr<TScratchFile> f;
    // Opened for writing; every call writes instr.scr again.
    EXPECT_EQ(TScratchFile::OpenMod(File("instr.scr"), code, false, false, true, &f, true), 0);
    // After a failed open the EXPECT above reports it and an empty string is returned.
    if (!f) return {};
    // Order: code header, instructions, relocation header, pool header with the count, pool reals,
    // close.
    f->WriteCodeHeader();
    for (const auto& [op, operand] : instrs) f->WriteInstr(static_cast<std::uint8_t>(op), operand);
    f->WriteRelocHeader();
    f->WritePoolHeader(static_cast<std::int32_t>(pool.size()));
    for (double v : pool) f->WriteReal(v);
    EXPECT_EQ(f->CloseMod(), 0);
    return ReadFile(File("instr.scr"));
  }
};

TEST_F(InstructionWriter, TextFile) {
  // Text reals keep 15 significant digits and write the exponent with "E".
  EXPECT_EQ(Write(0, {{18, 0}, {1, 126}, {2, -5}, {22, 40000}}, {1.5, 0, -1.23456789012345678e-7}),
            "$NL CODE\n"
            "18 0\n1 126\n2 -5\n22 40000\n"
            "$VARIABLE RELOCATION TABLE\n"
            "0\n"
            "$CONSTANT POOL\n"
            "3\n"
            "1.5\n0\n-1.23456789012346E-7\n");
  // With nothing to write only the headers and the two zero counts are left.
  EXPECT_EQ(Write(0, {}, {}), "$NL CODE\n$VARIABLE RELOCATION TABLE\n0\n$CONSTANT POOL\n0\n");
}

TEST_F(InstructionWriter, BinaryFiles) {
  for (int variant = 1; variant <= 4; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    Bytes want;
    // Operand 0 in one byte; 127 goes to width code 1 and 40000 to width code 2.
    want.U8(18).U8(0).U8(0).U8(1).U8(1).I16(127).U8(22).U8(2).I32(40000);
    // Relocation count 0 and pool count 2 as 32-bit integers; -infinity is written raw.
    want.I32(0).I32(2).F64(1.5).F64(-kInf);
    EXPECT_EQ(Write(variant, {{18, 0}, {1, 127}, {22, 40000}}, {1.5, -kInf}), Blocked(variant, want.str()));
    // Enough data for several blocks: the windows, the framing and the padding of the last one.
    std::vector<double> pool;
    Bytes many;
    // 250 reals after the two counts are 2008 bytes, three blocks in each variant.
    many.I32(0).I32(250);
    for (int k = 0; k < 250; ++k) pool.push_back(k + 0.5), many.F64(k + 0.5);
    const std::string file = Write(variant, {}, pool);
    EXPECT_EQ(file, Blocked(variant, many.str()));
    // The unblocked windows begin with the data, followed by the last block's zero padding.
    EXPECT_EQ(Unblocked(variant, file).substr(0, many.str().size()), many.str());
  }
}

TEST_F(InstructionWriter, OperandWidthCodes) {
  // Width code 0 covers -128..126 and code 1 covers -32768..32766; 127 and 32767 already take the
  // next width.
  const struct {
    std::int32_t operand;
    Bytes bytes;  // width code and operand
  } cases[] = {
      {0, Bytes().U8(0).U8(0)},
      {126, Bytes().U8(0).U8(126)},
      {127, Bytes().U8(1).I16(127)},
      {-1, Bytes().U8(0).U8(0xFF)},
      {-128, Bytes().U8(0).U8(0x80)},
      {-129, Bytes().U8(1).I16(-129)},
      {32766, Bytes().U8(1).I16(32766)},
      {32767, Bytes().U8(2).I32(32767)},
      {-32768, Bytes().U8(1).I16(-32768)},
      {-32769, Bytes().U8(2).I32(-32769)},
      {std::numeric_limits<std::int32_t>::max(), Bytes().U8(2).I32(std::numeric_limits<std::int32_t>::max())},
      {std::numeric_limits<std::int32_t>::min(), Bytes().U8(2).I32(std::numeric_limits<std::int32_t>::min())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("operand " + std::to_string(c.operand));
    // A single instruction, then relocation and pool counts of 0.
    EXPECT_EQ(Write(1, {{5, c.operand}}, {}), Blocked(1, Bytes().U8(5).Add(c.bytes).I32(0).I32(0).str()));
  }
}

TEST_F(InstructionWriter, TextReals) {
  // Fixed notation from 1e-4 up to below 1e15, "E" notation outside it, at most 15 significant
  // digits with trailing zeros dropped; -0.0 prints as 0 and 999999999999999.9 rounds up to 1E15.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {1e-4, "0.0001"},
      {-1.5e-4, "-0.00015"},
      {9.99999999999999e-5, "9.99999999999999E-5"},
      {1e-10, "1E-10"},
      {999999999999999.0, "999999999999999"},
      {999999999999999.9, "1E15"},
      {1e15, "1E15"},
      {123456789012345678.0, "1.23456789012346E17"},
      {3e300, "3E300"},
      {-4.25e-300, "-4.25E-300"},
      {100, "100"},
      {12345.678900, "12345.6789"},
  };
  std::vector<double> pool;
  // The expected file: the headers, the pool count and one line per value.
  std::string want = "$NL CODE\n$VARIABLE RELOCATION TABLE\n0\n$CONSTANT POOL\n" + std::to_string(std::size(cases)) + "\n";
  for (const auto& c : cases) pool.push_back(c.value), want += std::string(c.text) + "\n";
  EXPECT_EQ(Write(0, {}, pool), want);
}

TEST_F(InstructionWriter, WhatItWritesReadsBack) {
  // Operands on both sides of each width boundary, negative ones included; two row ranges closed
  // by "3 1" and "3 2".
  const std::vector<std::pair<int, std::int32_t>> code = {
      {18, 0}, {1, 126}, {2, 127}, {1, 32766}, {2, 32767}, {20, -1}, {21, -129}, {22, -32769}, {3, 1}, {18, 0},
      {24, 1000000}, {3, 2}};
  // NaN and infinity are written raw and arrive as kUndf and kPlusInf.
  const std::vector<double> pool = {1.5, -1.0 / 3, 1e-20, 3e300, kNaN, kInf, 0.1};
  for (int variant = 0; variant <= 4; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    Write(variant, code, pool);
    // Two rows of type 0 and no columns, as text or as header reals plus two row flag bytes.
    WriteFile(File("matrix.scr"), variant == 0 ? "h\n0 0 0 0\n0 0 0 0\n"
                                               : Blocked(variant, Bytes().F64(0).F64(0).F64(0).F64(0).F64(0)
                                                                      .U8(0).U8(0).str()));
    // n = 0, so no column data is expected.
    Control(2, 0, static_cast<int>(code.size()), static_cast<int>(pool.size()), variant);
    ASSERT_EQ(read_model_instance(), 0) << Log();
    const ModelInstance& mi = Instance();
    ASSERT_EQ(mi.code.size(), code.size());
    for (std::size_t k = 0; k < code.size(); ++k) {
      EXPECT_EQ(mi.code[k].opcode, code[k].first);
      EXPECT_EQ(mi.code[k].operand, code[k].second);
    }
    const std::vector<double> want = {1.5, -1.0 / 3, 1e-20, 3e300, kUndf, kPlusInf, 0.1};
    ASSERT_EQ(mi.pool.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k)
      if (variant == 0 && k == 1) {
        EXPECT_NEAR(mi.pool[k], want[k], 1e-15);  // text: 15 digits
      } else {
        EXPECT_EQ(mi.pool[k], want[k]) << k;
      }
    // Row 1 runs to position 9 ("3 1"), row 2 from 10 to 12 ("3 2").
    EXPECT_EQ(mi.row_code_start[1], 1);
    EXPECT_EQ(mi.row_code_end[1], 9);
    EXPECT_EQ(mi.row_code_start[2], 10);
    EXPECT_EQ(mi.row_code_end[2], 12);
    // Negative operands name no intrinsic function: -129, whose low byte is 127, is not counted.
    EXPECT_EQ(mi.function_use_count, (std::array<std::int32_t, 128>{}));
  }
}

// ---------------------------------------------------------------------------------------------
// The retried opening of a text scratch file.

TEST_F(ReaderTest, TextFileAppearingLateIsOpenedWithARetryNotice) {
  // The file is created 50 ms after the thread starts, so it is missing when OpenMod first tries.
  const std::string name = File("late.scr");
  ::testing::internal::CaptureStdout();
  std::thread later([&name] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteFile(name, "h\n");
  });
  std::unique_ptr<TScratchFile> f;
  // Opened for reading as text (code 0); the open waits until the file appears.
  const int rc = TScratchFile::OpenMod(name, 0, false, false, false, &f);
  later.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(f);
  // The retry number depends on the scheduling (2 when the file appears between the attempts
  // at 10 and 110 ms); the lines do not.
  const std::regex want("\\*\\*\\* Retry count succeeded in function TextFileOpenRetry\n"
                        "\\*\\*\\* Count = ([123]) Action = Reset IORes = " + std::to_string(ENOENT) +
                        " File = " + std::regex_replace(name, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") + "\n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
  // The file holds one line, "h", which SkipLine consumes.
  EXPECT_TRUE(f->SkipLine());
}

TEST_F(ReaderTest, TextFileForWritingIsRetriedToo) {
  // The directory appears 50 ms later, so opening the file for writing first fails with ENOENT.
  const std::string sub = File("later");
  const std::string name = sub + "/sol.scr";
  ::testing::internal::CaptureStdout();
  std::thread later([&sub] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::filesystem::create_directory(sub);
  });
  std::unique_ptr<TScratchFile> f;
  const int rc = TScratchFile::OpenMod(name, 0, false, false, true, &f, true);
  later.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  // Writing retries report the action ReWrite, reading ones Reset.
  EXPECT_NE(out.find("*** Retry count succeeded in function TextFileOpenRetry\n*** Count = "), std::string::npos) << out;
  EXPECT_NE(out.find(" Action = ReWrite IORes = " + std::to_string(ENOENT) + " File = " + name + "\n"), std::string::npos)
      << out;
  f->WriteCodeHeader();
  EXPECT_EQ(f->CloseMod(), 0);
  // The writer's output reached the file created after the retry.
  EXPECT_EQ(ReadFile(name), "$NL CODE\n");
}

TEST_F(ReaderTest, TextFileThatNeverAppearsFailsAfterFourAttempts) {
  ::testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  // One instruction with code 0, so the text instruction file must be opened.
  Control(0, 0, 1, 0, 0);
  qlink::Run().ctrl.NameInstrFile = File("never.scr");
  const int rc = read_model_instance();
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  // A retry loop that never succeeds prints no notice; the failure goes to the log and the
  // listing.
  EXPECT_EQ(out, "");
  EXPECT_GE(waited, std::chrono::milliseconds(1100));  // 10 + 100 + 1000 ms between the attempts
  ExpectReported("*** could not open instruction file " + File("never.scr"));
  ExpectReported("*** RC=" + std::to_string(ENOENT) + " " + platform::ErrorText(ENOENT));
}

}  // namespace
}  // namespace qlink
