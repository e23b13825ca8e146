/*
 * Decides whether each row's instruction code is a quadratic function of the columns and reports
 * its structure. QuadAnalyser runs the code symbolically on a stack of Form values that mirrors
 * the evaluator's stack, rejecting any instruction that would leave degree two, and hands back the
 * row's constant, linear terms and upper-triangle Q entries. Ruzazo analyses each row that has
 * code, writes a text report of model statistics and per-row counts, and writes an LVX file whose
 * Q symbol is filled during the row loop while L, C and the count symbols are kept in flat arrays
 * and written after Q is done. The report ends with statements that load the LVX file, or a line
 * saying it could not be written.
 */
#include "expr/ruzazo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "expr/instructions.h"
#include "link/lvostate.h"
#include "mathlib/mathnew.h"
#include "runtime/lvocommon.h"
#include "runtime/lvxdcdef.h"
#include "runtime/optdcdef.h"
#include "runtime/platform.h"

namespace qlink {

namespace {

// Exponents of power that are analysed: 0, 1 and 2, each within this distance.
constexpr double kExponentTolerance = 1e-9;

// One linear term: coefficient l of column j, still to be multiplied by the owning form's scale.
struct LinTerm {
  std::int32_t j;
  double l;
};
struct QTerm {
  std::int32_t i, j;  // i <= j
  double p;           // coefficient of x_i * x_j
};

// A quadratic form scale * (c + sum lin + sum quad). The terms are kept as they arrive, equal
// terms not yet merged; the common factor makes negation and scaling cost nothing, so that a
// long chain of operations stays linear in the number of terms.
struct Form {
  double scale = 1;
  double c = 0;
  std::vector<LinTerm> lin;
  std::vector<QTerm> quad;

  void Reset() {
    scale = 1;
    c = 0;
    lin.clear();
    quad.clear();
  }
  std::size_t size() const { return lin.size() + quad.size(); }
};

// Message for a call whose function keeps no quadratic form; the name comes from the math library.
std::string NonlinearFunction(int f) {
  return "function " + std::string(function_name(f)) + " results in a nonlinear expression";
}

}  // namespace

// Stack of forms with depth in use; slots above depth keep their vectors, so their capacity is
// reused by later rows and Push rarely allocates once the first rows are done.
struct QuadAnalyser::Impl {
  const ModelInstance& mi;
  std::vector<Form> stack;
  std::size_t depth = 0;
  // Dense accumulator of linear coefficients by column, with the columns touched.
  std::vector<double> acc;
  // acc and seen are indexed by column 0 to n and are all zero between calls to Normalize; touched
  // lists the columns set during one call.
  std::vector<std::uint8_t> seen;
  std::vector<std::int32_t> touched;
  Form scratch;

  explicit Impl(const ModelInstance& m)
      : mi(m), acc(static_cast<std::size_t>(m.n) + 1, 0.0), seen(static_cast<std::size_t>(m.n) + 1, 0) {}

  // A pool index outside 1 to the pool size reads as 0 rather than failing.
  double Pool(std::int32_t k) const {
    return k >= 1 && static_cast<std::size_t>(k) <= mi.pool.size() ? mi.pool[static_cast<std::size_t>(k - 1)] : 0.0;
  }
  bool ValidColumn(std::int32_t j) const { return j >= 1 && j <= mi.n; }

  // Reset empties the reused slot but keeps its capacity.
  Form& Push() {
    if (depth == stack.size()) stack.emplace_back();
    Form& f = stack[depth++];
    f.Reset();
    return f;
  }
  Form& Top() { return stack[depth - 1]; }
  Form& Second() { return stack[depth - 2]; }

  // Merges equal terms, drops zero coefficients and folds the factor in, so that the form's
  // lists are exact: sorted, without repeats or zeros, with scale 1.
  void Normalize(Form& f) {
    // Example: scale -2 and terms (3, 1), (5, 2), (3, 4) give acc[3] = -10 and acc[5] = -4, hence
    // lin (3, -10), (5, -4).
    const double s = f.scale;
    f.c *= s;
    for (const LinTerm& t : f.lin) {
      const auto j = static_cast<std::size_t>(t.j);
      if (!seen[j]) {
        seen[j] = 1;
        touched.push_back(t.j);
      }
      acc[j] += t.l * s;
    }
    // Sorting touched gives lin in ascending column order; clearing acc and seen here restores
    // their all-zero state for the next call.
    std::sort(touched.begin(), touched.end());
    f.lin.clear();
    for (std::int32_t j : touched) {
      const auto k = static_cast<std::size_t>(j);
      if (acc[k] != 0) f.lin.push_back({j, acc[k]});
      acc[k] = 0;
      seen[k] = 0;
    }
    touched.clear();
    if (!f.quad.empty()) {
      // Sorting by (i, j) puts equal pairs side by side so each run is summed once.
      std::sort(f.quad.begin(), f.quad.end(),
                [](const QTerm& a, const QTerm& b) { return a.i != b.i ? a.i < b.i : a.j < b.j; });
      std::size_t out = 0;
      for (std::size_t k = 0; k < f.quad.size();) {
        QTerm t = f.quad[k];
        double p = 0;
        for (; k < f.quad.size() && f.quad[k].i == t.i && f.quad[k].j == t.j; ++k) p += f.quad[k].p;
        p *= s;
        // Sums that are exactly zero, such as x1*x2 minus x1*x2, are dropped.
        if (p != 0) f.quad[out++] = {t.i, t.j, p};
      }
      f.quad.resize(out);
    }
    f.scale = 1;
  }

