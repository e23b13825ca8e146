// Times the quadratic structure report on a synthetic QCP: rows of k quadratic terms
// x_a * x_b summed, for several k, the analysis alone and the whole report with its files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "expr/instructions.h"
#include "expr/ruzazo.h"
#include "io/gdutils.h"
#include "link/lvostate.h"
#include "runtime/lvxdcdef.h"

namespace {

using qlink::Instruction;

// Replaces the shared model instance with rows of k products of two random columns plus pool
// constant 1. With k = 2 a row's code is Header, PushV, MulV, PushV, MulV, Add, AddI 1, Store i,
// so 3k + 2 instructions; the reserve of 3k + 3 per row covers that.
void BuildModel(int rows, int cols, int terms, unsigned seed) {
  qlink::ModelInstance& mi = qlink::Instance();
  mi = qlink::ModelInstance{};
  qlink::SizeInstance(mi, rows, cols);
  qlink::FinishJacobian(mi);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> col(1, cols);
  mi.pool.push_back(2.5);
  mi.code.reserve(static_cast<std::size_t>(rows) * (3 * terms + 3));
  for (int i = 1; i <= rows; ++i) {
    mi.code.push_back({qlink::kOpHeader, 0});
    // The start is the 1-based position of the Header just pushed and the end that of the Store,
    // an inclusive range in which the analyser passes over the Header.
    mi.row_code_start[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(mi.code.size());
    for (int t = 0; t < terms; ++t) {
      mi.code.push_back({qlink::kOpPushV, col(rng)});
      mi.code.push_back({qlink::kOpMulV, col(rng)});
      // Adding from the second product on keeps one running sum on the stack, so the Store finds
      // exactly one value.
      if (t > 0) mi.code.push_back({qlink::kOpAdd, 0});
    }
    mi.code.push_back({qlink::kOpAddI, 1});
    mi.code.push_back({qlink::kOpStore, i});
    mi.row_code_end[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(mi.code.size());
  }
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/";
  const int rows = 100000, cols = 50000;
  qlink::RunState& run = qlink::Run();
  run.ctrl.ModelType = 12;
  run.ctrl.NumRows = rows;
  run.ctrl.NumCols = cols;
  run.ctrl.NameScrDir = dir;
  run.log.LogOpen(0, 0, "");
  std::printf("%8s %8s %12s %14s %12s %14s\n", "rows", "terms", "analysis s", "ns per term", "report s", "ns per term");
  // The fixed seed 7 gives each k the same random sequence from run to run.
  for (int terms : {10, 20, 40}) {
    BuildModel(rows, cols, terms, 7);
    const qlink::ModelInstance& mi = qlink::Instance();
    qlink::QuadAnalyser analyser(mi);
    qlink::QuadRow r;
    std::string message;
    auto t0 = std::chrono::steady_clock::now();
    std::size_t kept = 0;
    for (int i = 1; i <= rows; ++i) {
      if (!analyser.Analyse(i, &r, &message)) {
        std::fprintf(stderr, "row %d: %s\n", i, message.c_str());
        return 1;
      }
      // Counts merged entries: two products of the same pair of columns give one entry.
      kept += r.quad.size();
    }
    const double analysis = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    // Times the full report on the same instance; the LVX file is named after this path with .lvx,
    // and the result is the number of rows not found quadratic.
    const int bad = qlink::Ruzazo(dir + "luvoq.scr", true);
    const double report = Seconds(t0);
    const double total_terms = static_cast<double>(rows) * terms;
    std::printf("%8d %8d %12.3f %14.1f %12.3f %14.1f   (%zu entries, %d rows not quadratic)\n", rows, terms,
                analysis, analysis * 1e9 / total_terms, report, report * 1e9 / total_terms, kept, bad);
  }
  return 0;
}
