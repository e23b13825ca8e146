// Values, gradients and Hessians of the problem's expressions.
//
// Forward sweep over a tape stores every node's value and its local first and second partial
// derivatives; a reverse sweep gives the gradient; the Hessian comes column by column from a
// forward tangent in the direction of one variable followed by a second-order reverse sweep
// (forward over reverse), over the variables of the nonlinear terms only.
#pragma once

#include <vector>

#include "qproblem.h"

namespace qsolve {

class Evaluator {
 public:
  explicit Evaluator(const Problem& p);

  // f(x). False when the value is not finite (a domain error such as log of a negative number).
  bool Value(const Function& f, const double* x, double& value);

  // f(x) and g[v] += w * df/dx_v for every v in f.vars. False when not finite.
  bool Gradient(const Function& f, const double* x, double w, double& value, double* g);

  // w times the lower triangle of f's Hessian over f.nlVars: entry (p, q), q <= p, at index
  // p*(p+1)/2 + q of tri, added to what tri holds. False when not finite.
  bool Hessian(const Function& f, const double* x, double w, double* tri);

 private:
  void Forward(const Tape& t, const double* x);
  void Reverse(const Tape& t);

  const Problem& p_;
  std::vector<double> val_, da_, db_, daa_, dab_, dbb_, adj_, tan_, sadj_;
  std::vector<int> slot_;  // variable -> position in the current nlVars, or -1
};

}  // namespace qsolve
