// Helpers of the expression tests: instruction code written by hand, trees dumped in a prefix
// form that does not depend on the printer, printing into a string and captured messages.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "expr/instructions.h"
#include "expr/messages.h"
#include "expr/printer.h"
#include "expr/simplify.h"
#include "expr/tree.h"
#include "mathlib/mathnew.h"
#include "runtime/lvocommon.h"

namespace qlink::exprtest {

// A row's code and its constant pool.
struct Code {
  std::vector<Instruction> ins;
  std::vector<double> pool;

  Code& Op(std::uint8_t opcode, std::int32_t operand = 0) {
    ins.push_back(Instruction{opcode, operand});
    return *this;
  }
  // An instruction whose operand is a new pool entry holding `value`.
  Code& OpI(std::uint8_t opcode, double value) {
    pool.push_back(value);
    return Op(opcode, static_cast<std::int32_t>(pool.size()));
  }
  Code& V(int column) { return Op(kOpPushV, column); }
  Code& C(double value) { return OpI(kOpPushI, value); }
  Code& Call1(int f) { return Op(kOpCallArg1, f); }
  Code& Call2(int f) { return Op(kOpCallArg2, f); }
  Code& Store(int row = 1) { return Op(kOpStore, row); }
};

inline Node* Build(NodePool& pool, const Code& code, int num_columns = 10,
                   int* problems = nullptr) {
  return build_tree(pool, 1, static_cast<int>(code.ins.size()), code.ins, code.pool, num_columns,
                    problems);
}

// Prefix form: x1, 2.5, +(a,b), -(a,b), *(a,b), /(a,b), ~(a) for unary minus, f<n>(args),
// f<n>[args] for n-argument calls, S<row>(e) for a store, # for a discarded node.
inline std::string Dump(const Node* n) {
  if (n == nullptr) return "null";
  switch (n->kind) {
    case kNodeDiscarded: return "#";
    case kNodeVariable: return std::string("x") += std::to_string(n->operand);
    case kNodeConstant: return FormatNumber(n->value);
    case kNodeStore: return (std::string("S") += std::to_string(n->operand)) + "(" + Dump(n->left) + ")";
    case kNodeAdd: return "+(" + Dump(n->left) + "," + Dump(n->right) + ")";
    case kNodeSub: return "-(" + Dump(n->left) + "," + Dump(n->right) + ")";
    case kNodeMul: return "*(" + Dump(n->left) + "," + Dump(n->right) + ")";
    case kNodeDiv: return "/(" + Dump(n->left) + "," + Dump(n->right) + ")";
    case kNodeUmin: return "~(" + Dump(n->left) + ")";
    case kNodeCall1: return (std::string("f") += std::to_string(n->operand)) + "(" + Dump(n->left) + ")";
    case kNodeCall2:
      return (std::string("f") += std::to_string(n->operand)) + "(" + Dump(n->left) + "," + Dump(n->right) + ")";
    case kNodeCallN: {
      std::string s = "f";
      s += std::to_string(n->operand);
      s += '[';
      for (const Node* a = n->left; a != nullptr; a = a->right) {
        if (a != n->left) s += ",";
        if (a->kind != kNodeArgument) s += '!';
        s += std::to_string(a->operand);
        s += ':';
        s += Dump(a->left);
      }
      return s + "]";
    }
    default: return std::string("?") += std::to_string(n->kind);
  }
}

struct StringSink : TextSink {
  std::string text;
  void Append(std::string_view piece) override { text.append(piece); }
};

inline std::string Print(Node* root) {
  StringSink sink;
  ExpressionPrinter printer;
  printer.Print(root, sink);
  return sink.text;
}

// Messages of the expression code, captured in a temporary file while the object lives.
class MessageCapture {
 public:
  MessageCapture() : file_(std::tmpfile()) { SetExprMessageStream(file_); }
  ~MessageCapture() {
    SetExprMessageStream(nullptr);
    if (file_ != nullptr) std::fclose(file_);
  }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) s.append(buffer, n);
    std::fseek(file_, 0, SEEK_END);
    return s;
  }

 private:
  std::FILE* file_;
};

// ---------------------------------------------------------------------------------------------
// Evaluation with the function library; every error report sets the flag in callback_data.

inline int FlagError(int result_code, int, std::string_view, void* data) {
  *static_cast<bool*>(data) = true;
  return result_code;
}

class Library {
 public:
  Library() {
    mathnew_init(context);
    context.error_callback = FlagError;
    context.callback_data = &error;
  }