  // dst := dst + sign * src. The smaller list is appended to the larger one.
  static void AddInto(Form& dst, Form& src, double sign) {
    // A dst of scale 0 is swapped away so factor below never divides by it. After the swap src
    // holds the old dst, added with sign 1, and the slot src came from keeps leftovers that the
    // callers drop by lowering depth.
    if (src.size() > dst.size() || dst.scale == 0) {
      // dst + sign * src = sign * src + dst: the larger form takes the place of the result.
      std::swap(dst, src);
      dst.scale *= sign;
      sign = 1;
    }
    if (src.scale == 0) return;
    // factor expresses src's terms in dst's scale: dst scale 2, src scale 3 and sign -1 give
    // factor -1.5, and 2 * (-1.5) = -1 * 3.
    const double factor = sign * (src.scale / dst.scale);
    dst.c += factor * src.c;
    for (const LinTerm& t : src.lin) dst.lin.push_back({t.j, factor * t.l});
    for (const QTerm& t : src.quad) dst.quad.push_back({t.i, t.j, factor * t.p});
  }

  // f := f * v for a constant v; a zero factor empties the form.
  static void Scale(Form& f, double v) {
    if (v == 1) return;
    if (v == 0) {
      f.Reset();
      return;
    }
    f.scale *= v;
  }

  // a := a * b for two normalized forms without quadratic parts.
  void MultiplyLinear(Form& a, const Form& b) {
    // The product is built in scratch and swapped into a, so scratch keeps a's old vectors for the
    // next product.
    Form& r = scratch;
    r.Reset();
    r.c = a.c * b.c;
    // Expands (a.c + sum a_s x_s)(b.c + sum b_t x_t); c and l are read without a scale, which is
    // why both forms must be normalized.
    for (const LinTerm& t : b.lin) r.lin.push_back({t.j, a.c * t.l});
    for (const LinTerm& t : a.lin) r.lin.push_back({t.j, b.c * t.l});
    for (const LinTerm& s : a.lin)
      for (const LinTerm& t : b.lin)
        r.quad.push_back({std::min(s.j, t.j), std::max(s.j, t.j), s.l * t.l});
    std::swap(a, r);
    Normalize(a);
  }

  bool IsConstant(const Form& f) const { return f.lin.empty() && f.quad.empty(); }

  // Squares a normalized form; fails when it has a quadratic part.
  bool Square(Form& f, std::string* message) {
    if (!f.quad.empty()) {
      *message = "cannot square a quadratic expressione";
      return false;
    }
    // f is copied because MultiplyLinear overwrites its first argument while reading the second.
    Form copy = f;
    MultiplyLinear(f, copy);
    return true;
  }

