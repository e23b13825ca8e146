// Helpers for the forms of a problem handed to Bonmin (the separable form, the cuts of
// disjunctions): the top-level terms of an expression, and appending new expressions to a
// problem's node pool.
#pragma once

#include <unordered_map>
#include <utility>
#include <vector>

#include "qproblem.h"

namespace qsolve {

// The top-level terms of an expression with their constant factors: constants, variables and
// the nonlinear terms (everything that is not a sum, a negation or a constant multiple).
struct TermList {
  double constant = 0.0;
  std::vector<std::pair<int, double>> linear;     // variable, factor
  std::vector<std::pair<int, double>> nonlinear;  // node, factor
};

inline TermList Terms(const std::vector<Node>& pool, int root) {
  TermList out;
  std::vector<std::pair<int, double>> stack{{root, 1.0}};
  while (!stack.empty()) {
    auto [k, s] = stack.back();
    stack.pop_back();
    const Node& n = pool[static_cast<std::size_t>(k)];
    auto isConst = [&](int i) { return pool[static_cast<std::size_t>(i)].op == Op::Const; };
    switch (n.op) {
      case Op::Const: out.constant += s * n.c; break;
      case Op::Var: out.linear.emplace_back(n.var, s); break;
      case Op::Add: stack.emplace_back(n.b, s); stack.emplace_back(n.a, s); break;
      case Op::Sub: stack.emplace_back(n.b, -s); stack.emplace_back(n.a, s); break;
      case Op::Neg: stack.emplace_back(n.a, -s); break;
      case Op::Mul:
        if (isConst(n.a)) stack.emplace_back(n.b, s * pool[static_cast<std::size_t>(n.a)].c);
        else if (isConst(n.b)) stack.emplace_back(n.a, s * pool[static_cast<std::size_t>(n.b)].c);
        else out.nonlinear.emplace_back(k, s);
        break;
      case Op::Div:
        if (isConst(n.b) && pool[static_cast<std::size_t>(n.b)].c != 0.0)
          stack.emplace_back(n.a, s / pool[static_cast<std::size_t>(n.b)].c);
        else out.nonlinear.emplace_back(k, s);
        break;
      default: out.nonlinear.emplace_back(k, s); break;
    }
  }
  return out;
}

// The one variable an expression depends on; -1 when none or several.
inline int SoleVariable(const std::vector<Node>& pool, int root) {
  int sole = -1;
  std::vector<int> stack{root};
  while (!stack.empty()) {
    const Node& n = pool[static_cast<std::size_t>(stack.back())];
    stack.pop_back();
    if (n.op == Op::Var) {
      if (sole >= 0 && sole != n.var) return -1;
      sole = n.var;
    }
    if (n.a >= 0) stack.push_back(n.a);
    if (n.b >= 0) stack.push_back(n.b);
  }
  return sole;
}

// Appends expressions to the pool, children before parents.
class Builder {
 public:
  explicit Builder(std::vector<Node>& pool) : pool_(pool) {}

  int Const(double c) { return Push(Node{Op::Const, -1, -1, -1, c}); }
  int Var(int v) { return Push(Node{Op::Var, -1, -1, v, 0.0}); }
  int Binary(Op op, int a, int b) { return Push(Node{op, a, b, -1, 0.0}); }
  int Scaled(double c, int a) { return c == 1.0 ? a : Binary(Op::Mul, Const(c), a); }
  // a + c * b, or c * b alone when a < 0.
  int AddScaled(int a, double c, int b) { return a < 0 ? Scaled(c, b) : Binary(Op::Add, a, Scaled(c, b)); }

  // A copy of the subtree at `root` (which may lie in this pool or another problem's), children
  // before parents. Iterative, so that a long sum cannot exhaust the stack; a node shared within
  // the subtree is copied once.
  int Copy(const std::vector<Node>& from, int root) {
    std::unordered_map<int, int> copied;
    std::vector<int> stack{root};
    while (!stack.empty()) {
      const int k = stack.back();
      if (copied.count(k) != 0) {
        stack.pop_back();
        continue;
      }
      const Node n = from[static_cast<std::size_t>(k)];
      if (n.a >= 0 && copied.count(n.a) == 0) {
        stack.push_back(n.a);
        continue;
      }
      if (n.b >= 0 && copied.count(n.b) == 0) {
        stack.push_back(n.b);
        continue;
      }
      stack.pop_back();
      copied.emplace(k, Push(Node{n.op, n.a >= 0 ? copied.at(n.a) : -1, n.b >= 0 ? copied.at(n.b) : -1, n.var, n.c}));
    }
    return copied.at(root);
  }

 private:
  int Push(const Node& n) {
    pool_.push_back(n);
    return static_cast<int>(pool_.size()) - 1;
  }
  std::vector<Node>& pool_;
};

}  // namespace qsolve
