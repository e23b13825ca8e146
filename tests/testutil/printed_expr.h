// Evaluates the text of a printed expression, for tests that read back what the link prints:
// sums, products, quotients, unary minus, infix powers (the exponent may carry a sign),
// parentheses, numbers, variables x1, x2, ... and calls name(argument). What division, powers
// and calls mean is the caller's: a test may evaluate with the link's function library or with
// the standard library.
#pragma once

#include <cctype>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qlink::testutil {

struct PrintedSemantics {
  std::function<double(double, double)> divide;
  std::function<double(double, double)> power;
  // Sets the value and returns true for a known function; false otherwise.
  std::function<bool(std::string_view, double, double*)> call;
};

class PrintedExpression {
 public:
  // `x[j]` is the value of variable xj (x[0] is not used).
  PrintedExpression(std::string_view text, std::span<const double> x, const PrintedSemantics& semantics)
      : text_(text), x_(x), s_(semantics) {}

  // False when the text does not parse to its end, or names an unknown function or variable.
  bool Evaluate(double* value) {
    *value = Sum();
    Blanks();
    return ok_ && pos_ == text_.size();
  }

 private:
  void Blanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool Take(char c) {
    Blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  double Sum() {
    double v = Product();
    for (;;) {
      if (Take('+')) {
        v += Product();
      } else if (Take('-')) {
        v -= Product();
      } else {
        return v;
      }
    }
  }
  double Product() {
    double v = Unary();
    for (;;) {
      if (Take('*')) {
        v *= Unary();
      } else if (Take('/')) {
        v = s_.divide(v, Unary());
      } else {
        return v;
      }
    }
  }
  double Unary() { return Take('-') ? -Unary() : Power(); }
  double Power() {
    const double base = Primary();
    if (!Take('^')) return base;
    const bool negative = Take('-');
    const double e = Primary();
    return s_.power(base, negative ? -e : e);
  }
  double Primary() {
    Blanks();
    if (Take('(')) {
      const double v = Sum();
      if (!Take(')')) ok_ = false;
      return v;
    }
    if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) != 0) {
      const std::string rest(text_.substr(pos_));
      char* end = nullptr;
      const double v = std::strtod(rest.c_str(), &end);
      pos_ += static_cast<std::size_t>(end - rest.c_str());
      return v;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[pos_])) != 0) ++pos_;
    const std::string_view name = text_.substr(start, pos_ - start);
    if (name.empty()) {
      ok_ = false;
      return 0;
    }
    if (Take('(')) {
      const double arg = Sum();
      if (!Take(')')) ok_ = false;
      double v = 0;
      if (!s_.call(name, arg, &v)) ok_ = false;
      return v;
    }
    if (name.size() > 1 && name[0] == 'x') {
      const std::size_t j = static_cast<std::size_t>(std::atoi(std::string(name.substr(1)).c_str()));
      if (j >= 1 && j < x_.size()) return x_[j];
    }
    ok_ = false;
    return 0;
  }

  std::string_view text_;
  std::span<const double> x_;
  const PrintedSemantics& s_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace qlink::testutil