  bool Run(std::int32_t row, std::string* message) {
    const auto r = static_cast<std::size_t>(row);
    const std::int32_t first = mi.row_code_start[r], last = mi.row_code_end[r];
    // Built once per row and used for each stack shortage and for code that ends without a Store.
    const std::string stack_message = std::string("stack not equal to one, please report to ") + kSupportAddress;
    // Forms left above by the previous row are ignored.
    depth = 0;
    for (std::int32_t pos = first; pos <= last; ++pos) {
      const Instruction in = mi.code[static_cast<std::size_t>(pos - 1)];
      const std::int32_t arg = in.operand;
      auto need = [&](std::size_t n) {
        if (depth >= n) return true;
        *message = stack_message;
        return false;
      };
      // Columns outside 1 to n are refused here, since Normalize indexes acc by column.
      auto column = [&](std::int32_t j) {
        if (ValidColumn(j)) return true;
        *message = "cannot analyze instruction " + std::string(OpcodeName(in.opcode)) + " report to " + kSupportAddress;
        return false;
      };
      switch (in.opcode) {
        case kOpNoOp: case kOpHeader:
          break;
        case kOpPushV:
          if (!column(arg)) return false;
          Push().lin.push_back({arg, 1.0});
          break;
        case kOpUminV:
          if (!column(arg)) return false;
          Push().lin.push_back({arg, -1.0});
          break;
        case kOpPushI:
          Push().c = Pool(arg);
          break;
        case kOpPushZero:
          Push();
          break;
        case kOpAdd: case kOpSub:
          if (!need(2)) return false;
          // After AddInto the result is in Second's slot and Top's slot holds leftovers, dropped
          // by lowering depth.
          AddInto(Second(), Top(), in.opcode == kOpAdd ? 1.0 : -1.0);
          --depth;
          break;
        case kOpAddV: case kOpSubV: {
          if (!need(1) || !column(arg)) return false;
          Form& t = Top();
          // A form of scale 0 is worth zero, so it is reset before dividing by its scale. Terms
          // are stored divided by scale so the true coefficient is plus or minus one: with scale
          // -2, AddV stores -0.5, and -2 * -0.5 = 1.
          if (t.scale == 0) t.Reset();
          t.lin.push_back({arg, (in.opcode == kOpAddV ? 1.0 : -1.0) / t.scale});
          break;
        }
        case kOpAddI: case kOpSubI: {
          if (!need(1)) return false;
          Form& t = Top();
          // The pool constant is divided by scale for the same reason as in AddV.
          t.c += (in.opcode == kOpAddI ? Pool(arg) : -Pool(arg)) / t.scale;
          break;
        }
        case kOpMul: {
          if (!need(2)) return false;
          Form& a = Second();
          Form& b = Top();
          // Both sides are normalized so the constant test is exact and MultiplyLinear gets scale
          // 1.
          Normalize(a);
          Normalize(b);
          if (IsConstant(b)) {
            Scale(a, b.c);
          } else if (IsConstant(a)) {
            const double v = a.c;
            // The non-constant form is swapped into Second's slot, the one kept after depth drops.
            std::swap(a, b);
            Scale(a, v);
          } else if (!a.quad.empty() || !b.quad.empty()) {
            *message = !a.quad.empty() && !b.quad.empty() ? "cannot multiply quadratic expression with quadratic"
                       : !a.quad.empty()                  ? "cannot multiply quadratic expression with linear"
                                                          : "cannot multiply linear expression with quadratic";
            return false;
          } else {
            MultiplyLinear(a, b);
          }
          --depth;
          break;
        }
        case kOpMulV: {
          if (!need(1) || !column(arg)) return false;
          Form& t = Top();
          Normalize(t);
          if (!t.quad.empty()) {
            *message = "cannot multiply a quadratic expression by a variable";
            return false;
          }
          // (c + sum l_j x_j) * x_arg: each l_j x_j becomes a quadratic term of the pair j, arg
          // and c becomes a linear term of arg; (3 + 2 x1) * x4 gives quad (1, 4, 2) and lin (4,
          // 3).
          for (const LinTerm& l : t.lin) t.quad.push_back({std::min(l.j, arg), std::max(l.j, arg), l.l});
          t.lin.clear();
          if (t.c != 0) t.lin.push_back({arg, t.c});
          t.c = 0;
          break;
        }
        case kOpMulI:
          if (!need(1)) return false;
          // A pool constant of 0 empties the form, through Scale.
          Scale(Top(), Pool(arg));
          break;
        case kOpMulIAdd:
          if (!need(2)) return false;
          // Top is scaled and then added into Second, giving second + top * constant as the
          // evaluator computes it.
          Scale(Top(), Pool(arg));
          AddInto(Second(), Top(), 1.0);
          --depth;
          break;
        case kOpDiv: {
          if (!need(2)) return false;
          Form& b = Top();
          Normalize(b);
          if (!IsConstant(b)) {
            *message = "division by a variable makes this expression nonlinear";
            return false;
          }
          // Divisors smaller than 1e-100 in magnitude are refused as zero.
          if (std::fabs(b.c) < 1e-100) {
            *message = "division by zero";
            return false;
          }
          // Only the divisor's constant is used; its form is dropped by lowering depth.
          Scale(Second(), 1.0 / b.c);
          --depth;
          break;
        }
        case kOpDivV:
          *message = "division by a variable makes this expression nonlinear";
          return false;
        case kOpDivI: {
          if (!need(1)) return false;
          const double v = Pool(arg);
          if (std::fabs(v) < 1e-100) {
            *message = "division by zero";
            return false;
          }
          Scale(Top(), 1.0 / v);
          break;
        }
        case kOpUmin:
          if (!need(1)) return false;
          // Negation only flips the scale, whatever the number of terms.
          Top().scale = -Top().scale;
          break;
        case kOpCallArg1:
          if (!need(1)) return false;
          // Of the one-argument functions only sqr is accepted, and only on a form without a
          // quadratic part.
          if (arg != kFnSqr) {
            *message = NonlinearFunction(arg);
            return false;
          }
          Normalize(Top());
          if (!Square(Top(), message)) return false;
          break;
        case kOpCallArg2: {
          if (!need(2)) return false;
          if (arg != kFnPower) {
            *message = NonlinearFunction(arg);
            return false;
          }
          Form& e = Top();
          Normalize(e);
          if (!IsConstant(e)) {
            *message = NonlinearFunction(arg);
            return false;
          }
          // Only the exponents 0, 1 and 2 keep a quadratic form. An exponent such as 1.5 is
          // not rounded to 2: that would report a different function as the row's.
          const double k = e.c, rk = std::round(k);
          // With the exponent popped the base is on top.
          --depth;
          Form& base = Top();
          if (std::fabs(k - rk) > kExponentTolerance || rk < 0 || rk > 2) {
            *message = "cannot raise expression to high powers";
            return false;
          }
          if (rk == 0) {
            // Exponent 0 gives the constant 1 whatever the base.
            base.Reset();
            base.c = 1;
          } else if (rk == 2) {
            Normalize(base);
            if (!Square(base, message)) return false;
          }
          break;
        }
        case kOpFuncArgN: {
          // FuncArgN must be followed by its CallArgN inside the row's range; the pair is handled
          // here together, and pos is advanced past the call.
          if (pos == last || mi.code[static_cast<std::size_t>(pos)].opcode != kOpCallArgN) {
            *message = "cannot analyze instruction " + std::string(OpcodeName(in.opcode)) + " report to " + kSupportAddress;
            return false;
          }
          const std::int32_t f = mi.code[static_cast<std::size_t>(pos)].operand;
          ++pos;
          if (f != kFnPoly) {
            *message = NonlinearFunction(f);
            return false;
          }
          // The argument count includes x, so at most three coefficients and degree two; with one
          // argument all coefficients stay zero and the result is 0.
          if (arg > 4) {
            *message = "Poly function with more than four arguments is not quadratic";
            return false;
          }
          if (arg < 1 || !need(static_cast<std::size_t>(arg))) {
            *message = stack_message;
            return false;
          }
          // Arguments x, c0, c1, c2: the coefficients must be constants.
          const std::size_t base_pos = depth - static_cast<std::size_t>(arg);
          double coef[3] = {0, 0, 0};
          for (std::int32_t k = 1; k < arg; ++k) {
            Form& cf = stack[base_pos + static_cast<std::size_t>(k)];
            Normalize(cf);
            if (!IsConstant(cf)) {
              *message = NonlinearFunction(f);
              return false;
            }
            coef[k - 1] = cf.c;
          }
          // Dropping the coefficients leaves x on top, where the result is built.
          depth = base_pos + 1;
          Form& x = Top();
          Normalize(x);
          if (!x.quad.empty()) {
            *message = "Poly function with qudratic expression in fourth arguments is not quadratic";
            return false;
          }
          // The result is c2 * x^2 + c1 * x + c0: poly(x1, 1, 2, 3) gives 3 x1^2 + 2 x1 + 1.
          Form sq = x;
          if (coef[2] != 0) {
            Form copy = sq;
            MultiplyLinear(sq, copy);
            Scale(sq, coef[2]);
          } else {
            sq.Reset();
          }
          Scale(x, coef[1]);
          AddInto(x, sq, 1.0);
          // c0 is divided by the scale left by the scaling and adding above, so it enters at its
          // true value.
          x.c += coef[0] / x.scale;
          break;
        }
        case kOpStore:
          // Exactly one form must remain at the Store; it is normalized and stays on top for
          // Analyse to read.
          if (depth != 1) {
            *message = stack_message;
            return false;
          }
          Normalize(Top());
          return true;
        default:
          *message = "cannot analyze instruction " + std::string(OpcodeName(in.opcode)) + " report to " + kSupportAddress;
          return false;
      }
    }
    *message = stack_message;
    return false;
  }
};

QuadAnalyser::QuadAnalyser(const ModelInstance& mi) : impl_(new Impl(mi)) {}
QuadAnalyser::~QuadAnalyser() { delete impl_; }

// Top is read only after Run succeeded, when it is the row's normalized form. Diagonal
// coefficients are doubled and the others kept once for i < j: 3 x1^2 + 4 x1 x2 gives entries (1,
// 1, 6) and (1, 2, 4), which is one half x'Qx with Q symmetric.
bool QuadAnalyser::Analyse(std::int32_t row, QuadRow* out, std::string* message) {
  message->clear();
  if (!impl_->Run(row, message)) return false;
  Form& f = impl_->Top();
  out->constant = f.c;
  out->linear.clear();
  for (const LinTerm& t : f.lin) out->linear.emplace_back(t.j, t.l);
  out->quad.clear();
  for (const QTerm& t : f.quad) out->quad.push_back({t.i, t.j, t.i == t.j ? 2 * t.p : t.p});
  return true;
}

// Replaces the extension of the last path part with .lvx: /tmp/luvoq.scr gives /tmp/luvoq.lvx,
// while a dot before the last slash is no extension, so dir.d/name gives dir.d/name.lvx.
std::string RuzazoLvxName(const std::string& base_path) {
  const std::size_t slash = base_path.find_last_of('/');
  const std::size_t dot = base_path.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_ext ? base_path.substr(0, dot) : base_path) + ".lvx";
}

