// gcqoral_bench [DIR]: builds the synthetic instance of the instance benchmark in memory
// (1,000,000 columns, 500,000 rows, 5,000,000 Jacobian entries of which a tenth nonlinear,
// instruction code for 100,000 rows), writes its problem file into DIR and, in the same run,
// formats the same numbers alone with the compact number format. Prints both times and their
// ratio, and the peak resident growth of the writing per Jacobian entry. A run at a tenth of the
// size shows how the time grows. Each size runs in a fresh process so that the peaks are its own.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/gdutils.h"
#include "link/lvostate.h"
#include "link/setupstate.h"
#include "runtime/lvocommon.h"
#include "solverfiles/gcqoral.h"

namespace {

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

// The instance of the instance benchmark: per column `per_col` entries in pseudo-random rows,
// the first with coefficient 1, then 0.5, 0.75, ...; every tenth entry nonlinear; rows 1..nl_rows
// carry the code exp(2 * x_r).
void Build(int n, int m, int per_col, int nl_rows) {
  qlink::ModelInstance& mi = qlink::Instance();
  mi = qlink::ModelInstance{};
  qlink::SizeInstance(mi, m, n);
  qlink::ControlFile& c = qlink::Run().ctrl;
  c.ModelType = 4;
  c.NumRows = m;
  c.NumCols = n;
  c.EquTypeCount = {m, 0, 0, 0, 0, 0, 0};
  c.VarTypeCount = {n, 0, 0, 0, 0, 0, 0};
  c.NumNonzeros = n * per_col;
  for (int i = 1; i <= m; ++i) mi.row_rhs[static_cast<std::size_t>(i)] = i % 7 == 0 ? 2.5 : 0;
  unsigned x = 12345;
  for (int j = 1; j <= n; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    mi.col_lower[uj] = 0;
    mi.col_upper[uj] = j % 3 == 0 ? 10 : qlink::kPlusInf;
    mi.col_level[uj] = 0.5 * (j % 5);
    for (int k = 0; k < per_col; ++k) {
      x = x * 1103515245u + 12345u;
      const int row = static_cast<int>((x >> 8) % static_cast<unsigned>(m)) + 1;
      qlink::AddJacobianEntry(mi, j, row, k == 0 ? 1.0 : 0.25 * (k + 1), (j + k) % 10 == 0);
    }
  }
  for (int r = 1; r <= nl_rows; ++r) {
    mi.code.push_back({qlink::kOpHeader, 0});
    mi.row_code_start[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(mi.code.size());
    mi.code.push_back({qlink::kOpPushV, r});
    mi.code.push_back({qlink::kOpMulI, 1});
    mi.code.push_back({qlink::kOpCallArg1, 10});
    mi.code.push_back({qlink::kOpStore, r});
    mi.row_code_end[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(mi.code.size());
  }
  mi.pool = {2.0, 3.0};
  mi.function_use_count[10] = nl_rows;
  qlink::FinishJacobian(mi);
}

// The numbers that the problem file holds: coefficients, right-hand sides, bounds and levels.
std::vector<double> Numbers() {
  const qlink::ModelInstance& mi = qlink::Instance();
  std::vector<double> v;
  for (std::int32_t i = 1; i <= mi.m; ++i) {
    mi.ForEachInRow(i, [&](const qlink::JacRef& e) {
      if (!e.nonlinear) v.push_back(e.value);
    });
    v.push_back(mi.row_rhs[static_cast<std::size_t>(i)]);
  }
  for (std::int32_t j = 1; j <= mi.n; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    v.push_back(mi.col_upper[uj]);
    v.push_back(mi.col_level[uj]);
  }
  return v;
}

// Formats the numbers alone; returns the characters produced, so that nothing is optimised away.
std::size_t FormatAlone(const std::vector<double>& numbers) {
  char buf[qlink::kNumberBufferSize];
  std::size_t total = 0;
  for (double x : numbers) total += static_cast<std::size_t>(qlink::FormatNumberTo(buf, x, 'e') - buf);
  return total;
}

// Processor time of this process in seconds: the machine may be shared while the benchmark runs.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

int RunOnce(const std::string& dir, int scale) {
  const int n = 1000000 / scale, m = 500000 / scale, per_col = 5, nl_rows = 100000 / scale;
  Build(n, m, per_col, nl_rows);
  const long entries = static_cast<long>(n) * per_col;

  const std::string path = dir + "gcqoral_bench.qor";
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "gcqoral_bench: cannot write %s\n", path.c_str());
    return 1;
  }
  const long before = PeakRssKb();
  const double w0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  const int rc = qlink::write_problem_file(f, nullptr);
  const auto wall1 = std::chrono::steady_clock::now();
  const double w1 = CpuSeconds();
  const long growth = PeakRssKb() - before;
  std::remove(path.c_str());

  // The same numbers formatted alone.
  const std::vector<double> numbers = Numbers();
  const double f0 = CpuSeconds();
  const std::size_t chars = FormatAlone(numbers);
  const double f1 = CpuSeconds();

  const double t_fmt = f1 - f0;
  const double t_write = w1 - w0;
  std::printf("%ld entries: write %.3f s processor time (%.3f s elapsed); %zu numbers formatted alone %.3f s (%zu "
              "characters), ratio %.2f; peak resident growth %ld kB = %.2f bytes per entry; %d problems\n",
              entries, t_write, std::chrono::duration<double>(wall1 - wall0).count(), numbers.size(), t_fmt, chars,
              t_write / t_fmt, growth, growth * 1024.0 / static_cast<double>(entries), rc);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "run") return RunOnce(argv[2], std::atoi(argv[3]));
  const std::string dir = argc > 1 ? std::string(argv[1]) + "/" : "/tmp/";
  for (int scale : {10, 1}) {
    const std::string cmd = std::string(argv[0]) + " run " + dir + " " + std::to_string(scale);
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  return 0;
}
