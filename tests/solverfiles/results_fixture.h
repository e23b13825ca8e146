// Fixture of the result reader tests: a small model instance in memory (three columns, the
// third the objective variable; rows e1: x1 + x2 >= 1 and e2: 2 x3 - x1 - 2 x2 = 0), the setup
// maps of the problem file that names them x1, x2, x3 and e1, e2, the log and the status file
// written into a scratch directory, and the three result files written by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/gdutils.h"
#include "link/lvostate.h"
#include "link/setupstate.h"
#include "runtime/dctmdcdef.h"
#include "runtime/lvocommon.h"
#include "runtime/lvxdcdef.h"
#include "solverfiles/qorresults.h"
#include "tests/solverfiles/lines.h"
#include "tests/testutil/testutil.h"

namespace qlink::test {

// The dictionary of the fixture's model: x(i) over the labels i1 and 'a b' (columns 1, 2), the
// scalar z (column 3), the equations bal(i) (row 1, bal('i1')) and the scalar defobj (row 2).
inline constexpr const char* kDictionary =
    "LUVO-DICTIONARY 1\n"
    "LABELS 2\n"
    "i1\n"
    "'a b'\n"
    "SYMBOLS 4\n"
    "x variable 1 Flows\n"
    "z variable 0 Objective\n"
    "bal equation 1 Balance\n"
    "defobj equation 0 Objective definition\n"
    "COLUMNS 3\n"
    "1 1\n"
    "1 2\n"
    "2\n"
    "ROWS 2\n"
    "3 1\n"
    "4\n"
    "END\n";

// The 16 header lines of a results file.
inline std::string Header16() {
  std::string s;
  for (int k = 1; k <= 16; ++k) s += "header line " + std::to_string(k) + "\n";
  return s;
}

// A solution block for x1, x2, x3 and e1, e2 with objective `obj`, written by hand.
inline std::string Block(const std::string& obj, const std::string& x1, const std::string& x2,
                         const std::string& x3, bool duals = true) {
  std::string s = "*** Normal completion ***\n\n Solutions found: 1\n";
  s += " >>> Objective value of solution 1 : " + obj + "\n\n Variable      Value\n";
  s += "x1            " + x1 + "\nx2            " + x2 + "\nx3            " + x3 + "\n\n";
  if (duals) {
    s += " >>> Corresponding dual solution\n Variable      Dual\n";
    s += "x1            0\nx2            0.5\nx3            0\n Equation      Dual\n";
    s += "e1            1.5\ne2            -1\n\n\n";
  } else {
    s += " >>> No dual solution available\n Variable      Dual\n";
    s += "x1            NA\nx2            NA\nx3            NA\n Equation      Dual\n";
    s += "e1            NA\ne2            NA\n\n\n";
  }
  return s;
}

class ResultsFixture : public ::testing::Test {
 protected:
  ScratchDir dir{"results"};
  ResultSettings s;
  bool closed_ = false;

  void SetUp() override {
    RunState& run = qlink::Run();
    run.log.LogOpen(2, 0, dir.File("log.txt"));
    run.status.StatusSetFilename(dir.File("status.txt"));
    std::string message;
    ASSERT_TRUE(run.status.StatusFileOpen(0, &message)) << message;
    run.ctrl = ControlFile{};
    run.ctrl.ModelType = 4;  // NLP
    run.ctrl.ObjVar = 3;
    run.ctrl.ObjRow = 2;
    run.ctrl.NameDictFile = dir.File("dict.txt");
    ResetRunResults();
    run.IterCount = 0;
    ModelInstance& mi = Instance();
    mi = ModelInstance{};
    SizeInstance(mi, 2, 3);
    mi.row_type[1] = 1;  // =G=
    mi.row_rhs[1] = 1;
    mi.row_type[2] = 0;  // =E=
    for (int j = 1; j <= 3; ++j) mi.col_upper[static_cast<std::size_t>(j)] = kPlusInf;
    AddJacobianEntry(mi, 1, 1, 1, false);
    AddJacobianEntry(mi, 1, 2, -1, false);
    AddJacobianEntry(mi, 2, 1, 1, false);
    AddJacobianEntry(mi, 2, 2, -2, false);
    AddJacobianEntry(mi, 3, 2, 2, false);
    FinishJacobian(mi);
    SetupState& setup = qlink::Setup();
    setup = SetupState{};
    setup.NumQVars = 3;
    setup.QVarToCol = {0, 1, 2, 3};
    setup.NumQEqus = 2;
    setup.QEquToRow = {0, 1, 2};
    setup.RowNotPassed = {0, 0, 0};
    s.time_file = dir.File("tim.scr");
    s.results_file = dir.File("res.scr");
    s.summary_file = dir.File("sum.scr");
    s.optca = 0;
    s.optcr = 1e-4;
    DctBinding().SetLoadDirectory(SysDir());
    LvxBinding().SetLoadDirectory(SysDir());
  }
  void TearDown() override { Close(); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    qlink::Run().status.StatusClose();
    qlink::Run().log.LogClose();
  }
  std::vector<std::string> LogLines() {
    Close();
    return Lines(ReadFile(dir.File("log.txt")));
  }
  // The status file's copy lines, without their record mark.
  std::vector<std::string> CopyLines() {
    Close();
    std::vector<std::string> out;
    for (const auto& l : Lines(ReadFile(dir.File("status.txt"))))
      if (l.size() >= 2 && l[1] == 'C') out.push_back(l.substr(2));
    return out;
  }
  std::vector<std::string> StatusLines() {
    Close();
    return Lines(ReadFile(dir.File("status.txt")));
  }

  void Time(const std::string& line) { WriteFile(s.time_file, line + "\n"); }
  void Summary(const std::string& text = " QORAL summary\n  Total time elapsed : 0.1 s\n  Nodes : 1\n"
                                         "==========\n All done with problem\n") {
    WriteFile(s.summary_file, text);
  }
  void Results(const std::string& body) { WriteFile(s.results_file, Header16() + body); }
};

}  // namespace qlink::test
