// Small models described in a few lines and installed as the run's instance and control record,
// for the problem-file tests.
#pragma once

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "expr/instructions.h"
#include "io/gdutils.h"
#include "link/lvostate.h"
#include "runtime/lvocommon.h"

namespace qlink::test {

// A column of the test model. The defaults give a continuous column on [0, +inf) at level 0 with
// priority 1.
struct TCol {
  TCol() = default;
  TCol(int type_, double lo_ = 0, double up_ = kPlusInf, double level_ = 0, double prio_ = 1)
      : type(type_), lo(lo_), up(up_), level(level_), prio(prio_) {}
  int type = 0;  // 0 continuous ... 6 semi-integer
  double lo = 0, up = kPlusInf, level = 0, prio = 1;
};

// A row of the test model. A row whose code is empty gets no Header or Store in Install, and its
// code range is never set.
struct TRow {
  TRow(int type_, double rhs_, std::vector<Instruction> code_ = {}) : type(type_), rhs(rhs_), code(std::move(code_)) {}
  int type = 0;  // 0 =E= ... 6 =B=
  double rhs = 0;
  // Instructions between the row's Header and Store (pool operands index TModel::pool from 1).
  std::vector<Instruction> code;
};

// One Jacobian coefficient by row and column number. Install counts the ones flagged nonlinear
// into NumNLNonzeros.
struct TEntry {
  TEntry(int row_, int col_, double value_, bool nonlinear_ = false)
      : row(row_), col(col_), value(value_), nonlinear(nonlinear_) {}
  int row, col;
  double value;
  bool nonlinear = false;
};

// The whole test model. rows and cols become rows 1 to m and columns 1 to n of the instance, and
// pool is assigned to the instance's pool as it stands.
struct TModel {
  int model_type = 1;  // LP
  int obj_var = 0, obj_row = 0, obj_sense = 0;
  std::vector<TRow> rows;
  std::vector<TCol> cols;
  std::vector<TEntry> entries;
  std::vector<double> pool;
};

// Installs `model` into Instance() and the counts of Run().ctrl.
inline void Install(const TModel& model) {
  ModelInstance& mi = Instance();
  // Starts from an empty instance before SizeInstance sizes it for m rows and n columns, so
  // nothing of an earlier model stays behind.
  mi = ModelInstance{};
  const int m = static_cast<int>(model.rows.size()), n = static_cast<int>(model.cols.size());
  SizeInstance(mi, m, n);
  ControlFile& c = Run().ctrl;
  c.ModelType = model.model_type;
  c.NumRows = m;
  c.NumCols = n;
  c.ObjVar = model.obj_var;
  c.ObjRow = model.obj_row;
  c.ObjSense = model.obj_sense;
  // Clears the type counts before the loops add one per row, per column and per fixed column.
  // Without this, counts from an earlier install would add up.
  c.EquTypeCount = {};
  c.VarTypeCount = {};
  c.FixedTypeCount = {};
  for (int i = 1; i <= m; ++i) {
    const TRow& r = model.rows[static_cast<std::size_t>(i - 1)];
    mi.row_type[static_cast<std::size_t>(i)] = r.type;
    mi.row_rhs[static_cast<std::size_t>(i)] = r.rhs;
    ++c.EquTypeCount[static_cast<std::size_t>(r.type)];
    if (r.code.empty()) continue;
    // The Header is pushed before the start is taken, so row_code_start is the index of the row's
    // first instruction. For a first row of two instructions the code is Header, two instructions,
    // Store, giving start 1 and end 4, one past the Store.
    mi.code.push_back({kOpHeader, 0});
    mi.row_code_start[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(mi.code.size());
    for (const Instruction& in : r.code) {
      mi.code.push_back(in);
      // Only call opcodes with an operand below 128 add a use of that function. Other instructions
      // count nothing.
      if ((in.opcode == kOpCallArg1 || in.opcode == kOpCallArg2 || in.opcode == kOpCallArgN) && in.operand < 128)
        ++mi.function_use_count[static_cast<std::size_t>(in.operand)];
    }
    mi.code.push_back({kOpStore, i});
    mi.row_code_end[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(mi.code.size());
  }
  mi.pool = model.pool;
  for (int j = 1; j <= n; ++j) {
    const TCol& col = model.cols[static_cast<std::size_t>(j - 1)];
    const auto uj = static_cast<std::size_t>(j);
    mi.col_type[uj] = col.type;
    mi.col_lower[uj] = col.lo;
    mi.col_upper[uj] = col.up;
    mi.col_level[uj] = col.level;
    mi.col_priority[uj] = col.prio;
    ++c.VarTypeCount[static_cast<std::size_t>(col.type)];
    // A column with equal bounds counts as fixed, in both num_fixed and its type's FixedTypeCount.
    if (col.lo == col.up) {
      ++mi.num_fixed;
      ++c.FixedTypeCount[static_cast<std::size_t>(col.type)];
    }
  }
  // Sorts a copy by column, then row, so entries reach AddJacobianEntry column by column whatever
  // order the model lists them in. stable_sort keeps entries for the same position in their given
  // order.
  std::vector<TEntry> entries = model.entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TEntry& a, const TEntry& b) { return std::tie(a.col, a.row) < std::tie(b.col, b.row); });
  // Every entry counts as a nonzero, the nonlinear ones included.
  c.NumNonzeros = static_cast<int>(entries.size());
  c.NumNLNonzeros = 0;
  for (const TEntry& e : entries) {
    AddJacobianEntry(mi, e.col, e.row, e.value, e.nonlinear);
    c.NumNLNonzeros += e.nonlinear ? 1 : 0;
  }
  // Called once after the last entry, as the fixture's SetUp also does.
  FinishJacobian(mi);
}

}  // namespace qlink::test
