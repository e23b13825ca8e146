// Reader of AMPL .nl model files, text ("g") and binary ("b"). The reader only parses: it checks
// the file's structure and indices and hands every segment to a handler; what a model becomes is
// the handler's business (nlmodel.h collects a model, nltranslate.h makes an instance of it).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace luvo {

// The counts of the header's ten lines.
struct NlHeader {
  bool binary = false;
  int n_vars = 0, n_cons = 0, n_objs = 0, n_ranges = 0, n_eqns = 0, n_lcons = 0;
  int nlc = 0, nlo = 0;  // nonlinear constraints, objectives
  int n_cc = 0;          // complementarity conditions
  int nlnc = 0, lnc = 0;  // network constraints
  int nlvc = 0, nlvo = 0, nlvb = 0;  // nonlinear variables in constraints, objectives, both
  int nwv = 0, nfunc = 0, arith = 0, flags = 0;
  int nbv = 0, niv = 0, nlvbi = 0, nlvci = 0, nlvoi = 0;  // discrete variables
  int nzc = 0, nzo = 0;  // Jacobian and gradient nonzeros
  int maxrownamelen = 0, maxcolnamelen = 0;
  int comb = 0, comc = 0, como = 0, comc1 = 0, como1 = 0;  // defined variables
  int n_defined() const { return comb + comc + como + comc1 + como1; }
};

// Whether variable j (0-based) is integer, from the header's ordering of the variables:
// nonlinear ones first (in both, in constraints only, in objectives only, each block with its
// integer ones last), then linear arcs, other linear ones, binary ones and other integer ones.
bool NlVariableIsInteger(const NlHeader& h, int j);

// ---------------------------------------------------------------------------------------------
// Expression trees as the file gives them.

// Kinds of node besides the operators, whose kind is their .nl opcode (0 ... 82).
inline constexpr int kNlNumber = -1;
inline constexpr int kNlVariable = -2;

struct NlNode {
  std::int32_t kind = kNlNumber;  // kNlNumber, kNlVariable or an .nl opcode
  std::int32_t index = 0;         // variable (0-based; n_vars and up: a defined variable)
  std::int32_t nargs = 0;         // operands at NlExprPool::args[first ... first + nargs)
  std::int32_t first = 0;
  double value = 0;               // a number
  std::int64_t where = 0;         // line (text) or byte offset (binary) of the node
};

struct NlExprPool {
  std::vector<NlNode> nodes;
  std::vector<std::int32_t> args;  // operand node indices
  const NlNode& operator[](std::int32_t k) const { return nodes[static_cast<std::size_t>(k)]; }
  std::int32_t Arg(const NlNode& n, int i) const { return args[static_cast<std::size_t>(n.first + i)]; }
};

// How an operand list is given: a fixed number of operands or a count that follows the opcode.
enum class NlArity : std::uint8_t { kOne, kTwo, kThree, kCounted, kUnparsed };

// What the modeling system's instruction code makes of an operator.
enum class NlTarget : std::uint8_t {
  kNone,      // the function library has no counterpart
  kAdd, kSub, kMul, kDiv, kNeg,
  kCall1,     // CallArg1 of `function`
  kCall2,     // CallArg2 of `function`
  kCallN,     // FuncArgN n, CallArgN `function`
  kSum,       // a chain of additions
  kFold2,     // a chain of CallArg2 `function` (lists of and/or)
  kLess,      // max(a - b, 0)
  kIntDiv,    // trunc(a / b)
  kPowConst,  // x ^ c: power for whole c, vcPower otherwise
  kPowVar,    // x ^ y in general
  kConstPow,  // c ^ x
  kRound,     // round(x, digits)
  kTrunc,     // trunc(x, 0)
};

struct NlOpInfo {
  const char* name;  // "" for codes the format does not define
  NlArity arity;
  NlTarget target;
  int function;      // function number for the call targets
};

inline constexpr int kNlMaxOpcode = 82;
// The table entry of opcode `code`; null for a code outside 0 ... 82 or one the format does
// not define.
const NlOpInfo* NlOp(int code);

// ---------------------------------------------------------------------------------------------
// The handler.

struct NlTerm {
  std::int32_t var;  // 0-based
  double coef;
};

// Bounds of a constraint or variable: kind 0 range l <= . <= u, 1 upper only, 2 lower only,
// 3 free, 4 equal to `lower`. (Complementarity, kind 5, is rejected by the reader.)
struct NlBound {
  int kind = 3;
  double lower = 0, upper = 0;
};

class NlHandler {
 public:
  virtual ~NlHandler() = default;
  virtual void OnHeader(const NlHeader& h) = 0;
  // Expressions are roots in the pool given to ReadNl.
  virtual void OnConstraint(int i, std::int32_t root) = 0;
  virtual void OnObjective(int i, bool maximize, std::int32_t root) = 0;
  virtual void OnLogical(int i, std::int32_t root) = 0;
  // Defined variable `v` (n_vars and up) = root + the linear terms.
  virtual void OnDefinedVariable(int v, std::span<const NlTerm> linear, std::int32_t root) = 0;
  virtual void OnConstraintBound(int i, const NlBound& b) = 0;
  virtual void OnVariableBound(int j, const NlBound& b) = 0;
  virtual void OnPrimalStart(int j, double value) = 0;
  virtual void OnDualStart(int i, double value) = 0;
  // The linear part of constraint i (J) or objective i (G).
  virtual void OnConstraintLinear(int i, std::span<const NlTerm> terms) = 0;
  virtual void OnObjectiveLinear(int i, std::span<const NlTerm> terms) = 0;
};

// Where something is in an .nl file, as errors name it: "FILE: line L" or "FILE: offset N".
std::string NlPlace(const std::string& file, bool binary, std::int64_t where);

// Reads `path` into `handler`, building expressions into `pool`. False with one line in *error
// that names the file, the place and the problem. The handler receives every segment as it is
// read; a run that fails part way leaves it with what came before.
bool ReadNl(const std::string& path, NlHandler& handler, NlExprPool& pool, std::string* error);
// The same for a file already in memory; `name` stands for the file in messages.
bool ReadNlText(std::string_view data, const std::string& name, NlHandler& handler, NlExprPool& pool,
                std::string* error);

}  // namespace luvo
