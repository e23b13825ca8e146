// The model instance and its reader: the instruction file and the matrix file.
#include "io/gdutils.h"

#include <algorithm>
#include <cstdlib>

#include "link/lvostate.h"
#include "runtime/lvocommon.h"
#include "runtime/platform.h"

namespace qlink {

namespace {

// A file of the instance that holds bad or incomplete data.
constexpr int kBadData = 3;

// The fewest bytes a text or binary file spends on an instruction and on a Jacobian entry:
// room made ahead for the counts of the control file never exceeds what the file can hold.
// Arrays beyond that grow as records arrive, so that memory follows the data present.
constexpr std::uint64_t kMinInstrBytes = 3, kMinEntryBytes = 2, kMinRowBytes = 1, kMinColumnBytes = 5;
// Rows and columns are added in steps of at least this many.
constexpr std::size_t kMinGrowth = 4096;

void ReportOpenFailure(const char* what, const std::string& name, int rc) {
  LogAndCopy(std::string("*** could not open ") + what + " " + name);
  LogAndCopy("*** RC=" + std::to_string(rc) + " " + platform::ErrorText(rc));
}

int ReportBadData(const char* what, const std::string& name, const std::string& reason) {
  LogAndCopy(std::string("*** error in ") + what + " " + name + ": " + reason);
  return kBadData;
}

// How many items of at least `min_bytes` each a text or binary scratch file can hold; an LVX
// file is compressed, so nothing is promised for it.
std::uint64_t RoomFor(const std::string& name, bool lvx, std::uint64_t min_bytes) {
  std::uint64_t size = 0;
  if (lvx || platform::GetFileKind(name, &size) != platform::FileKind::kRegular) return 0;
  return size / min_bytes;
}

// A scratch file that exists but is not a regular file (a device, a pipe) could be read
// forever; it is refused before it is opened. A missing file or a directory is left to the
// open, which reports the system's error.
bool RefuseOtherKind(const char* what, const std::string& name) {
  if (platform::GetFileKind(name) != platform::FileKind::kOther) return false;
  ReportBadData(what, name, "not a regular file");
  return true;
}

// Closes a scratch file whose reading stopped on bad data, so that a message the LVX object
// holds is shown on that path too; a file read whole is closed with CloseMod before.
class CloseOnExit {
 public:
  explicit CloseOnExit(TScratchFile* f) : f_(f) {}
  ~CloseOnExit() { f_->CloseAbandoned(); }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  TScratchFile* f_;
};

// Row and column arrays of `rows` + 1 and `cols` + 1 entries, new entries with the reader's
// initial values.
void ResizeRows(ModelInstance& mi, std::size_t rows, bool scaled) {
  const std::size_t k = rows + 1;
  mi.row_type.resize(k);
  mi.row_rhs.resize(k);
  mi.row_marginal.resize(k);
  mi.row_basis.resize(k);
  mi.row_match.resize(k);
  if (scaled) mi.row_scale.resize(k, 1.0);
  mi.row_code_start.resize(k);
  mi.row_code_end.resize(k);
}

void ResizeCols(ModelInstance& mi, std::size_t cols, bool scaled) {
  const std::size_t k = cols + 1;
  mi.col_type.resize(k);
  mi.col_lower.resize(k);
  mi.col_level.resize(k);
  mi.col_upper.resize(k);
  mi.col_marginal.resize(k);
  mi.col_basis.resize(k);
  mi.col_bound_class.resize(k);
  mi.col_sos.resize(k);
  mi.col_priority.resize(k, 1.0);
  if (scaled) mi.col_scale.resize(k, 1.0);
}

// The next size of arrays that hold `have` of `want` records: doubled, at most `want`.
std::size_t Grown(std::size_t have, std::size_t want) {
  return std::min(want, std::max(2 * have, kMinGrowth));
}

int ReadInstructions(const ControlFile& c, ModelInstance& mi) {
  const char* what = "instruction file";
  if (RefuseOtherKind(what, c.NameInstrFile)) return kBadData;
  std::unique_ptr<TScratchFile> f;
  const int rc = TScratchFile::OpenMod(c.NameInstrFile, c.AlgFileType, c.ScaleOpt != 0, c.PriorityOpt != 0,
                                       false, &f);
  if (rc != 0) {
    ReportOpenFailure(what, c.NameInstrFile, rc);
    return 1;
  }
  const CloseOnExit close(f.get());
  const bool lvx = f->format().variant == 5;
  const auto count_instr = static_cast<std::uint64_t>(c.NumInstr);
  mi.code.reserve(static_cast<std::size_t>(std::min(count_instr, RoomFor(c.NameInstrFile, lvx, kMinInstrBytes))));
  f->SkipLine();
  for (std::int32_t k = 1; k <= c.NumInstr; ++k) {
    Instruction in;
    if (!f->ReadInstr(&in.opcode, &in.operand))
      return ReportBadData(what, c.NameInstrFile, "instruction " + std::to_string(k) + ": " + f->error());
    if (in.opcode == kOpStore && (in.operand < 1 || in.operand > mi.m))
      return ReportBadData(what, c.NameInstrFile,
                           "instruction " + std::to_string(k) + " stores row " + std::to_string(in.operand) +
                               ", which does not exist (rows 1.." + std::to_string(mi.m) + ")");
    mi.code.push_back(in);
  }
  std::int32_t reloc = 0, count = 0;
  f->SkipLine();
  if (!lvx) f->ReadInt(&reloc);
  if (!f->ReadPoolCount(&count))
    return ReportBadData(what, c.NameInstrFile, "constant pool: " + f->error());
  if (count < 0)
    return ReportBadData(what, c.NameInstrFile, "negative pool count " + std::to_string(count));
  if (count > c.NumConst)
    return ReportBadData(what, c.NameInstrFile,
                         "the constant pool holds " + std::to_string(count) + " entries, more than the " +
                             std::to_string(c.NumConst) + " of the control file");
  // Pool entries the file does not hold are 0. Each instruction refers to at most one entry, so
  // a control file that announces more than the file's entries and the instructions together
  // does not describe this file.
  if (static_cast<std::uint64_t>(c.NumConst) > static_cast<std::uint64_t>(count) + mi.code.size())
    return ReportBadData(what, c.NameInstrFile,
                         "the control file announces " + std::to_string(c.NumConst) + " pool entries, the file holds " +
                             std::to_string(count) + " for " + std::to_string(mi.code.size()) + " instructions");
  mi.pool.reserve(static_cast<std::size_t>(c.NumConst));
  for (std::int32_t k = 1; k <= count; ++k) {
    double v = 0;
    if (!f->ReadReal(&v))
      return ReportBadData(what, c.NameInstrFile, "pool entry " + std::to_string(k) + ": " + f->error());
    mi.pool.push_back(v);
  }
  mi.pool.resize(static_cast<std::size_t>(c.NumConst), 0.0);
  if (!f->ReadDone() || !f->AtEnd())
    return ReportBadData(what, c.NameInstrFile, f->error().empty() ? "data beyond the constant pool" : f->error());
  f->CloseMod();
  for (const Instruction& in : mi.code) {
    if (in.opcode != kOpCallArg1 && in.opcode != kOpCallArg2 && in.opcode != kOpCallArgN) continue;
    // Only intrinsic functions are counted. An external function's number (library * 65536 +
    // function) is not folded onto the intrinsic function of its low byte: a call of the third
    // function of the second library is no call of round.
    if (in.operand >= 0 && in.operand < 128) ++mi.function_use_count[static_cast<std::size_t>(in.operand)];
  }
  return 0;
}

// The rows' code ranges: each Store ends its row's code, which starts at the latest Header
// (position 1 before the first).
void SetCodeRanges(ModelInstance& mi) {
  std::int32_t header = 1;
  for (std::size_t k = 0; k < mi.code.size(); ++k) {
    const Instruction& in = mi.code[k];
    const auto pos = static_cast<std::int32_t>(k + 1);
    if (in.opcode == kOpHeader) header = pos;
    if (in.opcode == kOpStore) {
      mi.row_code_start[static_cast<std::size_t>(in.operand)] = header;
      mi.row_code_end[static_cast<std::size_t>(in.operand)] = pos;
    }
  }
}

}  // namespace

namespace {

// A fatal fault of a program that builds an instance: one line, then the process ends.
[[noreturn]] void BuildFault(const std::string& what) {
  StdoutLine("*** Jacobian built out of order: " + what);
  std::exit(1);
}

}  // namespace

namespace {

// Room for n elements; a large array is backed with large pages where the system can, because
// the row index is built and read by random access.
template <typename T>
void ReserveLarge(std::vector<T>& v, std::size_t n) {
  constexpr std::size_t kLarge = std::size_t{4} << 20;
  if (n <= v.capacity()) return;
  v.reserve(n);
  if (n * sizeof(T) >= kLarge) platform::AdviseLargeArray(v.data() + v.size(), (n - v.size()) * sizeof(T));
}

}  // namespace

void ReserveJacobian(ModelInstance& mi, std::size_t entries) {
  const std::size_t want = mi.jac_row_.size() + entries;
  ReserveLarge(mi.jac_row_, want);
  ReserveLarge(mi.jac_value_, want);
}

void AddJacobianEntry(ModelInstance& mi, std::int32_t j, std::int32_t i, double value, bool nonlinear) {
  if (j != mi.last_col_) {
    if (j < mi.last_col_ || j > mi.n) BuildFault("column " + std::to_string(j) + " after column " + std::to_string(mi.last_col_));
    // Columns last_col_ + 1 .. j start here; those before j stay empty. The column starts grow
    // with the columns that arrive.
    const std::size_t need = static_cast<std::size_t>(j) + 2;
    if (mi.col_start_.size() < need)
      mi.col_start_.resize(std::min(static_cast<std::size_t>(mi.n) + 2, std::max(need, 2 * mi.col_start_.size())));
    const auto at = static_cast<std::uint32_t>(mi.jac_row_.size());
    for (auto c = static_cast<std::size_t>(mi.last_col_) + 1; c <= static_cast<std::size_t>(j); ++c) mi.col_start_[c] = at;
    mi.last_col_ = j;
  }
  if (i < 1 || i > mi.m) BuildFault("row " + std::to_string(i) + " of " + std::to_string(mi.m));
  if (mi.jac_row_.size() >= ModelInstance::kRowMask) BuildFault("more than 2147483647 entries");
  mi.jac_row_.push_back(static_cast<std::uint32_t>(i) | (nonlinear ? ModelInstance::kNonlinearBit : 0u));
  mi.jac_value_.push_back(value);
}

void FinishJacobian(ModelInstance& mi) {
  const auto m = static_cast<std::size_t>(mi.m), n = static_cast<std::size_t>(mi.n);
  const std::vector<std::uint32_t>& rows = mi.jac_row_;
  const auto nnz = static_cast<std::uint32_t>(rows.size());
  mi.col_start_.resize(n + 2);
  // The columns after the last one that has entries end where the entries end.
  for (std::size_t c = static_cast<std::size_t>(mi.last_col_) + 1; c <= n + 1; ++c) mi.col_start_[c] = nnz;
  mi.last_col_ = mi.n;

  // For each block of positions, the column of its first position; after the last block the
  // last column, which bounds the search for positions of the last block.
  constexpr std::uint32_t kBlock = 1u << ModelInstance::kBlockShift;
  const std::size_t blocks = (static_cast<std::size_t>(nnz) + kBlock - 1) >> ModelInstance::kBlockShift;
  mi.col_block_.assign(blocks + 1, static_cast<std::uint32_t>(n));
  for (std::size_t c = 1; c <= n; ++c) {
    const std::uint32_t first = mi.col_start_[c], end = mi.col_start_[c + 1];
    for (std::uint32_t p = (first + kBlock - 1) & ~(kBlock - 1); p < end; p += kBlock)
      mi.col_block_[p >> ModelInstance::kBlockShift] = static_cast<std::uint32_t>(c);
  }

  // The row index, by counting. Rows are taken in buckets of 2^k consecutive rows, so that the
  // counting and the placing, which touch the rows at random, stay within a piece of memory
  // that the cache holds: the positions are first laid out bucket by bucket, in file order,
  // where the bucket's rows will lie; then each bucket is counted and placed by itself.
  // range[2r] and range[2r + 1] count row r's entries and nonlinear entries, then become the
  // ends of its two parts, and placing from the last position down leaves them at the row's
  // start and split with both parts ascending. A bucket too large for that (a few dense rows)
  // is counted and placed directly over the whole Jacobian.
  std::vector<std::uint32_t>& range = mi.row_range_;
  range.clear();
  ReserveLarge(range, 2 * m + 3);
  range.resize(2 * m + 3, 0);
  mi.row_pos_.clear();
  ReserveLarge(mi.row_pos_, nnz);
  mi.row_pos_.resize(nnz);
  std::uint32_t* const pos = mi.row_pos_.data();
  std::uint32_t* const ends = range.data();
  constexpr std::size_t kBucketEntries = std::size_t{1} << 15;
  const std::size_t per_row = std::max<std::size_t>(1, nnz / std::max<std::size_t>(m, 1));
  int k = 0;
  while ((std::size_t{2} << k) * per_row <= kBucketEntries / 2 && (std::size_t{2} << k) <= m) ++k;
  const std::size_t buckets = (m >> k) + 1;
  std::vector<std::uint32_t> first(buckets + 1, 0);
  for (const std::uint32_t w : rows) ++first[(w & ModelInstance::kRowMask) >> k];
  std::uint32_t acc = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::uint32_t count = first[b];
    first[b] = acc;
    acc += count;
  }
  first[buckets] = acc;
  auto large = [&first](std::size_t b) { return first[b + 1] - first[b] > kBucketEntries; };
  // The ends of a bucket's rows, from the counts, starting at `at`.
  auto make_ends = [&](std::size_t b) {
    std::uint32_t at = first[b];
    for (std::size_t r = std::max<std::size_t>(b << k, 1); r < std::min((b + 1) << k, m + 1); ++r) {
      const std::uint32_t count = ends[2 * r], nl = ends[2 * r + 1];
      ends[2 * r] = at + nl;
      at += count;
      ends[2 * r + 1] = at;
    }
  };
  auto place = [&](std::uint32_t p) {
    const std::uint32_t w = rows[p];
    pos[--ends[2 * (w & ModelInstance::kRowMask) + ((w & ModelInstance::kNonlinearBit) ? 0 : 1)]] = p;
  };
  {
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (std::uint32_t p = 0; p < nnz; ++p) {
      const std::size_t b = (rows[p] & ModelInstance::kRowMask) >> k;
      if (!large(b)) pos[next[b]++] = p;
    }
  }
  std::vector<std::uint32_t> held;
  bool any_large = false;
  for (std::size_t b = 0; b < buckets; ++b) {
    if (large(b)) {
      any_large = true;
      continue;
    }
    const std::uint32_t* const from = pos + first[b];
    const std::uint32_t* const to = pos + first[b + 1];
    for (const std::uint32_t* q = from; q != to; ++q) {
      const std::uint32_t w = rows[*q];
      const std::size_t r = w & ModelInstance::kRowMask;
      ++ends[2 * r];
      ends[2 * r + 1] += w >> 31;
    }
    make_ends(b);
    held.assign(from, to);
    for (std::size_t q = held.size(); q-- > 0;) place(held[q]);
  }
  if (any_large) {
    for (const std::uint32_t w : rows) {
      const std::size_t r = w & ModelInstance::kRowMask;
      if (!large(r >> k)) continue;
      ++ends[2 * r];
      ends[2 * r + 1] += w >> 31;
    }
    for (std::size_t b = 0; b < buckets; ++b)
      if (large(b)) make_ends(b);
    for (std::uint32_t p = nnz; p-- > 0;)
      if (large((rows[p] & ModelInstance::kRowMask) >> k)) place(p);
  }
  range[2 * m + 2] = nnz;
}