namespace {

// Right-aligns an integer in `width` characters.
std::string Pad(long long v, int width) {
  // Longer values are kept whole, so a wide number pushes the following columns right.
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}
std::string Pad(std::string_view s, int width) {
  std::string r(s);
  if (static_cast<int>(r.size()) < width) r.insert(0, static_cast<std::size_t>(width) - r.size(), ' ');
  return r;
}

// The string setting 32 of a converter option object, made without a definition file: it
// selects the date part of the header. An object that cannot be made gives the empty style.
std::string ConverterHeaderStyle() {
  TOptObject obj;
  std::string msg;
  if (!obj.Create(&msg)) return {};
  char buf[256] = {0};
  optGetStrNr(obj.get(), 33, buf);
  return std::string(buf);
}

// Collects report lines in memory and writes them in blocks once more than 65536 bytes are held. A
// failed write is remembered, so Flush returns false from then on even after later writes succeed;
// the buffer is cleared either way.
class TextOut {
 public:
  explicit TextOut(std::FILE* f) : f_(f) {}
  void Line(std::string_view s) {
    buf_.append(s);
    buf_ += '\n';
    if (buf_.size() > (1u << 16)) Flush();
  }
  void Star(std::string_view s) {
    buf_ += '*';
    Line(s);
  }
  bool Flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) failed_ = true;
    buf_.clear();
    return !failed_;
  }

 private:
  std::FILE* f_;
  std::string buf_;
  bool failed_ = false;
};

