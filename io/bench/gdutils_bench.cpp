// gdutils_bench [DIR]: times read_model_instance on synthetic instances of 1.25, 2.5, 5 and 10
// million Jacobian entries (five per column, a tenth of them nonlinear, two columns per row,
// instruction code for a fiftieth of the rows) written in block-binary variant 2. Each read runs
// in a fresh process, which also times a plain read of the same two files into a fresh buffer
// with a sum over their bytes; the best CPU time of five runs counts. Prints a table and a
// last line "read ratio R bytes/entry B linearity L": R is the read time over the plain read
// time at 5 M entries, B the growth of peak resident memory per entry at 5 M, L the time per
// entry at 10 M over that at 1.25 M.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/gdutils.h"
#include "link/lvostate.h"
#include "outside/luvo/instwriter.h"

namespace {

constexpr int kRuns = 5;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long PeakRssKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
  std::fclose(f);
  return kb;
}

luvo::ModelSpec Synthetic(int n, int m, int per_col, int nl_rows) {
  luvo::ModelSpec s;
  s.rows.resize(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) s.rows[static_cast<std::size_t>(i)].rhs = i % 7 == 0 ? 2.5 : 0;
  s.cols.resize(static_cast<std::size_t>(n));
  unsigned x = 12345;
  for (int j = 0; j < n; ++j) {
    luvo::ColSpec& c = s.cols[static_cast<std::size_t>(j)];
    c.upper = j % 3 == 0 ? 10 : luvo::kPlusInf;
    c.level = 0.5 * (j % 5);
    for (int k = 0; k < per_col; ++k) {
      x = x * 1103515245u + 12345u;
      const int row = static_cast<int>((x >> 8) % static_cast<unsigned>(m)) + 1;
      c.entries.push_back({row, k == 0 ? 1.0 : 0.25 * (k + 1), (j + k) % 10 == 0});
    }
  }
  for (int r = 1; r <= nl_rows; ++r) {
    s.code.push_back({18, 0});
    s.code.push_back({1, r});
    s.code.push_back({12, 1});
    s.code.push_back({20, 10});
    s.code.push_back({3, r});
  }
  s.pool = {2.0, 3.0};
  return s;
}

// Writes the instance files of the given size; fills the control counts.
bool Write(const std::string& dir, int n, int m, int per_col, int nl_rows, luvo::ControlSpec* spec) {
  const luvo::ModelSpec model = Synthetic(n, m, per_col, nl_rows);
  *spec = luvo::DefaultControl(dir, dir);
  spec->alg_file_type = 2;
  luvo::DescribeModel(model, spec);
  std::string error;
  if (!luvo::WriteInstance(*spec, model, &error)) {
    std::fprintf(stderr, "gdutils_bench: %s\n", error.c_str());
    return false;
  }
  return true;
}

// The plain read: both files into a fresh buffer, every byte summed. Returns the sum.
unsigned long long ReadAndSum(const std::string& a, const std::string& b) {
  unsigned long long sum = 0;
  for (const std::string* name : {&a, &b}) {
    std::FILE* f = std::fopen(name->c_str(), "rb");
    if (f == nullptr) continue;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<unsigned char> buf(static_cast<std::size_t>(size));
    const std::size_t got = std::fread(buf.data(), 1, buf.size(), f);
    std::fclose(f);
    for (std::size_t k = 0; k < got; ++k) sum += buf[k];
  }
  return sum;
}

// In a fresh process: reads the instance, then the plain read; prints
// "result <read s> <plain s> <peak resident growth kB>".
int Read(const std::string& dir, int m, int n, int instr, int pool, int nonzeros) {
  luvo::ControlSpec spec = luvo::DefaultControl(dir, dir);
  qlink::ControlFile& c = qlink::Run().ctrl;
  c.NumRows = m;
  c.NumCols = n;
  c.NumInstr = instr;
  c.NumConst = pool;
  c.NumNonzeros = nonzeros;
  c.AlgFileType = 2;
  c.NameInstrFile = spec.instr_file;
  c.NameMatrixFile = spec.matrix_file;
  const long before = PeakRssKb();
  const double t0 = CpuSeconds();
  const int rc = qlink::read_model_instance();
  const double t1 = CpuSeconds();
  const long rss = PeakRssKb() - before;
  if (rc != 0) {
    std::fprintf(stderr, "gdutils_bench: read_model_instance returned %d\n", rc);
    return 1;
  }
  const double t2 = CpuSeconds();
  const unsigned long long sum = ReadAndSum(spec.instr_file, spec.matrix_file);
  const double t3 = CpuSeconds();
  std::printf("result %.6f %.6f %ld %llu\n", t1 - t0, t3 - t2, rss, sum % 2);
  return 0;
}

struct Row {
  int entries = 0;
  double read = 1e30, plain = 1e30;
  long rss_kb = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "read")
    return Read(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                std::atoi(argv[7]));
  const std::string dir = argc > 1 ? std::string(argv[1]) + "/" : "/tmp/";
  std::vector<Row> rows;
  std::printf("%10s %9s %9s %9s %9s %7s %9s %11s\n", "entries", "rows", "columns", "read s", "plain s", "ratio",
              "ns/entry", "bytes/entry");
  for (int entries : {1250000, 2500000, 5000000, 10000000}) {
    luvo::ControlSpec spec;
    if (!Write(dir, entries / 5, entries / 10, 5, entries / 50, &spec)) return 1;
    const std::string cmd = std::string(argv[0]) + " read " + dir + " " + std::to_string(spec.num_rows) + " " +
                            std::to_string(spec.num_cols) + " " + std::to_string(spec.num_instr) + " " +
                            std::to_string(spec.num_const) + " " + std::to_string(spec.num_nonzeros);
    Row row;
    row.entries = entries;
    for (int run = 0; run < kRuns; ++run) {
      std::FILE* p = popen(cmd.c_str(), "r");
      if (p == nullptr) return 1;
      double read = 0, plain = 0;
      long rss = 0;
      unsigned long long parity = 0;
      const int got = std::fscanf(p, "result %lf %lf %ld %llu", &read, &plain, &rss, &parity);
      if (pclose(p) != 0 || got != 4) return 1;
      row.read = std::min(row.read, read);
      row.plain = std::min(row.plain, plain);
      row.rss_kb = std::max(row.rss_kb, rss);
    }
    std::printf("%10d %9d %9d %9.3f %9.3f %7.2f %9.1f %11.1f\n", entries, spec.num_rows, spec.num_cols, row.read,
                row.plain, row.read / row.plain, row.read * 1e9 / entries, row.rss_kb * 1024.0 / entries);
    std::fflush(stdout);
    rows.push_back(row);
    std::remove(spec.instr_file.c_str());
    std::remove(spec.matrix_file.c_str());
  }
  const Row& at5 = rows[2];
  const double linearity = (rows[3].read / rows[3].entries) / (rows[0].read / rows[0].entries);
  std::printf("read ratio %.2f bytes/entry %.1f linearity %.2f\n", at5.read / at5.plain,
              at5.rss_kb * 1024.0 / at5.entries, linearity);
  return 0;
}