namespace {

int ReadMatrix(const ControlFile& c, ModelInstance& mi) {
  const char* what = "matrix file";
  if (RefuseOtherKind(what, c.NameMatrixFile)) return kBadData;
  const bool scaling = c.ScaleOpt != 0;
  std::unique_ptr<TScratchFile> f;
  const int rc = TScratchFile::OpenMod(c.NameMatrixFile, c.AlgFileType, scaling, c.PriorityOpt != 0, false, &f);
  if (rc != 0) {
    ReportOpenFailure(what, c.NameMatrixFile, rc);
    return 2;
  }
  const CloseOnExit close(f.get());
  const std::int32_t m = mi.m, n = mi.n;
  const auto rows_wanted = static_cast<std::size_t>(m), cols_wanted = static_cast<std::size_t>(n);
  // The control file's entry count, as far as the file can hold it, is reserved at once.
  if (c.NumNonzeros > 0)
    ReserveJacobian(mi, static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(c.NumNonzeros),
                                                          RoomFor(c.NameMatrixFile, f->format().variant == 5, kMinEntryBytes))));
  if (!f->ReadMatrixHeader()) return ReportBadData(what, c.NameMatrixFile, "header: " + f->error());
  // When the file can hold every row, column and entry that the control file announces, the
  // arrays get their size at once; otherwise they grow with the records that are there.
  std::size_t rows_held = 0, cols_held = 0;
  const std::uint64_t room = RoomFor(c.NameMatrixFile, f->format().variant == 5, 1);
  if (static_cast<std::uint64_t>(m) * kMinRowBytes + static_cast<std::uint64_t>(n) * kMinColumnBytes +
          static_cast<std::uint64_t>(std::max(c.NumNonzeros, 0)) * kMinEntryBytes <= room) {
    ResizeRows(mi, rows_held = rows_wanted, scaling);
    ResizeCols(mi, cols_held = cols_wanted, scaling);
  }
  for (std::int32_t i = 1; i <= m; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (k > rows_held) ResizeRows(mi, rows_held = Grown(rows_held, rows_wanted), scaling);
    ScratchRow r;
    if (!f->ReadRow(&r)) return ReportBadData(what, c.NameMatrixFile, "row " + std::to_string(i) + ": " + f->error());
    if (r.type < 0 || r.type > 6)
      return ReportBadData(what, c.NameMatrixFile, "row " + std::to_string(i) + " has type " + std::to_string(r.type));
    mi.row_type[k] = r.type;
    mi.row_rhs[k] = r.rhs;
    mi.row_marginal[k] = r.marginal;
    mi.row_basis[k] = r.basis;
    mi.row_match[k] = r.match;
    if (scaling) mi.row_scale[k] = r.scale;
  }
  if (m == 0) ResizeRows(mi, 0, scaling);
  const std::int32_t obj_row = c.ObjRow, obj_col = c.ObjVar;
  for (std::int32_t j = 1; j <= n; ++j) {
    const auto k = static_cast<std::size_t>(j);
    if (k > cols_held) ResizeCols(mi, cols_held = Grown(cols_held, cols_wanted), scaling);
    ScratchColumn col;
    // Formed only for a message, not once per column.
    auto where = [j] { return "column " + std::to_string(j); };
    if (!f->ReadColumn(&col)) return ReportBadData(what, c.NameMatrixFile, where() + ": " + f->error());
    if (col.type < 0 || col.type > 6)
      return ReportBadData(what, c.NameMatrixFile, where() + " has type " + std::to_string(col.type));
    if (col.count < 0 || col.count > m)
      return ReportBadData(what, c.NameMatrixFile,
                           where() + " announces " + std::to_string(col.count) + " entries (rows 1.." + std::to_string(m) + ")");
    mi.col_type[k] = col.type;
    mi.col_lower[k] = col.lower;
    mi.col_level[k] = col.level;
    mi.col_upper[k] = col.upper;
    mi.col_marginal[k] = col.marginal;
    mi.col_basis[k] = col.basis;
    mi.col_sos[k] = col.sos;
    mi.col_priority[k] = col.priority;
    if (scaling) mi.col_scale[k] = col.scale;
    for (std::int32_t e = 0; e < col.count; ++e) {
      std::int32_t i = 0;
      double v = 0;
      bool nl = false;
      if (!f->ReadJac(&i, &v, &nl))
        return ReportBadData(what, c.NameMatrixFile, where() + ", entry " + std::to_string(e + 1) + ": " + f->error());
      if (i < 1 || i > m)
        return ReportBadData(what, c.NameMatrixFile,
                             where() + " has an entry in row " + std::to_string(i) + " (rows 1.." + std::to_string(m) + ")");
      AddJacobianEntry(mi, j, i, v, nl);
      if (i == obj_row) {
        ++mi.obj_row_nonzeros;
        if (j == obj_col) mi.obj_var_coef = v;
      }
    }
    const double lo = col.lower, up = col.upper;
    std::uint8_t cls;
    if (lo == up) cls = 4, ++mi.num_fixed;
    else if (lo == kMinusInf) cls = up == kPlusInf ? 0 : 3;
    else cls = up == kPlusInf ? 2 : 1;
    mi.col_bound_class[k] = cls;
    if (col.type == 0) {
      int sign;
      if (lo == kMinusInf) sign = up != kPlusInf && up != kMinusInf ? 1 : 0;
      else if (lo == 0) sign = 2;
      else sign = up == 0 ? 1 : 0;
      mi.col_sos[k] = sign;
      ++mi.sign_class_count[static_cast<std::size_t>(sign)];
    }
  }
  if (n == 0) ResizeCols(mi, 0, scaling);
  if (!f->ReadDone() || !f->AtEnd())
    return ReportBadData(what, c.NameMatrixFile, f->error().empty() ? "data beyond the last column" : f->error());
  f->CloseMod();
  FinishJacobian(mi);
  return 0;
}

}  // namespace

