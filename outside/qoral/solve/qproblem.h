// The solving form of the QORAL stand-in: the problem as read from a problem file.
//
// Every expression of the file (an equation's left-hand side, the objective) is kept as a
// tape: a contiguous range of nodes of one pool, children before their parents, so that the
// root is the last node of the range. Evaluation runs forward over the range, derivatives run
// backward; no recursion is needed however long a sum is.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qsolve {

constexpr double kInf = std::numeric_limits<double>::infinity();

enum class VarKind : std::uint8_t { Continuous, Binary, Integer };

enum class Op : std::uint8_t {
  Const,  // value c
  Var,    // variable var
  Add,    // a + b
  Sub,    // a - b
  Mul,    // a * b
  Div,    // a / b
  Neg,    // -a
  PowC,   // a ^ c, constant exponent
  CPow,   // c ^ a, constant base
  PowG,   // a ^ b, both variable
  Sqr,
  Exp,
  Log,
  Log10,
  Sqrt,
  Abs,
};

struct Node {
  Op op = Op::Const;
  int a = -1;  // first operand (pool index)
  int b = -1;  // second operand
  int var = -1;
  double c = 0.0;
};

enum class Rel : std::uint8_t { Eq, Ge, Le };

// Equation classes as the problem file declares them.
enum EquClassBits : std::uint8_t {
  kClassRelaxOnly = 1,
  kClassConvex = 2,
  kClassLocal = 4,
};

struct Tape {
  int begin = 0;  // pool range [begin, end); root is end - 1
  int end = 0;
  bool empty() const { return end <= begin; }
};

// One expression split into a linear part and what is left (the nonlinear part).
struct Function {
  Tape tape;                         // whole expression, linear terms included
  bool linear = true;                // the whole expression is affine
  std::vector<int> linVars;          // affine part: variables ...
  std::vector<double> linCoefs;      // ... and coefficients (only meaningful when linear)
  double constant = 0.0;             // constant term of an affine expression
  std::vector<int> vars;             // every variable the expression depends on, sorted
  std::vector<int> nlVars;           // variables inside nonlinear terms, sorted
};

struct Variable {
  std::string name;
  VarKind kind = VarKind::Continuous;
  double lower = -kInf;
  double upper = kInf;
  double priority = 1.0;  // larger value: branch earlier
  double start = 0.0;
  int line = 0;
};

struct Equation {
  std::string name;
  Function f;
  Rel rel = Rel::Eq;
  double rhs = 0.0;
  std::uint8_t classes = 0;  // EquClassBits
  bool defined = false;
  int line = 0;
  int column = 0;
};

struct OptionEntry {
  std::string name;
  std::string text;     // value as written (strings without their quotes)
  bool isString = false;
  double number = 0.0;  // numeric value when not a string
  int line = 0;
};

struct Problem {
  std::vector<Node> pool;
  std::vector<Variable> vars;      // in declaration order: the results follow this order
  std::vector<Equation> equs;      // in the order of the EQUATIONS list
  std::vector<OptionEntry> options;
  bool minimize = true;
  Function objective;
  bool hasObjective = false;
  bool relaxed = false;            // the header says the model has been relaxed

  // Option lookup: the last entry of that name (case-insensitive), or nullptr.
  const OptionEntry* FindOption(const std::string& name) const;
  double OptionNumber(const std::string& name, double fallback) const;
  std::string OptionString(const std::string& name, const std::string& fallback) const;

  bool HasDiscrete() const;
  // Equations that enter the solves: every equation except the relaxation-only ones (class 1
  // without class 2).
  bool InModel(const Equation& e) const {
    return (e.classes & kClassRelaxOnly) == 0 || (e.classes & kClassConvex) != 0;
  }
  // Whether the equation belongs to the results' equation sequence (class 1 rows do not).
  static bool InSequence(const Equation& e) { return e.classes != kClassRelaxOnly; }
};

struct ParseError {
  int line = 0;
  int column = 0;
  std::string message;
  std::string Text() const;  // "line L, column C: message"
};

// Reads a problem file's text. Returns true on success; on failure fills err and the problem
// is left half built.
bool ParseProblem(const std::string& text, Problem& prob, ParseError& err);
bool ParseProblemFile(const std::string& path, Problem& prob, ParseError& err);

// Splits an expression into its affine part and the rest; fills f's vectors from the tape.
void AnalyseFunction(const std::vector<Node>& pool, Function& f);

}  // namespace qsolve