// The LVX output: its symbols in order; every failure turns the output off.
class LvxOut {
 public:
  // Each write method does nothing while the output is inactive, so a failed Open silences the
  // rest of the LVX writing.
  bool active() const { return active_; }
  // Binds the library and opens the file; reports as the report does.
  void Open(const std::string& name, TextOut& text) {
    std::string msg;
    // On failure the reasons go to both the report and the log, and the output stays inactive.
    if (!obj_.Create(&msg)) {
      const std::string l1 = "*** Could not load LVXIO library", l2 = "*** Msg: " + msg;
      text.Line(l1);
      text.Line(l2);
      LogAndCopy(l1);
      LogAndCopy(l2);
      LogAndCopy("*** Cannot Write LVX");
      return;
    }
    int err = 0;
    if (lvxOpenWrite(obj_.get(), name.c_str(), "RUZAZO", &err) == 0) {
      const std::string l = "*** Cannot write to " + name;
      text.Line(l);
      LogAndCopy(l);
      return;
    }
    active_ = true;
  }
  // Registers the labels 1 to count in that order, before any symbol is written.
  void Labels(std::int32_t count) {
    if (!active_) return;
    void* p = obj_.get();
    lvxUELRegisterRawStart(p);
    char buf[16];
    for (std::int32_t k = 1; k <= count; ++k) {
      std::snprintf(buf, sizeof buf, "%d", k);
      lvxUELRegisterRaw(p, buf);
    }
    lvxUELRegisterDone(p);
  }
  void Start(const char* name, const char* text, int dim, int kind) {
    if (active_) lvxDataWriteRawStart(obj_.get(), name, text, dim, kind, 0);
  }
  void Record(std::initializer_list<int> keys, double value) {
    if (!active_) return;
    // Keys past the given count stay 0; only the first of the value slots carries the value.
    int k[kLvxMaxDim] = {0};
    int n = 0;
    for (int key : keys) k[n++] = key;
    const double v[kLvxValueCount] = {value, 0, 0, 0, 0};
    lvxDataWriteRaw(obj_.get(), k, v);
  }
  void Done() {
    if (active_) lvxDataWriteDone(obj_.get());
  }
  void Scalar(const char* name, const char* text, double value) {
    Start(name, text, 0, kLvxParameter);
    Record({}, value);
    Done();
  }
  // Closes the file; false when the library reported an error on the way.
  bool Close() {
    if (!active_) return false;
    void* p = obj_.get();
    // The library's error count is read before the file is closed, and both it and lvxClose must
    // succeed.
    const bool ok = lvxErrorCount(p) == 0;
    const bool closed = lvxClose(p) == 0;
    active_ = false;
    return ok && closed;
  }