ModelInstance& Instance() {
  static ModelInstance instance;
  return instance;
}

SolutionValues& SolutionResults() {
  static SolutionValues values;
  return values;
}

void ResetRunResults() {
  RunState& run = Run();
  SetStatus(13, 13);
  run.ResUsed = run.ObjVal = 0;
  run.IterCount = run.ObjEst = kNa;
  SolutionValues& sv = SolutionResults();
  sv.header3 = sv.header6 = 0;
  sv.trailer.fill(kNa);
}

void SizeInstance(ModelInstance& mi, std::int32_t m, std::int32_t n, bool scaled) {
  const SpecialValues specials = mi.specials;
  mi = ModelInstance{};
  mi.specials = specials;
  mi.m = m;
  mi.n = n;
  ResizeRows(mi, static_cast<std::size_t>(m), scaled);
  ResizeCols(mi, static_cast<std::size_t>(n), scaled);
  // An instance without entries iterates as empty even before FinishJacobian.
  mi.col_start_.assign(static_cast<std::size_t>(n) + 2, 0);
  mi.row_range_.assign(2 * static_cast<std::size_t>(m) + 3, 0);
}

int read_model_instance() {
  RunState& run = Run();
  const ControlFile& c = run.ctrl;
  ModelInstance& mi = Instance();
  mi = ModelInstance{};
  ResetRunResults();

  const ScratchFormat fmt = DecodeScratchFormat(c.AlgFileType, c.ScaleOpt != 0, c.PriorityOpt != 0);
  const char* bad = c.NumRows < 0 ? "rows" : c.NumCols < 0 ? "columns" : c.NumInstr < 0 ? "instructions"
                                                              : c.NumConst < 0 ? "pool entries" : nullptr;
  if (bad != nullptr) {
    LogAndCopy(std::string("*** negative number of ") + bad + " in the control file");
    return kBadData;
  }
  // The row and column arrays grow as the records arrive, so nothing is allocated for counts
  // that the files do not hold.
  mi.m = c.NumRows;
  mi.n = c.NumCols;
  int rc = c.NumInstr > 0 ? ReadInstructions(c, mi) : 0;
  if (rc == 0) rc = ReadMatrix(c, mi);
  if (rc != 0) {
    // An instance that was not read whole holds nothing: no rows, columns or entries.
    mi = ModelInstance{};
    return rc;
  }
  SetCodeRanges(mi);
  mi.scales_unsupported = c.ScaleOpt != 0 && fmt.scale_mode == 0;
  return 0;
}

}  // namespace qlink
