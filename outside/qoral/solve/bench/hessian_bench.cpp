// Exact Hessians of the stand-in's expression tapes against ADOL-C, side by side in one run.
//
// Every nonlinear equation of the problem files given (default: a synthetic file of rows with
// twelve variables in products, exp, log, sqrt, quotients and real powers) is evaluated at a
// set of points both ways: the stand-in's forward-over-reverse Hessian over the variables of
// the nonlinear terms, and ADOL-C's hessian() on a tape traced once per equation over the same
// variables (the variables of linear terms enter the trace as constants). The program prints
// the time per Hessian of each, their ratio and the largest difference between the two,
// relative to max(1, |entry|). Usage: hessian_bench [PROBLEM_FILE ...]
#include <adolc/adolc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qeval.h"
#include "qproblem.h"

namespace {

using qsolve::Node;
using qsolve::Op;

// Rows of the synthetic file: every row mixes the operations the link lets through.
std::string SyntheticProblem(int rows) {
  std::string text = "VARIABLES  x1";
  for (int j = 2; j <= 12; ++j) text.append(",x").append(std::to_string(j));
  text += ";\n\nEQUATIONS  e1";
  for (int i = 2; i <= rows; ++i) text.append(",e").append(std::to_string(i));
  text += ";\n\n";
  for (int i = 1; i <= rows; ++i) {
    const std::string k = std::to_string(1 + i % 7);
    text.append("e").append(std::to_string(i)).append(": ").append(k);
    text.append("*x1*x2*exp(0.1*x3) + log(x4 + ").append(k);
    text.append("*x5) + x6^2.5*x7 + sqrt(x8*x9 + 1) + x10/(x11 + 2) + x12^-2 + x1*x12*x4 - ").append(k);
    text.append("*x3 + exp(x5*x6)/(1 + x7^2) + log10(x8 + x9 + x10) >= 0;\n\n");
  }
  return text + "OBJ: minimize x1;\n";
}

// The equation's tape traced by ADOL-C under `tag`, with the variables of f.nlVars independent.
void Trace(const qsolve::Problem& p, const qsolve::Function& f, short tag, const std::vector<double>& x) {
  std::vector<int> slot(p.vars.size(), -1);
  for (std::size_t k = 0; k < f.nlVars.size(); ++k) slot[static_cast<std::size_t>(f.nlVars[k])] = static_cast<int>(k);
  trace_on(tag);
  std::vector<adouble> ind(f.nlVars.size());
  for (std::size_t k = 0; k < f.nlVars.size(); ++k) ind[k] <<= x[static_cast<std::size_t>(f.nlVars[k])];
  std::vector<adouble> v(static_cast<std::size_t>(f.tape.end - f.tape.begin));
  auto at = [&](int node) -> adouble& { return v[static_cast<std::size_t>(node - f.tape.begin)]; };
  for (int i = f.tape.begin; i < f.tape.end; ++i) {
    const Node& n = p.pool[static_cast<std::size_t>(i)];
    adouble& r = at(i);
    switch (n.op) {
      case Op::Const: r = n.c; break;
      case Op::Var: {
        const int s = slot[static_cast<std::size_t>(n.var)];
        if (s >= 0) r = ind[static_cast<std::size_t>(s)];
        else r = x[static_cast<std::size_t>(n.var)];
        break;
      }
      case Op::Add: r = at(n.a) + at(n.b); break;
      case Op::Sub: r = at(n.a) - at(n.b); break;
      case Op::Mul: r = at(n.a) * at(n.b); break;
      case Op::Div: r = at(n.a) / at(n.b); break;
      case Op::Neg: r = -at(n.a); break;
      case Op::PowC: r = pow(at(n.a), n.c); break;
      case Op::CPow: r = exp(at(n.a) * std::log(n.c)); break;
      case Op::PowG: r = pow(at(n.a), at(n.b)); break;
      case Op::Sqr: r = at(n.a) * at(n.a); break;
      case Op::Exp: r = exp(at(n.a)); break;
      case Op::Log: r = log(at(n.a)); break;
      case Op::Log10: r = log10(at(n.a)); break;
      case Op::Sqrt: r = sqrt(at(n.a)); break;
      case Op::Abs: r = fabs(at(n.a)); break;
    }
  }
  double y = 0;
  at(f.tape.end - 1) >>= y;
  trace_off();
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> inputs;  // name, text
  if (argc < 2) inputs.emplace_back("synthetic (200 rows, 12 variables each)", SyntheticProblem(200));
  for (int a = 1; a < argc; ++a) {
    std::FILE* in = std::fopen(argv[a], "rb");
    if (in == nullptr) {
      std::fprintf(stderr, "hessian_bench: cannot open %s\n", argv[a]);
      return 1;
    }
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    std::fclose(in);
    inputs.emplace_back(argv[a], std::move(text));
  }
  constexpr int kPoints = 20;
  constexpr int kRepeats = 5;
  std::printf("%-44s %6s %10s %10s %7s %9s\n", "problem", "rows", "own us", "adolc us", "ratio", "max diff");
  std::fflush(stdout);
  for (const auto& [name, text] : inputs) {
    qsolve::Problem p;
    qsolve::ParseError err;
    if (!qsolve::ParseProblem(text, p, err)) {
      std::fprintf(stderr, "hessian_bench: %s: %s\n", name.c_str(), err.Text().c_str());
      return 1;
    }
    std::vector<const qsolve::Function*> rows;
    for (const auto& e : p.equs)
      if (!e.f.nlVars.empty()) rows.push_back(&e.f);
    if (p.hasObjective && !p.objective.nlVars.empty()) rows.push_back(&p.objective);
    if (rows.empty()) continue;
    // Points inside the bounds, kept away from zero so that every function is defined.
    std::mt19937_64 rng(12345);
    std::vector<std::vector<double>> points(kPoints, std::vector<double>(p.vars.size()));
    for (auto& x : points) {
      for (std::size_t j = 0; j < x.size(); ++j) {
        const double lo = std::max(p.vars[j].lower, 0.5), hi = std::min(p.vars[j].upper, lo + 2.0);
        x[j] = hi > lo ? std::uniform_real_distribution<double>(lo, hi)(rng) : lo;
      }
    }
    qsolve::Evaluator ev(p);
    std::size_t width = 0;
    for (const auto* f : rows) width = std::max(width, f->nlVars.size());
    std::vector<double> tri(width * (width + 1) / 2);
    double** h = myalloc2(static_cast<int>(width), static_cast<int>(width));
    std::vector<double> xs(width);

    // ADOL-C keeps a few tapes at a time: each row is traced once under one tag, its Hessians at
    // every point are taken both ways, and the next row's trace replaces it. Tracing is not timed.
    double diff = 0;
    std::vector<double> own(kRepeats, 0.0), adolc(kRepeats, 0.0);
    long hessians = 0;
    double sink = 0;
    for (const auto* f : rows) {
      const auto& nl = f->nlVars;
      const std::size_t tri_size = nl.size() * (nl.size() + 1) / 2;
      Trace(p, *f, 1, points[0]);
      for (int rep = 0; rep < kRepeats; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        for (const auto& x : points) {
          std::fill(tri.begin(), tri.begin() + static_cast<long>(tri_size), 0.0);
          ev.Hessian(*f, x.data(), 1.0, tri.data());
          sink += tri[0];
        }
        auto t1 = std::chrono::steady_clock::now();
        for (const auto& x : points) {
          for (std::size_t k = 0; k < nl.size(); ++k) xs[k] = x[static_cast<std::size_t>(nl[k])];
          hessian(1, static_cast<int>(nl.size()), xs.data(), h);
          sink += h[0][0];
        }
        auto t2 = std::chrono::steady_clock::now();
        own[static_cast<std::size_t>(rep)] += Seconds(t1 - t0);
        adolc[static_cast<std::size_t>(rep)] += Seconds(t2 - t1);
      }
      hessians += kPoints;
      // Agreement at every point over the lower triangle. The trace holds the variables of
      // linear terms as constants of the first point; they do not enter the Hessian.
      for (const auto& x : points) {
        std::fill(tri.begin(), tri.begin() + static_cast<long>(tri_size), 0.0);
        ev.Hessian(*f, x.data(), 1.0, tri.data());
        for (std::size_t k = 0; k < nl.size(); ++k) xs[k] = x[static_cast<std::size_t>(nl[k])];
        hessian(1, static_cast<int>(nl.size()), xs.data(), h);
        for (std::size_t a = 0; a < nl.size(); ++a)
          for (std::size_t b = 0; b <= a; ++b) {
            const double mine = tri[a * (a + 1) / 2 + b], theirs = h[a][b];
            diff = std::max(diff, std::fabs(mine - theirs) / std::max(1.0, std::fabs(theirs)));
          }
      }
    }
    if (sink == 42.4242) std::printf(" ");  // keeps the timed loops from being optimised away
    myfree2(h);
    const double per = 1e6 / static_cast<double>(hessians);
    const double best_own = *std::min_element(own.begin(), own.end());
    const double best_adolc = *std::min_element(adolc.begin(), adolc.end());
    std::printf("%-44.44s %6zu %10.2f %10.2f %7.2f %9.1e\n", name.c_str(), rows.size(), best_own * per,
                best_adolc * per, best_adolc / best_own, diff);
  }
  return 0;
}
