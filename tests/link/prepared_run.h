// A prepared run of the built qorallink: control file, placeholder status file and instance
// files written by the modeling-system stand-in into a scratch directory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "outside/luvo/ctrlwriter.h"
#include "outside/luvo/dctwriter.h"
#include "outside/luvo/instwriter.h"
#include "outside/luvo/solreader.h"
#include "tests/testutil/testutil.h"

namespace qlink {

inline std::string Qorallink() { return test::SysDir() + "qorallink"; }

inline std::string AuditLine() {
  const auto r = test::RunProgram(Qorallink(), {"AUDIT"});
  return r.out.substr(0, r.out.size() - 1);
}

// A prepared run: control file, placeholder status file and the instance files of `model`
// (empty unless a test fills it) in a scratch directory.
struct PreparedRun {
  explicit PreparedRun(const std::string& name, int log_option = 2) : dir(name) {
    spec = luvo::DefaultControl(dir.path(), test::SysDir());
    spec.log_option = log_option;
  }
  void WriteFiles() {
    std::string error;
    luvo::DescribeModel(model, &spec);
    EXPECT_TRUE(luvo::WriteControlFile(dir.File("ctrl.scr"), spec, &error)) << error;
    // Some runs name a status file that cannot be written; the link reports those.
    luvo::WritePlaceholderStatusFile(spec.status_file, &error);
    EXPECT_TRUE(luvo::WriteInstance(spec, model, &error)) << error;
    // The dictionary names column j x(j) and row i e(i).
    luvo::DictionaryWriter dict;
    const int x = dict.AddVariable("x", 1), e = dict.AddEquation("e", 1);
    for (std::size_t j = 1; j <= model.cols.size(); ++j) dict.AddColumn(x, {std::to_string(j)});
    for (std::size_t i = 1; i <= model.rows.size(); ++i) dict.AddRow(e, {std::to_string(i)});
    EXPECT_TRUE(dict.Write(spec.dict_file, &error)) << error;
  }
  test::RunResult Start(std::vector<std::string> extra_args = {}) {
    WriteFiles();
    return Launch(std::move(extra_args));
  }
  // Runs the link on the files as they are.
  test::RunResult Launch(std::vector<std::string> extra_args = {}) {
    extra_args.insert(extra_args.begin(), dir.File("ctrl.scr"));
    return test::RunProgram(Qorallink(), extra_args);
  }
  luvo::SolutionFile Solution() {
    luvo::SolutionFile sol;
    std::string error;
    EXPECT_TRUE(luvo::ReadSolutionFile(spec.solution_file, spec.alg_file_type, spec.num_rows, spec.num_cols,
                                       &sol, &error))
        << error;
    return sol;
  }
  test::ScratchDir dir;
  luvo::ControlSpec spec;
  luvo::ModelSpec model;
};

// Two rows, three columns, a little nonlinear code and a constant pool.
inline luvo::ModelSpec SmallModel() {
  luvo::ModelSpec m;
  m.rows.resize(2);
  m.rows[0].type = 1;
  m.rows[0].rhs = 1.5;
  m.cols.resize(3);
  m.cols[0].upper = 10;
  m.cols[0].entries = {{1, 1.0, true}, {2, -1.0, false}};
  m.cols[1].type = 2;
  m.cols[1].upper = 5;
  m.cols[1].entries = {{1, 2.5, false}};
  m.cols[2].lower = luvo::kMinusInf;
  m.cols[2].entries = {{2, 1.0, false}};
  m.code = {{18, 0}, {1, 1}, {12, 1}, {3, 1}};
  m.pool = {2.0};
  return m;
}

}  // namespace qlink