  // f(args) with value (mode 0), or value and gradient (mode 1) into `gradient`.
  double Call(int f, std::initializer_list<double> args, double* gradient = nullptr) {
    const std::vector<double> a(args);
    context.mode = gradient != nullptr ? 1 : 0;
    context.num_args = static_cast<int>(a.size());
    function_eval(context, f, a.data());
    if (gradient != nullptr) {
      for (std::size_t k = 0; k < a.size(); ++k) gradient[k] = context.result[k + 1];
    }
    context.mode = 0;
    return context.result[0];
  }

  mathnew_context context;
  bool error = false;
};

// A value with the magnitude of the computation that produced it (propagated absolute values),
// against which rounding differences are measured: an expression such as abs(x) - x may cancel to
// an exact zero on one side and to a rounding residue on the other.
struct Scaled {
  double v;
  double s;
};

// The code evaluated on a stack, as the solution check does (division by the function div).
inline Scaled EvaluateCode(const Code& code, const double* x, Library& lib) {
  std::vector<Scaled> stack;
  auto pool = [&](int k) { return code.pool[static_cast<std::size_t>(k) - 1]; };
  auto binary = [&](int op, Scaled a, Scaled b) -> Scaled {
    switch (op) {
      case kOpAdd: return {a.v + b.v, a.s + b.s};
      case kOpSub: return {a.v - b.v, a.s + b.s};
      case kOpMul: return {a.v * b.v, a.s * std::fabs(b.v) + std::fabs(a.v) * b.s};
      default: {
        const double q = lib.Call(kFnDiv, {a.v, b.v});
        return {q, a.s / std::fabs(b.v) + std::fabs(q) * b.s / std::fabs(b.v)};
      }
    }
  };
  auto leaf = [](double v) { return Scaled{v, std::fabs(v)}; };
  for (const Instruction& ins : code.ins) {
    const int k = ins.operand;
    switch (ins.opcode) {
      case kOpPushV: stack.push_back(leaf(x[k])); break;
      case kOpPushI: stack.push_back(leaf(pool(k))); break;
      case kOpPushZero: stack.push_back(leaf(0)); break;
      case kOpUminV: stack.push_back(leaf(-x[k])); break;
      case kOpUmin: stack.back().v = -stack.back().v; break;
      case kOpAdd: case kOpSub: case kOpMul: case kOpDiv: {
        const Scaled b = stack.back();
        stack.pop_back();
        stack.back() = binary(ins.opcode, stack.back(), b);
        break;
      }
      case kOpAddV: stack.back() = binary(kOpAdd, stack.back(), leaf(x[k])); break;
      case kOpSubV: stack.back() = binary(kOpSub, stack.back(), leaf(x[k])); break;
      case kOpMulV: stack.back() = binary(kOpMul, stack.back(), leaf(x[k])); break;
      case kOpDivV: stack.back() = binary(kOpDiv, stack.back(), leaf(x[k])); break;
      case kOpAddI: stack.back() = binary(kOpAdd, stack.back(), leaf(pool(k))); break;
      case kOpSubI: stack.back() = binary(kOpSub, stack.back(), leaf(pool(k))); break;
      case kOpMulI: stack.back() = binary(kOpMul, stack.back(), leaf(pool(k))); break;
      case kOpDivI: stack.back() = binary(kOpDiv, stack.back(), leaf(pool(k))); break;
      case kOpMulIAdd: {
        const Scaled b = stack.back();
        stack.pop_back();
        stack.back() = binary(kOpAdd, stack.back(), binary(kOpMul, b, leaf(pool(k))));
        break;
      }
      case kOpCallArg1: {
        double g[1];
        Scaled& a = stack.back();
        const double v = lib.Call(k, {a.v}, g);
        a = {v, std::fabs(g[0]) * a.s + std::fabs(v)};
        break;
      }
      case kOpCallArg2: {
        double g[2];
        const Scaled b = stack.back();
        stack.pop_back();
        Scaled& a = stack.back();
        const double v = lib.Call(k, {a.v, b.v}, g);
        a = {v, std::fabs(g[0]) * a.s + std::fabs(g[1]) * b.s + std::fabs(v)};
        break;
      }
      default:  // Store
        break;
    }
  }
  return stack.back();
}

// Test names of parameterised cases from their `name` member.
struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& case_info) const {
    return case_info.param.name;
  }
};

// Fatal messages go to standard output; in a death test's child they are sent to standard error,
// where the death test sees them.
inline void MessagesToStderr() { SetExprMessageStream(stderr); }

}  // namespace qlink::exprtest
