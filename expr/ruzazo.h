// The quadratic structure report of QCP, MIQCP and RMIQCP models: every nonlinear row's
// instruction code is analysed symbolically into a constant, a linear part and a quadratic
// part; rows that are not quadratic are named, and the structure is written as a text file in
// the modeling system's language and an LVX file of the coefficients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/gdutils.h"

namespace qlink {

// One stored entry of a row's symmetric Q: the form is c + sum l_j x_j + 1/2 sum Q_ij x_i x_j
// over all ordered pairs, so a pair i < j is stored once with Q_ij and a diagonal term a x_i^2
// as Q_ii = 2a.
struct QuadEntry {
  std::int32_t i, j;  // i <= j
  double q;
};

// A quadratic row: its terms merged, without zero coefficients, in ascending column order
// (quadratic entries by i, then j).
struct QuadRow {
  double constant = 0;
  std::vector<std::pair<std::int32_t, double>> linear;
  std::vector<QuadEntry> quad;
};

// Analyses the instruction code of rows on a stack of quadratic forms. One analyser serves a
// whole model: its stack and work arrays are reused from row to row.
class QuadAnalyser {
 public:
  explicit QuadAnalyser(const ModelInstance& mi);
  ~QuadAnalyser();
  QuadAnalyser(const QuadAnalyser&) = delete;
  QuadAnalyser& operator=(const QuadAnalyser&) = delete;

  // Analyses row i (which has instruction code). True with *out filled when the row is a
  // quadratic function; false with the analysis message otherwise.
  bool Analyse(std::int32_t row, QuadRow* out, std::string* message);

 private:
  struct Impl;
  Impl* impl_;
};

// The name of the LVX file of the report whose base path is `base_path` (the base path with
// the extension ".lvx" in place of its own).
std::string RuzazoLvxName(const std::string& base_path);

// Writes the report of the instance of this run. `base_path` is the scratch path of the
// report's stem; with `scratch_names` set the text file is the scratch directory + "luvoqlvo" +
// "." + scratch extension. Returns the number of rows that are not quadratic, and a nonzero
// value when the text file cannot be written.
int Ruzazo(const std::string& base_path, bool scratch_names);

}  // namespace qlink