 private:
  TLvxObject obj_;
  bool active_ = false;
};

// The header and the model statistics block.
void WriteStatistics(TextOut& out, const ControlFile& c, const ModelInstance& mi) {
  // The converter style picks the header: default adds the two stamps, svnId adds a $Id$ line, any
  // other non-empty style except none adds a $LastChangedDate$ line, and an empty style or none
  // adds nothing.
  std::string first(ModelTypeName(c.ModelType));
  first += " written by LUVO Convert";
  const std::string style = ConverterHeaderStyle();
  std::string extra;
  if (style == "default") first += " at " + c.Stamp1 + " " + c.Stamp2;
  else if (style == "svnId") extra = "$Id$";
  else if (!style.empty() && style != "none") extra = "$LastChangedDate$";
  out.Star(first);
  if (!extra.empty()) out.Star(extra);
  out.Star("");
  out.Star("Equation counts");
  out.Star("    Total        E        G        L        N        X        C        B");
  // Each count is right-aligned in 9 characters to sit under the headings.
  std::string line = Pad(c.NumRows, 9);
  for (int t = 0; t < kNumEquTypes; ++t) line += Pad(c.EquTypeCount[static_cast<std::size_t>(t)], 9);
  out.Star(line);
  out.Star("");
  out.Star("Variable counts");
  line.assign(9, ' ');
  for (const char* p : {"x", "b", "i", "s1s", "s2s", "sc", "si"}) line += Pad(p, 9);
  out.Star(line);
  out.Star("    Total     cont   binary  integer     sos1     sos2    scont     sint");
  line = Pad(c.NumCols, 9);
  for (int t = 0; t < kNumVarTypes; ++t) line += Pad(c.VarTypeCount[static_cast<std::size_t>(t)], 9);
  out.Star(line);
  // FX and a width of 7 keep the fixed counts in the same 9-character columns.
  line = "FX" + Pad(mi.num_fixed, 7);
  for (int t = 0; t < kNumVarTypes; ++t) line += Pad(c.FixedTypeCount[static_cast<std::size_t>(t)], 9);
  out.Star(line);
  out.Star("");
  out.Star("Nonzero counts");
  out.Star("    Total    const       NL      DLL");
  // The constant count is the total less the nonlinear and DLL counts, computed in long long.
  out.Star(Pad(c.NumNonzeros, 9) + Pad(static_cast<long long>(c.NumNonzeros) - c.NumNLNonzeros - c.NumExtNonzeros, 9) +
           Pad(c.NumNLNonzeros, 9) + Pad(c.NumExtNonzeros, 9));
  // Index 4 is the X column of the equation counts above.
  if (c.EquTypeCount[4] > 0) {
    out.Star("");
    out.Star("=X= DLL name: " + c.ExtDllName);
  }
  if (c.ScaleOpt != 0) {
    out.Star("");
    out.Star("Warning: This is a scaled version of the original model");
    out.Star("=======================================================");
  }
}

// Per-row counts; the running total and most fill only some of these fields.
struct RowCounts {
  std::int64_t nljacs = 0, lsize = 0, qsize = 0, qdiag = 0, qnz = 0;
};

}  // namespace

