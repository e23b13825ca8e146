// The .nl reader and the translation on small hand-written models: one model whose instance is
// laid out by hand, and a table of malformed files, each of which must give one line that
// names the file, the place and the problem.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "outside/luvo/nlmodel.h"
#include "tests/testutil/testutil.h"

namespace {

using qlink::test::ScratchDir;
using qlink::test::WriteFile;

// A small valid model: min x0^2 + 2 x1 s.t. x0 * x1 + x0 + x1 <= 4, x0 in [0, 10], x1 >= 1.
// Line numbers matter to the cases below: C0 is line 11, r line 19, J0 line 26. A problem
// found at the end of the file is placed on the line after the last.
const char* const kBase =
    "g3 1 1 0\t# problem t\n"
    " 2 1 1 0 0\t# vars, constraints, objectives, ranges, eqns\n"
    " 1 1\t# nonlinear constraints, objectives\n"
    " 0 0\t# network constraints: nonlinear, linear\n"
    " 2 2 2\t# nonlinear vars in constraints, objectives, both\n"
    " 0 0 0 1\t# linear network variables; functions; arith, flags\n"
    " 0 0 0 0 0\t# discrete variables: binary, integer, nonlinear (b,c,o)\n"
    " 2 2\t# nonzeros in Jacobian, gradients\n"
    " 0 0\t# max name lengths: constraints, variables\n"
    " 0 0 0 0 0\t# common exprs: b,c,o,c1,o1\n"
    "C0\n"      // 11
    "o2\n"      // 12
    "v0\n"      // 13
    "v1\n"      // 14
    "O0 0\n"    // 15
    "o5\n"      // 16
    "v0\n"      // 17
    "n2\n"      // 18
    "r\n"       // 19
    "1 4\n"     // 20
    "b\n"       // 21
    "0 0 10\n"  // 22
    "2 1\n"     // 23
    "k1\n"      // 24
    "1\n"       // 25
    "J0 2\n"    // 26
    "0 1\n"     // 27
    "1 1\n"     // 28
    "G0 2\n"    // 29
    "0 0\n"     // 30
    "1 2\n";    // 31

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A binary model: min x0 s.t. exp(x0) >= 2, x0 free.
std::string BinaryModel() {
  std::string s =
      "b3 1 1 0\n 1 1 1 0 0\n 1 0\n 0 0\n 1 0 0\n 0 0 0 1\n 0 0 0 0 0\n 1 1\n 0 0\n 0 0 0 0 0\n";
  auto i32 = [&s](std::int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  auto f64 = [&s](double v) { s.append(reinterpret_cast<const char*>(&v), 8); };
  s += 'C', i32(0), s += 'o', i32(44), s += 'v', i32(0);  // C0: exp(x0)
  s += 'O', i32(0), i32(0), s += 'n', f64(0);             // O0: 0
  s += 'r', s += '2', f64(2);                             // r: >= 2
  s += 'b', s += '3';                                     // b: free
  s += 'G', i32(0), i32(1), i32(0), f64(1);               // G0: x0
  return s;
}

// a + b, written so that GCC's -O3 restrict warning has nothing to object to.
std::string Cat(std::string a, const std::string& b) { return a += b; }

struct Bad {
  const char* name;
  std::string text;
  std::string place;    // "line 12" or "offset 150"
  std::string problem;  // the text after the place; {file} stands for the file's path
};

class NlMalformed : public ::testing::TestWithParam<Bad> {};

TEST_P(NlMalformed, OneLineNamingFilePlaceAndProblem) {
  const Bad& b = GetParam();
  ScratchDir dir(std::string("nlbad_") + b.name);
  const std::string path = dir.File("m.nl");
  WriteFile(path, b.text);
  luvo::NlModel nl;
  luvo::NlTranslation t;
  std::string error;
  const bool ok = luvo::ReadNlModel(path, &nl, &error) && luvo::TranslateNlModel(nl, &t, &error);
  ASSERT_FALSE(ok);
  std::string problem = b.problem;
  if (const auto at = problem.find("{file}"); at != std::string::npos) problem.replace(at, 6, path);
  EXPECT_EQ(error, Cat(path, ": ") + b.place + ": " + problem);
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

const std::string kBin = BinaryModel();
const std::size_t kBinHeader = kBin.find("C");

std::vector<Bad> BadCases() {
  const std::string base = kBase;
  return {
      {"truncated_header", base.substr(0, base.find(" 0 0 0 1")), "line 6", "file ends early, in the header"},
      {"truncated_expression", base.substr(0, base.find("v0\nv1")), "line 13", "file ends early, in a C segment"},
      {"truncated_linear_part", base.substr(0, base.size() - 4), "line 31", "file ends early, in a G segment"},
      {"word_in_header", Replace(base, " 2 1 1 0 0", " 2 x 1 0 0"), "line 2",
       "header line 2: expected a whole number, found 'x 1 0 0'"},
      {"header_too_short", Replace(base, " 0 0 0 0 0\t# discrete", " 0 0\t# discrete"), "line 7",
       "header line 7 holds 2 counts, needs 5"},
      {"count_beyond_file", Replace(base, " 2 1 1 0 0", " 2 90000 1 0 0"), "line 10",
       Cat("header counts (2 variables, 90000 constraints) exceed what a file of ",
           std::to_string(base.size() + 4)) + " bytes can hold"},
      {"nonlinear_count_beyond_variables", Replace(base, " 2 2 2\t", " 3 2 2\t"), "line 10",
       "header counts of nonlinear, network and discrete variables exceed the 2 variables"},
      {"not_an_nl_file", Cat("x", base.substr(1)), "line 1", "not an .nl file: the first line starts with neither 'g' nor 'b'"},
      {"unknown_segment", Cat(base, "Q0\n"), "line 32", "unknown segment 'Q'"},
      {"unknown_operator", Replace(base, "o2\n", "o99\n"), "line 12", "unknown operator o99"},
      {"operator_without_counterpart", Replace(base, "o2\nv0\nv1\n", "o47\nv0\n"), "line 12",
       "operator atanh (o47) of model {file} has no counterpart in the function library"},
      {"operator_the_reader_cannot_parse", Replace(base, "o2\nv0\nv1\n", "o64\nv0\n"), "line 12",
       "operator plterm (o64) is not supported"},
      {"variable_out_of_range", Replace(base, "v1\n", "v5\n"), "line 14", "variable index 5 out of range 0 ... 1"},
      {"constraint_out_of_range", Replace(base, "C0\n", "C3\n"), "line 11", "constraint 3 out of range 0 ... 0"},
      {"jacobian_index_out_of_range", Replace(base, "J0 2\n0 1\n", "J0 2\n7 1\n"), "line 27",
       "index 7 out of range 0 ... 1"},
      {"jacobian_count_out_of_range", Replace(base, "J0 2\n", "J0 9\n"), "line 26", "term count 9 out of range 0 ... 2"},
      {"variable_listed_twice", Replace(base, "1 1\nG0", "0 1\nG0"), "line 28", "variable 0 listed twice in a J segment"},
      {"bad_number", Replace(base, "n2\n", "n2x\n"), "line 18", "expected a number in an O segment, found '2x'"},
      {"bound_kind_out_of_range", Replace(base, "r\n1 4\n", "r\n7 4\n"), "line 20", "bound kind 7 out of range 0 ... 5"},
      {"complementarity", Replace(base, "r\n1 4\n", "r\n5 1 1\n"), "line 20",
       "complementarity in the r segment is not supported"},
      {"missing_constraint_expression", Replace(base, "C0\no2\nv0\nv1\n", ""), "line 28", "no C segment for 0"},
      {"second_c_segment", Cat(base, "C0\nn0\n"), "line 32", "second C segment for 0"},
      {"defined_variable_before_definition", Replace(Replace(base, " 0 0 0 0 0\t# common", " 0 1 0 0 0\t# common"), "v1\n", "v2\n"),
       "line 14", "defined variable 2 used before its V segment"},
      {"suffix_segment", Cat(base, "S0 1 sos\n0 1\n"), "line 32", "suffixes (S segment) are not supported"},
      {"imported_function", Replace(base, "C0\n", "F0 0 1 f\nC0\n"), "line 11", "imported functions (F segment) are not supported"},
      // The place of a truncated item is where it starts: the coefficient, the last 8 bytes.
      {"binary_truncated", kBin.substr(0, kBin.size() - 5), Cat("offset ", std::to_string(kBin.size() - 8)), "file ends early, in a G segment"},
      {"binary_unknown_segment", Cat(kBin, std::string(1, '\x01')), Cat("offset ", std::to_string(kBin.size())), "unknown segment 0x01"},
      {"binary_unknown_operator", Replace(kBin, std::string("o\x2c", 2), std::string("o\x5a", 2)),
       Cat("offset ", std::to_string(kBinHeader + 5)), "unknown operator o90"},
  };
}

std::string BadName(const ::testing::TestParamInfo<Bad>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, NlMalformed, ::testing::ValuesIn(BadCases()), BadName);

}  // namespace
