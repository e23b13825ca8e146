// libFuzzer target of the instance reader's text and binary variants. Input byte 0 selects the
// variant (bits 0-2, 5 and above read as text), marginals (bit 3), row extra (bit 4), scales
// (bit 5), match (bit 6) and whether the rest is the instruction file (bit 7) or the matrix
// file; byte 1 gives the control file's row count (bits 0-2), column count (bits 3-5) and
// its scaling and priority options (bits 6, 7); byte 2 its instruction count (bits 0-3) and
// pool count (bits 4-7). Byte 3 draws the file kinds and hostile counts: bits 0-1 the kind of
// the file that is not the input (a regular file, missing, a directory, a device), bit 2 the
// input file as a device instead, bits 3-6 replace the row, column, instruction and pool
// counts by counts near 2^31, bit 7 the entry count. The reader must end with a return code,
// never crash, read out of bounds, hang or allocate beyond what the input holds.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <string>

#include "io/gdutils.h"
#include "link/lvostate.h"

namespace {

void WriteAll(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// A matrix file without records, for inputs that are instruction files: the instructions are
// read in full before the matrix file fails.
void WriteEmptyMatrix(const std::string& path, int variant) {
  static const std::uint8_t kZeros[800] = {};
  if (variant == 0) {
    std::uint8_t text[64];
    std::fill(std::begin(text), std::end(text), static_cast<std::uint8_t>('\n'));
    WriteAll(path, text, sizeof text);
  } else {
    WriteAll(path, kZeros, sizeof kZeros);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qlink;
  if (size < 4) return 0;
  static const std::string dir = [] {
    const std::string d = "/tmp/gdutils_fuzz_" + std::to_string(getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  const std::uint8_t sel = data[0];
  int variant = sel & 7;
  if (variant > 4) variant = 0;
  const int code = variant + ((sel >> 3) & 1) * 10 + ((sel >> 4) & 1) * 100 + ((sel >> 5) & 1) * 2000 +
                   ((sel >> 6) & 1) * 100000;
  const bool instr = (sel >> 7) & 1;
  ControlFile& c = Run().ctrl;
  c = ControlFile{};
  c.LogOption = 0;
  Run().log.LogOpen(0, 0, "");
  const std::uint8_t kinds = data[3];
  constexpr int kHuge = 2000000000;
  c.NumRows = (kinds >> 3) & 1 ? kHuge - (data[1] & 7) : data[1] & 7;
  c.NumCols = (kinds >> 4) & 1 ? kHuge - ((data[1] >> 3) & 7) : (data[1] >> 3) & 7;
  c.NumNonzeros = (kinds >> 7) & 1 ? kHuge : c.NumRows;
  c.ObjRow = 1;
  c.ObjVar = 2;
  // Without instruction code the instruction file is not read.
  c.NumInstr = !instr ? 0 : (kinds >> 5) & 1 ? kHuge : 1 + (data[2] & 15);
  c.NumConst = (kinds >> 6) & 1 ? kHuge - (data[2] >> 4) : data[2] >> 4;
  c.AlgFileType = code;
  c.ScaleOpt = (data[1] >> 6) & 1;
  c.PriorityOpt = (data[1] >> 7) & 1;
  c.NameInstrFile = dir + "/instr";
  c.NameMatrixFile = dir + "/matrix";
  std::string& input = instr ? c.NameInstrFile : c.NameMatrixFile;
  std::string& other = instr ? c.NameMatrixFile : c.NameInstrFile;
  WriteAll(input, data + 4, size - 4);
  if (instr) WriteEmptyMatrix(other, variant);
  else WriteAll(other, data + 4, 0);
  switch (kinds & 3) {
    case 1: other = dir + "/missing"; break;
    case 2: other = dir; break;
    case 3: other = "/dev/zero"; break;
    default: break;
  }
  if ((kinds >> 2) & 1) input = "/dev/zero";
  read_model_instance();
  return 0;
}