// Returns the number of rows not found quadratic, or 1 when the text file cannot be opened; a
// failed write or close of the text file returns that number, or 1 when it is zero.
int Ruzazo(const std::string& base_path, bool scratch_names) {
  const auto t0 = std::chrono::steady_clock::now();
  const ControlFile& c = Run().ctrl;
  const ModelInstance& mi = Instance();
  const std::string text_name =
      scratch_names ? c.NameScrDir + "luvoqlvo." + c.NameScrExt : base_path + ".luvo";
  const std::string lvx_name = RuzazoLvxName(base_path);

  errno = 0;
  std::FILE* f = std::fopen(text_name.c_str(), "w");
  if (f == nullptr) {
    // errno is cleared before fopen so a zero after a failure can be told apart and replaced by
    // EIO.
    const int rc = errno != 0 ? errno : EIO;
    LogAndCopy("*** Could not write to Ruzazo " + text_name);
    LogAndCopy("*** RC=" + std::to_string(rc) + " " + platform::ErrorText(rc));
    return 1;
  }
  TextOut out(f);
  WriteStatistics(out, c, mi);

  LvxOut lvx;
  lvx.Open(lvx_name, out);
  // Labels cover the larger of m and n, as both row and column indices are written as keys.
  lvx.Labels(std::max(mi.m, mi.n));
  lvx.Start("i", "equation index", 1, kLvxSet);
  for (std::int32_t i = 1; i <= mi.m; ++i) lvx.Record({i}, 0);
  lvx.Done();
  lvx.Start("j", "variable index", 1, kLvxSet);
  for (std::int32_t j = 1; j <= mi.n; ++j) lvx.Record({j}, 0);
  lvx.Done();
  // Q is filled during the row loop below and finished after it, so the other symbols can only be
  // written once the loop ends.
  lvx.Start("Q", "Q matrices", 3, kLvxParameter);

  out.Star("");
  out.Star("");
  out.Star("  Equation  NLjacs   Lsize   Qsize   Qdiag     Qnz  Const");

  // What the later symbols need, kept while Q is written.
  struct Kept {
    std::int32_t row;
    double constant;
    std::int64_t qdiag;
    std::size_t lin_begin, lin_end, cnt_begin, cnt_end;
  };
  // kept holds, for each quadratic row, its slices of lin_all and cnt_all.
  std::vector<Kept> kept;
  std::vector<std::pair<std::int32_t, double>> lin_all;
  std::vector<std::pair<std::int32_t, std::int32_t>> cnt_all;
  // col_count is all zero between rows; cols_touched lists the columns raised during one row.
  std::vector<std::int32_t> col_count(static_cast<std::size_t>(mi.n) + 1, 0);
  std::vector<std::int32_t> cols_touched;

  QuadAnalyser analyser(mi);
  QuadRow qr;
  std::string message;
  std::int64_t analysed = 0, bad = 0, const_rows = 0;
  RowCounts total, most;
  for (std::int32_t i = 1; i <= mi.m; ++i) {
    // Rows without code, end position 0, are skipped and not counted as analysed.
    if (mi.row_code_end.empty() || mi.row_code_end[static_cast<std::size_t>(i)] == 0) continue;
    ++analysed;
    std::int64_t nljacs = 0;
    // NLjacs counts the row's nonlinear Jacobian entries and is reported for rejected rows too.
    mi.ForEachNonlinearInRow(i, [&](const JacRef&) { ++nljacs; });
    if (!analyser.Analyse(i, &qr, &message)) {
      ++bad;
      out.Star("  " + Pad(i, 8) + Pad(nljacs, 8) + "  " + message);
      StatusCopyLine("**** " + message);
      Run().status.StatusEquationName("     for equation  ", i, "");
      // After the twentieth rejected row the loop stops; later rows are neither analysed nor
      // counted.
      if (bad == 20) {
        LogAndCopy("*** too many errors - stopped processing");
        break;
      }
      continue;
    }
    RowCounts rc;
    rc.nljacs = nljacs;
    rc.lsize = static_cast<std::int64_t>(qr.linear.size());
    rc.qnz = static_cast<std::int64_t>(qr.quad.size());
    for (const QuadEntry& e : qr.quad) {
      lvx.Record({i, e.i, e.j}, e.q);
      if (e.i == e.j) ++rc.qdiag;
      // Each entry counts its two columns, a diagonal entry its column once: entries (1, 1) and
      // (1, 2) give column 1 a count of two and column 2 one, and Qsize 2.
      for (std::int32_t col : {e.i, e.j}) {
        if (col_count[static_cast<std::size_t>(col)]++ == 0) cols_touched.push_back(col);
        if (e.i == e.j) break;
      }
    }
    // Sorted so Qcnt lists a row's columns in ascending order; the counts are zeroed as they are
    // copied.
    std::sort(cols_touched.begin(), cols_touched.end());
    rc.qsize = static_cast<std::int64_t>(cols_touched.size());
    const std::size_t cnt_begin = cnt_all.size();
    for (std::int32_t col : cols_touched) {
      cnt_all.emplace_back(col, col_count[static_cast<std::size_t>(col)]);
      col_count[static_cast<std::size_t>(col)] = 0;
    }
    cols_touched.clear();
    const std::size_t lin_begin = lin_all.size();
    lin_all.insert(lin_all.end(), qr.linear.begin(), qr.linear.end());
    kept.push_back({i, qr.constant, rc.qdiag, lin_begin, lin_all.size(), cnt_begin, cnt_all.size()});
    out.Star("  " + Pad(i, 8) + Pad(rc.nljacs, 8) + Pad(rc.lsize, 8) + Pad(rc.qsize, 8) + Pad(rc.qdiag, 8) +
             Pad(rc.qnz, 8) + "  " + FormatNumber(qr.constant));
    total.nljacs += rc.nljacs;
    total.lsize += rc.lsize;
    total.qnz += rc.qnz;
    // Cnz counts rows with a nonzero constant, not the constants' sum.
    if (qr.constant != 0) ++const_rows;
    most.nljacs = std::max(most.nljacs, rc.nljacs);
    most.lsize = std::max(most.lsize, rc.lsize);
    most.qsize = std::max(most.qsize, rc.qsize);
    most.qnz = std::max(most.qnz, rc.qnz);
  }
  lvx.Done();

  out.Star("");
  // Qsize and Qdiag have no total, so their columns are left blank.
  out.Star("  " + Pad(analysed, 8) + Pad(total.nljacs, 8) + Pad(total.lsize, 8) + std::string(16, ' ') +
           Pad(total.qnz, 8) + "  " + std::to_string(const_rows));
  out.Star("  Max     " + Pad(most.nljacs, 8) + Pad(most.lsize, 8) + Pad(most.qsize, 8) + std::string(8, ' ') +
           Pad(most.qnz, 8));
  if (bad > 0) {
    out.Line("");
    out.Line("**** " + std::to_string(bad) + " equations are general nonlinear");
    LogAndCopy("*** " + std::to_string(bad) + " bad Q equations out of " + std::to_string(analysed) +
               " NL equations processed.");
  }
  out.Line("");
  out.Line("sets i, j; scalars NLe, NLj, Cnz, Lnz, MaxLnz, Qnz, MaxQ, MaxQnz, GenTime;");
  out.Line("parameter C(i), L(i,j), Q(i,j,j), Qcnt(i,j), QDcnt(i)");

  bool lvx_written = false;
  // Written only while the LVX output is open; a failed Open skips all of these symbols.
  if (lvx.active()) {
    lvx.Start("L", "L vectors", 2, kLvxParameter);
    for (const Kept& k : kept)
      for (std::size_t e = k.lin_begin; e < k.lin_end; ++e) lvx.Record({k.row, lin_all[e].first}, lin_all[e].second);
    lvx.Done();
    lvx.Start("C", "C constants", 1, kLvxParameter);
    for (const Kept& k : kept)
      if (k.constant != 0) lvx.Record({k.row}, k.constant);
    lvx.Done();
    lvx.Start("QDcnt", "Q diagonal nonzero counts", 1, kLvxParameter);
    for (const Kept& k : kept)
      if (k.qdiag != 0) lvx.Record({k.row}, static_cast<double>(k.qdiag));
    lvx.Done();
    lvx.Start("Qcnt", "Q nonzero column counts", 2, kLvxParameter);
    for (const Kept& k : kept)
      for (std::size_t e = k.cnt_begin; e < k.cnt_end; ++e) lvx.Record({k.row, cnt_all[e].first}, cnt_all[e].second);
    lvx.Done();
    // GenTime is taken before the scalars are written and the file closed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    lvx.Scalar("NLe", "Quadratic equations including objective", static_cast<double>(analysed));
    lvx.Scalar("NLj", "Total nonlinear jacobian entries in matrix", static_cast<double>(total.nljacs));
    lvx.Scalar("Cnz", "Total nonzeros in C", static_cast<double>(const_rows));
    lvx.Scalar("Lnz", "Total nonzeros in L", static_cast<double>(total.lsize));
    lvx.Scalar("Qnz", "Total nonzeros in Q", static_cast<double>(total.qnz));
    lvx.Scalar("MaxQ", "Maximum number of rows in single Q matrix", static_cast<double>(most.qsize));
    lvx.Scalar("MaxQnz", "Maximum number of nonzeros in single Q matrix", static_cast<double>(most.qnz));
    lvx.Scalar("MaxLnz", "Maximum number of nonzeros in single L vector", static_cast<double>(most.lsize));
    lvx.Scalar("GenTime", "RUzazo time in Seconds", seconds);
    // Only a clean close leads to the load statements below.
    lvx_written = lvx.Close();
  }
  out.Line("");
  if (lvx_written) {
    out.Line("$lvxin \"" + lvx_name + "\"");
    out.Line("$load i j NLe NLj Cnz Lnz MaxLnz Qnz MaxQ MaxQnz GenTime");
    out.Line("$load C L Q Qcnt QDcnt");
    out.Line("$lvxin");
    out.Line("");
    out.Line("display NLe,NLj,Cnz,Lnz,MaxLnz,Qnz,MaxQ,MaxQnz,GenTime");
    out.Line("*display C,L,Q,Qcnt,QDcnt;");
  } else {
    out.Line("*** Could not write LVX file");
  }
  out.Line("");
  out.Line("");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  out.Line("* Total time = " + std::to_string(ms) + "ms");
  // The file is closed even when the flush failed, and either failure is reported.
  const bool written = out.Flush();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    LogAndCopy("*** Could not write to Ruzazo " + text_name);
    return bad > 0 ? static_cast<int>(bad) : 1;
  }
  return static_cast<int>(bad);
}

}  // namespace qlink
